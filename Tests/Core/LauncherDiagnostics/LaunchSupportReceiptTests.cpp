/*
 * Checks the receipt that records one launch: its JSON text, its fallback values, the digest and
 * source of its profile, its file per game, and what decoding demands. The builders at the top
 * make a small profile, role and plan, and a set of sources with a fixed clock, version lookup and
 * bundled profile, so a receipt built from them does not change with the day or the build. The
 * tests hand these to make or write and compare the fields, the file's text or the decoded copy.
 * Tests that write a file first create a TempSupportRoot and look for the file below it.
 */
#include "LauncherDiagnostics/LaunchSupportReceipt.hpp"

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/ISO8601.hpp"
#include "Platform/Bundle.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

namespace kw {
namespace {

namespace fs = std::filesystem;

// The graphics backend is the same in these profiles, so two of them differ just by ID and title
// unless a test changes more.
CompatProfile profile(std::int64_t appID, const std::string& title) {
    CompatProfile out;
    out.steamAppID = appID;
    out.title = title;
    out.graphicsBackend = "dxmt";
    return out;
}

LaunchRolePlan role(LaunchRole kind, std::optional<std::string> executable, GraphicsStack stack) {
    LaunchRolePlan out;
    out.role = kind;
    out.executable = std::move(executable);
    out.graphicsStack = stack;
    return out;
}

LaunchPlan plan(std::vector<LaunchRolePlan> roles) {
    LaunchPlan out;
    // Stays 570 even where a test passes a profile for 730, so the separate file expected for that
    // game has to come from the profile's ID.
    out.steamAppID = 570;
    // The byte comparison expects "Dota 2", the profile's title, and would fail if the receipt
    // took this one.
    out.title = "Plan title, not used";
    out.strategy = GameLaunchStrategy::directWithSteam;
    out.roles = std::move(roles);
    return out;
}

LaunchSupportReceipt::Sources sources(std::map<std::string, std::string> info,
                                      std::optional<CompatProfile> bundled = std::nullopt) {
    LaunchSupportReceipt::Sources out;
    // The lambda holds its own copy of the map, so the sources stay usable after this function
    // returns. A key that is not in the map answers nullopt, which is how a test leaves a version
    // out.
    out.info = [info](const std::string& key) -> std::optional<std::string> {
        const auto found = info.find(key);
        if (found == info.end()) return std::nullopt;
        return found->second;
    };
    // The parsed value is dereferenced unchecked, so the text must be a valid time. The same
    // instant is the createdAt of the expected receipt.
    out.now = [] { return *iso8601::parse("2026-03-04T05:06:07Z"); };
    // Answers the same profile for whatever ID is asked; the default nullopt stands for a game the
    // bundled catalog does not have.
    out.bundledProfile = [bundled](std::int64_t) { return bundled; };
    return out;
}

// Comparing the whole text makes the sorted keys, the two-space indentation, the escaped slashes
// and the missing newline at the end part of the format, so a change of JSON writer shows up here.
TEST(LaunchSupportReceipt, WritesTheReceiptByteForByte) {
    test::TempSupportRoot root;
    test::FakeWineRuntime wine;
    // The answer ends in a newline as a program's output does; the receipt's engineVersion is
    // expected without it.
    wine.setWineAnswer({.output = "wine-11.0 (Staging)\n"});
    const auto game = profile(570, "Dota 2");
    // This role has no executable, and the expected JSON leaves the key out instead of writing
    // null.
    auto steam = role(LaunchRole::steamClient, std::nullopt, GraphicsStack::wineD3D);
    // The session's mode is expected to be msync although the game role stays at auto, so one
    // role's explicit choice is enough to set it.
    steam.syncMode = SyncMode::mSync;
    const LauncherHelperState helper{LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn,
                                     LauncherHelperStateKind::currentManaged, std::string(64, 'a'), std::nullopt};

    const fs::path file = LaunchSupportReceipt::write(
        game, plan({steam, role(LaunchRole::game, "game/bin/dota2.exe", GraphicsStack::dxmt)}), wine.runtime(),
        {helper}, sources({{"CFBundleShortVersionString", "1.2.3-duro.4"}, {"CFBundleVersion", "77"}}));

    EXPECT_EQ(file, root / "Logs/latest-launch-receipt-app570.json");
    // The digest is spliced in from profileDigest, so this text fixes where it stands but not its
    // value; the digest has its own test below.
    const std::string expected = R"JSON({
  "appBuild": "77",
  "appVersion": "1.2.3-duro.4",
  "createdAt": "2026-03-04T05:06:07Z",
  "engineKind": "Wine",
  "engineVersion": "wine-11.0 (Staging)",
  "launcherHelpers": [
    {
      "activeSHA256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "kind": "current-managed",
      "recipe": "rockstar-social-club-visible-sign-in-v2"
    }
  ],
  "profileSHA256": ")JSON" + LaunchSupportReceipt::profileDigest(game) + R"JSON(",
  "profileSource": "generated-or-legacy",
  "roles": [
    {
      "graphicsAPI": "auto",
      "graphicsStack": "wined3d",
      "role": "steam-client",
      "runtime": "managed",
      "syncMode": "msync",
      "windowsVersion": "win10"
    },
    {
      "executable": "game\/bin\/dota2.exe",
      "graphicsAPI": "auto",
      "graphicsStack": "dxmt",
      "role": "game",
      "runtime": "managed",
      "syncMode": "auto",
      "windowsVersion": "win10"
    }
  ],
  "schemaVersion": 1,
  "sessionSyncMode": "msync",
  "steamAppID": 570,
  "strategy": "direct-with-steam",
  "title": "Dota 2"
})JSON";
    EXPECT_EQ(readFile(file), expected);
    // Reading the file back shows that the key left out for the first role becomes an empty
    // optional again, and that the helper survives unchanged.
    const auto decoded = LaunchSupportReceipt::decode(readFile(file));
    EXPECT_EQ(decoded.roles.size(), 2u);
    EXPECT_FALSE(decoded.roles[0].executable.has_value());
    EXPECT_EQ(decoded.launcherHelpers, std::vector<LauncherHelperState>{helper});
}

