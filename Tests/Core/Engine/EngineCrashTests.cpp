// Crash safety: every engine transaction runs in a child process that is SIGKILLed at each of its
// step boundaries in turn; then recovery runs here and the slots, state file and journals must
// show either the old engine or the new one, and the next engine operation must work.

#include "EngineTestSupport.hpp"

#include "Support/KillAtStep.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

namespace {

// Every boundary the transaction passes when nothing goes wrong.
std::vector<std::string> boundariesOf(const std::function<void()>& setUp, const std::function<void()>& transaction) {
    setUp();
    const auto outcome = runKilledAtStep(transaction, -1);
    EXPECT_FALSE(outcome.killed());
    return outcome.boundaries;
}

void expectUsableEngine() { EXPECT_TRUE(engineIsUsable()); }

// Kills `transaction` at each of its boundaries in turn (after a fresh `setUp`), recovers, checks
// that no journal, working folder or unusable engine is left, and hands the outcome to `judge`.
// Gives the number of boundaries covered.
size_t killAtEveryBoundary(const std::function<void()>& setUp, const std::function<void()>& transaction,
                           const std::function<void(const EngineSnapshot&)>& judge) {
    const auto boundaries = boundariesOf(setUp, transaction);
    for (size_t i = 0; i < boundaries.size(); ++i) {
        SCOPED_TRACE("killed at " + boundaries[i]);
        setUp();
        const auto outcome = runKilledAtStep(transaction, static_cast<long>(i));
        EXPECT_TRUE(outcome.killed());
        if (!outcome.killed() || outcome.boundaries.empty()) continue;
        EXPECT_EQ(outcome.boundaries.back(), boundaries[i]);
        EXPECT_NO_THROW(EngineUpdateManager::recoverIfNeeded(quietLog));
        const auto after = EngineSnapshot::take();
        EXPECT_FALSE(after.updateJournal);
        EXPECT_FALSE(after.rollbackJournal);
        EXPECT_TRUE(after.transient.empty()) << after.transient.front();
        expectUsableEngine();
        judge(after);
    }
    return boundaries.size();
}

FakeEngine engineWithPayload(const std::string& payload) {
    FakeEngine engine;
    engine.payload = payload;
    return engine;
}

// Starts a case over: the support folder's only engine is the active one with payload "old".
void onlyTheOldEngine(EngineSandbox& sandbox) {
    fs::remove_all(sandbox.root / "Runtime");
    sandbox.installActive(engineWithPayload("old"));
}

} // namespace

TEST(EngineCrash, InstallKilledAtEveryBoundaryLeavesTheOldOrTheNewEngine) {
    EngineSandbox sandbox;
    const auto keptAndManifest = sandbox.keptRelease(2, "rev-2");
    const auto& kept = keptAndManifest.first;
    const auto& manifest = keptAndManifest.second;

    auto setUp = [&] { onlyTheOldEngine(sandbox); };
    auto install = [&] { sandbox.manager().installArchive(kept, manifest, quietLog); };
    int oldOutcomes = 0;
    int newOutcomes = 0;
    const size_t points = killAtEveryBoundary(setUp, install, [&](const EngineSnapshot& after) {
        if (after.activePayload == "old") {
            ++oldOutcomes;
            EXPECT_FALSE(after.state);
            // Not wedged: the same update goes through now.
            EXPECT_NO_THROW(install());
            EXPECT_EQ(EngineSnapshot::take().activePayload, "payload of rev-2");
            return;
        }
        ++newOutcomes;
        EXPECT_EQ(after.activePayload, "payload of rev-2");
        ASSERT_TRUE(after.state);
        EXPECT_EQ(after.state->active.revision, "rev-2");
        EXPECT_EQ(after.previousPayload, "old") << "the replaced engine must stay available for rollback";
        EXPECT_NO_THROW(EngineUpdateManager::rollback(quietLog));
        EXPECT_EQ(EngineSnapshot::take().activePayload, "old");
    });
    EXPECT_GE(points, 8u);
    EXPECT_GT(oldOutcomes, 0);
    EXPECT_GT(newOutcomes, 0);
    std::cout << "[ kill points ] install: " << points << "\n";
}

