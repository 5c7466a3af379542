/*
 * Narrows a list of games in two steps, by installed app IDs and then by search text, keeping the
 * order.
 */
#include "MainWindow/SteamGameList.hpp"

namespace kw::app {

SteamGameItems installedSteamGames(const SteamGameItems& curated, const AppIDSet& installedAppIDs) {
    SteamGameItems games;
    for (const SteamGameItem& game : curated) {
        if (installedAppIDs.count(game.appID)) games.push_back(game);
    }
    return games;
}

SteamGameItems filteredSteamGames(const SteamGameItems& installed, const QString& search) {
    // Returning the list itself shares its items, where the loop would copy each one.
    if (search.isEmpty()) return installed;
    SteamGameItems games;
    for (const SteamGameItem& game : installed) {
        if (game.title.contains(search, Qt::CaseInsensitive)) games.push_back(game);
    }
    return games;
}

}  // namespace kw::app
