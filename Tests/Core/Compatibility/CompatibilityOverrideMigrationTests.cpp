/*
 * Checks how stored per-game compatibility overrides are read back, and how two migrations remove
 * stale entries from them. The preference tests write a JSON document through UserDefaults in a
 * temporary directory and look up games by app id. The migration tests pass in an override map, a
 * profile, a flag that the stored document was readable and a flag that the marker is already set.
 * They compare the new map, whether to set the marker and whether the map changed. Profiles are
 * loaded from the catalog in the source tree, so editing it can change the outcome.
 */
#include "Compatibility/CompatibilityOverrideMigration.hpp"
#include "Compatibility/CompatibilityPreferences.hpp"
#include "Foundation/DecodingError.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace Migration = CompatibilityOverrideMigration;
using Overrides = Migration::Overrides;

const std::filesystem::path kMigrationCatalog = std::filesystem::path(KW_TEST_SOURCE_DIR) / "Sources/KestrelwickCore/Resources/catalog";

CompatProfile shippedMeccha() { return CompatProfile::load(kMigrationCatalog / "meccha-chameleon-4704690.json"); }
CompatProfile shippedMarvelRivals() { return CompatProfile::load(kMigrationCatalog / "marvel-rivals-2767030.json"); }

CompatibilityUserOverride overrideOfStackOnly(GraphicsStack stack) {
    CompatibilityUserOverride value;
    value.graphicsStack = stack;
    return value;
}

TEST(CompatibilityPreferencesTests, StoredOverrideReadsOneGameFromTheDocument) {
    test::TempDir dir("prefs");
    UserDefaults defaults(std::string(CompatibilityPreferences::appSuiteName), dir.path());
    // Documents are stored under this name; with a different one, overrides saved earlier would no
    // longer be found.
    EXPECT_EQ(CompatibilityPreferences::overridesKey.name, "compatibilityOverrides.v2");

    // Nothing stored, or the key holding another kind of value.
    EXPECT_EQ(CompatibilityPreferences::storedOverride(42, defaults), CompatibilityUserOverride::none);
    // The text is a valid document with an entry for 42, but it is stored as a string and not as
    // data, so the lookup finds nothing.
    defaults.setString(StringPreferenceKey{CompatibilityPreferences::overridesKey.name}, "{\"42\":{\"graphics_stack\":\"dxvk\"}}");
    EXPECT_EQ(CompatibilityPreferences::storedOverride(42, defaults), CompatibilityUserOverride::none);

    // Keys must be plain decimal ids. "+7" does not answer a lookup of 7, and "0070" does not
    // compete with "70": game 70 gets vkd3d from its own entry, not dxvk.
    defaults.setData(CompatibilityPreferences::overridesKey,
                     R"({"42":{},"+7":{"graphics_stack":"dxvk"},"0070":{"graphics_stack":"dxvk"},"70":{"graphics_stack":"vkd3d","metal_hud":false}})");
    const auto stored = CompatibilityPreferences::storedOverride(42, defaults);
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_EQ(CompatibilityPreferences::storedOverride(7, defaults), CompatibilityUserOverride::none);
    CompatibilityUserOverride expected = overrideOfStackOnly(GraphicsStack::vkd3d);
    expected.metalHUD = false;
    EXPECT_EQ(CompatibilityPreferences::storedOverride(70, defaults), expected);
    EXPECT_EQ(CompatibilityPreferences::storedOverride(9, defaults), CompatibilityUserOverride::none);
}

TEST(CompatibilityPreferencesTests, AnUndecodableDocumentThrowsForEveryGameAndStaysAsItIs) {
    // The documents fail in four ways: not JSON, a top level that is not an object, an unknown
    // graphics stack, and a field of the wrong type.
    for (const std::string document : {"not json", "[1]", R"({"42":{"graphics_stack":"metal"}})",
                                       R"({"42":{},"43":{"metal_hud":"yes"}})"}) {
        test::TempDir dir("prefs");
        UserDefaults defaults("org.example.prefs", dir.path());
        defaults.setData(CompatibilityPreferences::overridesKey, document);
        EXPECT_THROW(CompatibilityPreferences::storedOverride(42, defaults), DecodingError) << document;
        // Game 99 is in none of the documents, yet its lookup throws too, because the document is
        // decoded as a whole. In the last one the entry for 42 is fine and the bad value belongs
        // to 43.
        EXPECT_THROW(CompatibilityPreferences::storedOverride(99, defaults), DecodingError) << document;
        // A failed read must leave the stored bytes alone, or the readable choices would be lost
        // with the bad one.
        EXPECT_EQ(defaults.data(CompatibilityPreferences::overridesKey), document);
    }
}

