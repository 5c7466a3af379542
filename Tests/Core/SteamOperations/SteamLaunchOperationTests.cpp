/*
 * Drives the launch of a Steam game and the start of the Steam client against fake services and a
 * recording port, without Wine, real prompts or real time. A test arranges the fakes, calls launch
 * or start, then reads the port's transcript, the calls the services noted and the requests they
 * captured. Answers come through callbacks, so an operation reaches its outcome within the call
 * unless a test holds an answer back, and delayed work runs when advance moves the clock. Both
 * fakes gather what they see, so a test that launches again for a new case calls reset first.
 */
#include "SteamOperations/SteamLaunchOperation.hpp"

#include "Steam/SteamInstaller.hpp"
#include "Support/FakeSteamLaunchServices.hpp"
#include "Support/TempDir.hpp"
#include "Support/TestDirectories.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace kw {
namespace {

using test::FakeSteamLaunchServices;
using test::fakeProfileNamed;
using test::fakeRolePlan;
using test::fakeSteamRuntime;

// The caller's side as a transcript: every line and every report in the order it came. Prompts
// answer at once unless the test holds them; the clock moves only when the test moves it.
class RecordingLaunchPort : public SteamLaunchPort {
public:
    using Clock = std::chrono::steady_clock;

    // Lines from the operation and the port's own bracketed events share one list, which is what
    // lets a test check the order between them.
    std::vector<std::string> transcript;
    std::optional<SteamLaunchOutcome> outcome;
    // outcome keeps just the latest report, so this count is what reveals an operation that
    // finishes twice.
    int finishedCount = 0;
    int exits = 0;
    std::optional<bool> inputMonitoring = true;  // none: the question stays open
    // Without a value the question stays open too, but its answer callback is kept in
    // pendingMicrophone, so a test can give the answer later.
    std::optional<bool> microphone = true;
    Answer pendingMicrophone;
    enum class Layout { selects, alreadyActive, fails } layout = Layout::selects;
    // True from a successful selection until the layout is restored. The answers for an already
    // active layout and for a failure leave it false.
    bool layoutHeld = false;
    std::function<void()> onAccepted = [] {};

    void line(const std::string& text) override { transcript.push_back(text); }
    void accepted() override {
        transcript.push_back("[accepted]");
        // Runs inside the notification itself, so a hook that copies the services' calls here sees
        // exactly what ran before the launch was accepted.
        onAccepted();
    }
    void finished(const SteamLaunchOutcome& result) override {
        ++finishedCount;
        outcome = result;
        transcript.push_back("[finished]");
    }
    void processExited() override { ++exits; }
    void askInputMonitoring(Answer answer) override {
        transcript.push_back("[ask input monitoring]");
        // With no value set the callback is dropped unanswered, so the operation cannot get past
        // this question for the rest of the test.
        if (inputMonitoring) answer(*inputMonitoring);
    }
    void askMicrophone(Answer answer) override {
        transcript.push_back("[ask microphone]");
        if (microphone) return answer(*microphone);
        pendingMicrophone = std::move(answer);
    }
    void selectUSKeyboardLayout(std::function<void(SteamKeyboardLayoutAnswer)> answer) override {
        transcript.push_back("[select layout]");
        // The three layouts give three shapes of answer: selected set, nothing set when the U.S.
        // layout was active already, or an error and no selection.
        SteamKeyboardLayoutAnswer result;
        switch (layout) {
        case Layout::selects: result.selected = layoutHeld = true; break;
        case Layout::alreadyActive: break;
        case Layout::fails:
            result.error = std::make_exception_ptr(
                std::runtime_error("macOS could not select the U.S. keyboard layout (status -50)."));
            break;
        }
        answer(result);
    }
    void restoreKeyboardLayout() override {
        transcript.push_back("[restore layout]");
        layoutHeld = false;
    }
    Clock::time_point now() override { return now_; }
    void after(std::chrono::milliseconds delay, std::function<void()> next) override {
        // A multimap, because two timers may fall due at the same moment. Those with equal times
        // run in the order they were added.
        timers_.emplace(now_ + delay, std::move(next));
    }

    // Moves the clock on, running each timer when its time comes, in time order.
    void advance(std::chrono::milliseconds by) {
        const auto end = now_ + by;
        // The first timer is looked up afresh on each round, because a task may schedule another
        // one that is also due before the end. A poll that sets itself again every second would
        // thus run about 30 times in one advance of 30 seconds.
        while (!timers_.empty() && timers_.begin()->first <= end) {
            auto next = timers_.begin();
            // The clock stands at the timer's own due time while its task runs, so a delay the
            // task asks for counts from there and not from the end of the advance. The maximum
            // keeps time from running backwards for a timer that was already overdue.
            now_ = std::max(now_, next->first);
            auto task = std::move(next->second);
            // Taken out before it runs: the task may add timers itself, and a finished one must
            // not show up in pendingTimers.
            timers_.erase(next);
            task();
        }
        now_ = end;
    }
    void advanceSeconds(int seconds) { advance(std::chrono::seconds(seconds)); }
    size_t pendingTimers() const { return timers_.size(); }

