// The in-memory preferences store on real files: a damaged file of each kind starts on defaults,
// kept aside with one log line; writes reach the disk in order, several at once in one write, in
// the same bytes the file-backed defaults write, merged with another process's names; a held lock
// delays the write but never the caller, and a close waits a bounded time.

#include "Preferences/PreferencesStore.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Support/FullFileSystem.hpp"
#include "Support/LockHolder.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr StringPreferenceKey appearanceKey{"appearance.preference"};
constexpr BoolPreferenceKey markerKey{"migration.marker"};
constexpr DataPreferenceKey geometryKey{"window.geometry"};

// A log that tests read.
struct CapturedLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    PreferencesStore::LogLine sink() {
        return [this](const std::string& line) {
            const std::lock_guard guard(mutex);
            lines.push_back(line);
        };
    }
    std::vector<std::string> read() {
        const std::lock_guard guard(mutex);
        return lines;
    }
};

class PreferencesStoreTests : public ::testing::Test {
protected:
    std::shared_ptr<PreferencesStore> open(std::chrono::milliseconds coalescing = 30ms) {
        PreferencesStore::Options options;
        options.folder = where;
        options.log = log.sink();
        options.coalescing = coalescing;
        options.retryInterval = 10ms;
        options.failedWriteBackoff = 20ms;
        return PreferencesStore::open(domain, options);
    }
    fs::path file() const { return where / (domain + ".json"); }
    // The entries left beside the preferences file, other than it and its lock.
    std::vector<fs::path> keptAside() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(where)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(domain + ".json.damaged-", 0) == 0) found.push_back(entry.path());
        }
        return found;
    }

    kw::test::TempDir folder{"prefs-store"};
    fs::path where = folder.path();  // the store's folder
    std::string domain = "org.example.prefs";
    CapturedLog log;
};

// Each kind of damage: the start goes on with defaults, one line says what happened, the entry is
// kept aside as it was (a folder stays a folder, a link a link), and the next write makes a good file.
TEST_F(PreferencesStoreTests, ADamagedFileStartsOnDefaultsAndIsKeptAside) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        fs::file_type keptAs;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"random bytes", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << std::string("\x93\x01\xff{\"a\x00", 7) << "garbage"; },
         fs::file_type::regular, "not valid JSON"},
        {"truncated", [](const fs::path& f) { std::ofstream(f) << "{\n  \"appearance.preference\": {\n    \"string\": \"da"; },
         fs::file_type::regular, "not valid JSON"},
        {"not an object", [](const fs::path& f) { std::ofstream(f) << "[true]\n"; }, fs::file_type::regular,
         "the top level is not an object"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, fs::file_type::directory, "not a regular file"},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, fs::file_type::fifo,
         "not a regular file"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, fs::file_type::symlink,
         "not a regular file"},
        {"over 4 MiB", [](const fs::path& f) {
             std::ofstream(f) << "{\"padding\": {\"string\": \"" << std::string(storedRecordLimitBytes, 'x') << "\"}}";
         },
         fs::file_type::regular, "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.path());
        fs::create_directories(folder.path());
        log.lines.clear();
        c.make(file());

        auto store = open();
        EXPECT_EQ(store->loaded(), PreferencesStore::Loaded::damaged);
        UserDefaults defaults = store->defaults();
        EXPECT_EQ(defaults.string(appearanceKey), std::nullopt);
        const auto lines = log.read();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(file().string()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("starting with default preferences"), std::string::npos) << lines[0];

        const auto aside = keptAside();
        ASSERT_EQ(aside.size(), 1u);
        ASSERT_TRUE(store->setAside().has_value());
        EXPECT_EQ(*store->setAside(), aside[0]);
        EXPECT_NE(lines[0].find(aside[0].string()), std::string::npos) << lines[0];
        EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.keptAs);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file())));

        defaults.setString(appearanceKey, "dark");
        ASSERT_TRUE(store->flush(30s));
        EXPECT_EQ(UserDefaults(domain, folder.path()).string(appearanceKey), "dark");
        EXPECT_EQ(log.read().size(), 1u);
    }
}

// A missing file is no damage: defaults, nothing logged, nothing set aside, nothing written.
TEST_F(PreferencesStoreTests, AMissingFileIsDefaultsWithoutALine) {
    auto store = open();
    EXPECT_EQ(store->loaded(), PreferencesStore::Loaded::absent);
    EXPECT_TRUE(store->flush(5s));
    EXPECT_TRUE(store->close());
    EXPECT_TRUE(log.read().empty());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(store->writesMade(), 0u);
}

