#include "MainWindow/SteamGameList.hpp"

namespace kw::app {

std::vector<SteamGameItem> installedSteamGames(const std::vector<SteamGameItem>& curated,
                                               const AppIDSet& installedAppIDs) {
    std::vector<SteamGameItem> games;
    for (const SteamGameItem& game : curated) {
        if (installedAppIDs.count(game.appID)) games.push_back(game);
    }
    return games;
}

std::vector<SteamGameItem> filteredSteamGames(const std::vector<SteamGameItem>& installed, const QString& search) {
    if (search.isEmpty()) return installed;
    std::vector<SteamGameItem> games;
    for (const SteamGameItem& game : installed) {
        if (game.title.contains(search, Qt::CaseInsensitive)) games.push_back(game);
    }
    return games;
}

}  // namespace kw::app
