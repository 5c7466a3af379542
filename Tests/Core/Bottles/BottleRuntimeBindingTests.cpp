#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/ISO8601.hpp"
#include "Core/Bottles/BottleErrorKind.hpp"
#include "Support/KilledChild.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::TempDir;
using test::failureKind;

// The folders come first because an ofstream does not create them. The stream is a temporary,
// closed at the end of its statement, so the script is fully written before it becomes executable.
void writeExecutable(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\nexit 0\n";
    fs::permissions(file, fs::perms::owner_all);
}

// Without the wineserver the runtime still has an executable bin/wine, but a migration to it is
// refused; MigrationRefusals relies on that.
WineRuntime makeRuntime(const fs::path& root, bool withWineserver = true) {
    writeExecutable(root / "bin/wine");
    if (withWineserver) writeExecutable(root / "bin/wineserver");
    return WineRuntime{WineRuntime::Kind::wine, root / "bin", root / "bin/wine"};
}

// Gives a migration the drive_c folder and system.reg it expects, but no metadata file. An empty
// system.reg is enough for these tests.
void makePrefix(const Bottle& bottle) {
    fs::create_directories(bottle.driveC());
    std::ofstream(bottle.prefix / "system.reg") << "";
}

// Sorted because directory_iterator gives no fixed order and the tests compare with literal lists.
// Dot files are included, so a left-over hidden temporary makes such a comparison fail.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Members are initialised from top to bottom: dir must stay first, since the runtimes and the
// bottle take their paths from it, and a must precede store. The store's own idle check says idle
// every time, so a test that wants a busy bottle passes its own check to migrateRuntime.
struct BindingTests : ::testing::Test {
    TempDir dir{"binding"};
    WineRuntime a = makeRuntime(dir / "a");
    WineRuntime b = makeRuntime(dir / "b");
    BottleManager store{a, [](const Bottle&) { return true; }};
    Bottle bottle{"main", dir / "Bottles/main"};
};

// Neither the bottle folder nor its parent exists here, so the binding has to create both. The
// exact listing proves that the metadata file is the one entry left.
TEST_F(BindingTests, FirstBindingCreatesTheFolderAndFile) {
    store.bindRuntime(a, bottle);
    const auto metadata = BottleMetadata::decode(slurp(bottle.metadataURL()));
    EXPECT_EQ(metadata.runtimeBin, a.wineBinary.string());
    EXPECT_TRUE(iso8601::parse(metadata.createdAt));
    EXPECT_FALSE(metadata.runtimeMigratedAt);
    EXPECT_EQ(entries(bottle.prefix), std::vector<std::string>{"kestrelwick.json"}); // no temporary left
}

// Bytes and modification time are both compared: a rewrite with the same content would show up in
// the time alone.
TEST_F(BindingTests, SameExecutableIsAcceptedAndNothingIsWritten) {
    store.bindRuntime(a, bottle);
    const auto before = fs::last_write_time(bottle.metadataURL());
    const std::string bytes = slurp(bottle.metadataURL());
    WineRuntime spelledDifferently = a;
    // Spells <a>/bin/./../bin/wine, which normalises to the recorded <a>/bin/wine. Comparing the
    // raw strings would wrongly refuse it.
    spelledDifferently.wineBinary = a.binDirectory / "." / ".." / "bin" / "wine";
    store.bindRuntime(spelledDifferently, bottle);
    EXPECT_EQ(slurp(bottle.metadataURL()), bytes);
    EXPECT_EQ(fs::last_write_time(bottle.metadataURL()), before);
}

