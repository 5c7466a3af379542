// Adoption of the older Epic bottle and the import of an older launcher library, on real folders:
// the locked recheck, the relative-link table, the locks of both libraries, a failure part-way
// and its resumption, the legacy Epic copy, and a child SIGKILLed at every step, whose leftovers the
// next import finishes or sweeps.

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


// A stream creates a file without the execute bit, so the permissions are set afterwards; without
// them the stub would not count as an executable file.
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

// The shared ground of both groups of tests. Declaration order matters: the engines and services
// are built on log, and the workspace on dir and engines, so those must be constructed first.
class ImportTest : public ::testing::Test {
protected:
    test::TempDir dir{"import"};
    test::CallLog log;
    // Shared with the second workspace in LibraryImportTest, so calls made for either library end
    // up in the same log.
    std::shared_ptr<test::RecordingEngines> engines = std::make_shared<test::RecordingEngines>(log);
    test::RecordingServices services{log};
    LauncherWorkspace workspace{{dir / "data", {}, {}, std::nullopt, engines, {}}};
    std::vector<std::string> progress;
    // Collects the user-facing lines in order, which lets a test check both what was said and that
    // a repeated run says nothing.
    LauncherProgress sink = [this](const std::string& line) { progress.push_back(line); };

    // Clears the step hook after each test, so that one installed during a test cannot fire in a
    // later test of the same process.
    void TearDown() override { StepBoundary::setHookForTesting({}); }

    // Creates the parent folders and replaces whatever the file held. Binary mode keeps the bytes
    // exact, which the marker and backup comparisons rely on.
    void write(const fs::path& path, const std::string& bytes = "") const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

// --- Adoption ---------------------------------------------------------------------------------

class AdoptionTest : public ImportTest {
protected:
    // This has to be the folder where the workspace looks for the legacy Epic bottle; the import
    // test below confirms that the legacy record maps to Bottles/epic.
    Bottle epic{"epic", dir / "data/Bottles/epic"};
    fs::path client = epic.driveC() / "Program Files/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
    // Lies outside this library's data folder, so the tests can tell the bottle's recorded engine
    // from the library's own.
    WineRuntime oldEngine = engineAt(dir / "old-engine");

