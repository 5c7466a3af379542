/*
 * Drives the start-up sequence over a real application state and launcher model with fake
 * services, and checks what it tells the update controller and when the splash ends. The fixture's
 * begin() builds the state and the sequence but does not start it, so a test can attach a spy or
 * check the gate first. After start(), the test answers the engine recovery itself and moves time
 * with advance(), while drain() lets queued work finish. Tests that loop over several cases drop
 * the sequence, the state and the recorded calls after each one.
 */
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "LauncherManagement/LauncherModel.hpp"
#include "Shell/StartupSequence.hpp"
#include "Shell/WorkUnderWay.hpp"
#include "Updates/UpdateReadiness.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QSignalSpy>

#include <algorithm>
#include <set>

namespace kw::app::test {
namespace {

// Keeps the calls in order, so a test can compare the whole history and notice a repeated or
// missing report. The recovery does not answer by itself: its callback is held until the test
// calls it.
class RecordingUpdates : public UpdateReadiness {
public:
    std::vector<bool> activity;
    std::vector<std::pair<bool, bool>> setupStates;
    std::function<void(LocalEngineRecovery)> pendingRecovery;
    void updateApplicationActivity(bool safe) override { activity.push_back(safe); }
    void recoverLocalEngineState(std::function<void(LocalEngineRecovery)> done) override {
        pendingRecovery = std::move(done);
    }
    void updateSetupState(bool complete, bool installing) override { setupStates.emplace_back(complete, installing); }
};

class StartupSequenceTests : public AppStateFixture {
protected:
    // What the fakes should report at the start has to be set before this call, because make() and
    // drain() run here. The defaults give the long hold with a splash.
    StartupSequence& begin(bool reduceMotion = false, bool splash = true) {
        AppState& state = make();
        drain();
        sequence = std::make_unique<StartupSequence>(state, launchers, updates, whatsNew, gui, reduceMotion, splash);
        return *sequence;
    }
    // Sets the flag directly, so the library counts as loaded without a poll on the worker.
    void loaded(bool value = true) {
        launchers.editLibraryForTesting([&](LauncherLibrary& library) { library.hasLoaded = value; });
    }
    void makeSafe(AppState& state) {
        loaded();
        (void)state;
    }