// The default sources read the versions from the build's generated Info.plist; a key holding
// another kind of value answers none.
TEST(LaunchSupportReceipt, DefaultSourcesReadTheMainBundlesVersions) {
    const auto bundle = platform::Bundle::main();
    // The assertion has to stop the test here, because the next line dereferences both the bundle
    // and its resource path.
    ASSERT_TRUE(bundle && bundle->resourcePath());
    const auto built = platform::readInfoDictionary(*bundle->resourcePath() / "Info.plist");
    ASSERT_TRUE(built);

    // Nothing is replaced in these sources, so the lookups below run the real ones.
    const LaunchSupportReceipt::Sources defaults;
    for (const char* key : {shortVersionInfoKey, buildVersionInfoKey}) {
        const auto expected = platform::infoString(*built, key);
        ASSERT_TRUE(expected) << key;
        EXPECT_EQ(defaults.info(key), expected) << key;
    }
    EXPECT_EQ(defaults.info("HalvornUpdateCheckInterval"), std::nullopt);
    EXPECT_EQ(defaults.info("NoSuchKey"), std::nullopt);
}

TEST(LaunchSupportReceipt, EmptyListsStayArraysAndMissingInfoHasDefaults) {
    test::TempSupportRoot root;
    test::FakeWineRuntime gptk(WineRuntime::Kind::gptk);
    fs::remove(gptk.binDirectory() / "wine"); // the version cannot be read
    // The empty map answers neither version key, which gives "development" for the version and
    // "unknown" for the build.
    const auto receipt = LaunchSupportReceipt::make(profile(730, "CS"), plan({}), gptk.runtime(), {}, sources({}));
    EXPECT_EQ(receipt.appVersion, "development");
    EXPECT_EQ(receipt.appBuild, "unknown");
    EXPECT_EQ(receipt.engineKind, "Game Porting Toolkit (user-installed)");
    EXPECT_EQ(receipt.engineVersion, "unknown");
    const std::string text = receipt.encoded();
    // An empty list must still be written as [], because decoding refuses a receipt without the
    // launcherHelpers or roles key.
    EXPECT_NE(text.find("\"launcherHelpers\": []"), std::string::npos) << text;
    EXPECT_NE(text.find("\"roles\": []"), std::string::npos) << text;
}

