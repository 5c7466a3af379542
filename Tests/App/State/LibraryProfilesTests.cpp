#include "App/State/FakeServices.hpp"
#include "Services/LaunchServices.hpp"
#include "Steam/SteamManifestMemo.hpp"
#include "Support/SteamBottle.hpp"

#include <sys/stat.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

class LibraryProfilesTests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The sort follows the user's locale: pin it before the collator is first made.
        setenv("LC_ALL", "en_US.UTF-8", 1);
        setenv("LANG", "en_US.UTF-8", 1);
    }
    std::shared_ptr<const LibraryProfiles> snapshot() {
        return LibraryProfiles::forBottle(Bottle{"main", "/b/main"}, services, cache);
    }
    LibraryProfiles run() { return *snapshot(); }
    FakeLaunchServices services;
    DiscoveredProfileCache cache;
};

TEST_F(LibraryProfilesTests, NoInstalledGameListsTheSortedCatalog) {
    services.catalog = {profileNamed(3, "Zeta"), profileNamed(1, "alpha"), profileNamed(2, "Duro")};
    auto library = run();
    EXPECT_TRUE(library.installedIDs.empty());
    std::vector<std::string> titles;
    for (const auto& profile : library.profiles) titles.push_back(profile.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"alpha", "Duro", "Zeta"}));
}

TEST_F(LibraryProfilesTests, ToolsAreLeftOutAndCuratedProfilesKept) {
    services.catalog = {profileNamed(570, "Dota"), profileNamed(228980, "Redistributables")};
    services.games = {{570, "Dota 2"}, {228980, "Steamworks Common Redistributables"}, {10, "Counter-Strike"}};
    services.roots[570] = "/games/dota";
    auto library = run();
    EXPECT_EQ(library.installedIDs, (std::set<int64_t>{570, 10}));
    ASSERT_EQ(library.profiles.size(), 3u);  // a catalog profile of a tool still lists
    EXPECT_EQ(services.automaticProfilesMade, 1);  // only Counter-Strike, and without its folder
    auto cs = std::find_if(library.profiles.begin(), library.profiles.end(),
                           [](const CompatProfile& profile) { return profile.steamAppID == 10; });
    EXPECT_EQ(cs->title, "Counter-Strike");
    auto dota = std::find_if(library.profiles.begin(), library.profiles.end(),
                             [](const CompatProfile& profile) { return profile.steamAppID == 570; });
    EXPECT_EQ(dota->title, "Dota");
}

// A game's files are scanned once per folder, title and toolkit state; a move, a rename or an
// import scans again.
TEST_F(LibraryProfilesTests, TheCacheScansOncePerFolderAndToolkitState) {
    services.games = {{10, "Ten"}, {20, "Twenty"}};
    services.roots[10] = "/games/ten";
    run();
    const auto library = run();
    EXPECT_EQ(services.automaticProfilesMade, 2);
    // The library lists the profile the cache keeps, not a copy of it.
    EXPECT_EQ(&library.profiles[0], cache.find({10, std::string("/games/ten"), false, "Ten"}).get());
    services.gptk = true;
    const auto imported = run();
    EXPECT_EQ(services.automaticProfilesMade, 4);
    EXPECT_EQ(imported.profiles[0].graphicsBackend, "d3dmetal-user");
    services.roots[10] = "/games/moved/ten";
    run();
    EXPECT_EQ(services.automaticProfilesMade, 5);
    EXPECT_EQ(cache.size(), 5u);
    services.games = {{10, "Ten Remastered"}, {20, "Twenty"}};
    EXPECT_EQ(run().profiles[0].title, "Ten Remastered");
    EXPECT_EQ(services.automaticProfilesMade, 6);
}

// The profiles a library makes are kept together with those kept before: whatever order the games
// come in (by title, not by ID) and wherever the new ones fall among the kept ones, every game's
// profile is found again as the library lists it, and none is scanned a second time.
TEST_F(LibraryProfilesTests, ProfilesMadeTogetherAreFoundAgainWhereverTheyFall) {
    const struct Step {
        std::vector<int64_t> ids;  // in the library's order
        int made;                  // profiles made by this step
    } steps[] = {
        {{50, 10, 40, 20, 30}, 5},
        {{60, 5, 35, 50, 10}, 3},           // before, between and after the kept ones
        {{70, 40, 1, 55, 45, 65, 25}, 6},   // 40 kept from the first
        {{1, 5, 10, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70}, 0},
    };
    std::set<int64_t> seen;
    for (const auto& step : steps) {
        services.games.clear();
        for (const int64_t id : step.ids) services.games.push_back({id, "Game " + std::to_string(id)});
        const int before = services.automaticProfilesMade;
        const auto library = run();
        EXPECT_EQ(services.automaticProfilesMade - before, step.made);
        seen.insert(step.ids.begin(), step.ids.end());
        EXPECT_EQ(cache.size(), seen.size());
        for (const auto& profile : library.profiles) {
            SCOPED_TRACE(profile.title);
            EXPECT_EQ(cache.find({profile.steamAppID, std::nullopt, false, profile.title}).get(), &profile);
        }
    }
    // A game listed twice is kept once, as the profile the library lists.
    services.games = {{80, "Game 80"}, {80, "Game 80"}, {75, "Game 75"}};
    const auto twice = run();
    EXPECT_EQ(cache.size(), seen.size() + 2);
    for (const auto& profile : twice.profiles)
        EXPECT_EQ(cache.find({profile.steamAppID, std::nullopt, false, profile.title}).get(), &profile);
}

