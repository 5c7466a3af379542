// system.reg and user.reg are written by whatever runs inside a bottle. Reading one must never
// crash, and every registration it yields has a title of 1 to 300 characters without control or
// format characters; escapes of ASCII text always decode to valid UTF-8.
#include "Launchers/LauncherLibraryDiscovery.hpp"
#include "Launchers/WineRegistryText.hpp"

#include "Foundation/UnicodeText.hpp"
#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace WineRegistryFuzzer {

namespace {

bool validUTF8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

} // namespace

KW_FUZZ_TARGET(WineRegistryFuzzer) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("registry", text);
    for (const auto kind : {kw::LauncherKind::gog, kw::LauncherKind::ea, kw::LauncherKind::steam}) {
        const auto scan = kw::LauncherLibraryDiscovery::registryScan(text, kind);
        for (const auto& registration : scan.registrations) {
            KW_FUZZ_CHECK(!registration.title.empty());
            KW_FUZZ_CHECK(kw::unicode::characterCount(registration.title, 300) <= 300);
            KW_FUZZ_CHECK(!kw::unicode::containsControlOrFormat(registration.title));
        }
    }
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        KW_FUZZ_CHECK(validUTF8(kw::WineRegistryText::unescape(text)));
    }
    return 0;
}

} // namespace WineRegistryFuzzer
