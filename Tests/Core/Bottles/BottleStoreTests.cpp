/*
 * Follows bottles through the store, from checking a name to creating, listing, reading the
 * binding and deleting. Tests that touch the disk set up a temporary support root first and then
 * find their bottles under KWPaths::bottles(). A scripted runtime takes the place of Wine: a test
 * steers it with small state files written through set(), and calls() tells which commands reached
 * it. A bottle counts only when its creation has finished, so several tests compare exists() and
 * list() with what really lies in the folder.
 */
#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/KWPaths.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Core/Bottles/BottlesTesting.hpp"
#include "Core/Bottles/BottleErrorKind.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempSupportRoot;

using test::ScriptRuntime;

// A store whose idle check answers yes every time, for the tests in which use of the bottle plays
// no part.
BottleManager manager(const WineRuntime& runtime) {
    return BottleManager(runtime, [](const Bottle&) { return true; });
}

// With the registry file the folder passes for an initialised bottle; without it, it stands for
// one that Wine never finished setting up.
void makePrefix(const fs::path& prefix, bool withRegistry = true) {
    fs::create_directories(prefix / "drive_c");
    if (withRegistry) std::ofstream(prefix / "system.reg") << "WINE REGISTRY Version 2\n";
}

// Names of exactly `bytes` bytes: ASCII, and mostly two-byte or three-byte UTF-8 characters.
std::vector<std::string> namesOfBytes(std::size_t bytes) {
    std::string twoByte, threeByte;
    while (twoByte.size() + 2 <= bytes) twoByte += "\u00e9";
    while (threeByte.size() + 3 <= bytes) threeByte += "\u20ac";
    // Pads with ASCII to the exact size. For 255 bytes that is 127 two-byte characters plus one n,
    // and 85 three-byte characters with no padding; for 256 it is 128 with none, and 85 plus one
    // n.
    return {std::string(bytes, 'n'), twoByte + std::string(bytes - twoByte.size(), 'n'),
            threeByte + std::string(bytes - threeByte.size(), 'n')};
}

