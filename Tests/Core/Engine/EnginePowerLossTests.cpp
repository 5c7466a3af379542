// The engine transactions under power loss: install, automatic rollback, rollback and first
// provisioning, each cut at its step boundaries and after it returned, on a file system that keeps
// only what was synced. Recovery must leave a usable engine, old or new, and no journal or
// working folder.

#include "EngineTestSupport.hpp"

#include "Support/PowerLossSweep.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

namespace {

FakeEngine enginePayloadOf(const std::string& payload) {
    FakeEngine engine;
    engine.payload = payload;
    return engine;
}

// Old or new by the active payload, once recovery left nothing half done.
Survived engineSurvived(const std::string& oldPayload, const std::string& newPayload) {
    const auto after = EngineSnapshot::take();
    EXPECT_FALSE(after.updateJournal);
    EXPECT_FALSE(after.rollbackJournal);
    EXPECT_TRUE(after.transient.empty()) << after.transient.front();
    EXPECT_TRUE(engineIsUsable());
    if (after.updateJournal || after.rollbackJournal || !after.transient.empty() || !engineIsUsable())
        return Survived::other;
    if (after.activePayload == oldPayload) return Survived::old;
    return after.activePayload == newPayload ? Survived::fresh : Survived::other;
}

} // namespace

TEST(EnginePowerLoss, TransactionsLeaveAUsableOldOrNewEngine) {
    KW_REQUIRE_CRASHFS();
    PowerLossMount mount;
    EngineSandbox sandbox;
    const auto keptAndManifest = sandbox.keptRelease(2, "rev-2");
    const auto& kept = keptAndManifest.first;
    const auto& manifest = keptAndManifest.second;
    const auto flakyAndFlakyManifest = sandbox.flakyRelease(3, "rev-3");
    const auto& flaky = flakyAndFlakyManifest.first;
    const auto& flakyManifest = flakyAndFlakyManifest.second;
    auto recover = [] { EngineUpdateManager::recoverIfNeeded(quietLog); };
    auto withOldEngine = [&] {
        fs::remove_all(sandbox.root / "Runtime");
        sandbox.installActive(enginePayloadOf("old"));
    };

    EXPECT_EQ(sweepPowerLoss(mount.crashFs(),
                             {"engine install", withOldEngine,
                              [&] { sandbox.manager().installArchive(kept, manifest, quietLog); }, recover,
                              [] {
                                  const auto survived = engineSurvived("old", "payload of rev-2");
                                  if (survived == Survived::fresh) {
                                      // The replaced engine stays for a rollback.
                                      EXPECT_EQ(EngineSnapshot::take().previousPayload, "old");
                                      EXPECT_NO_THROW(EngineUpdateManager::rollback(quietLog));
                                      EXPECT_EQ(EngineSnapshot::take().activePayload, "old");
                                  }
                                  return survived;
                              }})
                  .other,
              0u);

    // The flaky engine fails its check in place, so the install rolls itself back: the old engine
    // is what any cut leaves.
    const auto rolledBack =
        sweepPowerLoss(mount.crashFs(),
                       {"engine install with automatic rollback", withOldEngine,
                        [&] {
                            try {
                                sandbox.manager().installArchive(flaky, flakyManifest, quietLog);
                            } catch (const std::exception&) {
                                // Refused after the rollback: what was asked for.
                            }
                        },
                        recover, [] { return engineSurvived("old", "<none>"); },
                        /*durableOnReturn=*/false});
    EXPECT_EQ(rolledBack.other, 0u);

    EXPECT_EQ(sweepPowerLoss(mount.crashFs(),
                             {"engine rollback",
                              [&] {
                                  withOldEngine();
                                  sandbox.manager().installArchive(kept, manifest, quietLog);
                              },
                              [] { EngineUpdateManager::rollback(quietLog); }, recover,
                              [] {
                                  // Before the rollback the update is active: that is the old state.
                                  const auto survived = engineSurvived("payload of rev-2", "old");
                                  EXPECT_NO_THROW(EngineUpdateManager::rollback(quietLog));
                                  return survived;
                              }})
                  .other,
              0u);
}

TEST(EnginePowerLoss, FirstProvisioningIsFinishedAfterACut) {
    KW_REQUIRE_CRASHFS();
    PowerLossMount mount;
    EngineSandbox sandbox;
    FakeEngine shipped;
    shipped.revision = "";
    shipped.payload = "shipped";
    shipped.pack(sandbox.noResources / "HalvornRuntime-2.0.tar.xz");
    writeFileAtomically(sandbox.noResources / "HalvornRuntime-2.0.tar.xz.sha256",
                        sha256::hexOfFile(sandbox.noResources / "HalvornRuntime-2.0.tar.xz") +
                            "  HalvornRuntime-2.0.tar.xz\n");
    const auto tally = sweepPowerLoss(
        mount.crashFs(),
        {"engine first provisioning", [&] { fs::remove_all(sandbox.root / "Runtime"); },
         [] { EngineProvisioner::provision(quietLog); },
         [] {
             EngineUpdateManager::recoverIfNeeded(quietLog);
         },
         [] {
             // Nothing installed yet is the old state; the next start provisions it.
             if (!EngineProvisioner::engineInstalled()) {
                 EXPECT_NO_THROW(EngineProvisioner::provision(quietLog));
                 EXPECT_TRUE(engineIsUsable());
                 return Survived::old;
             }
             return engineSurvived("<none>", "shipped");
         }});
    EXPECT_EQ(tally.other, 0u);
}
