/*
 * Checks how SteamLauncher starts, watches and stops the Steam client in a bottle, using a
 * scripted Wine runtime and process tables given as text. The shutdown tests follow the path from
 * looking for other programs, through the request to exit, to the wineserver sweep, and compare
 * the recorded calls and reported lines. Waits are given an isCancelled callback that counts its
 * calls, which shows when they stop without long delays. The sign-in helper and the forced stop
 * are tried on real child processes. The rest covers the steps around a game launch: services, a
 * launcher that must run first, the direct executable and the overlay setting.
 */
#include "Foundation/CancellationError.hpp"
#include "Steam/SignInHelperWatches.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Steam/SteamLocalConfig.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/ScriptedProcessFacts.hpp"
#include "Support/SteamBottle.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Just a name and a path for comparing text; nothing is created on disk. The path has to match the
// WINEPREFIX values in the table below.
const Bottle launcherMainBottle{"main", "/support/Bottles/main"};

// A process table with the bottle's client, its helpers, Wine's services, a game, and the same
// game in the sibling bottle main2.
test::ScriptedProcessFacts tableWith(bool gameInMain) {
    // Two texts describe the same processes, joined by process id: one with command line and
    // environment, one with the program name.
    test::ScriptedProcessFacts facts;
    // The prefix of main2 starts with that of main, so a plain substring search would take process
    // 20 for one of this bottle's. Process 14 is Wine's server started through a shell: its
    // program is /bin/sh, yet it belongs to Wine.
    facts.environments = "10 C:\\Program Files (x86)\\Steam\\steam.exe WINEPREFIX=/support/Bottles/main HOME=/\n"
                         "11 steamwebhelper.exe WINEPREFIX=/support/Bottles/main\n"
                         "12 C:\\windows\\system32\\services.exe WINEPREFIX=/support/Bottles/main\n"
                         "13 /usr/lib/wine/wineserver64 -p0 WINEPREFIX=/support/Bottles/main\n"
                         "14 /bin/sh -e /usr/lib/wine/wineserver WINEPREFIX=/support/Bottles/main\n"
                         "20 D:\\Games\\Game.exe WINEPREFIX=/support/Bottles/main2\n";
    facts.names = "10 C:\\Program Files (x86)\\Steam\\steam.exe\n11 C:\\x\\steamwebhelper.exe\n"
                  "12 C:\\windows\\system32\\services.exe\n13 /usr/lib/wine/wineserver64\n14 /bin/sh\n"
                  "20 D:\\Games\\Game.exe\n";
    // The name holds a space, so cutting it at the first blank would give "Other" and fail the
    // comparison.
    if (gameInMain) {
        *facts.environments += "30 C:\\Games\\Other Game.exe WINEPREFIX=/support/Bottles/main\n";
        *facts.names += "30 C:\\Games\\Other Game.exe\n";
    }
    return facts;
}

TEST(SteamLauncherTests, ForeignProgramsAreOnlyThoseOfThisBottleBesidesSteamAndWine) {
    auto quiet = tableWith(false);
    // An empty list means "looked and found none", which is different from nullopt, "could not
    // look".
    EXPECT_EQ(SteamLauncher::foreignWinePrograms(launcherMainBottle, quiet), std::vector<std::string>{});
    EXPECT_NO_THROW(SteamLauncher::requireNoForeignWinePrograms(launcherMainBottle, "Steam cannot be stopped safely", quiet));

    auto busy = tableWith(true);
    // Reported by file name alone, without the Windows folder.
    EXPECT_EQ(SteamLauncher::foreignWinePrograms(launcherMainBottle, busy), std::vector<std::string>{"Other Game.exe"});
    try {
        SteamLauncher::requireNoForeignWinePrograms(launcherMainBottle, "Steam cannot be stopped safely", busy);
        ADD_FAILURE() << "accepted";
    } catch (const SteamError& error) {
        EXPECT_EQ(error.description(), "Steam cannot be stopped safely while Other Game.exe runs in bottle 'main'. "
                                       "Halvorn does not close other programs: quit it first, then try again.");
    }

    test::ScriptedProcessFacts unreadable;
    // Without the environments nobody can tell which bottle a program belongs to. The answer is
    // then unknown, and the requirement below treats unknown as a refusal and not as "none".
    unreadable.environments.reset();
    EXPECT_FALSE(SteamLauncher::foreignWinePrograms(launcherMainBottle, unreadable));
    EXPECT_THROW(SteamLauncher::requireNoForeignWinePrograms(launcherMainBottle, "x", unreadable), SteamError);
}

TEST(SteamLauncherTests, HostWideCheckAsksPgrep) {
    // Needs a live process that pgrep can match by this text, while the second text must match
    // none.
    EXPECT_TRUE(SteamLauncher::pgrepMatches("kwtest_Core_Steam_unit"));
    EXPECT_FALSE(SteamLauncher::pgrepMatches("no-such-process-kw-7f3a9"));
}

TEST(SteamLauncherTests, ProcessIDReadsTheLeadingNumberOnly) {
    EXPECT_EQ(SteamLauncher::processID("  1234 steam.exe"), 1234);
    EXPECT_FALSE(SteamLauncher::processID("steam 1234"));
    EXPECT_FALSE(SteamLauncher::processID(""));
    // 4294967296 is 2^32 and does not fit a 32-bit process id. Cut down it would become 0, which
    // kill() takes as the caller's own process group, so it has to be rejected.
    EXPECT_FALSE(SteamLauncher::processID("4294967296 x"));
}

// A runtime and bottle with a scripted Wine, and the process table the shutdown sees.
struct ShutdownFixture {
    test::TempSupportRoot support{"steam-shutdown"};
    test::FakeWineRuntime fake;
    Bottle bottle{"main", support / "Bottles/main"};
    std::vector<std::string> lines;
    // Captures this, so a fixture is used where it was created and is not copied.
    SteamLauncher::LineHandler onLine = [this](const std::string& line) { lines.push_back(line); };