// Goes through the reasons for a refusal one after another on the same bottle; after the refusals
// the file must still be what the test put there.
TEST_F(BindingTests, RefusalsLeaveTheFileUntouched) {
    fs::create_directories(bottle.prefix);
    std::ofstream(bottle.metadataURL()) << R"({"runtime_bin":"/opt/a/bin/wine","created_at":"2026-01-05T10:20:30Z"})";
    const std::string before = slurp(bottle.metadataURL());

    // This executable is never created, whereas `other` below is a real file. Each therefore meets
    // a different refusal against the same recorded binding.
    const WineRuntime wine64{WineRuntime::Kind::wine, "/opt/b/bin", "/opt/b/bin/wine64"};
    writeExecutable(dir / "opt-b/bin/wine64");
    const WineRuntime other{WineRuntime::Kind::wine, dir / "opt-b/bin", dir / "opt-b/bin/wine64"};
    try {
        store.bindRuntime(other, bottle);
        ADD_FAILURE();
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::runtimeAlreadyBound);
        EXPECT_EQ(error.description(), "Bottle 'main' is already bound to /opt/a/bin/wine, not " +
                                           other.wineBinary.string() +
                                           ". Halvorn will not switch Wine underneath an existing prefix; clone or "
                                           "migrate the bottle explicitly.");
    }
    EXPECT_EQ(slurp(bottle.metadataURL()), before);
    // A missing executable is refused first.
    EXPECT_EQ(failureKind([&] { store.bindRuntime(wine64, bottle); }), BottleError::Kind::runtimeNotExecutable);

    // Valid JSON, but without the required fields. It must count as unreadable, not as unbound, or
    // the binding would overwrite it.
    std::ofstream(bottle.metadataURL(), std::ios::trunc) << "{}";
    EXPECT_EQ(failureKind([&] { store.bindRuntime(a, bottle); }), BottleError::Kind::invalidRuntimeMetadata);
    EXPECT_EQ(slurp(bottle.metadataURL()), "{}");

    fs::remove(bottle.metadataURL());
    // A link to a missing target: a check that follows links would report no file and take the
    // bottle for unbound. The listing below still shows the link's own name.
    fs::create_symlink(dir / "nowhere.json", bottle.metadataURL());
    EXPECT_EQ(failureKind([&] { store.bindRuntime(a, bottle); }), BottleError::Kind::invalidRuntimeMetadata);
    EXPECT_EQ(entries(bottle.prefix), std::vector<std::string>{"kestrelwick.json"});
}

// The recorded executable is gone, yet the binding still names it. Asking for b must fail as a
// conflict with that record and not quietly take over the bottle.
TEST_F(BindingTests, AStaleBindingIsComparedNotRepaired) {
    store.bindRuntime(a, bottle);
    fs::remove(a.wineBinary);
    EXPECT_EQ(failureKind([&] { store.bindRuntime(b, bottle); }), BottleError::Kind::runtimeAlreadyBound);
}

// Both threads bind the same new bottle to different runtimes. Twenty rounds give the two calls
// many chances to overlap.
TEST_F(BindingTests, ConcurrentFirstBindingsHaveExactlyOneWinner) {
    for (int round = 0; round < 20; ++round) {
        // A new name each round, for example race0 and then race1, so that neither the folder nor
        // the file exists and creating both is part of the race.
        const Bottle target{"race" + std::to_string(round), dir / "Bottles" / ("race" + std::to_string(round))};
        std::atomic<bool> go{false};
        std::atomic<int> won{0};
        std::atomic<int> refused{0};
        auto bind = [&](const WineRuntime& runtime) {
            while (!go) std::this_thread::yield();
            try {
                store.bindRuntime(runtime, target);
                ++won;
            } catch (const BottleError& error) {
                // A BottleError of another kind is not counted, so it leaves the two totals short
                // and fails the checks after the joins.
                if (error.kind() == BottleError::Kind::runtimeAlreadyBound) ++refused;
            }
        };
        std::thread first(bind, a);
        std::thread second(bind, b);
        // Both threads spin until this is set, which brings their calls closer together than
        // starting the threads alone would.
        go = true;
        first.join();
        second.join();
        EXPECT_EQ(won, 1);
        EXPECT_EQ(refused, 1);
        // Decoding proves that the file is whole, not a mix of two writes. Either runtime may win,
        // but the loser must leave no temporary behind.
        const auto metadata = BottleMetadata::decode(slurp(target.metadataURL()));
        EXPECT_TRUE(metadata.runtimeBin == a.wineBinary.string() || metadata.runtimeBin == b.wineBinary.string());
        EXPECT_EQ(entries(target.prefix), std::vector<std::string>{"kestrelwick.json"});
    }
}

