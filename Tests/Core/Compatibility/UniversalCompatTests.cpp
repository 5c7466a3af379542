/*
 * Checks how an automatic profile is made and then refined from the executables in an install
 * folder. A scan yields names, sizes and graphics APIs; the largest executable with an API becomes
 * the game, and its API, the toolkit flag and a predicate for installed stacks decide the stack
 * and rules. Most rule tests pass in scan results directly, while the scan tests write small PE
 * images to a temporary folder. Predicates and status callbacks stand in for the component store,
 * so results do not depend on what the machine has installed.
 */
#include "Compatibility/UniversalCompat.hpp"

#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;
using API = GraphicsAPIFingerprint::API;
using Scanned = UniversalCompat::ScannedExecutable;

// These two stacks count as available even here, matching isStackRecommendable, which accepts them
// without reading any component.
const UniversalCompat::StackPredicate kNothingInstalled = [](GraphicsStack stack) {
    return stack == GraphicsStack::wineD3D || stack == GraphicsStack::d3dMetalUser;
};
const UniversalCompat::StackPredicate kEverythingInstalled = [](GraphicsStack) { return true; };

// The list is captured by value because the predicate outlives this call. wineD3D is accepted
// whatever the list holds; d3dMetalUser is accepted only when listed.
UniversalCompat::StackPredicate installedOnly(std::vector<GraphicsStack> stacks) {
    return [stacks](GraphicsStack stack) {
        return stack == GraphicsStack::wineD3D || std::find(stacks.begin(), stacks.end(), stack) != stacks.end();
    };
}

std::vector<uint8_t> peImporting(std::vector<std::string> imports) { return test::PEBuilder::x64(std::move(imports)).build().bytes; }

// Creates the parent folders first, so a test can name a nested path directly. Binary mode keeps
// the image bytes unchanged.
void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(UniversalCompatTests, AutomaticProfileIsConservativeAndUnverified) {
    const auto imported = UniversalCompat::automaticProfile(374320, "Ashen Keep", true);
    EXPECT_EQ(imported.steamAppID, 374320);
    EXPECT_EQ(imported.title, "Ashen Keep");
    EXPECT_EQ(imported.status, CompatProfile::Status::tweaksRequired);
    EXPECT_EQ(imported.graphicsBackend, "d3dmetal-user");
    EXPECT_EQ(imported.keyboardInputMode, KeyboardInputMode::usPhysical);
    ASSERT_EQ(imported.notes.size(), 1u);
    // The exact length guards the rest of the note, since the next check reads only its beginning.
    EXPECT_EQ(imported.notes[0].size(), 243u);
    EXPECT_TRUE(imported.notes[0].starts_with("Unverified automatic profile. Your imported Apple Game Porting Toolkit"));
    EXPECT_TRUE(imported.launchArgs.empty() && imported.steamClientArgs.empty() && imported.environment.empty());
    EXPECT_FALSE(imported.graphicsAPILaunchArgs || imported.steamOverlayEnabled || imported.requiresMicrophone ||
                 imported.launcherCompatibility || imported.rockstarWindowedSignIn || imported.antiCheat ||
                 imported.fallback || imported.testedOn || imported.directExe || imported.configDrops ||
                 imported.launchStrategy);
    ASSERT_TRUE(imported.compatibilityScheme.has_value());
    // Compares the whole scheme, so a changed default in any field shows up. The scheme's keyboard
    // mode is currentLayout although the profile's own field above is usPhysical; the two are set
    // separately.
    EXPECT_EQ(*imported.compatibilityScheme,
              CompatibilityScheme(GraphicsAPI::automatic, GraphicsStack::d3dMetalUser, SyncMode::automatic,
                                  RuntimePreference::managed, WindowsVersion::windows10, RayTracingMode::disabled,
                                  MoltenVKSelection::automatic(), false, false, KeyboardInputMode::currentLayout));

    const auto plain = UniversalCompat::automaticProfile(10, "App 10", false);
    EXPECT_EQ(plain.graphicsBackend, "wined3d");
    EXPECT_EQ(plain.compatibilityScheme->graphicsStack, GraphicsStack::wineD3D);
    EXPECT_EQ(plain.keyboardInputMode, std::nullopt);
    EXPECT_TRUE(plain.notes[0].starts_with("Unverified automatic profile. Without an imported Apple Game Porting Toolkit"));
    // A library of thousands of games keeps each note once: every automatic profile, and every
    // copy of one, shares the text.
    const auto other = UniversalCompat::automaticProfile(20, "App 20", false);
    const CompatProfile copied = other;
    // Compares addresses, not text: equal wording in two separate strings would fail here.
    EXPECT_EQ(&other.notes[0].str(), &plain.notes[0].str());
    EXPECT_EQ(&copied.notes[0].str(), &plain.notes[0].str());
    const CompatProfile another = UniversalCompat::automaticProfile(30, "App 30", true);
    EXPECT_EQ(&another.notes[0].str(), &imported.notes[0].str());
    EXPECT_TRUE(UniversalCompat::nonGameAppIDs().count(228980));
}

