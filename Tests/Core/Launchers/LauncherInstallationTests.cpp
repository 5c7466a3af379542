// Launcher installation on a runtime of scripts: what the installation does with the Wine session
// of the bottle it creates.

#include "Launchers/LauncherInstallation.hpp"

#include "Bottles/BottleManager.hpp"
#include "Foundation/KWPaths.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Core/Bottles/BottlesTesting.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kw {
namespace {

namespace fs = std::filesystem;

// Runs every launcher bottle on one runtime of scripts, bound on preparation.
class ScriptEngine final : public LauncherEngineServices {
public:
    explicit ScriptEngine(WineRuntime runtime) : runtime_(std::move(runtime)) {}

    WineRuntime prepareRuntime(const LauncherWorkspace& workspace, const WorkspaceLock&, const LauncherEntry& entry,
                               const LaunchPlan*, const CancellationCheck&, const LauncherProgress&) const override {
        BottleManager(runtime_).bindRuntime(runtime_, workspace.bottle(entry));
        return runtime_;
    }
    WineRuntime boundRuntime(const LauncherWorkspace&, const Bottle&) const override { return runtime_; }

private:
    WineRuntime runtime_;
};

// A GOG launcher's installation on a runtime of scripts: its workspace, entry and bottle, an
// installer, and services that find the disk roomy.
struct ScriptedInstallation {
    ScriptedInstallation(const test::TempSupportRoot& support, const test::ScriptRuntime& runtime)
        : workspace{LauncherWorkspace::Configuration{
              support.path(), {}, {}, std::nullopt, std::make_shared<ScriptEngine>(runtime.runtime()), {}}},
          entry(workspace.add(LauncherKind::gog)), bottle(workspace.bottle(entry)),
          installer(test::PEBuilder::x64().build().writeTo(support.path() / "setup.exe")) {
        services.freeDiskSpaceBytes = [](const fs::path&) { return std::optional<uint64_t>(1ULL << 40); };
    }

    auto install() const { return LauncherInstaller::install(workspace, entry.id, installer, {}, {}, {}, services); }

    const LauncherWorkspace workspace;
    const LauncherEntry entry;
    const Bottle bottle;
    const fs::path installer;
    LauncherInstallServices services;
};

// Where the calls of the runtime (one a line) have Wine run anything but the bottle's setup.
size_t installerCall(const std::string& calls) {
    for (size_t line = 0; line < calls.size(); line = calls.find('\n', line) + 1) {
        if (calls.compare(line, 5, "wine ") == 0 && calls.compare(line, 13, "wine wineboot") != 0 &&
            calls.compare(line, 12, "wine winecfg") != 0)
            return line;
        if (calls.find('\n', line) == std::string::npos) break;
    }
    return std::string::npos;
}

// Wine's setup of a new bottle goes on after wineboot has returned (its 32-bit half takes minutes
// under an emulator). The installer starts only once that session has ended; a session that does
// not end within the bound is ended, the installation fails before any installer runs, and the
// bottle does not pass for made, so the next attempt boots it again.
TEST(LauncherInstallationTests, ANewBottlesSessionEndsBeforeTheInstallerStarts) {
    test::TempSupportRoot support("launcher-creation");
    test::ScriptRuntime runtime(support.path() / "rt");
    // The session lasts as long as the state file says; the server's wait says when it ended, and
    // its stop ends the session (and every wait on it).
    test::writeBottleScript(runtime.root / "bin/wineserver", R"SH(#!/bin/sh
state="$(dirname "$0")/../state"
case "$1" in
  -w|--wait)
    if [ -f "$state/session" ]; then
      sleep "$(cat "$state/session")" & echo $! >> "$state/waits"
      wait $! || exit 1
    fi
    echo "session ended" >> "$state/calls"; exit 0 ;;
  -k)
    echo stopped >> "$state/server-stops"; rm -f "$state/session"
    [ -f "$state/waits" ] && kill $(cat "$state/waits") 2>/dev/null
    exit 0 ;;
esac
exit 0
)SH");
    ScriptedInstallation installation(support, runtime);
    const LauncherWorkspace& workspace = installation.workspace;
    const LauncherEntry& entry = installation.entry;
    const Bottle& bottle = installation.bottle;
    LauncherInstallServices& services = installation.services;
    const auto install = [&] { return installation.install(); };

    runtime.set("session", "60");
    services.creationSessionSeconds = 1;
    try {
        install();
        ADD_FAILURE() << "the installer ran while the bottle's creation was still at work";
    } catch (const LauncherWorkspaceError& error) {
        EXPECT_EQ(error.text(), "The Windows environment could not be initialized: Wine was still setting it up after "
                                "1 s, and was stopped. Try the installation again.");
    }
    EXPECT_TRUE(fs::exists(runtime.root / "state/server-stops"));
    EXPECT_EQ(installerCall(runtime.calls()), std::string::npos);
    EXPECT_FALSE(bottle.exists());
    EXPECT_EQ(workspace.entry(entry.id).lastAction, LauncherInstaller::preparingStage);

    fs::remove(runtime.root / "state/calls");
    runtime.set("session", "2");
    services.creationSessionSeconds = 30;
    EXPECT_EQ(install().exitCode, 0);
    const std::string calls = runtime.calls();
    const auto boot = calls.find("wine wineboot --init\n");
    const auto ended = calls.find("session ended\n");
    const auto started = installerCall(calls);
    ASSERT_NE(boot, std::string::npos) << calls; // the retry booted the bottle again
    ASSERT_NE(started, std::string::npos) << calls;
    EXPECT_LT(boot, ended) << calls;
    EXPECT_LT(ended, started) << calls;
    EXPECT_TRUE(bottle.exists());

    // The installer's copy lies in the bottle: the relay names it on drive C, as a direct start
    // would, not by its much longer drive-Z form.
    const std::string line = calls.substr(started, calls.find('\n', started) - started);
    if (line.find("exitrelay.exe") != std::string::npos) {
        EXPECT_NE(line.find(" C:\\Halvorn-Installers\\"), std::string::npos) << line;
        EXPECT_EQ(line.find("Z:"), std::string::npos) << line;
    }
}

