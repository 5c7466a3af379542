#include "Steam/SteamManifestMemo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace kw {

namespace {

int64_t manifestMemoNanoseconds(const timespec& time) { return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

SteamManifestMemo::Identity identityOfStatus(const struct stat& info) {
    return {info.st_dev, info.st_ino, static_cast<int64_t>(info.st_size), manifestMemoNanoseconds(info.st_mtim),
            manifestMemoNanoseconds(info.st_ctim)};
}

// The coarsest step in which a file system we may meet keeps its times (FAT's two seconds), and
// the finest of those coarse steps (exFAT's ten milliseconds): a change time on a whole number of
// these looks kept in such steps.
constexpr int64_t coarsestTimeStep = 2'000'000'000;
constexpr int64_t coarseTimeStep = 10'000'000;

} // namespace

std::optional<SteamManifestMemo::Identity> SteamManifestMemo::identity(const std::filesystem::path& file) {
    return identity(AT_FDCWD, file.string());
}

std::optional<SteamManifestMemo::Identity> SteamManifestMemo::identity(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return identityOfStatus(info);
}

std::optional<SteamManifestMemo::Identity> SteamManifestMemo::folderIdentity(int folder) {
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return identityOfStatus(info);
}

std::optional<SteamManifestMemo::Identity> SteamManifestMemo::folderIdentity(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, 0) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return identityOfStatus(info);
}

bool SteamManifestMemo::settled(const Identity& identity, int64_t startedAt) {
    const int64_t step = identity.changedNanoseconds % coarseTimeStep == 0 ? coarsestTimeStep : 0;
    return identity.modifiedNanoseconds < startedAt - step && identity.changedNanoseconds < startedAt - step;
}

int64_t SteamManifestMemo::inspectionStarts() {
    // File times come from the coarse clock (or a finer one, never earlier).
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return manifestMemoNanoseconds(now);
}

std::shared_ptr<const SteamManifestMemo::Record> SteamManifestMemo::known(const std::filesystem::path& folder,
                                                                          const std::string& name,
                                                                          const Identity& now) const {
    std::lock_guard lock(mutex_);
    const auto kept = folders_.find(folder.native());
    if (kept == folders_.end()) return nullptr;
    const auto entry = kept->second.find(name);
    if (entry == kept->second.end() || entry->second.identity != now) return nullptr;
    return entry->second.record;
}

void SteamManifestMemo::remember(const std::filesystem::path& folder, const std::string& name, const Identity& before,
                                 int64_t startedAt, std::shared_ptr<const Record> record) {
    std::lock_guard lock(mutex_);
    auto& entries = folders_[folder.native()];
    // Changed in the tick the inspection began: a write after the reading in that same tick
    // could leave every attribute as it was, so the identity could not tell.
    if (!settled(before, startedAt)) {
        entries.erase(name);
        return;
    }
    entries.insert_or_assign(name, Entry{before, std::move(record)});
}

std::shared_ptr<const SteamManifestMemo::Listing> SteamManifestMemo::knownListing(const std::filesystem::path& folder,
                                                                                 const Identity& now) const {
    std::lock_guard lock(mutex_);
    const auto kept = listings_.find(folder.native());
    if (kept == listings_.end() || kept->second.identity != now) return nullptr;
    return kept->second.names;
}

void SteamManifestMemo::rememberListing(const std::filesystem::path& folder, const Identity& before, int64_t startedAt,
                                        std::shared_ptr<const Listing> names) {
    std::lock_guard lock(mutex_);
    // As for a record: a name added in the tick the look began could leave the folder's times as seen.
    if (!settled(before, startedAt)) {
        listings_.erase(folder.native());
        return;
    }
    listings_.insert_or_assign(folder.native(), ListingEntry{before, std::move(names)});
}

void SteamManifestMemo::keepOnly(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    const auto kept = folders_.find(folder.native());
    if (kept == folders_.end()) return;
    std::erase_if(kept->second, [&](const auto& entry) { return !std::binary_search(names.begin(), names.end(), entry.first); });
    if (kept->second.empty()) folders_.erase(kept);
}

} // namespace kw
