#pragma once

// What the unified library's Wine tests share besides the application's Wine support: an Epic
// environment with the Epic client stand-in, and the library's look after a refresh.

#include "App/LauncherManagement/LauncherWineServices.hpp"
#include "App/Support/WineAppSupport.hpp"

#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherOperations/LauncherLaunch.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "Publishers/EpicGamesLauncher.hpp"
#include "Services/LaunchServices.hpp"
#include "Support/DebianEngine.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/WinePrefix.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"
#include "Wine/WineProcess.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::app::test {

inline constexpr char epicClient[] =
    "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
inline constexpr char soloExe[] = "Games/Solo/game.exe";
inline constexpr char downloadApp[] = "StandInDownload";

// Whether Debian's Wine and the Epic client stand-in with its game are there to run.
inline bool standInEpicAvailable() {
    return kw::test::DebianWineRuntime::available() && std::filesystem::exists(windowsFixturePath("epic-standin.exe")) &&
           std::filesystem::exists(windowsFixturePath("game.exe"));
}

// The main bottle with the stand-in Steam client, whose client also downloads a second game
// (4000002, "Downloaded Game") when asked to install it.
inline Bottle mainBottleWithDownloadableGame(const std::filesystem::path& root, kw::test::HttpsServer& server) {
    const Bottle main = mainBottleWithStandInSteam(root, server);
    std::ofstream(SteamInstaller::steamDirectory(main) / "standin-install.txt") << "4000002 4 1500 Downloaded Game\n";
    return main;
}

// Epic's own client start (its services and DXMT route, covered with this stand-in by the
// publishers' tests) is the client under Wine with Epic's arguments; Debian's Wine has no DXMT.
class EpicLibraryRunner final : public WineClientRunner {
public:
    using WineClientRunner::WineClientRunner;

    RunningProcess launchEpic(const WineRuntime& runtime, const Bottle& bottle,
                              const std::optional<std::string>& installRequest, const CancellationCheck& isCancelled,
                              const LauncherProgress&) const override {
        std::vector<std::string> arguments = EpicGamesLauncher::argumentsForLaunch(
            false, EpicCEFRenderingMode::software, EpicCEFGPUProcessMode::outOfProcess);
        if (installRequest) arguments.push_back(*installRequest);
        const CustomCommandSpec command(bottle.name, epicInstalledExecutable(bottle).value(), arguments,
                                        {{"WINEDLLOVERRIDES", "mscoree=b"}}, GraphicsStack::dxmt, MoltenVKSelection{},
                                        true);
        return run(runtime, command, isCancelled);
    }
    void prepareEpicGraphics(const WineRuntime&, const Bottle&, const CancellationCheck&,
                             const LauncherProgress&) const override {}
    // A game started directly runs on for two minutes: long enough to be seen, ended by the stop.
    CustomCommandSpec resolveGameCommand(const LauncherWorkspace& workspace, const LauncherGame& game,
                                         const LauncherEntry& entry, const Bottle&,
                                         const CustomCommandSpec& base) const override {
        CustomCommandSpec command = base;
        if (command.executable == workspace.executableURL(game.executable, entry))
            command.arguments = {"--run-ms", "120000"};
        return command;
    }
};

// The library's core over the test's workspace and runner; the scans and the request file are
// the real ones.
class EpicLibraryServices final : public UnifiedLibraryServices {
public:
    EpicLibraryServices(std::shared_ptr<LauncherServices> launchers, std::shared_ptr<const EpicLibraryRunner> runner)
        : launchers_(std::move(launchers)), runner_(std::move(runner)) {}

    LibraryInstallScan epicScan(const LauncherEntry& entry) override {
        return GameLibrarySnapshot::epicScan(entry, launchers_->workspace());
    }
    RunningProcess requestEpicInstallation(const std::string& launcherID, const std::string& namespace_,
                                           const std::string& catalogID, const std::string& appID,
                                           const std::function<void(const std::string&)>& onProgress) override {
        return kw::requestEpicInstallation(launchers_->workspace(), launcherID, namespace_, catalogID, appID,
                                           onProgress, *runner_);
    }
    std::vector<LibraryGameMetadata> epicMetadata() override {
        return catalogue ? *catalogue : UnifiedLibraryServices::epicMetadata();
    }