    ShutdownFixture() { fs::create_directories(bottle.driveC()); }

    // Builds a table in which the given programs run in this bottle, numbered from 100: with
    // steam.exe and Game.exe they are 100 and 101. The table is fixed text, so to a shutdown these
    // programs seem to live on whatever is done to them.
    test::ScriptedProcessFacts table(const std::vector<std::string>& programs) const {
        test::ScriptedProcessFacts facts;
        int pid = 100;
        std::string environments, names;
        for (const auto& program : programs) {
            environments += std::to_string(pid) + " " + program + " WINEPREFIX=" + bottle.prefix.string() + "\n";
            names += std::to_string(pid) + " " + program + "\n";
            ++pid;
        }
        facts.environments = environments;
        facts.names = names;
        return facts;
    }
};

TEST(SteamLauncherTests, ShutdownRefusesToSweepAwayAnotherProgram) {
    ShutdownFixture fixture;
    auto facts = fixture.table({"C:\\Program Files (x86)\\Steam\\steam.exe", "C:\\Games\\Game.exe"});
    try {
        // The 1 is the number of seconds the client gets to exit by itself, as the "within 1s"
        // line in a later test shows.
        SteamLauncher::shutdown(fixture.fake.runtime(), fixture.bottle, 1, 0, std::nullopt,
                                SteamLauncher::OtherPrograms::refuse, fixture.onLine, facts);
        ADD_FAILURE() << "swept";
    } catch (const SteamError& error) {
        EXPECT_NE(error.description().find("Game.exe"), std::string::npos);
    }
    // A refusal after the first Wine call would already have disturbed the running game.
    EXPECT_TRUE(fixture.fake.calls().empty()) << "nothing may run before the refusal";
}

// With no client in the table there is nobody to ask for an exit, but leftover Wine processes may
// remain. The sweep and the final look therefore still happen, and the result is true because the
// table shows nothing of the bottle.
TEST(SteamLauncherTests, ShutdownOfAStoppedClientStillSweepsAndWatches) {
    ShutdownFixture fixture;
    test::ScriptedProcessFacts facts; // a readable table with nothing of the bottle in it
    facts.environments = "1 /sbin/init HOME=/\n";
    facts.names = "1 /sbin/init\n";
    EXPECT_TRUE(SteamLauncher::shutdown(fixture.fake.runtime(), fixture.bottle, 1, 0, std::nullopt,
                                SteamLauncher::OtherPrograms::refuse, fixture.onLine,
                                        facts));
    EXPECT_EQ(fixture.lines.front(), "==> Sweeping the bottle (wineserver -k)");
    EXPECT_EQ(fixture.lines.back(), "==> Steam is fully shut down");
    bool killed = false;
    // Looks through the recorded wineserver calls for one whose arguments are exactly -k, since
    // wineserver may have been called for other reasons too.
    for (const auto& call : fixture.fake.calls("wineserver"))
        killed = killed || call.arguments == std::vector<std::string>{"-k"};
    EXPECT_TRUE(killed);
    EXPECT_TRUE(fixture.fake.calls("wine").empty()) << "no -shutdown request without a client";
}

// A game runs beside the client. The stops a start or a launch make on their own account refuse
// before anything is touched; the user's stop and the quit ask the client to exit first, then
// sweep the whole bottle.
TEST(SteamLauncherTests, WhatAShutdownDoesAboutAGameBesideTheClient) {
    using Others = SteamLauncher::OtherPrograms;
    // The same table goes through both policies, so the difference in outcome comes from the
    // policy alone.
    for (const Others others : {Others::refuse, Others::stopWithBottle}) {
        SCOPED_TRACE(others == Others::refuse ? "refuse" : "stopWithBottle");
        ShutdownFixture fixture;
        auto facts = fixture.table({"C:\\Program Files (x86)\\Steam\\steam.exe", "C:\\Games\\Game.exe"});
        if (others == Others::refuse) {
            EXPECT_THROW(SteamLauncher::shutdown(fixture.fake.runtime(), fixture.bottle, 1, 0, std::nullopt, others,
                                                 fixture.onLine, facts),
                         SteamError);
            EXPECT_TRUE(fixture.fake.calls().empty()) << "nothing may run before the refusal";
            // The refused run has no sweep to inspect; the checks below are for the other policy.
            continue;
        }
        // The table never changes: the client "stays", so the wait runs out and the result is false.
        EXPECT_FALSE(SteamLauncher::shutdown(fixture.fake.runtime(), fixture.bottle, 1, 0, std::nullopt, others,
                                             fixture.onLine, facts));
        // ASSERT stops here if lines are missing, before the indexing below would read past the
        // end.
        ASSERT_GE(fixture.lines.size(), 3u);
        EXPECT_EQ(fixture.lines[0], "==> Asking Steam to exit cleanly (steam.exe -shutdown)");
        EXPECT_EQ(fixture.lines[1], "==> Steam did not exit within 1s \u2014 escalating");
        EXPECT_EQ(fixture.lines[2], "==> Sweeping the bottle (wineserver -k)");
        // The request to exit reached Wine before the sweep.
        const auto calls = fixture.fake.calls();
        // The path of steam.exe comes before the switch, so the request is recognised by its last
        // argument.
        const auto exitRequest = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
            return call.program == "wine" && !call.arguments.empty() && call.arguments.back() == "-shutdown";
        });
        const auto sweep = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
            return call.program == "wineserver" && call.arguments == std::vector<std::string>{"-k"};
        });
        // Both have to be found before their positions can be compared; a distance to end() would
        // say nothing about order.
        ASSERT_NE(exitRequest, calls.end());
        ASSERT_NE(sweep, calls.end());
        EXPECT_LT(exitRequest - calls.begin(), sweep - calls.begin());
    }
}

