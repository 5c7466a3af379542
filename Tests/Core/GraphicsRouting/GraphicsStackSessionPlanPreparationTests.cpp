/*
 * Checks how a resolved session plan recognises the bottle state its graphics stack needs and how
 * it brings a bottle there. Two tests drive plans through an in-memory activator whose recorded
 * calls show which steps ran and in what order; the last one uses the default activator on real
 * files. Components are installed before each resolve, because a plan is built from their
 * receipts. The fake's activation, journal and winemetal fields carry over from step to step, so
 * the order of the blocks in the first test matters.
 */
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"

#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Support/TempDir.hpp"
#include "Support/GraphicsRoutingFixtures.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace kw;
namespace store = kw::GraphicsComponentStore;
namespace fs = std::filesystem;
using ID = GraphicsComponentID;

namespace {

using test::errorText;
// The fixed default time keeps repeated installs alike; a test that needs a changed receipt passes
// another time.
void install(ID id, const std::string& installedAt = "2026-01-05T10:20:30Z") { test::installGraphicsComponent(id, installedAt); }

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // anything reads the file. trunc drops longer content left from before.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}


// The activator's bottle state in memory, with every call it receives written down.
class FakeActivator : public GraphicsStackActivatorPort {
public:
    // Empty together with a false journal means the baseline. activate fills it, restoreBaseline
    // clears it, and tests set it directly to begin from an already activated bottle.
    std::optional<GraphicsStackActivationReceipt> activation;
    bool journal = false;
    bool winemetal = false;
    std::vector<std::string> calls;

    std::optional<GraphicsStackActivationReceipt> receipt(const Bottle&) override { return activation; }
    bool isBaselineRestored(const Bottle&) override { return !activation && !journal; }
    bool dxmtWinemetalResident(const Bottle&, const VerifiedGraphicsComponentPayload&) override { return winemetal; }
    GraphicsStackActivationReceipt activate(GraphicsStack stack, const Bottle& bottle,
                                            const std::optional<VerifiedGraphicsComponentPayload>&,
                                            const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                            const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
                                            const std::optional<VerifiedGraphicsComponentPayload>& vkd3d,
                                            const IdleCheck& idle,
                                            const BindingCheck& guard) override {
        // Both checks come before anything is recorded or changed, so a refusal leaves calls and
        // activation as they were. An empty guard is skipped.
        if (!idle(bottle)) throw std::runtime_error("busy");
        if (guard) guard(bottle);
        calls.push_back("activate " + toString(stack));
        GraphicsStackActivationReceipt out;
        out.stack = stack;
        // The first payload, unnamed in the signature, leaves no record. Of these three, each one
        // present adds a file, so a call with two of them yields two records.
        for (const auto* payload : {&dxvk, &dxvkMacOS, &vkd3d})
            if (*payload) {
                GraphicsStackActivationFile file;
                // The path is the same in each record. The id and version come from the payload's
                // receipt, which lets a test alter one version afterwards and see the plan reject
                // the activation.
                file.destinationRelativePath = "drive_c/windows/system32/x.dll";
                file.componentID = (*payload)->receipt.componentID;
                file.componentVersion = (*payload)->receipt.version;
                out.files.push_back(file);
            }
        // These come from the test and are not worked out from stack, so a test copies the plan's
        // requiredDLLOverrides into overridesFor before it calls prepare.
        out.requiredDLLOverrides = overridesFor;
        activation = out;
        journal = false;
        return out;
    }
    // Clears both things isBaselineRestored looks at, so that answers true right afterwards.
    // winemetal is left as it was.
    void restoreBaseline(const Bottle&, const IdleCheck&, const BindingCheck&) override {
        calls.push_back("restoreBaseline");
        activation.reset();
        journal = false;
    }
    bool ensureDXMTWinemetalResident(const Bottle&, const VerifiedGraphicsComponentPayload&,
                                     const IdleCheck&, const BindingCheck&) override {
        calls.push_back("ensureDXMTWinemetalResident");
        winemetal = true;
        return true;
    }