TEST(CompatibilityOverrideMigrationTests, ShippedCatalogProfilesHaveTheExpectedForms) {
    // Both migrations decide (and ask for their marker) against the profiles we ship.
    EXPECT_EQ(Migration::evaluateMecchaDXMTShippingMigration({}, shippedMeccha(), true, false),
              (Migration::Result{{}, true, false}));
    EXPECT_EQ(Migration::evaluateMarvelRivalsD3D12Migration({}, shippedMarvelRivals(), true, false),
              (Migration::GraphicsPairCorrectionResult{{}, true, false}));
    // A set marker stops its migration, so renaming it would make the migration run again where it
    // was already decided.
    EXPECT_EQ(Migration::mecchaDXMTShippingMarker.name, "migration.compatibility.meccha-4704690-dxmt-shipping-v2");
    EXPECT_EQ(Migration::marvelRivalsD3D12Marker.name,
              "migration.compatibility.marvel-rivals-2767030-d3d12-d3dmetal-v1");
}

TEST(CompatibilityOverrideMigrationTests, MecchaRemovesOnlyTheExactStaleOverride) {
    const Overrides others{{10, overrideOfStackOnly(GraphicsStack::dxvk)}};
    // Puts the value beside the entry for game 10, so the comparisons also show that another
    // game's override is kept.
    auto withMeccha = [&](const CompatibilityUserOverride& value) {
        Overrides map = others;
        map[Migration::mecchaAppID] = value;
        return map;
    };
    // The stale override is exactly what an earlier release stored for the game.
    EXPECT_EQ(nlohmann::json(Migration::staleMecchaOverride()),
              nlohmann::json::parse(R"({"graphics_api":"d3d11","graphics_stack":"d3dmetal-user",
                                        "ray_tracing":"disabled","molten_vk":{"source":"auto"}})"));
    // The whole value must match. Setting metalHUD, even to false, makes it differ from the stale
    // one, so the entry stays; the marker is still requested because the case is decided.
    auto almostStale = Migration::staleMecchaOverride();
    almostStale.metalHUD = false;

    EXPECT_EQ(Migration::evaluateMecchaDXMTShippingMigration(withMeccha(Migration::staleMecchaOverride()),
                                                             shippedMeccha(), true, false),
              (Migration::Result{others, true, true}));
    EXPECT_EQ(Migration::evaluateMecchaDXMTShippingMigration(withMeccha(almostStale), shippedMeccha(), true, false),
              (Migration::Result{withMeccha(almostStale), true, false}));

    // Declines (no marker) when the marker is set, the document was damaged or no catalog profile.
    const auto stale = withMeccha(Migration::staleMecchaOverride());
    // The exact stale entry is present in these calls, so it survives because a precondition fails
    // and not for want of a match.
    EXPECT_EQ(Migration::evaluateMecchaDXMTShippingMigration(stale, shippedMeccha(), true, true),
              (Migration::Result{stale, false, false}));
    EXPECT_EQ(Migration::evaluateMecchaDXMTShippingMigration(stale, shippedMeccha(), false, false),
              (Migration::Result{stale, false, false}));
    EXPECT_EQ(Migration::evaluateMecchaDXMTShippingMigration(stale, std::nullopt, true, false),
              (Migration::Result{stale, false, false}));
}

TEST(CompatibilityOverrideMigrationTests, MecchaDeclinesForAnyOtherProfileForm) {
    // Each row alters the shipped profile in one respect. Strings are compared exactly, so a
    // change of case in the strategy or the path is enough to decline. The API row reaches into
    // the optional scheme, so the catalog profile must have one.
    const std::vector<std::pair<const char*, std::function<void(CompatProfile&)>>> changes{
        {"strategy in other case", [](CompatProfile& p) { p.launchStrategy = "Direct"; }},
        {"second game argument", [](CompatProfile& p) { p.launchArgs = {"Chameleon", "-windowed"}; }},
        {"other status", [](CompatProfile& p) { p.status = CompatProfile::Status::gold; }},
        {"other backend", [](CompatProfile& p) { p.graphicsBackend = "dxvk"; }},
        {"direct executable in other case",
         [](CompatProfile& p) { p.directExe = "chameleon/Binaries/Win64/PenguinHotel-Win64-Shipping.exe"; }},
        {"game API d3d12", [](CompatProfile& p) { p.compatibilityScheme->graphicsAPI = GraphicsAPI::direct3D12; }},
        {"unresolvable (anti-cheat on a direct start)",
         [](CompatProfile& p) { p.antiCheat = CompatProfile::AntiCheat{"Vendor", "kernel", {}, {}}; }},
    };
    for (const auto& [name, change] : changes) {
        // A fresh load per row keeps the changes from adding up. With an empty map there is
        // nothing to remove, so the marker flag alone tells whether the profile was recognised.
        CompatProfile profile = shippedMeccha();
        change(profile);
        EXPECT_EQ(Migration::evaluateMecchaDXMTShippingMigration({}, profile, true, false), (Migration::Result{{}, false, false}))
            << name;
    }
}