// What the file-backed defaults wrote reads the same through the store, and what the store writes
// is the very bytes the file-backed defaults would have written: stored files keep working both ways.
TEST_F(PreferencesStoreTests, TheFileIsTheOneTheFileBackedDefaultsWrite) {
    kw::test::TempDir other("prefs-store-reference");
    const auto fill = [](UserDefaults& d) {
        d.setString(appearanceKey, "light");
        d.setBoolean(markerKey, true);
        d.setData(geometryKey, std::string("\x01\x02\xff\x00geometry", 12));
        d.setDictionary(DictionaryPreferenceKey{"perGameEngine"}, nlohmann::json{{"70", "dxvk"}});
        d.remove("engineOverride");
    };
    UserDefaults reference(domain, other.path());
    reference.setString(StringPreferenceKey{"engineOverride"}, "dxmt");
    fill(reference);

    UserDefaults(domain, folder.path()).setString(StringPreferenceKey{"engineOverride"}, "dxmt");
    auto store = open();
    EXPECT_EQ(store->loaded(), PreferencesStore::Loaded::file);
    UserDefaults defaults = store->defaults();
    EXPECT_EQ(defaults.string(StringPreferenceKey{"engineOverride"}), "dxmt");
    fill(defaults);
    ASSERT_TRUE(store->flush(30s));
    EXPECT_EQ(kw::test::slurp(file()), kw::test::slurp(other / (domain + ".json")));
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(defaults.data(geometryKey), std::string("\x01\x02\xff\x00geometry", 12));
    EXPECT_FALSE(defaults.contains("engineOverride"));
}

// Writes land in memory at once and reach the disk in order: the last value wins, quick writes
// make one file write, and a change made while another process's names appeared keeps them.
TEST_F(PreferencesStoreTests, WritesAreCoalescedInOrderAndMergedWithOtherWriters) {
    // Gathering for an hour: only the flush writes, so what counts as "quick" does not depend on
    // how busy the machine is.
    auto store = open(std::chrono::hours(1));
    UserDefaults defaults = store->defaults();
    for (const char* value : {"light", "dark", "system", "light", "dark"}) defaults.setString(appearanceKey, value);
    defaults.setBoolean(markerKey, true);
    EXPECT_EQ(defaults.string(appearanceKey), "dark");  // from memory, before any write
    // Another process writes a name of its own meanwhile, and one this process also changes.
    UserDefaults outside(domain, folder.path());
    outside.setString(StringPreferenceKey{"elsewhere"}, "kept");
    outside.setBoolean(markerKey, false);
    ASSERT_TRUE(store->flush(30s));
    EXPECT_EQ(store->writesMade(), 1u);
    EXPECT_EQ(outside.string(appearanceKey), "dark");
    EXPECT_EQ(outside.booleanValue(markerKey), true);
    EXPECT_EQ(outside.string(StringPreferenceKey{"elsewhere"}), "kept");

    // A removal is a change like any other.
    defaults.remove(appearanceKey.name);
    ASSERT_TRUE(store->flush(30s));
    EXPECT_FALSE(outside.contains(appearanceKey.name));
    EXPECT_EQ(outside.string(StringPreferenceKey{"elsewhere"}), "kept");
    EXPECT_EQ(store->writesMade(), 2u);
}

// Text that is not UTF-8 is refused where it is stored, as the file-backed defaults refuse it,
// and nothing changes.
TEST_F(PreferencesStoreTests, AValueThatCannotBeStoredIsRefusedAtOnce) {
    auto store = open();
    UserDefaults defaults = store->defaults();
    defaults.setString(appearanceKey, "dark");
    try {
        defaults.setString(appearanceKey, std::string("\xff\xfe"));
        FAIL() << "stored text that is not UTF-8";
    } catch (const UserDefaultsError& error) {
        EXPECT_EQ(error.kind(), UserDefaultsError::Kind::writeFailed);
    }
    EXPECT_EQ(defaults.string(appearanceKey), "dark");
    ASSERT_TRUE(store->flush(30s));
    EXPECT_EQ(UserDefaults(domain, folder.path()).string(appearanceKey), "dark");
}