TEST(EngineCrash, AutomaticRollbackKilledAtEveryBoundaryLeavesTheOldEngine) {
    EngineSandbox sandbox;
    const auto archiveAndManifest = sandbox.flakyRelease(2, "rev-2");
    const auto& archive = archiveAndManifest.first;
    const auto& manifest = archiveAndManifest.second;
    auto setUp = [&] { onlyTheOldEngine(sandbox); };
    auto install = [&] { sandbox.manager().installArchive(archive, manifest, quietLog); };
    const auto boundaries = boundariesOf(setUp, install);
    ASSERT_NE(std::find(boundaries.begin(), boundaries.end(), "install.rollback.state-restored"), boundaries.end());
    const size_t points = killAtEveryBoundary(setUp, install, [](const EngineSnapshot& after) {
        EXPECT_EQ(after.activePayload, "old");
        EXPECT_FALSE(after.state);
    });
    std::cout << "[ kill points ] install with automatic rollback: " << points << "\n";
}

TEST(EngineCrash, RollbackKilledAtEveryBoundaryLeavesOneEngineOfEachSlot) {
    EngineSandbox sandbox;
    const auto keptAndManifest = sandbox.keptRelease(2, "rev-2");
    const auto& kept = keptAndManifest.first;
    const auto& manifest = keptAndManifest.second;
    auto setUp = [&] {
        onlyTheOldEngine(sandbox);
        sandbox.manager().installArchive(kept, manifest, quietLog);
    };
    auto rollback = [] { EngineUpdateManager::rollback(quietLog); };
    const size_t points = killAtEveryBoundary(setUp, rollback, [](const EngineSnapshot& after) {
        ASSERT_TRUE(after.state);
        if (after.activePayload == "old") {
            EXPECT_EQ(after.previousPayload, "payload of rev-2");
            EXPECT_EQ(after.state->active.revision, "wine11-msync-cp28");
        } else {
            EXPECT_EQ(after.activePayload, "payload of rev-2");
            EXPECT_EQ(after.previousPayload, "old");
            EXPECT_EQ(after.state->active.revision, "rev-2");
        }
        // Not wedged: the next rollback swaps the two again.
        EXPECT_NO_THROW(EngineUpdateManager::rollback(quietLog));
        EXPECT_NE(EngineSnapshot::take().activePayload, after.activePayload);
    });
    EXPECT_GE(points, 6u);
    std::cout << "[ kill points ] rollback: " << points << "\n";
}