    // Also called by hand between table rows, so it rebuilds the bottle from nothing instead of
    // assuming a fresh folder. It does not remove an adopted record; the rows that reuse it are
    // expected to leave none.
    void SetUp() override {
        workspace.initialize();
        fs::remove_all(epic.prefix);
        // One row below points client at the Win32 folder, so the original path is restored before
        // the file is written.
        client = epic.driveC() / "Program Files/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
        write(epic.prefix / "system.reg", "WINE REGISTRY Version 2\n");
        write(client, "MZ");
        // The engine recorded here is the one the adoption must find again and store in the new
        // record as legacyRuntimeBin.
        BottleManager(oldEngine).bindRuntime(oldEngine, epic);
        // Looks at client when called, not when set up, so a change made halfway through an
        // adoption shows up in its second look. A vanished file is reported as no client.
        services.epicClient = [this](const Bottle&) -> std::optional<fs::path> {
            if (entryExists(client)) return client;
            return std::nullopt;
        };
    }
    fs::path record() const { return dir / "data/Launchers" / (std::string(LauncherWorkspace::legacyEpicID) + ".json"); }
};

// The record is derived from what lies in the bottle: the client's path is stored relative to
// drive C with forward slashes, and the engine comes from the bottle's binding.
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

// Both cases end quietly, without an exception or a record. First the bottle has no registry file;
// then an ordinary Epic record already exists under an id of its own.
TEST_F(AdoptionTest, NothingIsAdoptedWithoutAnInitialisedBottleOrBesideAnEpicRecord) {
    fs::remove(epic.prefix / "system.reg");
    adoptLegacyEpic(workspace, sink, services);
    EXPECT_FALSE(entryExists(record()));
    // Puts the file back, so that its absence can no longer be what stops the adoption.
    write(epic.prefix / "system.reg");
    workspace.save(LauncherEntry("0B1C2D3E-4F50-4617-8899-AABBCCDDEE01", "Epic", LauncherKind::epic));
    adoptLegacyEpic(workspace, sink, services);
    EXPECT_FALSE(entryExists(record()));
}

// An engine folder without wineserver and a bottle without any binding get the same message, and
// neither leaves a record behind.
TEST_F(AdoptionTest, AnEngineWithoutItsServerIsRefused) {
    const std::string message = "Your existing Epic installation has no valid recorded engine. Its files have been "
                                "preserved; restore that engine to continue.";
    fs::remove(oldEngine.binDirectory / "wineserver");
    EXPECT_EQ(refusal([&] { adoptLegacyEpic(workspace, sink, services); }), message);
    fs::remove(epic.metadataURL());
    EXPECT_EQ(refusal([&] { adoptLegacyEpic(workspace, sink, services); }), message);
    EXPECT_FALSE(entryExists(record()));
}

// The fourth argument of adoptLegacyEpic runs between its first look at the bottle and the recheck
// under the lock. Each row changes one thing there that the first look had accepted, and the
// recheck must notice it.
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
             // The other engine is complete and would be acceptable by itself; what must stop the
             // adoption is that it differs from the one seen first.
             const WineRuntime other = engineAt(dir / "other-engine");
             fs::remove(epic.metadataURL());
             BottleManager(other).bindRuntime(other, epic);
         }},
        {"the bottle lost its registry", [&] { fs::remove(epic.prefix / "system.reg"); }},
    };
    for (const auto& row : changes) {
        SCOPED_TRACE(row.first);
        // Undoes the previous row's change. Without it a row would start from a damaged bottle and
        // could be refused at the first look, with another message.
        SetUp();
        EXPECT_EQ(refusal([&] { adoptLegacyEpic(workspace, sink, services, row.second); }), changed);
        EXPECT_FALSE(entryExists(record()));
    }
    // A throwing check leaves no record and frees the lock.
    SetUp();
    EXPECT_EQ(refusal([&] {
                  adoptLegacyEpic(workspace, sink, services, [] { throw LauncherWorkspaceError::message("No."); });
              }),
              "No.");
    EXPECT_FALSE(entryExists(record()));
    // refusal gives an empty string when nothing is thrown, so this empty mutation shows that the
    // lock can be taken again after the exception.
    EXPECT_EQ(refusal([&] { workspace.withMutation([](const WorkspaceLock&) {}); }), "");
    adoptLegacyEpic(workspace, sink, services);
    EXPECT_TRUE(entryExists(record()));
}

// --- Import -----------------------------------------------------------------------------------

class LibraryImportTest : public ImportTest {
protected:
    fs::path previous = dir / "Halvorn Preview";
    // Opens the older library through the same workspace class, so its records and environments
    // are laid out as a real library would have them.
    LauncherWorkspace old{{previous, {}, {}, std::nullopt, engines, {}}};
    // Created during construction, before SetUp runs, because previousLauncher binds the older
    // environments to it.
    WineRuntime previousEngine = engineAt(previous / LauncherWorkspace::baseRuntimeFolder);

    // This library needs its base engine on disk first, since an imported environment is bound to
    // it in place of the previous one.
    void SetUp() override {
        engineAt(dir / "data" / LauncherWorkspace::baseRuntimeFolder);
        workspace.initialize();
        old.initialize();
        // Written by hand because the import refuses a previous library without a lock file and
        // does not create one there.
        write(previous / LauncherWorkspace::lockFileName);
    }
    // Both libraries as first set up, for the next row of a table.
    void emptyBothLibraries() {
        // Removes records and environments but leaves the engines and the lock file, which SetUp
        // and the constructor provide once per test.
        fs::remove_all(dir / "data/Launchers");
        fs::remove_all(dir / "data/Bottles");
        workspace.initialize();
        fs::remove_all(previous / "Launchers");
        fs::remove_all(previous / "Bottles");
        old.initialize();
    }
    // A record of the previous library with an initialised environment holding `marker`.
    LauncherEntry previousLauncher(const std::string& id, const std::string& name, bool initialised = true) {
        LauncherEntry entry(id, name, LauncherKind::custom);
        // Takes the last two digits of the id as a number, so idNumber(3) gives 103. Rising times
        // fix the order of the records, which the test of a failure part-way depends on.
        entry.createdAt = 100 + std::stoi(id.substr(id.size() - 2));
        old.save(entry);
        const Bottle bottle = old.bottle(entry);
        // Holds the launcher's name, so that a later check can tell not just that an environment
        // arrived but whose it is.
        write(bottle.driveC() / "Games/marker.txt", name);
        // An uninitialised environment still has its drive C and marker file; it lacks the
        // registry file and the engine binding.
        if (initialised) {
            write(bottle.prefix / "system.reg", "WINE REGISTRY Version 2\n");
            BottleManager(previousEngine).bindRuntime(previousEngine, bottle);
        }
        return entry;
    }
    // Two digits complete a 36-character id, which fits the buffer with its terminator: 1 gives an
    // id ending in EE01. Numbers from 0 to 99 keep the form.
    static std::string idNumber(int n) {
        char text[40];
        std::snprintf(text, sizeof text, "0B1C2D3E-4F50-4617-8899-AABBCCDDEE%02d", n);
        return text;
    }
};