    // Rethrows the stored exception to get at its text. The result is empty both when nothing was
    // reported yet and when the outcome carries no error, as for an ignored request.
    std::string message() const {
        if (!outcome || !outcome->error) return {};
        try {
            std::rethrow_exception(outcome->error);
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    bool logged(const std::string& text) const {
        return std::find(transcript.begin(), transcript.end(), text) != transcript.end();
    }
    // A text that never came gives the transcript's size, which is greater than the position of
    // any line present. A test of "a before b" therefore also has to make sure that b is there.
    size_t position(const std::string& text) const {
        return static_cast<size_t>(std::find(transcript.begin(), transcript.end(), text) - transcript.begin());
    }

private:
    Clock::time_point now_{};
    std::multimap<Clock::time_point, std::function<void()>> timers_;
};

// The two roles differ in graphics stack and both set SHARED, so a test can tell whose stack was
// used and whose variables won. The client is at index 0 and the game at index 1, which the shapes
// that edit roles[1] rely on. The strategy keeps its default, which the tests see logged as
// steam-applaunch.
LaunchPlan twoRolePlan() {
    LaunchPlan plan;
    plan.steamAppID = 570;
    auto client = fakeRolePlan(LaunchRole::steamClient, GraphicsStack::wineD3D, "steam.exe");
    client.environment = {{"CLIENT", "1"}, {"SHARED", "client"}};
    auto game = fakeRolePlan(LaunchRole::game, GraphicsStack::dxmt, "C:\\Games\\Dota\\bin\\game.exe");
    game.environment = {{"GAME", "1"}, {"SHARED", "game"}};
    game.windowsVersion = WindowsVersion::windows11;
    game.arguments = {"-novid"};
    plan.roles = {client, game};
    return plan;
}

// Compared in full, for a refused game launch as well as for a refused client start.
const char* const inputMonitoringText =
    "Mouse capture needs Input Monitoring access. Enable Halvorn Duro in System Settings → Privacy & Security → "
    "Input Monitoring, quit and reopen Halvorn, then try again.";
const char* const engineMissingText = "No compatibility engine found. Open Settings and reset setup to reinstall it.";

class SteamGameLaunchOperationTests : public ::testing::Test {
protected:
    SteamGameLaunchOperationTests() { reset(); }

    // Replaces both fakes, so changes made to the old ones, hooks included, are gone afterwards.
    // The bottle and its temporary folder stay the same for the whole test.
    void reset() {
        services = std::make_shared<FakeSteamLaunchServices>();
        services->catalog.push_back(fakeProfileNamed(570, "Dota"));
        services->plan = twoRolePlan();
        port = std::make_shared<RecordingLaunchPort>();
    }

    void launch(int64_t appID = 570, CompatibilityUserOverride userOverride = {}) {
        launchSteamGame({appID, bottle, std::move(userOverride)}, services, port);
    }

    // value() throws when nothing was reported, so an operation that never finished fails the test
    // here instead of being read as some outcome.
    SteamLaunchOutcome::Kind kind() const { return port->outcome.value().kind; }

    // Must stay ahead of bottle, whose initializer takes its path from this folder: members are
    // initialized in the order they are declared.
    test::TempDir folder{"steam-launch"};
    Bottle bottle{"main", folder.path() / "Bottles/main"};
    std::shared_ptr<FakeSteamLaunchServices> services;
    std::shared_ptr<RecordingLaunchPort> port;
};

// Requests refused before anything starts: exact texts, in the order the checks are made, and
// nothing of the launch runs.
TEST_F(SteamGameLaunchOperationTests, RefusalsAtTheRequest) {
    // asked says whether the Input Monitoring question came up at all, which separates a refusal
    // by the user from one made before the question.
    struct Case {
        std::string name;
        int64_t appID;
        std::function<void(FakeSteamLaunchServices&, RecordingLaunchPort&)> arrange;
        SteamLaunchOutcome::Kind kind;
        std::string message;
        bool asked;
    };
    // Some cases break two conditions at once to pin the order of the checks. With Steam missing
    // and an app id of 0 the result is refused, not ignored, so the installation is looked at
    // first.
    const std::vector<Case> cases{
        {"Steam not installed", 570, [](auto& s, auto&) { s.steamInstalled = false; },
         SteamLaunchOutcome::Kind::refused, "Install Steam from Add launcher first.", false},
        {"Steam not installed wins over a bad id", 0, [](auto& s, auto&) { s.steamInstalled = false; },
         SteamLaunchOutcome::Kind::refused, "Install Steam from Add launcher first.", false},
        {"Steam not installed wins over Input Monitoring", 570,
         [](auto& s, auto& p) {
             s.steamInstalled = false;
             p.inputMonitoring = false;
         },
         SteamLaunchOutcome::Kind::refused, "Install Steam from Add launcher first.", false},
        {"app id 0", 0, [](auto&, auto&) {}, SteamLaunchOutcome::Kind::ignored, "", false},
        {"negative app id", -3, [](auto&, auto&) {}, SteamLaunchOutcome::Kind::ignored, "", false},
        {"Input Monitoring refused", 570, [](auto&, auto& p) { p.inputMonitoring = false; },
         SteamLaunchOutcome::Kind::refused, inputMonitoringText, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.arrange(*services, *port);
        launch(c.appID);
        EXPECT_EQ(port->finishedCount, 1);
        EXPECT_EQ(kind(), c.kind);
        EXPECT_EQ(port->message(), c.message);
        EXPECT_EQ(port->logged("[ask input monitoring]"), c.asked);
        EXPECT_FALSE(port->logged("[accepted]"));
        // The installation check is the one service call in each case, also for a bad app id or a
        // refused permission.
        EXPECT_EQ(services->calls, std::vector<std::string>{"isSteamInstalled"});
    }
}

// The launch is accepted after the Input Monitoring answer and before any of its work.
TEST_F(SteamGameLaunchOperationTests, AcceptedBeforeAnyWork) {
    std::vector<std::string> callsWhenAccepted;
    port->onAccepted = [&] { callsWhenAccepted = services->calls; };
    // First half: the question is left open, so the launch must neither be accepted nor report an
    // outcome.
    port->inputMonitoring.reset();
    launch();
    EXPECT_FALSE(port->outcome);
    EXPECT_FALSE(port->logged("[accepted]"));

    reset();
    // The reset made a new port, so the hook has to be set again.
    port->onAccepted = [&] { callsWhenAccepted = services->calls; };
    // This switch makes the launch log a line as soon as its work begins, which gives the
    // transcript a mark to compare with the acceptance.
    services->noKill = true;
    launch();
    EXPECT_EQ(callsWhenAccepted, std::vector<std::string>{"isSteamInstalled"});
    // The three lookups below would read past the end of a shorter transcript.
    ASSERT_GE(port->transcript.size(), 3u);
    EXPECT_EQ(port->transcript[0], "[ask input monitoring]");
    EXPECT_EQ(port->transcript[1], "[accepted]");
    EXPECT_EQ(port->transcript[2], "DIAGNOSTIC NO-KILL active: launch/quit cleanup is log-only");
    EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::started);
    EXPECT_EQ(port->transcript.back(), "[finished]");
}

// Each failure of the launch ends it with its sentence; the game is handed to Steam only when
// the client itself refuses it.
TEST_F(SteamGameLaunchOperationTests, FailuresOfTheLaunch) {
    struct Case {
        std::string name;
        std::function<void(FakeSteamLaunchServices&, RecordingLaunchPort&)> arrange;
        std::string message;
    };
    // Each case spoils one part of an otherwise working setup. An error text that a fake throws
    // must come out of the port unchanged, while the other sentences are written by the operation.
    const std::vector<Case> cases{
        {"no engine", [](auto& s, auto&) { s.located.reset(); }, engineMissingText},
        {"no recorded owner",
         [](auto& s, auto&) {
             s.recorded.reset();
             s.clientRunning = true;
         },
         "This running Steam session has no recorded Wine owner. Quit Steam, then launch it once through Halvorn "
         "before starting a game."},
        {"anti-cheat", [](auto& s, auto&) { s.catalog[0].status = CompatProfile::Status::unsupportedAnticheat; },
         "Dota can't run locally: its anti-cheat blocks translated environments."},
        {"anti-cheat with fallback",
         [](auto& s, auto&) {
             s.catalog[0].status = CompatProfile::Status::unsupportedAnticheat;
             s.catalog[0].fallback = "GeForce NOW";
         },
         "Dota can't run locally: its anti-cheat blocks translated environments. Try cloud streaming instead "
         "(GeForce NOW)."},
        {"microphone denied",
         [](auto& s, auto& p) {
             s.catalog[0].requiresMicrophone = true;
             p.microphone = false;
         },
         "This game needs microphone access for multiplayer voice chat. Enable Halvorn Duro in System Settings → "
         "Privacy & Security → Microphone, then press Play again."},
        {"execution blocker", [](auto& s, auto&) { s.blocker = "This plan needs a newer engine."; },
         "This plan needs a newer engine."},
        {"runtime selector",
         [](auto& s, auto&) {
             s.select = [](RuntimePreference) -> WineRuntime {
                 throw std::runtime_error("No installed runtime satisfies managed with verified provenance.");
             };
         },
         "No installed runtime satisfies managed with verified provenance."},
        {"dependency", [](auto& s, auto&) { s.dependency = "vcrun2019 is missing."; }, "vcrun2019 is missing."},
        {"switch error",
         [](auto& s, auto&) {
             // The exception is built from the backend the operation passes in. The expected text
             // names dxmt, so the case also proves that the game's stack was checked and not the
             // client's wined3d.
             s.backendCheck = [](const std::string& backend) {
                 throw EngineSwitcher::SwitchError::backendUnavailable("Dota", backend, "no payload");
             };
         },
         EngineSwitcher::SwitchError::backendUnavailable("Dota", "dxmt", "no payload").description()},
        {"binding refused",
         [](auto& s, auto&) {
             s.bind = [] { throw std::runtime_error("Bottle 'main' is already bound to elsewhere."); };
         },
         "Bottle 'main' is already bound to elsewhere."},
        {"split runtime",
         [](auto& s, auto&) {
             // The direct strategy hands the game a runtime of its own, as the shape "direct"
             // further down shows, so the case for a split runtime is set up with it.
             s.plan.strategy = GameLaunchStrategy::directWithSteam;
             s.splitCheck = [] {
                 throw EngineSwitcher::SwitchError::backendUnavailable("Dota", "dxmt", "the game runtime differs");
             };
         },
         EngineSwitcher::SwitchError::backendUnavailable("Dota", "dxmt", "the game runtime differs").description()},
        {"layout cannot be selected",
         [](auto& s, auto& p) {
             // Without this input mode the launch does not ask for the layout at all, and the
             // failing answer would never be given.
             s.plan.effectiveScheme.keyboardInputMode = KeyboardInputMode::usPhysical;
             p.layout = RecordingLaunchPort::Layout::fails;
         },
         "macOS could not select the U.S. keyboard layout (status -50)."},
        {"client refuses",
         [](auto& s, auto&) {
             s.onLaunchGame = [](const SteamLauncher::GameLaunch&) { throw std::runtime_error("Steam refused."); };
         },
         "Steam refused."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.arrange(*services, *port);
        launch();
        EXPECT_EQ(port->finishedCount, 1);
        EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::failed);
        EXPECT_EQ(port->message(), c.message);
        // The expectation depends on the name of the case, so renaming "client refuses" in the
        // table means changing it here too.
        EXPECT_EQ(services->called("launchGame"), c.name == "client refuses");
        EXPECT_FALSE(port->logged("[restore layout]"));  // no layout was held
        EXPECT_EQ(port->pendingTimers(), 0u);
    }
}

// An open microphone question holds the launch before any plan is resolved.
TEST_F(SteamGameLaunchOperationTests, TheMicrophoneIsAskedBeforeThePlan) {
    services->catalog[0].requiresMicrophone = true;
    port->microphone.reset();
    launch();
    EXPECT_TRUE(port->logged("Preflight: requesting macOS microphone access for multiplayer voice chat"));
    EXPECT_FALSE(services->called("resolvePlan"));
    EXPECT_FALSE(port->outcome);
    // Calling an empty std::function throws, so the test stops here if the question never reached
    // the port.
    ASSERT_TRUE(port->pendingMicrophone);
    // The answer resumes the launch inside this call. It runs on to its outcome before the next
    // line, so there is nothing to wait for.
    port->pendingMicrophone(true);
    EXPECT_TRUE(port->logged("Preflight: microphone access authorized"));
    EXPECT_TRUE(services->called("launchGame"));
    EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::started);
}

// A game without a profile or library entry is planned as "App <id>", logged before "Using profile".
TEST_F(SteamGameLaunchOperationTests, AnUnknownGameGetsTheAutomaticProfile) {
    // The id is in neither the catalog nor the library, so the log shows an empty routed= and the
    // automatic profile is asked for without an installation folder.
    launch(4242);
    EXPECT_LT(port->position("Universal profile: stack=wined3d routed="),
              port->position("Using profile: App 4242 [tweaks-required]"));
    // Needed beside the check above: were the "Using profile" line missing, its position would be
    // the transcript's size and the order check would still pass.
    EXPECT_LT(port->position("Using profile: App 4242 [tweaks-required]"), port->transcript.size());
    EXPECT_EQ(services->automaticProfileRoots, std::vector<std::optional<std::filesystem::path>>{std::nullopt});

    reset();
    // Two games with neighbouring ids, so the name must really be looked up by id and not be taken
    // from the first entry.
    services->games = {{76, "Seventy-Six"}, {77, "Seventy-Seven"}};
    services->roots[77] = "/games/77";
    launch(77);
    EXPECT_TRUE(port->logged("Universal profile: stack=wined3d routed=Bin/game.exe"));
    EXPECT_TRUE(port->logged("Using profile: Seventy-Seven [tweaks-required]"));
    EXPECT_EQ(services->automaticProfileRoots,
              std::vector<std::optional<std::filesystem::path>>{std::filesystem::path("/games/77")});
}

// What reaches the engine session and the Steam client for each plan shape.
TEST_F(SteamGameLaunchOperationTests, PlanShapesReachTheEngineAndTheClient) {
    // arrange changes the plan or the services before the launch. check then reads what the fake
    // services captured and what the port logged.
    struct Shape {
        std::string name;
        std::function<void(LaunchPlan&, FakeSteamLaunchServices&)> arrange;
        std::function<void(FakeSteamLaunchServices&, const RecordingLaunchPort&)> check;
    };
    const std::vector<Shape> shapes{
        {"no roles", [](LaunchPlan& plan, auto&) { plan.roles.clear(); },
         [](FakeSteamLaunchServices& s, const RecordingLaunchPort& p) {
             // With no roles there are no stacks to read from the plan. The session plan falls to
             // wined3d, the backend for client and game comes from the profile, and the log calls
             // both stacks unknown.
             EXPECT_EQ(s.sessionPlanStack, GraphicsStack::wineD3D);
             EXPECT_FALSE(s.engineRequest->graphicsRoutingPlan);
             EXPECT_EQ(s.engineRequest->backend, "dxmt");  // the profile's backend
             EXPECT_EQ(s.backendChecked, "dxmt");
             EXPECT_TRUE(p.logged("Engine: Steam=dxmt, game=dxmt in one validated session"));
             EXPECT_TRUE(p.logged("Resolved plan: strategy=steam-applaunch game=unknown steam=unknown"));
             // Without a game role the session plan's variables go to the game unsanitised.
             EXPECT_EQ(s.gameLaunch->gameEnvironment, (SteamLaunchServices::Environment{}));
             EXPECT_EQ(s.gameLaunch->trustedEnvironment.at("TRUSTED"), "wined3d");
             EXPECT_TRUE(s.engineRequest->windowsVersionRoutes.empty());
         }},
        {"steam launch", [](LaunchPlan&, auto&) {},
         [](FakeSteamLaunchServices& s, const RecordingLaunchPort& p) {
             // Here the roles decide: the session's backend is that of the client's role, while
             // the backend checked for availability is the game's.
             EXPECT_EQ(s.engineRequest->backend, "wined3d");
             EXPECT_EQ(s.backendChecked, "dxmt");
             EXPECT_TRUE(s.engineRequest->graphicsRoutingPlan);
             // Without an override the client is not routed and the session plan gets no roles.
             // The shape "client override" below shows the opposite, with steam.exe routed and
             // both roles passed on.
             EXPECT_FALSE(s.routedClientExecutable);
             EXPECT_EQ(s.sessionPlanRoles->size(), 0u);
             // The game's variables over the client's.
             EXPECT_EQ(s.engineRequest->steamEnvironment.at("SHARED"), "game");
             // CLIENT is set by the client's role alone. Its presence shows that the two sets are
             // merged and that the game's does not simply replace the client's.
             EXPECT_EQ(s.engineRequest->steamEnvironment.at("CLIENT"), "1");
             // The routes are keyed by bare file name: C:\Games\Dota\bin\game.exe with Windows 11
             // becomes game.exe to win11.
             EXPECT_EQ(s.engineRequest->windowsVersionRoutes,
                       (std::map<std::string, std::string>{{"game.exe", "win11"}}));
             // Under this strategy Steam starts the game itself, so the client is given the
             // arguments but neither a runtime nor an executable.
             EXPECT_FALSE(s.gameLaunch->gameRuntime);
             EXPECT_FALSE(s.gameLaunch->directExe);
             EXPECT_EQ(s.gameLaunch->gameArgs, std::vector<std::string>{"-novid"});
             EXPECT_TRUE(p.logged("Engine: Steam=wined3d, game=dxmt in one validated session"));
             EXPECT_TRUE(p.logged("Resolved plan: strategy=steam-applaunch game=dxmt steam=wined3d"));
         }},
        {"direct",
         [](LaunchPlan& plan, auto&) {
             plan.strategy = GameLaunchStrategy::directWithSteam;
             plan.roles[1].workingDirectory = "C:\\Games\\Dota";
         },
         [](FakeSteamLaunchServices& s, const RecordingLaunchPort& p) {
             // Started directly, the game gets its variables with its own launch. The session
             // keeps the client's alone, so SHARED stays "client" there and GAME is absent.
             EXPECT_EQ(s.engineRequest->steamEnvironment.count("GAME"), 0u);
             EXPECT_EQ(s.engineRequest->steamEnvironment.at("SHARED"), "client");
             EXPECT_EQ(s.gameLaunch->gameEnvironment->at("GAME"), "1");
             EXPECT_EQ(s.gameLaunch->gameRuntime, fakeSteamRuntime());
             EXPECT_EQ(s.gameLaunch->directExe, "C:\\Games\\Dota\\bin\\game.exe");
             EXPECT_EQ(s.gameLaunch->directWorkingDirectory, "C:\\Games\\Dota");
             EXPECT_TRUE(p.logged("Engine: Steam=wined3d, game=dxmt direct (bin)"));
             EXPECT_TRUE(p.logged("Resolved plan: strategy=direct-with-steam game=dxmt steam=wined3d"));
         }},
        {"client override", [](LaunchPlan&, FakeSteamLaunchServices& s) { s.clientOverride = GraphicsStack::dxmt; },
         [](FakeSteamLaunchServices& s, const RecordingLaunchPort&) {
             // The override makes the client itself part of the routing, so its executable is
             // named and the session plan receives both roles.
             EXPECT_EQ(s.routedClientExecutable, "steam.exe");
             EXPECT_EQ(s.sessionPlanRoles->size(), 2u);
         }},
        {"two roles share a file name",
         [](LaunchPlan& plan, auto&) {
             // tools/game.exe and the game's own executable share one file name, and the routes
             // hold one entry per name. The helper is added last, so its win7 replaces the game's
             // win11.
             auto helper = fakeRolePlan(LaunchRole::helper, GraphicsStack::dxmt, "tools/game.exe");
             helper.windowsVersion = WindowsVersion::windows7;
             helper.requiredServices = {"svc"};
             // A role with a readiness condition also supplies the program to run before the game:
             // its executable is expected as prelaunchExecutable.
             helper.prelaunchReadiness = PrelaunchReadiness::rockstarLauncherOnline;
             plan.roles.push_back(helper);
         },
         [](FakeSteamLaunchServices& s, const RecordingLaunchPort&) {
             EXPECT_EQ(s.engineRequest->windowsVersionRoutes,
                       (std::map<std::string, std::string>{{"game.exe", "win7"}}));
             EXPECT_EQ(s.gameLaunch->requiredServices, std::vector<std::string>{"svc"});
             EXPECT_EQ(s.gameLaunch->prelaunchExecutable, "tools/game.exe");
         }},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        reset();
        shape.arrange(services->plan, *services);
        launch();
        // An ASSERT ends the whole test and not just this shape. It has to be one, because the
        // checks dereference the captured requests, which are absent when the launch failed.
        ASSERT_EQ(kind(), SteamLaunchOutcome::Kind::started) << port->message();
        ASSERT_TRUE(services->engineRequest);
        ASSERT_TRUE(services->gameLaunch);
        EXPECT_EQ(services->gameLaunch->appID, 570);
        EXPECT_EQ(services->gameLaunch->bottle, bottle);
        shape.check(*services, *port);
    }
}

// The first half's lines in their order, the user's override reaching the plan, the engine
// session's steps in order, and the client's lines and exit reaching the port.
TEST_F(SteamGameLaunchOperationTests, LinesStepsAndTheExitNotice) {
    services->noKill = true;
    services->catalog[0].notes = {"first note", "second note"};
    // The two recipe results together lead to a single "Launcher compatibility" line in the
    // expected transcript.
    services->recipes = {SteamLaunchServices::RecipeAction::installed, SteamLaunchServices::RecipeAction::deferred};
    // A receipt that cannot be written must cost no more than a warning line: the launch still
    // ends as started.
    services->receipt = []() -> std::optional<std::filesystem::path> { throw std::runtime_error("disk full"); };
    // Speaks through the callback the launch was given. The line has to land in the same
    // transcript, after the engine's and before the finish.
    services->onLaunchGame = [](const SteamLauncher::GameLaunch& game) { game.onLine("==> Launching app 570"); };
    CompatibilityUserOverride userOverride;
    userOverride.graphicsStack = GraphicsStack::dxvk;
    launch(570, userOverride);
    EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::started);
    EXPECT_EQ(services->resolvedOverride, userOverride);
    // The complete transcript, prompts included, so an extra, missing or moved line fails the
    // test.
    const std::vector<std::string> expected{
        "[ask input monitoring]",
        "[accepted]",
        "DIAGNOSTIC NO-KILL active: launch/quit cleanup is log-only",
        "Using profile: Dota [playable]",
        "Launcher compatibility: a newly installed helper may require one restart before its curated recipe can be "
        "applied.",
        "Resolved plan: strategy=steam-applaunch game=dxmt steam=wined3d",
        "Diagnostics warning: could not write sanitized launch receipt (disk full)",
        "note: first note",
        "note: second note",
        "Engine: Steam=wined3d, game=dxmt in one validated session",
        "==> Launching app 570",
        "[finished]",
    };
    EXPECT_EQ(port->transcript, expected);
    std::vector<std::string> engineSteps;
    // Keeps just the four steps whose order matters, so that other service calls between them do
    // not disturb the comparison.
    for (const auto& call : services->calls) {
        if (call == "bindRuntime" || call == "applyMouseCapture" || call == "ensureEngine" || call == "launchGame")
            engineSteps.push_back(call);
    }
    EXPECT_EQ(engineSteps,
              (std::vector<std::string>{"bindRuntime", "applyMouseCapture", "ensureEngine", "launchGame"}));
    ASSERT_TRUE(services->variantCancellation);
    // The preparation of the engine was handed a question it can ask to learn whether to stop.
    // Nothing cancelled this launch, so the answer is no.
    EXPECT_FALSE((*services->variantCancellation)());

