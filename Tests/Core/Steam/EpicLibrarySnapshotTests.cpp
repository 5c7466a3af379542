/*
 * Checks how an Epic Games library inside a bottle is read and how its titles are tied to store
 * identities. Scans turn manifest files into observations and report each refused record as an
 * issue, while catalogue files yield metadata. The remaining tests cover the install addresses
 * built from publisher identifiers and the lookup of a Steam app ID by title, both of which must
 * give no result when the input is doubtful. Input comes from fixture files copied or read from
 * the test tree and from small texts built in place.
 */
#include "Compatibility/CompatProfile.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Steam/GameArtworkIdentity.hpp"
#include "Steam/GameInstallRoute.hpp"
#include "Steam/GameLibrarySnapshot.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Support/SteamBottle.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

std::string issue(const std::string& file) { return "Could not read an Epic Games installed-game record (" + file + ")."; }

// The launcher ID is fixed to the one the test passes to epicScan, so every expected observation
// also checks that the ID is carried through. Fields not set here, such as the byte counts, are
// expected to keep their defaults.
LibraryInstallObservation epicObservation(const std::string& app, const std::string& title, const fs::path& location,
                                          bool installed, bool downloading,
                                          std::optional<std::string> executable = std::nullopt) {
    LibraryInstallObservation o;
    o.sourceID = "epic:" + app;
    o.title = title;
    o.location = location;
    o.installed = installed;
    o.downloading = downloading;
    o.executable = std::move(executable);
    o.launcherID = "7D1E5B0C-0000-4000-8000-000000000001";
    return o;
}

TEST(EpicLibrarySnapshotTests, ScanReadsEachManifestCase) {
    test::TempDir dir("epic");
    const Bottle bottle{"epic", dir / "prefix"};
    const fs::path driveC = bottle.driveC();
    const fs::path manifests = driveC / "ProgramData/Epic/EpicGamesLauncher/Data/Manifests";
    fs::create_directories(manifests);
    for (const auto& entry : fs::directory_iterator(test::steamFixture("epic/manifests")))
        fs::copy_file(entry.path(), manifests / entry.path().filename());
    const fs::path games = driveC / "Games";
    // Malachite is left out on purpose: its manifest is still reported, but as not installed. A
    // folder alone does not suffice either, as Dolomite and Epidote have one and are also expected
    // as not installed.
    for (const char* folder : {"Quartz/bin/win64", "Basalt", "Cobalt", "Dolomite", "Epidote", "Nephrite"})
        fs::create_directories(games / folder);
    // The executable is reported relative to drive_c, as "Games/Quartz/bin/win64/Quartz.exe", not
    // as a Windows path or an absolute one.
    std::ofstream(games / "Quartz/bin/win64/Quartz.exe") << "MZ";
    std::ofstream(games / "Epidote/data.dat") << "data";
    fs::create_directories(dir / "outside");
    // The link sits inside drive_c but resolves outside it, so a check of the path's text alone
    // would accept it.
    fs::create_directory_symlink(dir / "outside", games / "Linked");

    const std::string id = "7D1E5B0C-0000-4000-8000-000000000001";
    const auto scan = GameLibrarySnapshot::epicScan(bottle, id);
    // Vectors compare element by element, so the order is part of the result, and Quartz before
    // Basalt shows that it is not sorted by title. The last title keeps its combining accent:
    // scanning does not normalize what it displays.
    const std::vector<LibraryInstallObservation> expected = {
        epicObservation("Quartz", "Quartz Odyssey", games / "Quartz", true, false, "Games/Quartz/bin/win64/Quartz.exe"),
        epicObservation("Basalt", "Basalt", games / "Basalt", false, true),
        epicObservation("Cobalt", "Cobalt", games / "Cobalt", true, false),
        epicObservation("Dolomite", "Dolomite", games / "Dolomite", false, false),
        epicObservation("Epidote", "Epidote", games / "Epidote", false, false),
        epicObservation("Malachite", "Malachite", games / "Malachite", false, false),
        epicObservation(std::string(300, 'N'), "Ne\u0301phrite", games / "Nephrite", true, false),
    };
    EXPECT_EQ(scan.observations, expected);
    // A refused manifest adds one issue under its file name and no observation, and it does not
    // stop the reading of the others.
    EXPECT_EQ(scan.issues, (std::vector<std::string>{issue("f-drive-d.item"), issue("g-dotdot.item"),
                                                     issue("h-rooted-exe.item"), issue("i-colon-exe.item"),
                                                     issue("j-long-name.item"), issue("k-tab-name.item"),
                                                     issue("l-not-object.item"), issue("o-link-out.item"),
                                                     issue("p-parent-exe.item"), issue("q-no-display.item"),
                                                     issue("r-not-json.item")}));
    EXPECT_EQ(GameLibrarySnapshot::epic(bottle, id), expected);
}