TEST(RelativeLinkTests, DestinationsFromTheLinksFolder) {
    using LauncherImport::relativeDestination;
    // This folder is not created, so the results come from the path text alone. The third argument
    // is the target's path inside the copy, and an empty one means its root: from drive_c/x that
    // is two levels up, "../..".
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

// Four kinds of link are planted: absolute ones into drive_c and to the environment's root, which
// must be rewritten; one already relative; and one leading out of the environment, which must keep
// its destination.
TEST_F(LibraryImportTest, EnvironmentsAreCopiedWithTheirLinksMadeRelative) {
    const LauncherEntry entry = previousLauncher(idNumber(1), "Games");
    const Bottle bottle = old.bottle(entry);
    const fs::path driveC = bottle.driveC();
    fs::create_directories(driveC / "a");
    fs::create_directories(driveC / "b/c");
    fs::create_directories(bottle.prefix / "links/x");
    fs::create_directories(dir / "elsewhere");
    // Left absolute, this link would still lead into the previous library after the copy. It lies
    // in drive_c/a and points at drive_c/b/c, so one step up and down again gives "../b/c".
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
    // The link's folder is two levels below the root it points at, hence two steps up and nothing
    // after them.
    EXPECT_EQ(fs::read_symlink(copied.prefix / "links/x/link"), "../..");
    EXPECT_EQ(fs::read_symlink(copied.driveC() / "a/relative"), "../b");
    EXPECT_EQ(fs::read_symlink(copied.prefix / "dosdevices-d"), dir / "elsewhere");
    EXPECT_EQ(slurp(copied.driveC() / "Games/marker.txt"), "Games");
    EXPECT_EQ(workspace.entry(entry.id), entry);
    EXPECT_EQ(workspace.entry(bare.id), bare);
    // A record without an environment is imported as a record alone; no empty bottle folder is
    // made for it.
    EXPECT_FALSE(entryExists(workspace.bottle(bare).prefix));
    // Bound to this library's base engine; the previous library is untouched.
    EXPECT_EQ(BottleManager(engineAt(dir / "x")).recordedRuntime(copied)->wineBinary,
              dir / "data" / LauncherWorkspace::baseRuntimeFolder / "bin/wine");
    // The link in the source is still absolute, so the rewriting was done on the copy.
    EXPECT_EQ(fs::read_symlink(driveC / "a/link"), driveC / "b/c");
    // One line for two records: the bare one had nothing to copy, so nothing is announced for it.
    EXPECT_EQ(progress, std::vector<std::string>{"Adding your existing Games installation\u2026"});
    EXPECT_TRUE(log.has("prepareRuntimeFrom LauncherRuntime-11-cp28"));

    // Again: nothing to do.
    progress.clear();
    log.clear();
    importLibrary(workspace, previous, sink, services);
    EXPECT_TRUE(progress.empty());
    // The log was cleared just before, so an empty one means the repeated import reached neither
    // engines nor services with a logged call.
    EXPECT_TRUE(log.calls().empty());
    // Naming this library as its own previous one must return without an exception.
    importLibrary(workspace, dir / "data", sink, services);
}

// The copy has to be bound to this library's engine, which replaces the binding file it came with.
// The old one is kept beside it under a kestrelwick.pre-import- name.
TEST_F(LibraryImportTest, AnUninitialisedCopyKeepsItsOldBindingAside) {
    const LauncherEntry entry = previousLauncher(idNumber(1), "Games", false);
    const Bottle bottle = old.bottle(entry);
    // The escaped slashes are valid JSON that a rewriting serializer might well print differently,
    // so the byte comparison below shows that the backup is the original text.
    write(bottle.metadataURL(), R"({"runtime_bin":"\/old\/bin\/wine","created_at":"2025-01-01T00:00:00Z"})");
    importLibrary(workspace, previous, sink, services);
    const Bottle copied = workspace.bottle(entry);
    std::vector<fs::path> backups;
    // The rest of the backup's name is not fixed here, so it is found by its prefix, and exactly
    // one is expected.
    for (const auto& item : fs::directory_iterator(copied.prefix))
        if (item.path().filename().string().rfind("kestrelwick.pre-import-", 0) == 0) backups.push_back(item.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(slurp(backups[0]), slurp(bottle.metadataURL()));
    EXPECT_NE(slurp(copied.metadataURL()).find("LauncherRuntime-11-cp28"), std::string::npos);
}

// Three obstacles in turn: no lock file, a lock held by someone else, and an environment in use.
// Each has its own message, and after the last one this library still has no record.
TEST_F(LibraryImportTest, ThePreviousLibraryMustBeLockable) {
    previousLauncher(idNumber(1), "Games");
    fs::remove(previous / LauncherWorkspace::lockFileName);
    EXPECT_EQ(refusal([&] { importLibrary(workspace, previous, sink, services); }),
              "The previous launcher library could not be locked. Its files have been preserved.");
    EXPECT_FALSE(entryExists(previous / LauncherWorkspace::lockFileName));
    write(previous / LauncherWorkspace::lockFileName);
    // The lock is held by this same thread for the length of the callback, so the import has to
    // refuse at once; waiting for it would hang the test.
    old.withMutation([&](const WorkspaceLock&) {
        EXPECT_EQ(refusal([&] { importLibrary(workspace, previous, sink, services); }),
                  "Finish the operation in the previous launcher app, then try again.");
    });
    services.active = true;
    EXPECT_EQ(refusal([&] { importLibrary(workspace, previous, sink, services); }),
              LauncherWorkspace::stopEnvironmentMessage);
    EXPECT_TRUE(workspace.entries().empty());
}

// Records are imported one by one in order of creation, and a finished one stays when a later one
// fails. Here 1 and 2 arrive, 3 is blocked by a folder without a marker, and 4 and 5 are not
// reached.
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
    // The failure must also clear its staging copy, or the next attempt would find half an
    // environment.
    for (const auto& item : fs::directory_iterator(dir / "data/Bottles"))
        EXPECT_EQ(item.path().filename().string().rfind(".import-", 0), std::string::npos) << item.path();

    // fs::remove deletes a folder only when it is empty and throws otherwise, so this also shows
    // that the refused import put nothing into it.
    fs::remove(leftover);
    // Records 1 and 2 are already present and do not get in the way; the run adds the remaining
    // three.
    importLibrary(workspace, previous, sink, services);
    EXPECT_EQ(workspace.entries().size(), 5u);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(slurp(workspace.bottle(workspace.entry(idNumber(n))).driveC() / "Games/marker.txt"),
                  "Launcher " + std::to_string(n));
    EXPECT_EQ(old.entries().size(), 5u);
}

// The legacy record maps to the fixed folder Bottles/epic in both libraries. Its link from the
// documents folder leads out of drive_c, which stops the import of an ordinary launcher in a later
// test but is accepted here.
TEST_F(LibraryImportTest, TheLegacyEpicBottleIsCopiedWithItsPersonalFolderLinks) {
    LauncherEntry legacy(LauncherWorkspace::legacyEpicID, "Epic Games", LauncherKind::epic);
    legacy.legacyEnvironment = LegacyLauncherEnvironment::epic;
    // A path in the record alone; this test creates no engine there. The import must carry the
    // field over unchanged, as the comparison of the whole record at the end requires.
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
    // The destination lies outside the environment, so it stays absolute instead of being made
    // relative.
    EXPECT_EQ(fs::read_symlink(copied.driveC() / "users/me/Documents"), dir / "home/Documents");
    EXPECT_EQ(workspace.entry(legacy.id), legacy);
}


// What an interrupted import may leave in this library's Bottles folder: staging copies and the
// marker of an environment moved into place before its record was saved.
std::vector<std::string> importLeftovers(const fs::path& bottles) {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(bottles)) {
        const std::string name = item.path().filename().string();
        // A staging folder is listed by its name alone. Another folder is listed only if it holds
        // the marker, with " marker" appended, so a failed comparison shows which kind was left.
        if (name.rfind(".import-", 0) == 0) found.push_back(name);
        else if (entryExists(item.path() / "kestrelwick.import-pending")) found.push_back(name + " marker");
    }
    return found;
}

