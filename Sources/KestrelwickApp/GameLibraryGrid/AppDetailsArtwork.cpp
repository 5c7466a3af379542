/*
 * Pulls image address texts out of a JSON answer keyed by app number. Both public functions share
 * one path: parse the body, walk to the app's "data" object, then collect the texts under the
 * wanted keys. They differ only in those keys and in whether "success" has to be true, and a wrong
 * shape on the way gives an empty list.
 */
#include "GameLibraryGrid/AppDetailsArtwork.hpp"

#include <nlohmann/json.hpp>

namespace kw::app::AppDetailsArtwork {
namespace {

// The app's "data" object, or null when the answer does not have that shape.
const nlohmann::json* appDetailsData(const nlohmann::json& document, int64_t appID, bool requireSuccess) {
    if (!document.is_object()) return nullptr;
    const auto entry = document.find(std::to_string(appID));
    if (entry == document.end() || !entry->is_object()) return nullptr;
    if (requireSuccess) {
        const auto success = entry->find("success");
        // The type is checked before get<bool>, which would throw on a value such as 1 or "true".
        if (success == entry->end() || !success->is_boolean() || !success->get<bool>()) return nullptr;
    }
    const auto data = entry->find("data");
    if (data == entry->end() || !data->is_object()) return nullptr;
    // Points into `document`, so it is valid only while the caller keeps that document alive.
    return &*data;
}

std::vector<std::string> appDetailsTexts(std::string_view body, int64_t appID, bool requireSuccess,
                                         std::initializer_list<const char*> keys) {
    // With exceptions off, malformed JSON comes back as a discarded value.
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) return {};
    const nlohmann::json* data = appDetailsData(document, appID, requireSuccess);
    if (data == nullptr) return {};
    std::vector<std::string> found;
    for (const char* key : keys) {
        const auto value = data->find(key);
        if (value != data->end() && value->is_string()) found.push_back(value->get<std::string>());
    }
    return found;
}

}  // namespace

std::vector<std::string> coverCandidates(int64_t appID, std::string_view body) {
    return appDetailsTexts(body, appID, true, {"header_image", "capsule_image", "capsule_imagev5"});
}

std::vector<std::string> landscapeCandidates(int64_t appID, std::string_view body) {
    return appDetailsTexts(body, appID, false, {"header_image"});
}

}  // namespace kw::app::AppDetailsArtwork
