#include "Foundation/AtomicFile.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(FileLock, SecondHolderIsRefusedUntilReleased) {
    test::TempDir dir;
    fs::path lockFile = dir / ".op.lock";
    {
        FileLock held(lockFile);
        EXPECT_THROW(FileLock(lockFile, FileLock::Mode::tryOnly), LockBusyError);
    }
    EXPECT_NO_THROW(FileLock(lockFile, FileLock::Mode::tryOnly));
}

TEST(ISO8601, FormatsAndParses) {
    auto t = iso8601::parse("2026-01-05T10:20:30Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(iso8601::format(*t), "2026-01-05T10:20:30Z");
    EXPECT_EQ(iso8601::format(*iso8601::parse("2026-01-05T12:20:30.250+02:00")), "2026-01-05T10:20:30Z");
    for (const char* bad : {"", "2026-01-05", "2026-13-05T10:20:30Z", "2026-02-30T10:20:30Z", "2026-01-05T10:20:30",
                            "2026-01-05T10:20:30Zjunk"})
        EXPECT_FALSE(iso8601::parse(bad)) << bad;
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
