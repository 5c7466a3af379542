#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include "Foundation/UUID.hpp"
#include "Foundation/UnicodeText.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace kw::app {
namespace {

constexpr std::string_view steamPrefix = "steam:";

std::string upperUUID(const std::string& id) { return canonicalUUIDString(id).value_or(id); }

// "steam:" followed by a decimal app id; none for anything else ("steam:abc", overflow).
std::optional<int64_t> steamIDOfSource(const std::string& sourceID) {
    if (sourceID.rfind(steamPrefix, 0) != 0) return std::nullopt;
    const char* first = sourceID.data() + steamPrefix.size();
    const char* last = sourceID.data() + sourceID.size();
    if (first == last) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

// The collator, made once (making one reads ICU's data); callers sort with a clone, so sorts on
// several threads never share one. Its locale is pinned to the root collation, never the
// process's: the C and POSIX locales order every capital before every small letter, so the same
// library would sort differently from one machine's settings to the next.
std::unique_ptr<icu::Collator> libraryCollator() {
    static std::mutex mutex;
    static std::unique_ptr<icu::Collator> made;
    std::lock_guard lock(mutex);
    auto& slot = made;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !collator) return nullptr;
        // As a file browser orders names: letter case does not order, accents do, and digit runs
        // compare by their value ("Game 2" before "Game 10").
        status = U_ZERO_ERROR;
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        slot = std::move(collator);
    }
    return std::unique_ptr<icu::Collator>(slot->clone());
}

std::string sortKeyOf(const icu::Collator& collator, const std::string& title) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(title);
    std::string key(64, '\0');
    int32_t length = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(length));
        length = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), length);
    }
    key.resize(static_cast<size_t>(std::max<int32_t>(length, 0)));
    return key;
}

}  // namespace

