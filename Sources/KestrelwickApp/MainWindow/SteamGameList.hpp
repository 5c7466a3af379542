#pragma once

// The Steam library's game lists: the installed games that have a compatibility profile, and
// those whose title holds the search text.

#include "State/AppIDSet.hpp"

#include <QList>
#include <QString>

#include <cstdint>

namespace kw::app {

struct SteamGameItem {
    int64_t appID = 0;
    QString title;
    bool operator==(const SteamGameItem&) const = default;
};

// A list of games shares its items with its copies: the grid shows the installed list itself
// while no search filters it, rather than a second copy of every item.
using SteamGameItems = QList<SteamGameItem>;

// The curated games whose app ID is installed, in the curated order.
SteamGameItems installedSteamGames(const SteamGameItems& curated, const AppIDSet& installedAppIDs);
// All of `installed` (the list itself) for an empty search; otherwise, in order, the games whose
// title contains the search text in any letter case. The text is used as typed, never trimmed.
SteamGameItems filteredSteamGames(const SteamGameItems& installed, const QString& search);

}  // namespace kw::app
