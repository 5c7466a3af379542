/*
 * Picks the unit from the unrounded count, so a negative count takes the plain bytes branch.
 */
#include "Foundation/ByteCountText.hpp"

#include <cmath>
#include <cstdio>

namespace kw {

std::string formattedByteCount(int64_t bytes) {
    char text[48];
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    } else if (bytes < 1'000'000) {
        // Rounds to the nearest whole KB, halves away from zero: 1500 gives "2 KB".
        std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>(std::llround(bytes / 1e3)));
    } else if (bytes < 1'000'000'000) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
    }
    return text;
}

} // namespace kw
