#include "Foundation/ISO8601.hpp"

#include <cstdio>
#include <ctime>

namespace kw::iso8601 {

namespace {
// Whole seconds, with nine fractional digits when asked, then "Z". Split by floor division on the
// count itself, so that no instant of the clock overflows on the way.
std::string formatted(Clock::time_point time, bool withNanoseconds) {
    constexpr long long perSecond = 1'000'000'000;
    const long long count = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    long long seconds = count / perSecond;
    long long nanoseconds = count % perSecond;
    if (nanoseconds < 0) {
        seconds -= 1;
        nanoseconds += perSecond;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    if (withNanoseconds)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanoseconds);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}
} // namespace

std::string format(Clock::time_point time) { return formatted(time, false); }

std::string formatWithNanoseconds(Clock::time_point time) { return formatted(time, true); }

namespace {
bool digits(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}
} // namespace

std::optional<Clock::time_point> parse(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    size_t pos = 19;
    std::chrono::nanoseconds fraction{0};
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        long long scale = 100000000, ns = 0;
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (scale > 0) {
                ns += (s[pos] - '0') * scale;
            } else if (s[pos] != '0') {
                // The clock counts whole nanoseconds. Dropping a finer part would move the moment
                // earlier (a frame sample just after a window's end would read as inside it), and
                // rounding up would move it later: either can turn a comparison around, so a time
                // finer than the clock can hold is refused. Trailing zeros change nothing.
                return std::nullopt;
            }
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
        fraction = std::chrono::nanoseconds(ns);
    }
    int offsetMinutes = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
            return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    const sys_seconds tp = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} - minutes{offsetMinutes};
    // The clock counts nanoseconds (about 1677 to 2262): a moment it cannot hold is refused, never
    // wrapped into another year.
    const sys_seconds earliest = ceil<seconds>(Clock::time_point::min()) + seconds{1};
    const sys_seconds latest = floor<seconds>(Clock::time_point::max()) - seconds{1};
    if (tp < earliest || tp > latest) return std::nullopt;
    return time_point_cast<Clock::duration>(tp) + duration_cast<Clock::duration>(fraction);
}

} // namespace kw::iso8601
