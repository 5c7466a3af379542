/*
 * Checks how a launcher's graphics choice is worked out and when it may be selected. A record's
 * kind and stored stack give an automatic stack, an override can replace it, and the snapshot
 * attaches to each option the reason it is unavailable. Records are built in memory and never
 * saved, so the outcome depends on the record, the engine bound in the fake engine source and the
 * files in the launcher's bottle. Several tests break more than one condition at once to pin down
 * which message wins.
 */
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"

#include "Core/LauncherDiagnostics/DiagnosticsTesting.hpp"
#include "Foundation/AsciiText.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace settings = LauncherGraphicsSettings;

constexpr const char* legacyText = "This legacy route is available only to curated compatibility rules.";
constexpr const char* missingText = "The launcher's executable is missing. Repair the installation first.";

// Starts with a bound engine. A test calls engines->bound.reset() to get the refusal path, where
// the fake answers with its refusal text.
struct Fixture {
    test::TempSupportRoot support;
    std::shared_ptr<test::RecordingEngines> engines = std::make_shared<test::RecordingEngines>();
    LauncherWorkspace workspace = test::workspaceWith(support.path(), engines);

    Fixture() { engines->bound = test::writeEngineFolder(support / "Runtime/engine"); }

    // The ID is the same on each call, so separately built records share one bottle. Tests rely on
    // this when they compare bottles, and must clear leftover files when they reuse one.
    LauncherEntry entry(LauncherKind kind, std::optional<std::string> executable = std::nullopt) {
        LauncherEntry out("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Launcher", kind);
        out.executable = std::move(executable);
        return out;
    }
    fs::path driveC(const LauncherEntry& record) { return workspace.bottle(record).driveC(); }
};