// A poll that finds what the last one found answers with the last library; any change among the
// games, their folders, the catalogue, the toolkit state or the bottle makes it anew.
TEST_F(LibraryProfilesTests, AnUnchangedLibraryIsAnsweredAgainAndAChangedOneMadeAnew) {
    const auto titles = [](const LibraryProfiles& library) {
        std::vector<std::string> out;
        for (const auto& profile : library.profiles) out.push_back(profile.title + (profile.graphicsBackend == "d3dmetal-user" ? "*" : ""));
        return out;
    };
    services.catalog = {profileNamed(1, "Curated")};
    services.games = {{10, "Ten"}};
    const auto first = snapshot();
    // The same snapshot, not an equal copy: every reader shares one library.
    EXPECT_EQ(snapshot(), first);
    EXPECT_EQ(first->installedIDs, (std::set<int64_t>{10}));

    services.catalog = {profileNamed(1, "Renamed")};
    EXPECT_EQ(titles(run()), (std::vector<std::string>{"Renamed", "Ten"}));
    services.games.push_back({20, "Twenty"});
    auto library = run();
    EXPECT_EQ(titles(library), (std::vector<std::string>{"Renamed", "Ten", "Twenty"}));
    EXPECT_EQ(library.installedIDs, (std::set<int64_t>{10, 20}));
    services.roots[10] = "/games/ten";
    EXPECT_EQ(run().profiles.size(), 3u);
    EXPECT_EQ(services.automaticProfilesMade, 3);  // Ten again, for its folder
    services.gptk = true;
    EXPECT_EQ(titles(run()), (std::vector<std::string>{"Renamed", "Ten*", "Twenty*"}));
    EXPECT_EQ(LibraryProfiles::forBottle(Bottle{"other", "/b/other"}, services, cache)->profiles.size(), 3u);
    services.games.clear();
    EXPECT_TRUE(run().installedIDs.empty());
    EXPECT_EQ(titles(run()), (std::vector<std::string>{"Renamed"}));
}

// Two roads asking at once (the start's poll and runtime refresh) get one library: the second
// waits for the first and answers with its snapshot instead of scanning every game again.
TEST_F(LibraryProfilesTests, TwoCallersAtOnceMakeOneLibrary) {
    struct Scanning : FakeLaunchServices {
        std::mutex gate;
        std::condition_variable changed;
        int scans = 0;
        CompatProfile automaticProfile(int64_t appID, const std::string& title,
                                       const std::optional<std::filesystem::path>& root, bool gptk) override {
            std::unique_lock lock(gate);
            ++scans;
            changed.notify_all();
            // The first scan is still under way while the other caller asks; a second scan
            // of the game shows at once, none within a moment shows it waited.
            changed.wait_for(lock, std::chrono::milliseconds(300), [this] { return scans > 1; });
            lock.unlock();
            return FakeLaunchServices::automaticProfile(appID, title, root, gptk);
        }
    } scanning;
    scanning.games = {{10, "Ten"}};
    std::shared_ptr<const LibraryProfiles> first;
    std::thread other([&] { first = LibraryProfiles::forBottle(Bottle{"main", "/b/main"}, scanning, cache); });
    {
        std::unique_lock lock(scanning.gate);
        scanning.changed.wait(lock, [&] { return scanning.scans > 0; });
    }
    const auto second = LibraryProfiles::forBottle(Bottle{"main", "/b/main"}, scanning, cache);
    other.join();
    EXPECT_EQ(scanning.scans, 1);
    EXPECT_EQ(second, first);
}

