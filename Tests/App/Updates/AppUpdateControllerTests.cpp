#include "Core/Updates/AppUpdateFixtures.hpp"
#include "Core/Updates/UpdateControllerFakes.hpp"
#include "Core/Updates/UpdateTestSupport.hpp"

#include "Foundation/ShellRunner.hpp"
#include "Platform/Bundle.hpp"
#include "Concurrency/Executor.hpp"
#include "Support/TempDir.hpp"
#include "Updates/AppSlotInstall.hpp"
#include "Updates/AppUpdateError.hpp"
#include "Updates/AppUpdateController.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace kw::app::test {
namespace {

class AppUpdateControllerTest : public ::testing::Test {
protected:
    kw::test::TempDir folder{"app-update-controller"};
    ManualExecutor main;
    ManualExecutor background;
    std::shared_ptr<kw::test::FakeEngineService> engine = std::make_shared<kw::test::FakeEngineService>();
    std::shared_ptr<kw::test::FakeAppUpdater::Script> updater = std::make_shared<kw::test::FakeAppUpdater::Script>();
    UserDefaults defaults{"org.halvorn.tests", folder / "defaults"};
    int changes = 0;

    std::unique_ptr<AppUpdateController> make() {
        const auto bundle =
            platform::Bundle::open(folder.path())->withInfoDictionary(kw::test::validUpdateInfo(kw::test::anyPublicKey));
        kw::UpdateController::Dependencies dependencies{
            std::make_shared<QtUpdateExecutor>(main, background), engine, defaults,
            [this](AppUpdaterDelegate& delegate) -> std::unique_ptr<AppUpdater> {
                return std::make_unique<kw::test::FakeAppUpdater>(updater, delegate);
            },
            false};
        auto adapter = std::make_unique<AppUpdateController>(bundle, std::move(dependencies));
        // Its first look at the previous engine, answered on the worker before the test begins.
        background.runReady();
        main.runReady();
        QObject::connect(adapter.get(), &AppUpdateCommands::changed, [this] { ++changes; });
        return adapter;
    }

    void settle() {
        while (main.runReady() + background.runReady() > 0) {
        }
    }