TEST(CompatibilityOverrideMigrationTests, MarvelRivalsClearsOnlyTheStalePair) {
    const auto id = Migration::marvelRivalsAppID;
    // Optional parameters allow half a pair, such as wineD3D with no API, which must not count as
    // stale.
    auto pair = [](std::optional<GraphicsAPI> api, std::optional<GraphicsStack> stack) {
        CompatibilityUserOverride value;
        value.graphicsAPI = api;
        value.graphicsStack = stack;
        return value;
    };
    const Overrides others{{11, overrideOfStackOnly(GraphicsStack::wineD3D)}};
    auto with = [&](const CompatibilityUserOverride& value) {
        Overrides map = others;
        map[id] = value;
        return map;
    };

    // Only the pair: the entry goes.
    EXPECT_EQ(Migration::evaluateMarvelRivalsD3D12Migration(with(pair(GraphicsAPI::direct3D11, GraphicsStack::wineD3D)),
                                                            shippedMarvelRivals(), true, false),
              (Migration::GraphicsPairCorrectionResult{others, true, true}));

    // The pair beside another choice: that choice stays.
    auto withSync = pair(GraphicsAPI::direct3D11, GraphicsStack::wineD3D);
    // Here the two fields are cleared inside the entry, unlike the Meccha migration, which needs
    // the whole value to match. An entry left with nothing in it is removed; this one keeps its
    // sync mode.
    withSync.syncMode = SyncMode::eSync;
    CompatibilityUserOverride syncOnly;
    syncOnly.syncMode = SyncMode::eSync;
    EXPECT_EQ(Migration::evaluateMarvelRivalsD3D12Migration(with(withSync), shippedMarvelRivals(), true, false),
              (Migration::GraphicsPairCorrectionResult{with(syncOnly), true, true}));

    // Not the stale pair: unchanged, but decided.
    for (const auto& value : {pair(GraphicsAPI::direct3D12, GraphicsStack::wineD3D), pair(std::nullopt, GraphicsStack::wineD3D)})
        EXPECT_EQ(Migration::evaluateMarvelRivalsD3D12Migration(with(value), shippedMarvelRivals(), true, false),
                  (Migration::GraphicsPairCorrectionResult{with(value), true, false}));

    const auto stale = with(pair(GraphicsAPI::direct3D11, GraphicsStack::wineD3D));
    EXPECT_EQ(Migration::evaluateMarvelRivalsD3D12Migration(stale, shippedMarvelRivals(), false, false),
              (Migration::GraphicsPairCorrectionResult{stale, false, false}));
    EXPECT_EQ(Migration::evaluateMarvelRivalsD3D12Migration(stale, shippedMarvelRivals(), true, true),
              (Migration::GraphicsPairCorrectionResult{stale, false, false}));
}

TEST(CompatibilityOverrideMigrationTests, MarvelRivalsRoleChecksNormaliseOnlyTheSideExecutables) {
    // The explicit reference return type matters: a deduced one would return a copy, and the edits
    // below would be lost. The indexes follow the rule order in the catalog file: 0 is the client,
    // 1 the launcher, 3 the game.
    const auto rules = [](CompatProfile& p) -> std::vector<ExecutableRule>& { return p.compatibilityScheme->executableRules; };
    struct Change {
        const char* name;
        std::function<void(CompatProfile&)> change;
        bool accepted;
    };
    // Case is ignored for the client and launcher names, but the game path must match exactly,
    // separators included. A changed API, stack, sync mode or strategy also makes the migration
    // decline.
    const std::vector<Change> changes{
        {"client executable in capitals", [&](CompatProfile& p) { rules(p)[0].executable = "STEAM.EXE"; }, true},
        {"launcher in lower case", [&](CompatProfile& p) { rules(p)[1].executable = "marvelrivals_launcher.exe"; }, true},
        {"game executable in other case",
         [&](CompatProfile& p) { rules(p)[3].executable = "MarvelGame/Marvel/Binaries/Win64/marvel-Win64-Shipping.exe"; }, false},
        {"game executable with backslashes",
         [&](CompatProfile& p) { rules(p)[3].executable = "MarvelGame\\Marvel\\Binaries\\Win64\\Marvel-Win64-Shipping.exe"; }, false},
        {"launcher on d3d12", [&](CompatProfile& p) { rules(p)[1].graphicsAPI = GraphicsAPI::direct3D12; }, false},
        {"client on dxmt", [&](CompatProfile& p) { rules(p)[0].graphicsStack = GraphicsStack::dxmt; }, false},
        {"scheme on esync", [](CompatProfile& p) { p.compatibilityScheme->syncMode = SyncMode::eSync; }, false},
        {"strategy steam", [](CompatProfile& p) { p.launchStrategy = "steam"; }, false},
    };
    for (const auto& c : changes) {
        CompatProfile profile = shippedMarvelRivals();
        c.change(profile);
        EXPECT_EQ(Migration::evaluateMarvelRivalsD3D12Migration({}, profile, true, false).shouldSetMarker, c.accepted) << c.name;
    }
}

} // namespace
} // namespace kw
