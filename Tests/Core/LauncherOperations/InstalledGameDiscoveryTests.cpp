// Installed-game discovery over a launcher bottle laid out on disk: the record's own games, Steam
// manifests, Epic manifests (ordinary and adopted legacy records), Battle.net installations and
// registry registrations, each with its stable id, deduplicated across passes.

#include "LauncherOperations/InstalledGameDiscovery.hpp"

#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Steam/GameLibrarySnapshot.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
using LauncherLibraryDiscovery::stableGameID;

// The id given to each ordinary record in these tests. It is spliced into the seed strings passed
// to stableGameID, so the expected ids are computed the same way as the scanned ones instead of
// being written out.
const std::string recordID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";

// The helpers write real files into whichever bottle the workspace assigns to the entry, so a test
// and the scanner find the same folder through workspace.bottle and no path has to be repeated.
class DiscoveryTest : public ::testing::Test {
protected:
    test::TempDir dir{"discovery"};
    // Must stay declared after dir: its configuration reads dir.path() while the members are being
    // constructed.
    LauncherWorkspace workspace{LauncherWorkspace::Configuration{dir.path(), {}, {}, std::nullopt, nullptr, {}}};

    fs::path driveC(const LauncherEntry& entry) const { return workspace.bottle(entry).driveC(); }
    // The path is relative to drive C. The default content is the two-byte signature that opens a
    // Windows executable, enough for a placeholder that no test runs.
    void file(const LauncherEntry& entry, const std::string& relative, const std::string& bytes = "MZ") const {
        dir.write(driveC(entry) / relative, bytes);
    }
    // Writes the manifest and the folder it points at. installdir holds just the folder name,
    // which belongs under steamapps/common: app 10 in "Counter-Strike" gives appmanifest_10.acf
    // beside common/Counter-Strike/game.exe.
    void steamGame(const LauncherEntry& entry, int appID, const std::string& name, const std::string& folder) const {
        const std::string steamapps = "Program Files (x86)/Steam/steamapps/";
        file(entry, steamapps + "appmanifest_" + std::to_string(appID) + ".acf",
             "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(appID) + "\"\n\t\"name\"\t\t\"" + name +
                 "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + folder + "\"\n}\n");
        file(entry, steamapps + "common/" + folder + "/game.exe");
    }
    // An empty launch writes data.pak instead, so the install folder still exists while the
    // manifest names no executable. The four backslashes in the source become two in the JSON,
    // which parse as one: C:\Games\Fortnite.
    void epicGame(const LauncherEntry& entry, const std::string& app, const std::string& folder,
                  const std::string& launch) const {
        file(entry, "Games/" + folder + "/" + (launch.empty() ? "data.pak" : launch));
        file(entry, "ProgramData/Epic/EpicGamesLauncher/Data/Manifests/" + app + ".item",
             "{\"AppName\":\"" + app + "\",\"DisplayName\":\"" + app + " Title\",\"InstallLocation\":\"C:\\\\Games\\\\" +
                 folder + "\",\"LaunchExecutable\":\"" + launch + "\",\"bIsIncompleteInstall\":false}");
    }
    // The registry file lies in the prefix, beside drive_c, so it bypasses file(). The header is
    // written together with the sections; a test passes all its keys in one string.
    void registry(const LauncherEntry& entry, const std::string& sections) const {
        dir.write(workspace.bottle(entry).prefix / "system.reg", "WINE REGISTRY Version 2\n" + sections);
    }
    // Title and folder are inserted as given, so the caller supplies the folder already escaped
    // for the registry text: "C:\\\\Other" in the source is C:\\Other in the file and means
    // C:\Other.
    static std::string uninstall(const std::string& id, const std::string& title, const std::string& folder) {
        return "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\" + id + "] 1\n\"DisplayName\"=\"" +
               title + "\"\n\"InstallLocation\"=\"" + folder + "\"\n";
    }
};

