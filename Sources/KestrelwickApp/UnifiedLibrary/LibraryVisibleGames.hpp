#pragma once

// Which games the unified library's grid lists: the filter, the search and the order, as pure
// functions of the merged list so that the screen, its tests and its benchmarks share them.

#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QString>

#include <cstddef>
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

// The case-folded titles of a game list, kept between searches: a title is folded when its game
// (by id) first appears and again only when that title changes, so a search keystroke folds the
// search text alone. A list that keeps its order costs one comparison of id and title per game.
class LibraryTitleFolds {
public:
    // Brings the folds in line with `games`, position by position.
    void follow(const std::vector<UnifiedGame>& games);
    // The folded title of the game at `position` of the list last followed.
    const std::u16string& at(std::size_t position) const { return folds_[position].folded; }
    // How many titles have been folded so far.
    std::size_t foldings() const { return foldings_; }

private:
    struct Fold {
        std::string id;
        std::string title;
        std::u16string folded;
    };
    std::vector<Fold> folds_;
    std::size_t foldings_ = 0;
};

// The positions in `games` of the games that pass the filter and the search, in list order,
// reversed when `reverse`; the titles' folds come from `folds`.
std::vector<std::size_t> visibleLibraryGameRows(const std::vector<UnifiedGame>& games, LibraryFilter filter,
                                                const std::string& search, bool reverse, LibraryTitleFolds& folds);

// The same games as values.
std::vector<UnifiedGame> visibleLibraryGames(const std::vector<UnifiedGame>& games, LibraryFilter filter,
                                             const std::string& search, bool reverse);

}  // namespace kw::app
