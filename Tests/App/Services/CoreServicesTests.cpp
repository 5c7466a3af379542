// The application's default services answer what the core answers on a support root of fixtures.

#include "Services/EpicServices.hpp"
#include "Services/LaunchServices.hpp"
#include "Services/WorkspaceServices.hpp"

#include "Foundation/KWPaths.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Steam/SteamManifestMemo.hpp"
#include "Publishers/EpicGamesLauncher.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace kw::app {
namespace {

// One ID names the saved entry and is handed to the services, so both sides resolve the same
// bottle.
const std::string launcherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";

TEST(CoreWorkspaceServicesTest, RunningStopAndTheRemovalRecordComeFromTheWorkspaceOperations) {
    // Built before the workspace and the services, which are given no path: the checks below
    // through `bottle.prefix` and `support.dir()` hold only when everything resolves under this
    // root.
    test::TempSupportRoot support{"app-workspace"};
    LauncherWorkspace workspace;
    workspace.initialize();
    workspace.save(LauncherEntry(launcherID, "Games", LauncherKind::custom));
    const Bottle bottle = workspace.bottle(workspace.entry(launcherID));

    CoreWorkspaceServices services;
    // The entry is already saved but nothing has been started in its bottle, so being known is not
    // enough to count as running.
    EXPECT_FALSE(services.isRunning(launcherID));
    // The stop leaves the bottle's cancel marker, so a locked operation of the environment ends.
    services.stop(launcherID);
    EXPECT_EQ(test::slurp(bottle.prefix / LauncherWorkspace::cancelMarkerName), "cancelled");

    EXPECT_FALSE(services.wasMainSteamUninstalled());
    // The same services object has just answered false, so the true answer below shows that the
    // record is looked for on each call and not remembered from the first.
    support.dir().write(".main-steam-uninstalled.json",
                        R"({"schema":1,"bottleName":"main","transactionID":"X","removedAt":1})");
    EXPECT_TRUE(services.wasMainSteamUninstalled());
}

// The catalogue is kept between polls and read again after any change to a user's profile file,
// including a rewrite that leaves its size and modification time as they were.
TEST(CoreLaunchServicesTest, TheCatalogueFollowsTheProfileFolder) {
    test::TempSupportRoot support{"app-catalogue"};
    const fs::path folder = KWPaths::profiles();
    fs::create_directories(folder);
    // Truncating rewrites the file in place, and only the id and the title vary its length.
    // `Alpha` and `Alfa!` both have five characters, so swapping them leaves the size as it was.
    const auto write = [&](const std::string& name, int64_t id, const std::string& title) {
        std::ofstream(folder / name, std::ios::trunc)
            << R"({"steam_app_id":)" << id << R"(,"title":")" << title
            << R"(","status":"gold","graphics_backend":"dxmt","launch_args":[],"steam_client_args":[],)"
            << R"("environment":{},"notes":[]})";
    };
    CoreLaunchServices services;
    // The id range keeps this test's profiles apart from others the catalogue may list, and
    // sorting frees the comparison from the catalogue's own order.
    const auto userTitles = [&] {
        std::vector<std::string> titles;
        for (const auto& profile : services.allProfiles().entries())
            if (profile->steamAppID >= 99000001 && profile->steamAppID <= 99000009) titles.push_back(profile->title);
        std::sort(titles.begin(), titles.end());
        return titles;
    };

    write("a.json", 99000001, "Alpha");
    EXPECT_EQ(userTitles(), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(userTitles(), std::vector<std::string>{"Alpha"});

    // The cases build on each other: each starts from the folder the one before left, so Beta
    // stays in the expected titles until the last case removes its file.
    const struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> titles;
    } cases[] = {
        {"another added", [&] { write("b.json", 99000002, "Beta"); }, {"Alpha", "Beta"}},
        {"rewritten in place with as many bytes, its time put back",
         [&] {
             // The times are read before the rewrite and put back after it. Neither call can set
             // the inode change time back, so that is what still tells the two versions apart.
             struct stat info {};
             ASSERT_EQ(::lstat((folder / "a.json").c_str(), &info), 0);
             write("a.json", 99000001, "Alfa!");
             const timespec times[2] = {info.st_mtim, info.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "a.json").c_str(), times, 0), 0);
         },
         {"Alfa!", "Beta"}},
        {"replaced through a temporary file",
         [&] {
             // The rename puts a different inode under the old name, and `next.tmp` is gone
             // afterwards, so the folder still holds two profiles.
             write("next.tmp", 99000001, "Alpha Two");
             fs::rename(folder / "next.tmp", folder / "a.json");
         },
         {"Alpha Two", "Beta"}},
        {"one removed", [&] { fs::remove(folder / "b.json"); }, {"Alpha Two"}},
    };
    // Until the clock file times come from has passed every file's last change, and the catalogue
    // was read since: a change within the tick of that reading is another matter.
    const auto settle = [&] {
        // Change times are compared in nanoseconds: 5 s and 250 ns become 5000000250. The wait
        // ends once the clock is strictly past that, or after 2000 sleeps, when the test goes on
        // without failing.
        for (const auto& entry : fs::directory_iterator(folder)) {
            struct stat info {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
            const int64_t changed = int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
            for (int i = 0; i < 2000 && SteamManifestMemo::inspectionStarts() <= changed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        (void)userTitles();
        // Taken after the catalogue was read, so the second wait separates that reading from the
        // change the case makes next.
        const int64_t read = SteamManifestMemo::inspectionStarts();
        for (int i = 0; i < 2000 && SteamManifestMemo::inspectionStarts() <= read; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settle();
        c.change();
        EXPECT_EQ(userTitles(), c.titles);
    }
}

TEST(CoreEpicServicesTest, TheConnectorStaysUnverifiedAndTheLauncherIsLookedForInTheEpicBottle) {
    test::TempSupportRoot support{"app-epic"};
    test::FakeWineRuntime wine;
    CoreEpicServices epic;

    // No address or digest is recorded: nothing is downloaded and a file in place does not pass.
    EXPECT_FALSE(epic.connectorInstalled());
    // The refusal must also come before any folder or file is made, which the next line checks
    // through the cache path.
    EXPECT_THROW(epic.installConnector({}), EpicNativeBridgeError);
    EXPECT_FALSE(fs::exists(EpicNativeBridge::helperCache()));
    // `write` takes a path relative to the support root, so the helper's absolute path is
    // converted first.
    support.dir().write(fs::relative(EpicNativeBridge::helperExecutable(), support.path()), "#!/bin/sh\n");
    EXPECT_FALSE(epic.connectorInstalled());
    EXPECT_THROW(epic.status(), EpicNativeBridgeError);

    const Bottle bottle = epic.launcherBottle();
    EXPECT_EQ(bottle.name, "epic");
    EXPECT_EQ(bottle.prefix, support / "Bottles/epic");
    EXPECT_FALSE(epic.isLauncherInstalled(bottle));
    EXPECT_FALSE(epic.isLauncherRunning(bottle));
    try {
        epic.launchLauncher(wine.runtime(), bottle, {}, {});
        // ADD_FAILURE does not leave the test, so the check on the Wine calls at the end still
        // runs.
        ADD_FAILURE() << "started without a launcher";
    } catch (const EpicGamesLauncherError& error) {
        EXPECT_EQ(error.errorCase(), EpicGamesLauncherError::Case::launcherMissing);
    }
    // An empty call list shows that the launcher was found to be absent before Wine was asked to
    // run anything.
    EXPECT_TRUE(wine.calls().empty());
}

}  // namespace
}  // namespace kw::app
