/*
 * Checks the launcher records kept as one JSON file each in the Launchers folder: what may be
 * saved, how records are read back, and how edits behave beside other operations. Reading comes in
 * two forms, a strict one that throws at the first bad record and a scan that skips it and reports
 * an issue. Changes take a lock file in the workspace root, load the stored record afresh and
 * write it back whole, so several tests compare the file's bytes before and after a refusal. Cases
 * that could block on a FIFO run under a watchdog.
 */
#include "Foundation/AtomicFile.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/UUID.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Core/Launchers/LauncherTesting.hpp"
#include "Support/LockHolder.hpp"
#include "Support/TempDir.hpp"
#include "Support/Watchdog.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

using test::refusal;
using test::workspaceAt;

namespace fs = std::filesystem;

const std::string idA = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";
const std::string idB = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE02";
const std::string idC = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE03";

// Makes a record that passes validation, so a test can spoil one thing at a time. createdAt
// decides the place of a record in the lists, the lowest first.
LauncherEntry record(const std::string& id, double createdAt = 1, LauncherKind kind = LauncherKind::gog) {
    LauncherEntry entry(id, "Launcher", kind);
    entry.createdAt = createdAt;
    return entry;
}

// Makes games with distinct, valid UUIDs by writing the index as the last twelve hex digits; index
// 999, for example, ends in 0000000003E7.
std::vector<LauncherGame> games(std::size_t count) {
    std::vector<LauncherGame> out;
    for (std::size_t i = 0; i < count; ++i) {
        char id[48];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zX", i);
        out.push_back({id, "Game", "Games/game.exe"});
    }
    return out;
}

TEST(LauncherWorkspaceStoreTests, ValidateHoldsAtEveryBound) {
    test::TempDir dir("store");
    const auto workspace = workspaceAt(dir.path());
    const std::string invalidSettings = "Invalid launcher settings.";
    const std::string invalidLibrary = "Invalid game library.";
    const std::string invalidGameName = "Give this game a name of up to 120 characters.";
    // "é" written as e + combining accent is one character of two code points.
    const std::string accented = "e\xCC\x81";
    // Limits count characters as a reader sees them: 80 accented letters are 160 code points and
    // 240 bytes, and still pass as a name of 80.
    auto repeat = [](const std::string& piece, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += piece;
        return out;
    };
    struct Row {
        const char* what;
        std::function<void(LauncherEntry&)> change;
        std::string sentence; // empty: passes
    };
    // Most limits come as a pair, the last value that passes and the first that fails. Strings
    // with a NUL are built with an explicit length, since a C string would end at it.
    const std::vector<Row> rows{
        {"80 characters", [&](LauncherEntry& e) { e.name = repeat(accented, 80); }, ""},
        {"81 characters", [&](LauncherEntry& e) { e.name = repeat("a", 81); }, invalidSettings},
        {"only spaces", [](LauncherEntry& e) { e.name = "  \n\t"; }, invalidSettings},
        {"NUL in name", [](LauncherEntry& e) { e.name = std::string("a\0b", 3); }, invalidSettings},
        {"64 arguments", [](LauncherEntry& e) { e.arguments.assign(64, "-x"); }, ""},
        {"65 arguments", [](LauncherEntry& e) { e.arguments.assign(65, "-x"); }, invalidSettings},
        {"argument of 4096", [&](LauncherEntry& e) { e.arguments = {repeat(accented, 4096)}; }, ""},
        {"argument of 4097", [&](LauncherEntry& e) { e.arguments = {repeat("a", 4097)}; }, invalidSettings},
        {"NUL in argument", [](LauncherEntry& e) { e.arguments = {std::string("\0", 1)}; }, invalidSettings},
        {"dxvk", [](LauncherEntry& e) { e.graphics = GraphicsStack::dxvk; }, ""},
        {"vkd3d", [](LauncherEntry& e) { e.graphics = GraphicsStack::vkd3d; }, ""},
        {"moltenvk", [](LauncherEntry& e) { e.graphics = GraphicsStack::moltenVK; }, invalidSettings},
        {"software-cef", [](LauncherEntry& e) { e.graphics = GraphicsStack::softwareCEF; }, invalidSettings},
        {"1000 games", [](LauncherEntry& e) { e.games = games(1000); }, ""},
        {"1001 games", [](LauncherEntry& e) { e.games = games(1001); }, invalidLibrary},
        {"two games of one id", [](LauncherEntry& e) { e.games = {games(1)[0], games(1)[0]}; }, invalidLibrary},
        {"game id not a UUID", [](LauncherEntry& e) { e.games = {{"g1", "G", "g.exe"}}; }, invalidLibrary},
        {"game name of 120", [&](LauncherEntry& e) { e.games = {{games(1)[0].id, repeat("g", 120), "g.exe"}}; }, ""},
        {"game name of 121", [&](LauncherEntry& e) { e.games = {{games(1)[0].id, repeat("g", 121), "g.exe"}}; },
         invalidGameName},
        {"blank game name", [](LauncherEntry& e) { e.games = {{games(1)[0].id, " ", "g.exe"}}; }, invalidGameName},
        {"game not an exe", [](LauncherEntry& e) { e.games = {{games(1)[0].id, "G", "g.lnk"}}; },
         "Choose an .exe file inside this Windows environment."},
        {"executable outside", [](LauncherEntry& e) { e.executable = "Apps/../App.exe"; },
         "Choose an .exe file inside this Windows environment."},
        {"legacy marker on another id", [](LauncherEntry& e) { e.legacyEnvironment = LegacyLauncherEnvironment::epic; },
         "The legacy launcher identity is invalid."},
        {"legacy id of another kind", [](LauncherEntry& e) { e.id = LauncherWorkspace::legacyEpicID; },
         "The legacy launcher identity is invalid."},
        {"legacy runtime on a plain record", [](LauncherEntry& e) { e.legacyRuntimeBin = "/opt/wine/bin/wine"; },
         "The legacy runtime receipt is invalid."},
        {"relative legacy runtime",
         [](LauncherEntry& e) {
             // The id, kind and marker are made to agree first, so the relative path is the only
             // thing left to refuse.
             e.id = LauncherWorkspace::legacyEpicID;
             e.kind = LauncherKind::epic;
             e.legacyEnvironment = LegacyLauncherEnvironment::epic;
             e.legacyRuntimeBin = "bin/wine";
         },
         "The legacy runtime receipt is invalid."},
        {"id not a UUID", [](LauncherEntry& e) { e.id = "../x"; }, "The launcher identity does not match."},
    };
    for (const Row& row : rows) {
        // Every row starts from a fresh valid record, so one row's change cannot cause the next
        // row's refusal.
        LauncherEntry entry = record(idA);
        row.change(entry);
        EXPECT_EQ(refusal([&] { workspace.validate(entry); }), row.sentence) << row.what;
    }
}

