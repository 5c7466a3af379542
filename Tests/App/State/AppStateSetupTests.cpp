#include "App/State/FakeServices.hpp"

#include "Bottles/BottleError.hpp"
#include "Engine/SetupError.hpp"

namespace kw::app::test {
namespace {

class SetupResetTests : public AppStateFixture {
protected:
    AppState& ready() {
        AppState& state = make();
        drain();
        return state;
    }
    static std::string inUse() { return BottleError::bottleInUse("main").description(); }
    bool setupRuns = false;
};

TEST_F(SetupResetTests, ASetupRunPublishesProgressAndItsOutcome) {
    AppState& state = ready();
    setup->run = [](const SetupServices::ProgressHandler& progress) {
        progress({SetupStep::engine, 1, 0.3, "==> Installing the engine"});
        progress({SetupStep::steam, 3, 0.6, "==> Installing Steam"});
    };
    setup->complete = true;
    state.runSetup();
    state.runSetup();  // one run at a time
    EXPECT_TRUE(state.setup().isInstalling);
    EXPECT_EQ(state.activityLog().back(), "Starting setup…");
    drain();
    EXPECT_FALSE(state.setup().isInstalling);
    EXPECT_TRUE(state.setup().setupFinished);
    EXPECT_FALSE(state.setup().setupError);
    EXPECT_EQ(state.setup().setupProgress->message, "==> Installing Steam");
    EXPECT_EQ(state.activityLog(),
              (std::vector<std::string>{"Starting setup…", "==> Installing the engine", "==> Installing Steam"}));
    EXPECT_EQ(state.setup().phase, AppPhase::onboarding);  // the setup does not move the phase

    setup->complete = false;
    state.runSetup();
    drain();
    EXPECT_EQ(state.setup().setupError, "Setup finished but a component is still missing. Please retry.");

    setup->run = [](const SetupServices::ProgressHandler&) { throw kw::Error("Not enough disk space."); };
    setup->facts.freeDiskGB = 3;
    state.runSetup();
    drain();
    EXPECT_EQ(state.setup().setupError, "Not enough disk space.");
    EXPECT_EQ(state.activityLog().back(), "Setup failed: Not enough disk space.");
    EXPECT_EQ(state.setup().systemInfo.freeDiskGB, 3);
    EXPECT_TRUE(state.setup().setupRetryCanHelp);

    // A refusal that a new run cannot change is published as such; any later failure may be retried.
    setup->run = [](const SetupServices::ProgressHandler&) {
        throw SetupError::stepRefused(SetupStep::steam, "SteamSetup.exe cannot run here.", "Do this instead.");
    };
    state.runSetup();
    drain();
    EXPECT_EQ(state.setup().setupError, "Setup step 'Installing Steam' failed: SteamSetup.exe cannot run here. Do this instead.");
    EXPECT_FALSE(state.setup().setupRetryCanHelp);
    setup->run = [](const SetupServices::ProgressHandler&) { throw kw::Error("Not enough disk space."); };
    state.runSetup();
    drain();
    EXPECT_TRUE(state.setup().setupRetryCanHelp);
}

// The quit reaches a running setup through its cancellation; the setup's end then says nothing.
TEST_F(SetupResetTests, AQuitCancelsTheRunningSetupWhichEndsWithoutASentence) {
    AppState& state = ready();
    setup->run = [this](const SetupServices::ProgressHandler& progress) {
        progress({SetupStep::steam, 3, 0.4, "==> Downloading Steam"});
        if (setup->cancellation && setup->cancellation()) throw CancellationError();
    };
    state.runSetup();
    state.cancelForQuit();
    drain();
    EXPECT_FALSE(state.setup().isInstalling);
    EXPECT_FALSE(state.setup().setupError);
    EXPECT_EQ(state.activityLog().back(), "==> Downloading Steam");
}

TEST_F(SetupResetTests, AResetReturnsToOnboardingWithAClearedLog) {
    setup->complete = true;
    AppState& state = ready();
    state.appendLog("something");
    state.resetSetup(true);
    drain();
    EXPECT_EQ(setup->calls, (std::vector<std::string>{"removeSetupMarker", "deleteBottle:main"}));
    EXPECT_EQ(state.setup().phase, AppPhase::onboarding);
    EXPECT_FALSE(state.setup().setupFinished);
    EXPECT_TRUE(state.activityLog().empty());
    EXPECT_FALSE(state.setup().setupError);

    // Without any runtime the marker goes and the bottle stays.
    setup->calls.clear();
    launch->located.reset();
    state.resetSetup(true);
    drain();
    EXPECT_EQ(setup->calls, std::vector<std::string>{"removeSetupMarker"});
}

// A reset while the bottle is in use is refused before the marker is touched, and says why.
TEST_F(SetupResetTests, AResetIsRefusedWhileTheMainBottleIsInUse) {
    struct Case {
        std::string name;
        std::function<void(AppState&)> arrange;
    };
    const std::vector<Case> cases{
        {"setup runs", [](AppState& state) { state.runSetup(); }},
        {"Steam starts", [](AppState& state) { state.launchSteam(); }},
        {"a game launches", [](AppState& state) { state.launchGame(570); }},
        {"Steam stops", [](AppState& state) { state.stopSteam(); }},
        {"a program of the bottle runs", [this](AppState&) { setup->bottleActive = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup = std::make_shared<FakeSetupServices>();
        setup->complete = true;
        state.reset();
        AppState& state = ready();
        c.arrange(state);
        state.resetSetup(true);
        // Refused at once when our own operation holds the bottle; after the check otherwise.
        if (!state.setup().setupError) worker.runReady(), gui.runReady();
        EXPECT_EQ(state.setup().setupError, inUse());
        drain();
        EXPECT_TRUE(setup->calls.empty());
        EXPECT_EQ(state.setup().phase, AppPhase::main);
    }
}

// While a reset's removal runs, a setup run or a launch waits: neither can start on a bottle that
// is being deleted, nor write its marker over it.
TEST_F(SetupResetTests, NothingStartsOnTheBottleWhileAResetRemovesIt) {
    AppState& state = ready();
    state.resetSetup(true);
    state.runSetup();
    state.launchSteam();
    state.launchGame(570);
    EXPECT_FALSE(state.setup().isInstalling);
    EXPECT_FALSE(state.launch().isLaunching);
    drain();
    EXPECT_EQ(setup->calls, (std::vector<std::string>{"removeSetupMarker", "deleteBottle:main"}));
    state.runSetup();
    EXPECT_TRUE(state.setup().isInstalling);
    drain();
}

// A deletion that fails is shown, not passed off as a finished reset.
TEST_F(SetupResetTests, AFailedDeletionIsShown) {
    AppState& state = ready();
    setup->deleteBottleHook = [] { throw BottleError::unsafeDeletePath("/elsewhere/main"); };
    state.resetSetup(true);
    drain();
    EXPECT_EQ(state.setup().setupError, BottleError::unsafeDeletePath("/elsewhere/main").description());
    EXPECT_EQ(state.setup().phase, AppPhase::onboarding);

    setup->deleteBottleHook = [] {};
    setup->removeMarker = [] { throw kw::Error("Permission denied"); };
    state.resetSetup(false);
    drain();
    EXPECT_EQ(state.setup().setupError, "Permission denied");
}

TEST_F(SetupResetTests, RosettaFlagClearsWhateverTheInstallerDid) {
    AppState& state = ready();
    setup->facts.rosettaInstalled = true;
    state.installRosetta();
    state.installRosetta();
    EXPECT_TRUE(state.setup().isInstallingRosetta);
    EXPECT_EQ(state.activityLog().back(), "Installing Rosetta 2…");
    drain();
    EXPECT_EQ(setup->rosettaRuns, 1);
    EXPECT_FALSE(state.setup().isInstallingRosetta);
    EXPECT_TRUE(state.setup().systemInfo.rosettaInstalled);
}

// The real installer runs the given program with the given arguments, output discarded, and
// waits for it; a program that cannot start is no error.
TEST(RosettaInstallerTests, RunsTheProgramAndWaits) {
    kw::test::TempDir dir("rosetta");
    const auto script = dir.write("softwareupdate", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/arguments\"\necho noise\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    CoreSetupServices services({script, {"--install-rosetta", "--agree-to-license"}});
    services.runRosettaInstaller();
    EXPECT_EQ(kw::test::slurp(dir / "arguments"), "--install-rosetta --agree-to-license\n");
    CoreSetupServices missing({dir / "missing", {}});
    missing.runRosettaInstaller();
}

}  // namespace
}  // namespace kw::app::test
