#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The parts of an absolute URL that the update code judges. Pure; any thread.
struct UpdateAddress {
    std::string scheme;                  // as written
    std::string host;                    // empty when the URL has none
    bool hasCredentials = false;         // a user name or password is present
    std::optional<std::string> query;    // absent when the URL has none

    // None when `text` is not an absolute URL (blanks, control characters and a missing scheme
    // included).
    static std::optional<UpdateAddress> parse(std::string_view text);

    // `text` with `suffix` appended to its path (the query, if any, stays after it); none when
    // `text` is not an absolute URL.
    static std::optional<std::string> appendingToPath(std::string_view text, std::string_view suffix);
};

} // namespace kw
