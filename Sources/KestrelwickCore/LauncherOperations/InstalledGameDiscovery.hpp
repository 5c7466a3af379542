#pragma once

#include "Launchers/LauncherEntry.hpp"
#include "Launchers/LauncherGameDiscoverySnapshot.hpp"
#include "Launchers/LauncherLibraryDiscovery.hpp"
#include "Launchers/LibraryInstallObservation.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

class LauncherWorkspace;

// One product Battle.net's product database lists as installed.
struct BattleNetInstallation {
    std::string product; // lower-case product code; "pro" for Overwatch
    std::string title;
    std::string executable; // drive_c-relative; empty when none was found
    std::optional<std::string> directory; // drive_c-relative
};

struct BattleNetInstallScan {
    std::vector<BattleNetInstallation> installations;
    std::vector<std::string> issues;
};

// The publisher scanners a discovery calls. Steam's and Epic's are the library snapshot readers;
// Battle.net's is the Battle.net integration's product database reader.
struct InstalledGameScanners {
    std::function<LibraryInstallScan(const LauncherEntry&, const LauncherWorkspace&)> epic;
    std::function<BattleNetInstallScan(const LauncherEntry&, const LauncherWorkspace&)> battleNet;
};

namespace LauncherLibraryDiscovery {

// The Steam pass: for a steam record, the installed games of its bottle's Steam libraries that
// are not yet among `games`, appended in scan order. Never throws.
LauncherGameDiscoverySnapshot scanSteam(std::vector<LauncherGame> games, const LauncherEntry& entry,
                                        const LauncherWorkspace& workspace);

} // namespace LauncherLibraryDiscovery

// The games of a launcher environment: the record's own games whose executable is still a
// readable file, then what Steam, Epic, Battle.net and the Wine registry find, each with a stable
// id. Never throws; problems are issues, which make the snapshot incomplete. Blocking; reads only.
LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                                 const InstalledGameScanners& scanners = {});
// The games of scanInstalledGames; its issues are dropped.
std::vector<LauncherGame> installedGames(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                         const InstalledGameScanners& scanners = {});

} // namespace kw