    // The exit comes long after the launch has finished, so the callback has to keep working
    // beyond launchSteamGame's return.
    services->gameLaunch->onExit(0);
    EXPECT_EQ(port->exits, 1);

    reset();
    // When the receipt is written, the log names just the file, without its folder.
    services->receipt = []() -> std::optional<std::filesystem::path> {
        return "/logs/latest-launch-receipt-app570.json";
    };
    launch();
    EXPECT_TRUE(port->logged("Diagnostics: wrote sanitized launch receipt latest-launch-receipt-app570.json"));
}

// --- The keyboard layout and the game's watch ---------------------------------------------------

class SteamGameKeyboardWatchTests : public SteamGameLaunchOperationTests {
protected:
    // The base constructor has already run reset, so there is a plan to change here.
    SteamGameKeyboardWatchTests() { arrange(); }
    // reset builds a new plan without this input mode. A test of this class that calls reset has
    // to call arrange again, or no layout is selected.
    void arrange() { services->plan.effectiveScheme.keyboardInputMode = KeyboardInputMode::usPhysical; }

    std::filesystem::path processLog() const {
        // A real file in the test's temporary bottle, in the logs folder beside steam.exe.
        return SteamInstaller::steamExe(bottle).parent_path() / "logs" / "gameprocess_log.txt";
    }
    // Appends, as the launch tells old lines from new by an offset into the file: rewriting it
    // would make that offset meaningless. Binary mode keeps the bytes of the fixture as they are.
    void appendProcessLog(const std::string& fixture) {
        std::filesystem::create_directories(processLog().parent_path());
        std::ifstream in(std::filesystem::path(KW_TEST_SOURCE_DIR) / "Tests/Fixtures/Steam/gameprocess" / fixture,
                         std::ios::binary);
        std::ofstream out(processLog(), std::ios::binary | std::ios::app);
        out << in.rdbuf();
    }
};

// The U.S. layout is selected for the game and given back when the log shows the game ended;
// lines written before the launch do not count.
TEST_F(SteamGameKeyboardWatchTests, TheLayoutComesBackWhenTheGameExits) {
    appendProcessLog("game-exited.txt");  // an earlier run, before the launch's offset
    launch();
    EXPECT_TRUE(port->logged("Input: selected the U.S. physical keyboard layout for reliable game key codes; the "
                             "previous layout will return when the game exits."));
    EXPECT_LT(port->position("[select layout]"), port->position("[finished]"));
    EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::started);
    EXPECT_TRUE(port->layoutHeld);
    // Well short of the 300 seconds after which a game that was never seen is given up, so the
    // layout must still be held.
    port->advanceSeconds(30);
    EXPECT_TRUE(port->layoutHeld);  // nothing of this run seen yet
    appendProcessLog("game-running.txt");
    // Two seconds are enough for the watch to make another pass and read the lines just added.
    port->advanceSeconds(2);
    EXPECT_TRUE(port->layoutHeld);
    appendProcessLog("game-exited.txt");
    port->advanceSeconds(2);
    EXPECT_FALSE(port->layoutHeld);
    // The watch has ended by itself: a timer still waiting here would go on reading the log after
    // the layout was returned.
    EXPECT_EQ(port->pendingTimers(), 0u);
    EXPECT_EQ(std::count(port->transcript.begin(), port->transcript.end(), "[restore layout]"), 1);
}