// A quit during a stop's waits ends them at their next look instead of at their deadlines.
TEST(SteamLauncherTests, AShutdownsWaitsStopWhenCancelled) {
    ShutdownFixture fixture;
    auto facts = fixture.table({"C:\\Program Files (x86)\\Steam\\steam.exe"});
    int asked = 0;
    // Both waits may take 10 seconds and the client in the table does not go away, so without the
    // cancellation the call would run to its deadlines.
    EXPECT_THROW(SteamLauncher::shutdown(fixture.fake.runtime(), fixture.bottle, 10, 10, std::nullopt,
                                         SteamLauncher::OtherPrograms::stopWithBottle, fixture.onLine, facts,
                                         [&] { return ++asked > 2; }),
                 CancellationError);
    // Two looks answer false and the third true. Exactly 3 means that nothing asked again, and so
    // nothing went on waiting, after the cancellation.
    EXPECT_EQ(asked, 3);
}

// The first download's supervision ends when nothing of the bottle runs any more (the client
// closed or never opened its window), and at once when the quit cancels it; neither waits out
// its deadline.
TEST(SteamLauncherTests, TheFirstDownloadsWatchEndsWhenTheClientIsGoneOrOnCancel) {
    struct Case {
        const char* name;
        // Gets the running count, starting at 1, so a case can pick the look at which the quit
        // arrives.
        std::function<bool(int)> cancelledAtLook;  // by how often it was asked
        std::optional<std::string> sentence;       // none: CancellationError
        // Whether Wine was called at all. A quit that comes before the start must leave the bottle
        // untouched.
        bool spawned;
    };
    const Case cases[] = {
        {"the client is gone", [](int) { return false; },
         "Steam closed before it finished downloading and verifying its client. Downloaded files are retained; "
         "start Steam again to continue.",
         true},
        {"a quit before the download starts", [](int) { return true; }, std::nullopt, false},
        {"a quit during the wait", [](int asked) { return asked > 2; }, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShutdownFixture fixture;
        int asked = 0;
        // The client counts as gone after 1 second, well before the deadline of 8. The expected
        // sentence therefore shows that the end came from the missing client and not from the
        // deadline.
        SteamLauncher::FirstClientWatch watch{.deadlineSeconds = 8,
                                              .goneAfterSeconds = 1,
                                              .isCancelled = [&] { return c.cancelledAtLook(++asked); }};
        // Nothing of the bottle really runs, so after 1 second the wait could end with "Steam
        // closed" before the third look. With 60 seconds the cancellation comes first.
        if (std::string(c.name) == "a quit during the wait") watch.goneAfterSeconds = 60;
        try {
            SteamLauncher::prepareFirstClient(fixture.fake.runtime(), fixture.bottle, {}, SyncMode::automatic,
                                              fixture.onLine, watch);
            ADD_FAILURE() << "returned";
        } catch (const CancellationError&) {
            // Only cases without a sentence may end this way; a case that expects a SteamError
            // fails here.
            EXPECT_FALSE(c.sentence);
        } catch (const SteamError& error) {
            EXPECT_EQ(std::optional<std::string>(error.description()), c.sentence);
        }
        EXPECT_EQ(!fixture.fake.calls("wine").empty(), c.spawned);
    }
}

// The game launch's wait for the sign-in stops at its next look once cancelled.
TEST(SteamLauncherTests, TheSignInWaitStopsWhenCancelled) {
    ShutdownFixture fixture;
    // The check is true from the start, so the wait has to end with CancellationError and not with
    // the sign-in error its 5 seconds would lead to.
    EXPECT_THROW(SteamLauncher::waitForSteamSignIn(fixture.bottle, std::nullopt, 5, fixture.onLine, [] { return true; }),
                 CancellationError);
}

// The wait for a service the game needs looks at its cancellation between its queries, and a
// query that hangs is stopped too.
TEST(SteamLauncherTests, TheRequiredServicesWaitStopsWhenCancelled) {
    struct Case {
        const char* name;
        double delay;          // each command answers at once, or hangs
        // The check turns true once this many Wine commands have been recorded. With 2, the start
        // and one query have been made; with 1, the first command is still hanging.
        size_t cancelledAfter; // commands seen
    };
    for (const Case c : {Case{"between the queries", 0, 2}, Case{"during a command", 30, 1}}) {
        SCOPED_TRACE(c.name);
        ShutdownFixture fixture;
        // The service stays in START_PENDING, so the polling has no reason of its own to end.
        fixture.fake.setWineAnswer({0, "STATE : 2 START_PENDING\n", c.delay});
        const CancellationCheck isCancelled = [&] { return fixture.fake.calls("wine").size() >= c.cancelledAfter; };
        // In the hanging case a command would take 30 seconds. The cancellation has to reach the
        // running command and not just the pause between two commands.
        EXPECT_THROW(SteamLauncher::preStartLauncherServices(0, {"Pending Service"}, fixture.fake.runtime(),
                                                             fixture.bottle, {}, SyncMode::automatic, fixture.onLine,
                                                             isCancelled),
                     CancellationError);
    }
}

// The forced stop ends the bottle's Wine processes whichever runtime folder they run from, and
// nothing else: not another bottle's, not a program that merely carries the bottle's prefix.
TEST(SteamLauncherTests, TheForcedStopEndsEveryRuntimesProcessesOfTheBottleOnly) {
    // Real processes are used because the forced stop sends real signals. The four cases vary the
    // name and the bottle: Wine's server and an .exe under this prefix must end, while a plain
    // program with the same prefix and an .exe of the sibling bottle must live.
    ShutdownFixture fixture;
    const Bottle sibling{"main2", fixture.support / "Bottles/main2"};
    // A folder unrelated to the fake runtime, so processes cannot be found by the runtime's path.
    test::TempDir elsewhere("other-runtime");
    struct Case {
        const char* program; // a copy of sleep under this name, in a folder of no runtime we know
        const Bottle* bottle;
        bool ended;
    };
    const Case cases[] = {
        {"wineserver64", &fixture.bottle, true},
        {"game.exe", &fixture.bottle, true},
        {"notes", &fixture.bottle, false},
        {"other.exe", &sibling, false},
    };
    std::vector<RunningProcess> running;
    for (const Case& c : cases) {
        const fs::path program = elsewhere / "bin" / c.program;
        fs::create_directories(program.parent_path());
        // Copied under the new name so that the process carries that name as its program.
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        // The environment is replaced as a whole; WINEPREFIX is what ties the process to its
        // bottle.
        running.push_back(ShellRunner::spawn(program, {"60"},
                                             {.environment = ShellRunner::Environment{
                                                  {"WINEPREFIX", c.bottle->prefix.string()}, {"PATH", "/usr/bin:/bin"}}}));
    }
    SteamLauncher::hardKillBottle(fixture.bottle, fixture.onLine);
    for (size_t i = 0; i < running.size(); ++i) {
        SCOPED_TRACE(cases[i].program);
        // A process meant to end gets up to 10 seconds. A survivor is watched for 0.2 seconds,
        // which keeps the test short.
        const auto ended = running[i].waitFor(cases[i].ended ? 10 : 0.2);
        EXPECT_EQ(ended.has_value(), cases[i].ended);
        if (ended) {
            // The status equals the signal number, which tells a forced kill from sleep ending by
            // itself.
            EXPECT_EQ(*ended, SIGKILL);
        }
        ::kill(running[i].pid(), SIGKILL);
    }
}

// The switch is set to " On " with spaces and a newline, so its value is trimmed and compared
// without regard to case. The shutdown then answers false, since nothing was stopped, and the
// forced stop and the registry changes are skipped as well. The variable is removed before the
// checks so that it does not affect later tests.
TEST(SteamLauncherTests, DiagnosticSwitchStopsNothing) {
    ShutdownFixture fixture;
    ::setenv("HALVORN_DIAGNOSTIC_NO_KILL", " On \n", 1);
    auto facts = fixture.table({"C:\\Program Files (x86)\\Steam\\steam.exe"});
    EXPECT_FALSE(SteamLauncher::shutdown(fixture.fake.runtime(), fixture.bottle, 1, 1, std::nullopt,
                                SteamLauncher::OtherPrograms::refuse, fixture.onLine,
                                         facts));
    SteamLauncher::hardKillBottle(fixture.bottle, fixture.onLine);
    SteamLauncher::applyBottleHardening(fixture.fake.runtime(), fixture.bottle, {}, SyncMode::automatic);
    ::unsetenv("HALVORN_DIAGNOSTIC_NO_KILL");
    // Two lines for three calls: applyBottleHardening skips its work without reporting it.
    EXPECT_EQ(fixture.lines, (std::vector<std::string>{
                                 "==> DIAGNOSTIC NO-KILL: skipped Steam shutdown and wineserver sweeps",
                                 "==> DIAGNOSTIC NO-KILL: skipped hard bottle cleanup"}));
    EXPECT_TRUE(fixture.fake.calls().empty());
}

// The last marker in the log decides, whatever came before it, and an empty log counts as signed
// out. The marker is matched with its exact capitals, so "[logged on]" does not count.
TEST(SteamLauncherTests, SignedInRule) {
    struct Case {
        const char* text;
        bool signedIn;
    } cases[] = {
        {"", false},
        {"[Logged On] a", true},
        {"[Logged On] a\n[Logged Off] b", false},
        {"[Logged Off] b\n[Logged On] a", true},
        {"[logged on] a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SteamLauncher::connectionLogShowsLoggedOn(c.text), c.signedIn) << c.text;
}

TEST(SteamLauncherTests, SignInWaitWithoutTimeFailsAtOnce) {
    TempDir dir("steam-signin");
    const Bottle bottle{"main", dir / "main"};
    // The log already shows a sign-in. With a wait of 0 seconds the call must still fail, so this
    // text alone does not pass for a signed-in client.
    dir.write("main/drive_c/Program Files (x86)/Steam/logs/connection_log.txt", "[Logged On]");
    try {
        SteamLauncher::waitForSteamSignIn(bottle, std::nullopt, 0, {});
        ADD_FAILURE() << "signed in";
    } catch (const SteamError& error) {
        EXPECT_EQ(error.description(),
                  "Steam is not signed in yet. Finish signing in to Steam, then press Play in Halvorn again.");
    }
}

// The caller's extra arguments come first and keep their order and spelling. -noservice is added
// unless that exact spelling is there. -noverifyfiles is compared without regard to case: it is
// added for the wine kind with helpers if it is not there yet, and removed in every spelling when
// there are no helpers.
TEST(SteamLauncherTests, ClientArguments) {
    using Kind = WineRuntime::Kind;
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool helpers;
        Kind kind;
        std::vector<std::string> expected;
    } cases[] = {
        {"wine with helpers", {}, true, Kind::wine, {"-noservice", "-noverifyfiles"}},
        {"capital -NOVERIFYFILES kept, one only; -NOSERVICE is not -noservice",
         {"-NOVERIFYFILES", "-NOSERVICE"},
         true,
         Kind::wine,
         {"-NOVERIFYFILES", "-NOSERVICE", "-noservice"}},
        {"no helpers drops every -noverifyfiles", {"-NoVerifyFiles", "-silent"}, false, Kind::crossover,
         {"-silent", "-noservice"}},
        {"other kinds get no -noverifyfiles", {}, true, Kind::gptk, {"-noservice"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SteamLauncher::clientArguments(c.extra, c.helpers, c.kind), c.expected) << c.name;
    // "start /unix" lets Wine take the host path of steam.exe; the game's own arguments follow the
    // app id, in order.
    EXPECT_EQ(SteamLauncher::appLaunchArguments(570, "/p/steam.exe", {"-novid", "-high"}),
              (std::vector<std::string>{"start", "/unix", "/p/steam.exe", "-applaunch", "570", "-novid", "-high"}));
}

// Whether a process of that id still exists (the runner reaps its children as they end).
bool exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits up to `seconds` for the condition; true when it held in time.
bool within(double seconds, const std::function<bool()>& condition) {
    // The steady clock is not moved by changes to the system time, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // Reached after the condition was tried, so it is evaluated at least once, even with a
        // limit of 0 seconds.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The sign-in helper of a client start, whichever path started it: a start whose wait failed ends
// it at once; a confirmed one keeps it while its client is still starting or runs, and ends it
// once the client is gone.
TEST(SteamLauncherTests, TheSignInHelperLastsAsLongAsItsClient) {
    test::FakeWineRuntime fake;
    TempDir dir("steam-sign-in-helper");
    const Bottle bottle{"main", dir / "main"};
    // Shared ownership, because a confirmed helper's watch goes on using these flags after the
    // statement that created it has ended.
    auto startEnded = std::make_shared<std::atomic<bool>>(false);
    auto clientRuns = std::make_shared<std::atomic<bool>>(false);
    SignInHelperWatches watches;
    // Starts a 60-second sleep as the helper and hands back its id. The id is read before the
    // process object is moved into the helper.
    const auto helperOf = [&](pid_t& pid) {
        RunningProcess process = ShellRunner::spawn("/bin/sleep", {"60"}, {});
        pid = process.pid();
        // Looks every 0.02 seconds and treats the client as gone after 0.2, so the 500 ms pauses
        // below are long enough for a wrong decision to show.
        return SteamLauncher::SignInHelper(watches, std::move(process), fake.runtime(), bottle, startEnded,
                                           {.pollSeconds = 0.02,
                                            .goneAfterSeconds = 0.2,
                                            .settleSeconds = 5,
                                            .clientRuns = [clientRuns] { return clientRuns->load(); }});
    };

    // A failed wait drops it: ended before the caller goes on. The bottle runs nothing, so there is
    // no session of it to wait for or to end.
    pid_t failed = 0;
    startEnded->store(true);
    { auto helper = helperOf(failed); }
    // The closing brace above destroyed an unconfirmed helper, and the process must be gone by
    // then, not some time later.
    EXPECT_FALSE(exists(failed));
    EXPECT_TRUE(fake.calls("wineserver").empty());

    // Confirmed: nothing is judged while the client's start runs, nor while the client runs.
    startEnded->store(false);
    pid_t confirmed = 0;
    // confirm() hands the process over to the watches. The temporary helper is destroyed at the
    // end of this statement, and that must no longer end the process.
    helperOf(confirmed).confirm();
    // The client does not run during this pause, which exceeds the 0.2 seconds. Only startEnded
    // being false keeps the helper alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(exists(confirmed)) << "ended while the client was still starting";
    // Set before startEnded, so the watch cannot see a moment in which the start is over and no
    // client runs.
    clientRuns->store(true);
    startEnded->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(exists(confirmed)) << "ended beside a running client";
    clientRuns->store(false);
    // The watch decides in the background, so the end is awaited; the 10 seconds are an upper
    // limit, and the wait stops as soon as the process is gone.
    EXPECT_TRUE(within(10, [&] { return !exists(confirmed); })) << "outlived its client";
    EXPECT_TRUE(fake.calls("wineserver").empty());
}

// The watches' owner ends what they still watch as it goes, whatever the client does meanwhile:
// a helper beside a running client is ended with its watch (without waiting for the bottle, nor
// for the watch's next look), and one confirmed after the owner stopped is ended at once.
TEST(SteamLauncherTests, TheWatchesEndTheirHelpersWithTheirOwner) {
    test::FakeWineRuntime fake;
    TempDir dir("steam-sign-in-watches");
    const Bottle bottle{"main", dir / "main"};
    // The start is over from the beginning, so the client's state and the owner are all that is
    // left to decide.
    const auto startEnded = std::make_shared<std::atomic<bool>>(true);
    // With an hour for each time and a client that keeps running, the watch has no reason of its
    // own to act during the test. If the helper ends, the owner ended it.
    const SteamLauncher::SignInHelper::Watch watch{
        .pollSeconds = 3600, .goneAfterSeconds = 3600, .settleSeconds = 3600, .clientRuns = [] { return true; }};
    const auto confirmed = [&](SignInHelperWatches& watches) {
        RunningProcess process = ShellRunner::spawn("/bin/sleep", {"60"}, {});
        // Read before the move; afterwards the process object no longer belongs to this function.
        const pid_t pid = process.pid();
        SteamLauncher::SignInHelper(watches, std::move(process), fake.runtime(), bottle, startEnded, watch).confirm();
        return pid;
    };

    pid_t watched = 0;
    {
        // The inner scope is the owner's lifetime; its end is the event under test.
        SignInHelperWatches watches;
        watched = confirmed(watches);
        EXPECT_TRUE(exists(watched)) << "ended beside a running client";
    }
    EXPECT_FALSE(exists(watched)) << "outlived the owner of its watch";

    SignInHelperWatches stopped;
    stopped.stop();
    // Confirming after stop() must end the process before confirm() and the helper's destruction
    // are through, because no watch is left to do it later.
    EXPECT_FALSE(exists(confirmed(stopped))) << "watched by an owner that had stopped";
    EXPECT_TRUE(fake.calls("wineserver").empty());
}

// The bottle has its drive_c but no steam.exe. Both entry points have to notice this before they
// report a line, call Wine or change a setting.
TEST(SteamLauncherTests, NothingIsTouchedWithoutSteam) {
    ShutdownFixture fixture;
    SignInHelperWatches watches;
    try {
        SteamLauncher::launchClient({.runtime = fixture.fake.runtime(), .bottle = fixture.bottle, .onLine = fixture.onLine},
                                    watches);
        ADD_FAILURE() << "started";
    } catch (const SteamError& error) {
        EXPECT_EQ(error.kind(), SteamError::Kind::notInstalled);
    }
    // Asks for the overlay on purpose: switching it reports a line of its own, so the empty list
    // below shows that the missing client was noticed first.
    EXPECT_THROW(SteamLauncher::launchGame({.appID = 570, .runtime = fixture.fake.runtime(), .bottle = fixture.bottle,
                                            .steamOverlayEnabled = true},
                                           watches),
                 SteamError);
    EXPECT_TRUE(fixture.lines.empty());
    EXPECT_TRUE(fixture.fake.calls().empty());
}

TEST(SteamLauncherTests, BottleHardeningWritesThreeValues) {
    test::FakeWineRuntime fake;
    TempDir dir("steam-hardening");
    SteamLauncher::applyBottleHardening(fake.runtime(), {"main", dir / "main"}, {}, SyncMode::automatic);
    const auto calls = fake.calls("wine");
    // Guards the indexing below; with fewer calls the test stops here.
    ASSERT_EQ(calls.size(), 3u);
    // The whole command is pinned, including both %ld placeholders that Windows fills in when it
    // starts the debugger.
    EXPECT_EQ(calls[1].arguments,
              (std::vector<std::string>{"reg", "add", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug",
                                        "/v", "Debugger", "/t", "REG_SZ", "/d", "winedbg --auto %ld %ld", "/f"}));
    // Argument 2 is the registry key, after "reg" and "add".
    EXPECT_EQ(calls[2].arguments[2], "HKCU\\Software\\Wine\\WineDbg");
}

TEST(SteamLauncherTests, RequiredServicesStartOnceEachAndMustRun) {
    TempDir dir("steam-services");
    const Bottle bottle{"main", dir / "main"};
    std::vector<std::string> lines;
    const auto onLine = [&](const std::string& line) { lines.push_back(line); };
    {
        test::FakeWineRuntime fake;
        // The same answer serves both the start and the query, so a service counts as running at
        // the first query.
        fake.setWineAnswer({.exitCode = 0, .output = "STATE : 4 RUNNING\n"});
        // Names are trimmed, blank ones dropped and repeats ignored without regard to case: "  Foo
        // " and "foo" are one service, and "" is none. That leaves Foo and Bar.
        SteamLauncher::preStartLauncherServices(1, {"  Foo ", "foo", "", "Bar"}, fake.runtime(), bottle, {},
                                                SyncMode::automatic, onLine);
        const auto calls = fake.calls("wine");
        // Two services with one start and one query each. The starts are therefore at positions 0
        // and 2.
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"sc", "start", "Foo"}));
        EXPECT_EQ(calls[2].arguments, (std::vector<std::string>{"sc", "start", "Bar"}));
        EXPECT_EQ(lines[1], "==> Required service \"Foo\" is RUNNING.");
    }
    {
        test::FakeWineRuntime fake;
        // The text says RUNNING but the command fails with 5. Both have to be right before a
        // service is accepted.
        fake.setWineAnswer({.exitCode = 5, .output = "RUNNING\n"});
        try {
            SteamLauncher::preStartLauncherServices(1, {"Foo"}, fake.runtime(), bottle, {}, SyncMode::automatic, {});
            ADD_FAILURE() << "accepted";
        } catch (const SteamError& error) {
            EXPECT_EQ(error.description(),
                      "Required Windows service \"Foo\" did not reach RUNNING state (start exit 5, query exit 5).");
        }
        EXPECT_EQ(fake.calls("wine").size(), 2u) << "a RUNNING answer ends the polling at once";
    }
}

// bottleExecutable turns a path from a compatibility profile into a file below drive_c. It trims
// blanks and accepts backslashes, rejects drive letters, absolute paths, ".." and blank text as
// unsafe, and then requires a regular file that really lies inside drive_c.
TEST(SteamLauncherTests, PrelaunchPathMustStayInsideDriveC) {
    TempDir dir("steam-prelaunch-path");
    const Bottle bottle{"main", dir / "main"};
    dir.write("main/drive_c/Program Files/Rockstar Games/Launcher/Launcher.EXE", "MZ");
    // A folder with an .exe name, to show that existing is not enough.
    fs::create_directories(dir / "main/drive_c/Folder.exe");
    fs::create_directories(dir / "outside");
    dir.write("outside/Evil.exe", "MZ");
    // "link/Evil.exe" looks harmless as text and exists, but resolves to a place outside the
    // bottle. A check of the text alone would accept it.
    fs::create_directory_symlink(dir / "outside", dir / "main/drive_c/link");
    struct Case {
        const char* path;
        // The two beginnings tell a path refused by its form from one that was looked up and not
        // accepted.
        const char* failure; // the beginning of the error, or nullptr when accepted
    } cases[] = {
        {"  Program Files\\Rockstar Games\\Launcher\\Launcher.EXE ", nullptr},
        {"C:\\Program Files\\x.exe", "The compatibility profile contains an unsafe"},
        {"Program Files/../../x.exe", "The compatibility profile contains an unsafe"},
        {"/etc/x.exe", "The compatibility profile contains an unsafe"},
        {"   ", "The compatibility profile contains an unsafe"},
        {"Folder.exe", "The required launcher executable was not found"},
        {"link/Evil.exe", "The required launcher executable was not found"},
        {"Missing.exe", "The required launcher executable was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (!c.failure) {
            EXPECT_EQ(SteamLauncher::bottleExecutable(c.path, bottle),
                      dir / "main/drive_c/Program Files/Rockstar Games/Launcher/Launcher.EXE");
            continue;
        }
        try {
            SteamLauncher::bottleExecutable(c.path, bottle);
            ADD_FAILURE() << "accepted";
        } catch (const SteamError& error) {
            // rfind with position 0 can match at the start only, which makes it a "begins with"
            // test.
            EXPECT_EQ(error.description().rfind(c.failure, 0), 0u) << error.description();
            // The message ends with the path exactly as it was given, with its blanks, so the user
            // finds the same text in the profile.
            EXPECT_EQ(error.description().substr(error.description().size() - std::string(c.path).size()), c.path);
        }
    }
}

TEST(SteamLauncherTests, RockstarSessionsAndReadiness) {
    // Three sessions: "early" has no process id before it, "first" follows 77 and "second" follows
    // 88. The spelling of the markers varies on purpose, since they are matched without regard to
    // case.
    const std::string log = "[startupinfo] Session ID: early\n"
                            "[StartupInfo] Process ID: 77\n"
                            "[startupinfo] Session ID: first\n"
                            "Handshake received from service.\n"
                            "[startupinfo] Process ID: 88\n"
                            "[startupinfo] Session ID: second\n"
                            "handshake received from service.\n"
                            "Player is now signed in";
    // The latest session wins and takes its process id from the line before it. Its text begins at
    // its own "Session ID" line, so the handshake of "first" cannot make "second" look ready.
    const auto session = SteamLauncher::rockstarLauncherSession(log);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionID, "second");
    EXPECT_EQ(session->processID, 88);
    EXPECT_EQ(session->sessionText,
              "[startupinfo] Session ID: second\nhandshake received from service.\nPlayer is now signed in");
    EXPECT_TRUE(SteamLauncher::rockstarLauncherIsReady(session->sessionText));
    // The handshake alone is not enough; a sign-in or "went online" message has to be there as
    // well.
    EXPECT_FALSE(SteamLauncher::rockstarLauncherIsReady("Handshake received from service."));
    EXPECT_TRUE(SteamLauncher::rockstarLauncherIsReady("HANDSHAKE RECEIVED FROM SERVICE.\nPresence Event :: Went Online"));
    // A session without a process id cannot be matched to a live launcher, so it yields nothing.
    EXPECT_FALSE(SteamLauncher::rockstarLauncherSession("[startupinfo] Session ID: alone\n"));

    const std::vector<SteamLauncher::RockstarLauncherLog> logs{{"/a", log, {}}};
    // The second argument lists sessions to ignore, the third the launcher's live process ids. The
    // log counts if its session is not ignored and its id, here 88, is alive.
    EXPECT_TRUE(SteamLauncher::rockstarLauncherIsReady(logs, {}, {88}));
    EXPECT_FALSE(SteamLauncher::rockstarLauncherIsReady(logs, {"second"}, {88}));
    // 77 belongs to the earlier session, so a process with that id says nothing about the current
    // one.
    EXPECT_FALSE(SteamLauncher::rockstarLauncherIsReady(logs, {}, {77}));
    EXPECT_FALSE(SteamLauncher::rockstarLauncherIsReady(logs, {}, {}));
}

// Reads the second quoted field of rows whose first field names the launcher, in any capitals. A
// row without a numeric id and the INFO line are skipped, and so is another program's row. The
// comma inside "12,345 K" is part of a quoted field and does not split it.
TEST(SteamLauncherTests, TaskListCSV) {
    // Debian's Wine 8 prints no task list at all; the format is Windows' own.
    const std::string output = "\"Launcher.exe\",\"4242\",\"Console\",\"1\",\"12,345 K\"\r\n"
                               "\"launcher.EXE\",\"17\",\"Console\",\"1\",\"1 K\"\r\n"
                               "\"Other.exe\",\"99\",\"Console\",\"1\",\"1 K\"\r\n"
                               "\"Launcher.exe\",\"not a number\"\r\n"
                               "INFO: No tasks are running which match the specified criteria.\r\n";
    EXPECT_EQ(SteamLauncher::launcherProcessIDsFromCSV(output), (std::set<int64_t>{17, 4242}));
    EXPECT_TRUE(SteamLauncher::launcherProcessIDsFromCSV("").empty());
}

TEST(SteamLauncherTests, PrelaunchReadinessCountsOnlyNewSessionsOfALiveLauncher) {
    test::TempSupportRoot support("steam-prelaunch");
    test::FakeWineRuntime fake;
    const Bottle bottle{"main", support / "Bottles/main"};
    const fs::path launcher = support / "Bottles/main/drive_c/Rockstar/Launcher.exe";
    support.dir().write(fs::relative(launcher, support.path()), "MZ");
    const fs::path logs = support / "Bottles/main/drive_c/users/steamuser/Documents/Rockstar Games/Launcher";
    // Writes the whole log file anew, so the later text replaces the old session instead of
    // following it.
    const auto writeLog = [&](const std::string& text) {
        support.dir().write(fs::relative(logs / "launcher.log", support.path()), text);
    };
    // An old session that was ready and whose process id is live again does not count.
    writeLog("[startupinfo] Process ID: 5\n[startupinfo] Session ID: old\nhandshake received from service.\n"
             " is now signed in\n");
    std::vector<std::string> lines;
    int polls = 0;
    const WineProcess process(fake.runtime(), bottle);
    // Stands in for the query of live launcher processes and also drives the story by call count.
    // Call 1 finds none, so a start is needed. From call 2 on, id 5 lives, at first beside the old
    // log. Call 3 brings a new session that shows its window, and call 5 makes that session ready.
    const auto live = [&]() -> std::set<int64_t> {
        ++polls;
        if (polls == 1) return {}; // not running before the start
        if (polls == 3)
            writeLog("[startupinfo] Process ID: 5\n[startupinfo] Session ID: new\nsocial club ui has started.\n");
        if (polls == 5)
            writeLog("[startupinfo] Process ID: 5\n[startupinfo] Session ID: new\nhandshake received from service.\n"
                     "Presence event :: went online\n");
        // The new process has the same id as the old session in the log, so the id alone cannot
        // tell the two apart; the session does.
        return {5};
    };
    SteamLauncher::preparePrelaunchExecutable("Rockstar\\Launcher.exe", PrelaunchReadiness::rockstarLauncherOnline, 271590,
                                              process, [&](const std::string& l) { lines.push_back(l); }, 10, live);
    EXPECT_EQ(lines.front(), "==> Starting Launcher.exe before Steam forwards the game launch\u2026");
    // Searched for instead of compared by position, because other lines may stand between the
    // first and the last.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "==> Rockstar sign-in window is ready; complete sign-in if prompted."),
              lines.end());
    EXPECT_EQ(lines.back(), "==> Rockstar Games Launcher is signed in and ready.");
    // Fewer than 5 looks would mean that the old session or the half-ready new one had been
    // accepted.
    EXPECT_GE(polls, 5);
    const auto calls = fake.calls("wine");
    // One call in all: the launcher is started once and not again while the wait goes on.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"start", "/unix", launcher.string()}));

    // Already running and ready: nothing is started.
    fake.clearCalls();
    lines.clear();
    // The log still holds the ready session "new", and id 5 is alive at the first look. Sessions
    // from before the call count here, because the launcher they belong to is already running.
    SteamLauncher::preparePrelaunchExecutable("Rockstar/Launcher.exe", PrelaunchReadiness::rockstarLauncherOnline, 1,
                                              process, [&](const std::string& l) { lines.push_back(l); }, 10,
                                              [] { return std::set<int64_t>{5}; });
    EXPECT_EQ(lines, std::vector<std::string>{"==> Rockstar Games Launcher is already signed in and ready."});
    EXPECT_TRUE(fake.calls().empty());
}

