#pragma once

// The launcher workspace's services as the Wine tests of the launcher model and the launcher
// screens set them up: a support root whose launcher engine copy is only its two program names
// (Debian's Wine runs the bottles), the vendors' signed stand-in installers from the local HTTPS
// server, and a runner that starts each command in its bottle from the executable's folder, as
// the real runner does.

#include "App/Support/WineAppSupport.hpp"

#include "LauncherManagement/LauncherServices.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "Wine/WineProcess.hpp"

#include "Foundation/ShellRunner.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianEngine.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/LauncherStandin.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kw::app::test {

// Starts client and game commands in their bottle from the executable's folder, as the real
// runner does; Debian's Wine is the one engine, so no other copy is ever asked for. A game started
// through its launcher runs on for two minutes. A test's own runner changes what is started.
class WineClientRunner : public LauncherOperationServices {
public:
    explicit WineClientRunner(std::filesystem::path root) : root_(std::move(root)) {}

    RunningProcess run(const WineRuntime& runtime, const CustomCommandSpec& command,
                       const CancellationCheck& isCancelled) const override {
        return start(runtime, command, isCancelled);
    }
    RunningProcess forwardPreparedCommand(const WineRuntime& runtime, const CustomCommandSpec& command,
                                          const CancellationCheck& isCancelled) const override {
        return start(runtime, command, isCancelled);
    }
    RunningProcess forwardPreparedGame(const WineRuntime& runtime, const CustomCommandSpec& command,
                                       const CancellationCheck& isCancelled) const override {
        return start(runtime, command, isCancelled);
    }
    CustomCommandSpec resolveGameCommand(const LauncherWorkspace&, const LauncherGame&, const LauncherEntry&,
                                         const Bottle&, const CustomCommandSpec& base) const override {
        CustomCommandSpec command = base;
        command.arguments = {"--run-ms", "120000"};
        return command;
    }
    LaunchPlan gamePlan(const LauncherWorkspace&, const LauncherGame&, const LauncherEntry&, const Bottle&) const override {
        return {};
    }
    std::optional<std::string> rendererIncompatibility(GraphicsStack) const override { return std::nullopt; }
    bool needsThreadContextRestart(const LauncherWorkspace&, const LauncherEntry&, const Bottle&,
                                   const std::optional<LaunchPlan>&, const CancellationCheck&,
                                   const LauncherProgress&) const override {
        return false;
    }
    void installComponent(GraphicsComponentID, const CancellationCheck&, const std::function<void()>&,
                          const LauncherProgress&) const override {}

protected:
    // The command line started for `command` in `bottle`: its executable and arguments.
    virtual std::vector<std::string> commandLine(const Bottle&, const CustomCommandSpec& command) const {
        std::vector<std::string> arguments{command.executable.string()};
        arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
        return arguments;
    }

private:
    RunningProcess start(const WineRuntime& runtime, const CustomCommandSpec& command,
                         const CancellationCheck& isCancelled) const {
        if (isCancelled && isCancelled()) throw CancellationError();
        const Bottle bottle{command.bottleName, root_ / "Bottles" / command.bottleName};
        return WineProcess(runtime, bottle, command.environment)
            .spawn(commandLine(bottle, command), 4096, {.currentDirectory = command.executable.parent_path()});
    }
    std::filesystem::path root_;
};

// The launcher engine copy the snapshot and the installation check look for under `root`.
inline void stubLauncherEngine(const std::filesystem::path& root) {
    const std::filesystem::path engine = root / LauncherWorkspace::baseRuntimeFolder / "bin";
    std::filesystem::create_directories(engine);
    for (const char* program : {"wine", "wineserver"}) {
        std::ofstream(engine / program) << "#!/bin/sh\nexit 1\n";
        std::filesystem::permissions(engine / program, std::filesystem::perms::owner_all);
    }
}

// The workspace services over `root` with the stubbed engine, the kinds' official installers
// served by `server` under the test signing root, and `runner`.
inline std::shared_ptr<LauncherServices> wineLauncherServices(const std::filesystem::path& root,
                                                              kw::test::HttpsServer& server,
                                                              const std::vector<LauncherKind>& kinds,
                                                              std::shared_ptr<LauncherOperationServices> runner) {
    stubLauncherEngine(root);
    LauncherInstallServices installation;
    installation.transport = server.transport();
    for (const LauncherKind kind : kinds) installation.installerURLs[kind] = server.url(kw::test::LauncherStandin::officialPath(kind));
    installation.trustedRoot = kw::test::CodeSigningRoot::shared().root();
    installation.freeDiskSpaceBytes = [](const std::filesystem::path&) { return std::optional<uint64_t>(4'294'967'296); };
    return LauncherServices::over({root, {}, {}, std::nullopt, std::make_shared<kw::test::DebianEngine>(), {}},
                                  std::move(installation), std::move(runner));
}

// Serves the kind's official installer at its address.
inline void serveLauncherInstaller(kw::test::HttpsServer& server, LauncherKind kind, const std::string& bytes) {
    const std::string path = kw::test::LauncherStandin::officialPath(kind);
    server.serve(path.substr(0, path.find('?')), bytes);
}

// The Wine processes of this machine, for a failure's message.
inline std::string wineProcessTable() {
    const ShellResult table = ShellRunner::run("/bin/ps", {"-eo", "pid,ppid,stat,wchan:24,args"});
    std::string found;
    std::istringstream lines(table.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("wine") != std::string::npos || line.find(".exe") != std::string::npos) found += line + "\n";
    }
    return found;
}

}  // namespace kw::app::test
