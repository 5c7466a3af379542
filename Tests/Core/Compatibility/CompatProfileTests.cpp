/*
 * Checks how compatibility profiles are read from and written to JSON, and how folders of them are
 * searched, saved and seeded. Most documents grow from one minimal object that a test alters in a
 * single place, so a refusal points at that alteration. Decoding tests stay in memory, while the
 * store tests write real files into temporary folders and look at names, bytes and return values.
 * The long seeding test is one sequence over the same two folders and one manifest, so its steps
 * depend on their order. The final test takes the shipped catalog through decoding, file naming
 * and the resolver.
 */
#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityResolver.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tuple>

using namespace kw;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Holds the eight required keys and nothing else. The first test removes each of them in turn and
// also expects an encoded profile to equal this object, so a key the encoder drops or rewrites
// cannot be added here.
const char* kMinimal = R"({"steam_app_id":42,"title":"Gamma","status":"gold","graphics_backend":"dxmt",
    "launch_args":[],"steam_client_args":[],"environment":{},"notes":[]})";

// Parses afresh on each call, so a caller may erase or overwrite members without affecting later
// documents.
json minimal() { return json::parse(kMinimal); }

// Equal arguments give equal bytes, because nlohmann's default object keeps its keys sorted. The
// seeding tests rely on that when they compare whole files and SHA-256 digests.
std::string profileJSON(std::int64_t id, const std::string& title) {
    auto document = minimal();
    document["steam_app_id"] = id;
    document["title"] = title;
    return document.dump();
}

// Keeps the order and the duplicates of its input, so one comparison checks sorting, filtering and
// count together.
std::vector<std::string> titles(const std::vector<CompatProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& profile : profiles) out.push_back(profile.title);
    return out;
}

} // namespace

TEST(CompatProfile, RequiredKeysOnlyAndOptionalFieldsAbsent) {
    const auto profile = minimal().get<CompatProfile>();
    EXPECT_EQ(profile.steamAppID, 42);
    EXPECT_FALSE(profile.launcherCompatibility.has_value());
    EXPECT_FALSE(profile.keyboardInputMode.has_value());
    EXPECT_FALSE(profile.antiCheat.has_value());
    EXPECT_EQ(json(profile), minimal()); // nothing absent is written

    for (const char* key : {"steam_app_id", "title", "status", "graphics_backend", "launch_args", "steam_client_args",
                            "environment", "notes"}) {
        // A key that is missing and a key that is present as null are separate paths through a
        // decoder. Both must be refused for required keys, with no default filled in.
        auto missing = minimal();
        missing.erase(key);
        EXPECT_THROW(missing.get<CompatProfile>(), DecodingError) << key;
        auto null = minimal();
        null[key] = nullptr;
        EXPECT_THROW(null.get<CompatProfile>(), DecodingError) << key;
    }
}

TEST(CompatProfile, ValuesTheDecoderRefusesOrAccepts) {
    // One row changes one member of the minimal document. The value is raw JSON so that wrong
    // types can be expressed as easily as wrong text.
    struct Case {
        const char* key;
        json value;
        bool accepted;
    };
    // Names must match exactly: "unsupported_anticheat" has an underscore while "tweaks-required"
    // has a hyphen, and "Gold" fails on its capital letter. Numbers are not converted, so neither
    // the string "42" nor 4.5 becomes an id. Two stack names are treated differently: an unknown
    // graphics_backend is kept as text, but an unknown graphics_stack inside compatibility_scheme
    // is refused. A key the profile does not know, such as "comment", is ignored whatever its
    // value.
    const Case cases[] = {
        {"status", "unsupported_anticheat", true},
        {"status", "unsupported-anticheat", false},
        {"status", "Gold", false},
        {"status", "tweaks-required", true},
        {"steam_app_id", "42", false},
        {"steam_app_id", 4.5, false},
        {"keyboard_input", "us-physical", true},
        {"keyboard_input", "US-physical", false},
        {"launcher_compatibility", json::array({"rockstar-social-club-visible-sign-in"}), false},
        {"config_drops", json::parse(R"([{"root":"local_app_data","relative_path":"a.ini","format":"ini",
                                          "sections":{"S":{"k":"v"}}}])"),
         true},
        {"config_drops", json::parse(R"([{"root":"app_data","relative_path":"a.ini","format":"ini","sections":{}}])"),
         false},
        {"config_drops", json::parse(R"([{"root":"local_app_data","relative_path":"a.ini","format":"ini"}])"), false},
        {"graphics_backend", "not-a-stack", true}, // judged by the resolver, not here
        {"launch_strategy", "sideways", true},
        {"comment", json::object({{"anything", 1}}), true},
        {"compatibility_scheme", json::parse(R"({"graphics_stack":"bogus"})"), false},
    };
    for (const auto& c : cases) {
        auto document = minimal();
        // Assignment replaces a required member or adds an optional one, so both kinds of row use
        // the same step.
        document[c.key] = c.value;
        if (c.accepted)
            EXPECT_NO_THROW(document.get<CompatProfile>()) << c.key << "=" << c.value;
        else
            EXPECT_THROW(document.get<CompatProfile>(), DecodingError) << c.key << "=" << c.value;
    }
}

