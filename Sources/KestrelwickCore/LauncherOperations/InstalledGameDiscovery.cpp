/*
 * Builds one list of installed games for a launcher environment by passing a growing list through
 * several sources. The record's own games come first, followed by Steam, Epic, Battle.net and the
 * registry pass. Steam, Epic and Battle.net finds are tested against what is already listed, so
 * earlier sources win over later duplicates. Issues are gathered beside the games, and a source
 * that reports one does not stop those after it.
 */
#include "LauncherOperations/InstalledGameDiscovery.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Steam/GameLibrarySnapshot.hpp"
#include "Steam/SteamInstaller.hpp"

#include <algorithm>

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr const char* steamIssue = "Could not read this Steam environment's game library.";

// The path below drive_c of a location that lies beneath it.
std::string relativeTo(const fs::path& location, const fs::path& driveC) {
    // Cuts by length alone: with drive_c at /b/drive_c the base is 11 characters, so
    // /b/drive_c/Games/X gives Games/X. The clamp makes drive_c itself give an empty string
    // instead of an out-of-range error.
    const std::string path = location.string();
    const std::string base = driveC.string() + "/";
    return path.substr(std::min(base.size(), path.size()));
}

void append(std::vector<std::string>& issues, const std::vector<std::string>& more) {
    issues.insert(issues.end(), more.begin(), more.end());
}

} // namespace

// Takes the list by value and hands it back in the snapshot, so the games found so far survive
// each early return.
LauncherGameDiscoverySnapshot LauncherLibraryDiscovery::scanSteam(std::vector<LauncherGame> games,
                                                                  const LauncherEntry& entry,
                                                                  const LauncherWorkspace& workspace) {
    if (entry.kind != LauncherKind::steam) return LauncherGameDiscoverySnapshot(std::move(games), {});
    Bottle bottle;
    fs::path client;
    try {
        bottle = workspace.bottle(entry);
        // A recorded executable takes precedence over the default Steam location, and the
        // steamapps folder is looked for beside whichever is used.
        client = entry.executable ? workspace.executableURL(*entry.executable, entry) : SteamInstaller::steamExe(bottle);
    } catch (const std::exception&) {
        return LauncherGameDiscoverySnapshot(std::move(games), {steamIssue});
    }
    const fs::path driveC = bottle.driveC();
    const LibraryInstallScan scan = GameLibrarySnapshot::steamScan(bottle, client.parent_path() / "steamapps", driveC);
    // Every location is checked before any game is added, so one that fails leaves the list as it
    // came in. The pointers refer to scan.observations, which is not modified while they are in
    // use.
    std::vector<std::pair<const LibraryInstallObservation*, std::string>> found;
    for (const auto& observation : scan.observations) {
        if (!observation.installed) continue;
        try {
            found.emplace_back(&observation, relativeTo(LauncherWorkspace::checked(observation.location, driveC), driveC));
        } catch (const std::exception&) {
            return LauncherGameDiscoverySnapshot(std::move(games), {steamIssue});
        }
    }
    for (const auto& [observation, relative] : found) {
        // games grows inside this loop, so each find is also compared with those just added.
        if (isDuplicate(games, relative, std::string())) continue;
        // The id is built from the record and source ids, not the title, so a changed title keeps
        // the same id.
        games.push_back(LauncherGame{stableGameID("launcher-steam-game:" + entry.id + ":" + observation->sourceID),
                                     observation->title, std::string(), true, relative});
    }
    return LauncherGameDiscoverySnapshot(std::move(games), scan.issues);
}

LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                                 const InstalledGameScanners& scanners) {
    std::vector<LauncherGame> games;
    for (const auto& game : entry.games.value_or(std::vector<LauncherGame>{}))
        if (workspace.hasInstalledExecutable(game.executable, entry)) games.push_back(game);

    std::vector<std::string> issues;
    auto steam = LauncherLibraryDiscovery::scanSteam(std::move(games), entry, workspace);
    games = std::move(steam.games);
    append(issues, steam.issues);

    if (entry.kind == LauncherKind::epic) {
        const LibraryInstallScan epic =
            scanners.epic ? scanners.epic(entry, workspace) : GameLibrarySnapshot::epicScan(entry, workspace);
        // If the bottle cannot be resolved, driveC stays empty and Epic games are still listed,
        // without a relative folder.
        std::optional<fs::path> driveC;
        try {
            driveC = workspace.bottle(entry).driveC();
        } catch (const std::exception&) {
        }
        for (const auto& observation : epic.observations) {
            if (!observation.installed) continue;
            const std::string exe = observation.executable.value_or("");
            std::optional<std::string> relative;
            if (driveC) relative = relativeTo(observation.location, *driveC);
            if (LauncherLibraryDiscovery::isDuplicate(games, relative, exe, true, true)) continue;
            // A legacy Epic record uses a key without the entry id but with the executable; other
            // records use the entry id and source id.
            const std::string key = entry.isLegacyEpic() ? "legacy-epic-game:" + observation.sourceID + ":" + exe
                                                         : "epic-game:" + entry.id + ":" + observation.sourceID;
            games.push_back(LauncherGame{LauncherLibraryDiscovery::stableGameID(key), observation.title, exe, exe.empty(),
                                         relative});
        }
        append(issues, epic.issues);
    }

    // Unlike Epic there is no built-in fallback, so this pass is skipped without a scanner. With
    // one it runs for every kind of record.
    if (scanners.battleNet) {
        const BattleNetInstallScan battleNet = scanners.battleNet(entry, workspace);
        for (const auto& installation : battleNet.installations) {
            if (LauncherLibraryDiscovery::isDuplicate(games, installation.directory, installation.executable, true, true))
                continue;
            // Lowercasing keeps the id the same when only the case of the path differs. The
            // executable stands in when no directory is known.
            const std::string place = unicode::lowercased(installation.directory.value_or(installation.executable));
            // The flag before the directory is false only for "pro" with an executable; "pro"
            // without one, or any other product, gives true.
            games.push_back(LauncherGame{
                LauncherLibraryDiscovery::stableGameID("battlenet-game:" + entry.id + ":" + installation.product + ":" +
                                                       place),
                installation.title, installation.executable,
                !(installation.product == "pro" && !installation.executable.empty()), installation.directory});
        }
        append(issues, battleNet.issues);
    }

    // Runs last so that it receives the games of all the other sources.
    auto registry = LauncherLibraryDiscovery::scanRegistrations(std::move(games), entry, workspace);
    append(issues, registry.issues);
    return LauncherGameDiscoverySnapshot(std::move(registry.games), std::move(issues));
}

std::vector<LauncherGame> installedGames(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                         const InstalledGameScanners& scanners) {
    return scanInstalledGames(workspace, entry, scanners).games;
}

} // namespace kw
