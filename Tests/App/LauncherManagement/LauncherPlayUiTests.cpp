/*
 * Plays a game through LauncherModel over fake services and checks what the user would see:
 * notice, error, restart prompt and pending start. A test arranges the fakes, lets the fixture
 * build the model, calls play or confirmGameRestart, and looks at the state once before draining
 * the executors and again after. What holds before the drain is set by the call itself; what holds
 * after it is the outcome of the launch. The model is built on first use from the current fakes,
 * so fakes are swapped before a model is made and an old model is dropped first.
 */
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "Foundation/CancellationError.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "Launchers/CustomCommandSpec.hpp"

#include <QObject>

namespace kw::app::test {
namespace {

constexpr char playLauncherID[] = "5C1D7A20-3E4B-4F6A-8B9C-0D1E00000001";
constexpr char otherPlayLauncherID[] = "5C1D7A20-3E4B-4F6A-8B9C-0D1E00000002";
constexpr char playGameID[] = "5C1D7A20-3E4B-4F6A-8B9C-0D1E000000A1";
// Compared with the model's whole error text, so a change of wording there fails the three
// refusing cases of the preflight table: refused, denied and restricted.
constexpr char microphoneText[] =
    "This game needs microphone access for multiplayer voice chat. Enable Halvorn Duro in System Settings "
    "\u2192 Privacy & Security \u2192 Microphone, then press Play again.";

// Each call builds an equal value, which lets the restart prompt's game be compared with a fresh
// ashGame().
LauncherGame ashGame(bool opensInLauncher = false) {
    LauncherGame game{playGameID, "Ash", "Games/Ash/ash.exe"};
    game.opensInLauncher = opensInLauncher;
    return game;
}

// Only the launcher in the target varies. With the played launcher's ID the start is kept pending;
// with another ID only the warning is shown.
ManagedGameLaunchAcknowledgement::UnconfirmedStart ashUnconfirmed(const std::string& launcherID) {
    return {"Ash", "Play Launcher",
            ManagedGameLaunchAcknowledgement::Target{launcherID, playGameID, "/prefix/drive_c/Games/Ash/ash.exe",
                                                     "/prefix"},
            {}};
}

class LauncherPlayTest : public AppStateFixture {
public:  // the case tables reach in
    // A test that replaces services loses this setup and has to fill in the entries and games
    // again, as the two case tables do.
    LauncherPlayTest() {
        services->scan.entries = {entry};
        services->installedIDs = {entry.id};
        services->games[entry.id] = LauncherGameDiscoverySnapshot({ashGame()}, {});
    }
    LauncherModel& model() {
        // Built once, from services as it stands at the first call. Without model_.reset() after a
        // swap, the old model would be returned again with the fakes it was given.
        if (!model_) model_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, services, defaults});
        return *model_;
    }
    // The model with an application state whose desktop answers the microphone as `host` says.
    LauncherModel& modelWithApplication() {
        // The application state has to exist before state.get() is handed to the model, and
        // draining first keeps its own start-up work out of the play under test. The fixture keeps
        // ownership of the state.
        make();
        drain();
        model().application = state.get();
        return model();
    }
    // The texts the operation showed while the play ran, in order.
    void recordProgress() {
        // The slot and the fixture share this vector, and each call starts a new one. The signal
        // also fires for changes that leave the progress text alone, so empty texts and direct
        // repeats are dropped: "", "Preparing…", "Preparing…", "Waiting…" is recorded as two
        // lines. Connecting calls model(), so the fakes must be in place by then.
        auto lines = std::make_shared<std::vector<std::string>>();
        QObject::connect(&model(), &LauncherModel::operationChanged, [this, lines] {
            const std::string& line = model().operation().progress;
            if (!line.empty() && (lines->empty() || lines->back() != line)) lines->push_back(line);
        });
        progressLines_ = lines;
    }

    LauncherEntry entry{playLauncherID, "Play Launcher", LauncherKind::custom};
    std::shared_ptr<FakeLauncherServices> services = std::make_shared<FakeLauncherServices>();
    // Declared after services and destroyed before it, and before everything the base fixture
    // owns.
    std::unique_ptr<LauncherModel> model_;
    std::shared_ptr<std::vector<std::string>> progressLines_;
};