// Runs the import in a child that is killed at step 0, then at step 1 and so on, each time from an
// empty library. The sweep ends with the first run that gets through all its steps.
TEST_F(LibraryImportTest, AKilledImportIsFinishedByTheNextAndLeavesNothingBehind) {
    // The second launcher is uninitialised, so the sweep also passes through the import of an
    // environment without a registry file.
    for (int n = 1; n <= 3; ++n) previousLauncher(idNumber(n), "Launcher " + std::to_string(n), n != 2);
    std::vector<std::string> killPoints;
    for (int killAt = 0;; ++killAt) {
        SCOPED_TRACE(killAt);
        fs::remove_all(dir / "data/Launchers");
        fs::remove_all(dir / "data/Bottles");
        workspace.initialize();
        // A false result means the child was not killed, so there are no further steps to try. The
        // trace file carries the step's name back, since the child's memory is lost with it.
        if (!test::killedAt([&] { importLibrary(workspace, previous, {}, services); }, killAt, dir / "trace")) break;
        killPoints.push_back(slurp(dir / "trace"));
        SCOPED_TRACE(killPoints.back());
        // Before any repair, a saved record must already have its copied files in place: the
        // environment is moved first and the record is written after it.
        for (const LauncherEntry& entry : workspace.entries())
            EXPECT_EQ(slurp(workspace.bottle(entry).driveC() / "Games/marker.txt"), entry.name);
        // Wherever it was killed, the next import brings in every record, environments included,
        // and no staging copy or marker outlives it.
        EXPECT_EQ(refusal([&] { importLibrary(workspace, previous, {}, services); }), "");
        ASSERT_EQ(workspace.entries().size(), 3u);
        for (int n : {1, 3})
            EXPECT_EQ(slurp(workspace.bottle(workspace.entry(idNumber(n))).driveC() / "Games/marker.txt"),
                      "Launcher " + std::to_string(n));
        EXPECT_EQ(importLeftovers(dir / "data/Bottles"), std::vector<std::string>{});
    }
    // Guards the sweep itself: it must have hit the gap between the move and the saving of the
    // record, the state that the marker exists for.
    EXPECT_NE(std::find(killPoints.begin(), killPoints.end(), "import.moved"), killPoints.end());
    std::string points;
    for (const auto& point : killPoints) points += point + " ";
    RecordProperty("killPoints", points);
}