TEST(LaunchSupportReceipt, ProfileSourceAndDigest) {
    const auto game = profile(570, "Dota 2");
    auto changed = game;
    // One added argument is enough to make the profile differ from the bundled one under the same
    // ID.
    changed.launchArgs = {"-novid"};
    test::FakeWineRuntime wine;

    // The source is "bundled-catalog" when the bundled profile equals the launched one. The next
    // two calls show the other answer, once for a profile that was changed and once for a game
    // with no bundled profile.
    EXPECT_EQ(LaunchSupportReceipt::make(game, plan({}), wine.runtime(), {}, sources({}, game)).profileSource,
              "bundled-catalog");
    EXPECT_EQ(LaunchSupportReceipt::make(changed, plan({}), wine.runtime(), {}, sources({}, game)).profileSource,
              "generated-or-legacy");
    EXPECT_EQ(LaunchSupportReceipt::make(game, plan({}), wine.runtime(), {}, sources({})).profileSource,
              "generated-or-legacy");

    const std::string digest = LaunchSupportReceipt::profileDigest(game);
    // A SHA-256 digest has 32 bytes, so it is 64 characters as lowercase hex.
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second profile built from the same values must give the same digest, so the digest can
    // depend on the contents alone.
    EXPECT_EQ(LaunchSupportReceipt::profileDigest(profile(570, "Dota 2")), digest);
    // Each of these differs from the first profile in one field: the arguments, the ID or the
    // title.
    for (const auto& other : {changed, profile(571, "Dota 2"), profile(570, "Dota 3")})
        EXPECT_NE(LaunchSupportReceipt::profileDigest(other), digest);
}

TEST(LaunchSupportReceipt, OneFilePerGameReplacedByTheNextLaunch) {
    test::TempSupportRoot root;
    test::FakeWineRuntime wine;
    const auto first = LaunchSupportReceipt::write(profile(570, "First"), plan({}), wine.runtime(), {}, sources({}));
    const auto second = LaunchSupportReceipt::write(profile(570, "Second"), plan({}), wine.runtime(), {}, sources({}));
    const auto other = LaunchSupportReceipt::write(profile(730, "Other"), plan({}), wine.runtime(), {}, sources({}));
    // The path depends on the ID and not on the title, so the second launch overwrites the first.
    EXPECT_EQ(first, second);
    EXPECT_EQ(LaunchSupportReceipt::decode(readFile(first)).title, "Second");
    EXPECT_EQ(LaunchSupportReceipt::decode(readFile(other)).title, "Other");
    std::size_t files = 0;
    // rfind with position 0 tests for a prefix, and its result adds 0 or 1. Three writes must
    // leave two files: 570 replaced once, and 730.
    for (const auto& entry : fs::directory_iterator(root / "Logs"))
        files += entry.path().filename().string().rfind("latest-launch-receipt-app", 0) == 0;
    EXPECT_EQ(files, 2u);
}

TEST(LaunchSupportReceipt, DecodingRequiresEveryKeyButTheOptionalOnes) {
    test::FakeWineRuntime wine;
    const auto receipt = LaunchSupportReceipt::make(profile(1, "T"), plan({}), wine.runtime(), {}, sources({}));
    auto document = nlohmann::json::parse(receipt.encoded());
    // A key the decoder does not know is ignored: the decoded receipt still equals the one it was
    // made from.
    document["unknown"] = 3;
    EXPECT_EQ(LaunchSupportReceipt::decode(document.dump()), receipt);
    for (const char* key : {"appBuild", "createdAt", "roles", "launcherHelpers", "steamAppID", "schemaVersion"}) {
        // A new copy for each round keeps the other keys in place, so the error can be put down to
        // the one that was erased.
        auto broken = document;
        broken.erase(key);
        EXPECT_THROW(LaunchSupportReceipt::decode(broken.dump()), DecodingError) << key;
    }
}

} // namespace
} // namespace kw