TEST(BottleStoreTests, NamesMustBeOnePathComponent) {
    // The length 5 is needed for the last name: without it the string would end at the NUL byte
    // and become the acceptable name "ma".
    std::vector<std::string> refused{std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                     std::string("/main"), std::string("ma\0in", 5)};
    for (const auto& name : namesOfBytes(256)) refused.push_back(name);
    for (const std::string& name : refused) {
        try {
            BottleManager::validate(name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const BottleError& error) {
            EXPECT_EQ(error.kind(), BottleError::Kind::invalidName);
        }
    }
    // Three dots are an ordinary name; only one and two dots have a meaning in a path. The names
    // of 255 bytes added below sit exactly on the limit, which counts bytes and not characters.
    std::vector<std::string> accepted{"main", "epic", "launcher-6F9619FF-8B86-D011-B42D-00C04FC964FF", "..."};
    for (const auto& name : namesOfBytes(255)) accepted.push_back(name);
    for (const std::string& name : accepted) EXPECT_NO_THROW(BottleManager::validate(name)) << name;
    try {
        BottleManager::validate("a/b");
    } catch (const BottleError& error) {
        EXPECT_STREQ(error.what(),
                     "Invalid bottle name 'a/b': must be a single non-empty path component (no '/', not '.' or '..').");
    }
}

TEST(BottleStoreTests, ListShowsInitialisedFoldersSortedByName) {
    TempSupportRoot root;
    const auto store = manager(WineRuntime{});
    EXPECT_TRUE(store.list().empty()); // no Bottles folder at all

    const fs::path bottles = KWPaths::bottles();
    for (const char* name : {"b", "a", "B"}) makePrefix(bottles / name);
    // Three entries that must not be listed: a folder without a registry, a plain file, and a link
    // to a complete prefix outside the folder.
    makePrefix(bottles / "half", /*withRegistry=*/false);
    std::ofstream(bottles / "plain-file") << "x";
    makePrefix(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", bottles / "linked");

    std::vector<std::string> names;
    for (const auto& bottle : store.list()) {
        names.push_back(bottle.name);
        EXPECT_EQ(bottle.prefix, bottles / bottle.name);
    }
    // Upper case sorts before lower case because B is 0x42, a is 0x61 and b is 0x62.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));

    // A decomposed "e" + combining acute sorts as the composed letter, after "f".
    const std::string decomposed = "e\xCC\x81";
    makePrefix(bottles / decomposed);
    makePrefix(bottles / "f");
    names.clear();
    for (const auto& bottle : store.list()) names.push_back(bottle.name);
    // The composed letter is U+00E9, above f at 0x66, while the plain bytes start with e at 0x65
    // and would sort before f. The returned name keeps its decomposed spelling, so it still
    // matches the folder.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "f", decomposed}));
}

// Covers both ways to tell the kind: by words in the path and, where the path says nothing, by the
// tools beside the executable.
TEST(BottleStoreTests, RecordedExecutableKindComesFromItsPath) {
    TempSupportRoot root;
    // The path cx/bin/wine tells nothing by itself; cxbottle next to it is what marks this runtime
    // as CrossOver.
    test::writeBottleScript(root / "cx/bin/wine", "#!/bin/sh\n");
    test::writeBottleScript(root / "cx/bin/cxbottle", "#!/bin/sh\n");
    test::writeBottleScript(root / "Game Porting Toolkit/bin/wine", "#!/bin/sh\n");
    test::writeBottleScript(root / "Game Porting Toolkit/bin/wineloader", "#!/bin/sh\n");
    struct Case {
        fs::path wine;
        WineRuntime::Kind kind;
    } cases[] = {
        {"/Applications/CrossOver.app/Contents/SharedSupport/CrossOver/bin/wine64", WineRuntime::Kind::crossover},
        {"/Users/me/Applications/Thing.app/Contents/wswine.bundle/bin/wine", WineRuntime::Kind::crossover},
        {"/Applications/Sikarugir.app/bin/wine", WineRuntime::Kind::crossover},
        {root / "cx/bin/wine", WineRuntime::Kind::crossover},
        {root / "Game Porting Toolkit/bin/wine", WineRuntime::Kind::gptk}, // despite CrossOver's tools beside it
        {"/opt/wine/bin/wine64", WineRuntime::Kind::wine},
    };
    // The executables under /Applications, /Users and /opt are not created here: the kind is
    // worked out without the file having to exist, and the path is passed on unchanged.
    for (const auto& c : cases) {
        const WineRuntime runtime = BottleManager::runtime(c.wine);
        EXPECT_EQ(runtime.kind, c.kind) << c.wine;
        EXPECT_EQ(runtime.wineBinary, c.wine);
        EXPECT_EQ(runtime.binDirectory, c.wine.parent_path());
    }
}

TEST(BottleStoreTests, MetadataFileForm) {
    BottleMetadata metadata{"/opt/wine/bin/wine", "2026-01-05T10:20:30Z", std::nullopt};
    const std::string encoded = metadata.encode();
    // The encoder writes each slash as \/, which JSON allows. The raw string literal keeps those
    // backslashes as they stand.
    EXPECT_NE(encoded.find(R"("runtime_bin":"\/opt\/wine\/bin\/wine")"), std::string::npos) << encoded;
    // A missing migration time leaves the key out altogether instead of writing null, and the text
    // stays on one line.
    EXPECT_EQ(encoded.find("runtime_migrated_at"), std::string::npos);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(BottleMetadata::decode(encoded), metadata);

    // The decoder is more lenient than the encoder: it ignores unknown keys, accepts any key order
    // and reads null as no migration time.
    EXPECT_EQ(BottleMetadata::decode(
                  R"({"extra":1,"runtime_migrated_at":null,"created_at":"c","runtime_bin":"/w"})"),
              (BottleMetadata{"/w", "c", std::nullopt}));
    EXPECT_EQ(BottleMetadata::decode(R"({"runtime_bin":"/w","created_at":"c","runtime_migrated_at":"m"})")
                  .runtimeMigratedAt,
              "m");
    // Missing fields, fields of the wrong type, an array instead of an object, and text that is no
    // JSON must all end in the same exception type.
    for (const char* broken : {"{}", R"({"runtime_bin":"/w"})", R"({"runtime_bin":1,"created_at":"c"})",
                               R"({"runtime_bin":"/w","created_at":"c","runtime_migrated_at":5})", "[]", "not json",
                               ""})
        EXPECT_THROW(BottleMetadata::decode(broken), DecodingError) << broken;
}

// Takes one bottle from unbound to bound, stale and unreadable, and asks the three readers at each
// stage. The store's runtime differs from the bound one, so a silent fallback would show.
TEST(BottleStoreTests, ReadingABindingNeverSubstitutesAnotherRuntime) {
    TempSupportRoot root;
    ScriptRuntime storeRuntime(root / "store");
    ScriptRuntime bound(root / "bound");
    const auto store = manager(storeRuntime.runtime());
    const Bottle bottle = store.bottle("main");
    makePrefix(bottle.prefix);

    // Unbound: the store's runtime.
    EXPECT_FALSE(store.recordedRuntime(bottle));
    // No metadata file is the normal state of an unbound bottle, so both readers return empty and
    // nothing throws.
    EXPECT_FALSE(store.boundRuntime(bottle));
    EXPECT_EQ(store.resolvedRuntime(bottle), storeRuntime.runtime());

    // Bound: that runtime.
    std::ofstream(bottle.metadataURL()) << BottleMetadata{bound.runtime().wineBinary.string(), "t", {}}.encode();
    EXPECT_EQ(store.recordedRuntime(bottle), bound.runtime());
    EXPECT_EQ(store.resolvedRuntime(bottle), bound.runtime());

    // Stale: reported, not replaced by the store's runtime.
    fs::remove(bound.runtime().wineBinary);
    // The three differ here: recordedRuntime returns only an executable that is still there,
    // boundRuntime returns what the file names, and resolvedRuntime throws because its result is
    // meant to be run.
    EXPECT_FALSE(store.recordedRuntime(bottle));
    EXPECT_EQ(store.boundRuntime(bottle), bound.runtime());
    try {
        store.resolvedRuntime(bottle);
        ADD_FAILURE() << "a stale binding resolved";
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::staleRuntimeBinding);
        EXPECT_EQ(error.path(), bound.runtime().wineBinary.string());
    }

    // Unreadable: reported.
    std::ofstream(bottle.metadataURL(), std::ios::trunc) << "{\"runtime_bin\":";
    // recordedRuntime hides the broken file behind an empty result, so a caller that must tell
    // unbound from unreadable needs one of the other two.
    EXPECT_FALSE(store.recordedRuntime(bottle));
    for (const auto& read : {std::function<void()>([&] { store.boundRuntime(bottle); }),
                             std::function<void()>([&] { store.resolvedRuntime(bottle); })}) {
        try {
            read();
            ADD_FAILURE() << "an unreadable binding was read";
        } catch (const BottleError& error) {
            EXPECT_EQ(error.kind(), BottleError::Kind::invalidRuntimeMetadata);
            EXPECT_EQ(error.description(),
                      "Bottle 'main' has an unreadable runtime binding at " + bottle.metadataURL().string() +
                          ". Halvorn will not guess or overwrite it; migrate or repair the bottle explicitly.");
        }
    }
}

// No way from a name to a bottle leaves <support folder>/Bottles/.
TEST(BottleStoreTests, EveryWayFromANameStaysInsideTheStore) {
    TempSupportRoot root;
    ScriptRuntime runtime(root / "rt");
    const auto store = manager(runtime.runtime());
    std::vector<std::string> names{"/etc", "../x", "..", "a/b", ""};
    for (const auto& name : namesOfBytes(256)) names.push_back(name);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::failureKind([&] { store.bottle(name); }), BottleError::Kind::invalidName);
        // Built by hand, the bottle bypasses the check in store.bottle(), so binding and migrating
        // must check the name themselves. With "/etc" the path operator drops the left side
        // altogether, and the prefix becomes /etc.
        const Bottle handMade{name, KWPaths::bottles() / name};
        EXPECT_EQ(test::failureKind([&] { store.bindRuntime(runtime.runtime(), handMade); }),
                  BottleError::Kind::invalidName);
        EXPECT_EQ(test::failureKind([&] { store.migrateRuntime(runtime.runtime(), handMade); }),
                  BottleError::Kind::invalidName);
    }
    // The name "../x" would lead from the Bottles folder to x in the support root, so a folder
    // there would mean that something was written outside the store.
    EXPECT_FALSE(fs::exists(root.path() / "x"));
    EXPECT_FALSE(fs::exists(KWPaths::bottles() / "kestrelwick.json"));
    EXPECT_EQ(store.bottle("main").prefix, KWPaths::bottles() / "main");
}

