#include "Steam/SteamManifestMemo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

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

constexpr std::string_view manifestPrefix = "appmanifest_";
constexpr std::string_view manifestSuffix = ".acf";

// The app ID that a manifest's file name spells in its one plain form ("appmanifest_<id>.acf",
// decimal digits without a leading zero, up to 18 of them so that any fits); none for any other name.
std::optional<int64_t> plainManifestID(std::string_view name) {
    if (!name.starts_with(manifestPrefix) || !name.ends_with(manifestSuffix)) return std::nullopt;
    const std::string_view digits = name.substr(manifestPrefix.size(), name.size() - manifestPrefix.size() - manifestSuffix.size());
    if (digits.empty() || digits.size() > 18 || digits.front() == '0') return std::nullopt;
    int64_t id = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9') return std::nullopt;
        id = id * 10 + (digit - '0');
    }
    return id;
}

// The name plainManifestID reads `id` from, written into `buffer`.
std::string_view plainManifestName(int64_t id, std::array<char, 48>& buffer) {
    char* at = std::copy(manifestPrefix.begin(), manifestPrefix.end(), buffer.data());
    at = std::to_chars(at, buffer.data() + buffer.size(), id).ptr;
    at = std::copy(manifestSuffix.begin(), manifestSuffix.end(), at);
    return {buffer.data(), static_cast<size_t>(at - buffer.data())};
}

// Where the record of `id` is in a folder's records sorted by app ID, or would go.
template <typename Records>
auto placeOfID(Records& byID, int64_t id) {
    return std::lower_bound(byID.begin(), byID.end(), id, [](const auto& kept, int64_t wanted) { return kept.appID < wanted; });
}

} // namespace

std::optional<SteamManifestMemo::Identity> SteamManifestMemo::identity(const std::filesystem::path& file) {
    return identity(AT_FDCWD, file.c_str());
}

std::optional<SteamManifestMemo::Identity> SteamManifestMemo::identity(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return identityOfStatus(info);
}

std::optional<SteamManifestMemo::Identity> SteamManifestMemo::folderIdentity(int folder) {
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return identityOfStatus(info);
}

std::optional<SteamManifestMemo::Identity> SteamManifestMemo::folderIdentity(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, 0) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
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

const SteamManifestMemo::Kept* SteamManifestMemo::Folder::find(std::string_view name) const {
    if (const auto id = plainManifestID(name)) {
        const auto at = placeOfID(byID, *id);
        return at != byID.end() && at->appID == *id ? &at->kept : nullptr;
    }
    const auto at = byName.find(name);
    return at != byName.end() ? &at->second : nullptr;
}

std::optional<SteamManifestFacts> SteamManifestMemo::known(const std::filesystem::path& folder, std::string_view name,
                                                           const Identity& now) const {
    std::lock_guard lock(mutex_);
    const auto kept = folders_.find(folder.native());
    if (kept == folders_.end()) return std::nullopt;
    const Kept* entry = kept->second.find(name);
    if (!entry || entry->identity != now) return std::nullopt;
    return entry->facts;
}

void SteamManifestMemo::remember(const std::filesystem::path& folder, std::vector<Reading> readings) {
    if (readings.empty()) return;
    std::lock_guard lock(mutex_);
    const auto found = folders_.find(folder.native());
    Folder& kept = found != folders_.end() ? found->second : folders_.try_emplace(folder.native()).first->second;
    std::vector<Numbered> added;
    for (auto& reading : readings) {
        // Changed in the tick the inspection began: a write after the reading in that same tick
        // could leave every attribute as it was, so the identity could not tell.
        const bool keep = settled(reading.before, reading.startedAt);
        if (const auto id = plainManifestID(reading.name)) {
            const auto at = placeOfID(kept.byID, *id);
            if (at != kept.byID.end() && at->appID == *id) {
                if (keep) at->kept = Kept{reading.before, std::move(reading.facts)};
                else kept.byID.erase(at);
            } else if (keep) {
                added.push_back({*id, Kept{reading.before, std::move(reading.facts)}});
            }
            continue;
        }
        const auto at = kept.byName.find(reading.name);
        if (keep) {
            if (at != kept.byName.end()) at->second = Kept{reading.before, std::move(reading.facts)};
            else kept.byName.emplace(std::string(reading.name), Kept{reading.before, std::move(reading.facts)});
        } else if (at != kept.byName.end()) {
            kept.byName.erase(at);
        }
    }
    if (!added.empty()) {
        // A scan reads its folder in the order of the names, which is not that of the IDs: the
        // new records are put in order together and merged in once, into an array of their size.
        const auto byID = [](const Numbered& a, const Numbered& b) { return a.appID < b.appID; };
        std::stable_sort(added.begin(), added.end(), byID);
        // One reading of a name counts, the last, should a scan have given two.
        const auto last = std::unique(added.rbegin(), added.rend(),
                                      [](const Numbered& a, const Numbered& b) { return a.appID == b.appID; });
        added.erase(added.begin(), last.base());
        std::vector<Numbered> merged;
        merged.reserve(kept.byID.size() + added.size());
        std::merge(std::make_move_iterator(kept.byID.begin()), std::make_move_iterator(kept.byID.end()),
                   std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()), std::back_inserter(merged),
                   byID);
        kept.byID = std::move(merged);
    }
    if (kept.byID.empty() && kept.byName.empty()) folders_.erase(folder.native());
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

void SteamManifestMemo::keepOnly(const std::filesystem::path& folder, const Listing& names) {
    std::lock_guard lock(mutex_);
    const auto kept = folders_.find(folder.native());
    if (kept == folders_.end()) return;
    Folder& entries = kept->second;
    std::array<char, 48> name {};
    const auto gone = std::erase_if(entries.byID, [&](const Numbered& entry) {
        return !names.contains(plainManifestName(entry.appID, name));
    });
    // What a library lost is not held as room for more.
    if (gone > 0) entries.byID.shrink_to_fit();
    std::erase_if(entries.byName, [&](const auto& entry) { return !names.contains(entry.first); });
    if (entries.byID.empty() && entries.byName.empty()) folders_.erase(kept);
}

} // namespace kw