TEST(UniversalCompatTests, DiscoveredRulesFollowTheDominantAPIsLadder) {
    // The first fields are the input: scan results, toolkit flag and installed stacks. The api,
    // stack and game fields are the expected outcome, with game naming the executable in the
    // second rule.
    struct Case {
        const char* name;
        std::vector<Scanned> scanned;
        bool gptk;
        UniversalCompat::StackPredicate installed;
        GraphicsAPI api;
        GraphicsStack stack;
        std::string game;
    };
    // Each row isolates one choice. Setup.exe at 90,000,000 bytes beats Game.exe at 80,000,000,
    // while Huge.exe at 900,000,000 is passed over because it has no API. In the equal-size row
    // plain byte order would put "B.exe" before "a.exe", so expecting a.exe proves that case is
    // ignored. The Direct3D 8 row has the toolkit and every stack available and still gets dxvk,
    // so the toolkit is not used for that API.
    const std::vector<Case> cases{
        {"d3d12 with the toolkit", {{"Game.exe", 100, {API::direct3D12, API::dxgi}}}, true, kNothingInstalled,
         GraphicsAPI::direct3D12, GraphicsStack::d3dMetalUser, "Game.exe"},
        {"d3d12 without the toolkit: vkd3d even when missing", {{"Game.exe", 100, {API::direct3D12, API::dxgi}}}, false,
         kNothingInstalled, GraphicsAPI::direct3D12, GraphicsStack::vkd3d, "Game.exe"},
        {"d3d11 with the toolkit", {{"Game.exe", 100, {API::direct3D11}}}, true, kEverythingInstalled,
         GraphicsAPI::direct3D11, GraphicsStack::d3dMetalUser, "Game.exe"},
        {"d3d11 without: first installed of dxmt, dxvk", {{"Game.exe", 100, {API::direct3D11}}}, false,
         installedOnly({GraphicsStack::dxvk}), GraphicsAPI::direct3D11, GraphicsStack::dxvk, "Game.exe"},
        {"d3d10 without, nothing installed", {{"Game.exe", 100, {API::direct3D10}}}, false, kNothingInstalled,
         GraphicsAPI::direct3D10, GraphicsStack::wineD3D, "Game.exe"},
        {"d3d8 maps to d3d9, dxvk installed", {{"Old.exe", 5, {API::direct3D8}}}, true, kEverythingInstalled,
         GraphicsAPI::direct3D9, GraphicsStack::dxvk, "Old.exe"},
        {"dxgi only: API auto", {{"Game.exe", 5, {API::dxgi}}}, false, installedOnly({GraphicsStack::dxmt}),
         GraphicsAPI::automatic, GraphicsStack::dxmt, "Game.exe"},
        {"a renderer name beside dxgi dominates", {{"Game.exe", 5, {API::dxgi, API::direct3D11}}}, false,
         kNothingInstalled, GraphicsAPI::direct3D11, GraphicsStack::wineD3D, "Game.exe"},
        {"vulkan", {{"Game.exe", 5, {API::vulkan}}}, false, kNothingInstalled, GraphicsAPI::vulkan,
         GraphicsStack::wineD3D, "Game.exe"},
        {"opengl", {{"Game.exe", 5, {API::openGL}}}, false, installedOnly({GraphicsStack::dxvk}), GraphicsAPI::openGL,
         GraphicsStack::dxvk, "Game.exe"},
        {"largest with any hint wins, whatever its API",
         {{"Game.exe", 80'000'000, {API::direct3D11}}, {"Setup.exe", 90'000'000, {API::direct3D9}},
          {"Huge.exe", 900'000'000, {}}},
         false, kNothingInstalled, GraphicsAPI::direct3D9, GraphicsStack::wineD3D, "Setup.exe"},
        {"equal sizes: lower-cased name first", {{"B.exe", 7, {API::direct3D11}}, {"a.exe", 7, {API::direct3D9}}}, false,
         kNothingInstalled, GraphicsAPI::direct3D9, GraphicsStack::wineD3D, "a.exe"},
        {"equal names ignoring case: the earlier one", {{"GAME.exe", 7, {API::direct3D9}}, {"game.exe", 7, {API::direct3D11}}},
         false, kNothingInstalled, GraphicsAPI::direct3D9, GraphicsStack::wineD3D, "GAME.exe"},
    };
    for (const auto& c : cases) {
        const auto base = UniversalCompat::automaticProfile(1, "T", c.gptk);
        // Takes the scan results as an argument, so the choice is tested without any files.
        const auto result = UniversalCompat::applyingDiscoveredRulesForTesting(base, c.scanned, c.gptk, c.installed);
        ASSERT_TRUE(result.compatibilityScheme) << c.name;
        const auto& scheme = *result.compatibilityScheme;
        EXPECT_EQ(scheme.graphicsAPI, c.api) << c.name;
        EXPECT_EQ(scheme.graphicsStack, c.stack) << c.name;
        EXPECT_EQ(result.graphicsBackend, toString(c.stack)) << c.name;
        EXPECT_EQ(scheme.runtime, RuntimePreference::managed) << c.name;
        // The full list is compared, including order. The Steam client keeps wineD3D and an
        // automatic API whatever stack the game is given.
        EXPECT_EQ(scheme.executableRules,
                  (std::vector<ExecutableRule>{
                      ExecutableRule::routing("steam.exe", LaunchRole::steamClient, GraphicsAPI::automatic,
                                              GraphicsStack::wineD3D, RuntimePreference::managed),
                      ExecutableRule::routing(c.game, LaunchRole::game, c.api, c.stack, RuntimePreference::managed)}))
            << c.name;
        // Everything else stays as the automatic profile had it.
        CompatProfile rest = result;
        // Puts the backend, API, stack and rules back to their starting state; the comparison of
        // whole profiles then catches a change to any other field.
        rest.graphicsBackend = base.graphicsBackend;
        rest.compatibilityScheme->graphicsAPI = base.compatibilityScheme->graphicsAPI;
        rest.compatibilityScheme->graphicsStack = base.compatibilityScheme->graphicsStack;
        rest.compatibilityScheme->executableRules.clear();
        EXPECT_EQ(rest, base) << c.name;
    }
}