// A change that would make the document larger than a reader takes in is refused where it is
// stored, before memory changes, so the file on disk stays readable with every other value.
TEST_F(PreferencesStoreTests, AChangeThatWouldGrowPastTheReadBoundIsRefusedAtOnce) {
    auto store = open();
    UserDefaults defaults = store->defaults();
    defaults.setString(appearanceKey, "dark");
    try {
        defaults.setData(geometryKey, std::string(3 * 1024 * 1024, 'g'));
        FAIL() << "stored a document that cannot be read back";
    } catch (const UserDefaultsError& error) {
        EXPECT_EQ(error.kind(), UserDefaultsError::Kind::writeFailed);
        EXPECT_NE(std::string(error.what()).find("4 MiB that can be read back"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(defaults.contains(geometryKey.name));
    defaults.setData(geometryKey, std::string(1024 * 1024, 'g'));
    ASSERT_TRUE(store->flush(30s));
    const UserDefaults outside(domain, folder.path());
    EXPECT_EQ(outside.string(appearanceKey), "dark");
    EXPECT_EQ(outside.data(geometryKey)->size(), 1024u * 1024u);
    EXPECT_TRUE(log.read().empty());
}

// One value with bytes that are not UTF-8 is left out at the start; the others load, nothing is
// set aside, and the next write of another name puts that value back byte for byte.
TEST_F(PreferencesStoreTests, AValueWithBytesThatAreNotUTF8IsLeftOutAndKeptByteForByte) {
    fs::create_directories(folder.path());
    const std::string undecodable = "\"window.geometry\": {\"string\": \"bad \xc0\xaf\"}";
    std::ofstream(file()) << "{\"appearance.preference\": {\"string\": \"dark\"}, " << undecodable << "}";
    auto store = open();
    EXPECT_EQ(store->loaded(), PreferencesStore::Loaded::file);
    UserDefaults defaults = store->defaults();
    EXPECT_EQ(defaults.string(appearanceKey), "dark");
    EXPECT_FALSE(defaults.contains(geometryKey.name));
    EXPECT_TRUE(keptAside().empty());

    defaults.setBoolean(markerKey, true);
    ASSERT_TRUE(store->flush(30s));
    const std::string written = kw::test::slurp(file());
    EXPECT_NE(written.find(undecodable), std::string::npos) << written;
    // Every other reader takes the rest, and the value still reads as absent.
    UserDefaults outside(domain, folder.path());
    EXPECT_EQ(outside.string(appearanceKey), "dark");
    EXPECT_TRUE(outside.boolean(markerKey));
    EXPECT_FALSE(outside.contains(geometryKey.name));

    // A write of its own name replaces it.
    defaults.setData(geometryKey, "geometry");
    ASSERT_TRUE(store->flush(30s));
    EXPECT_EQ(kw::test::slurp(file()).find(undecodable), std::string::npos);
    EXPECT_EQ(outside.data(geometryKey), "geometry");
    EXPECT_TRUE(log.read().empty());
}

// While another process holds the lock the caller never waits: the value is there in memory, a
// flush times out, and the write lands once the lock is free. A close while it stays held gives
// up within its bound and says so.
TEST_F(PreferencesStoreTests, AHeldLockDelaysTheWriteButNeverTheCaller) {
    const fs::path lockFile = FileUserDefaultsStorage::lockFile(file(), domain);
    fs::create_directories(folder.path());
    auto store = open();
    UserDefaults defaults = store->defaults();
    {
        std::optional<kw::test::LockHolder> holder(std::in_place, lockFile);
        defaults.setString(appearanceKey, "dark");
        EXPECT_EQ(defaults.string(appearanceKey), "dark");
        EXPECT_FALSE(store->flush(200ms));
        EXPECT_FALSE(fs::exists(file()));
        holder.reset();
        EXPECT_TRUE(store->flush(30s));
        EXPECT_EQ(UserDefaults(domain, folder.path()).string(appearanceKey), "dark");
    }
    kw::test::LockHolder holder(lockFile);
    defaults.setString(appearanceKey, "light");
    EXPECT_FALSE(store->close(100ms));
    // The worker says so as it leaves (on a busy machine, after close() stopped waiting for it).
    for (int tries = 0; tries < 3000 && log.read().empty(); ++tries) std::this_thread::sleep_for(10ms);
    const auto lines = log.read();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("another program holds the preferences lock"), std::string::npos) << lines[0];
    // After the close, changes stay in memory only.
    defaults.setString(appearanceKey, "system");
    EXPECT_EQ(defaults.string(appearanceKey), "system");
    EXPECT_EQ(UserDefaults(domain, folder.path()).string(appearanceKey), "dark");
}

// A file damaged after the start (another program) is kept aside too when this process writes,
// and the write goes on with what this process changed.
TEST_F(PreferencesStoreTests, AFileDamagedAfterTheStartIsKeptAsideAtTheWrite) {
    UserDefaults(domain, folder.path()).setString(appearanceKey, "light");
    auto store = open();
    EXPECT_EQ(store->loaded(), PreferencesStore::Loaded::file);
    std::ofstream(file(), std::ios::trunc) << "{\"broken";
    UserDefaults defaults = store->defaults();
    defaults.setBoolean(markerKey, true);
    ASSERT_TRUE(store->flush(30s));
    UserDefaults reader(domain, folder.path());
    EXPECT_EQ(reader.booleanValue(markerKey), true);
    EXPECT_EQ(reader.string(appearanceKey), std::nullopt);
    ASSERT_EQ(keptAside().size(), 1u);
    EXPECT_EQ(kw::test::slurp(keptAside()[0]), "{\"broken");
    ASSERT_EQ(log.read().size(), 1u);
}

// A document followed by more bytes (after a NUL byte, where reading stops) is read as it is; the
// first save, which drops those bytes, keeps the file as it was first and says so in one line.
TEST_F(PreferencesStoreTests, BytesAfterTheDocumentAreKeptAsideBeforeTheFirstSave) {
    using namespace std::string_literals;
    const std::string original = "{\"appearance.preference\": {\"string\": \"light\"}}\0notes of another program"s;
    {
        std::ofstream out(file(), std::ios::binary);
        out << original;
    }
    auto store = open();
    EXPECT_EQ(store->loaded(), PreferencesStore::Loaded::file);
    UserDefaults defaults = store->defaults();
    EXPECT_EQ(defaults.string(appearanceKey), "light");
    EXPECT_TRUE(keptAside().empty());
    EXPECT_TRUE(log.read().empty());

    defaults.setBoolean(markerKey, true);
    ASSERT_TRUE(store->flush(30s));
    ASSERT_EQ(keptAside().size(), 1u);
    EXPECT_EQ(kw::test::slurp(keptAside()[0]), original);
    const auto lines = log.read();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(file().string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(keptAside()[0].string()), std::string::npos) << lines[0];
    UserDefaults reader(domain, folder.path());
    EXPECT_EQ(reader.string(appearanceKey), "light");
    EXPECT_EQ(reader.booleanValue(markerKey), true);

    // The file saved is whole: later saves copy nothing and say nothing.
    defaults.setString(appearanceKey, "dark");
    ASSERT_TRUE(store->flush(30s));
    EXPECT_EQ(keptAside().size(), 1u);
    EXPECT_EQ(log.read().size(), 1u);
}

// On a full disk the worker tries again and again: the copy of a file with bytes after its document
// is made once, and the failure is said once (again once it changed, after a save), with the quit's
// sentence ending once.
TEST_F(PreferencesStoreTests, AFullDiskKeepsOneCopyAndSaysTheFailureOnce) {
    using namespace std::string_literals;
    kw::test::FullFileSystem disk;
    if (disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
    where = disk.path();
    const std::string original = "{\"appearance.preference\": {\"string\": \"light\"}}\0notes of another program"s;
    writeFileAtomically(file(), original);
    disk.fill();

    // Every write the worker tries (counted, so that the test waits for retries, not for time).
    std::atomic<int> tries{0};
    StepBoundary::setHookForTesting([&tries](std::string_view boundary) {
        if (boundary == "preferences.write.begin") ++tries;
    });
    struct HookReset {
        ~HookReset() { StepBoundary::setHookForTesting({}); }
    } hookReset;
    const auto waitUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        return done();
    };
    const auto triesReach = [&tries](int count) { return [&tries, count] { return tries >= count; }; };
    const std::string noSpace = ": No space left on device.";

    auto store = open();
    UserDefaults defaults = store->defaults();
    defaults.setBoolean(markerKey, true);
    ASSERT_TRUE(waitUntil(triesReach(4))) << "the worker stopped trying";
    ASSERT_EQ(keptAside().size(), 1u);
    EXPECT_EQ(kw::test::slurp(keptAside()[0]), original);
    EXPECT_EQ(kw::test::slurp(file()), original);
    auto lines = log.read();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("kept as " + keptAside()[0].string()), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("Could not save the preferences file " + file().string()) &&
                lines[1].ends_with(noSpace))
        << lines[1];

    // With room again the save goes through; the copy stays the one copy.
    disk.release();
    ASSERT_TRUE(store->flush(30s));
    EXPECT_EQ(UserDefaults(domain, where).booleanValue(markerKey), true);
    EXPECT_EQ(keptAside().size(), 1u);
    EXPECT_EQ(log.read().size(), 2u);

    disk.fill();
    tries = 0;
    defaults.setString(appearanceKey, "dark");
    ASSERT_TRUE(waitUntil(triesReach(3))) << "the worker stopped trying";
    EXPECT_FALSE(store->close(50ms));
    // The quit's line comes from the worker, which a close waits for only so long.
    EXPECT_TRUE(waitUntil([&] { return log.read().size() >= 4; }));
    lines = log.read();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[2].ends_with(noSpace)) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("Quitting without saving the latest preferences to " + file().string()) &&
                lines[3].ends_with(noSpace))
        << lines[3];
    EXPECT_EQ(keptAside().size(), 1u);
}

}  // namespace
}  // namespace kw::app
