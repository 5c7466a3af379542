// The launcher model's play, health and uninstall over the real workspace on Debian's Wine: an
// environment with the stand-in client and two stand-in games is set up through the workspace,
// its client opened; one game is played through the model and starts, the other is never started
// by the launcher and stays unconfirmed until it does start; the health report is checked and
// exported; the environment is uninstalled into a temporary Trash. The worker is a real thread
// pool; the GUI executor is run by the test. No Wine process of the bottle is left at the end.

#include "App/LauncherManagement/LauncherWineServices.hpp"
#include "App/State/FakeServices.hpp"
#include "App/Support/UntilWhileRunning.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "Wine/WineProcess.hpp"

#include "Support/DebianEngine.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/MissingTool.hpp"
#include "Support/WinePrefix.hpp"

#include <QThreadPool>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

constexpr char galaxyClient[] = "Program Files (x86)/GOG Galaxy/GalaxyClient.exe";
constexpr char soloExe[] = "Games/Solo/game.exe";
constexpr char lateExe[] = "Games/Late/game.exe";

// The launcher never starts "Late": in its place a short run of "Solo" answers the request, so the
// model sees a start request that its game never follows.
class PlayWineRunner final : public WineClientRunner {
public:
    using WineClientRunner::WineClientRunner;

protected:
    std::vector<std::string> commandLine(const Bottle& bottle, const CustomCommandSpec& command) const override {
        if (command.executable == bottle.driveC() / lateExe) return {(bottle.driveC() / soloExe).string(), "--exit", "0"};
        return WineClientRunner::commandLine(bottle, command);
    }
};

