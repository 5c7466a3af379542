/*
 * Checks that work spread over threads ends as a plain loop would: results keep list order, and of
 * several failures the one earliest in the list is thrown. One test drives the loop directly and
 * counts calls per index; the other goes through file hashing, where the order of work differs
 * from the order of the list.
 */
#include "Foundation/Concurrently.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;

namespace {

TEST(Concurrently, EveryIndexRunsOnceAndTheLowestFailureIsTheOneReported) {
    for (const size_t threads : {size_t{1}, size_t{4}}) {
        // The counters are atomic because worker threads write them while others run.
        std::vector<std::atomic<int>> runs(40);
        try {
            forEachConcurrently(runs.size(), threads, [&](size_t i) {
                ++runs[i];
                // With four threads index 31 may throw before index 7 does, so the report has to
                // be chosen by index and not by time.
                if (i == 7 || i == 31) throw std::runtime_error("index " + std::to_string(i));
            });
            ADD_FAILURE() << "no error with " << threads << " threads";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "index 7") << threads << " threads";
        }
        // A failure stops nothing else: every index ran exactly once before the call returned.
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
    }
    forEachConcurrently(0, 4, [](size_t) { ADD_FAILURE() << "called for an empty range"; });
    EXPECT_GE(usableProcessorCount(), 1u);
}

TEST(Concurrently, FileDigestsComeInListOrderAndTheFirstUnreadableFileDecides) {
    test::TempDir dir("digests");
    std::vector<fs::path> files;
    std::vector<std::string> contents{"", "a", std::string(3 << 20, 'x'), "small", std::string(1 << 20, 'y')};
    for (size_t i = 0; i < contents.size(); ++i) files.push_back(dir.write("f" + std::to_string(i), contents[i]));
    const auto digests = sha256::hexOfFiles(files, 4);
    ASSERT_EQ(digests.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(digests[i], sha256::hex(contents[i])) << files[i];

    // Largest files go first, yet the error is that of the first bad file in list order.
    files.insert(files.begin() + 1, dir / "missing-1");
    // The list now holds seven paths, with missing-1 at index 1 and missing-2 at index 6, so the
    // expected error is the one at index 1.
    files.push_back(dir / "missing-2");
    try {
        sha256::hexOfFiles(files, 4);
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), dir / "missing-1");
    }
    EXPECT_TRUE(sha256::hexOfFiles({}, 4).empty());
}

} // namespace