    LauncherModel launchers{{gui, worker, std::make_shared<FakeLauncherServices>(), defaults}};
    RecordingUpdates updates;
    WhatsNewController whatsNew;
    // Declared last and so destroyed first, before the launcher model, the update recorder and the
    // release notes controller it was built with.
    std::unique_ptr<StartupSequence> sequence;
};

// Each of the sixteen conditions alone makes an update unsafe to install.
TEST_F(StartupSequenceTests, EachConditionAloneBlocksTheUpdate) {
    setup->complete = true;
    StartupSequence& sequence = begin();
    // The local reference hides the fixture's pointer of the same name, hence this->state. The
    // same holds for sequence.
    AppState& state = *this->state;
    loaded();
    // The baseline: with nothing applied the gate is open, so a refusal below comes from the
    // condition just applied.
    ASSERT_TRUE(sequence.updateInstallIsSafe());

    // undo has to take back all that apply did, since the next condition starts from the state it
    // leaves.
    struct Condition {
        std::string name;
        std::function<void()> apply;
        std::function<void()> undo;
    };
    const std::vector<Condition> conditions{
        {"launchers not loaded", [&] { loaded(false); }, [&] { loaded(); }},
        {"launcher busy", [&] { launchers.editOperation([](auto& o) { o.busy = true; }); }, [&] { launchers.editOperation([](auto& o) { o.busy = false; }); }},
        {"a launcher stopping", [&] { launchers.editOperation([](auto& o) { o.stoppingIDs = {"A"}; }); }, [&] { launchers.editOperation([](auto& o) { o.stoppingIDs.clear(); }); }},
        {"a launcher running", [&] { launchers.editLibraryForTesting([](auto& l) { l.running = {"A"}; }); }, [&] { launchers.editLibraryForTesting([](auto& l) { l.running.clear(); }); }},
        {"setup incomplete",
         [&] {
             state.setSetupFinished(false);
             state.setPhase(AppPhase::onboarding);
         },
         [&] {
             state.setSetupFinished(true);
             state.setPhase(AppPhase::main);
         }},
        {"setup installing",
         [&] {
             // The setup does nothing, but runSetup() counts as installing until the queued work
             // has run. apply therefore does not drain, and undo only has to.
             setup->run = [](const SetupServices::ProgressHandler&) {};
             state.runSetup();
         },
         [&] { drain(); }},
        {"restart prompt", [&] { launchers.editSheets([](auto& s) { s.gameRestart = LauncherGameRestart{}; }); }, [&] { launchers.editSheets([](auto& s) { s.gameRestart.reset(); }); }},
        {"game settings sheet", [&] { launchers.editSheets([](auto& s) { s.gameSettings = LauncherGameSettings{}; }); }, [&] { launchers.editSheets([](auto& s) { s.gameSettings.reset(); }); }},
        {"an environment running", [&] { launchers.editLibraryForTesting([](auto& l) { l.anyEnvironmentRunning = true; }); },
         [&] { launchers.editLibraryForTesting([](auto& l) { l.anyEnvironmentRunning = false; }); }},
        {"bottle busy",
         [&] {
             // A changed fake value reaches the application state through a poll, so each such
             // condition sets the value, polls and drains, both to apply and to undo.
             launch->wineActivity = true;
             state.pollSteamNow();
             drain();
         },
         [&] {
             launch->wineActivity = false;
             state.pollSteamNow();
             drain();
         }},
        {"Steam running",
         [&] {
             launch->clientRunning = true;
             state.pollSteamNow();
             drain();
         },
         [&] {
             launch->clientRunning = false;
             state.pollSteamNow();
             drain();
         }},
        {"Epic running",
         [&] {
             epic->launcherRunning = true;
             state.pollSteamNow();
             drain();
         },
         [&] {
             epic->launcherRunning = false;
             state.pollSteamNow();
             drain();
         }},
        {"launching", [&] { state.launchGame(570); }, [&] { drain(); }},
        {"launching Epic", [&] { state.launchEpic(); },
         [&] {
             // The drain ends the launching itself. Clearing the fake and polling again then makes
             // sure that a launcher left running by the start does not keep the gate shut.
             drain();
             epic->launcherRunning = false;
             state.pollSteamNow();
             drain();
         }},
        {"installing Epic", [&] { state.installEpic(); },
         [&] {
             drain();
             state.pollSteamNow();
             drain();
         }},
        {"stopping Steam", [&] { state.stopSteam(); }, [&] { drain(); }},
    };
    ASSERT_EQ(conditions.size(), 16u);
    // All but these are work a quit would stop, which keeps the program when its window closes.
    const std::set<std::string> notWork{"launchers not loaded", "setup incomplete", "restart prompt",
                                        "game settings sheet"};
    for (const auto& condition : conditions) {
        SCOPED_TRACE(condition.name);
        condition.apply();
        EXPECT_FALSE(sequence.updateInstallIsSafe());
        // Names are matched by their exact text, so a renamed condition must be renamed in notWork
        // too. "Steam running" expects an unsafe update and work under way; "restart prompt"
        // expects an unsafe update but no work.
        EXPECT_EQ(workUnderWay(state, launchers), !notWork.contains(condition.name));
        condition.undo();
        state.pollSteamNow();
        drain();
        EXPECT_TRUE(sequence.updateInstallIsSafe());
        EXPECT_FALSE(workUnderWay(state, launchers));
    }
}

// The gate is told at start, then on every change; the setup state once at first and on changes.
TEST_F(StartupSequenceTests, TheUpdateControllerIsToldAtStartAndOnChanges) {
    setup->complete = true;
    StartupSequence& sequence = begin();
    sequence.start();
    // Read before any drain, so this report comes from start() itself.
    EXPECT_EQ(updates.activity, std::vector<bool>{false});  // the launchers had not loaded
    EXPECT_EQ(updates.setupStates, (std::vector<std::pair<bool, bool>>{{true, false}}));
    // The first poll reads the empty library on the worker and publishes it.
    EXPECT_FALSE(launchers.library().hasLoaded);
    drain();
    EXPECT_TRUE(launchers.library().hasLoaded);
    EXPECT_EQ(launchers.application, state.get());
    EXPECT_EQ(updates.activity, (std::vector<bool>{false, true}));
    launchers.editSheets([](LauncherSheets& sheets) { sheets.gameSettings = LauncherGameSettings{}; });
    // An edit that changes nothing adds no report: the history below stays at three entries,
    // although the sheets were edited twice.
    launchers.editSheets([](LauncherSheets&) {});
    EXPECT_EQ(updates.activity, (std::vector<bool>{false, true, false}));
    state->runSetup();
    // Checked before the drain, while the setup still counts as installing.
    EXPECT_EQ(updates.setupStates.back(), (std::pair<bool, bool>{true, true}));
    drain();
}

// A recovery that made the engine ready and found the setup complete returns an idle first-run
// flow to the main window; a setup started during the recovery keeps it.
TEST_F(StartupSequenceTests, TheRecoveredSetupReturnsAnIdleFirstRun) {
    for (bool startSetupMeanwhile : {false, true}) {
        SCOPED_TRACE(startSetupMeanwhile);
        setup->complete = false;
        StartupSequence& sequence = begin();
        sequence.start();
        // Calling an empty std::function would throw, so the test stops here if start() did not
        // ask for the recovery.
        ASSERT_TRUE(updates.pendingRecovery);
        // Not drained, so the setup is still under way when the recovery answers.
        if (startSetupMeanwhile) state->runSetup();
        // The fake setup still reports incomplete, so the move to the main window rests on this
        // answer.
        updates.pendingRecovery({true, true, std::nullopt});
        EXPECT_EQ(state->setup().phase, startSetupMeanwhile ? AppPhase::onboarding : AppPhase::main);
        EXPECT_EQ(state->setup().setupFinished, !startSetupMeanwhile);
        drain();
        // The sequence goes before the state it refers to. The local reference dangles from here
        // until the next round binds a new one.
        this->sequence.reset();
        state.reset();
        updates = RecordingUpdates{};
    }
}

// Only the first value differs from the answer in the test above: {true, true} led to the main
// window, {false, true} leaves the first run in place.
TEST_F(StartupSequenceTests, NoReturnWhenTheEngineWasAlreadyReady) {
    StartupSequence& sequence = begin();
    sequence.start();
    updates.pendingRecovery({false, true, std::nullopt});
    EXPECT_EQ(state->setup().phase, AppPhase::onboarding);
}

// The splash stays for the recovery plus the hold, then fades as reduce motion asks.
TEST_F(StartupSequenceTests, TheSplashHoldsAfterTheRecovery) {
    for (bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion);
        StartupSequence& sequence = begin(reduceMotion);
        QSignalSpy finished(&sequence, &StartupSequence::splashFinished);
        sequence.start();
        // Far longer than either hold, which shows that the hold counts from the recovery's answer
        // and not from the start.
        advance(10);
        EXPECT_TRUE(sequence.isShowingSplash());  // the recovery has not answered
        updates.pendingRecovery({});
        const double hold = reduceMotion ? 0.35 : 1.55;
        // Checks on both sides of the end, clear of rounding: for 1.55 the splash is still there
        // at 1.50 and gone at 1.60; for 0.35 the two points are 0.30 and 0.40.
        advance(hold - 0.05);
        EXPECT_TRUE(sequence.isShowingSplash());
        advance(0.1);
        EXPECT_FALSE(sequence.isShowingSplash());
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), reduceMotion ? 120 : 280);
        EXPECT_EQ(finished.at(0).at(1).toBool(), reduceMotion);
        this->sequence.reset();
        state.reset();
        updates = RecordingUpdates{};
    }
}