// A bottle with Steam's files but no Wine process: the launch stops at the direct-mode checks,
// which come before any client is started.
struct IdleSteamBottle {
    test::TempSupportRoot support{"steam-direct"};
    test::FakeWineRuntime fake;
    test::SteamBottle steam{support / "Bottles/main"};
    // The folder named by installdir in the manifest below; both have to agree for the game to be
    // found.
    fs::path game = steam.steamapps / "common/Stand In Game";
    std::vector<std::string> lines;
    SignInHelperWatches signInHelpers;

    IdleSteamBottle() {
        support.dir().write(fs::relative(steam.client / "steam.exe", support.path()), "MZ");
        // The manifest makes app 570 an installed game, so a launch gets as far as the check of
        // its executable.
        support.dir().write(fs::relative(steam.steamapps / "appmanifest_570.acf", support.path()),
                            "\"AppState\"\n{\n\t\"appid\"\t\"570\"\n\t\"name\"\t\"Stand In\"\n\t\"StateFlags\"\t\"4\"\n"
                            "\t\"installdir\"\t\"Stand In Game\"\n}\n");
        support.dir().write(fs::relative(game / "bin/game.exe", support.path()), "MZ");
        // This fixture carries the stored overlay switch that the last test reads and changes.
        steam.copyFixture("localconfig/account-1001.vdf", steam.client / "userdata/1001/config/localconfig.vdf");
    }

