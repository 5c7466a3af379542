#include "State/LibraryProfiles.hpp"

#include "Compatibility/UniversalCompat.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Services/LaunchServices.hpp"

#include <algorithm>
#include <functional>
#include <map>

namespace kw::app {

bool DiscoveredProfileCache::Stored::matches(const Key& key) const {
    return appID == key.appID && gptkImported == key.gptkImported &&
           hasInstallRoot == key.installRootPath.has_value() &&
           (!hasInstallRoot || installRootPath == *key.installRootPath) && title() == key.title;
}

void DiscoveredProfileCache::Stored::keep(const Key& key, CompatProfileList::Entry entry) {
    appID = key.appID;
    hasInstallRoot = key.installRootPath.has_value();
    installRootPath = key.installRootPath.value_or(SharedText());
    gptkImported = key.gptkImported;
    otherTitle = entry->title == key.title ? nullptr : std::make_unique<const std::string>(key.title);
    profile = std::move(entry);
}

namespace {

// The entry of `storage`'s first `count` (const or not) that `key` matches; null when none does.
template <typename Storage, typename Key>
auto storedIn(Storage& storage, size_t count, const Key& key) -> decltype(storage.data()) {
    const auto end = storage.begin() + static_cast<std::ptrdiff_t>(count);
    auto at = std::lower_bound(storage.begin(), end, key.appID,
                               [](const auto& stored, int64_t appID) { return stored.appID < appID; });
    for (; at != end && at->appID == key.appID; ++at)
        if (at->matches(key)) return &*at;
    return nullptr;
}

}  // namespace

DiscoveredProfileCache::Stored* DiscoveredProfileCache::storedAt(const Key& key) {
    return storedIn(storage_, storage_.size(), key);
}

CompatProfileList::Entry DiscoveredProfileCache::find(const Key& key) const {
    std::lock_guard guard(lock_);
    const auto* found = storedIn(storage_, storage_.size(), key);
    return found ? found->profile : nullptr;
}

CompatProfileList::Entry DiscoveredProfileCache::findSharing(const Key& key) {
    std::lock_guard guard(lock_);
    auto* found = storedAt(key);
    if (!found) return nullptr;
    if (key.installRootPath) found->installRootPath = *key.installRootPath;
    return found->profile;
}

CompatProfileList::Entry DiscoveredProfileCache::store(const Key& key, CompatProfile profile) {
    auto entry = std::make_shared<const CompatProfile>(std::move(profile));
    std::vector<std::pair<Key, CompatProfileList::Entry>> made;
    made.emplace_back(key, entry);
    storeAll(std::move(made));
    return entry;
}

void DiscoveredProfileCache::storeAll(std::vector<std::pair<Key, CompatProfileList::Entry>> made) {
    std::lock_guard guard(lock_);
    const size_t kept = storage_.size();
    // The keys not kept yet, by app ID and then in the order they came (a key made twice keeps
    // its later profile, as two stores one after the other do). An array of positions is all
    // this sorts: a sort of the entries themselves would take a buffer as large as them.
    std::vector<size_t> fresh;
    for (size_t index = 0; index < made.size(); ++index) {
        auto& [key, entry] = made[index];
        if (auto* found = storedIn(storage_, kept, key)) {
            found->keep(key, std::move(entry));
        } else {
            fresh.push_back(index);
        }
    }
    if (fresh.empty()) return;
    std::sort(fresh.begin(), fresh.end(), [&](size_t a, size_t b) {
        return made[a].first.appID != made[b].first.appID ? made[a].first.appID < made[b].first.appID : a < b;
    });
    const auto madeLater = [&](size_t earlier) {
        for (size_t at = earlier + 1; at < fresh.size() && made[fresh[at]].first.appID == made[fresh[earlier]].first.appID; ++at)
            if (made[fresh[at]].first == made[fresh[earlier]].first) return true;
        return false;
    };
    size_t added = 0;
    for (size_t at = 0; at < fresh.size(); ++at)
        if (!madeLater(at)) fresh[added++] = fresh[at];
    fresh.resize(added);
    // Room for exactly these: the array is held for the life of the process, and grown by half
    // again for one new game it would hold thousands of empty entries.
    if (storage_.capacity() < kept + added) storage_.reserve(kept + added);
    storage_.resize(kept + added);
    // Merged from the back: the kept entries of an app ID stay before the new ones.
    size_t write = kept + added;
    size_t old = kept;
    while (added > 0) {
        if (old > 0 && storage_[old - 1].appID > made[fresh[added - 1]].first.appID) {
            storage_[--write] = std::move(storage_[--old]);
        } else {
            auto& [key, entry] = made[fresh[--added]];
            storage_[--write].keep(key, std::move(entry));
        }
    }
}

size_t DiscoveredProfileCache::size() const {
    std::lock_guard guard(lock_);
    return storage_.size();
}

struct DiscoveredProfileCache::Answer {
    std::filesystem::path prefix;
    std::shared_ptr<const LaunchServices::InstalledLibrary> installed;
    CompatProfileList catalogue;
    bool gptkImported = false;
    std::shared_ptr<const LibraryProfiles> library;
};

// This caller's turn to make the library: waits, holding no lock, while another caller makes one,
// and ends the turn on every way out so that the next waiter goes on.
class DiscoveredProfileCache::BuildingTurn {
public:
    explicit BuildingTurn(DiscoveredProfileCache& cache) : cache_(cache) {
        for (;;) {
            std::shared_future<void> other;
            {
                std::lock_guard guard(cache_.lock_);
                if (!cache_.building_.valid()) {
                    cache_.building_ = done_.get_future().share();
                    return;
                }
                other = cache_.building_;
            }
            other.wait();
        }
    }
    ~BuildingTurn() {
        {
            std::lock_guard guard(cache_.lock_);
            cache_.building_ = {};
        }
        done_.set_value();
    }
    BuildingTurn(const BuildingTurn&) = delete;
    BuildingTurn& operator=(const BuildingTurn&) = delete;

private:
    DiscoveredProfileCache& cache_;
    std::promise<void> done_;
};

std::shared_ptr<const LibraryProfiles> LibraryProfiles::forBottle(const Bottle& bottle, LaunchServices& services,
                                                                  DiscoveredProfileCache& cache) {
    const DiscoveredProfileCache::BuildingTurn turn(cache);
    auto installed = services.installedLibrary(bottle);
    auto catalogue = services.allProfiles();
    const bool gptkImported = services.gptkImported();
    std::shared_ptr<const DiscoveredProfileCache::Answer> last;
    {
        std::lock_guard guard(cache.lock_);
        last = cache.lastAnswer_;
    }
    if (last && last->prefix == bottle.prefix && last->gptkImported == gptkImported &&
        (last->installed == installed || *last->installed == *installed) && last->catalogue == catalogue)
        return last->library;

    const auto& tools = UniversalCompat::nonGameAppIDs();
    // Entries, not profiles: the library shares the catalogue's and the cache's.
    std::map<int64_t, CompatProfileList::Entry> byID;
    for (const auto& profile : catalogue.entries()) byID.emplace(profile->steamAppID, profile);

    const auto& roots = installed->roots;
    auto result = std::make_shared<LibraryProfiles>();
    std::vector<int64_t> installedIDs;
    installedIDs.reserve(installed->games.size());
    // The profiles made for games the cache had none for, stored together once all are made.
    std::vector<std::pair<DiscoveredProfileCache::Key, CompatProfileList::Entry>> made;
    for (const auto& game : installed->games) {
        if (tools.contains(game.appID)) continue;
        installedIDs.push_back(game.appID);
        if (byID.contains(game.appID)) continue;
        const auto found = roots.find(game.appID);
        DiscoveredProfileCache::Key key{game.appID, found != roots.end() ? std::optional(found->second) : std::nullopt,
                                        gptkImported, game.title};
        auto profile = cache.findSharing(key);
        if (!profile) {
            std::optional<std::filesystem::path> root;
            if (key.installRootPath) root = key.installRootPath->str();
            profile = std::make_shared<const CompatProfile>(
                services.automaticProfile(game.appID, game.title, root, gptkImported));
            // Reserved whole at the first: grown step by step, it would leave its earlier arrays
            // as holes among the profiles, which stay for the life of the process.
            if (made.empty()) made.reserve(installed->games.size());
            made.emplace_back(std::move(key), profile);
        }
        byID.insert_or_assign(game.appID, std::move(profile));
    }
    if (!made.empty()) cache.storeAll(std::move(made));

    result->installedIDs = AppIDSet(std::move(installedIDs));
    // The same games as the last library's: its set again, which the Steam state holds as well.
    if (last && last->library->installedIDs == result->installedIDs) result->installedIDs = last->library->installedIDs;

    std::vector<CompatProfileList::Entry> entries;
    entries.reserve(byID.size());
    for (auto& [appID, profile] : byID) entries.push_back(std::move(profile));
    // The map hands profiles over by app ID, so titles that compare equal keep that order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return unicode::localizedCaseInsensitiveCompare(a->title, b->title) < 0;
    });
    result->profiles = CompatProfileList(std::move(entries));

    auto answer = std::make_shared<DiscoveredProfileCache::Answer>();
    answer->prefix = bottle.prefix;
    answer->installed = std::move(installed);
    answer->catalogue = std::move(catalogue);
    answer->gptkImported = gptkImported;
    answer->library = result;
    {
        std::lock_guard guard(cache.lock_);
        cache.lastAnswer_ = std::move(answer);
    }
    return result;
}

}  // namespace kw::app
