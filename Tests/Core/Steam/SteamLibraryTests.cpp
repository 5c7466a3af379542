/*
 * Checks how Steam's places inside a bottle are found, from single paths up to installed games.
 * The first tests turn Windows paths into host paths and back through the drive links in
 * dosdevices. The next ones scan the library file for steamapps directories and compare both the
 * directories and the reported issues. The later ones read app manifests in those directories to
 * get titles, app ids and game folders. Tests that need a bottle build one in their own temporary
 * directory, so they share no files, and the last one checks only the launcher's default
 * arguments.
 */
#include "Steam/SteamLauncher.hpp"
#include "Steam/SteamLibrary.hpp"

#include "Support/SteamBottle.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

// These texts are compared word for word with what a scan reports, so a change of wording in the
// library has to be made here too.
constexpr const char* locationsIssue = "Could not read Steam's library locations.";
constexpr const char* driveIssue = "A Steam library drive is unavailable.";
constexpr const char* folderIssue = "Could not read a Steam library folder.";
constexpr const char* missingIssue = "A Steam library folder is unavailable.";

TEST(SteamLibraryTests, MapsDriveLetterPathsThroughTheBottlesDosDevices) {
    test::TempDir dir("steamlib");
    const Bottle bottle{"main", dir / "prefix"};
    fs::create_directories(bottle.prefix / "dosdevices");
    fs::create_directories(bottle.prefix / "drive_c");
    // A relative link target is resolved from the folder holding the link, so ../drive_c leads
    // from dosdevices to the prefix's own drive_c.
    fs::create_symlink("../drive_c", bottle.prefix / "dosdevices" / "c:");
    fs::create_symlink("/srv/games", bottle.prefix / "dosdevices" / "d:");

    const fs::path local = bottle.prefix / "drive_c" / "users" / "steamuser" / "AppData" / "Local";
    struct Case {
        std::string windowsPath;
        // No value means the Windows path must be refused, not mapped to a best guess.
        std::optional<fs::path> expected;
    };
    // Paths compare by spelling, so a trailing slash has to be dropped:
    // C:/users/steamuser/AppData/Local/ must equal local, which has none. The folders below
    // drive_c are not created, so mapping can't depend on the target existing. The \xFF case is
    // built from two literals because a hex escape takes every hex digit after it, and a following
    // b would become part of it. The last case is 3 bytes for the drive and slash plus 4,094, so
    // 4,097.
    const Case cases[] = {
        {"C:\\users\\steamuser\\AppData\\Local", local},
        {"c:\\\\users\\\\steamuser\\\\AppData\\\\Local", local}, // doubled backslashes collapse
        {"C:/users/steamuser/AppData/Local/", local},
        {"D:\\Library\\game.exe", fs::path("/srv/games/Library/game.exe")},
        {"C:\\", bottle.prefix / "drive_c"},
        {"E:\\anything", std::nullopt}, // no link for that drive
        {"C:", std::nullopt},
        {"1:\\x", std::nullopt},
        {"C:users", std::nullopt},
        {"C:\\a\\..\\b", std::nullopt},
        {"C:\\a\\.\\b", std::nullopt},
        {"C:\\a:b", std::nullopt},
        {"C:\\a\nb", std::nullopt},
        {"C:\\a\tb", std::nullopt},
        {"C:\\a\u202Eexe.txt", std::nullopt}, // a right-to-left override makes the name read as another
        {"C:\\a\u200Bb", std::nullopt},       // an invisible zero-width space
        {std::string("C:\\a\xFF") + "b", std::nullopt}, // not UTF-8
        {"C:\\Users\\J\u00F6rg", bottle.prefix / "drive_c" / "Users" / "J\u00F6rg"},
        {"\u00C4:\\x", std::nullopt}, // a letter, but not an ASCII one
        {"C:\\" + std::string(4094, 'x'), std::nullopt}, // 4,097 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(SteamLibrary::unixURL(c.windowsPath, bottle), c.expected) << c.windowsPath;
}

// The prefix is never created, so there is no dosdevices folder to read. Drive C still maps to
// drive_c by convention, while Z has no such default and yields nothing.
TEST(SteamLibraryTests, DriveCFallsBackToDriveCWithoutALink) {
    test::TempDir dir("steamlib");
    const Bottle bottle{"main", dir / "missing-prefix"};
    EXPECT_EQ(SteamLibrary::unixURL("C:\\users\\a", bottle), bottle.prefix / "drive_c" / "users" / "a");
    EXPECT_EQ(SteamLibrary::unixURL("Z:\\tmp", bottle), std::nullopt);
}

TEST(SteamLibraryTests, WindowsPathTakesTheLongestDriveRoot) {
    test::TempDir dir("steamlib");
    const Bottle bottle{"main", dir / "prefix"};
    const fs::path driveC = bottle.prefix / "drive_c";
    fs::create_directories(driveC / "Games" / "X");
    fs::create_directories(bottle.prefix / "dosdevices");
    fs::create_symlink("../drive_c", bottle.prefix / "dosdevices" / "c:");
    // Drive D lies inside drive C, so a path below Games matches both roots, and Z as well. The
    // longest root wins: Games/X/x.exe becomes D:\X\x.exe, not C:\Games\X\x.exe.
    fs::create_symlink("../drive_c/Games", bottle.prefix / "dosdevices" / "d:");
    // This link covers the whole host file system. Removing dosdevices later is harmless to it
    // because remove_all deletes links themselves and doesn't follow them.
    fs::create_symlink("/", bottle.prefix / "dosdevices" / "z:");
    // It has the same target as z:, but its name is not a drive letter, so it must not supply a
    // root.
    fs::create_symlink("/", bottle.prefix / "dosdevices" / "not-a-drive");

    struct Case {
        fs::path location;
        std::optional<std::string> expected;
    };
    // A drive root comes back without a backslash, as C:, a form that unixURL refuses, so a root
    // does not survive the round trip. Dot-dot parts are resolved before matching: Games/X/../Y
    // becomes D:\Y.
    const Case cases[] = {
        {driveC, "C:"},
        {driveC / "users" / "steamuser", "C:\\users\\steamuser"},
        {driveC / "Games", "D:"},
        {driveC / "Games" / "X" / "x.exe", "D:\\X\\x.exe"},
        {driveC / "Games" / "X" / ".." / "Y", "D:\\Y"},
        {driveC / "GamesAndMore", "C:\\GamesAndMore"}, // a root is a whole component
        {"/Volumes/Games/X", "Z:\\Volumes\\Games\\X"},
        {"/", "Z:"},
    };
    for (const auto& c : cases) EXPECT_EQ(SteamLibrary::windowsPath(c.location, bottle), c.expected) << c.location;

    // Without dosdevices only drive_c has a name; a place outside every root has none.
    fs::remove_all(bottle.prefix / "dosdevices");
    // With the D link gone, the same folder is named through drive C again.
    EXPECT_EQ(SteamLibrary::windowsPath(driveC / "Games" / "X", bottle), "C:\\Games\\X");
    EXPECT_EQ(SteamLibrary::windowsPath("/Volumes/Games/X", bottle), std::nullopt);
}

// The library file lists the main library twice (spelt two ways), one more library on drive C,
// one on a drive that points outside the bottle, a drive with no link and a deleted library.
struct LibraryFixture {
    explicit LibraryFixture(const test::TempDir& dir) : steam(dir / "prefix"), outside(dir / "outside") {
        steam.copyFixture("libraryfolders.vdf", steam.steamapps / "libraryfolders.vdf");
        fs::create_directories(steam.bottle.driveC() / "Library Two" / "steamapps");
        fs::create_directories(outside / "Outside Library" / "steamapps");
        // The folder exists but has no steamapps inside, which is enough for the library to count
        // as unavailable.
        fs::create_directories(steam.bottle.driveC() / "Deleted Library");
        // Libraries on drive D are expected under the link's target, not under dosdevices/d:, so
        // the tests compare against outside.
        fs::create_directory_symlink(outside, steam.bottle.prefix / "dosdevices" / "d:");
    }
    test::SteamBottle steam;
    fs::path outside;
};

TEST(SteamLibraryTests, DirectoryScanReadsEveryListedLibrary) {
    test::TempDir dir("steamlib");
    const LibraryFixture fixture(dir);
    const auto scan = SteamLibrary::directoryScan(fixture.steam.bottle);
    // The order matters, as the vectors are compared element by element. The main library comes
    // first and appears once, although the file lists it twice.
    const std::vector<fs::path> expected = {fixture.steam.steamapps,
                                            fixture.steam.bottle.driveC() / "Library Two" / "steamapps",
                                            fixture.outside / "Outside Library" / "steamapps"};
    EXPECT_EQ(scan.directories, expected);
    EXPECT_EQ(scan.issues, (std::vector<std::string>{driveIssue, missingIssue}));
    EXPECT_EQ(SteamLibrary::steamappsDirs(fixture.steam.bottle), expected);

    // Confined to drive_c, the library on the outside drive is refused and not listed.
    const auto confined = SteamLibrary::directoryScan(fixture.steam.bottle, std::nullopt, fixture.steam.bottle.driveC());
    // Refusing the outside library adds one folder issue between the other two and leaves the
    // remaining libraries listed.
    EXPECT_EQ(confined.directories, (std::vector<fs::path>{expected[0], expected[1]}));
    EXPECT_EQ(confined.issues, (std::vector<std::string>{driveIssue, folderIssue, missingIssue}));
}

TEST(SteamLibraryTests, DirectoryScanReportsALibraryFileItCannotUse) {
    test::TempDir dir("steamlib");
    struct Case {
        std::string name;
        std::function<void(const test::SteamBottle&)> arrange;
        std::vector<std::string> issues;
        // True by default because a bad library file must not hide the main library. Only the rows
        // where steamapps itself is gone or is a link set it to false.
        bool mainListed = true;
    };
    const auto vdf = [](const test::SteamBottle& s) { return s.steamapps / "libraryfolders.vdf"; };
    // Trailing spaces change the size but not the content, so the rows at 2,000,000 and 2,000,001
    // bytes differ only in which side of the limit they fall on.
    const auto padded = [](std::size_t size) {
        std::string text = "\"libraryfolders\" { }";
        text.resize(size, ' ');
        return text;
    };
    // A missing file is normal and raises no issue, while one that is present but unusable does.
    // The linked file has the same content as the fixture read elsewhere, so it is refused for
    // being a link. Each temporary ofstream closes at the end of its statement, so the text is on
    // disk before the scan.
    const std::vector<Case> cases = {
        {"no file", [](const test::SteamBottle&) {}, {}},
        {"no file and no main library", [](const test::SteamBottle& s) { fs::remove_all(s.steamapps); }, {}, false},
        {"exactly at the limit", [&](const test::SteamBottle& s) { std::ofstream(vdf(s)) << padded(2'000'000); }, {}},
        {"one byte over", [&](const test::SteamBottle& s) { std::ofstream(vdf(s)) << padded(2'000'001); }, {locationsIssue}},
        {"a link", [&](const test::SteamBottle& s) {
             s.copyFixture("libraryfolders.vdf", s.client / "elsewhere.vdf");
             fs::create_symlink(s.client / "elsewhere.vdf", vdf(s));
         }, {locationsIssue}},
        {"a folder", [&](const test::SteamBottle& s) { fs::create_directory(vdf(s)); }, {locationsIssue}},
        {"not UTF-8", [&](const test::SteamBottle& s) { std::ofstream(vdf(s)) << "\"libraryfolders\" \xC3\x28"; }, {locationsIssue}},
        {"neither key", [&](const test::SteamBottle& s) { std::ofstream(vdf(s)) << "\"LibraryFolder\" { \"PATH\" \"C:\\\\x\" }"; }, {locationsIssue}},
        {"a main library that is a link", [&](const test::SteamBottle& s) {
             fs::rename(s.steamapps, s.client / "real-steamapps");
             fs::create_directory_symlink(s.client / "real-steamapps", s.steamapps);
         }, {folderIssue}, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Every case gets a fresh prefix, since files and links left by one arrangement would
        // change the result of the next.
        const test::SteamBottle steam(dir / ("prefix" + std::to_string(index++)));
        c.arrange(steam);
        const auto scan = SteamLibrary::directoryScan(steam.bottle);
        EXPECT_EQ(scan.issues, c.issues) << c.name;
        EXPECT_EQ(scan.directories, c.mainListed ? std::vector<fs::path>{steam.steamapps} : std::vector<fs::path>{})
            << c.name;
    }
}

TEST(SteamLibraryTests, InstalledGamesAndGameRootsComeFromTheManifests) {
    test::TempDir dir("steamlib");
    const LibraryFixture fixture(dir);
    const auto& steam = fixture.steam;
    const fs::path two = steam.bottle.driveC() / "Library Two" / "steamapps";
    steam.copyFixture("manifests/appmanifest_440.acf", steam.steamapps / "appmanifest_440.acf");
    steam.copyFixture("manifests/appmanifest_730.acf", steam.steamapps / "appmanifest_730.acf"); // downloading only
    steam.copyFixture("manifests/appmanifest_60.acf", two / "appmanifest_60.acf");
    steam.copyFixture("manifests/appmanifest_440.acf", two / "appmanifest_440.acf"); // the same game twice
    fs::create_directories(steam.steamapps / "common" / "Team Fortress 2");
    fs::create_directories(two / "common" / "Team Fortress 2");
    fs::create_directories(two / "common" / "Nameless");

    // App 440 has a manifest in both libraries but is listed once, and 730 is left out because it
    // is only downloading. A game without a name is kept with an empty title, which sorts first.
    EXPECT_EQ(SteamLibrary::installedGames(steam.bottle),
              (std::vector<SteamLibrary::InstalledGame>{{60, ""}, {440, "Team Fortress 2"}}));
    EXPECT_EQ(SteamLibrary::installedAppIDs(steam.bottle), (std::set<int64_t>{60, 440}));
    // Both libraries hold a folder for 440, and the one in the main library wins.
    EXPECT_EQ(SteamLibrary::gameRoot(440, steam.bottle), steam.steamapps / "common" / "Team Fortress 2");
    // The folder is found even though the title is empty, so it can't be derived from the title.
    EXPECT_EQ(SteamLibrary::gameRoot(60, steam.bottle), two / "common" / "Nameless");
    EXPECT_EQ(SteamLibrary::gameRoot(730, steam.bottle), std::nullopt);
    // No library has a manifest for this id, unlike 730, which has one but is not installed. Both
    // give no folder.
    EXPECT_EQ(SteamLibrary::gameRoot(1, steam.bottle), std::nullopt);
}

TEST(SteamLibraryTests, InstalledGamesAreSortedByTitleWithoutRegardToCase) {
    test::TempDir dir("steamlib");
    const test::SteamBottle steam(dir / "prefix");
    // The ids run against the title order, so a list sorted by id would give 1, 2, 3 instead of
    // the expected 2, 1, 3.
    const std::pair<int, std::string> games[] = {{1, "beta"}, {2, "Alpha"}, {3, "gamma"}};
    for (const auto& [id, title] : games) {
        // The id goes into both the file name and the appid field, and the title doubles as
        // installdir, so the folder created under common matches the manifest.
        std::ofstream(steam.steamapps / ("appmanifest_" + std::to_string(id) + ".acf"))
            << "\"AppState\" { \"appid\" \"" << id << "\" \"name\" \"" << title << "\" \"StateFlags\" \"4\" \"installdir\" \""
            << title << "\" }";
        fs::create_directories(steam.steamapps / "common" / title);
    }
    EXPECT_EQ(SteamLibrary::installedGames(steam.bottle),
              (std::vector<SteamLibrary::InstalledGame>{{2, "Alpha"}, {1, "beta"}, {3, "gamma"}}));
}

TEST(SteamLibraryTests, DefaultClientArgumentsAreEmpty) { EXPECT_TRUE(SteamLauncher::defaultClientArgs().empty()); }

} // namespace
} // namespace kw