TEST(UniversalCompatTests, WithoutEvidenceTheProfileFallsBackToWineD3DOrStaysUnchanged) {
    const auto imported = UniversalCompat::automaticProfile(5, "T", true);
    // Finding no executable and finding only ones without an API must end the same way. The
    // toolkit and all stacks are available here, so the fallback comes from the lack of evidence
    // alone.
    for (const auto& scanned : {std::vector<Scanned>{}, std::vector<Scanned>{{"Launcher.exe", 10, {}}, {"Crash.exe", 5, {}}}}) {
        const auto result = UniversalCompat::applyingDiscoveredRulesForTesting(imported, scanned, true, kEverythingInstalled);
        // The starting profile named d3dmetal-user, so this is an actual change and not a value
        // left over from it.
        EXPECT_EQ(result.graphicsBackend, "wined3d");
        EXPECT_EQ(result.compatibilityScheme->graphicsStack, GraphicsStack::wineD3D);
        EXPECT_EQ(result.compatibilityScheme->graphicsAPI, GraphicsAPI::automatic);
        EXPECT_TRUE(result.compatibilityScheme->executableRules.empty());
    }
    // No install folder: no scan, the same result.
    const auto unscanned = UniversalCompat::applyingDiscoveredRules(imported, std::nullopt, true, kEverythingInstalled);
    EXPECT_EQ(unscanned.compatibilityScheme->graphicsStack, GraphicsStack::wineD3D);
    EXPECT_TRUE(unscanned.compatibilityScheme->executableRules.empty());

    // A curated scheme's rules, or no scheme at all: unchanged.
    const std::vector<Scanned> evidence{{"Game.exe", 10, {API::direct3D12}}};
    // A single existing rule is enough to keep the profile as it is, even though it names another
    // executable and another API.
    CompatProfile curated = imported;
    curated.compatibilityScheme->executableRules = {
        ExecutableRule::routing("x.exe", LaunchRole::game, GraphicsAPI::direct3D11, GraphicsStack::dxmt)};
    EXPECT_EQ(UniversalCompat::applyingDiscoveredRulesForTesting(curated, evidence, true, kEverythingInstalled), curated);
    CompatProfile legacy = imported;
    legacy.compatibilityScheme.reset();
    EXPECT_EQ(UniversalCompat::applyingDiscoveredRulesForTesting(legacy, evidence, true, kEverythingInstalled), legacy);
}

