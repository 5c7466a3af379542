// Giving the allocator's free pages back: a heap freed beneath a block still in use stays resident
// until releaseFreeMemory() hands it to the system.

#include "Platform/AllocatorTuning.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kw {
namespace {

#ifdef __linux__
// Under ThreadSanitizer or AddressSanitizer the heap is the sanitizer's own allocator, which keeps
// its free pages by its own rules: the C library's trim has nothing of it to give back.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizerOwnsTheHeap = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool sanitizerOwnsTheHeap = true;
#else
constexpr bool sanitizerOwnsTheHeap = false;
#endif
#else
constexpr bool sanitizerOwnsTheHeap = false;
#endif

// The process's anonymous resident memory, in KiB.
long long anonymousKiB() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        std::string name;
        long long kilobytes = 0;
        if (fields >> name >> kilobytes && name == "Anonymous:") return kilobytes;
    }
    return -1;
}

TEST(AllocatorTuningTest, ReleasingGivesBackAHeapFreedBeneathABlockInUse) {
    if (sanitizerOwnsTheHeap) GTEST_SKIP() << "the heap is the sanitizer's allocator, not the C library's";
    ASSERT_GE(anonymousKiB(), 0);
    // 64 MiB in small blocks, which come from the heap rather than mappings of their own, written
    // to so that they are resident; the last one stays, so the freed ones are not at the heap's top.
    constexpr size_t blockSize = 8 * 1024;
    constexpr size_t blockCount = 8 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(blockCount);
    for (size_t index = 0; index < blockCount; ++index) {
        blocks.emplace_back(new char[blockSize]);
        std::memset(blocks.back().get(), int(index), blockSize);
    }
    auto kept = std::move(blocks.back());
    blocks.pop_back();
    blocks.clear();
    const long long freed = anonymousKiB();

    platform::releaseFreeMemory();

    const long long released = freed - anonymousKiB();
    EXPECT_GE(released, 48 * 1024) << "KiB given back of the 64 MiB freed";
    EXPECT_EQ(kept[0], char(blockCount - 1)) << "the block still in use keeps its contents";
}
#endif

}  // namespace
}  // namespace kw
