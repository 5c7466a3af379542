#include "Foundation/AtomicFile.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;

namespace {

size_t entriesIn(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

} // namespace

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFiles) {
    test::TempDir dir;
    fs::path target = dir / "record.json";
    writeFileAtomically(target, "first");
    writeFileAtomically(target, "second", 0600);
    EXPECT_EQ(readFile(target), "second");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, ABatchWritesEveryRecordAndAFailureLeavesNoTemporary) {
    test::TempDir dir;
    writeFileAtomically(dir / "a.json", "old a");
    writeFilesAtomically(dir.path(), {{"a.json", "new a"}, {"b.json", "new b"}}, FolderSync::now, 0600);
    EXPECT_EQ(readFile(dir / "a.json"), "new a");
    EXPECT_EQ(readFile(dir / "b.json"), "new b");
    EXPECT_EQ(entriesIn(dir.path()), 2u);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "b.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second destination is a folder: the first is already replaced, the rest of the batch
    // leaves no temporary behind.
    fs::create_directory(dir / "folder");
    EXPECT_THROW(writeFilesAtomically(dir.path(), {{"a.json", "newer a"}, {"folder", "x"}, {"c.json", "c"}}), FileError);
    EXPECT_EQ(readFile(dir / "a.json"), "newer a");
    EXPECT_FALSE(fs::exists(dir / "c.json"));
    EXPECT_EQ(entriesIn(dir.path()), 3u);
}

TEST(AtomicFile, AStagedWriteShowsOnlyOncePublishedAndLeavesNothingWhenDropped) {
    test::TempDir dir;
    const fs::path target = dir / "record.json";
    writeFileAtomically(target, "old");
    {
        StagedFileWrite staged(target, "new", 0600);
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(entriesIn(dir.path()), 2u); // the record and its temporary
        staged.publish();
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(entriesIn(dir.path()), 1u);
        EXPECT_THROW(staged.publish(), FileError);
    }
    EXPECT_EQ(readFile(target), "new");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Dropped unpublished, or failing to publish: the record keeps its bytes, no temporary stays.
    { StagedFileWrite dropped(target, "never"); }
    fs::create_directory(dir / "folder");
    {
        StagedFileWrite blocked(dir / "folder", "x");
        EXPECT_THROW(blocked.publish(), FileError);
    }
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(entriesIn(dir.path()), 2u);
    EXPECT_THROW(StagedFileWrite(dir / "missing" / "x.json", "x"), FileError);
}

TEST(AtomicFile, FailedWriteKeepsTheOldFileAndCleansUp) {
    test::TempDir dir;
    fs::path target = dir / "record.json";
    writeFileAtomically(target, "kept");
    // A destination that is a folder cannot be replaced by a file.
    fs::create_directory(dir / "folder");
    EXPECT_THROW(writeFileAtomically(dir / "folder", "x"), FileError);
    EXPECT_EQ(readFile(target), "kept");
    EXPECT_EQ(entriesIn(dir.path()), 2u);
    // A missing parent folder is an error, not a silent create.
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "x.json", "x"), FileError);
}

TEST(AtomicFile, ExclusiveWriteHasExactlyOneWinner) {
    test::TempDir dir;
    fs::path target = dir / "binding.json";
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (writeFileExclusively(target, "writer " + std::to_string(i))) ++winners;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(readFile(target).rfind("writer ", 0), 0u);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// Writers killed mid-write leave ".<name>.tmp-<hex>" files; the next write of that record removes
// them, but never one a living writer holds or one made a moment ago.
// Whether a writer of record.json has a temporary in `folder` now.
bool hasTemporary(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind(".record.json.tmp-", 0) == 0) return true;
    return false;
}