class LauncherPlayWineTest : public AppStateFixture {
protected:
    void SetUp() override {
        if (!kw::test::DebianWineRuntime::available() || !fs::exists(windowsFixturePath("epic-standin.exe")) ||
            !fs::exists(windowsFixturePath("game.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        // The removal goes to a Trash of this test's own.
        if (const char* previous = std::getenv("XDG_DATA_HOME")) previousDataHome_ = previous;
        ::setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
        pool.setMaxThreadCount(4);
        stubLauncherEngine(root.path());
        services = LauncherServices::over({root.path(), {}, {}, std::nullopt,
                                           std::make_shared<kw::test::DebianEngine>(), {}},
                                          {}, std::make_shared<PlayWineRunner>(root.path()));

        // One environment with its client and two games, as an installation leaves it.
        const LauncherWorkspace& library = services->workspace();
        library.initialize();
        entry = library.add(LauncherKind::gog, "Stand In Galaxy");
        entry.executable = galaxyClient;
        entry.games = std::vector<LauncherGame>{solo, late};
        library.save(entry);
        bottle = library.bottle(entry);
        fs::create_directories(bottle.prefix.parent_path());
        bottle = kw::test::WinePrefix::makePrivate(bottle.prefix, bottle.name);
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"epic-standin.exe", galaxyClient}, {"game.exe", soloExe}, {"game.exe", lateExe}}) {
            fs::create_directories((bottle.driveC() / to).parent_path());
            fs::copy_file(windowsFixturePath(from), bottle.driveC() / to);
        }

        launch->steamInstalled = true;
        make();
        runBoth();
        model = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, pooled, services, defaults});
        model->application = state.get();
        model->chooseFile = [this](const LauncherFilePanel&,
                                   std::function<void(std::optional<std::filesystem::path>)> answer) {
            gui.post([answer, chosen = exportTo] { answer(chosen); });
        };
    }
    void TearDown() override {
        model.reset();
        pool.waitForDone(120'000);
        if (!bottle.prefix.empty()) kw::test::WinePrefix::killServer(bottle.prefix);
        if (previousDataHome_) {
            ::setenv("XDG_DATA_HOME", previousDataHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    // The application's own work runs on the fixture's manual executors.
    void runBoth() {
        while (gui.runReady() + worker.runReady() > 0) {
        }
    }
    // Real processes take real time: run the executors, look, wait, for at most `seconds`.
    bool until(double seconds, const std::function<bool()>& condition) {
        return untilWhileRunning(gui, seconds, [this] { runBoth(); }, condition);
    }
    bool idle() { return !model->operation().busy && model->operation().stoppingIDs.empty(); }
    // Reads the environments again until the condition holds.
    bool untilRead(double seconds, const std::function<bool()>& condition) {
        return until(seconds, [&] {
            if (condition()) return true;
            if (!model->library().libraryRefreshing) model->refresh();
            return false;
        });
    }

    kw::test::TempDir dataHome{"launcher-play-trash"};
    kw::test::TempDir exports{"launcher-play-export"};
    std::optional<fs::path> exportTo = exports.path() / "report.json";
    LauncherGame solo{"2D6E1F00-3A4B-4C5D-8E9F-000000000501", "Solo", soloExe};
    LauncherGame late{"2D6E1F00-3A4B-4C5D-8E9F-000000000502", "Late", lateExe};
    LauncherEntry entry;
    Bottle bottle;
    QObject timers;
    QThreadPool pool;
    PoolExecutor pooled{&timers, pool};
    std::shared_ptr<LauncherServices> services;
    std::unique_ptr<LauncherModel> model;
    std::optional<std::string> previousDataHome_;
};

TEST_F(LauncherPlayWineTest, PlayCheckExportAndUninstall) {
    model->refresh();
    ASSERT_TRUE(until(60, [&] { return model->library().hasLoaded; }));
    ASSERT_TRUE(model->library().installedIDs.contains(entry.id));
    model->setLibrarySelection(entry.id);

    // The client runs; games join its session.
    auto client = std::make_shared<RunningProcess>(services->openLauncher(entry.id, {}, {}));
    ASSERT_TRUE(untilRead(120, [&] { return model->library().running.contains(entry.id); }));

    // A game the launcher starts: seen, no error, nothing pending.
    model->play(solo, entry);
    EXPECT_EQ(model->operation().launchingGameID, std::optional<std::string>(solo.id));
    ASSERT_TRUE(until(300, [&] { return idle(); }));
    EXPECT_FALSE(model->operation().error) << *model->operation().error;
    EXPECT_FALSE(model->operation().launchingGameID);
    EXPECT_FALSE(model->pendingGameStart);
    EXPECT_TRUE(until(60, [&] { return fs::exists(bottle.driveC() / "Games/Solo/game-record.txt"); }));

    // A game the launcher never starts: unconfirmed once the window has passed, kept pending …
    model->play(late, entry);
    ASSERT_TRUE(until(300, [&] { return idle(); }));
    ASSERT_TRUE(model->operation().error);
    EXPECT_NE(model->operation().error->find("couldn't confirm that Late started"), std::string::npos)
        << *model->operation().error;
    ASSERT_TRUE(model->pendingGameStart);
    // … and confirmed by a later read once the game does run.
    RunningProcess lateGame = WineProcess(debianRuntime(), bottle)
                                  .spawn({(bottle.driveC() / lateExe).string(), "--run-ms", "60000"}, 4096,
                                         {.currentDirectory = (bottle.driveC() / lateExe).parent_path()});
    const kw::test::ProgramEnd lateGameEnd(bottle.prefix, lateGame);
    EXPECT_TRUE(untilRead(120, [&] { return model->operation().notice == std::optional<std::string>("Late started."); }))
        << model->operation().error.value_or("");
    EXPECT_FALSE(model->operation().error);
    EXPECT_FALSE(model->pendingGameStart);

    // The health report, checked and exported.
    model->inspect(entry);
    ASSERT_TRUE(until(120, [&] { return !model->sheets().healthChecking; }));
    ASSERT_TRUE(model->sheets().healthReport);
    const LauncherHealthReport report = *model->sheets().healthReport;
    EXPECT_EQ(report.id, entry.id);
    EXPECT_EQ(report.launcherKind, std::optional<LauncherKind>(LauncherKind::gog));
    model->exportReport(report);
    ASSERT_TRUE(until(60, [&] { return model->operation().notice == std::optional<std::string>("Diagnostic report saved."); }));
    EXPECT_EQ(kw::test::slurp(*exportTo), report.json());

    // Stop everything, then uninstall into the test's Trash.
    services->stop(entry.id);
    EXPECT_TRUE(WineProcess(debianRuntime(), bottle).waitForWineserver(60));
    ASSERT_TRUE(untilRead(120, [&] { return model->library().running.empty(); }));
    model->requestUninstall(entry.id);
    ASSERT_TRUE(until(120, [&] {
        return model->uninstallState().uninstallPlan || model->uninstallState().uninstallError;
    }));
    ASSERT_FALSE(model->uninstallState().uninstallError) << *model->uninstallState().uninstallError;
    EXPECT_EQ(model->uninstallState().uninstallPlan->launcherID, std::optional<std::string>(entry.id));
    model->confirmUninstall();
    ASSERT_TRUE(until(300, [&] { return !model->uninstallSessionActive(); }));
    EXPECT_FALSE(model->uninstallState().uninstallError);
    EXPECT_FALSE(model->operation().busy);
    EXPECT_FALSE(state->launch().isRemovingLauncher);
    // The record stays listed, reset; the environment is no longer installed nor selected.
    EXPECT_TRUE(std::any_of(model->library().entries.begin(), model->library().entries.end(),
                            [&](const LauncherEntry& listed) { return listed.id == entry.id; }));
    EXPECT_FALSE(model->library().installedIDs.contains(entry.id));
    EXPECT_EQ(model->library().librarySelection, "steam");
    EXPECT_FALSE(fs::exists(bottle.prefix));
    EXPECT_FALSE(fs::is_empty(dataHome.path() / "Trash" / "files"));
    EXPECT_FALSE(LauncherUninstallActivity::isActive(bottle));
}

}  // namespace
}  // namespace kw::app::test
