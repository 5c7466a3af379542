// Adoption of the older Epic bottle and the import of an older launcher library, on real folders:
// the locked recheck, the relative-link table, the locks of both libraries, a failure part-way
// and its resumption, the legacy Epic copy, and a child SIGKILLed at every step.

#include "LauncherOperations/LauncherImport.hpp"

#include "Bottles/BottleManager.hpp"
#include "Core/LauncherOperations/LauncherOperationsTesting.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/StepBoundary.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::refusal;
using test::slurp;


void executable(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms::owner_all);
}

// A Wine engine folder with bin/wine and, unless told otherwise, bin/wineserver.
WineRuntime engineAt(const fs::path& folder, bool withServer = true) {
    executable(folder / "bin/wine");
    if (withServer) executable(folder / "bin/wineserver");
    return WineRuntime{WineRuntime::Kind::wine, folder / "bin", folder / "bin/wine"};
}

class ImportTest : public ::testing::Test {
protected:
    test::TempDir dir{"import"};
    test::CallLog log;
    std::shared_ptr<test::RecordingEngines> engines = std::make_shared<test::RecordingEngines>(log);
    test::RecordingServices services{log};
    LauncherWorkspace workspace{{dir / "data", {}, {}, std::nullopt, engines, {}}};
    std::vector<std::string> progress;
    LauncherProgress sink = [this](const std::string& line) { progress.push_back(line); };

    void TearDown() override { StepBoundary::setHookForTesting({}); }

    void write(const fs::path& path, const std::string& bytes = "") const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

// --- Adoption ---------------------------------------------------------------------------------

class AdoptionTest : public ImportTest {
protected:
    Bottle epic{"epic", dir / "data/Bottles/epic"};
    fs::path client = epic.driveC() / "Program Files/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
    WineRuntime oldEngine = engineAt(dir / "old-engine");

