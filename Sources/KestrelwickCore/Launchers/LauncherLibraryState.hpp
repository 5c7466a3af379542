#pragma once

#include "Launchers/LauncherGameDiscoverySnapshot.hpp"
#include "Launchers/LibraryInstallObservation.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kw {

// What is known of the games of each launcher environment, merged from scan to scan: a complete
// scan replaces a launcher's games, an incomplete one only adds and updates, so a partial read
// never makes games disappear. Launcher ids are UUID texts. A plain value, kept in memory only.
class LauncherLibraryState {
public:
    const std::map<std::string, std::vector<LauncherGame>>& games() const { return games_; }
    // The issues of a launcher's latest snapshot, kept only while that snapshot was incomplete.
    const std::map<std::string, std::vector<std::string>>& issues() const { return issues_; }
    // The launchers read at least once while owned.
    const std::set<std::string>& observedOwners() const { return observedOwners_; }

    // Forgets every launcher outside `owners`, then merges the snapshots of owned launchers.
    void apply(const std::map<std::string, LauncherGameDiscoverySnapshot>& snapshots,
               const std::set<std::string>& owners);

private:
    std::map<std::string, std::vector<LauncherGame>> games_;
    std::map<std::string, std::vector<std::string>> issues_;
    std::set<std::string> observedOwners_;
};

// An install seen in a publisher's own library inside a launcher environment's bottle, with an
// identity unique across launchers and stable across runs.
struct LauncherOwnedInstallObservation {
    std::string launcherID;
    LibraryInstallObservation observation;

    // "launcher:" + the launcher id in upper-case canonical form + ":" + the observation's source id.
    std::string id() const;
    static std::string sourceID(const std::string& launcherID, const std::string& publisherID);
    // Whether the install a request names has finished: the first observation with that identity
    // decides; a bare publisher id counts only when exactly one observation carries it.
    static bool completedRequest(const std::string& request,
                                 const std::vector<LauncherOwnedInstallObservation>& observations);
};

} // namespace kw