    // Leaves steamOverlayEnabled unset; a test about the overlay sets it on the returned value.
    SteamLauncher::GameLaunch launch(const std::string& directExe) {
        return {.appID = 570,
                .runtime = fake.runtime(),
                .bottle = steam.bottle,
                .gameRuntime = fake.runtime(),
                .directExe = directExe,
                .onLine = [this](const std::string& line) { lines.push_back(line); }};
    }

    // Gives the text of the SteamError that ended the launch, or an empty text if it returned.
    // Other exception types pass through and fail the test.
    std::string failure(const SteamLauncher::GameLaunch& launch) {
        try {
            SteamLauncher::launchGame(launch, signInHelpers);
        } catch (const SteamError& error) {
            return error.description();
        }
        return "";
    }
};

TEST(SteamLauncherTests, DirectExecutableMustExistInsideTheGameFolder) {
    IdleSteamBottle idle;
    fs::create_directories(idle.support / "outside");
    idle.support.dir().write("outside/evil.exe", "MZ");
    // Lies inside the game folder by name but leads to a program outside it.
    fs::create_directory_symlink(idle.support / "outside", idle.game / "link");
    const std::string outside = "The compatibility profile's direct executable resolves outside the game's install directory.";
    struct Case {
        const char* directExe;
        std::string failure;
    } cases[] = {
        {"..\\..\\appmanifest_570.acf", outside},
        {"link/evil.exe", outside},
        {"../other/game.exe", "Game files for app 570 were not found (expected ../other/game.exe inside Stand In Game). "
                              "Verify the game files in Steam and try again."},
    };
    // The first path climbs from common/Stand In Game to steamapps, where the manifest exists, so
    // it is refused as outside. The third also climbs out, but nothing exists there, and it is
    // reported as missing files.
    for (const auto& c : cases) EXPECT_EQ(idle.failure(idle.launch(c.directExe)), c.failure) << c.directExe;
    EXPECT_TRUE(idle.fake.calls("wineserver").empty()) << "no client may be started or swept";
}

TEST(SteamLauncherTests, OverlaySwitchIsWrittenWithoutAStopWhenNothingRuns) {
    IdleSteamBottle idle;
    // Stored "0" for app 570: asking for it off changes nothing and says nothing.
    auto launch = idle.launch("missing.exe");
    launch.steamOverlayEnabled = false;
    // The launch fails on the missing executable, which is of no interest here; the result is
    // dropped and the lines are what counts.
    idle.failure(launch);
    EXPECT_TRUE(idle.lines.empty());

    launch.steamOverlayEnabled = true;
    // The launch still fails on missing.exe, yet the setting was changed. The overlay step comes
    // before the check of the executable and is not taken back.
    EXPECT_EQ(idle.failure(launch).rfind("Game files for app 570", 0), 0u);
    EXPECT_EQ(idle.lines, std::vector<std::string>{"==> Steam Overlay enabled for app 570"});
    // Reads the setting back from the bottle's files, so the reported line is backed by a real
    // change. An empty optional would not equal true.
    EXPECT_EQ(SteamLocalConfig::overlayEnabled(570, idle.steam.bottle), true);
}

} // namespace
} // namespace kw
