#include "UnifiedLibrary/LibraryVisibleGames.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace kw::app {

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

bool isGameInstalled(const UnifiedGame& game) {
    return std::any_of(game.offers.begin(), game.offers.end(), [](const LibraryOffer& offer) { return offer.installed(); });
}

namespace {

icu::UnicodeString foldedForSearch(const std::string& text) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return folded;
}

}  // namespace

bool titleContainsSearch(const std::string& title, const std::string& search) {
    if (search.empty()) return true;
    return foldedForSearch(title).indexOf(foldedForSearch(search)) >= 0;
}

std::vector<UnifiedGame> visibleLibraryGames(const std::vector<UnifiedGame>& games, LibraryFilter filter,
                                             const std::string& search, bool reverse) {
    std::vector<UnifiedGame> kept;
    kept.reserve(games.size());
    // The search is folded once per call, not once per title.
    const icu::UnicodeString needle = foldedForSearch(search);
    for (const UnifiedGame& game : games) {
        if (filter != LibraryFilter::all && isGameInstalled(game) != (filter == LibraryFilter::installed)) continue;
        if (!search.empty() && foldedForSearch(game.title).indexOf(needle) < 0) continue;
        kept.push_back(game);
    }
    if (reverse) std::reverse(kept.begin(), kept.end());
    return kept;
}

}  // namespace kw::app
