/*
 * Converts the list of install requests to and from JSON text and supplies the clock reading its
 * times are measured in. Decoding parses without exceptions, then checks each element through the
 * small readers below, and the first failed check abandons the whole list. Encoding writes the
 * same keys back, leaving out unset optionals, so a pending request is still pending after a round
 * trip.
 */
#include "UnifiedLibraryModel/GameDownloadRequest.hpp"

#include "Foundation/UUID.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

namespace kw::app {
namespace {

using requestJSON = nlohmann::json;

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr double referenceDateOffset = 978'307'200.0;

// The pointer refers into `object`, so it is usable only while the parsed document lives.
const requestJSON* presentMember(const requestJSON& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

bool readText(const requestJSON& object, const char* key, std::string& into) {
    const requestJSON* value = presentMember(object, key);
    if (value == nullptr || !value->is_string()) return false;
    into = value->get<std::string>();
    return true;
}

// Takes the looked-up member rather than a key, so a required time that is absent fails here
// through the null pointer. Integers are accepted as well as fractions; `into` may be overwritten
// even when the result is false.
bool readTime(const requestJSON* value, double& into) {
    if (value == nullptr || !value->is_number()) return false;
    into = value->get<double>();
    return std::isfinite(into);
}

}  // namespace

std::optional<std::vector<GameDownloadRequest>> decodeGameDownloadRequests(std::string_view bytes) {
    const requestJSON document = requestJSON::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;
    std::vector<GameDownloadRequest> requests;
    requests.reserve(document.size());
    for (const requestJSON& element : document) {
        if (!element.is_object()) return std::nullopt;
        GameDownloadRequest request;
        std::string id;
        if (!readText(element, "id", id)) return std::nullopt;
        // Stores the canonical spelling, so ids that differ only in letter case in the file
        // compare equal once loaded.
        const auto canonical = canonicalUUIDString(id);
        if (!canonical) return std::nullopt;
        request.id = *canonical;
        if (!readText(element, "sourceID", request.sourceID) || !readText(element, "title", request.title) ||
            !readText(element, "sourceName", request.sourceName) ||
            !readTime(presentMember(element, "createdAt"), request.createdAt)) {
            return std::nullopt;
        }
        if (const requestJSON* completed = presentMember(element, "completedAt")) {
            double when = 0;
            if (!readTime(completed, when)) return std::nullopt;
            request.completedAt = when;
        }
        if (const requestJSON* error = presentMember(element, "error")) {
            if (!error->is_string()) return std::nullopt;
            request.error = error->get<std::string>();
        }
        requests.push_back(std::move(request));
    }
    // An empty array arrives here as an empty list, which callers can tell from the nullopt of an
    // unusable file.
    return requests;
}

std::string encodeGameDownloadRequests(const std::vector<GameDownloadRequest>& requests) {
    requestJSON array = requestJSON::array();
    for (const GameDownloadRequest& request : requests) {
        requestJSON element = requestJSON::object();
        element["id"] = request.id;
        element["sourceID"] = request.sourceID;
        element["title"] = request.title;
        element["sourceName"] = request.sourceName;
        // Must be finite: the JSON library writes NaN or infinity as null, which the decoder takes
        // as a missing time and rejects the whole list.
        element["createdAt"] = request.createdAt;
        if (request.completedAt) element["completedAt"] = *request.completedAt;
        if (request.error) element["error"] = *request.error;
        array.push_back(std::move(element));
    }
    // Titles and errors come from launchers and the network: replace what is not UTF-8 rather
    // than fail the save.
    return array.dump(-1, ' ', false, requestJSON::error_handler_t::replace);
}

// For example, a system clock at 978,307,260 s since the Unix epoch gives 60. It follows the wall
// clock, so a later call can return a smaller value after a clock change.
double secondsSinceReferenceDate() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - referenceDateOffset;
}

}  // namespace kw::app