// No log is written, so the watch never learns of the game. The layout is still held at 299
// seconds and back by 301. Without this limit a game that never starts would leave the user with
// the U.S. layout.
TEST_F(SteamGameKeyboardWatchTests, AGameNeverSeenGivesTheLayoutBackAfter300Seconds) {
    launch();
    port->advanceSeconds(299);
    EXPECT_TRUE(port->layoutHeld);
    port->advanceSeconds(2);
    EXPECT_FALSE(port->layoutHeld);
    EXPECT_EQ(port->pendingTimers(), 0u);
}

// A game seen running keeps the layout through unreadable passes, for at most a day.
TEST_F(SteamGameKeyboardWatchTests, AGameRunningForADayGivesItBackThen) {
    int passes = 0;
    // Passes 1, 3, 5 and so on report a running game, the even ones throw. The first pass is a
    // good one, so the game has been seen before the first failure, and the limit of 300 seconds
    // no longer applies.
    services->readLog = [&](const std::filesystem::path&, uint64_t, int64_t) {
        if (++passes % 2 == 0) throw std::runtime_error("unreadable");
        SteamGameProcessSnapshot snapshot;
        snapshot.state = SteamGameProcessState::gameRunning;
        snapshot.gameExecutable = "game.exe";
        return snapshot;
    };
    launch();
    // Stops at 86,398 seconds, two short of a day. The three seconds that follow reach 86,401,
    // just past it.
    port->advance(std::chrono::hours(24) - std::chrono::seconds(2));
    EXPECT_TRUE(port->layoutHeld);
    port->advanceSeconds(3);
    EXPECT_FALSE(port->layoutHeld);
    EXPECT_EQ(port->pendingTimers(), 0u);
}

