/*
 * Decides which games the library shows for a filter and a search, and in which order. The result
 * is a list of indices into the caller's games, so it is only meaningful together with that same
 * list. Titles are compared in case-folded form; LibraryTitleFolds keeps those forms between
 * calls, lined up with the games by position, and must follow the list before it is read.
 */
#include "UnifiedLibrary/LibraryVisibleGames.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace kw::app {

// libraryFilterNamed searches this list, so a filter left out here cannot be found by its title.
const std::vector<LibraryFilter>& libraryFilters() {
    static const std::vector<LibraryFilter> filters{LibraryFilter::installed, LibraryFilter::available,
                                                    LibraryFilter::all};
    return filters;
}

QString libraryFilterTitle(LibraryFilter filter) {
    switch (filter) {
        case LibraryFilter::installed: return QStringLiteral("Installed");
        case LibraryFilter::available: return QStringLiteral("Available");
        case LibraryFilter::all: return QStringLiteral("All games");
    }
    return {};
}

std::optional<LibraryFilter> libraryFilterNamed(const QString& title) {
    for (LibraryFilter filter : libraryFilters()) {
        if (libraryFilterTitle(filter) == title) return filter;
    }
    return std::nullopt;
}

// One installed offer is enough; a game without offers counts as not installed.
bool isGameInstalled(const UnifiedGame& game) {
    return std::any_of(game.offers.begin(), game.offers.end(), [](const LibraryOffer& offer) { return offer.installed(); });
}

namespace {

// Full case folding can change the length: "Straße" becomes "strasse", so a search for "STRASSE"
// finds it. The buffer need not end in a null, hence the explicit length.
std::u16string foldedForSearch(const std::string& text) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return std::u16string(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
}

// ICU's containment on code units (a match never starts or ends inside a surrogate pair).
bool foldedContains(const std::u16string& text, const std::u16string& part) {
    return u_strFindFirst(text.data(), static_cast<int32_t>(text.size()), part.data(),
                          static_cast<int32_t>(part.size())) != nullptr;
}

}  // namespace

bool titleContainsSearch(const std::string& title, const std::string& search) {
    if (search.empty()) return true;
    return foldedContains(foldedForSearch(title), foldedForSearch(search));
}

void LibraryTitleFolds::follow(const std::vector<UnifiedGame>& games) {
    // From here on folds_[i] must belong to games[i]; while the ids already match in order, the
    // rebuilding below is skipped.
    bool aligned = folds_.size() == games.size();
    for (std::size_t i = 0; aligned && i < games.size(); ++i) aligned = folds_[i].id == games[i].id;
    if (!aligned) {
        // Games came, went or moved: each keeps its fold by id.
        std::unordered_map<std::string_view, std::size_t> before;
        before.reserve(folds_.size());
        // The map's keys are views into the ids in folds_. Only the titles and folded texts are
        // moved out below, so the keys stay valid until folds_ is replaced.
        for (std::size_t i = 0; i < folds_.size(); ++i) before.emplace(folds_[i].id, i);
        std::vector<Fold> next;
        next.reserve(games.size());
        for (const UnifiedGame& game : games) {
            Fold fold{game.id, {}, {}};
            if (const auto found = before.find(game.id); found != before.end()) {
                fold.title = std::move(folds_[found->second].title);
                fold.folded = std::move(folds_[found->second].folded);
            }
            next.push_back(std::move(fold));
        }
        folds_ = std::move(next);
    }
    for (std::size_t i = 0; i < games.size(); ++i) {
        Fold& fold = folds_[i];
        // Only changed titles are folded: one renamed game among 3000 costs one folding.
        if (fold.title == games[i].title) continue;  // a new game (no title yet) or a new title
        fold.title = games[i].title;
        fold.folded = foldedForSearch(fold.title);
        ++foldings_;
    }
}

std::vector<std::size_t> visibleLibraryGameRows(const std::vector<UnifiedGame>& games, LibraryFilter filter,
                                                const std::string& search, bool reverse, LibraryTitleFolds& folds) {
    std::vector<std::size_t> rows;
    rows.reserve(games.size());
    // The search is folded once per call; the titles' folds are kept between calls.
    std::u16string needle;
    // Without a search the folds are neither needed nor updated; the next search brings them up to
    // date with whatever changed meanwhile.
    if (!search.empty()) {
        needle = foldedForSearch(search);
        folds.follow(games);
    }
    for (std::size_t i = 0; i < games.size(); ++i) {
        // Under "available" an installed game gives true != false and is skipped; under
        // "installed" a game that is not gives false != true and is skipped as well.
        if (filter != LibraryFilter::all && isGameInstalled(games[i]) != (filter == LibraryFilter::installed)) continue;
        if (!search.empty() && !foldedContains(folds.at(i), needle)) continue;
        rows.push_back(i);
    }
    if (reverse) std::reverse(rows.begin(), rows.end());
    return rows;
}

std::vector<UnifiedGame> visibleLibraryGames(const std::vector<UnifiedGame>& games, LibraryFilter filter,
                                             const std::string& search, bool reverse) {
    // These folds last for this call only, so each search through here folds every title anew.
    LibraryTitleFolds folds;
    std::vector<UnifiedGame> kept;
    for (std::size_t row : visibleLibraryGameRows(games, filter, search, reverse, folds)) kept.push_back(games[row]);
    return kept;
}

}  // namespace kw::app
