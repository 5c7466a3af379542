/*
 * Exercises the reader's file and directory calls against real entries in temporary directories,
 * so each case builds its own tree and shares no state with the others. The expectations separate
 * three outcomes: a missing path gives an empty result, an entry of the wrong kind or size throws,
 * and a path leading outside a given root throws a different error type. The last two cases run a
 * second thread that changes the file while the main thread reads it, accepting a refusal but no
 * wrong content.
 */
#include "Launchers/LibraryMetadataReader.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace Reader = LibraryMetadataReader;

TEST(LibraryMetadataReaderTests, ReadsOnlyRegularFilesWithinTheLimit) {
    test::TempDir dir("metadata");
    const fs::path root = dir / "drive_c";
    fs::create_directories(root / "folder");
    const fs::path file = dir.write("drive_c/record.json", "12345");
    fs::create_symlink(file, root / "link.json");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    dir.write("outside.json", "x");
    fs::create_symlink(dir / "outside.json", root / "out.json");

    // The limit is inclusive: five bytes pass with a limit of 5, while a limit of 4 throws instead
    // of returning the first four bytes.
    EXPECT_EQ(Reader::data(file, 5), "12345");
    EXPECT_EQ(Reader::data(file, 5, root), "12345");
    EXPECT_EQ(Reader::data(root / "missing.json", 5), std::nullopt);
    EXPECT_THROW(Reader::data(file, 4), Reader::Failure);
    // The link's target is a valid file inside the same directory, so only the link itself can
    // cause the refusal.
    EXPECT_THROW(Reader::data(root / "link.json", 5), Reader::Failure);
    EXPECT_THROW(Reader::data(root / "folder", 5), Reader::Failure);
    EXPECT_THROW(Reader::data(root / "pipe", 5), Reader::Failure); // refused at once, never waits for a writer
    // With a root given, a link inside it that points outside is reported as a workspace error,
    // not as the Failure a link gets without a root.
    EXPECT_THROW(Reader::data(root / "out.json", 5, root), LauncherWorkspaceError);
    EXPECT_THROW(Reader::data(dir / "outside.json", 5, root), LauncherWorkspaceError);
}

