// The unified library's Epic road in Debian's Wine, over the real launcher workspace, with the
// Epic client stand-in in an Epic environment: an install handed to the environment's launcher
// stays pending while the launcher downloads it (its installed-game record incomplete) and
// completes on a later refresh once the record is complete; playing a game of the environment's
// library starts it, and stopping the environment leaves no Wine process of its bottle.

#include "App/UnifiedLibraryModel/UnifiedLibraryWineSupport.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherOperations/LauncherLaunch.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "Publishers/EpicGamesLauncher.hpp"
#include "Support/DebianEngine.hpp"
#include "Support/MissingTool.hpp"
#include "Support/WinePrefix.hpp"
#include "Wine/WineProcess.hpp"

#include <QThreadPool>

#include <fstream>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

constexpr char epicClient[] = "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
constexpr char soloExe[] = "Games/Solo/game.exe";
constexpr char downloadApp[] = "StandInDownload";

// Starts commands in their bottle from the executable's folder. Epic's own client start (its
// services and DXMT route, covered with this stand-in by the publishers' tests) is the client
// under Wine with Epic's arguments; Debian's Wine has no DXMT.
class EpicLibraryRunner final : public LauncherOperationServices {
public:
    explicit EpicLibraryRunner(fs::path root) : root_(std::move(root)) {}

