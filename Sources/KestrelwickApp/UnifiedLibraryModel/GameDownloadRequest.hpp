#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::app {

// One install request of the unified library and its outcome: pending while neither
// `completedAt` nor `error` is set, completed once a scan saw the game installed, failed when
// handing it over failed. Times are seconds since 2001-01-01 00:00:00 UTC.
struct GameDownloadRequest {
    std::string id;  // upper-case UUID text
    std::string sourceID;
    std::string title;
    std::string sourceName;
    double createdAt = 0;
    std::optional<double> completedAt;
    std::optional<std::string> error;

    bool isPending() const { return !completedAt && !error; }
    bool operator==(const GameDownloadRequest&) const = default;
};

// The request history file: one JSON array, newest first. Valid only as a whole: an element
// without "id", "sourceID", "title", "sourceName" or "createdAt", a value of the wrong type or an
// "id" that is no UUID makes the whole file unusable (none). Unknown keys are ignored and keys may
// come in any order; a null counts as absent. Never throws.
std::optional<std::vector<GameDownloadRequest>> decodeGameDownloadRequests(std::string_view bytes);
// Compact JSON of the list, in its order.
std::string encodeGameDownloadRequests(const std::vector<GameDownloadRequest>& requests);

// Now, in the file's seconds since 2001-01-01.
double secondsSinceReferenceDate();

}  // namespace kw::app
