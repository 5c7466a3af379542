// DLL activation and its restore under power loss: each transaction is cut at every step boundary
// and after every file it publishes, on a file system that keeps only what was synced; recovery
// must leave the bottle's graphics files as they were before or after, with a valid receipt and
// no journal.

#include "GraphicsActivationTestSupport.hpp"

#include "Foundation/StepBoundary.hpp"
#include "Support/PowerLossSweep.hpp"

#include <optional>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

using ActivationStep = std::function<void(ActivationFixture&, const GSA::PublishHook&)>;

// Each file the activation publishes is a point to cut at too.
GSA::PublishHook publishBoundary() {
    // Turns the publish callback into an ordinary step boundary, so the sweep can cut there just
    // as it does at the steps the code reaches by itself.
    return [](int, const fs::path&) { StepBoundary::reach("test.file-published"); };
}

// Makes an uncut reference run to learn the two permitted outcomes, then hands the sweep its
// callbacks for arranging, running, recovering and judging. Returns the number of cuts that ended
// in neither outcome, so 0 means success.
size_t sweepActivation(CrashFS& crashFs, const std::string& name, const ActivationStep& arrange,
                       const ActivationStep& run) {
    ScratchDir referenceDir("powerloss-reference");
    ActivationFixture reference(referenceDir.path(), false);
    arrange(reference, {});
    // Outcomes of this bottle are compared with those of another bottle in another folder, so an
    // outcome must not depend on where the bottle lies.
    const ActivationOutcome before = outcomeOf(reference);
    run(reference, {});
    const ActivationOutcome after = outcomeOf(reference);

    TempDir caseDir("activation-case");
    // Kept outside the callbacks because all four share it, and optional so that arranging can
    // destroy the fixture and build a new one in its place.
    std::optional<ActivationFixture> fx;
    const auto tally = sweepPowerLoss(
        crashFs, {name,
                  [&] {
                      // The old fixture is destroyed before its files are deleted. The folder
                      // itself stays and only its contents go, so the new fixture starts empty at
                      // the same path.
                      fx.reset();
                      for (const auto& entry : fs::directory_iterator(caseDir.path())) fs::remove_all(entry.path());
                      fx.emplace(caseDir.path(), false);
                      arrange(*fx, {});
                  },
                  [&] { run(*fx, publishBoundary()); },
                  [&] { GSA::recoverInterruptedTransactionIfNeeded(fx->bottle, alwaysIdle); },
                  [&] {
                      const fs::path graphics = fx->bottle.prefix / ".halvorn/graphics";
                      EXPECT_FALSE(fs::exists(graphics / "activation-journal.json"));
                      EXPECT_TRUE(!fs::exists(graphics / "transactions") || fs::is_empty(graphics / "transactions"));
                      const ActivationOutcome recovered = outcomeOf(*fx);
                      // Both outcomes are acceptable, but they are reported apart so that the
                      // tally can tell old from fresh. The checks on the journal and the
                      // transactions folder above hold for either.
                      if (recovered == before) return Survived::old;
                      if (recovered == after) return Survived::fresh;
                      // Name what differs from the state after, for whoever mends it.
                      for (const auto& [file, bytes] : after.state)
                          if (!recovered.state.count(file) || recovered.state.at(file) != bytes)
                              ADD_FAILURE() << file << " is not as after the transaction";
                      // The loop above goes through the files of the state after and so misses
                      // extra ones. This one goes the other way and reports files that state does
                      // not have.
                      for (const auto& [file, bytes] : recovered.state)
                          if (!after.state.count(file)) ADD_FAILURE() << file << " is left over";
                      EXPECT_EQ(recovered.receipt, after.receipt);
                      return Survived::other;
                  }});
    return tally.other;
}

TEST(GraphicsActivationPowerLoss, ActivationAndRestoreLeaveTheFilesBeforeOrAfter) {
    KW_REQUIRE_CRASHFS();
    // The mount is declared before the support root, so it is destroyed after it: locals are torn
    // down in reverse order.
    PowerLossMount mount;
    TempSupportRoot support{"powerloss-support"};
    // With nothing arranged, the state before is that of a bottle without any activation.
    const ActivationStep nothing = [](ActivationFixture&, const GSA::PublishHook&) {};
    EXPECT_EQ(sweepActivation(mount.crashFs(), "DLL activation: dxvk in a fresh bottle", nothing,
                              [](ActivationFixture& fx, const GSA::PublishHook& hook) {
                                  activateStack(fx, GraphicsStack::dxvk, hook);
                              }),
              0u);
    EXPECT_EQ(sweepActivation(
                  mount.crashFs(), "DLL activation: switch dxvk to vkd3d",
                  [](ActivationFixture& fx, const GSA::PublishHook&) { activateStack(fx, GraphicsStack::dxvk, {}); },
                  [](ActivationFixture& fx, const GSA::PublishHook& hook) {
                      activateStack(fx, GraphicsStack::vkd3d, hook);
                  }),
              0u);
    // The starting state here is an active VKD3D stack, so a cut must leave either that stack
    // whole or the restored baseline.
    EXPECT_EQ(sweepActivation(
                  mount.crashFs(), "DLL activation: restore of the baseline",
                  [](ActivationFixture& fx, const GSA::PublishHook&) { activateStack(fx, GraphicsStack::vkd3d, {}); },
                  [](ActivationFixture& fx, const GSA::PublishHook& hook) {
                      GSA::restoreBaselineForTesting(fx.bottle, alwaysIdle, hook, {});
                  }),
              0u);
}

} // namespace
} // namespace kw::test