TEST(EngineCrash, RecoveryKilledWhileItUndoesWorkIsRecoveredAgain) {
    EngineSandbox sandbox;
    const auto keptAndManifest = sandbox.keptRelease(2, "rev-2");
    const auto& kept = keptAndManifest.first;
    const auto& manifest = keptAndManifest.second;
    auto recover = [] { EngineUpdateManager::recoverIfNeeded(quietLog); };

    // An update stopped after its second rename, then a recovery killed at each of its steps.
    auto interruptedUpdate = [&] {
        onlyTheOldEngine(sandbox);
        const auto outcome = runKilledAtStep([&] { sandbox.manager().installArchive(kept, manifest, quietLog); }, -1);
        ASSERT_FALSE(outcome.killed());
        // Re-create the interrupted point by hand from the finished install: the new engine active,
        // the old one in the slot, the journal present, the state as before.
        fs::remove(EngineUpdateManager::stateURL());
        writeFileAtomically(EngineUpdateManager::pendingUpdateURL(),
                            EnginePendingTransaction{"wine11-msync-cp28", "rev-2"}.encode());
    };
    // A rollback stopped after all three renames (state not yet written), recovered the same way.
    auto interruptedRollback = [&] {
        onlyTheOldEngine(sandbox);
        sandbox.manager().installArchive(kept, manifest, quietLog);
        int index = 0;
        std::vector<std::string> steps;
        const auto probe = runKilledAtStep([] { EngineUpdateManager::rollback(quietLog); }, -1);
        steps = probe.boundaries;
        // Undo the finished rollback and redo it up to its third rename only.
        onlyTheOldEngine(sandbox);
        sandbox.manager().installArchive(kept, manifest, quietLog);
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i] == "rollback.third-rename") index = static_cast<int>(i);
        }
        ASSERT_TRUE(runKilledAtStep([] { EngineUpdateManager::rollback(quietLog); }, index).killed());
    };

    int points = 0;
    for (const auto& [label, arrange] :
         std::vector<std::pair<std::string, std::function<void()>>>{{"update", interruptedUpdate},
                                                                     {"rollback", interruptedRollback}}) {
        arrange();
        const auto recoverySteps = runKilledAtStep(recover, -1).boundaries;
        ASSERT_FALSE(recoverySteps.empty()) << label;
        for (size_t i = 0; i < recoverySteps.size(); ++i) {
            SCOPED_TRACE(label + ": recovery killed at " + recoverySteps[i]);
            arrange();
            ASSERT_TRUE(runKilledAtStep(recover, static_cast<long>(i)).killed());
            ASSERT_NO_THROW(EngineUpdateManager::recoverIfNeeded(quietLog));
            const auto after = EngineSnapshot::take();
            EXPECT_FALSE(after.updateJournal);
            EXPECT_FALSE(after.rollbackJournal);
            EXPECT_TRUE(after.transient.empty()) << after.transient.front();
            expectUsableEngine();
            ++points;
        }
    }
    std::cout << "[ kill points ] recovery: " << points << "\n";
}

TEST(EngineCrash, FirstProvisioningKilledAtEveryBoundaryIsFinishedByTheNextOne) {
    EngineSandbox sandbox;
    FakeEngine shipped;
    shipped.revision = "";
    shipped.payload = "shipped";
    shipped.pack(sandbox.noResources / "HalvornRuntime-2.0.tar.xz");
    writeFileAtomically(sandbox.noResources / "HalvornRuntime-2.0.tar.xz.sha256",
                        sha256::hexOfFile(sandbox.noResources / "HalvornRuntime-2.0.tar.xz") +
                            "  HalvornRuntime-2.0.tar.xz\n");
    auto provision = [] { EngineProvisioner::provision(quietLog); };

    for (const bool withBrokenEngine : {false, true}) {
        auto setUp = [&] {
            fs::remove_all(sandbox.root / "Runtime");
            if (withBrokenEngine) {
                FakeEngine broken;
                broken.revision = "something-else";
                broken.payload = "broken";
                broken.write(sandbox.active());
            }
        };
        const auto boundaries = boundariesOf(setUp, provision);
        ASSERT_GE(boundaries.size(), 4u);
        for (size_t i = 0; i < boundaries.size(); ++i) {
            SCOPED_TRACE(std::string(withBrokenEngine ? "over a broken engine" : "fresh") + ", killed at " +
                         boundaries[i]);
            setUp();
            ASSERT_TRUE(runKilledAtStep(provision, static_cast<long>(i)).killed());
            ASSERT_NO_THROW(EngineUpdateManager::recoverIfNeeded(quietLog));
            ASSERT_NO_THROW(provision());
            expectUsableEngine();
            const auto after = EngineSnapshot::take();
            EXPECT_EQ(after.activePayload, "shipped");
            EXPECT_TRUE(after.transient.empty()) << after.transient.front();
        }
        std::cout << "[ kill points ] provisioning" << (withBrokenEngine ? " over a broken engine: " : ": ")
                  << boundaries.size() << "\n";
    }
}