// First finds the number of the step named import.moved, then uses it in each round to recreate
// the same half-finished state before killing the import that repairs it.
TEST_F(LibraryImportTest, AnImportFinishingAKilledOneCanItselfBeKilled) {
    previousLauncher(idNumber(1), "Launcher 1");
    // Killed after the move, the record unsaved; then the import that finishes it is killed at each
    // of its own steps, and the one after that still ends with the record and no marker.
    const auto emptyThisLibrary = [&] {
        fs::remove_all(dir / "data/Launchers");
        fs::remove_all(dir / "data/Bottles");
        workspace.initialize();
    };
    int moved = 0;
    for (;; ++moved) {
        emptyThisLibrary();
        // The assertion also bounds the loop. If no step bore the name looked for, a run would
        // finally finish without being killed and fail here.
        ASSERT_TRUE(test::killedAt([&] { importLibrary(workspace, previous, {}, services); }, moved, dir / "trace"));
        if (slurp(dir / "trace") == "import.moved") break;
    }
    for (int killAt = 0;; ++killAt) {
        SCOPED_TRACE(killAt);
        emptyThisLibrary();
        ASSERT_TRUE(test::killedAt([&] { importLibrary(workspace, previous, {}, services); }, moved, dir / "trace"));
        // Confirms the starting state of the round: the environment is in place but no record
        // names it.
        ASSERT_TRUE(workspace.entries().empty());
        // The result is kept rather than acted on at once, so the round in which the second import
        // finishes unharmed goes through the same checks before the loop ends.
        const bool killed = test::killedAt([&] { importLibrary(workspace, previous, {}, services); }, killAt, dir / "trace");
        EXPECT_EQ(refusal([&] { importLibrary(workspace, previous, {}, services); }), "");
        EXPECT_EQ(slurp(workspace.bottle(workspace.entry(idNumber(1))).driveC() / "Games/marker.txt"), "Launcher 1");
        EXPECT_EQ(importLeftovers(dir / "data/Bottles"), std::vector<std::string>{});
        if (!killed) break;
    }
}