// A bottle with no registry file and one whose registry holds just the header both give the
// default snapshot: no games and no issues. An absent source is therefore not reported as a
// failure to read.
TEST_F(DiscoveryTest, AnEmptyCustomEnvironmentIsCompleteAndEmpty) {
    const LauncherEntry entry(recordID, "Custom", LauncherKind::custom);
    EXPECT_EQ(scanInstalledGames(workspace, entry), LauncherGameDiscoverySnapshot());
    registry(entry, "");
    EXPECT_EQ(scanInstalledGames(workspace, entry), LauncherGameDiscoverySnapshot());
}

// The record keeps the hand-added game whose file exists and loses the one whose file is absent.
// App 10 is found by manifest and by registration but must appear once, under its Steam id.
TEST_F(DiscoveryTest, SteamGamesRecordGamesAndRegistrationsMeetOnce) {
    LauncherEntry entry(recordID, "Steam", LauncherKind::steam);
    const LauncherGame kept{"00000000-0000-4000-8000-000000000001", "By hand", "Hand/hand.exe"};
    const LauncherGame gone{"00000000-0000-4000-8000-000000000002", "Deleted", "Gone/gone.exe"};
    entry.games = {kept, gone};
    file(entry, "Hand/hand.exe");
    steamGame(entry, 10, "Counter-Strike", "Counter-Strike");
    steamGame(entry, 20, "Team Fortress", "Team Fortress");
    // The first key repeats the folder of app 10, the second is known from the registry alone, and
    // the third lies on D:, which has no place in this bottle and so yields the issue expected
    // below rather than a game.
    registry(entry, uninstall("Steam App 10", "Counter-Strike", "C:\\\\Program Files (x86)\\\\Steam\\\\steamapps\\\\common\\\\Counter-Strike") +
                        uninstall("Other", "Other Game", "C:\\\\Other") + uninstall("Far", "Far Game", "D:\\\\Far"));
    file(entry, "Other/other.exe");

    const auto snapshot = scanInstalledGames(workspace, entry);
    const std::string common = "Program Files (x86)/Steam/steamapps/common/";
    // The order matters to the comparison: the record's own games, then the Steam manifests, then
    // the registrations. The registry key enters the id in lower case, "Other" becoming "other",
    // while the folder keeps its spelling.
    const std::vector<LauncherGame> expected = {
        kept,
        {stableGameID("launcher-steam-game:" + recordID + ":steam:10"), "Counter-Strike", "", true, common + "Counter-Strike"},
        {stableGameID("launcher-steam-game:" + recordID + ":steam:20"), "Team Fortress", "", true, common + "Team Fortress"},
        {stableGameID("launcher-installed:" + recordID + ":other"), "Other Game", "", true, std::string("Other")},
    };
    EXPECT_EQ(snapshot.games, expected);
    EXPECT_EQ(snapshot.issues, std::vector<std::string>{"An installed-game location is outside this launcher's environment."});
    EXPECT_EQ(scanInstalledGames(workspace, entry), snapshot);
    // The issue about D: does not hold back the games that were found.
    EXPECT_EQ(installedGames(workspace, entry), expected);

    // A client executable that cannot be resolved: the Steam pass adds nothing, the registry pass runs.
    entry.executable = "../steam.exe";
    const auto broken = LauncherLibraryDiscovery::scanSteam({}, entry, workspace);
    EXPECT_EQ(broken.issues, std::vector<std::string>{"Could not read this Steam environment's game library."});
    EXPECT_TRUE(broken.games.empty());
}