TEST(LauncherWorkspaceStoreTests, StrictReadsFailWhereTheScanKeepsGoing) {
    test::TempDir dir("store");
    const auto workspace = workspaceAt(dir.path());
    // Nothing has been set up yet; a missing Launchers folder reads as an empty library and not as
    // an error.
    EXPECT_TRUE(workspace.entries().empty());
    EXPECT_TRUE(workspace.scanEntries().entries.empty());

    workspace.initialize();
    // The newer record is saved first, so the order checked below must come from createdAt and not
    // from the order of writing.
    workspace.save(record(idB, 20));
    workspace.save(record(idA, 10));
    dir.write("Launchers/readme.txt", "ignored");
    // The extension is matched by letter case, so X.JSON is not taken for a record at all and
    // cannot fail the strict read.
    dir.write("Launchers/X.JSON", "ignored");
    EXPECT_EQ(workspace.entries().size(), 2u);
    EXPECT_EQ(workspace.entries().front().id, idA); // oldest first

    // A record over the scan's 1 MiB bound is still read strictly.
    LauncherEntry large = record(idC, 30);
    // This one field already fills 1 MiB, so the encoded record as a whole is over the scan's
    // bound.
    large.lastAction = std::string(1'048'576, 'x');
    writeFileAtomically(workspace.entryFile(idC), encodeLauncherEntry(large));
    EXPECT_EQ(workspace.entries().size(), 3u);
    auto snapshot = workspace.scanEntries();
    EXPECT_EQ(snapshot.entries.size(), 2u);
    EXPECT_EQ(snapshot.issues, std::vector<std::string>{"Launcher record " + idC +
                                                        " could not be read. Its saved data was left unchanged."});
    fs::remove(workspace.entryFile(idC));

    // An undecodable record, a record under a lower-case name and a damaged notes.json.
    dir.write("Launchers/notes.json", "{");
    EXPECT_THROW(workspace.entries(), DecodingError);
    // Removed so that the next strict read can fail only because of the lower-case file name.
    fs::remove(dir / "Launchers/notes.json");
    // The record inside is valid and holds the upper-case id; only the file's name differs from
    // the one its id calls for.
    std::string lower = idC;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    dir.write("Launchers/" + lower + ".json", encodeLauncherEntry(record(idC, 5)));
    EXPECT_EQ(refusal([&] { workspace.entries(); }), "The launcher record identity does not match its file.");
    dir.write("Launchers/notes.json", "{");
    // The link leads to a good record, yet the scan reports it as unreadable because it is a link.
    fs::create_symlink(workspace.entryFile(idA), dir / "Launchers/link.json");
    snapshot = workspace.scanEntries();
    EXPECT_EQ(snapshot.entries.size(), 2u);
    // The names notes and link are no UUIDs, so their issues cannot say which record is meant. The
    // lower-case file is reported under the upper-case form of its id.
    EXPECT_EQ(snapshot.issues, (std::vector<std::string>{
                                   "A launcher record could not be read. Its saved data was left unchanged.",
                                   "A launcher record could not be read. Its saved data was left unchanged.",
                                   "Launcher record " + idC + " could not be read. Its saved data was left unchanged.",
                               }));

    // What the caller had stays while the scan is incomplete, and goes once it is complete.
    LauncherEntry stale = record(idC, 15);
    stale.name = "Last known";
    const auto kept = snapshot.retainingPreviousEntries({stale, record(idA, 10)});
    // The earlier copy of idA is not added a second time, because the scan already has that id.
    // With creation times 10, 15 and 20 the retained record lands in the middle, at index 1.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[1].name, "Last known");
    // A snapshot without issues is complete, so a record missing from it is really gone and the
    // earlier copy is dropped.
    LauncherEntryDiscoverySnapshot complete{{record(idA, 10)}, {}};
    EXPECT_EQ(complete.retainingPreviousEntries({stale}).size(), 1u);

    // One record, strictly.
    EXPECT_EQ(workspace.entry(idA).id, idA);
    // The file under the lower-case name does not stand in for the missing upper-case one.
    EXPECT_THROW(workspace.entry(idC), FileError);
    // The file is named for idC but holds the record of idB, which must not be returned as idC.
    writeFileAtomically(workspace.entryFile(idC), encodeLauncherEntry(record(idB)));
    EXPECT_EQ(refusal([&] { workspace.entry(idC); }), "The launcher identity does not match.");
}