    // Start-up as the shell reports it: activity, the recovery awaited, the setup state.
    void start(UpdateReadiness& readiness, bool safe) {
        readiness.updateApplicationActivity(safe);
        readiness.recoverLocalEngineState({});
        settle();
        readiness.updateSetupState(true, false);
        settle();
    }
};

// Whatever the controller announces reaches the menu and the banner as `changed`, and the answers
// they then read are the controller's.
TEST_F(AppUpdateControllerTest, ControllerChangesReachTheCommands) {
    struct Case {
        const char* name;
        bool safe;
        std::function<void(AppUpdateController&, kw::test::FakeAppUpdater::Script&)> act; // none: the start itself
        bool canCheck;
        bool deferred;
    };
    const std::vector<Case> cases{
        {"the started updater enables the check", true, {}, true, false},
        {"the updater's own availability turns the check off", true,
         [](AppUpdateController&, kw::test::FakeAppUpdater::Script& script) { script.observer(false); }, false, false},
        {"an install while a game runs is held", false,
         [](AppUpdateController&, kw::test::FakeAppUpdater::Script& script) {
             EXPECT_TRUE(script.delegate->updaterShouldPostponeRelaunch([] {}));
         },
         true, true},
        {"the held install runs once it is safe", false,
         [](AppUpdateController& adapter, kw::test::FakeAppUpdater::Script& script) {
             script.delegate->updaterShouldPostponeRelaunch([] {});
             adapter.updateApplicationActivity(true);
         },
         true, false},
        {"the engine switch", true,
         [](AppUpdateController& adapter, kw::test::FakeAppUpdater::Script&) {
             adapter.controller().setAutomaticEngineUpdates(false);
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *updater = {};
        changes = 0;
        auto adapter = make();
        EXPECT_FALSE(adapter->canCheckForAppUpdates());
        start(*adapter, c.safe);
        ASSERT_EQ(updater->calls, std::vector<std::string>{"start"});
        const int before = changes;
        EXPECT_GT(before, 0);
        if (c.act) {
            c.act(*adapter, *updater);
            settle();
            EXPECT_GT(changes, before);
        }
        EXPECT_EQ(adapter->canCheckForAppUpdates(), c.canCheck);
        EXPECT_EQ(adapter->appInstallDeferred(), c.deferred);
    }
}

// The menu's check goes to the updater only while the controller allows it.
TEST_F(AppUpdateControllerTest, TheMenuCheckReachesTheUpdater) {
    auto adapter = make();
    adapter->checkForAppUpdates();
    EXPECT_TRUE(updater->calls.empty());
    start(*adapter, true);
    adapter->checkForAppUpdates();
    EXPECT_EQ(updater->calls, (std::vector<std::string>{"start", "check"}));
}

// One recovery runs however often start-up asks; each asker hears its result once, on the main
// thread, in the application's form.
TEST_F(AppUpdateControllerTest, TheRecoveryResultReachesStartUpOnce) {
    struct Case {
        const char* name;
        std::vector<bool> installed;
        std::function<void()> onRecover;
        bool becameReady;
        bool failed;
    };
    const std::vector<Case> cases{
        {"the engine became ready", {false, true}, [] {}, true, false},
        {"it was ready before", {true}, [] {}, false, false},
        {"the recovery failed", {false}, [] { throw Error("The engine folder is damaged."); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<kw::test::FakeEngineService>();
        engine->installedAnswers = c.installed;
        engine->onRecover = c.onRecover;
        auto adapter = make();
        std::vector<UpdateReadiness::LocalEngineRecovery> first;
        std::vector<UpdateReadiness::LocalEngineRecovery> second;
        adapter->recoverLocalEngineState([&](UpdateReadiness::LocalEngineRecovery found) { first.push_back(found); });
        adapter->recoverLocalEngineState([&](UpdateReadiness::LocalEngineRecovery found) { second.push_back(found); });
        EXPECT_TRUE(first.empty());
        EXPECT_EQ(background.readyCount(), 1u);
        settle();
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(first[0].engineBecameReady, c.becameReady);
        EXPECT_EQ(first[0].setupComplete, !c.failed);
        EXPECT_EQ(first[0].error.has_value(), c.failed);
        if (c.failed) {
            EXPECT_EQ(first[0].error, "The engine folder is damaged.");
        }
        EXPECT_EQ(second[0].engineBecameReady, first[0].engineBecameReady);
        EXPECT_EQ(engine->calls, std::vector<std::string>{"recover"});
        // A late asker gets the same answer without a second recovery.
        int late = 0;
        adapter->recoverLocalEngineState([&](UpdateReadiness::LocalEngineRecovery) { ++late; });
        settle();
        EXPECT_EQ(late, 1);
        EXPECT_EQ(engine->calls, std::vector<std::string>{"recover"});
    }
}

// Scheduled work waits for the main executor's clock; background work goes to the pool form.
TEST_F(AppUpdateControllerTest, TheExecutorMapsOntoTheApplicationsExecutors) {
    QtUpdateExecutor executor(main, background);
    std::vector<std::string> ran;
    executor.runOnMainAfter(1.5, [&] { ran.push_back("later"); });
    executor.runOnMain([&] { ran.push_back("main"); });
    executor.runInBackground(kw::UpdateExecutor::Priority::utility, [&] { ran.push_back("background"); });
    EXPECT_EQ(background.readyCount(), 1u);
    main.runReady();
    main.advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(ran, std::vector<std::string>{"main"});
    main.advance(std::chrono::milliseconds(1));
    background.runReady();
    EXPECT_EQ(ran, (std::vector<std::string>{"main", "later", "background"}));
}

// A slot's program is recognised by where it lies, and only the active slot's program ends a trial.
TEST_F(AppUpdateControllerTest, OnlyTheActiveSlotsProgramConfirmsItsStart) {
    const fs::path install = folder / "install";
    struct Case {
        fs::path executable;
        std::optional<fs::path> folder;
    };
    const std::vector<Case> places{
        {install / "slots/a/bin/kestrelwick", install},
        {install / "slots/b/bin/kestrelwick", install},
        {install / "slots/c/bin/kestrelwick", std::nullopt},
        {install / "other/a/bin/kestrelwick", std::nullopt},
        {install / "slots/a/bin/other", std::nullopt},
        {"/usr/bin/kestrelwick", std::nullopt},
    };
    for (const Case& c : places) EXPECT_EQ(installFolderOf(c.executable), c.folder) << c.executable;

    for (const char* slot : {"a", "b"}) {
        fs::create_directories(install / "slots" / slot / "bin");
        folder.write(fs::path("install/slots") / slot / "bin/kestrelwick", "");
    }
    fs::remove(install / "current");
    fs::create_directory_symlink("slots/b", install / "current");
    const AppSlotInstall::Journal trial{AppSlotInstall::Journal::State::trial, "a", "b", 43};
    folder.write("install/update-journal.json", trial.encode());

    // The old program started by hand does not vouch for the new one.
    confirmStartIfInstalled(install / "slots/a/bin/kestrelwick");
    EXPECT_EQ(AppSlotInstall::readJournal(install), trial);
    confirmStartIfInstalled(install / "slots/b/bin/kestrelwick");
    EXPECT_EQ(AppSlotInstall::readJournal(install), std::nullopt);
}

// The updater's health check of a new slot runs the program with "--self-check" and no display:
// the real program answers with its build number as the last line, and nothing else of the
// application starts.
TEST(AppSelfCheckTests, TheProgramAnswersWithItsBuildWithoutADisplay) {
    const fs::path program = fs::path(KW_TEST_BINARY_DIR) / "Sources/KestrelwickApp/kestrelwick";
    kw::test::TempDir home("self-check-home");
    const ShellResult result = ShellRunner::run(
        program, {"--self-check"},
        {.environment = ShellRunner::Environment{{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}},
         .timeoutSeconds = 30});
    const auto build = platform::Bundle::main()->infoString("CFBundleVersion");
    ASSERT_TRUE(build.has_value());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, *build + "\n");
    // Nothing of the application started: no preferences were written.
    EXPECT_FALSE(fs::exists(home / ".config"));
}

// The real program in its animation preview (a window and nothing else) with `home` as its home.
RunningProcess startAnimationPreview(const fs::path& program, const kw::test::TempDir& home) {
    return ShellRunner::spawn(program, {"--motion-lab"},
                              {.environment = ShellRunner::Environment{{"HOME", home.path().string()},
                                                                       {"QT_QPA_PLATFORM", "offscreen"},
                                                                       {"PATH", "/usr/bin:/bin"}},
                               .timeoutSeconds = 60});
}

// The program a start through the starter put on trial ends the trial itself once it is up, so the
// next start keeps the new slot.
TEST(AppSlotStartTests, TheStartedProgramConfirmsItsSlot) {
    kw::test::TempDir home("slot-start-home");
    const fs::path install = home / "Halvorn";
    fs::create_directories(install / "slots/a/bin");
    home.write("Halvorn/slots/a/bin/kestrelwick", "");
    fs::create_directories(install / "slots/b/bin");
    const fs::path program = install / "slots/b/bin/kestrelwick";
    fs::copy_file(fs::path(KW_TEST_BINARY_DIR) / "Sources/KestrelwickApp/kestrelwick", program);
    fs::create_directory_symlink("slots/b", install / "current");
    home.write("Halvorn/update-journal.json",
               AppSlotInstall::Journal{AppSlotInstall::Journal::State::trial, "a", "b", 43}.encode());

    // The animation preview: the window comes up and nothing else is touched.
    RunningProcess run = startAnimationPreview(program, home);
    bool confirmed = false;
    for (int attempt = 0; attempt < 3000 && !confirmed && run.isRunning(); ++attempt) {
        confirmed = !fs::exists(AppSlotInstall::journalPath(install));
        if (!confirmed) ::usleep(10000);
    }
    run.terminate();
    run.wait();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(AppSlotInstall::activeSlot(install), "b");
}

// A copy of the program started by hand from the slot `current` has left holds that slot for as
// long as it runs: the active build's update does not clear the tree it runs from.
TEST(AppSlotStartTests, AProgramStartedByHandKeepsItsSlotFromUpdates) {
    kw::test::TempDir home("slot-hand-start");
    const fs::path install = home / "Halvorn";
    fs::create_directories(install / "slots/a/bin");
    const fs::path program = install / "slots/a/bin/kestrelwick";
    fs::copy_file(fs::path(KW_TEST_BINARY_DIR) / "Sources/KestrelwickApp/kestrelwick", program);
    kw::test::FixtureProgram{43, {}}.install(install / "slots/b");
    fs::create_directory_symlink("slots/b", install / "current");
    const fs::path archive = home / "update-44.tar.gz";
    std::ofstream(archive, std::ios::binary) << kw::test::FixtureProgram{44, {}}.archive().compressed("gzip");

    const auto slotHeld = [&] {
        try {
            const FileLock probe(AppSlotInstall::slotLockPath(install, "a"), FileLock::Mode::tryOnly);
            return false;
        } catch (const LockBusyError&) {
            return true;
        }
    };
    RunningProcess run = startAnimationPreview(program, home);
    bool held = false;
    for (int attempt = 0; attempt < 3000 && !held && run.isRunning(); ++attempt) {
        held = slotHeld();
        if (!held) ::usleep(10000);
    }
    EXPECT_TRUE(held);
    EXPECT_THROW(AppSlotInstall::prepare(install, archive, 44, 10, "b"), AppUpdateError);
    EXPECT_TRUE(fs::exists(program));
    run.terminate();
    run.wait();
    // Gone with the process.
    EXPECT_FALSE(slotHeld());
}

}  // namespace
}  // namespace kw::app::test
