#pragma once

// The Steam library's game lists: the installed games that have a compatibility profile, and
// those whose title holds the search text.

#include "State/AppIDSet.hpp"

#include <QString>

#include <cstdint>
#include <vector>

namespace kw::app {

struct SteamGameItem {
    int64_t appID = 0;
    QString title;
    bool operator==(const SteamGameItem&) const = default;
};

// The curated games whose app ID is installed, in the curated order.
std::vector<SteamGameItem> installedSteamGames(const std::vector<SteamGameItem>& curated,
                                               const AppIDSet& installedAppIDs);
// All of `installed` for an empty search; otherwise, in order, the games whose title contains the
// search text in any letter case. The text is used as typed, never trimmed.
std::vector<SteamGameItem> filteredSteamGames(const std::vector<SteamGameItem>& installed, const QString& search);

}  // namespace kw::app
