#pragma once

#include "Bottles/WineRuntimeProvenanceFailure.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kw {

// Identifies a runtime: its kind's raw value and its standardised bin folder and wine paths.
struct WineRuntimeClassificationCacheKey {
    std::string kind;
    std::string binDirectory;
    std::string wineBinary;

    bool operator==(const WineRuntimeClassificationCacheKey&) const = default;
    bool operator<(const WineRuntimeClassificationCacheKey& other) const {
        return std::tie(kind, binDirectory, wineBinary) < std::tie(other.kind, other.binDirectory, other.wineBinary);
    }
};

// The lstat of one file at one moment (links in the path resolved first); numbers 0 when absent.
struct WineRuntimeFileState {
    std::string path;
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t mode = 0;
    int64_t byteCount = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;

    static WineRuntimeFileState capture(const std::optional<std::filesystem::path>& file);
    bool operator==(const WineRuntimeFileState&) const = default;
};

// The state a classification was computed from. Computing it reads and hashes the receipt and
// stats each listed file; runtime files other than the receipt are never hashed for it.
struct WineRuntimeClassificationCacheSignature {
    WineRuntimeFileState wine;
    WineRuntimeFileState wineserver;
    WineRuntimeFileState receipt;
    std::vector<WineRuntimeFileState> receiptFiles;
    std::optional<std::string> receiptSHA256;

    bool operator==(const WineRuntimeClassificationCacheSignature&) const = default;
};

// One classification per runtime for the life of the process, reused while its signature is
// unchanged. One computation per key at a time: other callers of the same key wait for it.
// Any thread; waiting has no time limit (the verifier bounds its own work).
// Bounded: each store drops the entries of runtimes whose wine executable is gone, and past
// `maximumEntries` the entries stored longest ago.
class WineRuntimeClassificationCache {
public:
    using Compute = std::function<WineRuntimeProvenanceClassification()>;

    static constexpr std::size_t defaultMaximumEntries = 64;
    explicit WineRuntimeClassificationCache(std::size_t maximumEntries = defaultMaximumEntries)
        : maximumEntries_(maximumEntries < 1 ? 1 : maximumEntries) {}

    WineRuntimeProvenanceClassification value(const WineRuntimeClassificationCacheKey& key,
                                              const WineRuntimeClassificationCacheSignature& signature,
                                              const Compute& compute);
    // Never computes and never waits for a running computation.
    std::optional<WineRuntimeProvenanceClassification> cachedValue(
        const WineRuntimeClassificationCacheKey& key, const WineRuntimeClassificationCacheSignature& signature);

    // How many classifications are held now.
    std::size_t entryCount();

    struct Entry {
        WineRuntimeClassificationCacheSignature signature;
        WineRuntimeProvenanceClassification classification;
        uint64_t storedOrder = 0; // larger is newer
    };

private:
    void trimLocked(const WineRuntimeClassificationCacheKey& kept);

    std::size_t maximumEntries_;
    uint64_t nextOrder_ = 0;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::map<WineRuntimeClassificationCacheKey, Entry> entries_;
    std::map<WineRuntimeClassificationCacheKey, WineRuntimeClassificationCacheSignature> inFlight_;
};

} // namespace kw
