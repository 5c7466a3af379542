/*
 * Checks how the client's bootstrap log is judged and how the no-kill switch is read. Both log
 * checks take the whole log text plus a baseline, the text as it stood before the start in
 * question, and answer for what follows it. The switch is read from a map passed in and from the
 * process environment, which the test changes and then clears.
 */
#include "Steam/SteamClientBootstrap.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Support/SteamBottle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kw {
namespace {

std::string bootstrapFixture(const char* name) { return readFile(test::steamFixture(std::string("bootstrap/") + name)); }

TEST(SteamClientBootstrapTests, JudgesOnlyWhatThisStartWrote) {
    const std::string earlier = bootstrapFixture("earlier-run.txt");
    struct Case {
        const char* log;
        std::string baseline;
        bool awaiting, verified;
    };
    // No case expects both answers to be true: a log shows a client that is waiting, one that is
    // verified, or neither.
    const Case cases[] = {
        // The earlier run alone ended in an update and a shutdown: judged whole it is waiting.
        {"earlier-run.txt", "", true, false},
        {"earlier-run.txt", earlier, false, false}, // nothing new was written
        {"awaiting-relaunch.txt", earlier, true, false},
        {"shutdown-before-update.txt", earlier, false, false},
        {"verified.txt", earlier, false, true},
        {"verified-then-updating.txt", earlier, false, false},
        {"relaunched.txt", earlier, false, false},
        // A log Steam rewrote meanwhile no longer begins with the baseline and is judged whole.
        {"verified.txt", "a log that Steam replaced", false, true},
    };
    for (const auto& c : cases) {
        const std::string text = bootstrapFixture(c.log);
        EXPECT_EQ(SteamClientBootstrap::awaitingRelaunch(text, c.baseline), c.awaiting) << c.log;
        EXPECT_EQ(SteamClientBootstrap::verifiedClient(text, c.baseline), c.verified) << c.log;
    }
}

TEST(SteamClientBootstrapTests, OnlyBlankTextMayFollowTheShutdown) {
    // Ends right after Shutdown with no line end, so the first two checks can each add their own
    // ending.
    const std::string run = "Startup - Steam Client launched with: x\nUpdate complete, launching Steam...\nShutdown";
    EXPECT_TRUE(SteamClientBootstrap::awaitingRelaunch(run + "\r\n\n  \t", ""));
    EXPECT_FALSE(SteamClientBootstrap::awaitingRelaunch(run + "\nShutdown complete", ""));
    // Without a startup line, an update and a shutdown do not count as a waiting client.
    EXPECT_FALSE(SteamClientBootstrap::awaitingRelaunch("Update complete, launching Steam...\nShutdown\n", ""));
    EXPECT_FALSE(SteamClientBootstrap::verifiedClient("", ""));
}

TEST(SteamClientBootstrapTests, NoKillSwitchValues) {
    // Case and surrounding white space are ignored, so " Yes " and "ON\n" count, while "enabled"
    // and even "2" leave the switch off.
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"true", true}, {" Yes ", true}, {"ON\n", true},
        {"enabled", false}, {"2", false}, {"", false}, {"0", false},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(SteamDiagnosticMode::noKillEnabled({{SteamDiagnosticMode::noKillEnvironmentKey, value}}), expected)
            << value;
        ::setenv(SteamDiagnosticMode::noKillEnvironmentKey, value, 1);
        EXPECT_EQ(SteamDiagnosticMode::noKillEnabled(), expected) << value;
    }
    ::unsetenv(SteamDiagnosticMode::noKillEnvironmentKey);
    // The variable is now absent, a separate case from the empty value in the table.
    EXPECT_FALSE(SteamDiagnosticMode::noKillEnabled());
    EXPECT_FALSE(SteamDiagnosticMode::noKillEnabled({{"OTHER", "1"}}));
}

} // namespace
} // namespace kw