// The client refusing the game gives the layout back before the failure is reported.
TEST_F(SteamGameKeyboardWatchTests, AFailedHandOffGivesTheLayoutBackFirst) {
    services->onLaunchGame = [](const SteamLauncher::GameLaunch&) { throw std::runtime_error("Steam refused."); };
    launch();
    EXPECT_EQ(port->message(), "Steam refused.");
    EXPECT_FALSE(port->layoutHeld);
    // Next to each other: the layout goes back directly before the outcome is reported, with no
    // line in between.
    EXPECT_EQ(port->position("[restore layout]") + 1, port->position("[finished]"));
    EXPECT_EQ(port->pendingTimers(), 0u);
}

TEST_F(SteamGameKeyboardWatchTests, AlreadyUSMeansNothingToGiveBackAndNoWatch) {
    // The operation selected nothing in this case, so it must not restore anything later, and with
    // nothing to restore there is no reason to watch the game.
    port->layout = RecordingLaunchPort::Layout::alreadyActive;
    launch();
    EXPECT_TRUE(port->logged("Input: U.S. physical keyboard layout already active."));
    EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::started);
    EXPECT_EQ(port->pendingTimers(), 0u);
    EXPECT_FALSE(port->logged("[restore layout]"));
}

// --- The Steam client start ----------------------------------------------------------------------

