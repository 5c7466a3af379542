#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kw::iso8601 {

using Clock = std::chrono::system_clock;

// Internet date-time in UTC with whole seconds: 2026-01-05T10:20:30Z.
std::string format(Clock::time_point time);

// The same with nine fractional digits, 2026-01-05T10:20:30.123456789Z: every instant that
// parse() gives reads back through it unchanged.
std::string formatWithNanoseconds(Clock::time_point time);

// Accepts the form above, optionally with fractional seconds and a numeric offset
// (+hh:mm / -hh:mm). Returns none for anything else, and for a fraction finer than a nanosecond
// (digits past the ninth that are not zero), which the clock could only hold by moving the moment.
std::optional<Clock::time_point> parse(std::string_view text);

} // namespace kw::iso8601
