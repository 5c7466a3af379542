/*
 * Fixes the stored form of launcher records and the tables keyed by launcher kind. Records are
 * encoded and compared with golden files, decoded back to equal values, and decoded from
 * hand-written JSON that is complete, odd or broken. One fully filled record serves several tests:
 * the golden comparison, the started-installer flag and the legacy Epic check. A change of key
 * names, escaping or defaults therefore shows up here before it makes saved records unreadable.
 */
#include "Foundation/DecodingError.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Launchers/LauncherKind.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kw {
namespace {

// Reads the fixture from the source tree through a path set at build time, so the tests do not
// depend on the working directory.
std::string golden(const std::string& name) {
    return test::slurp(std::string(KW_TEST_SOURCE_DIR) + "/Tests/Fixtures/Launchers/" + name);
}

// Fills the optional fields and picks values that are easy to lose in JSON: quotes, a slash, a tab
// and accented letters in the name, a negative exit code, and a date with a fraction of .25, which
// a double holds exactly. A change to any value here must be matched in full-record.json.
// pendingInstallerStarted stays false, which the test of that flag relies on.
LauncherEntry fullEntry() {
    LauncherEntry entry("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Epic \"Games\" / Café\ttab", LauncherKind::epic);
    // Replaces the id given to the constructor, because isLegacyEpic needs this one along with the
    // epic kind and the legacy marker.
    entry.id = legacyEpicLauncherID;
    entry.executable = "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
    entry.arguments = {"-opengl", "--path=C:/Games"};
    entry.graphics = GraphicsStack::dxvk;
    entry.clientGraphicsOverride = GraphicsStack::wineD3D;
    entry.createdAt = 767225410.25;
    entry.installerSHA256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    entry.installerExitCode = -1;
    entry.installationPending = true;
    entry.lastAction = "The installer needs a restart (3010).";
    entry.games = std::vector<LauncherGame>{{"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "Pokémon Café", "Games/Café/café.exe"}};
    entry.legacyEnvironment = LegacyLauncherEnvironment::epic;
    entry.legacyRuntimeBin = "/Users/x/Library/Application Support/Kestrelwick/Runtime/Old/bin/wine";
    return entry;
}

TEST(LauncherKindTests, KindsTitlesAndInstallerNames) {
    struct Row {
        LauncherKind kind;
        const char* raw;
        const char* title;
        std::optional<std::string> fileName;
    };
    const Row rows[] = {
        {LauncherKind::epic, "epic", "Epic Games", "epic-installer.msi"},
        {LauncherKind::rockstar, "rockstar", "Rockstar Games Launcher", "rockstar-installer.exe"},
        {LauncherKind::steam, "steam", "Steam", "steam-installer.exe"},
        {LauncherKind::gog, "gog", "GOG GALAXY", "gog-installer.exe"},
        {LauncherKind::ubisoft, "ubisoft", "Ubisoft Connect", "ubisoft-installer.exe"},
        {LauncherKind::ea, "ea", "EA app", "ea-installer.exe"},
        {LauncherKind::battlenet, "battlenet", "Battle.net", "battlenet-installer.exe"},
        {LauncherKind::custom, "custom", "Custom launcher", std::nullopt},
    };
    // The loop indexes allCases by row, so a differing count must stop the test first. A new kind
    // needs a row here, at the same position as in the enumeration.
    ASSERT_EQ(allCases<LauncherKind>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allCases<LauncherKind>()[i], row.kind);
        EXPECT_EQ(toString(row.kind), row.raw);
        EXPECT_EQ(title(row.kind), row.title);
        EXPECT_EQ(installerFileName(row.kind), row.fileName);
        // A custom launcher has no known source, so its page, installer address and signer are all
        // absent. The dereferences below are reached only for the other kinds.
        const bool custom = row.kind == LauncherKind::custom;
        EXPECT_EQ(downloadPage(row.kind).has_value(), !custom);
        EXPECT_EQ(installerURL(row.kind).has_value(), !custom);
        EXPECT_EQ(installerSigner(row.kind).has_value(), !custom);
        if (!custom) {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the address begins with https.
            EXPECT_EQ(installerURL(row.kind)->rfind("https://", 0), 0u);
            EXPECT_EQ(downloadPage(row.kind)->rfind("https://", 0), 0u);
            EXPECT_FALSE(installerSigner(row.kind)->organization.empty());
        }
    }
    EXPECT_NE(installerURL(LauncherKind::steam)->find("/client/installer/SteamSetup.exe"), std::string::npos);
    EXPECT_NE(installerURL(LauncherKind::battlenet)->find(
                  "/download/getInstallerForGame?os=win&gameProgram=BATTLENET_APP&version=Live"),
              std::string::npos);
    EXPECT_EQ(installerSigner(LauncherKind::steam)->organization, "Valve Corp.");
    // Parsing takes the exact raw spelling: the capital in Epic and the dot in battle.net each
    // make the result empty, where epic and battlenet are the stored forms.
    EXPECT_EQ(tryParse<LauncherKind>("Epic"), std::nullopt);
    EXPECT_EQ(tryParse<LauncherKind>("battle.net"), std::nullopt);
}

TEST(LauncherEntryTests, NewRecordsTakeTheirKindsDefaults) {
    const LauncherEntry epic("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Epic", LauncherKind::epic);
    const LauncherEntry gog("0B1C2D3E-4F50-4617-8899-AABBCCDDEEF0", "GOG", LauncherKind::gog);
    // The default graphics stack depends on the kind: dxmt for Epic, wineD3D for GOG.
    EXPECT_EQ(epic.graphics, GraphicsStack::dxmt);
    EXPECT_EQ(gog.graphics, GraphicsStack::wineD3D);
    EXPECT_FALSE(epic.games.has_value());
    EXPECT_TRUE(epic.arguments.empty());
    EXPECT_FALSE(epic.installationPending);
    // Created now, in seconds since 2001: well past 2024 (7.0e8) and before 2100.
    EXPECT_GT(epic.createdAt, 7.0e8);
    EXPECT_LT(epic.createdAt, 3.1e9);
}

TEST(LauncherEntryTests, RecordsMatchTheirGoldenFilesByteForByte) {
    LauncherEntry fresh("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "GOG GALAXY", LauncherKind::gog);
    // The constructor stamps the current time, which would differ from the golden file on each
    // run.
    fresh.createdAt = 0;
    EXPECT_EQ(encodeLauncherEntry(fresh), golden("new-record.json"));
    EXPECT_EQ(encodeLauncherEntry(fullEntry()), golden("full-record.json"));

    // Both read back to the same values, and a new record carries none of the optional keys.
    EXPECT_EQ(decodeLauncherEntry(golden("full-record.json")), fullEntry());
    EXPECT_EQ(decodeLauncherEntry(golden("new-record.json")), fresh);
    for (const char* key : {"executable", "clientGraphicsOverride", "installerSHA256", "installerExitCode",
                            "lastAction", "pendingInstallerStarted", "games", "legacyEnvironment", "legacyRuntimeBin", "null"})
        EXPECT_EQ(golden("new-record.json").find(std::string("\"") + key), std::string::npos) << key;
}

// Whether an installer started for the unfinished installation is kept only while true, so
// records written before it was kept read as they did, and read back where it is.
TEST(LauncherEntryTests, AStartedInstallerOfAnUnfinishedSetupIsKeptOnlyWhileTrue) {
    LauncherEntry entry = fullEntry();
    // The record has an unfinished installation, yet the key is absent, so it depends on its own
    // flag and not on installationPending.
    EXPECT_EQ(encodeLauncherEntry(entry).find("pendingInstallerStarted"), std::string::npos);
    entry.pendingInstallerStarted = true;
    const std::string text = encodeLauncherEntry(entry);
    EXPECT_NE(text.find("\"pendingInstallerStarted\": true"), std::string::npos) << text;
    EXPECT_EQ(decodeLauncherEntry(text), entry);
    // A record without the key reads as false, which keeps older files valid.
    EXPECT_FALSE(decodeLauncherEntry(golden("full-record.json")).pendingInstallerStarted);
}

TEST(LauncherEntryTests, DecodingTakesOnlyWholeRecords) {
    // Holds five of the required keys, with the id in lower case. Each case appends the rest, so a
    // row can leave out one required key or spoil one value.
    const std::string base = R"("id": "0b1c2d3e-4f50-4617-8899-aabbccddeeff", "name": "n", "kind": "gog",
        "graphics": "wined3d", "createdAt": 0)";
    auto decode = [&](const std::string& rest) { return decodeLauncherEntry("{" + base + rest + "}"); };

    // An unknown key is ignored, a null games list reads as absent, and the escaped slash comes
    // back as a plain one.
    const LauncherEntry plain = decode(R"(, "arguments": [], "installationPending": false, "games": null,
        "extra": {"x": 1}, "executable": "a\/b.exe")");
    EXPECT_EQ(plain.id, "0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF"); // read in either case, kept upper-case
    EXPECT_FALSE(plain.games.has_value());
    EXPECT_EQ(plain.executable, "a/b.exe");
    EXPECT_EQ(plain.createdAt, 0); // 2001-01-01 00:00:00 UTC
    EXPECT_EQ(decode(R"(, "arguments": [], "installationPending": true, "installerExitCode": -1)").installerExitCode, -1);

    // The game's opensInLauncher and installationDirectory are present in the JSON but are not
    // taken from it: both keep their defaults after decoding.
    const LauncherEntry withGame = decode(R"(, "arguments": [], "installationPending": false, "games": [
        {"id": "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "name": "G", "executable": "g.exe",
         "opensInLauncher": true, "installationDirectory": "Games/G"}])");
    ASSERT_EQ(withGame.games->size(), 1u);
    EXPECT_FALSE(withGame.games->front().opensInLauncher);
    EXPECT_FALSE(withGame.games->front().installationDirectory);
    // Although decoding leaves opensInLauncher alone, the field still takes part in equality, so
    // two games differing only there are not equal.
    LauncherGame other = withGame.games->front();
    other.opensInLauncher = true;
    EXPECT_NE(other, withGame.games->front());

    // Each row must be refused, not repaired. The exit code 4294967295 is above 2147483647, the
    // largest signed 32-bit value, and must not wrap round to -1; 1.5 must not be cut to 1. Quoted
    // values do not stand in for a boolean or a number, DXMT fails by its case alone, and a game
    // needs both a valid id and an executable.
    for (const char* rest : {
             R"(, "installationPending": false)",                                  // no arguments
             R"(, "arguments": [])",                                               // no installationPending
             R"(, "arguments": [], "installationPending": false, "installerExitCode": 4294967295)",
             R"(, "arguments": [], "installationPending": false, "installerExitCode": 1.5)",
             R"(, "arguments": [], "installationPending": "false")",
             R"(, "arguments": [], "installationPending": false, "createdAt": "0")",
             R"(, "arguments": [], "installationPending": false, "legacyEnvironment": "steam")",
             R"(, "arguments": [], "installationPending": false, "clientGraphicsOverride": "DXMT")",
             R"(, "arguments": [], "installationPending": false, "games": [{"id": "x", "name": "G", "executable": "g.exe"}])",
             R"(, "arguments": [], "installationPending": false, "games": [{"id": "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "name": "G"}])",
         }) {
        EXPECT_THROW(decode(rest), DecodingError) << rest;
    }
    // Written out whole because base already holds a valid kind. Everything else here is valid, so
    // the capital in Epic is what causes the refusal.
    EXPECT_THROW(decodeLauncherEntry(R"({"id": "0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "name": "n", "kind": "Epic",
        "arguments": [], "graphics": "dxmt", "createdAt": 0, "installationPending": false})"),
                 DecodingError);
    // A date past what a double holds reads as infinity, which no record can store.
    EXPECT_THROW(decode(R"(, "arguments": [], "installationPending": false, "createdAt": 1e999)"), DecodingError);
    // Well-formed JSON that is not an object and text that breaks off both end in the same
    // DecodingError, so callers have one type to catch.
    EXPECT_THROW(decodeLauncherEntry("[]"), DecodingError);
    EXPECT_THROW(decodeLauncherEntry("{"), DecodingError);
}

// Spoils one of the three conditions at a time. The record is rebuilt before each further change,
// so that each refusal has a single cause.
TEST(LauncherEntryTests, LegacyEpicNeedsItsIdKindAndMarker) {
    LauncherEntry entry = fullEntry();
    EXPECT_TRUE(entry.isLegacyEpic());
    entry.kind = LauncherKind::steam;
    EXPECT_FALSE(entry.isLegacyEpic());
    entry = fullEntry();
    entry.legacyEnvironment.reset();
    EXPECT_FALSE(entry.isLegacyEpic());
    entry = fullEntry();
    entry.id = "0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF";
    EXPECT_FALSE(entry.isLegacyEpic());
}

} // namespace
} // namespace kw