TEST(CompatProfile, FullProfileRoundTrips) {
    auto document = minimal();
    // update replaces members that already exist, here environment and notes, and adds the rest.
    // Required keys not listed keep their minimal values.
    document.update(json::parse(R"({
        "graphics_api_launch_args": {"d3d11": [], "d3d12": ["-dx12"]}, "steam_overlay": false,
        "requires_microphone": true, "keyboard_input": "us-physical",
        "launcher_compatibility": ["rockstar-social-club-visible-sign-in-v2"], "rockstar_windowed_sign_in": true,
        "environment": {"DXVK_ASYNC": "1"}, "notes": ["n"], "anti_cheat": {},
        "fallback": "cloud", "tested_on": "M2", "direct_exe": "bin\\game.exe",
        "config_drops": [{"root":"local_app_data","relative_path":"G/a.ini","format":"ini","sections":{"S":{"k":"v"}}}],
        "launch_strategy": "steam", "compatibility_scheme": {"graphics_stack": "dxvk"}})"));
    const auto profile = document.get<CompatProfile>();
    ASSERT_TRUE(profile.antiCheat.has_value()); // {} is a note with four absent texts, not an absent note
    EXPECT_EQ(*profile.antiCheat, CompatProfile::AntiCheat{});
    // The written JSON is decoded again instead of being compared with the input, because the two
    // differ: the scheme comes in with one member and goes out with more.
    const json written = profile;
    EXPECT_EQ(written.get<CompatProfile>(), profile);
    EXPECT_EQ(written["anti_cheat"], json::object());
    // Only graphics_stack was given, yet twelve members are written. Unlike the profile's own
    // absent fields, which are left out, the scheme is written out in full.
    EXPECT_EQ(written["compatibility_scheme"].size(), 12u);
}

TEST(CompatProfile, LaunchArgumentsAndLauncherRecipes) {
    auto profile = minimal().get<CompatProfile>();
    profile.launchArgs = {"-high"};
    // With no per-API map at all, the general arguments apply.
    EXPECT_EQ(profile.launchArguments(GraphicsAPI::direct3D11), profile.launchArgs);
    // A map that is present but has no entry for the requested API gives the general arguments
    // too.
    profile.graphicsAPILaunchArgs = std::map<std::string, std::vector<std::string>>{};
    EXPECT_EQ(profile.launchArguments(GraphicsAPI::automatic), profile.launchArgs);
    // An entry with an empty list is an answer and not a gap: direct3D11 gets no arguments, so
    // "-high" is gone, while direct3D12 has no entry and still gets "-high".
    profile.graphicsAPILaunchArgs = std::map<std::string, std::vector<std::string>>{{"d3d11", {}}};
    EXPECT_TRUE(profile.launchArguments(GraphicsAPI::direct3D11).empty());
    EXPECT_EQ(profile.launchArguments(GraphicsAPI::direct3D12), profile.launchArgs);

    using R = LauncherCompatibilityRecipeID;
    const std::vector<R> rockstar{R::rockstarSocialClubVisibleSignIn};
    // Pairs the stored recipe list with the separate windowed sign-in flag, since the effective
    // list depends on both.
    struct Case {
        std::optional<std::vector<R>> stored;
        std::optional<bool> windowedSignIn;
        std::vector<R> expected;
    };
    // A true flag supplies the recipe when the stored list is absent or empty. It adds no second
    // copy when the recipe is already stored, and a false flag does not take a stored recipe away.
    const Case cases[] = {
        {std::nullopt, true, rockstar},
        {std::vector<R>{}, true, rockstar},
        {std::nullopt, false, {}},
        {std::nullopt, std::nullopt, {}},
        {rockstar, false, rockstar},
        {rockstar, true, rockstar},
    };
    // One profile serves all rows, so both fields are assigned each time and nothing carries over
    // from the row before.
    for (const auto& c : cases) {
        profile.launcherCompatibility = c.stored;
        profile.rockstarWindowedSignIn = c.windowedSignIn;
        EXPECT_EQ(profile.effectiveLauncherCompatibility(), c.expected);
    }
}