// The desktop's "reduce motion" comes from a worker whenever the settings tool answers. Whether it
// comes before the hold or during it, the splash goes once the short hold has passed since the
// recovery, with the short, linear fade; one that comes after the short hold ends the splash at once.
TEST_F(StartupSequenceTests, AReduceMotionAnswerGivesTheShortHoldWheneverItComes) {
    // Both times count from the recovery's answer. Where they are equal, the splash ends on the
    // answer itself.
    struct Case {
        const char* when;
        double answerAfterRecovery; // below 0: before the recovery answers
        double endsAfterRecovery;
    };
    for (const Case& c : {Case{"before the recovery", -1, 0.35}, Case{"early in the hold", 0.1, 0.35},
                          Case{"just before the short hold's end", 0.3, 0.35}, Case{"after the short hold", 1.0, 1.0}}) {
        SCOPED_TRACE(c.when);
        StartupSequence& sequence = begin(false);
        QSignalSpy finished(&sequence, &StartupSequence::splashFinished);
        sequence.start();
        // Already longer than the short hold, so a hold counted from the start would end too early
        // and fail the checks below.
        advance(0.5);
        if (c.answerAfterRecovery < 0) sequence.setReducesMotion(true);
        updates.pendingRecovery({});
        if (c.answerAfterRecovery >= 0) {
            advance(c.answerAfterRecovery);
            EXPECT_TRUE(sequence.isShowingSplash());
            sequence.setReducesMotion(true);
        }
        // The -1 case becomes 0, so its whole wait runs from the recovery.
        const double answered = std::max(c.answerAfterRecovery, 0.0);
        if (c.endsAfterRecovery > answered) {
            // For an answer at 0.1 this advances 0.23, to 0.33, where the splash still shows; the
            // next 0.04 reaches 0.37, past the end at 0.35.
            advance(c.endsAfterRecovery - answered - 0.02);
            EXPECT_TRUE(sequence.isShowingSplash());
            advance(0.04);
        } else {
            // No time passes here: running the queued work alone must end the splash.
            drain();
        }
        EXPECT_FALSE(sequence.isShowingSplash());
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), 120);
        EXPECT_TRUE(finished.at(0).at(1).toBool());
        // The hold it replaced never ends a second time.
        advance(2);
        // The long hold's end at 1.55 has passed by now: the clock stands at 2.37 after the
        // recovery in the first three cases and at 3.0 in the last.
        EXPECT_EQ(finished.count(), 1);
        this->sequence.reset();
        state.reset();
        updates = RecordingUpdates{};
    }
}

