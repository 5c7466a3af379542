/*
 * Checks how per-game overrides are loaded from user defaults, migrated at start and saved again.
 * Loading turns the stored JSON document into a map from app id to override; if the document does
 * not decode cleanly, it salvages what it can and keeps a recovery copy of the bytes. Startup
 * loads the same way, then offers the map to two migrations, each of which consults a catalog
 * lookup and records its decision in a marker. Document, recovery copy and markers share one
 * store, so tests compare the raw stored text as well as the loaded map. Each test has its own
 * store in a temporary folder.
 */
#include "Compatibility/CompatibilityOverrideDocument.hpp"
#include "Compatibility/CompatibilityPreferences.hpp"

#include "Support/TempDir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace Document = CompatibilityOverrideDocument;
namespace Migration = CompatibilityOverrideMigration;
using Overrides = Document::Overrides;

// The migration tests use the real catalog, so a change to the shipped profiles of the two
// migrated games can change their results.
const std::filesystem::path kCatalog =
    std::filesystem::path(KW_TEST_SOURCE_DIR) / "Sources/KestrelwickCore/Resources/catalog";

std::optional<CompatProfile> shippedProfile(std::int64_t id) { return CompatProfile::findBundled(id, kCatalog); }
// Stands for a catalog without profiles, which makes both migrations decline.
std::optional<CompatProfile> noProfile(std::int64_t) { return std::nullopt; }

// This helper and the two after it set a single field and leave the others unset, so comparing
// whole overrides also shows that nothing else was filled in.
CompatibilityUserOverride stackOnly(GraphicsStack stack) {
    CompatibilityUserOverride value;
    value.graphicsStack = stack;
    return value;
}

CompatibilityUserOverride hudOnly(bool on) {
    CompatibilityUserOverride value;
    value.metalHUD = on;
    return value;
}

CompatibilityUserOverride syncOnly(SyncMode mode) {
    CompatibilityUserOverride value;
    value.syncMode = mode;
    return value;
}

// The folder is declared before the store because the store is built from its path, and it is
// therefore destroyed after the store.
struct Defaults {
    test::TempDir dir{"override-document"};
    UserDefaults store{std::string(CompatibilityPreferences::appSuiteName), dir.path()};

    // Returns the stored bytes undecoded, so tests can check exact spelling and key order, and
    // nullopt when nothing is stored as data.
    std::optional<std::string> document() const { return store.data(CompatibilityPreferences::overridesKey); }
    std::optional<std::string> recovery() const { return store.data(Document::recoveryKey); }
};

