#include "State/LibraryProfiles.hpp"

#include "Compatibility/UniversalCompat.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Services/LaunchServices.hpp"

#include <algorithm>
#include <functional>
#include <map>

namespace kw::app {

size_t DiscoveredProfileCache::KeyHash::operator()(const Key& key) const {
    size_t hash = std::hash<int64_t>{}(key.appID);
    auto mix = [&hash](size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    mix(key.installRootPath.has_value() ? 1 : 0);
    mix(std::hash<std::string>{}(key.installRootPath.value_or("")));
    mix(key.gptkImported ? 1 : 0);
    return hash;
}

std::optional<CompatProfile> DiscoveredProfileCache::find(const Key& key) const {
    std::lock_guard guard(lock_);
    auto found = storage_.find(key);
    if (found == storage_.end()) return std::nullopt;
    return found->second;
}

void DiscoveredProfileCache::store(const Key& key, CompatProfile profile) {
    std::lock_guard guard(lock_);
    storage_.insert_or_assign(key, std::move(profile));
}

size_t DiscoveredProfileCache::size() const {
    std::lock_guard guard(lock_);
    return storage_.size();
}

struct DiscoveredProfileCache::Answer {
    std::filesystem::path prefix;
    LaunchServices::InstalledLibrary installed;
    std::vector<CompatProfile> catalogue;
    bool gptkImported = false;
    LibraryProfiles library;
};

LibraryProfiles LibraryProfiles::forBottle(const Bottle& bottle, LaunchServices& services,
                                           DiscoveredProfileCache& cache) {
    auto installed = services.installedLibrary(bottle);
    auto catalogue = services.allProfiles();
    const bool gptkImported = services.gptkImported();
    std::shared_ptr<const DiscoveredProfileCache::Answer> last;
    {
        std::lock_guard guard(cache.lock_);
        last = cache.lastAnswer_;
    }
    if (last && last->prefix == bottle.prefix && last->gptkImported == gptkImported &&
        last->installed.games == installed.games && last->installed.roots == installed.roots &&
        last->catalogue == catalogue)
        return last->library;

    auto answer = std::make_shared<DiscoveredProfileCache::Answer>();
    answer->prefix = bottle.prefix;
    answer->installed = installed;
    answer->catalogue = catalogue;
    answer->gptkImported = gptkImported;

    const auto& tools = UniversalCompat::nonGameAppIDs();
    std::vector<SteamLibrary::InstalledGame> games;
    for (auto& game : installed.games) {
        if (!tools.contains(game.appID)) games.push_back(std::move(game));
    }

    std::map<int64_t, CompatProfile> byID;
    for (auto& profile : catalogue) byID.emplace(profile.steamAppID, std::move(profile));

    const auto& roots = installed.roots;
    LibraryProfiles result;
    for (const auto& game : games) {
        result.installedIDs.insert(game.appID);
        if (byID.contains(game.appID)) continue;
        auto found = roots.find(game.appID);
        std::optional<std::filesystem::path> root;
        if (found != roots.end()) root = found->second;
        DiscoveredProfileCache::Key key{game.appID, root ? std::optional(root->string()) : std::nullopt, gptkImported};
        auto profile = cache.find(key);
        if (!profile) {
            profile = services.automaticProfile(game.appID, game.title, root, gptkImported);
            cache.store(key, *profile);
        }
        byID.insert_or_assign(game.appID, std::move(*profile));
    }

    result.profiles.reserve(byID.size());
    for (auto& [appID, profile] : byID) result.profiles.push_back(std::move(profile));
    // The map hands profiles over by app ID, so titles that compare equal keep that order.
    std::stable_sort(result.profiles.begin(), result.profiles.end(), [](const CompatProfile& a, const CompatProfile& b) {
        return unicode::localizedCaseInsensitiveCompare(a.title, b.title) < 0;
    });
    answer->library = result;
    {
        std::lock_guard guard(cache.lock_);
        cache.lastAnswer_ = std::move(answer);
    }
    return result;
}

}  // namespace kw::app
