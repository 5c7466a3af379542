#include "Steam/GameInstallRoute.hpp"

#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Steam/SteamText.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace kw {

namespace {

bool isIdentifier(const std::string& text) {
    if (text.empty() || !SteamText::isValidUTF8(text)) return false;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        i += U16_LENGTH(c);
        if (c == '-' || c == '_') continue;
        const auto mask = U_GET_GC_MASK(c);
        if (!(mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))) return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return false;
    characters->setText(unicode);
    int count = 0;
    for (int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next())
        if (++count > 200) return false;
    return true;
}

} // namespace

std::string GameInstallRoute::steam(int64_t appID) {
    if (appID < 1) throw LauncherWorkspaceError::message("Invalid Steam game identifier.");
    return "steam://install/" + std::to_string(appID);
}

std::string GameInstallRoute::epic(const std::string& namespace_, const std::string& catalogID, const std::string& appID) {
    for (const auto* identifier : {&namespace_, &catalogID, &appID})
        if (!isIdentifier(*identifier)) throw LauncherWorkspaceError::message("The publisher's game identifier is invalid.");
    return "com.epicgames.launcher://apps/" + namespace_ + "%3A" + catalogID + "%3A" + appID + "?action=installer";
}

} // namespace kw
