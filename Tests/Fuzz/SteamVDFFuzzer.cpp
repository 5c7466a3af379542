// Steam's VDF files (libraryfolders.vdf, loginusers.vdf, localconfig.vdf) are written by a
// program inside the bottle. The key lookup and the overlay editor must never crash or read past
// the text, a value found never holds a quote, and an edit never loses or reorders the bytes it
// does not change: the edited text always begins with everything before the edit and ends with
// everything after it.
#include "Steam/SteamLocalConfig.hpp"
#include "Steam/SteamText.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace SteamVDFFuzzer {

KW_FUZZ_TARGET(SteamVDFFuzzer) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("text", text);

    for (const char* key : {"path", "AccountName", "PersonaName"}) {
        if (const auto value = kw::SteamText::value(text, key)) KW_FUZZ_CHECK(value->find('"') == std::string::npos);
        for (const auto& value : kw::SteamText::nonEmptyValues(text, key))
            KW_FUZZ_CHECK(!value.empty() && value.find('"') == std::string::npos);
    }

    // The editor only ever sees UTF-8 text: the files are checked before they are edited.
    if (!kwfuzz::isValidUTF8(text)) return 0;
    (void)kw::SteamLocalConfig::overlayValue(570, text);
    for (const bool enabled : {true, false}) {
        const auto updated = kw::SteamLocalConfig::updatingOverlay(enabled, 570, text);
        if (!updated) continue;
        std::size_t prefix = 0;
        while (prefix < text.size() && prefix < updated->size() && text[prefix] == (*updated)[prefix]) ++prefix;
        std::size_t suffix = 0;
        while (suffix < text.size() - prefix && suffix < updated->size() - prefix &&
               text[text.size() - 1 - suffix] == (*updated)[updated->size() - 1 - suffix])
            ++suffix;
        // Either something was inserted and nothing removed, or one quoted value was replaced by
        // a quoted digit: nothing else of the text may differ.
        const std::size_t removed = text.size() - prefix - suffix;
        const std::size_t added = updated->size() - prefix - suffix;
        const std::string inserted = updated->substr(prefix, added);
        if (removed == 0) {
            // An inserted value or block: line breaks, indentation, the key, the id and the digit.
            KW_FUZZ_CHECK(inserted.find_first_not_of("\n\t \"{}0123456789OverlayAppEnable") == std::string::npos);
        } else {
            KW_FUZZ_CHECK(added <= 3);
            KW_FUZZ_CHECK(inserted.find_first_not_of("\"01") == std::string::npos);
        }
    }
    return 0;
}

} // namespace SteamVDFFuzzer
