/*
 * Reads the leading version numbers in one pass from left to right and ignores what follows.
 */
#include "Platform/OperatingSystemVersion.hpp"

#include <array>

namespace kw::platform {

std::optional<OperatingSystemVersion> parseOperatingSystemVersion(std::string_view text) {
    std::array<int, 3> parts{0, 0, 0};
    std::size_t i = 0;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        if (part > 0) {
            // A dot counts only before a digit, so "14." gives 14.0.0 and not a failure.
            if (i + 1 >= text.size() || text[i] != '.' || text[i + 1] < '0' || text[i + 1] > '9') break;
            ++i;
        }
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        long value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Digits beyond the cap are skipped, not added, so value stays below 1,000,000,000 and
            // fits an int.
            if (value < 100'000'000) value = value * 10 + (text[i] - '0');
            ++i;
        }
        parts[part] = static_cast<int>(value);
    }
    return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

} // namespace kw::platform
