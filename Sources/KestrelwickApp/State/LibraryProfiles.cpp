#include "State/LibraryProfiles.hpp"

#include "Compatibility/UniversalCompat.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Services/LaunchServices.hpp"

#include <algorithm>
#include <functional>
#include <map>

namespace kw::app {

bool DiscoveredProfileCache::Stored::matches(const Key& key) const {
    return installRootPath == key.installRootPath && gptkImported == key.gptkImported && title() == key.title;
}

namespace {

// The entry of `storage` (const or not) that `key` matches; its end when none does.
template <typename Storage, typename Key>
auto storedIn(Storage& storage, const Key& key) {
    const auto [first, end] = storage.equal_range(key.appID);
    const auto found = std::find_if(first, end, [&](const auto& stored) { return stored.second.matches(key); });
    return found == end ? storage.end() : found;
}

}  // namespace

DiscoveredProfileCache::Storage::iterator DiscoveredProfileCache::storedAt(const Key& key) {
    return storedIn(storage_, key);
}

CompatProfileList::Entry DiscoveredProfileCache::find(const Key& key) const {
    std::lock_guard guard(lock_);
    const auto found = storedIn(storage_, key);
    return found == storage_.end() ? nullptr : found->second.profile;
}

CompatProfileList::Entry DiscoveredProfileCache::findSharing(const Key& key) {
    std::lock_guard guard(lock_);
    const auto found = storedAt(key);
    if (found == storage_.end()) return nullptr;
    found->second.installRootPath = key.installRootPath;
    return found->second.profile;
}

CompatProfileList::Entry DiscoveredProfileCache::store(const Key& key, CompatProfile profile) {
    auto entry = std::make_shared<const CompatProfile>(std::move(profile));
    auto otherTitle = entry->title == key.title ? nullptr : std::make_unique<const std::string>(key.title);
    std::lock_guard guard(lock_);
    const auto found = storedAt(key);
    Stored& stored = found != storage_.end() ? found->second : storage_.emplace(key.appID, Stored{})->second;
    stored.installRootPath = key.installRootPath;
    stored.gptkImported = key.gptkImported;
    stored.otherTitle = std::move(otherTitle);
    stored.profile = entry;
    return entry;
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
            profile = cache.store(key, services.automaticProfile(game.appID, game.title, root, gptkImported));
        }
        byID.insert_or_assign(game.appID, std::move(profile));
    }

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