class SteamClientStartOperationTests : public SteamGameLaunchOperationTests {
protected:
    // The flag tells the operation that the caller already knows of a running client. Such a
    // request is ignored, provided Steam is installed.
    void start(bool clientKnownRunning = false) { startSteamClient({bottle, clientKnownRunning}, services, port); }
};

// The three parts follow the order of the checks. A missing installation wins over a client known
// to be running, and a running client ends the request before the Input Monitoring question is
// put.
TEST_F(SteamClientStartOperationTests, RefusalsBeforeTheStart) {
    services->steamInstalled = false;
    start(true);
    EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::refused);
    EXPECT_EQ(port->message(), "Install Steam from Add launcher first.");

    reset();
    start(true);
    EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::ignored);
    EXPECT_FALSE(port->logged("[ask input monitoring]"));

    reset();
    port->inputMonitoring = false;
    start();
    EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::refused);
    EXPECT_EQ(port->message(), inputMonitoringText);
    // A refused permission stops the start before any runtime is located or selected.
    EXPECT_EQ(services->calls, std::vector<std::string>{"isSteamInstalled"});
}

// The client's preparation in its order, on the runtime each step answered, and its lines and exit.
TEST_F(SteamClientStartOperationTests, TheStartedClient) {
    services->noKill = true;
    // Answers with a different path from the selected runtime, so the calls and the request below
    // show which steps use the prepared one.
    services->prepareVariant = [](const WineRuntime&) { return fakeSteamRuntime("/runtimes/variant/bin"); };
    services->onLaunchClient = [](const SteamLaunchServices::ClientStart& client) {
        client.launch.onLine("==> Launching Steam client");
    };
    // An empty plan is still a plan: it differs from having none, so its arrival in the start
    // request can be checked.
    services->clientPlan = LaunchPlan{};
    start();
    EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::started);
    // The client's plan is worked out twice, first for the managed runtime and again for the
    // variant that the preparation returned. The launch must use the second runtime.
    EXPECT_EQ(services->calls,
              (std::vector<std::string>{"isSteamInstalled", "locateRuntime", "selectRuntime:managed",
                                        "mainSteamClientPlan:/runtimes/managed/bin", "bindRuntime",
                                        "prepareMainSteamVariant", "mainSteamClientPlan:/runtimes/variant/bin",
                                        "applyMouseCapture", "launchClient"}));
    EXPECT_EQ(port->transcript,
              (std::vector<std::string>{"[ask input monitoring]", "[accepted]",
                                        "DIAGNOSTIC NO-KILL active: launch/quit cleanup is log-only",
                                        "==> Launching Steam client", "[finished]"}));
    const auto& client = *services->clientStart;
    EXPECT_EQ(client.launch.runtime, fakeSteamRuntime("/runtimes/variant/bin"));
    EXPECT_EQ(client.launch.bottle, bottle);
    EXPECT_EQ(client.launch.extraArgs, SteamLauncher::defaultClientArgs());
    EXPECT_EQ(client.launch.sessionSynchronization, SyncMode::automatic);
    EXPECT_TRUE(client.launch.environment.empty());
    EXPECT_EQ(client.clientGraphicsPlan, LaunchPlan{});
    // A nonzero exit code is reported to the port like any other exit.
    client.launch.onExit(1);
    EXPECT_EQ(port->exits, 1);
}

