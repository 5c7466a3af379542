#include "Steam/GameLibrarySnapshot.hpp"
#include "Steam/SteamManifestMemo.hpp"

#include "Support/SteamBottle.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

std::string manifestIssue(const std::string& name) { return "Could not read Steam's installed-game record (" + name + ")."; }

LibraryInstallObservation steamObservation(std::string id, std::string title, fs::path location, bool installed,
                                           bool downloading, std::optional<int64_t> downloaded = std::nullopt,
                                           std::optional<int64_t> total = std::nullopt) {
    LibraryInstallObservation o;
    o.sourceID = "steam:" + id;
    o.title = std::move(title);
    o.location = std::move(location);
    o.installed = installed;
    o.downloading = downloading;
    o.downloadedBytes = downloaded;
    o.totalBytes = total;
    return o;
}

// Every fixture manifest in the main library: each StateFlags case, missing and duplicate keys,
// refused install folders, a non-game tool and a file named for another app.
TEST(GameLibrarySnapshotTests, ScanReadsEachManifestCase) {
    test::TempDir dir("snapshot");
    const test::SteamBottle steam(dir / "prefix");
    for (const auto& entry : fs::directory_iterator(test::steamFixture("manifests")))
        steam.copyFixture("manifests" / entry.path().filename(), steam.steamapps / entry.path().filename());
    const fs::path common = steam.steamapps / "common";
    for (const char* folder : {"Team Fortress 2", "Portal 2", "Nameless", "No Name Key", "Duplicate Keys"})
        fs::create_directories(common / folder);
    // A manifest one byte over the limit, and one that is a link to a good manifest.
    {
        std::string huge = "\"AppState\" { \"appid\" \"80\" \"StateFlags\" \"4\" \"installdir\" \"Huge\" }";
        huge.resize(2'000'001, ' ');
        std::ofstream(steam.steamapps / "appmanifest_80.acf") << huge;
    }
    steam.copyFixture("manifests/appmanifest_440.acf", dir / "elsewhere.acf");
    fs::create_symlink(dir / "elsewhere.acf", steam.steamapps / "appmanifest_90.acf");

    const auto scan = GameLibrarySnapshot::steamScan(steam.bottle);
    const std::vector<LibraryInstallObservation> expected = {
        steamObservation("10", "Folder Gone", common / "Folder Gone", false, false),
        steamObservation("440", "Team Fortress 2", common / "Team Fortress 2", true, false, 0),
        steamObservation("50", "First Name Wins", common / "Duplicate Keys", true, false),
        steamObservation("60", "", common / "Nameless", true, false),
        steamObservation("620", "Portal 2", common / "Portal 2", true, true, 50, 200),
        steamObservation("70", "App 70", common / "No Name Key", true, false),
        steamObservation("730", "Counter-Strike 2", common / "Counter-Strike Global Offensive", false, true,
                         std::nullopt, 300),
    };
    EXPECT_EQ(scan.observations, expected);
    EXPECT_EQ(scan.issues, (std::vector<std::string>{manifestIssue("appmanifest_20.acf"), manifestIssue("appmanifest_21.acf"),
                                                     manifestIssue("appmanifest_30.acf"), manifestIssue("appmanifest_40.acf"),
                                                     manifestIssue("appmanifest_80.acf"), manifestIssue("appmanifest_90.acf")}));
    EXPECT_FALSE(scan.isComplete());
    EXPECT_EQ(GameLibrarySnapshot::steam(steam.bottle), expected);
}