// What a killed migration leaves (its staged file and the writer's temporary of it) goes at the
// next migration of that bottle, once it is old enough that no living migration can own it.
TEST_F(BindingTests, MigrationRemovesWhatAKilledMigrationLeft) {
    makePrefix(bottle);
    store.bindRuntime(a, bottle);
    const std::string uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const fs::path staged = bottle.prefix / (".kestrelwick.runtime-migration." + uuid + ".tmp");
    const fs::path temporary = bottle.prefix / ("..kestrelwick.runtime-migration." + uuid + ".tmp.tmp-0123456789ab");
    // Replaces the first digit, giving FF9619FF-8B86-..., so this temporary belongs to another
    // migration than the two files above. It keeps its present modification time, while theirs are
    // set back five minutes.
    const fs::path fresh = bottle.prefix / ("..kestrelwick.runtime-migration.F" + uuid.substr(1) + ".tmp.tmp-ba9876543210");
    for (const auto& file : {staged, temporary, fresh}) std::ofstream(file) << "{}";
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    fs::last_write_time(staged, old);
    fs::last_write_time(temporary, old);

    ASSERT_TRUE(store.migrateRuntime(b, bottle));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::exists(fresh)); // could belong to a migration running now
}

// A migration killed while it staged the new file, or between staging and the replace, leaves
// its files behind. A binding read leaves them while they are young (a migration in another
// process may own them) and removes them once they are old, the binding untouched.
TEST_F(BindingTests, ABindingReadRemovesWhatAKilledMigrationLeft) {
    makePrefix(bottle);
    store.bindRuntime(a, bottle);
    const std::string binding = slurp(bottle.metadataURL());
    // What the prefix holds when no migration has left anything: makePrefix and bindRuntime
    // account for these three names. Other names count as leftovers.
    const std::vector<std::string> clean = {"drive_c", "kestrelwick.json", "system.reg"};
    const auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& name : entries(bottle.prefix))
            if (std::find(clean.begin(), clean.end(), name) == clean.end()) names.push_back(name);
        return names;
    };
    // The four calls that look at the binding without changing it; bindRuntime belongs here
    // because it asks for the runtime already bound. Each has to do the sweep by itself.
    const std::vector<std::pair<std::string, std::function<void()>>> reads = {
        {"recordedRuntime", [&] { EXPECT_EQ(store.recordedRuntime(bottle)->wineBinary, a.wineBinary); }},
        {"boundRuntime", [&] { EXPECT_EQ(store.boundRuntime(bottle)->wineBinary, a.wineBinary); }},
        {"resolvedRuntime", [&] { EXPECT_EQ(store.resolvedRuntime(bottle).wineBinary, a.wineBinary); }},
        {"bindRuntime", [&] { store.bindRuntime(a, bottle); }},
    };
    // Two moments of death times four reads make eight cases on one bottle. Each case must end
    // with its leftovers swept, or the size check of the next one fails.
    for (const bool whileStaging : {true, false}) {
        for (const auto& [readName, read] : reads) {
            SCOPED_TRACE(readName + (whileStaging ? ", killed while staging" : ", killed before the replace"));
            // The migration runs in a child process because SIGKILL gives it no chance to clean
            // up, and the test itself has to survive. The child counts `asked` in its own memory.
            const auto end = test::runInChild([&] {
                int asked = 0;
                store.migrateRuntime(b, bottle, [&](const Bottle&) {
                    ++asked;
                    // The first question comes before anything is staged, so the kill is armed for
                    // the write that follows. At the second question the staged file is complete
                    // and only the backup and the replace remain.
                    if (whileStaging && asked == 1) test::killAtNextFileWrite();
                    if (!whileStaging && asked == 2) ::raise(SIGKILL);
                    return true;
                });
            });
            ASSERT_EQ(end, test::ChildEnd::killed);
            const auto left = leftovers();
            ASSERT_EQ(left.size(), 1u);
            // Two leading dots mark the writer's temporary of the staged file, one dot the
            // finished staged file. The prefix shows that the child died at the intended moment.
            EXPECT_TRUE(left[0].starts_with(whileStaging ? "..kestrelwick.runtime-migration."
                                                         : ".kestrelwick.runtime-migration."))
                << left[0];

            read();
            EXPECT_EQ(leftovers(), left); // young: could be a migration running now
            // One minute back is already old enough for the sweep. Setting the time by hand saves
            // the test from waiting.
            fs::last_write_time(bottle.prefix / left[0], fs::file_time_type::clock::now() - std::chrono::minutes(1));
            read();
            EXPECT_TRUE(leftovers().empty()) << left[0];
            EXPECT_EQ(slurp(bottle.metadataURL()), binding);
        }
    }
}

