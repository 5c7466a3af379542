/*
 * Merges per-launcher scan results into remembered state and answers whether a requested install
 * has finished. Pruning runs before merging, so a launcher that is no longer owned loses its
 * games, issues and observed mark together.
 */
#include "Launchers/LauncherLibraryState.hpp"

#include "Foundation/UUID.hpp"

#include <algorithm>

namespace kw {

void LauncherLibraryState::apply(const std::map<std::string, LauncherGameDiscoverySnapshot>& snapshots,
                                 const std::set<std::string>& owners) {
    std::erase_if(games_, [&](const auto& item) { return !owners.count(item.first); });
    std::erase_if(issues_, [&](const auto& item) { return !owners.count(item.first); });
    std::erase_if(observedOwners_, [&](const std::string& id) { return !owners.count(id); });
    for (const auto& [launcher, snapshot] : snapshots) {
        // Without this skip, a snapshot of an unowned launcher would bring back the entries just
        // erased.
        if (!owners.count(launcher)) continue;
        observedOwners_.insert(launcher);
        if (snapshot.isComplete()) {
            games_[launcher] = snapshot.games;
            issues_.erase(launcher);
            continue;
        }
        auto& known = games_[launcher];
        for (const auto& game : snapshot.games) {
            // Games match by id and keep their place: known A, B merged with an incomplete
            // snapshot of B, C gives A, updated B, C.
            const auto same = std::find_if(known.begin(), known.end(),
                                           [&](const LauncherGame& candidate) { return candidate.id == game.id; });
            if (same != known.end())
                *same = game;
            else
                known.push_back(game);
        }
        issues_[launcher] = snapshot.issues;
    }
}

std::string LauncherOwnedInstallObservation::sourceID(const std::string& launcherID, const std::string& publisherID) {
    // An id that is not a UUID is used unchanged instead of failing.
    return "launcher:" + canonicalUUIDString(launcherID).value_or(launcherID) + ":" + publisherID;
}

std::string LauncherOwnedInstallObservation::id() const { return sourceID(launcherID, observation.sourceID); }

bool LauncherOwnedInstallObservation::completedRequest(const std::string& request,
                                                       const std::vector<LauncherOwnedInstallObservation>& observations) {
    auto finished = [](const LibraryInstallObservation& observation) {
        return observation.installed && !observation.downloading;
    };
    // Full identities are tried first, and a match that is still downloading answers false without
    // trying the bare id.
    for (const auto& owned : observations)
        if (owned.id() == request) return finished(owned.observation);
    const LibraryInstallObservation* bare = nullptr;
    for (const auto& owned : observations) {
        if (owned.observation.sourceID != request) continue;
        // A second carrier makes the bare id ambiguous, so the answer is false even if both
        // installs are finished.
        if (bare) return false;
        bare = &owned.observation;
    }
    return bare && finished(*bare);
}

} // namespace kw