// An ordinary record's game ids contain the record id, so two Epic records would not share them;
// the adopted legacy record uses a different seed, checked at the end.
TEST_F(DiscoveryTest, EpicPassForOrdinaryAndLegacyRecords) {
    const LauncherEntry entry(recordID, "Epic", LauncherKind::epic);
    epicGame(entry, "Fortnite", "Fortnite", "FortniteLauncher.exe");
    epicGame(entry, "Quiet", "Quiet", "");
    const auto snapshot = scanInstalledGames(workspace, entry);
    // The streamed front() is evaluated only when the expectation fails, so an empty issue list is
    // not touched on success.
    EXPECT_TRUE(snapshot.isComplete()) << snapshot.issues.front();
    EXPECT_EQ(snapshot.games, (std::vector<LauncherGame>{
                                  {stableGameID("epic-game:" + recordID + ":epic:Fortnite"), "Fortnite Title",
                                   "Games/Fortnite/FortniteLauncher.exe", false, std::string("Games/Fortnite")},
                                  {stableGameID("epic-game:" + recordID + ":epic:Quiet"), "Quiet Title", "", true,
                                   std::string("Games/Quiet")},
                              }));

    // The legacy id and the legacy environment go together: setting the environment on another id
    // is refused, as the next test shows.
    LauncherEntry legacy(LauncherWorkspace::legacyEpicID, "Epic", LauncherKind::epic);
    legacy.legacyEnvironment = LegacyLauncherEnvironment::epic;
    EXPECT_EQ(workspace.bottle(legacy).prefix, dir.path() / "Bottles/epic");
    epicGame(legacy, "Fortnite", "Fortnite", "FortniteLauncher.exe");
    const auto games = installedGames(workspace, legacy);
    ASSERT_EQ(games.size(), 1u);
    // The legacy seed has no record id. It joins the app name and the executable's path relative
    // to drive C instead.
    EXPECT_EQ(games[0].id, stableGameID("legacy-epic-game:epic:Fortnite:Games/Fortnite/FortniteLauncher.exe"));
}

// The manifest is present in the bottle, yet a GOG record gets an empty scan without issues: the
// record's kind decides whether Epic manifests are considered.
TEST_F(DiscoveryTest, EpicScanOfARecord) {
    const LauncherEntry gog(recordID, "GOG", LauncherKind::gog);
    epicGame(gog, "Fortnite", "Fortnite", "FortniteLauncher.exe");
    EXPECT_EQ(GameLibrarySnapshot::epicScan(gog, workspace), LibraryInstallScan());

    LauncherEntry broken(recordID, "Epic", LauncherKind::epic);
    broken.legacyEnvironment = LegacyLauncherEnvironment::epic; // not the legacy id: refused
    EXPECT_EQ(GameLibrarySnapshot::epicScan(broken, workspace),
              (LibraryInstallScan{{}, {"Could not read the Epic Games installation library."}}));

    const LauncherEntry epic(recordID, "Epic", LauncherKind::epic);
    const auto scan = GameLibrarySnapshot::epicScan(epic, workspace);
    ASSERT_EQ(scan.observations.size(), 1u); // the same bottle as the GOG record's
    EXPECT_EQ(scan.observations[0].launcherID, recordID);
}

TEST_F(DiscoveryTest, BattleNetInstallations) {
    const LauncherEntry entry(recordID, "Battle.net", LauncherKind::battlenet);
    InstalledGameScanners scanners;
    // Replaces the real scanner with four fixed records: one complete, one naming the same
    // executable in other letter case, one with a folder but no executable, and one with neither.
    scanners.battleNet = [](const LauncherEntry&, const LauncherWorkspace&) {
        return BattleNetInstallScan{{{"pro", "Overwatch", "Overwatch/Overwatch.exe", std::string("Overwatch")},
                                     {"pro", "Overwatch again", "overwatch/OVERWATCH.exe", std::nullopt},
                                     {"wow", "World", "", std::string("/World of Warcraft/")},
                                     {"pro", "No executable", "", std::nullopt}},
                                    {"A Battle.net record is incomplete."}};
    };
    const auto snapshot = scanInstalledGames(workspace, entry, scanners);
    EXPECT_EQ(snapshot.issues, std::vector<std::string>{"A Battle.net record is incomplete."});
    // The second record is dropped as a duplicate of the first. The folder goes into the id in
    // lower case with its slashes kept, so "/World of Warcraft/" ends the seed as "/world of
    // warcraft/"; with neither folder nor executable the seed ends at the colon.
    EXPECT_EQ(snapshot.games, (std::vector<LauncherGame>{
                                  {stableGameID("battlenet-game:" + recordID + ":pro:overwatch"), "Overwatch",
                                   "Overwatch/Overwatch.exe", false, std::string("Overwatch")},
                                  {stableGameID("battlenet-game:" + recordID + ":wow:/world of warcraft/"), "World", "",
                                   true, std::string("/World of Warcraft/")},
                                  {stableGameID("battlenet-game:" + recordID + ":pro:"), "No executable", "", true,
                                   std::nullopt},
                              }));
}

} // namespace
} // namespace kw