std::vector<UnifiedGame> unifiedGames(const LibraryInputs& inputs) {
    std::vector<LibraryOffer> offers;
    // What the later steps ask of the offers added so far, kept as hashed sets.
    std::unordered_set<std::string> offerIDs;
    const auto add = [&](LibraryOffer offer) {
        offerIDs.insert(offer.id);
        offers.push_back(std::move(offer));
    };

    std::unordered_map<std::string, const LibraryInstallObservation*> firstObservation;
    for (const LibraryInstallObservation& observation : inputs.observations) {
        firstObservation.try_emplace(observation.sourceID, &observation);
    }

    // 1. The application state's Steam profiles.
    for (const CompatProfile& profile : inputs.curatedGames) {
        LibraryOffer offer;
        offer.id = std::string(steamPrefix) + std::to_string(profile.steamAppID);
        offer.kind = LauncherKind::steam;
        offer.title = profile.title;
        offer.steamID = profile.steamAppID;
        if (const auto found = firstObservation.find(offer.id); found != firstObservation.end()) {
            offer.observation = *found->second;
        }
        offer.profile = profile;
        add(std::move(offer));
    }

    // 2. Steam installs the profiles did not carry; one offer per app.
    for (const LibraryInstallObservation& observation : inputs.observations) {
        if (observation.sourceID.rfind(steamPrefix, 0) != 0 || offerIDs.contains(observation.sourceID)) continue;
        LibraryOffer offer;
        offer.id = observation.sourceID;
        offer.kind = LauncherKind::steam;
        offer.title = observation.title;
        offer.steamID = steamIDOfSource(observation.sourceID);
        offer.observation = observation;
        add(std::move(offer));
    }

    // 3. The installed Epic environments and the primary one.
    std::vector<const LauncherEntry*> epicEnvironments;
    for (const LauncherEntry& entry : inputs.installedEntries) {
        if (entry.kind == LauncherKind::epic) epicEnvironments.push_back(&entry);
    }
    std::optional<std::string> primary;
    for (const LauncherEntry* entry : epicEnvironments) {
        if (entry->isLegacyEpic()) {
            primary = upperUUID(entry->id);
            break;
        }
    }
    if (!primary && epicEnvironments.size() == 1) primary = upperUUID(epicEnvironments.front()->id);

    // 4. The connected account's app names.
    std::unordered_set<std::string> accountApps;
    if (inputs.isEpicConnected) {
        for (const EpicNativeGame& game : inputs.epicNativeGames) accountApps.insert(game.appName);
    }

    std::unordered_map<std::string, const LibraryGameMetadata*> metadataBySource;
    for (const LibraryGameMetadata& record : inputs.epicMetadata) {
        metadataBySource.try_emplace("epic:" + record.appID, &record);
    }
    const auto gamesOf = [&](const LauncherEntry& entry) -> const std::vector<LauncherGame>* {
        auto found = inputs.installedGames.find(entry.id);
        if (found == inputs.installedGames.end()) found = inputs.installedGames.find(upperUUID(entry.id));
        return found == inputs.installedGames.end() ? nullptr : &found->second;
    };

    // 5. Epic installs, per environment. Remembered for steps 6 and 7: the primary environment's
    // installed source ids, and each environment's install executables.
    std::unordered_set<std::string> primaryEpicSources;
    std::unordered_set<std::string> epicExecutables;  // launcher id + '\n' + executable
    for (const LauncherEntry* entry : epicEnvironments) {
        const std::string launcherID = upperUUID(entry->id);
        std::unordered_map<std::string, std::string> gameByExecutable;
        if (const auto* games = gamesOf(*entry)) {
            for (const LauncherGame& game : *games) gameByExecutable.try_emplace(game.executable, game.id);
        }
        for (const LauncherOwnedInstallObservation& owned : inputs.ownedObservations) {
            if (upperUUID(owned.launcherID) != launcherID) continue;
            const LibraryInstallObservation& observation = owned.observation;
            LibraryOffer offer;
            offer.id = owned.id();
            offer.kind = LauncherKind::epic;
            offer.title = observation.title;
            offer.launcherID = launcherID;
            if (const auto found = metadataBySource.find(observation.sourceID); found != metadataBySource.end()) {
                offer.epic = *found->second;
            }
            if (observation.executable) {
                if (const auto found = gameByExecutable.find(*observation.executable); found != gameByExecutable.end()) {
                    offer.gameID = found->second;
                }
                epicExecutables.insert(launcherID + '\n' + *observation.executable);
            }
            offer.observation = observation;
            offer.owned = primary == launcherID && offer.epic && accountApps.contains(offer.epic->appID);
            if (primary == launcherID) primaryEpicSources.insert(observation.sourceID);
            add(std::move(offer));
        }
    }

    // 6. The account's games, unless the primary environment already lists them installed.
    for (const LibraryGameMetadata& record : inputs.epicMetadata) {
        if (!accountApps.contains(record.appID)) continue;
        if (primary && primaryEpicSources.contains("epic:" + record.appID)) continue;
        LibraryOffer offer;
        offer.id = primary ? LauncherOwnedInstallObservation::sourceID(*primary, "epic:" + record.appID)
                           : "epic:" + record.appID;
        offer.kind = LauncherKind::epic;
        offer.title = record.title;
        offer.launcherID = primary;
        offer.epic = record;
        offer.owned = true;
        add(std::move(offer));
    }

    // 7. Launcher games; an Epic environment's game that an install of step 5 carries is skipped.
    for (const LauncherEntry& entry : inputs.installedEntries) {
        const auto* games = gamesOf(entry);
        if (games == nullptr) continue;
        const std::string launcherID = upperUUID(entry.id);
        for (const LauncherGame& game : *games) {
            if (entry.kind == LauncherKind::epic && epicExecutables.contains(launcherID + '\n' + game.executable)) continue;
            LibraryOffer offer;
            offer.id = "local:" + launcherID + ":" + upperUUID(game.id);
            offer.kind = entry.kind;
            offer.title = game.name;
            offer.launcherID = launcherID;
            offer.gameID = game.id;
            offer.owned = true;
            offer.opensInLauncher = game.opensInLauncher;
            add(std::move(offer));
        }
    }

    // 8. Group by folded title, first offer's title.
    std::vector<UnifiedGame> games;
    std::unordered_map<std::string, size_t> gameIndex;
    for (LibraryOffer& offer : offers) {
        std::string key = GameLibrarySnapshot::titleKey(offer.title);
        auto [found, inserted] = gameIndex.try_emplace(key, games.size());
        if (inserted) games.push_back(UnifiedGame{std::move(key), offer.title, {}});
        games[found->second].offers.push_back(std::move(offer));
    }

    // 9. Sort by title, ties by id so the order never depends on the input's. A library whose
    // titles are all plain ASCII gets the same keys' order without ICU's collator; one other title
    // and every key comes from the collator, as keys of the two kinds do not compare.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(games.size());
    for (size_t index = 0; index < games.size(); ++index) {
        auto key = unicode::rootCollationKeyOfASCII(games[index].title, true);
        if (!key) {
            keys.clear();
            break;
        }
        keys.emplace_back(std::move(*key), index);
    }
    if (keys.size() != games.size()) {
        const std::unique_ptr<icu::Collator> collator = libraryCollator();
        for (size_t index = 0; index < games.size(); ++index) {
            keys.emplace_back(collator ? sortKeyOf(*collator, games[index].title) : games[index].title, index);
        }
    }
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return games[a.second].id < games[b.second].id;
    });
    std::vector<UnifiedGame> sorted;
    sorted.reserve(games.size());
    for (const auto& [key, index] : keys) sorted.push_back(std::move(games[index]));
    return sorted;
}

}  // namespace kw::app
