/*
 * Makes, checks and converts UUIDs between text and 16 bytes. Parsing first goes through
 * canonicalUUIDString, which settles length, dashes and letter case, so the byte conversion can
 * take its input as well formed. New identifiers are random bytes with the version and variant
 * bits set, printed by uuidString.
 */
#include "Foundation/UUID.hpp"

#include "Foundation/Error.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace kw {

std::string newUUIDString() {
    // The kernel's random source: a new identifier needs no cryptography library (the models make
    // one as the window opens).
    unsigned char bytes[16];
    if (::getentropy(bytes, sizeof bytes) != 0) throw Error("Could not make a random identifier.");
    // The high half becomes version 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become binary 10, the standard variant: 0xFF turns into 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    UUID uuid;
    std::copy(std::begin(bytes), std::end(bytes), uuid.bytes.begin());
    return uuid.uuidString();
}

std::optional<std::string> canonicalUUIDString(std::string_view text) {
    // 32 digits and 4 dashes.
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (c >= 'a' && c <= 'f') {
            out[i] = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    const auto canonical = canonicalUUIDString(text);
    if (!canonical) return std::nullopt;
    // Relies on the upper-case form: 'C' gives 12, while a lower-case letter would give a wrong
    // value.
    const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    UUID uuid;
    std::size_t at = 0;
    for (std::size_t i = 0; i < canonical->size(); ++i) {
        if ((*canonical)[i] == '-') continue;
        // Two digits fill a byte, high half first: "1B" gives 0x01, then 0x1B. Exactly 32 digits
        // keep the index within 0 to 15.
        uuid.bytes[at / 2] = static_cast<std::uint8_t>((uuid.bytes[at / 2] << 4) | value((*canonical)[i]));
        ++at;
    }
    return uuid;
}

std::string UUID::uuidString() const {
    // 36 characters and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

} // namespace kw