    // The connector's catalogue cache as the scans read it; none: the real cache.
    std::optional<std::vector<LibraryGameMetadata>> catalogue;

private:
    std::shared_ptr<LauncherServices> launchers_;
    std::shared_ptr<const EpicLibraryRunner> runner_;
};

// An Epic environment of the launcher workspace under `root` as its installation leaves it, with
// the Epic client stand-in as its launcher, one game in its library, and the stand-in told to
// download `downloadApp` (as "Downloaded Epic Game") when asked to install it, its installed-game
// record left incomplete for `downloadMs`.
struct EpicStandInEnvironment {
    explicit EpicStandInEnvironment(const std::filesystem::path& root, int downloadMs = 3000) {
        // The launcher engine copy the workspace looks for: Debian's Wine runs the bottles (the
        // engine services below), so only its two programs need to be there.
        stubLauncherEngine(root);
        runner = std::make_shared<EpicLibraryRunner>(root);
        launcherServices = LauncherServices::over(
            {root, {}, {}, std::nullopt, std::make_shared<kw::test::DebianEngine>(), {}}, {}, runner);

        // An Epic environment as its installation leaves it: the client and its updater (the
        // service registered), the client's settings, and one game added to its library.
        const LauncherWorkspace& workspace = launcherServices->workspace();
        workspace.initialize();
        entry = workspace.add(LauncherKind::epic, "Epic Games");
        entry.executable = epicClient;
        entry.games = std::vector<LauncherGame>{solo};
        workspace.save(entry);
        bottle = workspace.bottle(entry);
        std::filesystem::create_directories(bottle.prefix.parent_path());
        bottle = kw::test::WinePrefix::makePrivate(bottle.prefix, bottle.name);
        // Its engine bound and its user folders kept inside, as the installation leaves them.
        workspace.withMutation(
            [&](const WorkspaceLock& lock) { workspace.prepareRuntime(lock, entry, nullptr, {}, {}); });
        workspace.isolateUserFolders(bottle);
        const std::filesystem::path client = bottle.driveC() / epicClient;
        std::filesystem::create_directories(client.parent_path());
        std::filesystem::copy_file(windowsFixturePath("epic-standin.exe"), client);
        std::filesystem::copy_file(windowsFixturePath("epic-standin.exe"), client.parent_path() / "EpicGamesUpdater.exe");
        std::ofstream(client.parent_path() / "updater-service-registered") << "";
        const std::filesystem::path ini = EpicGamesLauncher::engineBaseConfigCandidates(bottle).front();
        std::filesystem::create_directories(ini.parent_path());
        std::ofstream(ini) << "[ConsoleVariables]\r\n";
        std::filesystem::create_directories((bottle.driveC() / soloExe).parent_path());
        std::filesystem::copy_file(windowsFixturePath("game.exe"), bottle.driveC() / soloExe);
        // What the launcher downloads when asked, and how long it takes.
        std::ofstream(bottle.driveC() / "epic-standin-install.txt") << downloadApp << " " << downloadMs
                                                                    << " Downloaded Epic Game\r\n";
    }

    LauncherGame solo{"2D6E1F00-3A4B-4C5D-8E9F-000000000601", "Solo", soloExe};
    LauncherEntry entry;
    Bottle bottle;
    std::shared_ptr<EpicLibraryRunner> runner;
    std::shared_ptr<LauncherServices> launcherServices;
};

class UnifiedLibraryWineFixture : public WineAppStateFixture {
protected:
    // The observation of `sourceID` after one more refresh of the library over `entries`.
    std::optional<LibraryInstallObservation> seen(UnifiedLibraryModel& library, const std::string& sourceID,
                                                  std::vector<LauncherEntry> entries = {}) {
        library.refresh(std::move(entries));
        drain();
        for (const auto& observation : library.scan().observations) {
            if (observation.sourceID == sourceID) return observation;
        }
        return std::nullopt;
    }
};

}  // namespace kw::app::test