TEST(LauncherWorkspaceStoreTests, APlantedFIFOOrOversizedRecordIsOnlyItsOwnError) {
    test::TempDir dir("store");
    const auto workspace = workspaceAt(dir.path());
    workspace.initialize();
    // A good record is saved beside the two bad ones, to show later that they do not stand in its
    // way.
    workspace.save(record(idA, 10));
    // Any program in a bottle can plant files here through its Z: drive.
    ASSERT_EQ(::mkfifo(workspace.entryFile(idB).c_str(), 0600), 0);
    LauncherEntry huge = record(idC, 30);
    // A record just over 1 MiB is still read strictly, but one of five million characters is
    // refused there too.
    huge.lastAction = std::string(5'000'000, 'x');
    writeFileAtomically(workspace.entryFile(idC), encodeLauncherEntry(huge));

    // Runs one read under the watchdog and turns the result into a number. The message has to
    // start with that record's own path, so an error about another file does not pass.
    const auto refusedAtOnce = [&](const std::function<void()>& read, const std::string& id) {
        // 0: refused with the sentence naming that record, 1: read, 2: refused otherwise.
        return test::exitCodeUnderWatchdog([&] {
            try {
                read();
                return 1;
            } catch (const FileError& error) {
                return std::string(error.what()).starts_with("Could not read " + workspace.entryFile(id).string() + ": ")
                           ? 0
                           : 2;
            } catch (const std::exception&) {
                return 2;
            }
        });
    };
    for (const std::string& id : {idB, idC}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(refusedAtOnce([&] { workspace.entry(id); }, id), 0);
        LauncherEntry edited = record(id, 1);
        edited.name = "Renamed";
        // An update loads the stored record before it writes, so it meets the same refusal and
        // does not replace the file.
        EXPECT_EQ(refusedAtOnce([&] { workspace.update(edited); }, id), 0);
    }
    // The strict list stops at the first record it cannot read, as with any unreadable record,
    // but at once.
    EXPECT_EQ(refusedAtOnce([&] { workspace.entries(); }, idB), 0);

    // The good record is still read and changed.
    EXPECT_EQ(test::exitCodeUnderWatchdog([&] {
                  LauncherEntry edited = workspace.entry(idA);
                  edited.name = "Renamed";
                  workspace.update(edited);
                  const auto snapshot = workspace.scanEntries();
                  // One good entry is left, and the FIFO and the oversized record give one issue
                  // each.
                  return workspace.entry(idA).name == "Renamed" && snapshot.entries.size() == 1 &&
                                 snapshot.issues.size() == 2
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(workspace.entry(idA).name, "Renamed");
}

TEST(LauncherWorkspaceStoreTests, AddSelectAndUpdate) {
    test::TempDir dir("store");
    const auto workspace = workspaceAt(dir.path());
    // Called without initialize: adding a record sets up the workspace by itself. With no name
    // given, the kind supplies one.
    const LauncherEntry gog = workspace.add(LauncherKind::gog);
    EXPECT_EQ(gog.name, "GOG GALAXY");
    EXPECT_EQ(workspace.entry(gog.id), gog);
    // A blank name is refused before anything is written, so the count stays at one.
    EXPECT_EQ(refusal([&] { workspace.add(LauncherKind::gog, "   "); }), "Invalid launcher settings.");
    EXPECT_EQ(workspace.entries().size(), 1u);

    const auto steam = workspace.selectOrAdd(LauncherKind::steam);
    // The write time is kept to show that choosing an existing launcher only reads its record and
    // does not save it again.
    const auto written = fs::last_write_time(workspace.entryFile(steam.id));
    EXPECT_EQ(workspace.selectOrAdd(LauncherKind::steam), steam);
    EXPECT_EQ(fs::last_write_time(workspace.entryFile(steam.id)), written);
    // Custom launchers are never reused: each call adds another one. With GOG and Steam that makes
    // four records.
    EXPECT_NE(workspace.selectOrAdd(LauncherKind::custom).id, workspace.selectOrAdd(LauncherKind::custom).id);
    EXPECT_EQ(workspace.entries().size(), 4u);

    // Another operation saves installer facts and games; an edit from the older copy keeps them.
    const LauncherEntry staleCopy = workspace.entry(gog.id);
    // Loading and saving happen under one hold of the lock, so no other operation can change the
    // record in between.
    workspace.withMutation([&](const WorkspaceLock&) {
        LauncherEntry installed = workspace.entry(gog.id);
        installed.lastAction = "Installed.";
        installed.installerExitCode = 0;
        installed.games = games(1);
        workspace.save(installed);
    });
    // Starting from the older copy, the edit also tries to change the games and the last action,
    // which are not the user's settings to change.
    LauncherEntry edited = staleCopy;
    edited.name = "My GOG";
    edited.arguments = {"-silent"};
    edited.games = std::vector<LauncherGame>{};
    edited.lastAction = "Edited.";
    workspace.update(edited);
    // The name and arguments come from the edit, while the action, exit code, games and creation
    // time come from the stored record.
    const LauncherEntry stored = workspace.entry(gog.id);
    EXPECT_EQ(stored.name, "My GOG");
    EXPECT_EQ(stored.arguments, std::vector<std::string>{"-silent"});
    EXPECT_EQ(stored.lastAction, "Installed.");
    EXPECT_EQ(stored.installerExitCode, 0);
    EXPECT_EQ(stored.games, games(1));
    EXPECT_EQ(stored.createdAt, gog.createdAt);

    edited.kind = LauncherKind::ea;
    EXPECT_EQ(refusal([&] { workspace.update(edited); }), "The launcher type cannot be changed.");

    // The client graphics choice is checked only when it changes.
    int checks = 0;
    // A second workspace on the same folder, with a check of its own that counts its calls and
    // refuses one graphics choice.
    const auto checking = workspaceAt(dir.path(), [&](const LauncherEntry& entry, const LauncherWorkspace&) {
        ++checks;
        if (entry.clientGraphicsOverride == GraphicsStack::moltenVK)
            throw LauncherWorkspaceError::message("This graphics route is reserved for internal compatibility rules.");
    });
    LauncherEntry again = checking.entry(gog.id);
    again.name = "Renamed";
    checking.update(again);
    // Only the name changed, so the graphics check was not called.
    EXPECT_EQ(checks, 0);
    again.clientGraphicsOverride = GraphicsStack::moltenVK;
    EXPECT_EQ(refusal([&] { checking.update(again); }),
              "This graphics route is reserved for internal compatibility rules.");
    // The refused choice was not saved, so this one also differs from the stored record and is
    // checked: two checks in all, one refused and one passed.
    again.clientGraphicsOverride = GraphicsStack::dxmt;
    checking.update(again);
    EXPECT_EQ(checking.entry(gog.id).clientGraphicsOverride, GraphicsStack::dxmt);
    EXPECT_EQ(checks, 2);
    // Until the graphics settings answer, a changed choice is refused rather than saved unchecked.
    again.clientGraphicsOverride = GraphicsStack::wineD3D;
    EXPECT_EQ(refusal([&] { workspace.update(again); }), "The selected launcher graphics route is unavailable.");
}

TEST(LauncherWorkspaceStoreTests, UpdateRefusesWhileTheEnvironmentRuns) {
    test::TempDir dir("store");
    const auto workspace = workspaceAt(dir.path());
    const LauncherEntry entry = workspace.add(LauncherKind::rockstar);
    // The child is a plain sleep and not a Wine program; this variable alone ties it to the
    // bottle, so it is what the check has to find.
    const std::string prefix = "WINEPREFIX=" + workspace.bottle(entry).prefix.string();
    // The write end closes on exec, so the read below returns once the child runs with the
    // bottle's environment rather than the copy of ours it has between fork and exec.
    int execed[2];
    ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        // The child gets this one variable and nothing of the parent's environment.
        char* const envp[] = {const_cast<char*>(prefix.c_str()), nullptr};
        ::execve("/bin/sleep", argv, envp);
        ::_exit(127);
    }
    ::close(execed[1]);
    char none = 0;
    // The read gives 0 once no write end is open. That is why the parent closes its own copy
    // first; with that copy still open the read would never return.
    ASSERT_EQ(::read(execed[0], &none, 1), 0);
    ::close(execed[0]);
    LauncherEntry edited = entry;
    edited.name = "Renamed";
    EXPECT_EQ(refusal([&] { workspace.update(edited); }),
              "Stop this environment first. A launcher, installer or game is still running.");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The same edit goes through once the child has been killed and waited for, so nothing but the
    // running process was in the way.
    workspace.update(edited);
    EXPECT_EQ(workspace.entry(entry.id).name, "Renamed");
}

// A record that cannot be read neither blocks choosing nor adding a launcher of another kind,
// and its file is never written.
TEST(LauncherWorkspaceStoreTests, SelectOrAddSkipsAnUnreadableRecord) {
    test::TempDir dir("store");
    const auto workspace = workspaceAt(dir.path());
    const LauncherEntry epic = workspace.add(LauncherKind::epic);
    // A record cut off in the middle of a value, as text that cannot be decoded.
    const std::string bytes = "{\"kind\": \"rockst";
    const fs::path unreadable = dir.write("Launchers/" + std::string(idC) + ".json", bytes);
    EXPECT_THROW(workspace.entries(), std::exception);
    // The readable record is found although the strict list above fails, so choosing must work
    // from what the scan can read.
    EXPECT_EQ(workspace.selectOrAdd(LauncherKind::epic), epic);
    const LauncherEntry rockstar = workspace.selectOrAdd(LauncherKind::rockstar);
    EXPECT_EQ(rockstar.kind, LauncherKind::rockstar);
    // The first call added the record and the second must find it; the unreadable file does not
    // lead to a second Rockstar entry.
    EXPECT_EQ(workspace.selectOrAdd(LauncherKind::rockstar), rockstar);
    EXPECT_EQ(workspace.scanEntries().entries, (std::vector<LauncherEntry>{epic, rockstar}));
    EXPECT_EQ(test::slurp(unreadable), bytes);
}

TEST(LauncherWorkspaceStoreTests, OneChangingOperationAtATime) {
    test::TempDir dir("store");
    const auto workspace = workspaceAt(dir.path());
    const std::string busy = "Halvorn is completing another operation. Wait for it to finish or stop it first.";

    // Another thread of this process: the lock belongs to the open file, so a second operation is
    // refused as one in another process would be.
    workspace.withMutation([&](const WorkspaceLock&) {
        // Runs the body on a new thread and joins it before returning, so the text is complete
        // when it is read and the caller holds the lock the whole time.
        const auto elsewhere = [&](const std::function<void()>& body) {
            std::string text;
            std::thread([&] { text = refusal(body); }).join();
            return text;
        };
        EXPECT_EQ(elsewhere([&] { workspace.withMutation([](const WorkspaceLock&) {}); }), busy);
        EXPECT_EQ(elsewhere([&] { workspace.add(LauncherKind::gog); }), busy);
        // A separate workspace object on the same folder is refused too: the lock goes with the
        // folder and not with the object.
        EXPECT_EQ(elsewhere([&] { workspaceAt(dir.path()).selectOrAdd(LauncherKind::ea); }), busy);

        // The thread that holds it taking it again is a mistake in the code, never the busy
        // sentence, whichever workspace object reaches the library; the outer hold stays.
        for (const auto& nested : std::vector<std::function<void()>>{
                 [&] { workspace.withMutation([](const WorkspaceLock&) {}); },
                 [&] { workspace.add(LauncherKind::gog); },
                 [&] { workspaceAt(dir.path()).selectOrAdd(LauncherKind::ea); }})
            EXPECT_THROW(nested(), std::logic_error);
        // The failed nested attempts must not have released the outer hold, so another thread is
        // still refused.
        EXPECT_EQ(elsewhere([&] { workspace.add(LauncherKind::gog); }), busy);
    });
    // None of the refused or nested calls left a record behind.
    EXPECT_TRUE(workspace.entries().empty());
    // The lock file may be read and written by its owner only, with no other permission bits.
    EXPECT_EQ(fs::status(dir / ".launcher-operation.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A body that throws still lets go, of the lock and of this thread's hold.
    EXPECT_THROW(workspace.withMutation([](const WorkspaceLock&) -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
    // The value the body returns is passed on, and the call itself shows that the throw before it
    // released the lock.
    EXPECT_EQ(workspace.withMutation([](const WorkspaceLock&) { return 7; }), 7);
    EXPECT_EQ(workspace.add(LauncherKind::gog).kind, LauncherKind::gog);
    for (const auto& entry : workspace.entries()) fs::remove(workspace.entryFile(entry.id));

    // Another process holds it: refused at once, and free again once that process is gone.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // Nothing may escape from the child into its copy of the test runner, so exceptions are
        // swallowed and the child ends with _exit.
        try {
            // The byte is written from inside the body, once the lock is held, and pause keeps it
            // held until the parent kills the child.
            workspace.withMutation([&](const WorkspaceLock&) {
                (void)!::write(ready[1], "x", 1);
                ::pause();
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child holds the lock. If the child fails to get it, its write end closes and
    // the read gives 0, which fails here and does not hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(refusal([&] { workspace.add(LauncherKind::gog); }), busy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The system drops a lock with the process that held it, so the lock file left on disk blocks
    // nobody.
    EXPECT_EQ(workspace.add(LauncherKind::gog).kind, LauncherKind::gog);

    // A link in place of the lock file is never followed.
    fs::remove(dir / ".launcher-operation.lock");
    // The link leads to an ordinary file that could be locked, so the refusal can come only from
    // the link.
    dir.write("elsewhere.lock", "");
    fs::create_symlink(dir / "elsewhere.lock", dir / ".launcher-operation.lock");
    EXPECT_EQ(refusal([&] { workspace.withMutation([](const WorkspaceLock&) {}); }),
              "The launcher library could not be locked.");
    EXPECT_EQ(refusal([&] { workspace.add(LauncherKind::gog); }), "The launcher library could not be locked.");
}

// A record whose drive_c holds an installed game, another .exe, a folder named like one, a link
// to the game's folder, a link to the game itself and a link leading out of drive_c.
struct GameShelf {
    // Members are initialised in the order they are declared, and each one here uses those above
    // it, so the order must be kept.
    test::TempDir dir{"store-games"};
    LauncherWorkspace workspace = workspaceAt(dir.path());
    LauncherEntry record = workspace.add(LauncherKind::gog);
    fs::path driveC = workspace.bottle(record).driveC();

    GameShelf() {
        // write takes a path relative to the temporary folder, while driveC is the full path.
        dir.write(fs::relative(driveC / "Games/Game.exe", dir.path()), "MZ game");
        dir.write(fs::relative(driveC / "Games/Other.exe", dir.path()), "MZ other");
        fs::create_directories(driveC / "Games/Folder.exe");
        fs::create_directory_symlink(driveC / "Games", driveC / "Alias");
        // The link's text is relative and so resolves beside it, to Games/Game.exe.
        fs::create_symlink("Game.exe", driveC / "Games/Shortcut.exe");
        // Leads to the workspace root itself, which lies outside drive_c and holds the Launchers
        // folder.
        fs::create_directory_symlink(dir.path(), driveC / "Outside");
    }
    // The raw text of the record file, used to show that a call wrote nothing.
    std::string stored() const { return test::slurp(workspace.entryFile(record.id)); }
};

TEST(LauncherWorkspaceStoreTests, AddGameListsAnInstalledExecutableOnce) {
    GameShelf shelf;
    const auto& workspace = shelf.workspace;
    // Blanks, tabs and line breaks around the name are trimmed, while the wide space inside it is
    // kept.
    const LauncherGame game = workspace.addGame(shelf.record.id, " \n Dragon\u2003Quest\t\n", "Games/Game.exe");
    EXPECT_EQ(canonicalUUIDString(game.id), game.id);
    EXPECT_EQ(game.name, "Dragon\u2003Quest");
    EXPECT_EQ(game.executable, "Games/Game.exe");
    EXPECT_FALSE(game.opensInLauncher);
    EXPECT_EQ(game.installationDirectory, std::nullopt);
    EXPECT_EQ(workspace.entry(shelf.record.id).games, std::vector<LauncherGame>{game});

    // The same file again, also through a link to its folder or in another spelling, answers the
    // listed game under its own name and writes nothing.
    const std::string before = shelf.stored();
    // All three spellings resolve to one file, so the listed game comes back with its own id and
    // name and the new name is ignored.
    for (const char* again : {"Games/Game.exe", "Alias/Game.exe", "Games/./Game.exe"})
        EXPECT_EQ(workspace.addGame(shelf.record.id, "Renamed", again), game) << again;
    EXPECT_EQ(shelf.stored(), before);

    // Another file is appended, its executable text kept as given.
    const LauncherGame other = workspace.addGame(shelf.record.id, "Other", "Alias/Other.exe");
    EXPECT_NE(other.id, game.id);
    EXPECT_EQ(workspace.entry(shelf.record.id).games, (std::vector<LauncherGame>{game, other}));
    // The game was listed through Alias, and the direct path to the same file still finds it:
    // files are compared after links are resolved, although the stored text is not rewritten.
    EXPECT_EQ(workspace.addGame(shelf.record.id, "Again", "Games/Other.exe"), other);
}

TEST(LauncherWorkspaceStoreTests, AddGameRefusesWhatIsNoInstalledExecutable) {
    GameShelf shelf;
    const auto& workspace = shelf.workspace;
    ASSERT_EQ(::mkfifo((shelf.driveC / "Games/Planted.exe").c_str(), 0600), 0);
    // This sentence is for what is found on disk: a folder, a link, a FIFO or nothing. The one
    // below is for the path's text, such as a parent step, a backslash or another extension.
    const std::string notInstalled = "Choose an installed game's .exe file in this launcher's environment.";
    const std::string outside = "Choose an .exe file inside this Windows environment.";
    struct Row {
        std::string name, executable, sentence;
    };
    const std::vector<Row> rows{
        {"Game", "Games/Folder.exe", notInstalled},
        {"Game", "Games/Missing.exe", notInstalled},
        {"Game", "Missing/Game.exe", notInstalled},
        // The item itself must be a regular file, not a link to one.
        {"Game", "Games/Shortcut.exe", notInstalled},
        {"Game", "../Game.exe", outside},
        {"Game", "/Games/Game.exe", outside},
        {"Game", "Games\\Game.exe", outside},
        {"Game", "Games/readme.txt", outside},
        {"Game", "Outside/Launchers/readme.exe", LauncherWorkspace::leavesEnvironmentMessage},
        {" \n\t", "Games/Game.exe", "Give this game a name of up to 120 characters."},
        {std::string(121, 'g'), "Games/Game.exe", "Give this game a name of up to 120 characters."},
    };
    // Taken before the table runs, so one comparison after it covers every refused row.
    const std::string before = shelf.stored();
    for (const Row& row : rows) {
        EXPECT_EQ(refusal([&] { workspace.addGame(shelf.record.id, row.name, row.executable); }), row.sentence)
            << row.executable;
    }
    // A FIFO planted by a program in the bottle is refused without being opened.
    EXPECT_EQ(test::exitCodeUnderWatchdog([&] {
                  return refusal([&] { workspace.addGame(shelf.record.id, "Game", "Games/Planted.exe"); }) == notInstalled
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(shelf.stored(), before);

    // The record rules of the save still hold: a full list takes no more.
    workspace.withMutation([&](const WorkspaceLock&) {
        // The list is filled to its limit of 1000. The game added next is a good file with a good
        // name, so only the size of the list can stop it.
        LauncherEntry full = workspace.entry(shelf.record.id);
        full.games = games(1000);
        workspace.save(full);
    });
    const std::string full = shelf.stored();
    // The list would grow to 1001, which the validation before the save refuses, and the stored
    // list stays as it was.
    EXPECT_EQ(refusal([&] { workspace.addGame(shelf.record.id, "Game", "Games/Game.exe"); }), "Invalid game library.");
    EXPECT_EQ(shelf.stored(), full);
}

TEST(LauncherWorkspaceStoreTests, RemoveGameKeepsTheOthersInOrder) {
    GameShelf shelf;
    const auto& workspace = shelf.workspace;
    // A new record has no list at all, which is different from an empty one.
    EXPECT_EQ(workspace.entry(shelf.record.id).games, std::nullopt);
    // An id not listed is no failure; the absent list is written as an empty one.
    workspace.removeGame(idA, shelf.record.id);
    EXPECT_EQ(workspace.entry(shelf.record.id).games, std::vector<LauncherGame>{});

    const LauncherGame first = workspace.addGame(shelf.record.id, "First", "Games/Game.exe");
    const LauncherGame second = workspace.addGame(shelf.record.id, "Second", "Games/Other.exe");
    workspace.withMutation([&](const WorkspaceLock&) {
        LauncherEntry more = workspace.entry(shelf.record.id);
        // Gone.exe does not exist and addGame would refuse it, so the game is saved directly.
        // Removing it later must work without its file.
        more.games->push_back({idB, "Third", "Games/Gone.exe"});
        workspace.save(more);
    });
    // Ids compare as UUIDs, whatever the letter case; text that is no UUID names no game.
    std::string lower = second.id;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    workspace.removeGame(lower, shelf.record.id);
    // The middle game is gone, and the two around it keep their order.
    EXPECT_EQ(workspace.entry(shelf.record.id).games,
              (std::vector<LauncherGame>{first, {idB, "Third", "Games/Gone.exe"}}));
    // This call removes nothing and does not throw; the next one removes the game whose file is
    // missing.
    workspace.removeGame("not-a-uuid", shelf.record.id);
    workspace.removeGame(idB, shelf.record.id);
    EXPECT_EQ(workspace.entry(shelf.record.id).games, std::vector<LauncherGame>{first});
}

TEST(LauncherWorkspaceStoreTests, GameEditsLoadTheRecordUnderTheLock) {
    GameShelf shelf;
    const auto& workspace = shelf.workspace;
    const LauncherGame game = workspace.addGame(shelf.record.id, "Game", "Games/Game.exe");
    const std::string before = shelf.stored();
    const std::string busy = "Halvorn is completing another operation. Wait for it to finish or stop it first.";
    {
        // The lock is held from outside for this block only, and both edits must be refused while
        // it lasts.
        const test::LockHolder other(workspace.root() / LauncherWorkspace::lockFileName);
        EXPECT_EQ(refusal([&] { workspace.addGame(shelf.record.id, "Other", "Games/Other.exe"); }), busy);
        EXPECT_EQ(refusal([&] { workspace.removeGame(game.id, shelf.record.id); }), busy);
    }
    EXPECT_EQ(shelf.stored(), before);

    // A record file that names another id is refused, and so is an id that is no UUID.
    writeFileAtomically(workspace.entryFile(idC), before);
    // The file for idC holds the shelf's record, so its name and its content disagree.
    const std::string identity = "The launcher identity does not match.";
    EXPECT_EQ(refusal([&] { workspace.addGame(idC, "Other", "Games/Other.exe"); }), identity);
    EXPECT_EQ(refusal([&] { workspace.removeGame(game.id, idC); }), identity);
    EXPECT_EQ(refusal([&] { workspace.addGame("../x", "Other", "Games/Other.exe"); }), identity);
    // The refused edits did not rewrite the file under the id it was asked for, nor repair it.
    EXPECT_EQ(test::slurp(workspace.entryFile(idC)), before);
    EXPECT_THROW(workspace.removeGame(game.id, idB), FileError); // no such record
}

} // namespace
} // namespace kw
