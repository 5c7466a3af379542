// Crash safety, shown by killing: each transaction runs in a child process that SIGKILLs itself
// at one step boundary (every write, copy, rename and removal, and every per-file hook); the
// parent then recovers and requires the bottle's graphics files to be the state before or the
// state after, byte for byte, with no journal, no transaction folder and no temporary copy left.

#include "GraphicsActivationTestSupport.hpp"
#include "Foundation/StepBoundary.hpp"

#include <csignal>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

using Step = std::function<void(ActivationFixture&, const GSA::PublishHook&)>;

struct Transaction {
    std::string name;
    Step arrange; // brings a fresh bottle into the starting state
    Step run;     // the transaction under test
};

int boundaries = 0;
int killAt = -1;

void boundary() {
    ++boundaries;
    if (boundaries == killAt) ::kill(::getpid(), SIGKILL);
}

GSA::PublishHook countingHook() {
    return [](int, const fs::path&) { boundary(); };
}

class ActivationCrashTest : public ::testing::Test {
protected:
    TempSupportRoot support{"crash-support"};

    // Runs `t` once to count its boundaries and learn the state after; then once per boundary
    // in a child killed there. Returns the number of kill points.
    int killAtEveryBoundary(const Transaction& t, const std::vector<ActivationOutcome>& extraAllowed = {}) {
        ScratchDir referenceDir("crash-reference");
        ActivationFixture reference(referenceDir.path(), false);
        t.arrange(reference, {});
        const ActivationOutcome before = outcomeOf(reference);
        boundaries = 0;
        killAt = -1;
        StepBoundary::setHookForTesting([](std::string_view) { boundary(); });
        t.run(reference, countingHook());
        StepBoundary::setHookForTesting({});
        const int total = boundaries;
        const ActivationOutcome after = outcomeOf(reference);
        EXPECT_GT(total, 0) << t.name;

        for (int k = 1; k <= total; ++k) {
            ScratchDir caseDir("crash-case");
            ActivationFixture fx(caseDir.path(), false);
            t.arrange(fx, {});
            const pid_t child = ::fork();
            if (child == 0) {
                boundaries = 0;
                killAt = k;
                StepBoundary::setHookForTesting([](std::string_view) { boundary(); });
                try {
                    t.run(fx, countingHook());
                } catch (...) {
                    ::_exit(2);
                }
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << t.name << " kill point " << k;

            GSA::recoverInterruptedTransactionIfNeeded(fx.bottle, alwaysIdle);
            const ActivationOutcome recovered = outcomeOf(fx);
            bool allowed = recovered == before || recovered == after;
            for (const auto& extra : extraAllowed) allowed = allowed || recovered == extra;
            EXPECT_TRUE(allowed) << t.name << ": kill point " << k << " of " << total
                                 << " left a state that is neither before nor after";
            const fs::path graphics = fx.bottle.prefix / ".halvorn/graphics";
            EXPECT_FALSE(fs::exists(graphics / "activation-journal.json")) << t.name << " kill point " << k;
            EXPECT_TRUE(!fs::exists(graphics / "transactions") || fs::is_empty(graphics / "transactions"))
                << t.name << " kill point " << k;
            // The next operation works from whatever state recovery left.
            t.run(fx, {});
            EXPECT_EQ(outcomeOf(fx), after) << t.name << " kill point " << k << ": rerun";
        }
        if (!HasFailure()) std::cout << "[ kill points ] " << t.name << ": " << total << ", every one recovered\n";
        return total;
    }
};

TEST_F(ActivationCrashTest, ActivatingDXVKInAFreshBottle) {
    killAtEveryBoundary({"activate dxvk (fresh bottle)", [](ActivationFixture&, const GSA::PublishHook&) {},
                         [](ActivationFixture& fx, const GSA::PublishHook& hook) {
                             activateStack(fx, GraphicsStack::dxvk, hook);
                         }});
}

TEST_F(ActivationCrashTest, SwitchingFromDXVKToVKD3D) {
    killAtEveryBoundary({"switch dxvk -> vkd3d",
                         [](ActivationFixture& fx, const GSA::PublishHook&) {
                             activateStack(fx, GraphicsStack::dxvk, {});
                         },
                         [](ActivationFixture& fx, const GSA::PublishHook& hook) {
                             activateStack(fx, GraphicsStack::vkd3d, hook);
                         }});
}

TEST_F(ActivationCrashTest, ActivatingDXMT) {
    killAtEveryBoundary({"activate dxmt",
                         [](ActivationFixture& fx, const GSA::PublishHook&) {
                             activateStack(fx, GraphicsStack::dxvkMacOS, {});
                         },
                         [](ActivationFixture& fx, const GSA::PublishHook& hook) {
                             activateStack(fx, GraphicsStack::dxmt, hook);
                         }});
}

TEST_F(ActivationCrashTest, RestoringTheBaseline) {
    killAtEveryBoundary({"restore baseline after vkd3d",
                         [](ActivationFixture& fx, const GSA::PublishHook&) {
                             activateStack(fx, GraphicsStack::vkd3d, {});
                         },
                         [](ActivationFixture& fx, const GSA::PublishHook& hook) {
                             GSA::restoreBaselineForTesting(fx.bottle, alwaysIdle, hook, {});
                         }});
}

TEST_F(ActivationCrashTest, MakingWinemetalResident) {
    // Residency is two independent atomic placements, not one transaction: after a kill
    // between them the system32 copy may stand alone, each file whole.
    ScratchDir midDir("crash-mid");
    ActivationFixture mid(midDir.path(), false);
    const auto dxmt = *mid.dxmt();
    mid.write("drive_c/windows/system32/winemetal.dll",
              slurp(dxmt.payloadRoot / ("v" + dxmt.receipt.version + "/x86_64-windows/winemetal.dll")));
    killAtEveryBoundary({"winemetal residency", [](ActivationFixture&, const GSA::PublishHook&) {},
                         [](ActivationFixture& fx, const GSA::PublishHook&) {
                             GSA::ensureDXMTWinemetalResident(fx.bottle, *fx.dxmt(), alwaysIdle);
                         }},
                        {outcomeOf(mid)});
}

TEST_F(ActivationCrashTest, RepairingReceiptlessDXMTOrphans) {
    // The repair is two transactions (adopt by a DXMT activation, then restore); a kill between
    // them leaves the committed DXMT activation, a state of its own.
    ScratchDir midDir("crash-mid");
    ActivationFixture mid(midDir.path(), false);
    GSA::ensureDXMTWinemetalResident(mid.bottle, *mid.dxmt(), alwaysIdle);
    activateStack(mid, GraphicsStack::dxmt, {});
    killAtEveryBoundary({"dxmt orphan repair",
                         [](ActivationFixture& fx, const GSA::PublishHook&) {
                             GSA::ensureDXMTWinemetalResident(fx.bottle, *fx.dxmt(), alwaysIdle);
                         },
                         [](ActivationFixture& fx, const GSA::PublishHook&) {
                             if (GSA::isBaselineRestored(fx.bottle)) {
                                 GSA::repairReceiptlessVerifiedDXMTOrphans(fx.bottle, *fx.dxmt(), alwaysIdle);
                             } else {
                                 GSA::restoreBaseline(fx.bottle, alwaysIdle);
                             }
                         }},
                        {outcomeOf(mid)});
}

} // namespace
} // namespace kw::test