// A binding file that is not a small regular file is unreadable, at once: a FIFO or a link to a
// device would otherwise hold the reader for ever, and a huge file would be read whole.
TEST(BottleStoreTests, BindingThatIsNoSmallRegularFileIsUnreadable) {
    TempSupportRoot root;
    ScriptRuntime runtime(root / "rt");
    const auto store = manager(runtime.runtime());
    const Bottle bottle = store.bottle("main");
    makePrefix(bottle.prefix);
    // Each case puts another kind of file at the metadata path. The functions capture the bottle
    // and the runtime by reference and run only inside the loop below.
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(bottle.metadataURL().c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", bottle.metadataURL()); }},
        {"300 KiB file", [&] {
             // The JSON is well formed and has both required fields, so nothing but its size can
             // make it unreadable. The stream closes when the function returns, before the read
             // begins.
             std::ofstream out(bottle.metadataURL());
             out << "{\"runtime_bin\":\"" << runtime.runtime().wineBinary.string() << "\",\"created_at\":\"t\",\"x\":\""
                 << std::string(300 * 1024, 'x') << "\"}";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case. For a link this removes the link and not its target, and in
        // the first round there is nothing to remove, which is no error.
        fs::remove(bottle.metadataURL());
        c.make();
        // The read runs in its own thread because a blocked open could not be interrupted from
        // here; the test waits ten seconds for it and then reports a hang.
        auto read = std::async(std::launch::async, [&] {
            return std::make_pair(store.recordedRuntime(bottle).has_value(),
                                  test::failureKind([&] { store.boundRuntime(bottle); }));
        });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Free the reader so that the test can end.
            const int fd = ::open(bottle.metadataURL().c_str(), O_WRONLY | O_NONBLOCK);
            // Opening the write end releases a reader blocked on the FIFO, and closing it gives
            // that reader end of file. With O_NONBLOCK the open fails instead of blocking when
            // there is no reader.
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "the reader hangs";
            read.wait();
            continue;
        }
        const auto [recorded, kind] = read.get();
        EXPECT_FALSE(recorded);
        EXPECT_EQ(kind, BottleError::Kind::invalidRuntimeMetadata);
    }
}

// A creation killed with its Wine processes leaves a half-made prefix: it is no bottle, and the
// next create starts it over.
TEST(BottleStoreTests, InterruptedCreationIsNoBottleAndIsStartedOver) {
    TempSupportRoot root;
    ScriptRuntime runtime(root / "rt");
    // Makes the scripted wineboot stay running, so that the creation can be killed while it is
    // under way.
    runtime.set("hang", "");
    const auto store = manager(runtime.runtime());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test runner: exceptions are swallowed and _exit ends it
    // without running destructors, which would otherwise clean up the parent's temporary folder
    // too.
    if (child == 0) {
        try {
            store.create("main");
        } catch (...) {
        }
        ::_exit(0);
    }
    const Bottle bottle = store.bottle("main");
    const fs::path wineboot = runtime.root / "state/wineboot.pid";
    // Waits up to 500 times 10 ms, about five seconds, for the script to report its process id.
    // Killing any earlier could hit the creation before Wine had started.
    for (int i = 0; i < 500 && !fs::exists(wineboot); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(wineboot));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::kill(std::stoi(test::slurp(wineboot)), SIGKILL);
    // The files that mark a complete prefix are already there, so they cannot tell a half-made
    // bottle from a finished one. That is what the creation marker is for.
    ASSERT_TRUE(fs::exists(bottle.driveC()));
    ASSERT_TRUE(fs::exists(bottle.prefix / "system.reg"));

    EXPECT_FALSE(bottle.exists());
    EXPECT_EQ(store.list(), std::vector<Bottle>{});

    // Without this the second creation would hang as the first one did.
    fs::remove(runtime.root / "state/hang");
    std::vector<std::string> lines;
    store.create("main", "win10", [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(bottle.exists());
    EXPECT_FALSE(fs::exists(bottle.prefix / "half-made")); // the earlier attempt's files are gone
    // The marker goes once the creation has succeeded; as long as it exists, the bottle does not
    // count as existing.
    EXPECT_FALSE(fs::exists(bottle.creationMarkerURL()));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "==> Starting over an interrupted creation of main"), lines.end());
    EXPECT_EQ(store.list(), std::vector<Bottle>{bottle});
}

TEST(BottleStoreTests, CreateInitialisesAndBindsOnce) {
    TempSupportRoot root;
    ScriptRuntime runtime(root / "rt");
    runtime.set("exit", "3"); // the exit code alone decides nothing
    const auto store = manager(runtime.runtime());
    std::vector<std::string> lines;
    const Bottle bottle = store.create("main", "win10", [&](const std::string& line) { lines.push_back(line); });

    EXPECT_TRUE(bottle.exists());
    EXPECT_EQ(bottle.prefix, KWPaths::bottles() / "main");
    // The exact text fixes both the order and the number of commands: the prefix is initialised
    // first, and only then is the Windows version set.
    EXPECT_EQ(runtime.calls(), "wine wineboot --init\nwine winecfg -v win10\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "==> Initializing Wine prefix (wineboot) \u2014 first run takes a minute");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "==> Setting Windows version to win10"), lines.end());
    const auto metadata = BottleMetadata::decode(test::slurp(bottle.metadataURL()));
    EXPECT_EQ(metadata.runtimeBin, runtime.runtime().wineBinary.string());
    EXPECT_FALSE(metadata.runtimeMigratedAt);
    EXPECT_EQ(store.list(), std::vector<Bottle>{bottle});

    // Creating again with the same runtime keeps the first binding as written.
    const std::string before = test::slurp(bottle.metadataURL());
    // The file holds its creation time, so equal bytes show that the first record was kept and not
    // written anew.
    store.create("main");
    EXPECT_EQ(test::slurp(bottle.metadataURL()), before);
}

// Wine's setup of a new bottle that goes on past wineboot (its 32-bit half, slow where an emulator
// runs it) holds the creation until it ends; one that never ends within the bound is stopped and
// the creation fails, leaving no bottle to run a program in beside it.
TEST(BottleStoreTests, CreateWaitsForItsSessionAndFailsWhenItDoesNotEnd) {
    TempSupportRoot root;
    ScriptRuntime runtime(root / "rt");
    // The server's wait lasts as long as the state file says; its stop is recorded.
    test::writeBottleScript(runtime.root / "bin/wineserver", R"SH(#!/bin/sh
state="$(dirname "$0")/../state"
case "$1" in
  -w|--wait) [ -f "$state/session" ] && exec sleep "$(cat "$state/session")"; exit 0 ;;
  -k) echo stopped >> "$state/server-stops" ;;
esac
exit 0
)SH");
    // The session lasts two seconds and the store below waits up to thirty, so the creation
    // succeeds without stopping the server. The third constructor argument is that limit in
    // seconds.
    runtime.set("session", "2");
    const BottleManager patient(runtime.runtime(), [](const Bottle&) { return true; }, 30);
    EXPECT_TRUE(patient.create("first").exists());
    EXPECT_FALSE(fs::exists(runtime.root / "state/server-stops"));

    // Now the session would last sixty seconds against a limit of one, so the creation has to give
    // up, stop the server and report the time it waited.
    runtime.set("session", "60");
    const BottleManager store(runtime.runtime(), [](const Bottle&) { return true; }, 1);
    try {
        store.create("second");
        ADD_FAILURE() << "a bottle was made while its creation's session still ran";
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::initializationFailed);
        EXPECT_EQ(error.detail(), "Wine was still setting the bottle up after 1 s, and was stopped.");
    }
    EXPECT_TRUE(fs::exists(runtime.root / "state/server-stops"));
    EXPECT_FALSE(store.bottle("second").exists());
    // The marker stays behind on purpose, because the prefix may be incomplete.
    EXPECT_TRUE(fs::exists(store.bottle("second").creationMarkerURL())); // the next creation starts over
}

