#pragma once

#include "Compatibility/CompatProfileList.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Launchers/LauncherLibraryState.hpp"
#include "Launchers/LibraryInstallObservation.hpp"
#include "Publishers/EpicNativeBridge.hpp"
#include "Steam/GameLibrarySnapshot.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw::app {

// One way to get or start a game in the unified library: a Steam game, an Epic install or
// account game, or a game of a launcher environment. Ids are unique within one list:
// "steam:<app id>", "launcher:<UUID>:epic:<app name>", "epic:<app name>", "local:<UUID>:<UUID>".
struct LibraryOffer {
    std::string id;
    LauncherKind kind = LauncherKind::steam;
    std::string title;
    std::optional<int64_t> steamID;
    std::optional<std::string> launcherID;
    std::optional<std::string> gameID;
    std::optional<LibraryGameMetadata> epic;
    std::optional<LibraryInstallObservation> observation;
    std::optional<CompatProfile> profile;
    bool owned = false;
    bool opensInLauncher = false;

    // The last scan saw it installed, or it is a launcher game that starts it.
    bool installed() const { return observation ? observation->installed || gameID.has_value() : gameID.has_value(); }
    bool operator==(const LibraryOffer&) const = default;
};

// One game of the list: every offer whose title folds to the same key, in the order the
// sources were visited; the title is the first offer's.
struct UnifiedGame {
    std::string id;  // the folded title key
    std::string title;
    std::vector<LibraryOffer> offers;
    bool operator==(const UnifiedGame&) const = default;
};

// What the unified list is built from, copied out of the application state, the launcher model
// and the library's own last scan. A plain value, so the list is a pure function of it.
struct LibraryInputs {
    // From the application state.
    CompatProfileList curatedGames;
    bool isEpicConnected = false;
    std::vector<EpicNativeGame> epicNativeGames;
    // From the launcher model.
    std::vector<LauncherEntry> installedEntries;
    std::map<std::string, std::vector<LauncherGame>> installedGames;
    // From the library's last applied scan.
    std::vector<LibraryInstallObservation> observations;
    std::vector<LauncherOwnedInstallObservation> ownedObservations;
    std::vector<LibraryGameMetadata> epicMetadata;
};

// The merged list: offers from the Steam profiles, the Steam installs, the Epic installs of each
// installed Epic environment, the connected account's Epic games and the launcher games, grouped
// by folded title and sorted by title the way a file browser sorts names (case-insensitive,
// digit runs by value) in the root collation whatever the process's locale, ties by id.
// Pure; any thread.
std::vector<UnifiedGame> unifiedGames(const LibraryInputs& inputs);

}  // namespace kw::app