TEST(LibraryMetadataReaderTests, ListsSortedAndBounded) {
    test::TempDir dir("metadata");
    for (const char* name : {"b", ".hidden", "a", "\xC3\xA9", "Z"}) dir.write(fs::path("list") / name, "");
    const auto entries = Reader::files(dir / "list");
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.filename().string());
    // Order is by byte value, not by locale: '.' is 0x2E, 'Z' 0x5A, 'a' 0x61, and the accented
    // name starts with 0xC3.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Z", "a", "b", "\xC3\xA9"}));
    EXPECT_TRUE(Reader::files(dir / "missing").empty());
    EXPECT_THROW(Reader::files(dir / "list" / "a"), FileError);

    fs::create_directories(dir / "big");
    // Each temporary stream creates an empty file and closes it at the end of the statement, so
    // handles don't pile up. Exactly 16,384 entries are still listed; one more throws instead of
    // shortening the list.
    for (int i = 0; i < 16'384; ++i) std::ofstream(dir / "big" / std::to_string(i));
    EXPECT_EQ(Reader::files(dir / "big").size(), 16'384u);
    std::ofstream(dir / "big" / "one-more");
    EXPECT_THROW(Reader::files(dir / "big"), Reader::Failure);
}

// A listing holds its names in one block: each must come back whole, short ones and those past a
// string's inline room alike, and be found only as itself, never as a prefix of a neighbour.
TEST(LibraryMetadataReaderTests, AListingGivesBackEachNameWholeAndFindsOnlyThose) {
    test::TempDir dir("metadata");
    const std::vector<std::string> written = {"b", "appmanifest_1245620.acf", std::string(255, 'z'), "ab",
                                              std::string(15, 'q'), std::string(16, 'q'), "\xC3\xA9t\xC3\xA9", "a"};
    for (const auto& name : written) dir.write(fs::path("list") / name, "");
    fs::create_directories(dir / "empty");

    const Reader::Listing listing = Reader::names(dir / "list");
    std::vector<std::string> sorted = written;
    std::sort(sorted.begin(), sorted.end());
    // Must be fatal, because the loop below indexes sorted by the listing's size.
    ASSERT_EQ(std::vector<std::string>(listing.begin(), listing.end()), sorted);
    for (std::size_t index = 0; index < listing.size(); ++index) {
        SCOPED_TRACE(sorted[index]);
        // Building the string from a bare pointer stops at the first NUL, so a name without its
        // own terminator would run on into the next one.
        EXPECT_EQ(std::string(listing.c_str(index)), sorted[index]);
        EXPECT_TRUE(listing.contains(sorted[index]));
    }
    for (const std::string& absent :
         std::vector<std::string>{"", "appmanifest_1245620", "appmanifest_1245620.acfx", "c", std::string(14, 'q')})
        EXPECT_FALSE(listing.contains(absent)) << absent;

    const Reader::Listing none = Reader::names(dir / "empty");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_FALSE(none.contains("a"));
    EXPECT_EQ(Reader::names(dir / "missing"), none);
}

TEST(LibraryMetadataReaderTests, DanglingLinksExistButAreNeverRead) {
    test::TempDir dir("metadata");
    fs::create_symlink(dir / "missing.json", dir / "dangling.json");
    // The link itself counts as existing even though its target doesn't; std::filesystem::exists
    // would follow it and say false.
    EXPECT_TRUE(Reader::exists(dir / "dangling.json"));
    EXPECT_FALSE(Reader::exists(dir / "missing.json"));
    EXPECT_THROW(Reader::data(dir / "dangling.json", 10), Reader::Failure);
    EXPECT_THROW(Reader::files(dir / "dangling.json"), FileError);
    // An empty file gives an empty string, distinct from the nullopt of a missing one.
    EXPECT_EQ(Reader::data(dir.write("empty.json", ""), 10), std::string());
}

TEST(LibraryMetadataReaderTests, AGrowingFileIsRefusedNeverCut) {
    test::TempDir dir("metadata");
    const fs::path file = dir.write("growing.log", std::string(1000, 'a'));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::ofstream out(file, std::ios::app);
        while (!done) out << std::string(4096, 'b') << std::flush;
    });
    for (int i = 0; i < 200; ++i) {
        try {
            // From 1000 bytes, 15 appends of 4096 reach 62,440 and still fit; the 16th makes
            // 66,536, past the limit, so later reads are expected to throw.
            const auto bytes = Reader::data(file, 65536);
            ASSERT_TRUE(bytes);
            EXPECT_LE(bytes->size(), 65536u);
        } catch (const Reader::Failure&) {
        }
    }
    // Must come before the join, since the writer loops until it sees this flag.
    done = true;
    writer.join();
}

TEST(LibraryMetadataReaderTests, ALinkSwappedInByAnotherThreadIsNeverRead) {
    test::TempDir dir("metadata");
    const fs::path secret = dir.write("secret.txt", "SECRET");
    const fs::path real = dir.write("real.json", "{}");
    const fs::path path = dir / "record.json";
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0; !done; ++i) {
            const fs::path staged = dir / "staged";
            std::error_code ignored;
            // Creating a link or copying without an overwrite option fails if the staged name
            // already exists, so leftovers go first.
            fs::remove(staged, ignored);
            if (i % 2)
                fs::create_symlink(secret, staged, ignored);
            else
                fs::copy_file(real, staged, ignored);
            // The rename replaces the record in one step, so a reader finds either the copy or the
            // link, never a half-written file.
            fs::rename(staged, path, ignored);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        try {
            const auto bytes = Reader::data(path, 100);
            // Before the first rename the record doesn't exist, so an empty result is allowed
            // here.
            if (bytes) {
                // The other file's six bytes also fit the limit of 100, so the size check can't
                // hide a followed link.
                EXPECT_EQ(*bytes, "{}");
            }
        } catch (const Reader::Failure&) {
        }
    }
    done = true;
    swapper.join();
}

} // namespace
} // namespace kw