TEST(EpicLibrarySnapshotTests, TheLibraryFolderItself) {
    test::TempDir dir("epic");
    const Bottle bottle{"epic", dir / "prefix"};
    fs::create_directories(bottle.driveC() / "ProgramData/Epic/EpicGamesLauncher/Data");
    EXPECT_EQ(GameLibrarySnapshot::epicScan(bottle, "x"), LibraryInstallScan{}); // no manifests folder yet

    // A manifests folder that links out of drive_c is not listed.
    fs::create_directories(dir / "elsewhere");
    // The record is well formed, so the empty result below can only come from refusing the linked
    // folder.
    std::ofstream(dir / "elsewhere/a.item") << R"({"AppName":"A","DisplayName":"A","InstallLocation":"C:\\A"})";
    fs::create_directory_symlink(dir / "elsewhere", bottle.driveC() / "ProgramData/Epic/EpicGamesLauncher/Data/Manifests");
    const auto scan = GameLibrarySnapshot::epicScan(bottle, "x");
    EXPECT_TRUE(scan.observations.empty());
    EXPECT_EQ(scan.issues, std::vector<std::string>{"Could not read the Epic Games installation library."});
}

TEST(EpicLibrarySnapshotTests, CatalogueRecords) {
    const auto records = GameLibrarySnapshot::epicMetadata(test::steamFixture("epic/catalogue"));
    // Keyed by app ID so that the checks do not depend on the order in which the folder's files
    // are listed.
    std::map<std::string, LibraryGameMetadata> byApp;
    for (const auto& record : records) byApp[record.appID] = record;
    ASSERT_EQ(byApp.size(), 3u); // no metadata, no title and the text file give nothing

    EXPECT_EQ(byApp["Quartz"], (LibraryGameMetadata{"Quartz", "Quartz Odyssey", "quartzns", "c0ffee", "A game of crystals.",
                                                    "Mineral Works", "https://cdn.example/box.png"}));
    // Plain http gives no artwork; a developer that is no text is absent.
    EXPECT_EQ(byApp["Basalt"], (LibraryGameMetadata{"Basalt", "Basalt", "basaltns", "b1", std::nullopt, std::nullopt,
                                                    std::nullopt}));
    // The first qualifying image has no address: no artwork, later images are not tried.
    EXPECT_EQ(byApp["Cobalt"].artwork, std::nullopt);

    // The explicit string_view and path select the overload: a bare literal converts to both, so
    // the call would be ambiguous.
    EXPECT_EQ(GameLibrarySnapshot::epicMetadata(std::string_view("[]")), std::nullopt);
    EXPECT_EQ(GameLibrarySnapshot::epicMetadata(std::string_view(R"({"app_name":"a","app_title":"b","metadata":{"namespace":"n"}})")),
              std::nullopt);
    // A missing folder gives an empty list and no exception.
    EXPECT_TRUE(GameLibrarySnapshot::epicMetadata(fs::path("/nonexistent/folder")).empty());
}