// A sweep takes the exact names a migration writes, and not while a migration still holds them.
TEST_F(BindingTests, SweepsSpareARunningMigrationAndOtherFiles) {
    makePrefix(bottle);
    store.bindRuntime(a, bottle);
    const std::string uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // Near misses of the two name patterns: no UUID, an extra ending, a lower-case UUID, ten
    // characters instead of twelve, twelve with x and y that are not hex digits, and nothing after
    // the prefix.
    const std::vector<std::string> others = {
        ".kestrelwick.runtime-migration.notes.tmp",
        ".kestrelwick.runtime-migration." + uuid + ".tmp.bak",
        ".kestrelwick.runtime-migration.6f9619ff-8b86-d011-b42d-00c04fc964ff.tmp",
        "..kestrelwick.runtime-migration." + uuid + ".tmp.tmp-0123456789",
        "..kestrelwick.runtime-migration." + uuid + ".tmp.tmp-0123456789xy",
        ".kestrelwick.runtime-migration.",
    };
    // All of them are made old, so that only their names can spare them, not their age.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const auto& name : others) {
        std::ofstream(bottle.prefix / name) << "{}";
        fs::last_write_time(bottle.prefix / name, old);
    }

    // A binding read in the middle of a migration (as from another process) while its staged
    // file is old: the migration still completes.
    int asked = 0;
    // At the second question the staged file exists. Setting its time back makes it look
    // abandoned, so the read that follows would remove it if age alone decided, and the replace
    // would then fail.
    const auto readsMidway = [&](const Bottle&) {
        if (++asked == 2) {
            for (const auto& name : entries(bottle.prefix))
                if (name.starts_with(".kestrelwick.runtime-migration.") &&
                    std::find(others.begin(), others.end(), name) == others.end())
                    fs::last_write_time(bottle.prefix / name, old);
            EXPECT_EQ(store.recordedRuntime(bottle)->wineBinary, a.wineBinary);
        }
        return true;
    };
    ASSERT_TRUE(store.migrateRuntime(b, bottle, readsMidway));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(store.recordedRuntime(bottle)->wineBinary, b.wineBinary);
    // Migrating back gives the sweep one more run over the other files before they are checked.
    ASSERT_TRUE(store.migrateRuntime(a, bottle));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(bottle.prefix / name)) << name;
}

TEST_F(BindingTests, MigrationRebindsWithABackupAndKeepsCreation) {
    makePrefix(bottle);
    store.bindRuntime(a, bottle);
    const std::string previousBytes = slurp(bottle.metadataURL());
    const auto previous = BottleMetadata::decode(previousBytes);

    WineRuntime target = b;
    // Leads to b's executable through bin/../bin. The result and the file must both hold the
    // normalised path, or later comparisons would depend on the spelling.
    target.wineBinary = b.binDirectory / ".." / "bin" / "wine";
    const auto migration = store.migrateRuntime(target, bottle);
    ASSERT_TRUE(migration);
    EXPECT_EQ(migration->previousWineBinary, a.wineBinary);
    EXPECT_EQ(migration->selectedWineBinary, b.wineBinary);
    // The backup must hold the old file byte for byte, not a re-encoded copy.
    EXPECT_EQ(slurp(migration->metadataBackup), previousBytes);
    const std::string backupName = migration->metadataBackup.filename().string();
    // rfind with position 0 can only match at the start, so 0 means that the name begins with this
    // prefix.
    EXPECT_EQ(backupName.rfind("kestrelwick.runtime-backup-", 0), 0u);
    EXPECT_EQ(migration->metadataBackup.parent_path(), bottle.prefix);

    const auto current = BottleMetadata::decode(slurp(bottle.metadataURL()));
    EXPECT_EQ(current.runtimeBin, b.wineBinary.string()); // standardised
    EXPECT_EQ(current.createdAt, previous.createdAt);
    ASSERT_TRUE(current.runtimeMigratedAt);
    EXPECT_TRUE(iso8601::parse(*current.runtimeMigratedAt));

    // Already there: nothing written, no second backup.
    const auto before = entries(bottle.prefix);
    // The plain spelling of b equals the normalised path just recorded, so the result is empty,
    // meaning that no migration took place.
    EXPECT_FALSE(store.migrateRuntime(b, bottle));
    EXPECT_EQ(entries(bottle.prefix), before);
}