// The warm poll's road through the real services: what Steam changes in its records between two
// polls is in the second poll's library, however the record was changed, and an unchanged
// library is the same snapshot again.
TEST_F(LibraryProfilesTests, EveryChangeToSteamsRecordsReachesTheNextPoll) {
    const kw::test::TempSupportRoot support("library-poll");
    const kw::test::SteamBottle steam(support / "prefix");
    CoreLaunchServices core;
    const auto read = [&] { return LibraryProfiles::forBottle(steam.bottle, core, cache); };
    const auto manifest = [&](int64_t id) { return steam.steamapps / ("appmanifest_" + std::to_string(id) + ".acf"); };
    const auto writeTo = [&](const fs::path& file, int64_t id, const std::string& title, int64_t folder = 0) {
        const std::string installdir = "Game" + std::to_string(folder ? folder : id);
        fs::create_directories(steam.steamapps / "common" / installdir);
        std::ofstream(file, std::ios::trunc) << "\"AppState\" { \"appid\" \"" << id << "\" \"name\" \"" << title
                                             << "\" \"installdir\" \"" << installdir << "\" \"StateFlags\" \"4\" }";
    };
    const auto write = [&](int64_t id, const std::string& title) { writeTo(manifest(id), id, title); };
    // Until the clock file times come from has passed the record's last change, so that the
    // scan keeps what it read and the next poll is answered from what it kept.
    const auto settle = [&](int64_t id) {
        struct stat info {};
        ASSERT_EQ(::lstat(manifest(id).c_str(), &info), 0);
        const int64_t changed = int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
        for (int i = 0; i < 2000 && SteamManifestMemo::inspectionStarts() <= changed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto gameTitles = [](const LibraryProfiles& library) {
        std::vector<std::string> found;
        for (const auto& profile : library.profiles)
            if (library.installedIDs.contains(profile.steamAppID)) found.push_back(profile.title);
        return found;
    };

    constexpr int64_t first = 99000440, second = 99000550;
    write(first, "Game A");
    settle(first);
    (void)read();
    const auto warm = read();
    ASSERT_EQ(gameTitles(*warm), (std::vector<std::string>{"Game A"}));
    EXPECT_EQ(read(), warm);

    const struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> titles;
    } cases[] = {
        {"rewritten in place with as many bytes, its time put back",
         [&] {
             struct stat info {};
             ASSERT_EQ(::lstat(manifest(first).c_str(), &info), 0);
             write(first, "Game B");
             const timespec times[2] = {info.st_mtim, info.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, manifest(first).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         },
         {"Game B"}},
        {"replaced through a temporary file", [&] {
             writeTo(steam.steamapps / "next.tmp", first, "Game C");
             fs::rename(steam.steamapps / "next.tmp", manifest(first));
         },
         {"Game C"}},
        {"another game added", [&] { write(second, "Game D"); }, {"Game C", "Game D"}},
        {"the two games' folders swapped",
         [&] {
             writeTo(manifest(first), first, "Game C", second);
             writeTo(manifest(second), second, "Game D", first);
         },
         {"Game C", "Game D"}},
        {"a game removed", [&] { fs::remove(manifest(first)); }, {"Game D"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int64_t id : {first, second})
            if (fs::exists(manifest(id))) settle(id);
        const auto before = read();
        c.change();
        const auto after = read();
        EXPECT_EQ(gameTitles(*after), c.titles);
        EXPECT_NE(after, before);
    }
}

// A game Steam lists in two libraries is shown with the later record's title and the earlier
// record's folder: the installed library is answered again while those are the same, whichever
// record changed, and made anew when they change.
TEST_F(LibraryProfilesTests, AGameInTwoLibrariesShowsTheLaterTitleAndTheEarlierFolder) {
    const kw::test::TempSupportRoot support("library-twice");
    const kw::test::SteamBottle steam(support / "prefix");
    const fs::path second = steam.bottle.prefix / "drive_c/Library Two/steamapps";
    fs::create_directories(second);
    std::ofstream(steam.steamapps / "libraryfolders.vdf")
        << "\"libraryfolders\" { \"0\" { \"path\" \"C:\\\\Program Files (x86)\\\\Steam\" }"
           " \"1\" { \"path\" \"C:\\\\Library Two\" } }";
    CoreLaunchServices core;
    const auto read = [&] { return LibraryProfiles::forBottle(steam.bottle, core, cache); };
    constexpr int64_t id = 99000660;
    const auto write = [&](const fs::path& steamapps, const std::string& title, const std::string& folder) {
        fs::create_directories(steamapps / "common" / folder);
        std::ofstream(steamapps / ("appmanifest_" + std::to_string(id) + ".acf"), std::ios::trunc)
            << "\"AppState\" { \"appid\" \"" << id << "\" \"name\" \"" << title << "\" \"installdir\" \"" << folder
            << "\" \"StateFlags\" \"4\" }";
    };
    const auto shown = [&](const LibraryProfiles& library) {
        const auto game = std::find_if(library.profiles.begin(), library.profiles.end(),
                                       [](const CompatProfile& profile) { return profile.steamAppID == id; });
        return game == library.profiles.end() ? std::string("(none)") : game->title;
    };
    write(steam.steamapps, "First", "one");
    write(second, "Second", "two");
    const auto firstRoot = (steam.steamapps / "common/one").string();
    const auto installed = core.installedLibrary(steam.bottle);
    ASSERT_EQ(installed->games, (std::vector<SteamLibrary::InstalledGame>{{id, "Second"}}));
    ASSERT_EQ(installed->roots.at(id).str(), firstRoot);

    const struct Case {
        const char* what;
        std::function<void()> change;
        std::string title;
        bool madeAnew;
    } cases[] = {
        {"the earlier record renamed", [&] { write(steam.steamapps, "First again", "one"); }, "Second", false},
        {"the later record moved", [&] { write(second, "Second", "moved"); }, "Second", false},
        {"the later record renamed", [&] { write(second, "Second again", "moved"); }, "Second again", true},
        {"the earlier record moved", [&] { write(steam.steamapps, "First again", "elsewhere"); }, "Second again", true},
        {"the later record removed", [&] { fs::remove(second / ("appmanifest_" + std::to_string(id) + ".acf")); },
         "First again", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = core.installedLibrary(steam.bottle);
        c.change();
        EXPECT_EQ(core.installedLibrary(steam.bottle) != before, c.madeAnew);
        EXPECT_EQ(shown(*read()), c.title);
    }
    EXPECT_EQ(core.installedLibrary(steam.bottle)->roots.at(id).str(), (steam.steamapps / "common/elsewhere").string());
}

TEST(DiscoveredProfileCacheTests, KeysTellAbsentFromPresentPaths) {
    using Key = DiscoveredProfileCache::Key;
    EXPECT_EQ((Key{1, std::nullopt, false, ""}), (Key{1, std::nullopt, false, ""}));
    EXPECT_NE((Key{1, std::nullopt, false, ""}), (Key{1, std::string(""), false, ""}));
    EXPECT_NE((Key{1, "/a", false, ""}), (Key{1, "/a", true, ""}));
    DiscoveredProfileCache cache;
    cache.store({1, std::nullopt, false, ""}, profileNamed(1, "first"));
    cache.store({1, std::string(""), false, ""}, profileNamed(1, "second"));
    cache.store({1, std::nullopt, false, ""}, profileNamed(1, "replaced"));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.find({1, std::nullopt, false, ""})->title, "replaced");
}

// --- Game keyboard layout ------------------------------------------------------------------------

class GameKeyboardLayoutTests : public ::testing::Test {
protected:
    FakeHostServices host;
    GameKeyboardLayout layout{host};
};

TEST_F(GameKeyboardLayoutTests, TwoGamesShareOneSwitch) {
    auto first = layout.beginUSPhysical();
    auto second = layout.beginUSPhysical();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    layout.end(*first);
    EXPECT_EQ(host.current, "com.apple.keylayout.US");
    layout.end(*first);  // not held any more: nothing
    layout.end(*second);
    EXPECT_EQ(host.current, "com.apple.keylayout.German");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"select:com.apple.keylayout.US", "select:com.apple.keylayout.German"}));
}

