/*
 * Checks the two things that hold an app update back. The first test compares the reason and the
 * permission that a set of four readiness flags yields. The second walks one gate through unsafe,
 * safe and unsafe again, and its steps must stay in order because each relies on the state the
 * step before it left.
 */
#include "Updates/AppUpdateReadiness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kw;

TEST(AppUpdateReadiness, WaitingReasonsInTheirOrder) {
    const std::string recovery = "Checking the installed compatibility engine before updating.";
    const std::string setup = "Automatic updates will start after one-time setup finishes.";
    const std::string engine = "Automatic updates are waiting for the compatibility engine to be ready.";
    struct Case {
        AppUpdateReadiness readiness;
        std::optional<std::string> reason;
    };
    // An earlier reason hides a later one. {true, false, true, false} waits for the engine, but
    // turning on the last flag makes it wait for setup although the second flag is still false.
    const std::vector<Case> cases = {
        {{false, false, false, false}, recovery},
        {{false, true, true, false}, recovery},
        {{true, false, true, false}, engine},
        {{true, false, true, true}, setup},
        {{true, true, true, true}, setup},
        {{true, true, false, false}, setup},
        {{true, true, true, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto& r = c.readiness;
        SCOPED_TRACE(::testing::Message() << r.localRecoveryComplete << r.engineInstalled << r.setupComplete
                                          << r.setupInProgress);
        EXPECT_EQ(r.waitingReason(), c.reason);
        EXPECT_EQ(r.permitsUpdates(), !c.reason.has_value());
    }
}

TEST(UpdateInstallGate, HoldsTheLatestInstallAndReleasesItOnce) {
    UpdateInstallGate gate;
    std::vector<std::string> ran;
    EXPECT_FALSE(gate.isSafeForRelaunch());
    // True tells the caller that the gate kept the callback. The next call replaces it, so "first"
    // is dropped.
    EXPECT_TRUE(gate.postponeIfUnsafe([&] { ran.push_back("first"); }));
    EXPECT_TRUE(gate.postponeIfUnsafe([&] { ran.push_back("second"); }));
    EXPECT_TRUE(gate.hasPendingInstall());

    EXPECT_FALSE(gate.updateSafety(false));
    EXPECT_TRUE(gate.hasPendingInstall());

    auto released = gate.updateSafety(true);
    // The callback is handed back and not run by the gate, so `ran` stays empty until the test
    // calls it.
    ASSERT_TRUE(released);
    (*released)();
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
    EXPECT_FALSE(gate.hasPendingInstall());
    EXPECT_FALSE(gate.updateSafety(true));

    // Safe: nothing is held and the caller installs at once.
    EXPECT_FALSE(gate.postponeIfUnsafe([&] { ran.push_back("third"); }));
    EXPECT_FALSE(gate.hasPendingInstall());
    // Turning unsafe again holds the next one.
    EXPECT_FALSE(gate.updateSafety(false));
    EXPECT_TRUE(gate.postponeIfUnsafe([&] { ran.push_back("fourth"); }));
    EXPECT_TRUE(gate.hasPendingInstall());
}