TEST(EpicLibrarySnapshotTests, InstallAddresses) {
    EXPECT_EQ(GameInstallRoute::steam(440), "steam://install/440");
    for (const int64_t bad : {0, -5}) {
        try {
            GameInstallRoute::steam(bad);
            ADD_FAILURE();
        } catch (const LauncherWorkspaceError& error) {
            EXPECT_EQ(error.description(), "Invalid Steam game identifier.");
        }
    }
    // Namespace, catalogue ID and app ID are joined by colons escaped as %3A, while the accented
    // letter stays as it is.
    EXPECT_EQ(GameInstallRoute::epic("quartz-ns", "c0ffee_1", "Quartz\u00E9"),
              "com.epicgames.launcher://apps/quartz-ns%3Ac0ffee_1%3AQuartz\u00E9?action=installer");
    struct Case {
        std::string namespace_, catalogID, appID;
    };
    // A colon or an already escaped %3A inside an ID would read as another separator, and a
    // question mark would start the query early. The 201-character namespace is one over the
    // limit; the 200 characters tried at the end still pass.
    const Case bad[] = {
        {"ns", "cat", "has space"}, {"ns", "cat", "a:b"}, {"ns", "", "app"}, {std::string(201, 'n'), "cat", "app"},
        {"ns", "cat", "a%3Ab"},     {"ns", "cat/..", "app"}, {"ns", "cat", "app?x=1"},
    };
    for (const auto& c : bad) {
        try {
            GameInstallRoute::epic(c.namespace_, c.catalogID, c.appID);
            ADD_FAILURE() << c.appID;
        } catch (const LauncherWorkspaceError& error) {
            EXPECT_EQ(error.description(), "The publisher's game identifier is invalid.");
        }
    }
    EXPECT_NO_THROW(GameInstallRoute::epic(std::string(200, 'n'), "cat", "app"));
}

CompatProfile profile(int64_t id, const std::string& title) {
    CompatProfile p;
    p.steamAppID = id;
    p.title = title;
    return p;
}

TEST(EpicLibrarySnapshotTests, ArtworkIdentityNeverGuesses) {
    // Three pairs, each sharing one title once case, spacing and trademark signs are set aside.
    // Dota 2 has ID 570 twice, so the answer is clear; Twin has 10 and 20, so there is none; an ID
    // of 0 does not count, so Zero Game resolves to 730.
    const std::vector<CompatProfile> profiles = {profile(570, "Dota 2"), profile(570, "DOTA  2"), profile(10, "Twin"),
                                                 profile(20, "twin"), profile(0, "Zero Game"), profile(730, "zero game")};
    EXPECT_EQ(GameArtworkIdentity::steamAppID("dota 2\u2122", profiles), 570);
    EXPECT_EQ(GameArtworkIdentity::steamAppID("Twin", profiles), std::nullopt);
    EXPECT_EQ(GameArtworkIdentity::steamAppID("Zero Game", profiles), 730);
    EXPECT_EQ(GameArtworkIdentity::steamAppID("Unknown", profiles), std::nullopt);

    const auto store = [](const char* name) { return readFile(test::steamFixture(std::string("store/") + name)); };
    struct Case {
        const char* fixture;
        const char* title;
        std::optional<int64_t> id;
    };
    // Accents and the registered sign do not prevent a match, so both spellings of Portal 2 give
    // 620. Ambiguous, incomplete or wrongly typed answers give no ID.
    const Case cases[] = {
        {"unique.json", "Portal 2", 620},
        {"unique.json", "P\u00F3rtal 2\u00AE", 620},
        {"ambiguous.json", "Doom", std::nullopt},
        {"types.json", "hollow knight", 20},
        {"missing-name.json", "Celeste", std::nullopt},
        {"empty.json", "Celeste", std::nullopt},
        {"string-id.json", "Celeste", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GameArtworkIdentity::steamAppID(c.title, store(c.fixture)), c.id) << c.fixture;

    // An answer over 1 MiB is not read, even when it would match.
    std::string padded = store("unique.json");
    const std::string close = "]}\n";
    // Cuts off the closing brackets so that spaces can go in before them; white space between JSON
    // tokens keeps the answer valid at any length.
    padded.resize(padded.rfind(close));
    // The filler brings the text to 1,048,577 bytes, one more than 1 MiB (1,048,576).
    std::string big = padded + std::string(1'048'577 - padded.size() - close.size(), ' ') + close;
    ASSERT_EQ(big.size(), 1'048'577u);
    EXPECT_EQ(GameArtworkIdentity::steamAppID("Portal 2", big), std::nullopt);
    // Removes the last filler space, just before the closing brackets. The text is then exactly 1
    // MiB and is read, so the limit itself is allowed.
    big.erase(big.size() - close.size() - 1, 1);
    EXPECT_EQ(GameArtworkIdentity::steamAppID("Portal 2", big), 620);
}

} // namespace
} // namespace kw