// ---- Store -----------------------------------------------------------------------------

TEST(CompatProfileStore, CatalogWinsAndBadFilesAreSkipped) {
    test::TempDir catalog("catalog"), profiles("profiles");
    catalog.write("a.json", profileJSON(42, "Catalog Answer"));
    catalog.write("broken.json", "{not json");
    // Valid JSON that lacks required keys. It claims id 7, so the lookup of 7 further down has to
    // pass over it and reach c.json in the second folder.
    catalog.write("incomplete.json", R"({"steam_app_id":7,"title":"x"})");
    profiles.write("b.json", profileJSON(42, "User Answer"));
    profiles.write("c.json", profileJSON(7, "alpha"));
    // The extension is compared with its case, so ".JSON" does not qualify. In the next file the
    // extension is ".bak", although ".json" occurs in the name.
    profiles.write("upper.JSON", profileJSON(8, "Never upper"));
    profiles.write("d.json.bak", profileJSON(9, "Never bak"));
    // A leading dot does not hide a profile: its title, "Duro", is expected in the full list.
    profiles.write(".hidden.json", profileJSON(10, "Duro"));
    // A folder whose name ends in .json must not be taken for a profile.
    fs::create_directories(profiles / "x.json");
    // The order of the folders is their precedence. Id 42 is in both, and the first folder
    // supplies the answer.
    const std::vector<fs::path> dirs{catalog.path(), profiles.path()};

    EXPECT_EQ(CompatProfile::find(42, dirs)->title, "Catalog Answer");
    EXPECT_EQ(CompatProfile::find(7, dirs)->title, "alpha");
    EXPECT_FALSE(CompatProfile::find(8, dirs).has_value());
    EXPECT_FALSE(CompatProfile::find(9, dirs).has_value());
    // Only the catalog folder is searched here, so the user's profile for id 7 does not count.
    EXPECT_FALSE(CompatProfile::findBundled(7, catalog.path()).has_value());
    EXPECT_EQ(CompatProfile::findBundled(42, catalog.path())->title, "Catalog Answer");
    EXPECT_FALSE(CompatProfile::findBundled(42, std::nullopt).has_value());

    // "User Answer" is missing because id 42 was already taken from the catalog, so each id is
    // listed once. The titles are sorted across both folders, not folder by folder.
    EXPECT_EQ(titles(CompatProfile::all(dirs)), (std::vector<std::string>{"alpha", "Catalog Answer", "Duro"}));
    EXPECT_TRUE(CompatProfile::all({profiles / "missing"}).empty());
}

TEST(CompatProfileStore, SortsTitlesIgnoringCase) {
    test::TempDir folder("profiles");
    // The file names run against the expected order, so neither directory order nor file name
    // order would pass by luck. A plain byte comparison would put "Duro" first, since capital
    // letters sort before small ones.
    folder.write("1.json", profileJSON(1, "gamma"));
    folder.write("2.json", profileJSON(2, "Duro"));
    folder.write("3.json", profileJSON(3, "alpha"));
    EXPECT_EQ(titles(CompatProfile::all({folder.path()})), (std::vector<std::string>{"alpha", "Duro", "gamma"}));
}