// Each way a play can end, as the status strip and the prompts show it.
TEST_F(LauncherPlayTest, PlayOutcomes) {
    // Taken from the exception itself, since the model is expected to show that text unchanged.
    const std::string unconfirmedText = ashUnconfirmed(playLauncherID).what();
    // Trips the play's token the way stopping its launcher does, while the launch waits.
    const auto stopDuringLaunch = [](LauncherPlayTest& t) {
        // The gate looks the model up when the launch reaches it, not when the case is arranged;
        // commandCancellation exists only once play has begun. The launch may still fail
        // afterwards, which is how the "after a stop" cases show that a cancelled play outranks
        // the failure that follows.
        t.services->launchGate = [&t](const CancellationCheck&) { t.model().commandCancellation->token->cancel(); };
    };
    struct Case {
        const char* name;
        std::function<void(LauncherPlayTest&)> arrange;
        // An empty notice or error means that the model must show none, not that the case leaves
        // it unchecked.
        std::optional<std::string> notice;
        std::optional<std::string> error;
        bool restartPrompt;
        bool pending;
    };
    const std::vector<Case> cases{
        {"started", [](LauncherPlayTest&) {}, std::nullopt, std::nullopt, false, false},
        {"already running", [](LauncherPlayTest& t) { t.services->alreadyRunning = true; }, "Ash is already running.",
         std::nullopt, false, false},
        {"restart needed",
         [](LauncherPlayTest& t) {
             t.services->launchFailure = [] { return std::make_exception_ptr(LauncherGameRestartRequired()); };
         },
         std::nullopt, std::nullopt, true, false},
        {"restart needed after a stop",
         [&](LauncherPlayTest& t) {
             // The same failure as in the case before, but the stop comes first, so no prompt may
             // open and the play ends as cancelled.
             stopDuringLaunch(t);
             t.services->launchFailure = [] { return std::make_exception_ptr(LauncherGameRestartRequired()); };
         },
         "Launch cancelled.", std::nullopt, false, false},
        {"unconfirmed",
         [](LauncherPlayTest& t) {
             t.services->launchFailure = [] { return std::make_exception_ptr(ashUnconfirmed(playLauncherID)); };
         },
         std::nullopt, unconfirmedText, false, true},
        {"unconfirmed after a stop",
         [&](LauncherPlayTest& t) {
             stopDuringLaunch(t);
             t.services->launchFailure = [] { return std::make_exception_ptr(ashUnconfirmed(playLauncherID)); };
         },
         "Launch cancelled.", std::nullopt, false, false},
        // The status is this launcher's, the warning another's: nothing to confirm later.
        {"unconfirmed for another launcher",
         [](LauncherPlayTest& t) {
             // The entry played is still playLauncherID, so the target in the warning does not
             // match the launcher that owns the status.
             t.services->launchFailure = [] { return std::make_exception_ptr(ashUnconfirmed(otherPlayLauncherID)); };
         },
         std::nullopt, unconfirmedText, false, false},
        {"cancelled launch",
         [](LauncherPlayTest& t) {
             t.services->launchFailure = [] { return std::make_exception_ptr(CancellationError()); };
         },
         "Launch cancelled.", std::nullopt, false, false},
        {"failed launch",
         [](LauncherPlayTest& t) {
             t.services->launchFailure = [] {
                 return std::make_exception_ptr(LauncherWorkspaceError::message("The game's executable is missing."));
             };
         },
         std::nullopt, "The game's executable is missing.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each case, so that a gate, a failure or the list of recorded launches
        // cannot carry over into the next.
        services = std::make_shared<FakeLauncherServices>();
        services->scan.entries = {entry};
        services->games[entry.id] = LauncherGameDiscoverySnapshot({ashGame()}, {});
        services->launchLines = {"Waiting for Ash to start\u2026"};
        // The reset sits between the swap and recordProgress, which builds the new model and
        // connects to it.
        model_.reset();
        recordProgress();
        c.arrange(*this);
        model().play(ashGame(), entry);
        // Nothing has been drained yet: play itself must mark the operation busy, name the game
        // and the status owner, and set up the token, so that a stop has something to cancel from
        // the first moment.
        EXPECT_TRUE(model().operation().busy);
        EXPECT_EQ(model().operation().launchingGameID, std::optional<std::string>(playGameID));
        EXPECT_EQ(model().operation().statusOwnerID, std::optional<std::string>(playLauncherID));
        // Fatal on failure, because the next line dereferences it.
        ASSERT_TRUE(model().commandCancellation);
        EXPECT_EQ(model().commandCancellation->id, playLauncherID);
        drain();
        // Failed and cancelled plays pass through the same two steps as a successful one, so the
        // list is the same for each case.
        EXPECT_EQ(*progressLines_, (std::vector<std::string>{"Preparing\u2026", "Waiting for Ash to start\u2026"}));
        EXPECT_FALSE(model().operation().busy);
        EXPECT_FALSE(model().operation().launchingGameID);
        EXPECT_FALSE(model().commandCancellation);
        EXPECT_EQ(model().operation().notice, c.notice);
        EXPECT_EQ(model().operation().error, c.error);
        // Exactly one launch, without restarting. A restart demand must wait for the user and not
        // lead to a second launch by itself.
        EXPECT_EQ(services->launchRestarting, std::vector<bool>{false});
        ASSERT_EQ(model().sheets().gameRestart.has_value(), c.restartPrompt);
        if (c.restartPrompt) {
            EXPECT_EQ(model().sheets().gameRestart->game, ashGame());
            EXPECT_EQ(model().sheets().gameRestart->entry.id, playLauncherID);
        }
        EXPECT_EQ(model().pendingGameStart.has_value(), c.pending);
    }
}

// An unconfirmed start keeps its warning until a snapshot sees the game; an operation of another
// launcher taking the status drops it at once.
TEST_F(LauncherPlayTest, UnconfirmedStartIsConfirmedByALaterRefresh) {
    for (const bool otherOperation : {false, true}) {
        SCOPED_TRACE(otherOperation ? "another launcher's operation meanwhile" : "left alone");
        // The fake is shared by both rounds and the first one leaves started true; without this
        // the second round's game would be seen running at once and nothing would stay pending.
        services->started = false;
        model_.reset();
        services->launchFailure = [] { return std::make_exception_ptr(ashUnconfirmed(playLauncherID)); };
        model().play(ashGame(), entry);
        drain();
        ASSERT_TRUE(model().pendingGameStart);
        EXPECT_GE(services->count("hasStarted"), 1);  // the refresh the pending start asked for
        EXPECT_FALSE(model().operation().notice);
        if (otherOperation) {
            // The work does nothing and returns no process; taking over the status is all that
            // matters. The check follows without a drain, so the pending start must be dropped
            // within the call.
            model().perform(otherPlayLauncherID, false, {}, {}, [](LauncherServices&, const LauncherModel::Progress&) {
                return std::optional<RunningProcess>();
            });
            EXPECT_FALSE(model().pendingGameStart);
        }
        // From here a snapshot can see the game. In the second round the pending start is already
        // gone, so the same sight must not announce anything.
        services->started = true;
        model().refresh();
        drain();
        if (otherOperation) {
            EXPECT_FALSE(model().operation().notice);
        } else {
            // The confirmation takes the place of the warning: the notice appears and the error is
            // cleared together.
            EXPECT_EQ(model().operation().notice, std::optional<std::string>("Ash started."));
            EXPECT_FALSE(model().operation().error);
            EXPECT_FALSE(model().pendingGameStart);
        }
    }
}

// Play and "Restart & Play" are refused silently while busy or while any launcher stops; the
// prompt closes all the same.
TEST_F(LauncherPlayTest, RefusedWhileBusyOrStopping) {
    // The stopping launcher is not the one being played, which shows that a stop anywhere holds
    // back a play.
    const std::vector<std::pair<const char*, std::function<void(LauncherOperation&)>>> holds{
        {"busy", [](LauncherOperation& o) { o.busy = true; }},
        {"a launcher stopping", [](LauncherOperation& o) { o.stoppingIDs = {otherPlayLauncherID}; }},
    };
    // Named, not bound: the lambda below uses it, and clang before 16 cannot capture a binding.
    for (const auto& holdCase : holds) {
        const auto& name = holdCase.first;
        const auto& hold = holdCase.second;
        SCOPED_TRACE(name);
        model_.reset();
        // The call log outlives the round, and the count at the end must cover this round alone.
        services->calls.clear();
        // A notice is planted as a marker. A refused play that touched the status would overwrite
        // or clear it.
        model().editOperation([&](LauncherOperation& o) {
            hold(o);
            o.notice = "Earlier notice.";
        });
        const LauncherGameRestart restart{{ashGame(), entry}};
        model().editSheets([&](LauncherSheets& sheets) { sheets.gameRestart = restart; });
        model().play(ashGame(), entry);
        // Both ways in are tried under the same hold. This one must still close the prompt set
        // above, although it launches nothing.
        model().confirmGameRestart(restart);
        drain();
        EXPECT_FALSE(model().operation().launchingGameID);
        EXPECT_FALSE(model().commandCancellation);
        EXPECT_EQ(model().operation().notice, std::optional<std::string>("Earlier notice."));
        EXPECT_FALSE(model().sheets().gameRestart);
        // The fake logs a launch under the game's ID followed by the launcher's, so a count of
        // zero means that neither call got through.
        EXPECT_EQ(services->count("launchGame:" + std::string(playGameID) + ":" + playLauncherID), 0);
    }
}

// "Restart & Play" restarts the launcher; a second restart demand stays an error, not a prompt.
TEST_F(LauncherPlayTest, RestartAndPlay) {
    model().editSheets([&](LauncherSheets& sheets) { sheets.gameRestart = LauncherGameRestart{{ashGame(), entry}}; });
    model().confirmGameRestart(LauncherGameRestart{{ashGame(), entry}});
    // Checked before the drain: the prompt closes on confirmation, not when the launch ends.
    EXPECT_FALSE(model().sheets().gameRestart);
    EXPECT_EQ(model().operation().launchingGameID, std::optional<std::string>(playGameID));
    drain();
    // The flag is what sets this launch apart from a plain play, which records false.
    EXPECT_EQ(services->launchRestarting, std::vector<bool>{true});
    EXPECT_FALSE(model().operation().error);
    EXPECT_FALSE(model().operation().launchingGameID);

    services->alreadyRunning = true;  // a restarting launch never reports it
    // The same demand that opens a prompt after a plain play. This launch has already restarted
    // the launcher, so asking again would only repeat the question.
    services->launchFailure = [] { return std::make_exception_ptr(LauncherGameRestartRequired()); };
    model().confirmGameRestart(LauncherGameRestart{{ashGame(), entry}});
    drain();
    EXPECT_EQ(model().operation().error,
              std::optional<std::string>("Restart the launcher to prepare this game's graphics."));
    EXPECT_FALSE(model().operation().notice);
    EXPECT_FALSE(model().sheets().gameRestart);
}

// The check before the launch: the game must still be installed, and a game that needs the
// microphone needs the permission.
TEST_F(LauncherPlayTest, PreflightChecksTheGameAndTheMicrophone) {
    using Mic = HostServices::MicrophoneAuthorization;
    struct Case {
        const char* name;
        // A game that opens in its launcher skips the whole check: the first case launches with an
        // empty scan and a denied microphone.
        bool opensInLauncher;
        std::vector<LauncherGame> scanned;
        // In the last case the issues are given with "Unknown…" first, but "The Ash…" sorts before
        // it, as T comes before U, and becomes the error.
        std::vector<std::string> issues;
        bool needsMicrophone;
        Mic authorization;
        // What the system's question returns. It matters only for notDetermined, the one state in
        // which the model asks; the other states expect zero requests.
        std::optional<bool> answer;
        std::optional<std::string> error;
        int requests;
        // Whether the launcher's record is read again before the launch, seen as one "entry:" call
        // in the fake's log.
        bool scannedAgain;
    };
    const std::vector<Case> cases{
        {"opens in its launcher", true, {}, {}, true, Mic::denied, std::nullopt, std::nullopt, 0, false},
        {"no microphone needed", false, {ashGame()}, {}, false, Mic::denied, std::nullopt, std::nullopt, 0, true},
        {"microphone granted", false, {ashGame()}, {}, true, Mic::authorized, std::nullopt, std::nullopt, 0, true},
        {"undecided, then allowed", false, {ashGame()}, {}, true, Mic::notDetermined, true, std::nullopt, 1, true},
        {"undecided, then refused", false, {ashGame()}, {}, true, Mic::notDetermined, false, microphoneText, 1, true},
        {"denied", false, {ashGame()}, {}, true, Mic::denied, std::nullopt, microphoneText, 0, true},
        {"restricted", false, {ashGame()}, {}, true, Mic::restricted, std::nullopt, microphoneText, 0, true},
        {"game gone", false, {}, {}, true, Mic::authorized, std::nullopt,
         "This game is no longer installed in this launcher.", 0, true},
        // The snapshot keeps its issues in byte order; the first of them is shown.
        {"game gone, the scan says why", false, {}, {"Unknown store entry.", "The Ash manifest could not be read."}, false,
         Mic::authorized, std::nullopt, "The Ash manifest could not be read.", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<FakeLauncherServices>();
        services->scan.entries = {entry};
        services->games[entry.id] = LauncherGameDiscoverySnapshot(c.scanned, c.issues);
        services->needsMicrophone = c.needsMicrophone;
        host->microphone = c.authorization;
        host->microphoneAnswer = c.answer;
        // The host is shared by all cases, unlike services, so its counter is set back by hand.
        host->microphoneRequests = 0;
        model_.reset();
        modelWithApplication().play(ashGame(c.opensInLauncher), entry);
        drain();
        EXPECT_EQ(model().operation().error, c.error);
        EXPECT_EQ(host->microphoneRequests, c.requests);
        EXPECT_EQ(services->count("entry:" + std::string(playLauncherID)), c.scannedAgain ? 1 : 0);
        // A case with an expected error must record no launch, and a case without one exactly one.
        EXPECT_EQ(services->launchRestarting.size(), c.error ? 0u : 1u);  // nothing started on a refusal
        EXPECT_FALSE(model().operation().busy);
        EXPECT_FALSE(model().operation().launchingGameID);
    }
}

// A stop while the system asks for the microphone cancels the play, whatever the answer.
TEST_F(LauncherPlayTest, StopDuringTheMicrophoneQuestionCancels) {
    services->needsMicrophone = true;
    host->microphone = HostServices::MicrophoneAuthorization::notDetermined;
    // With no answer set, the question stays open and the fake host keeps the callback in
    // pendingMicrophone for the test to call.
    host->microphoneAnswer.reset();
    modelWithApplication().play(ashGame(), entry);
    drain();
    // Fatal on failure, since the callback is invoked below.
    ASSERT_TRUE(host->pendingMicrophone);
    EXPECT_TRUE(model().operation().busy);
    // The order is the point: the token is cancelled first and permission granted after, so the
    // model has to look at the token again once the answer arrives.
    model().commandCancellation->token->cancel();
    host->pendingMicrophone(true);
    drain();
    EXPECT_EQ(model().operation().notice, std::optional<std::string>("Launch cancelled."));
    EXPECT_FALSE(model().operation().error);
    // The play ended before the launch step, so the grant that came late started nothing.
    EXPECT_TRUE(services->launchRestarting.empty());
    EXPECT_FALSE(model().operation().busy);
}

// A failed re-read of the record ends the play with its text.
TEST_F(LauncherPlayTest, UnreadableRecordEndsThePlay) {
    // Fails the same record read that the preflight table counts under "entry:", so the play ends
    // before any launch is recorded.
    services->failures["entry"] = "The launcher record could not be read.";
    model().play(ashGame(), entry);
    drain();
    EXPECT_EQ(model().operation().error, std::optional<std::string>("The launcher record could not be read."));
    EXPECT_TRUE(services->launchRestarting.empty());
}

}  // namespace
}  // namespace kw::app::test