    std::map<std::string, DLLOverrideMode> overridesFor;
};

// Nothing has to exist at this prefix: with the fake activator the bottle's state is held in
// memory.
const Bottle bottle{"main", "/nonexistent/prefix"};

// The files list stays empty here; only FakeActivator::activate fills it.
GraphicsStackActivationReceipt activation(GraphicsStack stack, std::map<std::string, DLLOverrideMode> overrides) {
    GraphicsStackActivationReceipt receipt;
    receipt.stack = stack;
    receipt.requiredDLLOverrides = std::move(overrides);
    return receipt;
}
// Reports an idle bottle each time, so the busy exception in activate does not arise in these
// tests.
const auto idle = [](const Bottle&) { return true; };

} // namespace

TEST(GraphicsStackSessionPlanPreparation, BringsEachGroupIntoItsState) {
    test::TempSupportRoot root;
    for (ID id : allGraphicsComponentIDs) install(id);

    // Baseline group: an unfinished journal is not prepared; preparing restores the baseline.
    const auto wined3d = GraphicsStackSessionPlan::resolve(GraphicsStack::wineD3D, MoltenVKSelection::automatic(), {});
    // One activator serves all four groups below, and each group starts from the state the one
    // before it left.
    FakeActivator activator;
    activator.journal = true;
    EXPECT_FALSE(wined3d.isPrepared(bottle, activator));
    // The result is empty because restoring the baseline leaves no activation to report.
    EXPECT_FALSE(wined3d.prepare(bottle, idle, nullptr, activator));
    EXPECT_EQ(activator.calls, std::vector<std::string>{"restoreBaseline"});
    EXPECT_TRUE(wined3d.isPrepared(bottle, activator));

    // Native family: another stack's activation is not this plan's; preparing activates dxvk.
    const auto dxvk = GraphicsStackSessionPlan::resolve(GraphicsStack::dxvk, MoltenVKSelection::automatic(), {});
    activator.overridesFor = dxvk.requiredDLLOverrides;
    // The overrides are the dxvk plan's own, so they cannot be the reason for the refusal that
    // follows.
    activator.activation = activation(GraphicsStack::dxvkMacOS, dxvk.requiredDLLOverrides);
    EXPECT_FALSE(dxvk.isPrepared(bottle, activator));
    // From here on this local hides the helper function of the same name, so the helper can no
    // longer be called in this test.
    const auto activation = dxvk.prepare(bottle, idle, nullptr, activator);
    ASSERT_TRUE(activation);
    EXPECT_EQ(activation->stack, GraphicsStack::dxvk);
    EXPECT_TRUE(dxvk.isPrepared(bottle, activator));
    // An activation recording another component version is not prepared either.
    activator.activation->files[0].componentVersion = "2.0";
    EXPECT_FALSE(dxvk.isPrepared(bottle, activator));

    // DXMT over an active dxvk: baseline first, then winemetal; nothing is returned.
    const auto dxmt = GraphicsStackSessionPlan::resolve(GraphicsStack::dxmt, MoltenVKSelection::automatic(), {"game.exe"});
    // The dxvk activation, now with version 2.0, is still recorded and is what the baseline step
    // has to clear. Emptying calls leaves only this group's steps to compare.
    activator.calls.clear();
    EXPECT_FALSE(dxmt.isPrepared(bottle, activator));
    EXPECT_FALSE(dxmt.prepare(bottle, idle, nullptr, activator));
    EXPECT_EQ(activator.calls, (std::vector<std::string>{"restoreBaseline", "ensureDXMTWinemetalResident"}));
    EXPECT_TRUE(dxmt.isPrepared(bottle, activator));

    // A composite of dxvk-macos and vkd3d prepares its prefix member.
    LaunchRolePlan launcher;
    launcher.role = LaunchRole::launcher;
    launcher.graphicsStack = GraphicsStack::dxvkMacOS;
    LaunchRolePlan game;
    game.role = LaunchRole::game;
    game.graphicsStack = GraphicsStack::vkd3d;
    game.executable = "game.exe";
    const auto pair = GraphicsStackSessionPlan::resolve(GraphicsStack::vkd3d, MoltenVKSelection::automatic(), {}, {launcher, game});
    activator.overridesFor = pair.requiredDLLOverrides;
    activator.calls.clear();
    // The DXMT group ended on a restored baseline, so there is no activation yet for the pair to
    // accept.
    EXPECT_FALSE(pair.isPrepared(bottle, activator));
    EXPECT_EQ(pair.prepare(bottle, idle, nullptr, activator)->stack, GraphicsStack::vkd3d);
    // A single activation serves both roles; the launcher's dxvk-macos gets no call of its own.
    EXPECT_EQ(activator.calls, std::vector<std::string>{"activate vkd3d"});
    EXPECT_TRUE(pair.isPrepared(bottle, activator));
}

