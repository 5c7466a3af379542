#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// A new random (version 4) UUID in its standard upper-case text form, such as
// "1B4E28BA-2FA1-11D2-883F-0016D3CCA427". Throws kw::Error when no randomness is available.
std::string newUUIDString();

// The text in that upper-case form when it is a UUID written 8-4-4-4-12 in hexadecimal digits of
// either case; none otherwise.
std::optional<std::string> canonicalUUIDString(std::string_view text);

// A UUID held as its 16 bytes, so that two spellings of one identifier (upper and lower case)
// compare equal.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // The text written 8-4-4-4-12 in hexadecimal digits of either case; none otherwise.
    static std::optional<UUID> parse(std::string_view text);
    // The standard upper-case text form.
    std::string uuidString() const;

    auto operator<=>(const UUID&) const = default;
};

} // namespace kw