TEST(BottleStoreTests, CreateRefusesToRebindAnExistingBottle) {
    TempSupportRoot root;
    ScriptRuntime first(root / "first");
    ScriptRuntime second(root / "second");
    // Two stores with different runtimes share the same bottles folder; the first one leaves a
    // finished and bound bottle for the second to run into.
    manager(first.runtime()).create("main");
    const fs::path metadata = KWPaths::bottles() / "main/kestrelwick.json";
    const std::string before = test::slurp(metadata);

    try {
        manager(second.runtime()).create("main");
        ADD_FAILURE() << "rebound an existing bottle";
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::runtimeAlreadyBound);
        // existing() is the executable in the file and requested() the one of the refusing store,
        // so swapping the two would be noticed.
        EXPECT_EQ(error.existing(), first.runtime().wineBinary.string());
        EXPECT_EQ(error.requested(), second.runtime().wineBinary.string());
    }
    EXPECT_EQ(test::slurp(metadata), before);
    EXPECT_EQ(second.calls(), ""); // refused before Wine touched the prefix
}

TEST(BottleStoreTests, CreateFailsWhenWinebootLeavesNoRegistry) {
    TempSupportRoot root;
    ScriptRuntime runtime(root / "rt");
    runtime.set("no-registry", "");
    // Longer than the 800 characters that the error quotes, with a distinct ending, so the test
    // can tell the last part of the output from the first.
    const std::string longOutput = std::string(900, 'x') + "END";
    runtime.set("output", longOutput);
    try {
        manager(runtime.runtime()).create("main");
        ADD_FAILURE() << "created a prefix without a registry";
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::initializationFailed);
        // The script's output is 903 characters plus a newline, 904 in all, so the tail starts at
        // 104 and holds 796 x, END and the newline: exactly 800.
        const std::string expectedTail = (longOutput + "\n").substr(longOutput.size() + 1 - 800);
        EXPECT_EQ(error.detail(), "wineboot exit code 0, registry missing. Log tail:\n" + expectedTail);
    }
    EXPECT_TRUE(fs::exists(KWPaths::bottles() / "main/drive_c"));        // the folder stays
    // The binding is written only after a successful setup, so a failed one leaves the bottle free
    // for any runtime.
    EXPECT_FALSE(fs::exists(KWPaths::bottles() / "main/kestrelwick.json")); // unbound
}

