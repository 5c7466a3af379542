/*
 * Builds install addresses by joining text, after checking the ids that go into them; a bad id
 * throws before an address is made.
 */
#include "Steam/GameInstallRoute.hpp"

#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Steam/SteamText.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>


namespace kw {

namespace {

bool isIdentifier(const std::string& text) {
    if (text.empty() || !SteamText::isValidUTF8(text)) return false;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        // A character beyond U+FFFF takes two UTF-16 units, so the step follows its width.
        i += U16_LENGTH(c);
        if (c == '-' || c == '_') continue;
        const auto mask = U_GET_GC_MASK(c);
        if (!(mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))) return false;
    }
    // Counts user-perceived characters, not bytes: a letter with its combining marks is one.
    return unicode::characterCount(text, 200) <= 200;
}

} // namespace

std::string GameInstallRoute::steam(int64_t appID) {
    if (appID < 1) throw LauncherWorkspaceError::message("Invalid Steam game identifier.");
    return "steam://install/" + std::to_string(appID);
}

std::string GameInstallRoute::epic(const std::string& namespace_, const std::string& catalogID, const std::string& appID) {
    for (const auto* identifier : {&namespace_, &catalogID, &appID})
        if (!isIdentifier(*identifier)) throw LauncherWorkspaceError::message("The publisher's game identifier is invalid.");
    // The escaped colons part the three identifiers unambiguously, since isIdentifier refuses both
    // ":" and "%" inside them.
    return "com.epicgames.launcher://apps/" + namespace_ + "%3A" + catalogID + "%3A" + appID + "?action=installer";
}

} // namespace kw
