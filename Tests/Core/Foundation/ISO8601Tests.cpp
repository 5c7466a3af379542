#include "Foundation/ISO8601.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace kw {
namespace {

using namespace std::chrono_literals;

// Fractions are read exactly to the nanosecond the clock counts. A finer fraction is refused rather
// than cut or rounded: either would move the moment and could put a time on the wrong side of
// another one that is a fraction of a nanosecond away.
TEST(ISO8601, FractionsAreReadExactlyOrRefused) {
    const auto base = *iso8601::parse("2026-01-05T10:20:30Z");
    struct Row {
        const char* text;
        std::optional<iso8601::Clock::duration> after; // none: refused
    };
    const Row rows[] = {
        {"2026-01-05T10:20:30.5Z", 500ms},
        {"2026-01-05T10:20:30.000000001Z", 1ns},
        {"2026-01-05T10:20:30.123456789Z", 123456789ns},
        {"2026-01-05T10:20:30.1234567890Z", 123456789ns},
        {"2026-01-05T10:20:30.999999999000000000Z", 999999999ns},
        {"2026-01-05T12:20:30.2500000000+02:00", 250ms},
        {"2026-01-05T10:20:30.0000000009Z", std::nullopt},
        {"2026-01-05T10:20:30.1234567891Z", std::nullopt},
        {"2026-01-05T10:20:30.9999999999Z", std::nullopt},
        {"2026-01-05T10:20:30.0000000000000000001Z", std::nullopt},
        {"2026-01-05T12:20:30.2500000001+02:00", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto parsed = iso8601::parse(row.text);
        if (!row.after) {
            EXPECT_EQ(parsed, std::nullopt);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed - base, *row.after);
    }
}

} // namespace
} // namespace kw