TEST(LauncherGraphicsSettings, AutomaticAndEffectiveStacks) {
    struct Case {
        LauncherKind kind;
        GraphicsStack graphics;
        std::optional<GraphicsStack> choice;
        GraphicsStack automatic;
        GraphicsStack effective;
    };
    // Epic turns a stored WineD3D into DXMT and Battle.net turns DXVK into WineD3D, while GOG
    // keeps what is stored. In the last row the override changes the effective stack to DXVK but
    // leaves the automatic one at DXMT.
    const Case cases[] = {
        {LauncherKind::epic, GraphicsStack::wineD3D, std::nullopt, GraphicsStack::dxmt, GraphicsStack::dxmt},
        {LauncherKind::battlenet, GraphicsStack::dxvk, std::nullopt, GraphicsStack::wineD3D, GraphicsStack::wineD3D},
        {LauncherKind::gog, GraphicsStack::vkd3d, std::nullopt, GraphicsStack::vkd3d, GraphicsStack::vkd3d},
        {LauncherKind::epic, GraphicsStack::dxmt, GraphicsStack::dxvk, GraphicsStack::dxmt, GraphicsStack::dxvk},
    };
    for (const auto& c : cases) {
        LauncherEntry record("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "L", c.kind);
        record.graphics = c.graphics;
        record.clientGraphicsOverride = c.choice;
        EXPECT_EQ(settings::automaticStack(record), c.automatic);
        EXPECT_EQ(settings::effectiveStack(record), c.effective);
    }
    EXPECT_EQ(settings::detail(GraphicsStack::dxvk), "Direct3D 9\u201311 through Vulkan");
    EXPECT_EQ(settings::name(GraphicsStack::d3dMetalUser), "Apple D3DMetal (GPTK)");
    EXPECT_EQ(settings::name(GraphicsStack::vkd3d), "VKD3D-Proton");
    EXPECT_EQ(settings::visibleStacks().size(), 7u);
}

TEST(LauncherGraphicsSettings, EveryOptionCarriesTheEnvironmentsProblem) {
    Fixture f;
    const auto noExecutable = settings::snapshot(f.entry(LauncherKind::epic), f.workspace);
    EXPECT_EQ(noExecutable.automaticStack, GraphicsStack::dxmt);
    // An engine is bound here, yet without an executable no runtime path is reported.
    EXPECT_EQ(noExecutable.runtimePath, std::nullopt);
    // The count is asserted first, because the loop below would pass on an empty list without
    // checking anything.
    ASSERT_EQ(noExecutable.options.size(), 7u);
    for (const auto& option : noExecutable.options)
        EXPECT_EQ(option.unavailableReason, "Choose the launcher's executable first.");

    f.engines->bound.reset();
    f.engines->refusal = "This environment is not bound to its verified launcher engine. The operation was stopped.";
    const auto unbound = settings::snapshot(f.entry(LauncherKind::gog, "GOG/gog.exe"), f.workspace);
    for (const auto& option : unbound.options) EXPECT_EQ(option.unavailableReason, f.engines->refusal);
    // The engine was asked about the bottle of a record with an executable, and the comparison
    // uses one without: the bottle does not depend on that field.
    EXPECT_EQ(f.engines->asked.back(), f.workspace.bottle(f.entry(LauncherKind::gog)));
}

TEST(LauncherGraphicsSettings, OptionReasonsPerStack) {
    Fixture f;
    // The record names an executable, but the file does not exist yet, so this reaches the check
    // after the one for a record with no executable at all.
    auto record = f.entry(LauncherKind::custom, "Game/launcher.exe");
    const auto missing = settings::snapshot(record, f.workspace);
    EXPECT_EQ(missing.runtimePath, f.engines->bound->wineBinary.string());
    // The macOS DXVK route keeps its own reason even while the executable is missing, so repairing
    // the installation would not appear to unlock it.
    for (const auto& option : missing.options)
        EXPECT_EQ(option.unavailableReason, option.stack == GraphicsStack::dxvkMacOS ? legacyText : missingText);
    for (const auto& option : missing.options) EXPECT_NE(option.stack, GraphicsStack::softwareCEF);

    // Two bytes are enough for the snapshot here, and WineD3D becomes selectable. DXVK now moves
    // on to its next obstacle, the component that is not installed.
    test::writeBytes(f.driveC(record) / "Game/launcher.exe", "MZ");
    const auto present = settings::snapshot(record, f.workspace);
    EXPECT_TRUE(present.canSelect(GraphicsStack::wineD3D)) << present.reason(GraphicsStack::wineD3D).value_or("");
    EXPECT_EQ(present.reason(GraphicsStack::dxvk), "Install DXVK in Graphics settings, then check again.");
    EXPECT_EQ(present.reason(GraphicsStack::dxvkMacOS), legacyText);
    // Software CEF is not among the options, so it has no reason and is still not selectable. A
    // missing reason alone must not be read as permission; canSelect is the test to use.
    EXPECT_FALSE(present.canSelect(GraphicsStack::softwareCEF));
    EXPECT_EQ(present.reason(GraphicsStack::softwareCEF), std::nullopt);
}

TEST(LauncherGraphicsSettings, SavedChoicesAreValidated) {
    Fixture f;
    auto record = f.entry(LauncherKind::custom);
    f.engines->bound.reset();
    // With no override there is nothing to validate, so this passes although the engine is
    // unbound.
    EXPECT_EQ(test::failure([&] { settings::validateSelection(record, f.workspace); }), "");
    // The engine is still unbound, so getting the reserved message shows that this check comes
    // before the engine is consulted.
    for (const auto reserved : {GraphicsStack::softwareCEF, GraphicsStack::dxvkMacOS}) {
        record.clientGraphicsOverride = reserved;
        EXPECT_EQ(test::failure([&] { settings::validateSelection(record, f.workspace); }),
                  "This graphics route is reserved for internal compatibility rules.");
    }
    // An ordinary stack gets past the reserved check and stops at the engine's refusal, even
    // though the record has no executable either.
    record.clientGraphicsOverride = GraphicsStack::dxvk;
    EXPECT_EQ(test::failure([&] { settings::validateSelection(record, f.workspace); }), f.engines->refusal);
}

TEST(LauncherGraphicsSettings, BattleNetRoutesBothLauncherExecutables) {
    Fixture f;
    const std::string architecture = "The architecture of Battle.net's ";
    const std::string tail =
        " could not be verified in the selected installation. Choose another renderer or repair the launcher.";
    struct Case {
        const char* executable;
        std::vector<const char*> files;
        std::string expected; // "" when both files are listed
    };
    // Names match without regard to case. A missing file is reported by its lower-case name, two
    // names that differ only in case are refused too, and a chosen program that is neither of the
    // pair gets a message of its own. The last row puts both files directly in the root of the C
    // drive.
    const Case cases[] = {
        {"Battle.net/Battle.net Launcher.EXE", {"Battle.net Launcher.EXE", "Battle.net.exe"}, ""},
        {"Battle.net/battle.net.exe", {"battle.net.exe"}, architecture + "battle.net launcher.exe" + tail},
        {"Battle.net/Battle.net.exe",
         {"Battle.net.exe", "battle.net.EXE", "Battle.net Launcher.exe"},
         architecture + "battle.net.exe" + tail},
        {"Battle.net/Agent.exe", {"Agent.exe"},
         "Choose Battle.net's installed launcher executable before selecting Apple graphics."},
        {"Battle.net.exe", {"Battle.net.exe", "Battle.net Launcher.exe"}, ""},
    };
    for (const auto& c : cases) {
        auto record = f.entry(LauncherKind::battlenet, c.executable);
        const Bottle bottle = f.workspace.bottle(record);
        // All cases share one bottle. Without this, the launcher file from the first case would
        // still be there in the second and hide the missing file it expects to be reported.
        fs::remove_all(bottle.prefix);
        // The pair is looked for beside the chosen executable, so the files are written into its
        // folder.
        const fs::path folder = (bottle.driveC() / c.executable).parent_path();
        for (const char* file : c.files) test::writeBytes(folder / file, "MZ");
        std::vector<fs::path> listed;
        const std::string error =
            test::failure([&] { listed = settings::d3dMetalPublisherExecutables(record, bottle); });
        EXPECT_EQ(error, c.expected) << c.executable;
        if (c.expected.empty()) {
            ASSERT_EQ(listed.size(), 2u);
            // The order is fixed, launcher first and then battle.net.exe, whichever of the two the
            // record names. Only the file names are lower-cased for the comparison, since the
            // returned paths may keep the spelling on disk.
            EXPECT_EQ(listed[0].parent_path(), folder);
            EXPECT_EQ(asciiLowercased(listed[0].filename().string()), "battle.net launcher.exe");
            EXPECT_EQ(asciiLowercased(listed[1].filename().string()), "battle.net.exe");
        }
    }
}

TEST(LauncherGraphicsSettings, OnlyAnEffectiveD3DMetalStackChecksThePublisher) {
    Fixture f;
    // Both kinds replace the stored D3DMetal with their own automatic stack, so the publisher
    // check does not apply and the missing executable goes unreported.
    for (const auto kind : {LauncherKind::epic, LauncherKind::battlenet}) {
        auto record = f.entry(kind);
        record.graphics = GraphicsStack::d3dMetalUser;
        EXPECT_EQ(test::failure([&] { settings::validateD3DMetalPublisher(record, f.workspace.bottle(record)); }), "");
    }
    // Ubisoft keeps the stored stack, so D3DMetal is effective and the missing executable is now
    // an error.
    auto other = f.entry(LauncherKind::ubisoft);
    other.graphics = GraphicsStack::d3dMetalUser;
    EXPECT_EQ(test::failure([&] { settings::validateD3DMetalPublisher(other, f.workspace.bottle(other)); }),
              "Choose the launcher's executable before selecting Apple graphics.");
}

} // namespace
} // namespace kw