// A scan through a memo must answer as a fresh scan after every change Steam or a person can make
// to a record, including those that leave its size and modification time as they were.
TEST(GameLibrarySnapshotTests, AMemoNeverHidesAChangedManifest) {
    test::TempDir dir("snapshot");
    const test::SteamBottle steam(dir / "prefix");
    fs::create_directories(steam.steamapps / "common" / "Game");
    const fs::path manifest = steam.steamapps / "appmanifest_440.acf";
    const auto record = [](const std::string& title, const std::string& flags) {
        return "\"AppState\" { \"appid\" \"440\" \"name\" \"" + title + "\" \"installdir\" \"Game\" \"StateFlags\" \"" +
               flags + "\" }";
    };
    const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::trunc) << text; };
    const auto modified = [](const fs::path& file) {
        struct stat info {};
        EXPECT_EQ(::lstat(file.c_str(), &info), 0);
        return info.st_mtim;
    };
    const auto setModified = [](const fs::path& file, timespec when) {
        const timespec times[2] = {when, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Until the clock file times come from has moved past the record's last change, so that the
    // memo keeps what it reads.
    const auto age = [](const fs::path& file) {
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        const int64_t changed = int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
        for (int i = 0; i < 2000 && SteamManifestMemo::inspectionStarts() <= changed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    const struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> titles; // of the observations the fresh scan makes
    } cases[] = {
        {"rewritten in place with as many bytes, its time put back",
         [&] {
             const auto before = modified(manifest);
             write(manifest, record("Game B", "4"));
             setModified(manifest, before);
         },
         {"Game B"}},
        {"rewritten with as many bytes at once after the scan",
         [&] { write(manifest, record("Game C", "4")); },
         {"Game C"}},
        {"replaced by another file of the same size and time",
         [&] {
             const auto before = modified(manifest);
             write(dir / "next.acf", record("Game D", "6"));
             setModified(dir / "next.acf", before);
             fs::rename(dir / "next.acf", manifest);
         },
         {"Game D"}},
        {"removed", [&] { fs::remove(manifest); }, {}},
        {"written again", [&] { write(manifest, record("Game E", "4")); }, {"Game E"}},
        // The record stays as it was; whether its game is installed changes with its folder.
        {"its game's folder removed", [&] { fs::remove(steam.steamapps / "common" / "Game"); }, {"Game E"}},
        {"its game's folder made again", [&] { fs::create_directory(steam.steamapps / "common" / "Game"); }, {"Game E"}},
        {"replaced by a link to a record", [&] {
             write(dir / "elsewhere.acf", record("Game F", "4"));
             fs::remove(manifest);
             fs::create_symlink(dir / "elsewhere.acf", manifest);
         },
         {}},
    };

    SteamManifestMemo memo;
    write(manifest, record("Game A", "4"));
    age(manifest);
    ASSERT_EQ(GameLibrarySnapshot::steamScan(steam.bottle, {}, {}, &memo), GameLibrarySnapshot::steamScan(steam.bottle));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (fs::is_regular_file(fs::symlink_status(manifest))) age(manifest);
        // Read once more while unchanged, so that the memo holds the record as it was.
        (void)GameLibrarySnapshot::steamScan(steam.bottle, {}, {}, &memo);
        c.change();
        const auto fresh = GameLibrarySnapshot::steamScan(steam.bottle);
        std::vector<std::string> titles;
        for (const auto& observation : fresh.observations) titles.push_back(observation.title);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(GameLibrarySnapshot::steamScan(steam.bottle, {}, {}, &memo), fresh);
    }
}

// A memo keeps a library folder's listing, and that of its "common" folder, while the folder is
// as it was: every name added, removed or renamed in either is seen by the next scan, as a fresh
// scan sees it. Each case in a bottle of its own, all settled at once.
TEST(GameLibrarySnapshotTests, AKeptListingNeverHidesAnAddedOrRemovedRecordOrFolder) {
    test::TempDir dir("snapshot-listing");
    const auto record = [](int64_t id, const std::string& title) {
        return "\"AppState\" { \"appid\" \"" + std::to_string(id) + "\" \"name\" \"" + title +
               "\" \"installdir\" \"Game" + std::to_string(id) + "\" \"StateFlags\" \"4\" }";
    };
    const auto manifest = [](const test::SteamBottle& steam, int64_t id) {
        return steam.steamapps / ("appmanifest_" + std::to_string(id) + ".acf");
    };
    const auto write = [&](const test::SteamBottle& steam, int64_t id, const std::string& title) {
        fs::create_directories(steam.steamapps / "common" / ("Game" + std::to_string(id)));
        std::ofstream(manifest(steam, id), std::ios::trunc) << record(id, title);
    };
    using Seen = std::vector<std::pair<std::string, bool>>; // title, installed
    const struct Case {
        const char* what;
        std::function<void(const test::SteamBottle&)> change;
        Seen seen;
    } cases[] = {
        {"a record added", [&](const test::SteamBottle& steam) { write(steam, 30, "Game C"); },
         {{"Game A", true}, {"Game B", true}, {"Game C", true}}},
        {"a record removed", [&](const test::SteamBottle& steam) { fs::remove(manifest(steam, 20)); },
         {{"Game A", true}}},
        {"a record renamed away",
         [&](const test::SteamBottle& steam) { fs::rename(manifest(steam, 20), steam.steamapps / "stash.tmp"); },
         {{"Game A", true}}},
        {"a game's folder removed",
         [&](const test::SteamBottle& steam) { fs::remove(steam.steamapps / "common" / "Game20"); },
         {{"Game A", true}, {"Game B", false}}},
        {"a game's folder replaced by a file",
         [&](const test::SteamBottle& steam) {
             fs::remove(steam.steamapps / "common" / "Game20");
             std::ofstream(steam.steamapps / "common" / "Game20") << "";
         },
         {{"Game A", true}, {"Game B", false}}},
        {"the games' folder replaced by one without a game",
         [&](const test::SteamBottle& steam) {
             fs::rename(steam.steamapps / "common", steam.steamapps / "common.old");
             fs::create_directories(steam.steamapps / "common" / "Game10");
         },
         {{"Game A", true}, {"Game B", false}}},
    };

    std::vector<std::unique_ptr<test::SteamBottle>> bottles;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        bottles.push_back(std::make_unique<test::SteamBottle>(dir / ("prefix" + std::to_string(i))));
        write(*bottles.back(), 10, "Game A");
        write(*bottles.back(), 20, "Game B");
        fs::create_directories(bottles.back()->steamapps / "common" / "Game30");
    }
    // Until every folder's times lie where the memo keeps what it lists.
    const auto settled = [&] {
        for (const auto& steam : bottles)
            for (const fs::path& folder : {steam->steamapps, steam->steamapps / "common"}) {
                const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                const auto identity = SteamManifestMemo::folderIdentity(opened);
                ::close(opened);
                if (!identity || !SteamManifestMemo::settled(*identity, SteamManifestMemo::inspectionStarts())) return false;
            }
        return true;
    };
    for (int i = 0; i < 4000 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(settled());

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const test::SteamBottle& steam = *bottles[i];
        SCOPED_TRACE(c.what);
        SteamManifestMemo memo;
        (void)GameLibrarySnapshot::steamScan(steam.bottle, {}, {}, &memo);
        // The listings are kept: the next scan reads them from the memo.
        const int opened = ::open(steam.steamapps.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const auto folder = SteamManifestMemo::folderIdentity(opened);
        const auto common = SteamManifestMemo::folderIdentity(opened, "common");
        ::close(opened);
        ASSERT_TRUE(folder && common);
        ASSERT_TRUE(memo.knownListing(steam.steamapps, *folder));
        ASSERT_TRUE(memo.knownListing(steam.steamapps / "common", *common));
        ASSERT_EQ(GameLibrarySnapshot::steamScan(steam.bottle, {}, {}, &memo), GameLibrarySnapshot::steamScan(steam.bottle));

        c.change(steam);
        const auto fresh = GameLibrarySnapshot::steamScan(steam.bottle);
        Seen seen;
        for (const auto& observation : fresh.observations) seen.emplace_back(observation.title, observation.installed);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(GameLibrarySnapshot::steamScan(steam.bottle, {}, {}, &memo), fresh);
    }
}

// What a memo may keep after a look that began at a moment: only what was seen with times before
// that clock tick, and, on a file system that keeps coarse times (a change time on a whole ten
// milliseconds, which the kernel's clock hardly ever gives), only what is older than its
// coarsest step, since a later write's time is rounded down and may land on the time seen.
TEST(GameLibrarySnapshotTests, AMemoKeepsOnlyWhatNoLaterWriteCanLookLike) {
    constexpr int64_t second = 1'000'000'000;
    constexpr int64_t started = 1'700'000'000 * second + 123'456'789;
    const struct Case {
        const char* what;
        int64_t modified;
        int64_t changed;
        bool kept;
    } cases[] = {
        {"fine times before the tick", started - 5'000'001, started - 4'000'003, true},
        {"changed in the tick", started - 5'000'001, started, false},
        {"modified after the look began", started + 7, started - 4'000'003, false},
        {"whole seconds, one before", started - 123'456'789 - second, started - 123'456'789 - second, false},
        {"whole seconds, three before", started - 123'456'789 - 3 * second, started - 123'456'789 - 3 * second, true},
        {"ten milliseconds steps, half a second before", started - 503'456'789, started - 503'456'789, false},
        {"a fine change time over a rounded modification", started - 123'456'789, started - 4'000'003, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SteamManifestMemo::Identity identity{1, 2, 3, c.modified, c.changed};
        EXPECT_EQ(SteamManifestMemo::settled(identity, started), c.kept);
    }
}

// A memo answers each name of a folder with that name's own record, whatever the order its
// records came in (a scan reads them in the order of their names, "appmanifest_100.acf" before
// "appmanifest_11.acf") and however a name spells its ID; and it forgets what changed too
// recently to keep, or what the folder no longer lists.
TEST(GameLibrarySnapshotTests, AMemoAnswersEachNameWithItsOwnRecord) {
    constexpr int64_t second = 1'000'000'000;
    constexpr int64_t started = 1'700'000'000 * second + 123'456'789;
    const fs::path folder = "/library/steamapps";
    const std::vector<std::string> names = {
        "appmanifest_10.acf", "appmanifest_100.acf", "appmanifest_11.acf",
        "appmanifest_0440.acf", // an ID with a leading zero
        "appmanifest_1234567890123456789.acf", // nineteen digits
        "appmanifest_9.acf", "appmanifest_x.acf", "appmanifest_.acf", "appmanifest_9.acf.acf"};
    const auto identity = [&](size_t index, int64_t age) {
        return SteamManifestMemo::Identity{1, static_cast<ino_t>(100 + index), 50, started - age, started - age + 1};
    };
    const auto facts = [](const std::string& title) {
        SteamManifestFacts made;
        made.kind = SteamManifestFacts::Kind::game;
        made.title = title;
        made.installDir = "Folder of " + title;
        return made;
    };
    const auto reading = [&](size_t index, int64_t age, const std::string& title) {
        return SteamManifestMemo::Reading{names[index], identity(index, age), started, facts(title)};
    };
    const auto titleKnown = [&](const SteamManifestMemo& memo, size_t index, int64_t age) -> std::optional<std::string> {
        const auto known = memo.known(folder, names[index], identity(index, age));
        if (!known) return std::nullopt;
        EXPECT_EQ(*known, facts(known->title));
        return known->title;
    };
    constexpr int64_t old = 5 * second;

    SteamManifestMemo memo;
    std::vector<SteamManifestMemo::Reading> readings;
    for (size_t index = 0; index < names.size(); ++index) readings.push_back(reading(index, old, names[index]));
    memo.remember(folder, readings);
    for (size_t index = 0; index < names.size(); ++index) {
        SCOPED_TRACE(names[index]);
        EXPECT_EQ(titleKnown(memo, index, old), names[index]);
        EXPECT_EQ(titleKnown(memo, index, old + 1), std::nullopt); // the file is not as it was
        EXPECT_EQ(memo.known(folder / "other", names[index], identity(index, old)), std::nullopt);
    }

    // Read again: one changed, one just changed (not kept, and what was kept of it forgotten).
    memo.remember(folder, {reading(2, old / 2, "eleven again"), reading(6, 0, "x again"), reading(0, 0, "ten again")});
    SteamManifestMemo::Listing listed;
    for (size_t index = 0; index < names.size(); ++index)
        if (index != 1 && index != 3) listed.add(names[index]);
    listed.sort();
    memo.keepOnly(folder, listed);

    const struct Case {
        size_t index;
        int64_t age;
        std::optional<std::string> title;
    } cases[] = {
        {0, old, std::nullopt}, {0, 0, std::nullopt},       {1, old, std::nullopt},         {2, old, std::nullopt},
        {2, old / 2, "eleven again"}, {3, old, std::nullopt}, {4, old, names[4]},          {5, old, names[5]},
        {6, old, std::nullopt}, {7, old, names[7]},          {8, old, names[8]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(names[c.index] + " aged " + std::to_string(c.age));
        EXPECT_EQ(titleKnown(memo, c.index, c.age), c.title);
    }

    // A record added among those kept is found, and they still are.
    memo.remember(folder, {reading(1, old, "a hundred, back")});
    EXPECT_EQ(titleKnown(memo, 1, old), "a hundred, back");
    EXPECT_EQ(titleKnown(memo, 5, old), names[5]);
    EXPECT_EQ(titleKnown(memo, 2, old / 2), "eleven again");
}

TEST(GameLibrarySnapshotTests, ManifestFlagsAndByteCounts) {
    test::TempDir dir("snapshot");
    const fs::path steamapps = dir / "steamapps";
    fs::create_directories(steamapps / "common" / "Game");
    std::ofstream(steamapps / "common" / "File") << "x";
    struct Case {
        std::string fields;
        bool installed;
        bool downloading;
        std::optional<int64_t> downloaded, total;
    };
    const auto manifest = [](const std::string& fields, const std::string& dir = "Game") {
        return "\"AppState\" { \"appid\" \"440\" \"installdir\" \"" + dir + "\" " + fields + " }";
    };
    const Case cases[] = {
        {"\"StateFlags\" \"4\" \"BytesToDownload\" \"0\"", true, false, std::nullopt, std::nullopt},
        {"\"StateFlags\" \"4\" \"BytesToDownload\" \"5000\"", true, false, std::nullopt, 5000},
        {"\"StateFlags\" \"6\"", true, true, std::nullopt, std::nullopt},
        {"\"StateFlags\" \"1026\"", false, true, std::nullopt, std::nullopt},
        {"\"StateFlags\" \"1\" \"BytesToDownload\" \"10\" \"BytesDownloaded\" \"0\"", false, true, 0, 10},
        {"\"StateFlags\" \"0\" \"BytesDownloaded\" \"-1\"", false, false, std::nullopt, std::nullopt},
        {"\"StateFlags\" \"+4\" \"BytesToDownload\" \"99999999999999999999\"", true, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto o = GameLibrarySnapshot::steamManifest(manifest(c.fields), steamapps);
        ASSERT_TRUE(o) << c.fields;
        EXPECT_EQ(o->installed, c.installed) << c.fields;
        EXPECT_EQ(o->downloading, c.downloading) << c.fields;
        EXPECT_EQ(o->downloadedBytes, c.downloaded) << c.fields;
        EXPECT_EQ(o->totalBytes, c.total) << c.fields;
    }
    // The installed bit needs a folder: a plain file or nothing is not installed.
    EXPECT_FALSE(GameLibrarySnapshot::steamManifest(manifest("\"StateFlags\" \"4\"", "File"), steamapps)->installed);
    EXPECT_FALSE(GameLibrarySnapshot::steamManifest(manifest("\"StateFlags\" \"4\"", "None"), steamapps)->installed);

    const char* unusable[] = {
        "\"appid\" \"0\" \"installdir\" \"Game\" \"StateFlags\" \"4\"",
        "\"appid\" \"228980\" \"installdir\" \"Game\" \"StateFlags\" \"4\"",
        "\"appid\" \" 440\" \"installdir\" \"Game\" \"StateFlags\" \"4\"",
        "\"appid\" \"440\" \"installdir\" \"\" \"StateFlags\" \"4\"",
        "\"appid\" \"440\" \"installdir\" \".\" \"StateFlags\" \"4\"",
        "\"appid\" \"440\" \"installdir\" \"a/b\" \"StateFlags\" \"4\"",
        "\"appid\" \"440\" \"installdir\" \"Game\" \"StateFlags\" \"-4\"",
        "\"appid\" \"440\" \"installdir\" \"Game\" \"StateFlags\" \"",
        "",
    };
    for (const char* text : unusable) EXPECT_EQ(GameLibrarySnapshot::steamManifest(text, steamapps), std::nullopt) << text;
}

TEST(GameLibrarySnapshotTests, FractionOnlyWhileDownloading) {
    struct Case {
        bool downloading;
        std::optional<int64_t> done, total;
        std::optional<double> fraction;
    };
    const Case cases[] = {
        {true, 50, 200, 0.25}, {true, 300, 200, 1.0}, {false, 50, 200, std::nullopt},
        {true, std::nullopt, 200, std::nullopt}, {true, 50, 0, std::nullopt}, {true, 0, 200, 0.0},
    };
    for (const auto& c : cases) {
        LibraryInstallObservation o;
        o.downloading = c.downloading;
        o.downloadedBytes = c.done;
        o.totalBytes = c.total;
        EXPECT_EQ(o.fraction(), c.fraction);
    }
}

TEST(GameLibrarySnapshotTests, ConfinedScanRefusesWhatLeavesTheRoot) {
    test::TempDir dir("snapshot");
    const test::SteamBottle steam(dir / "prefix");
    fs::create_directories(dir / "outside" / "Team Fortress 2");
    fs::create_directory_symlink(dir / "outside", steam.steamapps / "common");
    steam.copyFixture("manifests/appmanifest_440.acf", steam.steamapps / "appmanifest_440.acf");

    // Unconfined, a link in the library is followed like Steam itself would.
    EXPECT_TRUE(GameLibrarySnapshot::steamScan(steam.bottle).observations.at(0).installed);
    const auto confined = GameLibrarySnapshot::steamScan(steam.bottle, std::nullopt, steam.bottle.driveC());
    EXPECT_TRUE(confined.observations.empty());
    EXPECT_EQ(confined.issues, std::vector<std::string>{manifestIssue("appmanifest_440.acf")});

    // A main library given outside the root is neither read nor listed.
    const auto outside = GameLibrarySnapshot::steamScan(steam.bottle, dir / "outside", steam.bottle.driveC());
    EXPECT_TRUE(outside.observations.empty());
    EXPECT_EQ(outside.issues, (std::vector<std::string>{"Could not read Steam's library locations.",
                                                        "Could not read a Steam library folder."}));
}

TEST(GameLibrarySnapshotTests, AFolderOfTooManyEntriesIsRefused) {
    test::TempDir dir("snapshot");
    const test::SteamBottle steam(dir / "prefix");
    for (int i = 0; i < 16'385; ++i) std::ofstream(steam.steamapps / ("f" + std::to_string(i)));
    const auto scan = GameLibrarySnapshot::steamScan(steam.bottle);
    EXPECT_EQ(scan.issues, std::vector<std::string>{"Could not read a Steam library folder."});
    fs::remove(steam.steamapps / "f0");
    EXPECT_TRUE(GameLibrarySnapshot::steamScan(steam.bottle).isComplete());
}

TEST(GameLibrarySnapshotTests, AccountNameFromLoginUsers) {
    test::TempDir dir("snapshot");
    struct Case {
        const char* fixture;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"loginusers.vdf", "First Persona"},
        {"loginusers-no-persona.vdf", "Steam account"},
        {"loginusers-no-account.vdf", std::nullopt},
        {"loginusers-empty-persona.vdf", ""},
        {nullptr, std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        const test::SteamBottle steam(dir / ("prefix" + std::to_string(index++)));
        if (c.fixture) steam.copyFixture(c.fixture, steam.client / "config" / "loginusers.vdf");
        EXPECT_EQ(GameLibrarySnapshot::steamAccount(steam.bottle), c.expected) << (c.fixture ? c.fixture : "none");
    }
}

TEST(GameLibrarySnapshotTests, TitleKeys) {
    struct Case {
        std::string title, key;
    };
    const Case cases[] = {
        {"  The   \u00C9lder\tScrolls\u2122: Skyrim\u00AE \n", "the elder scrolls: skyrim"},
        {"DOOM Eternal", "doom eternal"},
        {"Caf\u0065\u0301 Racer", "cafe racer"}, // a combining accent goes too
        {"Half-Life 2: Episode One", "half-life 2: episode one"},
        {"\u3000Wide\u3000Space\u2028", "wide space"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GameLibrarySnapshot::titleKey(c.title), c.key) << c.title;
    EXPECT_EQ(GameLibrarySnapshot::titleKey("Str\u00C4nge"), GameLibrarySnapshot::titleKey("stranGE"));
}

// Plain ASCII titles take a way of their own; a trailing "®", which the key drops, sends the same
// title through the Unicode one. Every ASCII byte, white space and case among them.
TEST(GameLibrarySnapshotTests, TitleKeysOfASCIIMatchTheUnicodeWay) {
    std::vector<std::string> titles = {"  The   Elder\tScrolls: SKYRIM \n", "\v\fA\rB\x1C\x1F C ", "", " ", "DOOM"};
    std::string everyByte;
    for (int c = 0; c < 0x80; ++c) everyByte += static_cast<char>(c);
    titles.push_back(everyByte);
    std::mt19937 random(1216);
    for (int n = 0; n < 200; ++n) {
        std::string title;
        for (int length = int(random() % 12); length > 0; --length) title += static_cast<char>(random() % 0x80);
        titles.push_back(title);
    }
    for (const auto& title : titles)
        EXPECT_EQ(GameLibrarySnapshot::titleKey(title), GameLibrarySnapshot::titleKey(title + "\u00AE"))
            << testing::PrintToString(title);
}

} // namespace
} // namespace kw