// An environment without a record is taken over only when its marker is a plain file whose whole
// content is the id of that record. Otherwise the import stops at this first record, and the
// second is not imported either.
TEST_F(LibraryImportTest, OnlyItsOwnMarkerLetsAnImportAdoptAnEnvironmentWithoutItsRecord) {
    const LauncherEntry first = previousLauncher(idNumber(1), "Launcher 1");
    previousLauncher(idNumber(2), "Launcher 2");
    const std::string refused = "An environment with this ID already exists. Nothing was overwritten; contact support "
                                "to recover the interrupted import.";
    const fs::path marker = workspace.bottle(first).prefix / "kestrelwick.import-pending";
    const std::vector<std::tuple<std::string, std::function<void()>, bool>> table{
        {"no marker", [] {}, false},
        {"a marker naming another record", [&] { write(marker, idNumber(2)); }, false},
        {"a marker with more than the id", [&] { write(marker, idNumber(1) + "\n"); }, false},
        {"a link to a file naming the record", [&] {
             // The linked file holds exactly the right id, so the content would match; it is being
             // a link that rules this marker out.
             write(dir / "elsewhere/named", idNumber(1));
             fs::create_symlink(dir / "elsewhere/named", marker);
         }, false},
        {"a folder of that name", [&] { fs::create_directories(marker); }, false},
        {"its own marker", [&] { write(marker, idNumber(1)); }, true},
    };
    for (const auto& [name, plant, adopted] : table) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "data/Launchers");
        fs::remove_all(dir / "data/Bottles");
        fs::remove_all(dir / "elsewhere");
        workspace.initialize();
        // What the user keeps in the environment is never overwritten, adopted or not.
        write(workspace.bottle(first).driveC() / "Games/marker.txt", "the user's own");
        // Runs after the environment's own file has been written, so that in each row the
        // environment exists and just the marker differs.
        plant();
        const std::string message = refusal([&] { importLibrary(workspace, previous, {}, services); });
        // Checked for both outcomes. The source's file says "Launcher 1", so finding the user's
        // text after an adoption shows that the environment was kept as it was and not copied
        // again.
        EXPECT_EQ(slurp(workspace.bottle(first).driveC() / "Games/marker.txt"), "the user's own");
        if (adopted) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(workspace.entries().size(), 2u);
            EXPECT_EQ(workspace.entry(first.id), first);
            // The marker has done its work once the record is saved; left behind, it would still
            // announce an unfinished import.
            EXPECT_FALSE(entryExists(marker));
        } else {
            EXPECT_EQ(message, refused);
            EXPECT_TRUE(workspace.entries().empty());
        }
    }
}

TEST_F(LibraryImportTest, ALinkOutOfDriveCInTheSourceStopsTheImportBeforeAnythingIsCopied) {
    // Deep in the tree, beside thousands of plain entries, and outside drive_c where links may lead
    // anywhere: the check before the lock finds the one link that leaves drive_c.
    const std::vector<std::tuple<std::string, fs::path, fs::path, bool>> table{
        {"absolute, deep", "drive_c/Games/a/b/c/link", dir / "outside", true},
        {"relative, deep", "drive_c/Games/a/b/c/link", "../../../../../..", true},
        {"beside drive_c", "dosdevices/z:", "/", false},
    };
    fs::create_directories(dir / "outside");
    for (const auto& [name, where, destination, refused] : table) {
        SCOPED_TRACE(name);
        emptyBothLibraries();
        log.clear();
        const LauncherEntry entry = previousLauncher(idNumber(1), "Games");
        const Bottle bottle = old.bottle(entry);
        // Spreads 300 files over six folders, f0 to f5, with fifty in each, since n / 50 is an
        // integer division.
        for (int n = 0; n < 300; ++n) write(bottle.driveC() / "Games" / ("f" + std::to_string(n / 50)) / std::to_string(n));
        fs::create_directories((bottle.prefix / where).parent_path());
        // In the relative row the link sits in drive_c/Games/a/b/c. Four steps up reach drive_c,
        // the fifth the prefix and the sixth the folder above it, so the link leaves drive_c
        // although its text looks harmless.
        fs::create_symlink(destination, bottle.prefix / where);

        const std::string message = refusal([&] { importLibrary(workspace, previous, {}, services); });
        if (refused) {
            EXPECT_NE(message, "");
            EXPECT_TRUE(workspace.entries().empty());
            // Together with the empty Bottles folder this fixes the moment of the refusal: no
            // engine had been prepared and no staging copy begun.
            EXPECT_FALSE(log.has("prepareRuntimeFrom LauncherRuntime-11-cp28"));
            EXPECT_TRUE(fs::is_empty(dir / "data/Bottles"));
        } else {
            EXPECT_EQ(message, "");
            // The dosdevices link to the root of the file system is copied with its destination
            // unchanged.
            EXPECT_EQ(fs::read_symlink(workspace.bottle(entry).prefix / where), destination);
        }
    }
}