TEST(UniversalCompatTests, StackAvailabilityReadsOnlyTheComponentsItNeeds) {
    std::vector<GraphicsComponentID> read;
    std::vector<GraphicsComponentID> installed;
    // Records each component asked for, in order, so the test can check which ones were read and
    // where the reading stopped. It refers to the installed list by reference, so later
    // assignments change its answers.
    const auto status = [&](GraphicsComponentID id) {
        read.push_back(id);
        return std::find(installed.begin(), installed.end(), id) != installed.end()
                   ? GraphicsComponentStatus::installed({}, "/payload")
                   : GraphicsComponentStatus::invalid("digest mismatch");
    };
    using ID = GraphicsComponentID;

    installed = {ID::vkd3dProton, ID::dxvk};
    // This stack needs three components. The first two are present, so all three are read before
    // the last one turns the answer to false.
    EXPECT_FALSE(UniversalCompat::isStackRecommendable(GraphicsStack::vkd3d, status));
    EXPECT_EQ(read, (std::vector<ID>{ID::vkd3dProton, ID::dxvk, ID::dxvkMacOS}));

    read.clear();
    installed = {ID::dxvk};
    EXPECT_FALSE(UniversalCompat::isStackRecommendable(GraphicsStack::vkd3d, status));
    EXPECT_EQ(read, (std::vector<ID>{ID::vkd3dProton})); // stops at the first missing one

    installed = {ID::vkd3dProton, ID::dxvk, ID::dxvkMacOS};
    EXPECT_TRUE(UniversalCompat::isStackRecommendable(GraphicsStack::vkd3d, status));
    // dxmt depends on a component outside the installed list, so the three that satisfy vkd3d do
    // not help it.
    EXPECT_FALSE(UniversalCompat::isStackRecommendable(GraphicsStack::dxmt, status));
    EXPECT_TRUE(UniversalCompat::isStackRecommendable(GraphicsStack::dxvkMacOS, status));

    // The store's own answer: an empty support folder has no component installed.
    {
        // The calls without a callback ask the real store, so the support folder is replaced for
        // this block only.
        test::TempSupportRoot root;
        EXPECT_FALSE(UniversalCompat::isStackRecommendable(GraphicsStack::dxmt));
        EXPECT_FALSE(UniversalCompat::isStackRecommendable(GraphicsStack::vkd3d));
        EXPECT_TRUE(UniversalCompat::isStackRecommendable(GraphicsStack::wineD3D));
    }

    // Emptied so that the final check covers just the four stacks below, which must be accepted
    // without a single component being read.
    read.clear();
    for (const auto stack : {GraphicsStack::softwareCEF, GraphicsStack::d3dMetalUser, GraphicsStack::wineD3D, GraphicsStack::moltenVK})
        EXPECT_TRUE(UniversalCompat::isStackRecommendable(stack, status));
    EXPECT_TRUE(read.empty());
}