TEST(AtomicFile, NextWriteRemovesTemporariesOfKilledWriters) {
    test::TempDir dir;
    const fs::path target = dir / "record.json";
    const std::string big(1 << 20, 'r');
    int left = 0;
    for (int kill = 0; kill < 40; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            writeFileAtomically(target, big);
            [[maybe_unused]] const auto written = ::write(ready[1], "r", 1);
            for (;;) writeFileAtomically(target, big);
        }
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        // Kill while a write is under way, at a point that moves from kill to kill. A blind delay
        // alone can fall, every time on a loaded machine, where the writer was not running at all.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!hasTemporary(dir.path()) && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(397 * kill % 1000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path() != target) {
            ++left;
            fs::last_write_time(entry.path(), old);
        }
    EXPECT_GT(left, 0) << "no kill hit a write in progress";
    // A writer still at work: its temporary is locked.
    const fs::path held = dir / ".record.json.tmp-00000000beef";
    std::ofstream(held) << "partial";
    fs::last_write_time(held, old);
    const int holder = ::open(held.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // One just made, before its writer had locked it.
    const fs::path fresh = dir / ".record.json.tmp-00000000f00d";
    std::ofstream(fresh) << "partial";
    // Another record's temporary is not this writer's business.
    const fs::path other = dir / ".other.json.tmp-0123456789ab";
    std::ofstream(other) << "x";
    fs::last_write_time(other, old);

    writeFileAtomically(target, "whole");
    EXPECT_EQ(readFile(target), "whole");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".other.json.tmp-0123456789ab", ".record.json.tmp-00000000beef",
                                               ".record.json.tmp-00000000f00d", "record.json"}))
        << left << " temporaries were left by the kills";
    ::close(holder);
}

TEST(AtomicFile, RecordsAreReadOnlyFromSmallRegularFiles) {
    test::TempDir dir;
    dir.write("small", "{}");
    dir.write("large", std::string(2000, 'x'));
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("small", dir / "link-to-small");
    EXPECT_EQ(readRecordFile(dir / "small", 1000), "{}");
    EXPECT_EQ(readRecordFile(dir / "link-to-small", 1000), "{}");
    EXPECT_EQ(readRecordFile(dir / "large", 2000).size(), 2000u);
    for (const char* name : {"large", "folder", "fifo", "zero", "missing"})
        EXPECT_THROW(readRecordFile(dir / name, 1000), FileError) << name;
}

TEST(AtomicFile, ARecordNotWrittenYetIsNoneAndEveryOtherFailureThrowsAsTheReader) {
    test::TempDir dir;
    dir.write("small", "{}");
    dir.write("large", std::string(2000, 'x'));
    dir.write("plain-file", "x");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("missing", dir / "dangling");

    const auto thrownBy = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const FileError& error) {
            return error.what();
        }
        return "(nothing thrown)";
    };
    // Absent: the file, a folder on its way, or the target of a link.
    for (const char* name : {"missing", "no-folder/missing", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readRecordFileIfPresent(dir / name, 1000), std::nullopt);
        EXPECT_NE(thrownBy([&] { readRecordFile(dir / name, 1000); }), "(nothing thrown)");
    }
    EXPECT_EQ(readRecordFileIfPresent(dir / "small", 1000), "{}");
    EXPECT_EQ(readRecordFileIfPresent(dir / "large", 2000)->size(), 2000u);
    // Present but not a record to read: the same error, word for word.
    for (const char* name : {"large", "folder", "fifo", "zero", "plain-file/below"}) {
        SCOPED_TRACE(name);
        const std::string expected = thrownBy([&] { readRecordFile(dir / name, 1000); });
        EXPECT_NE(expected, "(nothing thrown)");
        EXPECT_EQ(thrownBy([&] { readRecordFileIfPresent(dir / name, 1000); }), expected);
    }
    if (::geteuid() != 0) {
        fs::permissions(dir / "small", fs::perms::none);
        const std::string expected = thrownBy([&] { readRecordFile(dir / "small", 1000); });
        EXPECT_NE(expected, "(nothing thrown)");
        EXPECT_EQ(thrownBy([&] { readRecordFileIfPresent(dir / "small", 1000); }), expected);
        EXPECT_EQ(readFileIfReadable(dir / "small", 1000), std::nullopt);
    }
}