TEST(GraphicsStackSessionPlanPreparation, AReinstalledComponentStopsPreparationBeforeTheBottleIsTouched) {
    test::TempSupportRoot root;
    install(ID::dxvk);
    // A dxvk plan refuses to resolve without MoltenVK, so both are needed.
    install(ID::moltenVK);
    // The plan keeps the receipts it was resolved with, so the reinstall on the next line leaves
    // it holding an outdated one.
    const auto plan = GraphicsStackSessionPlan::resolve(GraphicsStack::dxvk, MoltenVKSelection::automatic(), {});
    install(ID::dxvk, "2026-02-01T00:00:00Z"); // same version, new install time
    FakeActivator activator;
    activator.overridesFor = plan.requiredDLLOverrides;
    activator.activation = activation(GraphicsStack::dxvk, plan.requiredDLLOverrides);
    EXPECT_FALSE(plan.isPrepared(bottle, activator));
    try {
        // FAIL covers the case where nothing is thrown. An exception of another type passes the
        // catch and fails the test by itself.
        plan.prepare(bottle, idle, nullptr, activator);
        FAIL() << "expected componentInvalid";
    } catch (const GraphicsStackSessionPlanError& error) {
        EXPECT_EQ(error.description(), "DXVK is installed but failed verification: one of its verified component receipts "
                                       "changed before activation Use Repair in this game's Graphics settings.");
    }
    // No call at all means the receipts are compared before a baseline restore as well as before
    // an activation.
    EXPECT_TRUE(activator.calls.empty());
}

// The same sequence through the real activator, on a bottle folder of files.
TEST(GraphicsStackSessionPlanPreparation, RealActivatorPlacesAndRestoresTheFamily) {
    test::TempSupportRoot root;
    install(ID::dxvkMacOS);
    install(ID::moltenVK);
    test::TempDir dir("session-bottle");
    const Bottle real{"files", dir.path() / "prefix"};
    // A 64-bit Wine prefix keeps its 64-bit DLLs in system32 and its 32-bit ones in syswow64, so
    // both folders are there before the activator runs.
    for (const char* folder : {"drive_c/windows/system32", "drive_c/windows/syswow64"})
        fs::create_directories(real.prefix / folder);
    // d3d11 is one of the DLLs dxvk-macos overrides, so the bottle has a file of its own here that
    // must come back later.
    writeFile(real.prefix / "drive_c/windows/system32/d3d11.dll", "wine's own d3d11");

    const auto dxvkMacOS = GraphicsStackSessionPlan::resolve(GraphicsStack::dxvkMacOS, MoltenVKSelection::automatic(), {});
    EXPECT_FALSE(dxvkMacOS.isPrepared(real));
    const auto activation = dxvkMacOS.prepare(real, idle);
    ASSERT_TRUE(activation);
    EXPECT_EQ(activation->stack, GraphicsStack::dxvkMacOS);
    EXPECT_TRUE(dxvkMacOS.isPrepared(real));

    const auto wined3d = GraphicsStackSessionPlan::resolve(GraphicsStack::wineD3D, MoltenVKSelection::automatic(), {});
    // The wined3d plan needs no component, yet it does not count as prepared while the dxvk-macos
    // activation is in place.
    EXPECT_FALSE(wined3d.isPrepared(real));
    EXPECT_FALSE(wined3d.prepare(real, idle));
    EXPECT_TRUE(wined3d.isPrepared(real));
    // Restoring the baseline for one plan undoes what the other had prepared.
    EXPECT_FALSE(dxvkMacOS.isPrepared(real));
    // Comparing the text proves that the bottle's own DLL returned, not merely that some d3d11.dll
    // is present.
    std::ifstream restored(real.prefix / "drive_c/windows/system32/d3d11.dll");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "wine's own d3d11");
}