TEST(CompatProfileStore, SaveNamesTheFileFromTheTitleAndLoadReadsItBack) {
    test::TempDir folder("profiles");
    auto profile = minimal().get<CompatProfile>();
    struct Case {
        std::string title;
        std::int64_t id;
        std::string fileName;
    };
    // Letters are lowered, beyond ASCII too, spaces become hyphens, other punctuation is dropped
    // and the id follows a final hyphen. Hyphens are not merged, so two spaces in the third title
    // give two hyphens. Its "/../" vanishes, which joins "café" to "x" and keeps the title from
    // adding path components. When nothing of a title is left, the name is just the hyphen and the
    // id.
    const Case cases[] = {
        {"Star Fleet: Part II", 1234, "star-fleet-part-ii-1234.json"},
        {"?!:", 1234, "-1234.json"},
        {"Über  Café/../x", 5, "über--caféx-5.json"},
        {"Ω-Ranger 2", 6, "ω-ranger-2-6.json"},
    };
    for (const auto& c : cases) {
        profile.title = c.title;
        profile.steamAppID = c.id;
        EXPECT_EQ(profile.fileName(), c.fileName) << c.title;
    }

    profile.title = "Star Fleet: Part II";
    profile.steamAppID = 1234;
    // The nested folder does not exist yet, so saving has to create it.
    profile.save(folder / "nested");
    const fs::path file = folder / "nested/star-fleet-part-ii-1234.json";
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string text = test::slurp(file);
    EXPECT_NE(text.find("\n  \"environment\""), std::string::npos); // pretty-printed
    EXPECT_LT(text.find("\"environment\""), text.find("\"title\""));  // keys sorted
    // Absent optional fields are left out and not written as null.
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(CompatProfile::load(file), profile);

    // The two failures are different: a missing file is an Error from reading, while a file that
    // can be read but holds cut-off JSON is a DecodingError.
    EXPECT_THROW(CompatProfile::load(folder / "missing.json"), Error);
    EXPECT_THROW(CompatProfile::load(folder.write("bad.json", "[1,")), DecodingError);

    // What cannot be saved is a FileError naming where it would have gone.
    folder.write("blocked", "a file where the folder belongs");
    CompatProfile unencodable = profile;
    // The byte 0xFF cannot occur in UTF-8, so the profile fails while being encoded, not while its
    // folder is created.
    unencodable.title = "Bad \xff title";
    // The path in the error depends on the step that failed. When the folder cannot be created it
    // is the folder, and when the content cannot be encoded it is the file that would have been
    // written.
    const std::vector<std::tuple<std::string, CompatProfile, fs::path, fs::path>> refusals{
        {"folder blocked by a file", profile, folder / "blocked/inner", folder / "blocked/inner"},
        {"title not UTF-8", unencodable, folder / "nested", folder / "nested" / unencodable.fileName()},
    };
    for (const auto& [label, item, target, named] : refusals) {
        // A try block is used instead of EXPECT_THROW because the path inside the caught error is
        // examined too.
        try {
            item.save(target);
            ADD_FAILURE() << label;
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), named) << label;
        }
    }
}