// Runs `body` in a child under a watchdog: a read that blocks is ended by the alarm, one that
// grows memory without end by the address-space limit. Returns the child's exit code, or -1 when
// it was ended.
int exitCodeUnderWatchdog(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        long pages = 0;
        if (std::ifstream statm("/proc/self/statm"); !(statm >> pages)) ::_exit(90);
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20);
        const rlimit bound{limit, limit};
        if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(91);
        std::set_new_handler([] { ::_exit(92); });
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AtomicFile, FilesThatMayBeMissingAreReadOnlyFromRegularFilesWithinTheirBound) {
    test::TempDir dir;
    dir.write("small", "{}");
    std::string log;
    for (int i = 0; i < 300; ++i) log += "line " + std::to_string(i) + "\n";
    dir.write("log", log);
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("small", dir / "link-to-small");

    struct Case {
        std::string name;
        std::size_t bound;
        OversizedFile oversized;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"small", 1000, OversizedFile::none, "{}"},
        {"link-to-small", 1000, OversizedFile::tail, "{}"},
        {"log", log.size(), OversizedFile::none, log},
        {"log", log.size() - 1, OversizedFile::none, std::nullopt},
        {"log", 100, OversizedFile::tail, log.substr(log.size() - 100)},
        {"log", log.size() + 1, OversizedFile::tail, log},
        {"folder", 1000, OversizedFile::tail, std::nullopt},
        {"missing", 1000, OversizedFile::tail, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name + " within " + std::to_string(item.bound));
        EXPECT_EQ(readFileIfReadable(dir / item.name, item.bound, item.oversized), item.expected);
    }

    // A FIFO nobody writes to and a link to an endless device give none at once, in either form.
    for (const char* name : {"fifo", "zero"}) {
        for (const OversizedFile oversized : {OversizedFile::none, OversizedFile::tail}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(exitCodeUnderWatchdog([&] {
                          return readFileIfReadable(dir / name, storedRecordLimitBytes, oversized) ? 1 : 0;
                      }),
                      0);
        }
    }
}

TEST(FileLock, SecondHolderIsRefusedUntilReleased) {
    test::TempDir dir;
    fs::path lockFile = dir / ".op.lock";
    {
        FileLock held(lockFile);
        EXPECT_THROW(FileLock(lockFile, FileLock::Mode::tryOnly), LockBusyError);
        // A patient holder tries again until its patience runs out, asking its caller each time.
        int waited = 0;
        EXPECT_THROW(FileLock(lockFile, std::chrono::milliseconds(50), std::chrono::milliseconds(10), [&] { ++waited; }),
                     LockBusyError);
        EXPECT_GE(waited, 2);
        // Its caller may give up first (a cancellation); that error is the one that arrives.
        struct GaveUp {};
        EXPECT_THROW(FileLock(lockFile, std::chrono::seconds(60), std::chrono::milliseconds(10), [] { throw GaveUp{}; }),
                     GaveUp);
    }
    EXPECT_NO_THROW(FileLock(lockFile, FileLock::Mode::tryOnly));
    EXPECT_NO_THROW(FileLock(lockFile, std::chrono::milliseconds(0), std::chrono::milliseconds(10), {}));
}

TEST(ISO8601, FormatsAndParses) {
    auto t = iso8601::parse("2026-01-05T10:20:30Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(iso8601::format(*t), "2026-01-05T10:20:30Z");
    EXPECT_EQ(iso8601::format(*iso8601::parse("2026-01-05T12:20:30.250+02:00")), "2026-01-05T10:20:30Z");
    for (const char* bad : {"", "2026-01-05", "2026-13-05T10:20:30Z", "2026-02-30T10:20:30Z", "2026-01-05T10:20:30",
                            "2026-01-05T10:20:30Zjunk",
                            // Outside what the nanosecond clock holds: refused, not wrapped.
                            "2426-02-05T10:20:30Z", "2262-04-12T00:00:00Z", "1677-09-21T00:00:00Z", "0001-01-01T00:00:00Z",
                            "9999-12-31T23:59:59Z"})
        EXPECT_FALSE(iso8601::parse(bad)) << bad;
    // The edges the clock still holds.
    for (const char* good : {"2262-04-10T23:59:59Z", "1677-09-22T00:00:00Z", "1970-01-01T00:00:00.999999999Z"})
        EXPECT_EQ(iso8601::format(*iso8601::parse(good)).substr(0, 19), std::string(good).substr(0, 19)) << good;
}

TEST(SHA256, HashesBytesAndFiles) {
    test::TempDir dir;
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256::hex("abc"), abc);
    EXPECT_EQ(sha256::hexOfFile(dir.write("abc.txt", "abc")), abc);
    std::string big(3 * 1024 * 1024 + 7, 'x');
    EXPECT_EQ(sha256::hexOfFile(dir.write("big.bin", big)), sha256::hex(big));
    EXPECT_THROW(sha256::hexOfFile(dir / "missing"), FileError);
    EXPECT_TRUE(sha256::isHexDigest(abc));
    EXPECT_FALSE(sha256::isHexDigest("sha256:" + abc));
    EXPECT_FALSE(sha256::isHexDigest(abc.substr(1)));
}