TEST(BottleStoreTests, CreateFailsWhenTheBindingCannotBeWritten) {
    TempSupportRoot root;
    ScriptRuntime runtime(root / "rt");
    // The scripted Wine puts a folder at the metadata path during the creation, so the path is
    // still free when create starts and the trouble shows only at the binding.
    runtime.set("block-metadata", ""); // something else occupies kestrelwick.json
    try {
        manager(runtime.runtime()).create("main");
        ADD_FAILURE() << "returned a bottle without its binding";
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::invalidRuntimeMetadata);
    }
    // The folder in the way is left alone; the creation reports it and does not delete what it did
    // not make.
    EXPECT_TRUE(fs::is_directory(KWPaths::bottles() / "main/kestrelwick.json"));
}

TEST(BottleStoreTests, DeleteIsGuardedAndConfined) {
    TempSupportRoot root;
    ScriptRuntime runtime(root / "rt");
    bool idle = false;
    // The idle check captures the flag by reference, so changing `idle` later changes the answer
    // of the same store.
    const BottleManager store(runtime.runtime(), [&](const Bottle&) { return idle; });
    makePrefix(KWPaths::bottles() / "main");

    try {
        store.delete_("main");
        ADD_FAILURE() << "deleted a bottle in use";
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::bottleInUse);
    }
    // The refusal must come before anything is removed, so the registry file is still in place.
    EXPECT_TRUE(fs::exists(KWPaths::bottles() / "main/system.reg"));

    idle = true;
    store.delete_("main");
    EXPECT_FALSE(fs::exists(KWPaths::bottles() / "main"));

    // The folder is already gone, and deleting it again is an error rather than a silent success.
    try {
        store.delete_("main");
        ADD_FAILURE();
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::notFound);
        EXPECT_STREQ(error.what(), "Bottle 'main' does not exist.");
    }

    makePrefix(root / "outside");
    // The name is a valid single component, so the name check lets it pass. Only resolving the
    // link shows that the folder lies outside the store.
    fs::create_directory_symlink(root / "outside", KWPaths::bottles() / "escape");
    try {
        store.delete_("escape");
        ADD_FAILURE();
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::unsafeDeletePath);
        // The error carries the resolved path. canonical() is needed on the expected side as well,
        // because the temporary folder may itself be reached through a link.
        EXPECT_EQ(error.path(), fs::canonical(root / "outside").string());
    }
    EXPECT_TRUE(fs::exists(root / "outside/system.reg"));
    EXPECT_THROW(store.delete_(".."), BottleError);
}

} // namespace
} // namespace kw