// A window closed before the hold ends leaves the splash alone; a later window has no splash.
TEST_F(StartupSequenceTests, ACancelledWindowStopsItsTasks) {
    StartupSequence& sequence = begin();
    QSignalSpy finished(&sequence, &StartupSequence::splashFinished);
    sequence.start();
    updates.pendingRecovery({});
    // The recovery has answered, so the hold is already running when it is cancelled; the 3 that
    // follow would have covered all of it.
    sequence.cancel();
    advance(3);
    EXPECT_EQ(finished.count(), 0);

    StartupSequence later(*state, launchers, updates, whatsNew, gui, false, false);
    QSignalSpy laterFinished(&later, &StartupSequence::splashFinished);
    later.start();
    updates.pendingRecovery({});
    advance(3);
    EXPECT_EQ(laterFinished.count(), 0);
}

// Takes the blockers one at a time: the splash, the Epic sheet, then the first-run phase. The
// sheet is dismissed before the phase changes, so the last refusal comes from the phase alone.
TEST_F(StartupSequenceTests, ReleaseNotesWaitForTheMainWindowWithoutSplashOrSheet) {
    setup->complete = true;
    StartupSequence& sequence = begin(false, true);
    sequence.start();
    EXPECT_FALSE(sequence.releaseNotesReady());  // the splash
    updates.pendingRecovery({});
    advance(2);
    EXPECT_TRUE(sequence.releaseNotesReady());
    state->beginEpicConnection();
    EXPECT_FALSE(sequence.releaseNotesReady());
    state->dismissEpicConnection();
    state->setPhase(AppPhase::onboarding);
    EXPECT_FALSE(sequence.releaseNotesReady());
}

}  // namespace
}  // namespace kw::app::test