TEST_F(GameKeyboardLayoutTests, AUSLayoutEnabledForTheGameIsDisabledAgain) {
    host.sources = {{"com.apple.keylayout.German", true}, {"com.apple.keylayout.US", false}};
    auto lease = layout.beginUSPhysical();
    // The user picks another source meanwhile: their choice stays, the U.S. layout still goes.
    host.current = "com.apple.keylayout.French";
    layout.end(*lease);
    EXPECT_EQ(host.current, "com.apple.keylayout.French");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"enable:com.apple.keylayout.US", "select:com.apple.keylayout.US",
                                                    "disable:com.apple.keylayout.US"}));
}

TEST_F(GameKeyboardLayoutTests, FailuresAndTheAlreadyCurrentLayout) {
    host.current = "com.apple.keylayout.US";
    EXPECT_FALSE(layout.beginUSPhysical());
    EXPECT_TRUE(host.calls.empty());

    host.current = "com.apple.keylayout.German";
    host.sources = {{"com.apple.keylayout.German", true}};
    try {
        layout.beginUSPhysical();
        ADD_FAILURE();
    } catch (const GameKeyboardLayout::LayoutError& error) {
        EXPECT_EQ(error.description(), "The built-in U.S. keyboard layout is unavailable on this Mac. Add U.S. in "
                                       "System Settings → Keyboard → Text Input, then try again.");
    }
    host.sources = {{"com.apple.keylayout.US", false}};
    host.enableStatus = -25;
    try {
        layout.beginUSPhysical();
        ADD_FAILURE();
    } catch (const GameKeyboardLayout::LayoutError& error) {
        EXPECT_EQ(error.description(), "macOS could not enable the U.S. keyboard layout (status -25).");
    }
    EXPECT_TRUE(layout.leases().empty());
}

}  // namespace
}  // namespace kw::app::test