TEST_F(LibraryImportTest, ALinkOutOfDriveCThatAppearsAfterTheFirstCheckStopsTheImport) {
    // The source passes its check before the lock; the link comes while the import runs, deep in
    // the tree, and only the check of the copy can see it.
    const std::vector<std::pair<std::string, fs::path>> table{
        {"absolute", dir / "outside"},
        {"relative", "../../../../../.."},
    };
    fs::create_directories(dir / "outside");
    for (const auto& row : table) {
        SCOPED_TRACE(row.first);
        const fs::path& destination = row.second;
        emptyBothLibraries();
        const LauncherEntry entry = previousLauncher(idNumber(1), "Games");
        // Four folders below the prefix's drive_c level are counted the same way as in the
        // previous test: from "still", six steps up end in the folder above the prefix.
        const fs::path link = old.bottle(entry).driveC() / "Games/deep/er/still/link";
        fs::create_directories(link.parent_path());
        int calls = 0;
        // Uses the import's question whether the environment is in use as a moment to act. It
        // captures this row's variables by reference, so it is set anew for each row.
        services.activeTest = [&](const Bottle&) {
            if (++calls == 2) fs::create_directory_symlink(destination, link);
            return false;
        };
        EXPECT_NE(refusal([&] { importLibrary(workspace, previous, {}, services); }), "");
        // Ties the test to the number of times the import asks. If that changed, the link would be
        // planted at another moment or not at all, and the refusal would prove something else.
        EXPECT_EQ(calls, 2);
        EXPECT_TRUE(workspace.entries().empty());
        // The copy that failed its check was neither moved into place nor left as staging.
        EXPECT_FALSE(entryExists(workspace.bottle(entry).prefix));
        EXPECT_EQ(importLeftovers(dir / "data/Bottles"), std::vector<std::string>{});
    }
}

// Staging is recognised by the leading ".import-" of its name, whichever id follows; no record
// here has the id ending in 09.
TEST_F(LibraryImportTest, StagingLeftByAKilledImportIsSweptWithoutFollowingItsLinks) {
    previousLauncher(idNumber(1), "Launcher 1");
    const fs::path bottles = dir / "data/Bottles";
    write(dir / "outside/kept.txt", "kept");
    write(bottles / ".import-0B1C2D3E-4F50-4617-8899-AABBCCDDEE09/drive_c/Games/marker.txt", "old copy");
    // One link lies inside a staging folder and the next is itself named like one. Both lead to a
    // folder with a file to keep, so the sweep must remove the links and not what they point at.
    fs::create_directory_symlink(dir / "outside", bottles / ".import-0B1C2D3E-4F50-4617-8899-AABBCCDDEE09/drive_c/out");
    fs::create_directory_symlink(dir / "outside", bottles / ".import-LINK");
    // Without the leading dot this name is not staging, so the folder and its file must survive.
    write(bottles / "import-not-staging/kept.txt", "kept");

    importLibrary(workspace, previous, {}, services);
    EXPECT_EQ(importLeftovers(bottles), std::vector<std::string>{});
    EXPECT_EQ(slurp(dir / "outside/kept.txt"), "kept");
    EXPECT_EQ(slurp(bottles / "import-not-staging/kept.txt"), "kept");
    EXPECT_EQ(workspace.entries().size(), 1u);
}

} // namespace
} // namespace kw