// Each refusal needs the earlier obstacle cleared first: the prefix is made, then the metadata
// file, then a valid binding, so that the next check is the one that answers.
TEST_F(BindingTests, MigrationRefusals) {
    EXPECT_EQ(failureKind([&] { store.migrateRuntime(b, bottle); }), BottleError::Kind::notFound);
    makePrefix(bottle);
    // No metadata file.
    EXPECT_EQ(failureKind([&] { store.migrateRuntime(b, bottle); }), BottleError::Kind::invalidRuntimeMetadata);
    std::ofstream(bottle.metadataURL()) << "{}";
    EXPECT_EQ(failureKind([&] { store.migrateRuntime(b, bottle); }), BottleError::Kind::invalidRuntimeMetadata);
    // The unreadable file has to go first, because bindRuntime refuses to overwrite it.
    fs::remove(bottle.metadataURL());
    store.bindRuntime(a, bottle);

    const WineRuntime noServer = makeRuntime(dir / "c", /*withWineserver=*/false);
    try {
        store.migrateRuntime(noServer, bottle);
        ADD_FAILURE();
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::runtimeNotExecutable);
        // The error names the missing wineserver rather than the wine binary, which does exist.
        EXPECT_EQ(error.path(), (noServer.binDirectory / "wineserver").string());
    }

    const auto busy = [](const Bottle&) { return false; };
    EXPECT_EQ(failureKind([&] { store.migrateRuntime(b, bottle, busy); }),
              BottleError::Kind::runtimeMigrationRequiresIdleBottle);

    // Idle at first, busy right before the replace: nothing staged or backed up remains.
    int asked = 0;
    // Returns true for the first question and false for the second, so the refusal comes after
    // staging and the staged file has to be removed again.
    const auto becomesBusy = [&](const Bottle&) { return ++asked == 1; };
    const std::string before = slurp(bottle.metadataURL());
    EXPECT_EQ(failureKind([&] { store.migrateRuntime(b, bottle, becomesBusy); }),
              BottleError::Kind::runtimeMigrationRequiresIdleBottle);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(slurp(bottle.metadataURL()), before);
    EXPECT_EQ(entries(bottle.prefix), (std::vector<std::string>{"drive_c", "kestrelwick.json", "system.reg"}));

    // An idle check that fails passes its error on.
    const auto broken = [](const Bottle&) -> bool { throw std::runtime_error("ps failed"); };
    // A check that cannot answer must not count as idle or busy; the caller gets the original
    // exception type.
    EXPECT_THROW(store.migrateRuntime(b, bottle, broken), std::runtime_error);
}

// The binding file vanishes between the last idle check and the backup: the failure names the
// backup it could not make, and nothing staged is left behind.
TEST_F(BindingTests, MigrationWithoutABackupIsAFileError) {
    makePrefix(bottle);
    store.bindRuntime(a, bottle);
    int asked = 0;
    const auto losesTheFile = [&](const Bottle&) {
        // The second question is the last one before the backup, so the file was still there when
        // the migration read the binding.
        if (++asked == 2) fs::remove(bottle.metadataURL());
        return true;
    };
    try {
        store.migrateRuntime(b, bottle, losesTheFile);
        ADD_FAILURE() << "migrated without a backup";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path().parent_path(), bottle.prefix);
        EXPECT_EQ(error.path().filename().string().rfind("kestrelwick.runtime-backup-", 0), 0u);
        EXPECT_EQ(error.description(), "Could not create the runtime binding backup " + error.path().string() +
                                           ": No such file or directory.");
    }
    // Neither a staged file nor a new kestrelwick.json may remain: a migration without its backup
    // must not put the new binding in place.
    EXPECT_EQ(entries(bottle.prefix), (std::vector<std::string>{"drive_c", "system.reg"}));
}

// Reading through the link is allowed, so asking for the runtime it already names changes nothing.
// A real change is refused, since a rename would replace the link with a regular file.
TEST_F(BindingTests, MigrationRefusesALinkedMetadataFile) {
    makePrefix(bottle);
    const fs::path real = dir / "real.json";
    std::ofstream(real) << BottleMetadata{a.wineBinary.string(), "2026-01-05T10:20:30Z", {}}.encode();
    fs::create_symlink(real, bottle.metadataURL());
    EXPECT_FALSE(store.migrateRuntime(a, bottle)); // already bound to what the file names
    EXPECT_EQ(failureKind([&] { store.migrateRuntime(b, bottle); }), BottleError::Kind::invalidRuntimeMetadata);
    EXPECT_TRUE(fs::is_symlink(bottle.metadataURL()));
}

} // namespace
} // namespace kw