TEST(UniversalCompatTests, RendererNamesInTheBytesAreHints) {
    // Passes the string's own size, so the zero bytes inside a sample are searched as well.
    const auto hints = [](const std::string& text) {
        return UniversalCompat::dynamicGraphicsHints(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    using namespace std::string_literals;
    // The s suffix keeps the embedded zeros; a plain literal would end at the first one and lose
    // both names. The all-lower-case and the upper-case spelling are each recognised.
    EXPECT_EQ(hints("..LoadLibraryA\0d3d11.dll\0D3D12.dll.."s), (std::set<API>{API::direct3D11, API::direct3D12}));
    EXPECT_EQ(hints("D3D10.dll"), (std::set<API>{API::direct3D10}));
    EXPECT_TRUE(hints("D3d11.DLL d3d9.dll dxgi.dll").empty()); // exact spelling only; d3d9 is not a run-time marker
    // The sample is "d3d11.dll" with a zero after each character. The zeros before digits are
    // written as \000 because an octal escape takes up to three digits, and a shorter one would
    // swallow the digit that follows.
    EXPECT_TRUE(hints("d\0003\000d\0001\0001\0.\0d\0l\0l\0"s).empty()); // no UTF-16
}

TEST(UniversalCompatTests, D3DMetalRuleRoutesTheLargestTranslatableExecutable) {
    // Direct3D 9 and executables without an API yield no rule, however large the file is.
    EXPECT_TRUE(UniversalCompat::d3dMetalRules({{"Old.exe", 90, {API::direct3D9}}, {"Tool.exe", 5, {}}}).empty());
    // Old.exe is the largest at 90 but its API does not qualify. The other two tie at 50 and A.exe
    // wins by name although it is listed last. The rule's API stays automatic instead of repeating
    // what was found.
    EXPECT_EQ(UniversalCompat::d3dMetalRules({{"Old.exe", 90, {API::direct3D9}},
                                              {"b.exe", 50, {API::direct3D12}},
                                              {"A.exe", 50, {API::direct3D10, API::dxgi}}}),
              (std::vector<ExecutableRule>{ExecutableRule::routing("A.exe", LaunchRole::game, GraphicsAPI::automatic,
                                                                   GraphicsStack::d3dMetalUser,
                                                                   RuntimePreference::managed)}));
}

TEST(UniversalCompatTests, ScanIsBoundedByDepthCountAndSize) {
    test::TempDir dir("autoscan");
    const fs::path root = dir / "Install";
    // The upper-case extension checks that .exe is matched without regard to case.
    writeBytes(root / "Game.EXE", peImporting({"d3d11.dll", "KERNEL32.dll"}));
    // A valid image under another extension: the file name decides what is scanned, not the
    // content.
    writeBytes(root / "readme.txt", peImporting({"d3d9.dll"}));
    // A hidden folder and a hidden file, neither of which may appear in the result.
    writeBytes(root / ".hidden" / "Hidden.exe", peImporting({"d3d9.dll"}));
    writeBytes(root / ".Shadow.exe", peImporting({"d3d9.dll"}));
    // Six nested folders: depth 7 is never read; depth 6 is.
    writeBytes(root / "1/2/3/4/5/Deep6.exe", peImporting({"opengl32.dll"}));
    // Depth counts the file itself: Deep6.exe lies under five folders and is the sixth level,
    // Deep7.exe under six and is the seventh.
    writeBytes(root / "1/2/3/4/5/6/Deep7.exe", peImporting({"opengl32.dll"}));
    // A damaged image keeps the renderer names found in its bytes.
    std::vector<uint8_t> damaged = peImporting({"dxgi.dll"});
    // Breaks the "MZ" signature at the start of the image, so its import table is no longer used.
    // That is why the expected entry has no dxgi.
    damaged[0] = 'X';
    const std::string marker = "D3D12.dll";
    // Appended after the image, where only a search through the raw bytes can find it; it gives
    // Broken.exe its single direct3D12 hint.
    damaged.insert(damaged.end(), marker.begin(), marker.end());
    writeBytes(root / "tools/Broken.exe", damaged);
    writeBytes(root / "tools/Plain.exe", peImporting({"kernel32.dll"}));
    // A link to a program already in the folder. It must not be listed, or the same game would
    // show up twice.
    fs::create_symlink(root / "Game.EXE", root / "Linked.exe");

    auto scanned = UniversalCompat::scanInstallRoot(root, 48, 6, 1 << 20);
    // Sorted by name so that the comparison does not depend on the order in which the folders are
    // walked.
    std::sort(scanned.begin(), scanned.end(), [](const Scanned& a, const Scanned& b) { return a.basename < b.basename; });
    const auto size = [&](const fs::path& file) { return static_cast<int64_t>(fs::file_size(file)); };
    EXPECT_EQ(scanned, (std::vector<Scanned>{
                           {"Broken.exe", size(root / "tools/Broken.exe"), {API::direct3D12}},
                           {"Deep6.exe", size(root / "1/2/3/4/5/Deep6.exe"), {API::openGL}},
                           {"Game.EXE", size(root / "Game.EXE"), {API::direct3D11}},
                           {"Plain.exe", size(root / "tools/Plain.exe"), {}},
                       }));

    // The size cap, and the count cap (an executable without hints counts too).
    EXPECT_TRUE(UniversalCompat::scanInstallRoot(root, 48, 6, 100).empty());
    // Five executables qualify, as listed above, and the scan stops at two.
    EXPECT_EQ(UniversalCompat::scanInstallRoot(root, 2, 6, 1 << 20).size(), 2u);
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(UniversalCompat::scanInstallRoot(dir / "missing", 48, 6, 1 << 20).empty());
}

TEST(UniversalCompatTests, TheFortyNinthExecutableIsNeverRead) {
    test::TempDir dir("autoscan");
    // One file more than the limit, named t0.exe to t48.exe. They import nothing, so files without
    // any graphics API are what use up the count here.
    for (int i = 0; i < 49; ++i) writeBytes(dir / ("Install/t" + std::to_string(i) + ".exe"), peImporting({}));
    EXPECT_EQ(UniversalCompat::scanInstallRoot(dir / "Install", UniversalCompat::maximumScannedExecutables,
                                               UniversalCompat::maximumScanDepth, UniversalCompat::maximumScannedFileSize)
                  .size(),
              48u);
}

} // namespace
} // namespace kw
