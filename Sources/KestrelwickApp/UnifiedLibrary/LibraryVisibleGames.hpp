#pragma once

// Which games the unified library's grid lists: the filter, the search and the order, as pure
// functions of the merged list so that the screen, its tests and its benchmarks share them.

#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace kw::app {

enum class LibraryFilter { installed, available, all };

// The filters in the order the picker lists them.
const std::vector<LibraryFilter>& libraryFilters();
// "Installed", "Available", "All games": the label and the stored form.
QString libraryFilterTitle(LibraryFilter filter);
std::optional<LibraryFilter> libraryFilterNamed(const QString& title);

// Any offer installed; false for a game without offers.
bool isGameInstalled(const UnifiedGame& game);

// Whether `title` contains `search`, both case-folded (full Unicode folding, so "STRASSE" finds
// "straße"). The search is taken as typed: not trimmed, so a space finds only titles with one.
// An empty search is contained in every title.
bool titleContainsSearch(const std::string& title, const std::string& search);

// The games of `games` (in their order) that pass the filter and the search, reversed when
// `reverse`.
std::vector<UnifiedGame> visibleLibraryGames(const std::vector<UnifiedGame>& games, LibraryFilter filter,
                                             const std::string& search, bool reverse);

}  // namespace kw::app