    RunningProcess launchEpic(const WineRuntime& runtime, const Bottle& bottle,
                              const std::optional<std::string>& installRequest, const CancellationCheck& isCancelled,
                              const LauncherProgress&) const override {
        std::vector<std::string> arguments = EpicGamesLauncher::argumentsForLaunch(
            false, EpicCEFRenderingMode::software, EpicCEFGPUProcessMode::outOfProcess);
        if (installRequest) arguments.push_back(*installRequest);
        const CustomCommandSpec command(bottle.name, epicInstalledExecutable(bottle).value(), arguments,
                                        {{"WINEDLLOVERRIDES", "mscoree=b"}}, GraphicsStack::dxmt, MoltenVKSelection{},
                                        true);
        return start(runtime, command, isCancelled);
    }
    void prepareEpicGraphics(const WineRuntime&, const Bottle&, const CancellationCheck&,
                             const LauncherProgress&) const override {}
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
    // A game started directly runs on for two minutes: long enough to be seen, ended by the stop.
    CustomCommandSpec resolveGameCommand(const LauncherWorkspace& workspace, const LauncherGame& game,
                                         const LauncherEntry& entry, const Bottle&,
                                         const CustomCommandSpec& base) const override {
        CustomCommandSpec command = base;
        if (command.executable == workspace.executableURL(game.executable, entry))
            command.arguments = {"--run-ms", "120000"};
        return command;
    }
    LaunchPlan gamePlan(const LauncherWorkspace&, const LauncherGame&, const LauncherEntry&,
                        const Bottle&) const override {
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

private:
    RunningProcess start(const WineRuntime& runtime, const CustomCommandSpec& command,
                         const CancellationCheck& isCancelled) const {
        if (isCancelled && isCancelled()) throw CancellationError();
        const Bottle bottle{command.bottleName, root_ / "Bottles" / command.bottleName};
        std::vector<std::string> arguments{command.executable.string()};
        arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
        return WineProcess(runtime, bottle, command.environment)
            .spawn(arguments, 4096, {.currentDirectory = command.executable.parent_path()});
    }
    fs::path root_;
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

private:
    std::shared_ptr<LauncherServices> launchers_;
    std::shared_ptr<const EpicLibraryRunner> runner_;
};

class UnifiedLibraryEpicWineTests : public UnifiedLibraryWineFixture {
protected:
    void SetUp() override {
        if (!kw::test::DebianWineRuntime::available() || !fs::exists(libraryFixture("epic-standin.exe")) ||
            !fs::exists(libraryFixture("game.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        pool.setMaxThreadCount(4);
        // The launcher engine copy the workspace looks for: Debian's Wine runs the bottles (the
        // engine services below), so only its two programs need to be there.
        const fs::path engine = root.path() / LauncherWorkspace::baseRuntimeFolder / "bin";
        fs::create_directories(engine);
        for (const char* program : {"wine", "wineserver"}) {
            std::ofstream(engine / program) << "#!/bin/sh\nexit 1\n";
            fs::permissions(engine / program, fs::perms::owner_all);
        }
        runner = std::make_shared<EpicLibraryRunner>(root.path());
        launcherServices = LauncherServices::over(
            {root.path(), {}, {}, std::nullopt, std::make_shared<kw::test::DebianEngine>(), {}}, {}, runner);

        // An Epic environment as its installation leaves it: the client and its updater (the
        // service registered), the client's settings, and one game added to its library.
        const LauncherWorkspace& workspace = launcherServices->workspace();
        workspace.initialize();
        entry = workspace.add(LauncherKind::epic, "Epic Games");
        entry.executable = epicClient;
        entry.games = std::vector<LauncherGame>{solo};
        workspace.save(entry);
        bottle = workspace.bottle(entry);
        fs::create_directories(bottle.prefix.parent_path());
        bottle = kw::test::WinePrefix::makePrivate(bottle.prefix, bottle.name);
        // Its engine bound and its user folders kept inside, as the installation leaves them.
        workspace.prepareRuntime(entry, nullptr, {}, {});
        workspace.isolateUserFolders(bottle);
        const fs::path client = bottle.driveC() / epicClient;
        fs::create_directories(client.parent_path());
        fs::copy_file(libraryFixture("epic-standin.exe"), client);
        fs::copy_file(libraryFixture("epic-standin.exe"), client.parent_path() / "EpicGamesUpdater.exe");
        std::ofstream(client.parent_path() / "updater-service-registered") << "";
        const fs::path ini = EpicGamesLauncher::engineBaseConfigCandidates(bottle).front();
        fs::create_directories(ini.parent_path());
        std::ofstream(ini) << "[ConsoleVariables]\r\n";
        fs::create_directories((bottle.driveC() / soloExe).parent_path());
        fs::copy_file(libraryFixture("game.exe"), bottle.driveC() / soloExe);
        // What the launcher downloads when asked, and how long it takes.
        std::ofstream(bottle.driveC() / "epic-standin-install.txt")
            << downloadApp << " 3000 Downloaded Epic Game\r\n";

        make();
        drain();
        launchers = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, pooled, launcherServices, defaults});
        launchers->application = state.get();
        library = std::make_unique<UnifiedLibraryModel>(
            UnifiedLibraryModel::Dependencies{gui, worker, std::make_shared<EpicLibraryServices>(launcherServices, runner),
                                              {}, "en_US"});
        launchers->refresh();
        ASSERT_TRUE(until(60, [&] { return launchers->library().hasLoaded && library->historyLoaded(); }));
        ASSERT_TRUE(launchers->library().installedIDs.contains(entry.id));
    }
    void TearDown() override {
        library.reset();
        launchers.reset();
        pool.waitForDone(120'000);
        if (!bottle.prefix.empty()) kw::test::WinePrefix::killServer(bottle.prefix);
    }

    std::optional<LibraryInstallObservation> seenEpic(const std::string& appName) {
        return seen(*library, "epic:" + appName, launchers->library().entries);
    }
    bool idle() const { return !launchers->operation().busy && launchers->operation().stoppingIDs.empty(); }
    std::string clientLog() const { return kw::test::slurp(bottle.driveC() / "epic-launcher-log.txt"); }
    // Stops the environment through the launcher model; true once no Wine process of it is left.
    bool stopped() {
        launchers->stop(entry);
        if (!until(120, [&] { return idle(); }) || launchers->operation().error) return false;
        return WineProcess(libraryRuntime(), bottle).waitForWineserver(60) &&
               until(60, [&] {
                   if (!launchers->library().libraryRefreshing) launchers->refresh();
                   return !launchers->library().running.contains(entry.id);
               }) &&
               !LauncherUninstallActivity::isActive(bottle);
    }

    LauncherGame solo{"2D6E1F00-3A4B-4C5D-8E9F-000000000601", "Solo", soloExe};
    LauncherEntry entry;
    Bottle bottle;
    QObject timers;
    QThreadPool pool;
    PoolExecutor pooled{&timers, pool};
    std::shared_ptr<EpicLibraryRunner> runner;
    std::shared_ptr<LauncherServices> launcherServices;
    std::unique_ptr<LauncherModel> launchers;
    std::unique_ptr<UnifiedLibraryModel> library;
};

TEST_F(UnifiedLibraryEpicWineTests, AnInstallHandedToTheLauncherStaysPendingWhileDownloadingAndCompletesOnceInstalled) {
    ASSERT_FALSE(seenEpic(downloadApp));

    // An account game of this environment, not installed anywhere yet.
    LibraryOffer offer;
    offer.id = LauncherOwnedInstallObservation::sourceID(entry.id, std::string("epic:") + downloadApp);
    offer.kind = LauncherKind::epic;
    offer.title = "Downloaded Epic Game";
    offer.launcherID = entry.id;
    offer.epic = LibraryGameMetadata{downloadApp, "Downloaded Epic Game", "standin", "cat0001", {}, {}, {}};
    offer.owned = true;
    library->install(offer, *state, *launchers);
    ASSERT_TRUE(until(180, [&] { return !library->requests().dispatching && idle(); }))
        << launchers->operation().error.value_or("");
    ASSERT_FALSE(library->requests().error) << *library->requests().error;
    ASSERT_EQ(library->requests().requests.size(), 1u);
    EXPECT_TRUE(library->requests().requests[0].isPending());
    EXPECT_EQ(library->requests().requests[0].sourceID, offer.id);

    // The launcher got the address and downloads: the request stays pending meanwhile.
    ASSERT_TRUE(until(60, [&] {
        const auto observation = seenEpic(downloadApp);
        return observation && observation->downloading && !observation->installed;
    })) << "the download was never seen:\n"
        << clientLog();
    EXPECT_TRUE(library->requests().requests[0].isPending());
    EXPECT_NE(clientLog().find("com.epicgames.launcher://apps/standin%3Acat0001%3A" + std::string(downloadApp) +
                               "?action=installer"),
              std::string::npos)
        << clientLog();

    // Installed: a later refresh completes the request, and the history on disk says so.
    ASSERT_TRUE(until(90, [&] {
        const auto observation = seenEpic(downloadApp);
        return observation && observation->installed && library->requests().requests[0].completedAt.has_value();
    })) << clientLog();
    EXPECT_FALSE(library->requests().requests[0].error);
    EXPECT_TRUE(until(10, [&] {
        const auto stored = decodeGameDownloadRequests(kw::test::slurp(root / "LibraryTest/downloads.json"));
        return stored && stored->size() == 1 && stored->at(0).completedAt.has_value();
    }));

    EXPECT_TRUE(stopped()) << "a Wine process of the environment is left";
}

TEST_F(UnifiedLibraryEpicWineTests, PlayStartsALauncherGameAndTheStopLeavesNoWineProcess) {
    // The game as the library lists it: a game of the environment's library.
    const auto& installed = launchers->library().installedGames;
    ASSERT_TRUE(installed.contains(entry.id));
    ASSERT_EQ(installed.at(entry.id).size(), 1u);
    LibraryOffer offer;
    offer.id = "local:" + entry.id + ":" + solo.id;
    offer.kind = LauncherKind::epic;
    offer.title = solo.name;
    offer.launcherID = entry.id;
    offer.gameID = solo.id;
    offer.owned = true;

    const fs::path record = bottle.driveC() / "Games/Solo/game-record.txt";
    library->play(offer, *state, *launchers);
    ASSERT_TRUE(until(300, [&] { return idle(); }));
    EXPECT_FALSE(launchers->operation().error) << *launchers->operation().error;
    EXPECT_FALSE(library->requests().error);
    ASSERT_TRUE(until(60, [&] { return fs::exists(record); })) << "the game did not start";
    EXPECT_NE(kw::test::slurp(record).find("--run-ms 120000"), std::string::npos) << kw::test::slurp(record);
    // Still running (it runs two minutes), so the environment is in use until it is stopped.
    ASSERT_TRUE(until(60, [&] {
        if (!launchers->library().libraryRefreshing) launchers->refresh();
        return launchers->library().running.contains(entry.id);
    }));
    EXPECT_TRUE(LauncherUninstallActivity::isActive(bottle));

    EXPECT_TRUE(stopped()) << "a Wine process of the environment is left";
}

}  // namespace
}  // namespace kw::app::test
