/*
 * Remembers the provenance classification of each runtime and recomputes it when the signature of
 * its files has changed. A caller of value either gets a stored result, waits for a computation
 * already running for the same key, or computes the result itself with the mutex released.
 * Entries, in-flight keys and the store counter are shared under that one mutex, and the condition
 * variable wakes waiters whenever a computation ends.
 */
#include "Bottles/WineRuntimeClassificationCache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

WineRuntimeFileState WineRuntimeFileState::capture(const std::optional<fs::path>& file) {
    WineRuntimeFileState state;
    if (!file) return state;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(*file, ec);
    if (ec) real = file->lexically_normal();
    state.path = real.lexically_normal().string();
    struct stat info {};
    // On failure the state keeps its path with exists false and zeros, so a file that later
    // appears compares as different.
    if (::lstat(state.path.c_str(), &info) != 0) return state;
    state.exists = true;
    state.device = static_cast<uint64_t>(info.st_dev);
    state.inode = static_cast<uint64_t>(info.st_ino);
    state.mode = static_cast<uint32_t>(info.st_mode);
    state.byteCount = static_cast<int64_t>(info.st_size);
    state.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    state.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    state.changedSeconds = static_cast<int64_t>(info.st_ctim.tv_sec);
    state.changedNanoseconds = static_cast<int64_t>(info.st_ctim.tv_nsec);
    return state;
}

WineRuntimeProvenanceClassification WineRuntimeClassificationCache::value(
    const WineRuntimeClassificationCacheKey& key, const WineRuntimeClassificationCacheSignature& signature,
    const Compute& compute) {
    std::unique_lock lock(mutex_);
    // The entry is checked again after each wake-up. A waiter whose signature differs from the
    // stored one finds no match and, once the key is free, computes for itself.
    for (;;) {
        if (const auto it = entries_.find(key); it != entries_.end() && it->second.signature == signature)
            return it->second.classification;
        if (!inFlight_.count(key)) break;
        condition_.wait(lock);
    }
    inFlight_[key] = signature;
    // Compute runs unlocked, so callers for other keys are not held up by it.
    lock.unlock();
    WineRuntimeProvenanceClassification classification;
    try {
        classification = compute();
    } catch (...) {
        // The computation is not meant to fail; if it does, waiters must not hang on the key.
        lock.lock();
        inFlight_.erase(key);
        condition_.notify_all();
        throw;
    }
    lock.lock();
    // The result is stored and the key released under the same lock, so a woken waiter never sees
    // the key free with the result still missing.
    entries_.insert_or_assign(key, Entry{signature, classification, ++nextOrder_});
    inFlight_.erase(key);
    trimLocked(key);
    condition_.notify_all();
    return classification;
}

void WineRuntimeClassificationCache::trimLocked(const WineRuntimeClassificationCacheKey& kept) {
    // A runtime that was removed or moved can never match again: its entry only takes room.
    // One lstat per entry, a few dozen at most.
    for (auto it = entries_.begin(); it != entries_.end();) {
        struct stat info {};
        // Only ENOENT counts as gone; another lstat error, such as a denied permission, keeps the
        // entry. The key just stored is spared.
        const bool gone = !(it->first == kept) && ::lstat(it->first.wineBinary.c_str(), &info) != 0 && errno == ENOENT;
        it = gone ? entries_.erase(it) : std::next(it);
    }
    while (entries_.size() > maximumEntries_) {
        // Finds the smallest storedOrder apart from the kept key. With a limit of 2 and orders 4,
        // 7 and 9, where 9 was just stored, entry 4 is removed. Reading an entry does not renew
        // its order.
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (!(it->first == kept) && (oldest == entries_.end() || it->second.storedOrder < oldest->second.storedOrder))
                oldest = it;
        if (oldest == entries_.end()) break;
        entries_.erase(oldest);
    }
}

std::size_t WineRuntimeClassificationCache::entryCount() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<WineRuntimeProvenanceClassification> WineRuntimeClassificationCache::cachedValue(
    const WineRuntimeClassificationCacheKey& key, const WineRuntimeClassificationCacheSignature& signature) {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(key); it != entries_.end() && it->second.signature == signature)
        return it->second.classification;
    return std::nullopt;
}

} // namespace kw