TEST(CompatibilityOverrideDocumentTests, MemberNamesFollowTheReadingRules) {
    // One leading plus and any leading zeros are allowed, and the number must lie between 1 and
    // the largest signed 64-bit value. The name ending in 5808 is one above that limit, so it is
    // refused and does not wrap around. Spaces are not trimmed and no characters may follow the
    // digits.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"42", 42},
        {"+42", 42},
        {"0042", 42},
        {"+0042", 42},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0", std::nullopt},
        {"+0", std::nullopt},
        {"-0", std::nullopt},
        {"-42", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++42", std::nullopt},
        {"+-42", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"4 2", std::nullopt},
        {"42a", std::nullopt},
        {"0x2a", std::nullopt},
        {"4.2", std::nullopt},
        {"\xd9\xa4\xd9\xa2", std::nullopt}, // Arabic-Indic digits are not decimal ids here
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(Document::appID(name), expected) << '"' << name << '"';
}

// Each stored state as the application finds it at start, with no catalog profile so that both
// migrations decline: what is loaded, the recovery copy, and what the start leaves stored.
TEST(CompatibilityOverrideDocumentTests, StartupLoadsEachStoredState) {
    // The byte 0xFF makes the whole text invalid JSON, so there are no members to salvage, not
    // even the entry for 42.
    const std::string notUTF8 = "{\"42\":{\"graphics_stack\":\"dx\xff\"}}";
    // The text is valid JSON, but some members do not decode, such as the stack "metal", the null
    // and the array. Salvage keeps 42 and reads "+45" as 45. It drops the empty override 44 and
    // the names that are not ids, "x" and "-46".
    const std::string withSalvage = R"({"42":{"graphics_stack":"dxvk"},"43":{"graphics_stack":"metal"},)"
                                    R"("44":{},"x":{"graphics_stack":"dxvk"},"-46":{"graphics_stack":"dxvk"},)"
                                    R"("+45":{"sync_mode":"esync"},"47":null,"48":[]})";
    // The last two fields separate the recovery copy from the document itself. For a damaged
    // document both hold the original bytes, because startup does not write salvaged data over it.
    struct Case {
        std::string name;
        std::function<void(UserDefaults&)> store;
        Overrides loaded;
        bool decodedCleanly;
        std::optional<std::string> recovery;
        std::optional<std::string> documentAfterStart;
    };
    // The bytes are captured by value because the returned function runs long after this call has
    // ended.
    const auto storeDocument = [](std::string bytes) {
        return [bytes](UserDefaults& d) { d.setData(CompatibilityPreferences::overridesKey, bytes); };
    };
    // Fills the older per-game dictionary from id to stack name. An unknown name such as "metal"
    // or "DXVK" costs only its own entry, but one value that is not a string, like the 7 for "43",
    // makes the whole dictionary count for nothing.
    const auto storeLegacy = [](nlohmann::json legacy) {
        return [legacy](UserDefaults& d) { d.setDictionary(Document::perGameEngineKey, legacy); };
    };
    // In the canonical row "+42" and "42" mean the same game, and the plain spelling wins, giving
    // dxvk and not vkd3d. Names that are not ids and empty overrides disappear without making the
    // document count as damaged. Keys are written in text order, so "42" and "70" come before "9".
    // An absent document is stored as "{}" after the start, whereas a present but empty value
    // counts as damaged and is copied as it is.
    const std::vector<Case> cases = {
        {"absent", [](UserDefaults&) {}, {}, true, std::nullopt, "{}"},
        {"clean, rewritten in canonical form",
         storeDocument(R"({"9": {"metal_hud": true, "graphics_stack": "dxvk"}, "+42": {"graphics_stack": "vkd3d"},)"
                       R"( "42": {"graphics_stack": "dxvk"}, "0070": {"metal_hud": false}, "-5": {"metal_hud": true},)"
                       R"( "0": {"metal_hud": true}, "abc": {"metal_hud": true}, "43": {}, "unknown": {},)"
                       R"( "9223372036854775807": {"sync_mode": "esync"}})"),
         {{9, [] {
               auto value = stackOnly(GraphicsStack::dxvk);
               value.metalHUD = true;
               return value;
           }()},
          {42, stackOnly(GraphicsStack::dxvk)},
          {70, hudOnly(false)},
          {INT64_MAX, syncOnly(SyncMode::eSync)}},
         true,
         std::nullopt,
         R"({"42":{"graphics_stack":"dxvk"},"70":{"metal_hud":false},)"
         R"("9":{"graphics_stack":"dxvk","metal_hud":true},"9223372036854775807":{"sync_mode":"esync"}})"},
        {"clean and empty", storeDocument("{}"), {}, true, std::nullopt, "{}"},
        {"undecodable, members salvaged", storeDocument(withSalvage),
         {{42, stackOnly(GraphicsStack::dxvk)}, {45, syncOnly(SyncMode::eSync)}}, false, withSalvage, withSalvage},
        {"undecodable, recovery copy already there",
         [&](UserDefaults& d) {
             // A recovery copy from earlier must survive, even though the document now stored is
             // damaged as well.
             d.setData(Document::recoveryKey, "an earlier copy");
             d.setData(CompatibilityPreferences::overridesKey, notUTF8);
         },
         {}, false, "an earlier copy", notUTF8},
        {"not JSON, bytes kept exactly", storeDocument(notUTF8), {}, false, notUTF8, notUTF8},
        {"empty value", storeDocument(""), {}, false, "", ""},
        {"top level not an object", storeDocument(R"([{"graphics_stack":"dxvk"}])"), {}, false,
         R"([{"graphics_stack":"dxvk"}])", R"([{"graphics_stack":"dxvk"}])"},
        {"perGameEngine, good and bad members",
         storeLegacy({{"42", "dxvk"},
                      {"+43", "dxmt"},
                      {"0045", "wined3d"},
                      {"44", "metal"},
                      {"46", "DXVK"},
                      {"-5", "dxvk"},
                      {"abc", "dxvk"}}),
         {{42, stackOnly(GraphicsStack::dxvk)}, {43, stackOnly(GraphicsStack::dxmt)},
          {45, stackOnly(GraphicsStack::wineD3D)}},
         true, std::nullopt,
         R"({"42":{"graphics_stack":"dxvk"},"43":{"graphics_stack":"dxmt"},"45":{"graphics_stack":"wined3d"}})"},
        {"perGameEngine with a value that is not a string", storeLegacy({{"42", "dxvk"}, {"43", 7}}), {}, true,
         std::nullopt, "{}"},
        {"perGameEngine ignored while the document is present",
         [&](UserDefaults& d) {
             // The two sources are not merged: once the document exists, the dictionary's entry
             // for 42 is not read.
             d.setDictionary(Document::perGameEngineKey, {{"42", "dxvk"}});
             d.setData(CompatibilityPreferences::overridesKey, R"({"43":{"graphics_stack":"dxmt"}})");
         },
         {{43, stackOnly(GraphicsStack::dxmt)}}, true, std::nullopt, R"({"43":{"graphics_stack":"dxmt"}})"},
        {"document of another kind reads as absent",
         [&](UserDefaults& d) {
             // The same key holds a string here and not data. It therefore counts as absent, which
             // lets the older dictionary supply the overrides, and the start replaces it with a
             // proper document.
             d.setString(StringPreferenceKey{CompatibilityPreferences::overridesKey.name},
                         R"({"43":{"graphics_stack":"dxmt"}})");
             d.setDictionary(Document::perGameEngineKey, {{"42", "dxvk"}});
         },
         {{42, stackOnly(GraphicsStack::dxvk)}}, true, std::nullopt, R"({"42":{"graphics_stack":"dxvk"}})"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults defaults;
        c.store(defaults.store);

        // Loading comes first on purpose: the recovery copy must already be there after a plain
        // load, before startup has run.
        EXPECT_EQ(Document::load(defaults.store), (Document::Loaded{c.loaded, c.decodedCleanly}));
        EXPECT_EQ(defaults.recovery(), c.recovery);

        // Startup loads once more from the same store and must reach the same result without
        // altering the recovery copy.
        EXPECT_EQ(Document::runStartup(defaults.store, noProfile), (Document::Loaded{c.loaded, c.decodedCleanly}));
        EXPECT_EQ(defaults.document(), c.documentAfterStart);
        EXPECT_EQ(defaults.recovery(), c.recovery);
        // A migration that declined may not leave even a false marker, so the check is for
        // presence and not for value.
        EXPECT_FALSE(defaults.store.contains(Migration::mecchaDXMTShippingMarker.name));
        EXPECT_FALSE(defaults.store.contains(Migration::marvelRivalsD3D12Marker.name));
    }
}

TEST(CompatibilityOverrideDocumentTests, TheRecoveryCopyKeepsTheFirstUndecodableDocument) {
    Defaults defaults;
    defaults.store.setData(CompatibilityPreferences::overridesKey, "first damage");
    // This start takes the recovery copy, since none exists yet.
    Document::runStartup(defaults.store, noProfile);

    // The user changes an override: the salvaged map replaces the document, the copy stays.
    Document::save(defaults.store, {{42, stackOnly(GraphicsStack::dxvk)}});
    EXPECT_EQ(defaults.document(), R"({"42":{"graphics_stack":"dxvk"}})");
    EXPECT_EQ(defaults.recovery(), "first damage");

    defaults.store.setData(CompatibilityPreferences::overridesKey, "second damage");
    // The second damage is reported but not copied, because the recovery key is already filled. It
    // stays in the document until the next save.
    EXPECT_EQ(Document::runStartup(defaults.store, noProfile), (Document::Loaded{{}, false}));
    EXPECT_EQ(defaults.recovery(), "first damage");
    EXPECT_EQ(defaults.document(), "second damage");
}

TEST(CompatibilityOverrideDocumentTests, SavingWritesTheCanonicalDocument) {
    // An empty rule list is still a setting, unlike a field that is not set. This override is
    // therefore written as "executable_rules":[], while the entirely empty one for 42 is left out.
    CompatibilityUserOverride rules;
    rules.executableRules = std::vector<ExecutableRule>{};
    auto many = stackOnly(GraphicsStack::d3dMetalUser);
    many.graphicsAPI = GraphicsAPI::direct3D11;
    many.moltenVK = MoltenVKSelection::installed("1.2.8");
    const Overrides overrides = {
        {100, stackOnly(GraphicsStack::dxvk)}, {9, many}, {42, CompatibilityUserOverride::none}, {7, rules}};
    // Ids are ordered as text and not as numbers, so "100" comes before "7" and "9".
    const std::string canonical = R"({"100":{"graphics_stack":"dxvk"},"7":{"executable_rules":[]},)"
                                  R"("9":{"graphics_api":"d3d11","graphics_stack":"d3dmetal-user",)"
                                  R"("molten_vk":{"source":"installed","version":"1.2.8"}}})";

    Defaults defaults;
    // Planted so that the test can show saving leaves the recovery copy alone.
    defaults.store.setData(Document::recoveryKey, "kept");
    Document::save(defaults.store, overrides);
    EXPECT_EQ(defaults.document(), canonical);
    EXPECT_EQ(defaults.recovery(), "kept");

    // What was saved loads back as the same map, without the empty override.
    Overrides expected = overrides;
    expected.erase(42);
    EXPECT_EQ(Document::load(defaults.store), (Document::Loaded{expected, true}));
    // The lookup for a single game reads the same stored document, so it must agree with the full
    // load.
    EXPECT_EQ(CompatibilityPreferences::storedOverride(9, defaults.store), many);

    // Text that cannot be encoded leaves the stored document as it was.
    auto unencodable = stackOnly(GraphicsStack::dxvk);
    unencodable.moltenVK = MoltenVKSelection::installed(std::string("1.\xff"));
    EXPECT_EQ(Document::encode({{5, unencodable}}), std::nullopt);
    // One override that cannot be encoded stops the whole save. The valid entry for 6 is not
    // written either, and no exception reaches the caller.
    EXPECT_NO_THROW(Document::save(defaults.store, {{5, unencodable}, {6, stackOnly(GraphicsStack::dxmt)}}));
    EXPECT_EQ(defaults.document(), canonical);
}

// Adds a sync mode to the stale pair of API and stack. The migration should remove just the pair,
// so the sync mode shows whether the user's other choices survive.
CompatibilityUserOverride marvelStalePairWithEsync() {
    CompatibilityUserOverride value;
    value.graphicsAPI = GraphicsAPI::direct3D11;
    value.graphicsStack = GraphicsStack::wineD3D;
    value.syncMode = SyncMode::eSync;
    return value;
}

TEST(CompatibilityOverrideDocumentTests, MigrationsRunOnceInOrderAgainstTheShippedCatalog) {
    Defaults defaults;
    const Overrides stale = {{Migration::mecchaAppID, Migration::staleMecchaOverride()},
                             {Migration::marvelRivalsAppID, marvelStalePairWithEsync()},
                             {42, stackOnly(GraphicsStack::dxvk)}};
    Document::save(defaults.store, stale);

    // Records each catalog lookup, which shows that every migration asks once, for its own game,
    // and in which order they run.
    std::vector<std::int64_t> asked;
    const auto recordingCatalog = [&](std::int64_t id) {
        asked.push_back(id);
        return shippedProfile(id);
    };
    // The first game's entry disappears because nothing is left of it, the second keeps its sync
    // mode, and 42 is not touched.
    const Overrides migrated = {{Migration::marvelRivalsAppID, syncOnly(SyncMode::eSync)},
                                {42, stackOnly(GraphicsStack::dxvk)}};
    EXPECT_EQ(Document::runStartup(defaults.store, recordingCatalog), (Document::Loaded{migrated, true}));
    EXPECT_EQ(asked, (std::vector<std::int64_t>{Migration::mecchaAppID, Migration::marvelRivalsAppID}));
    EXPECT_EQ(defaults.store.booleanValue(Migration::mecchaDXMTShippingMarker), true);
    EXPECT_EQ(defaults.store.booleanValue(Migration::marvelRivalsD3D12Marker), true);
    // Text order again puts "2767030" before "42", because the character 2 sorts before 4.
    EXPECT_EQ(defaults.document(), R"({"2767030":{"sync_mode":"esync"},"42":{"graphics_stack":"dxvk"}})");

    // The user recreates both stale overrides: decided migrations never touch them again.
    Document::save(defaults.store, stale);
    // Both markers are set by now, so the same values that were migrated above count as the user's
    // own and stay.
    EXPECT_EQ(Document::runStartup(defaults.store, shippedProfile), (Document::Loaded{stale, true}));
    EXPECT_EQ(Document::load(defaults.store).overrides, stale);
}

TEST(CompatibilityOverrideDocumentTests, ADeclinedMigrationSetsNoMarkerAndIsTriedAgain) {
    Defaults defaults;
    // Holds just the stale pair, so once the migration removes it nothing remains and the entry
    // itself goes.
    CompatibilityUserOverride pairOnly;
    pairOnly.graphicsAPI = GraphicsAPI::direct3D11;
    pairOnly.graphicsStack = GraphicsStack::wineD3D;
    const Overrides stale = {{Migration::mecchaAppID, Migration::staleMecchaOverride()},
                             {Migration::marvelRivalsAppID, pairOnly}};
    Document::save(defaults.store, stale);

    // Only the first game's profile is in the catalog this time.
    const auto mecchaOnly = [](std::int64_t id) {
        return id == Migration::mecchaAppID ? shippedProfile(id) : std::nullopt;
    };
    // The first migration decides and drops its entry. The second finds no profile, so its entry
    // stays and its marker remains absent, which leaves it free to try again at the next start.
    EXPECT_EQ(Document::runStartup(defaults.store, mecchaOnly),
              (Document::Loaded{{{Migration::marvelRivalsAppID, pairOnly}}, true}));
    EXPECT_TRUE(defaults.store.boolean(Migration::mecchaDXMTShippingMarker));
    EXPECT_FALSE(defaults.store.contains(Migration::marvelRivalsD3D12Marker.name));

    // Next start, with the full catalog: the second migration decides and empties its entry.
    EXPECT_EQ(Document::runStartup(defaults.store, shippedProfile), (Document::Loaded{{}, true}));
    EXPECT_TRUE(defaults.store.boolean(Migration::marvelRivalsD3D12Marker));
    // With the last entry gone the document is stored as an empty object and is not removed.
    EXPECT_EQ(defaults.document(), "{}");
}

TEST(CompatibilityOverrideDocumentTests, AnUndecodableDocumentStopsBothMigrations) {
    Defaults defaults;
    // Both stale overrides decode by themselves and would be migrated in a clean document. The
    // unknown stack "metal" for 42 is what makes the document as a whole undecodable.
    const std::string damaged =
        R"({"4704690":{"graphics_api":"d3d11","graphics_stack":"d3dmetal-user","ray_tracing":"disabled",)"
        R"("molten_vk":{"source":"auto"}},"2767030":{"graphics_api":"d3d11","graphics_stack":"wined3d"},)"
        R"("42":{"graphics_stack":"metal"}})";
    defaults.store.setData(CompatibilityPreferences::overridesKey, damaged);
    // A marker left false (not absent) reads as not set.
    defaults.store.setBoolean(Migration::mecchaDXMTShippingMarker, false);

    const auto loaded = Document::runStartup(defaults.store, shippedProfile);
    EXPECT_FALSE(loaded.decodedCleanly);
    // The two stale entries are salvaged unchanged, and the entry for 42 is lost from the map,
    // though not from the stored bytes.
    EXPECT_EQ(loaded.overrides.size(), 2u);
    EXPECT_EQ(loaded.overrides.at(Migration::mecchaAppID), Migration::staleMecchaOverride());
    EXPECT_EQ(defaults.document(), damaged);
    EXPECT_EQ(defaults.recovery(), damaged);
    // The marker is still the false set above, so the migration neither decided nor cleared it.
    // Comparing with false also tells it apart from a missing marker.
    EXPECT_EQ(defaults.store.booleanValue(Migration::mecchaDXMTShippingMarker), false);
    EXPECT_FALSE(defaults.store.contains(Migration::marvelRivalsD3D12Marker.name));
}

} // namespace
} // namespace kw