TEST(CompatProfileStore, SeedingCopiesOnceAndRespectsTheUsersEdits) {
    test::TempDir catalog("catalog"), support("support");
    const fs::path profiles = support / "Profiles";
    // The manifest lives beside the copies and maps each file name to the SHA-256 of the bytes
    // seeded under it. That digest is how an untouched copy is later told from an edited one.
    const fs::path manifestFile = profiles / CompatProfile::seedingManifestName;
    const std::string a = profileJSON(1, "A"), b = profileJSON(2, "B");
    catalog.write("a.json", a);
    catalog.write("b.json", b);
    catalog.write("broken.json", "{"); // copied byte for byte even though it never decodes
    catalog.write("readme.txt", "not a profile");

    EXPECT_EQ(CompatProfile::seedBundledCatalog(std::nullopt, profiles), 0);
    EXPECT_EQ(CompatProfile::seedBundledCatalog(catalog / "missing", profiles), 0);
    // With no catalog to copy from, not even the empty folder may be created.
    EXPECT_FALSE(fs::exists(profiles));

    // The result counts files written: a, b and broken. The readme is left out because of its
    // extension.
    EXPECT_EQ(CompatProfile::seedBundledCatalog(catalog.path(), profiles), 3);
    EXPECT_EQ(test::slurp(profiles / "a.json"), a);
    EXPECT_EQ(test::slurp(profiles / "broken.json"), "{");
    EXPECT_FALSE(fs::exists(profiles / "readme.txt"));
    const json firstManifest = {{"a.json", sha256::hex(a)}, {"b.json", sha256::hex(b)}, {"broken.json", sha256::hex("{")}};
    EXPECT_EQ(json::parse(test::slurp(manifestFile)), firstManifest);

    // Unchanged catalog: no copy written, but the manifest is written again (compactly).
    support.write("Profiles/.seeded-catalog.manifest", firstManifest.dump(4));
    // The manifest was indented just before this call, so finding compact text afterwards proves
    // that it was rewritten although its content is the same.
    EXPECT_EQ(CompatProfile::seedBundledCatalog(catalog.path(), profiles), 0);
    EXPECT_EQ(test::slurp(manifestFile), firstManifest.dump());

    // The catalog moves on: untouched copies follow it, edited copies stay the user's for good.
    const std::string a2 = profileJSON(1, "A v2"), b2 = profileJSON(2, "B v2"), bEdited = profileJSON(2, "B edited");
    catalog.write("a.json", a2);
    catalog.write("b.json", b2);
    support.write("Profiles/b.json", bEdited);
    // The copy of a.json still has the digest in the manifest, so it is replaced and counted. The
    // bytes of b.json no longer match theirs, so the new catalog version is not copied over them.
    EXPECT_EQ(CompatProfile::seedBundledCatalog(catalog.path(), profiles), 1);
    EXPECT_EQ(test::slurp(profiles / "a.json"), a2);
    EXPECT_EQ(test::slurp(profiles / "b.json"), bEdited);
    catalog.write("b.json", profileJSON(2, "B v3"));
    EXPECT_EQ(CompatProfile::seedBundledCatalog(catalog.path(), profiles), 0);
    EXPECT_EQ(test::slurp(profiles / "b.json"), bEdited);

    // A deleted copy comes back and counts.
    fs::remove(profiles / "a.json");
    // The catalog's a.json has not changed since it was last seeded, so it is the missing file
    // alone that causes the write.
    EXPECT_EQ(CompatProfile::seedBundledCatalog(catalog.path(), profiles), 1);
    EXPECT_EQ(test::slurp(profiles / "a.json"), a2);

    // An unreadable manifest counts as empty: existing copies stay, missing ones are written and recorded.
    support.write("Profiles/.seeded-catalog.manifest", "not json");
    catalog.write("a.json", profileJSON(1, "A v3"));
    fs::remove(profiles / "broken.json");
    // Without recorded digests the old a.json cannot be recognised as an untouched copy, so it is
    // treated like an edited one and stays at "A v2".
    EXPECT_EQ(CompatProfile::seedBundledCatalog(catalog.path(), profiles), 1);
    EXPECT_EQ(test::slurp(profiles / "a.json"), a2);
    // The kept files are not added to the manifest, so a later seeding would still find no digest
    // for them.
    EXPECT_EQ(json::parse(test::slurp(manifestFile)), json({{"broken.json", sha256::hex("{")}}));
}

TEST(CompatProfileStore, SeedingNeverThrowsForANameTheManifestCannotHold) {
    test::TempDir catalog("catalog"), support("support");
    const fs::path profiles = support / "Profiles";
    catalog.write("a.json", profileJSON(1, "A"));
    catalog.write("\xFF.json", profileJSON(2, "B")); // not UTF-8: cannot be a JSON member name
    // Both files are copied and counted, although nlohmann's serializer refuses text that is not
    // UTF-8. Failing to record a name must not undo or stop the copying.
    EXPECT_EQ(CompatProfile::seedBundledCatalog(catalog.path(), profiles), 2);
    EXPECT_EQ(test::slurp(profiles / "\xFF.json"), profileJSON(2, "B"));
}

TEST(CompatProfileStore, ShippedCatalogDecodesAndResolves) {
    const fs::path catalog = fs::path(KW_TEST_SOURCE_DIR) / "Sources/KestrelwickCore/Resources/catalog";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(catalog)) {
        if (entry.path().extension() != ".json") continue;
        ++count;
        SCOPED_TRACE(entry.path().filename().string());
        const auto profile = CompatProfile::load(entry.path());
        // The file name is derived from title and id, so changing either in a shipped profile
        // means renaming its file as well.
        EXPECT_EQ(profile.fileName(), entry.path().filename().string());
        // Declared outside the macro because the checks below need the plan after the assignment.
        LaunchPlan plan;
        ASSERT_NO_THROW(plan = CompatibilityResolver::resolve(profile, CompatibilityUserOverride::none));
        // A plan that leaves synchronization to the runtime must be executable on a plain Wine bottle.
        if (plan.sessionSyncMode() == SyncMode::automatic) {
            EXPECT_EQ(plan.executionBlocker(WineRuntime::Kind::wine), std::nullopt);
        }
    }
    // Without this, an empty catalog folder would run no checks and still pass.
    EXPECT_GT(count, 0);
}