TEST_F(SteamClientStartOperationTests, StartFailures) {
    // The first member serves as the expected error text and also as the name shown when a case
    // fails.
    const std::vector<std::pair<std::string, std::function<void(FakeSteamLaunchServices&)>>> cases{
        {engineMissingText, [](FakeSteamLaunchServices& s) { s.located.reset(); }},
        {"Bottle 'main' is already bound to elsewhere.",
         [](FakeSteamLaunchServices& s) {
             s.bind = [] { throw std::runtime_error("Bottle 'main' is already bound to elsewhere."); };
         }},
        {"Steam refused.",
         [](FakeSteamLaunchServices& s) {
             s.onLaunchClient = [](const SteamLaunchServices::ClientStart&) {
                 throw std::runtime_error("Steam refused.");
             };
         }},
    };
    for (const auto& [message, arrange] : cases) {
        SCOPED_TRACE(message);
        reset();
        arrange(*services);
        start();
        EXPECT_EQ(port->finishedCount, 1);
        EXPECT_EQ(kind(), SteamLaunchOutcome::Kind::failed);
        EXPECT_EQ(port->message(), message);
        // Unlike the refusals above, these failures come after the start was accepted, so the
        // caller has seen both the acceptance and the failed outcome.
        EXPECT_TRUE(port->logged("[accepted]"));
    }
}

}  // namespace
}  // namespace kw