    void SetUp() override {
        workspace.initialize();
        fs::remove_all(epic.prefix);
        client = epic.driveC() / "Program Files/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
        write(epic.prefix / "system.reg", "WINE REGISTRY Version 2\n");
        write(client, "MZ");
        BottleManager(oldEngine).bindRuntime(oldEngine, epic);
        services.epicClient = [this](const Bottle&) -> std::optional<fs::path> {
            if (entryExists(client)) return client;
            return std::nullopt;
        };
    }
    fs::path record() const { return dir / "data/Launchers" / (std::string(LauncherWorkspace::legacyEpicID) + ".json"); }
};

TEST_F(AdoptionTest, TheOlderEpicBottleGetsItsRecord) {
    // Wine's link from the user's documents into the home folder is accepted.
    fs::create_directories(dir / "home/Documents");
    fs::create_directories(epic.driveC() / "users/me");
    fs::create_directory_symlink(dir / "home/Documents", epic.driveC() / "users/me/Documents");
    adoptLegacyEpic(workspace, sink, services);
    const LauncherEntry adopted = workspace.entry(LauncherWorkspace::legacyEpicID);
    EXPECT_TRUE(adopted.isLegacyEpic());
    EXPECT_EQ(adopted.name, "Epic Games");
    EXPECT_EQ(adopted.executable, "Program Files/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe");
    EXPECT_EQ(adopted.legacyRuntimeBin, oldEngine.wineBinary.string());
    EXPECT_EQ(adopted.graphics, GraphicsStack::dxmt);
    EXPECT_TRUE(adopted.arguments.empty());
    EXPECT_EQ(adopted.clientGraphicsOverride, std::nullopt);
    EXPECT_EQ(progress, std::vector<std::string>{"Your existing Epic installation is ready."});

    // Again: nothing written, nothing said.
    const std::string bytes = slurp(record());
    progress.clear();
    adoptLegacyEpic(workspace, sink, services);
    EXPECT_EQ(slurp(record()), bytes);
    EXPECT_TRUE(progress.empty());
}

TEST_F(AdoptionTest, NothingIsAdoptedWithoutAnInitialisedBottleOrBesideAnEpicRecord) {
    fs::remove(epic.prefix / "system.reg");
    adoptLegacyEpic(workspace, sink, services);
    EXPECT_FALSE(entryExists(record()));
    write(epic.prefix / "system.reg");
    workspace.save(LauncherEntry("0B1C2D3E-4F50-4617-8899-AABBCCDDEE01", "Epic", LauncherKind::epic));
    adoptLegacyEpic(workspace, sink, services);
    EXPECT_FALSE(entryExists(record()));
}

TEST_F(AdoptionTest, AnEngineWithoutItsServerIsRefused) {
    const std::string message = "Your existing Epic installation has no valid recorded engine. Its files have been "
                                "preserved; restore that engine to continue.";
    fs::remove(oldEngine.binDirectory / "wineserver");
    EXPECT_EQ(refusal([&] { adoptLegacyEpic(workspace, sink, services); }), message);
    fs::remove(epic.metadataURL());
    EXPECT_EQ(refusal([&] { adoptLegacyEpic(workspace, sink, services); }), message);
    EXPECT_FALSE(entryExists(record()));
}

TEST_F(AdoptionTest, WhatChangedBeforeTheLockedRecheckStopsTheAdoption) {
    services.active = true;
    EXPECT_EQ(refusal([&] { adoptLegacyEpic(workspace, sink, services); }),
              "Quit Epic, then reopen Halvorn to add your existing installation. Its files are unchanged.");
    services.active = false;

    const std::string changed = "The existing Epic installation changed. Reopen Halvorn after Epic finishes updating.";
    const fs::path win32 = epic.driveC() / "Program Files/Epic Games/Launcher/Portal/Binaries/Win32/EpicGamesLauncher.exe";
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"the client moved", [&] {
             fs::create_directories(win32.parent_path());
             fs::rename(client, win32);
             client = win32;
         }},
        {"the engine was rebound", [&] {
             const WineRuntime other = engineAt(dir / "other-engine");
             fs::remove(epic.metadataURL());
             BottleManager(other).bindRuntime(other, epic);
         }},
        {"the bottle lost its registry", [&] { fs::remove(epic.prefix / "system.reg"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        SetUp();
        EXPECT_EQ(refusal([&] { adoptLegacyEpic(workspace, sink, services, change); }), changed);
        EXPECT_FALSE(entryExists(record()));
    }
    // A throwing check leaves no record and frees the lock.
    SetUp();
    EXPECT_EQ(refusal([&] {
                  adoptLegacyEpic(workspace, sink, services, [] { throw LauncherWorkspaceError::message("No."); });
              }),
              "No.");
    EXPECT_FALSE(entryExists(record()));
    EXPECT_EQ(refusal([&] { workspace.withMutation([] {}); }), "");
    adoptLegacyEpic(workspace, sink, services);
    EXPECT_TRUE(entryExists(record()));
}

// --- Import -----------------------------------------------------------------------------------

class LibraryImportTest : public ImportTest {
protected:
    fs::path previous = dir / "Halvorn Preview";
    LauncherWorkspace old{{previous, {}, {}, std::nullopt, engines, {}}};
    WineRuntime previousEngine = engineAt(previous / LauncherWorkspace::baseRuntimeFolder);

    void SetUp() override {
        engineAt(dir / "data" / LauncherWorkspace::baseRuntimeFolder);
        workspace.initialize();
        old.initialize();
        write(previous / LauncherWorkspace::lockFileName);
    }
    // A record of the previous library with an initialised environment holding `marker`.
    LauncherEntry previousLauncher(const std::string& id, const std::string& name, bool initialised = true) {
        LauncherEntry entry(id, name, LauncherKind::custom);
        entry.createdAt = 100 + std::stoi(id.substr(id.size() - 2));
        old.save(entry);
        const Bottle bottle = old.bottle(entry);
        write(bottle.driveC() / "Games/marker.txt", name);
        if (initialised) {
            write(bottle.prefix / "system.reg", "WINE REGISTRY Version 2\n");
            BottleManager(previousEngine).bindRuntime(previousEngine, bottle);
        }
        return entry;
    }
    static std::string idNumber(int n) {
        char text[40];
        std::snprintf(text, sizeof text, "0B1C2D3E-4F50-4617-8899-AABBCCDDEE%02d", n);
        return text;
    }
};

TEST(RelativeLinkTests, DestinationsFromTheLinksFolder) {
    using LauncherImport::relativeDestination;
    const fs::path copy = "/data/Bottles/.import-X";
    const std::vector<std::tuple<fs::path, std::string, std::string>> table{
        {copy / "drive_c/a", "/drive_c/b/c", "../b/c"},
        {copy / "drive_c/x", "", "../.."},
        {copy / "drive_c", "/drive_c/windows", "windows"},
        {copy / "drive_c/a/b/c", "/dosdevices", "../../../../dosdevices"},
        {copy, "/drive_c", "drive_c"},
        {copy / "drive_c/a", "/drive_c/a", "."},
    };
    for (const auto& [parent, rest, expected] : table)
        EXPECT_EQ(relativeDestination(parent, copy, rest), expected) << parent << " " << rest;
}

TEST_F(LibraryImportTest, EnvironmentsAreCopiedWithTheirLinksMadeRelative) {
    const LauncherEntry entry = previousLauncher(idNumber(1), "Games");
    const Bottle bottle = old.bottle(entry);
    const fs::path driveC = bottle.driveC();
    fs::create_directories(driveC / "a");
    fs::create_directories(driveC / "b/c");
    fs::create_directories(bottle.prefix / "links/x");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(driveC / "b/c", driveC / "a/link");
    // Outside drive_c, where the check of the copy allows a link to the environment itself.
    fs::create_directory_symlink(bottle.prefix, bottle.prefix / "links/x/link");
    fs::create_directory_symlink("../b", driveC / "a/relative");
    fs::create_directory_symlink(dir / "elsewhere", bottle.prefix / "dosdevices-d");
    // An empty record of the previous library, without an environment.
    LauncherEntry bare(idNumber(2), "Bare", LauncherKind::custom);
    bare.createdAt = 102;
    old.save(bare);

    importLibrary(workspace, previous, sink, services);
    const Bottle copied = workspace.bottle(entry);
    EXPECT_EQ(fs::read_symlink(copied.driveC() / "a/link"), "../b/c");
    EXPECT_EQ(fs::read_symlink(copied.prefix / "links/x/link"), "../..");
    EXPECT_EQ(fs::read_symlink(copied.driveC() / "a/relative"), "../b");
    EXPECT_EQ(fs::read_symlink(copied.prefix / "dosdevices-d"), dir / "elsewhere");
    EXPECT_EQ(slurp(copied.driveC() / "Games/marker.txt"), "Games");
    EXPECT_EQ(workspace.entry(entry.id), entry);
    EXPECT_EQ(workspace.entry(bare.id), bare);
    EXPECT_FALSE(entryExists(workspace.bottle(bare).prefix));
    // Bound to this library's base engine; the previous library is untouched.
    EXPECT_EQ(BottleManager(engineAt(dir / "x")).recordedRuntime(copied)->wineBinary,
              dir / "data" / LauncherWorkspace::baseRuntimeFolder / "bin/wine");
    EXPECT_EQ(fs::read_symlink(driveC / "a/link"), driveC / "b/c");
    EXPECT_EQ(progress, std::vector<std::string>{"Adding your existing Games installation\u2026"});
    EXPECT_TRUE(log.has("prepareRuntimeFrom LauncherRuntime-11-cp28"));

    // Again: nothing to do.
    progress.clear();
    log.clear();
    importLibrary(workspace, previous, sink, services);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(log.calls().empty());
    importLibrary(workspace, dir / "data", sink, services);
}

TEST_F(LibraryImportTest, AnUninitialisedCopyKeepsItsOldBindingAside) {
    const LauncherEntry entry = previousLauncher(idNumber(1), "Games", false);
    const Bottle bottle = old.bottle(entry);
    write(bottle.metadataURL(), R"({"runtime_bin":"\/old\/bin\/wine","created_at":"2025-01-01T00:00:00Z"})");
    importLibrary(workspace, previous, sink, services);
    const Bottle copied = workspace.bottle(entry);
    std::vector<fs::path> backups;
    for (const auto& item : fs::directory_iterator(copied.prefix))
        if (item.path().filename().string().rfind("kestrelwick.pre-import-", 0) == 0) backups.push_back(item.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(slurp(backups[0]), slurp(bottle.metadataURL()));
    EXPECT_NE(slurp(copied.metadataURL()).find("LauncherRuntime-11-cp28"), std::string::npos);
}

TEST_F(LibraryImportTest, ThePreviousLibraryMustBeLockable) {
    previousLauncher(idNumber(1), "Games");
    fs::remove(previous / LauncherWorkspace::lockFileName);
    EXPECT_EQ(refusal([&] { importLibrary(workspace, previous, sink, services); }),
              "The previous launcher library could not be locked. Its files have been preserved.");
    EXPECT_FALSE(entryExists(previous / LauncherWorkspace::lockFileName));
    write(previous / LauncherWorkspace::lockFileName);
    old.withMutation([&] {
        EXPECT_EQ(refusal([&] { importLibrary(workspace, previous, sink, services); }),
                  "Finish the operation in the previous launcher app, then try again.");
    });
    services.active = true;
    EXPECT_EQ(refusal([&] { importLibrary(workspace, previous, sink, services); }),
              LauncherWorkspace::stopEnvironmentMessage);
    EXPECT_TRUE(workspace.entries().empty());
}

TEST_F(LibraryImportTest, AFailureAtTheThirdRecordIsResumedLater) {
    for (int n = 1; n <= 5; ++n) previousLauncher(idNumber(n), "Launcher " + std::to_string(n));
    // An environment left without its record by an interrupted import.
    const fs::path leftover = workspace.bottle(old.entry(idNumber(3))).prefix;
    fs::create_directories(leftover);
    EXPECT_EQ(refusal([&] { importLibrary(workspace, previous, sink, services); }),
              "An environment with this ID already exists. Nothing was overwritten; contact support to recover the "
              "interrupted import.");
    const auto imported = workspace.entries();
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported[1].id, idNumber(2));
    for (const auto& item : fs::directory_iterator(dir / "data/Bottles"))
        EXPECT_EQ(item.path().filename().string().rfind(".import-", 0), std::string::npos) << item.path();

    fs::remove(leftover);
    importLibrary(workspace, previous, sink, services);
    EXPECT_EQ(workspace.entries().size(), 5u);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(slurp(workspace.bottle(workspace.entry(idNumber(n))).driveC() / "Games/marker.txt"),
                  "Launcher " + std::to_string(n));
    EXPECT_EQ(old.entries().size(), 5u);
}

TEST_F(LibraryImportTest, TheLegacyEpicBottleIsCopiedWithItsPersonalFolderLinks) {
    LauncherEntry legacy(LauncherWorkspace::legacyEpicID, "Epic Games", LauncherKind::epic);
    legacy.legacyEnvironment = LegacyLauncherEnvironment::epic;
    legacy.legacyRuntimeBin = (dir / "old-engine/bin/wine").string();
    legacy.executable = "Program Files/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
    old.save(legacy);
    const Bottle bottle = old.bottle(legacy);
    ASSERT_EQ(bottle.prefix, previous / "Bottles/epic");
    write(bottle.driveC() / *legacy.executable, "MZ");
    write(bottle.prefix / "system.reg", "WINE REGISTRY Version 2\n");
    BottleManager(previousEngine).bindRuntime(previousEngine, bottle);
    fs::create_directories(dir / "home/Documents");
    fs::create_directories(bottle.driveC() / "users/me");
    fs::create_directory_symlink(dir / "home/Documents", bottle.driveC() / "users/me/Documents");

    importLibrary(workspace, previous, sink, services);
    const Bottle copied = workspace.bottle(legacy);
    EXPECT_EQ(copied.prefix, dir / "data/Bottles/epic");
    EXPECT_EQ(fs::read_symlink(copied.driveC() / "users/me/Documents"), dir / "home/Documents");
    EXPECT_EQ(workspace.entry(legacy.id), legacy);
}


TEST_F(LibraryImportTest, AKilledImportNeverLeavesARecordWithoutItsEnvironment) {
    for (int n = 1; n <= 3; ++n) previousLauncher(idNumber(n), "Launcher " + std::to_string(n), n != 2);
    std::vector<std::string> killPoints;
    for (int killAt = 0;; ++killAt) {
        SCOPED_TRACE(killAt);
        fs::remove_all(dir / "data/Launchers");
        fs::remove_all(dir / "data/Bottles");
        workspace.initialize();
        if (!test::killedAt([&] { importLibrary(workspace, previous, {}, services); }, killAt, dir / "trace")) break;
        killPoints.push_back(slurp(dir / "trace"));
        for (const LauncherEntry& entry : workspace.entries())
            EXPECT_EQ(slurp(workspace.bottle(entry).driveC() / "Games/marker.txt"), entry.name);
        // Between the move and the save the environment has no record: the next import stops there.
        const std::string again = refusal([&] { importLibrary(workspace, previous, {}, services); });
        if (killPoints.back() == "import.moved") {
            EXPECT_NE(again.find("An environment with this ID already exists."), std::string::npos);
        } else {
            EXPECT_EQ(again, "");
            EXPECT_EQ(workspace.entries().size(), 3u);
        }
    }
    EXPECT_FALSE(killPoints.empty());
    std::string points;
    for (const auto& point : killPoints) points += point + " ";
    RecordProperty("killPoints", points);
}

} // namespace
} // namespace kw