// A wineboot that runs past its bound is a creation that failed: the person reads where the
// details are, not Wine's command line; the log holds the command and its bound; Wine's session
// is ended with it, and the half-made prefix does not pass for a bottle, so the next attempt
// boots it again.
TEST(LauncherInstallationTests, AWinebootPastItsBoundFailsWithTheSentenceAndLeavesTheDetailsInTheLog) {
    test::TempSupportRoot support("launcher-boot");
    test::ScriptRuntime runtime(support.path() / "rt");
    test::writeBottleScript(runtime.root / "bin/wineserver", R"SH(#!/bin/sh
[ "$1" = -k ] && echo stopped >> "$(dirname "$0")/../state/server-stops"
exit 0
)SH");
    ScriptedInstallation installation(support, runtime);
    const LauncherWorkspace& workspace = installation.workspace;
    const LauncherEntry& entry = installation.entry;
    const Bottle& bottle = installation.bottle;
    LauncherInstallServices& services = installation.services;
    services.bootSeconds = 1;
    const auto install = [&] { return installation.install(); };

    runtime.set("hang", "");
    try {
        install();
        ADD_FAILURE() << "the installation went on past a wineboot that never ended";
    } catch (const LauncherWorkspaceError& error) {
        EXPECT_EQ(error.text(), "The Windows environment could not be initialized. Details are in the local log.");
    }
    std::string log;
    for (const auto& file : fs::directory_iterator(KWPaths::logs()))
        if (file.path().filename().string().starts_with("launcher-wineboot-")) log = test::slurp(file.path());
    EXPECT_TRUE(log.ends_with("# wine wineboot --init timed out after 1.0 seconds and was ended.\n")) << log;
    EXPECT_TRUE(fs::exists(runtime.root / "state/server-stops"));
    EXPECT_EQ(installerCall(runtime.calls()), std::string::npos) << runtime.calls();
    EXPECT_FALSE(bottle.exists());
    EXPECT_EQ(workspace.entry(entry.id).lastAction, LauncherInstaller::preparingStage);

    fs::remove(runtime.root / "state/hang");
    fs::remove(runtime.root / "state/calls");
    EXPECT_EQ(install().exitCode, 0);
    EXPECT_NE(runtime.calls().find("wine wineboot --init\n"), std::string::npos) << runtime.calls();
    EXPECT_TRUE(bottle.exists());
}

} // namespace
} // namespace kw
