#include "Updates/UpdateAddress.hpp"

#include "Foundation/CurlLibrary.hpp"


#include <memory>

namespace kw {

namespace {

struct URLDeleter {
    void operator()(CURLU* handle) const { curlLibrary().url_cleanup(handle); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

URLHandle parsed(std::string_view text) {
    // The parser reads a C string: a NUL inside the text would cut it short.
    if (text.find('\0') != std::string_view::npos) return nullptr;
    URLHandle handle(curlLibrary().url());
    const std::string copy(text);
    if (!handle || curlLibrary().url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return nullptr;
    return handle;
}

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curlLibrary().url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curlLibrary().free(value);
    return text;
}

} // namespace

std::optional<UpdateAddress> UpdateAddress::parse(std::string_view text) {
    const URLHandle handle = parsed(text);
    if (!handle) return std::nullopt;
    UpdateAddress address;
    const auto scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    // The parser lower-cases the scheme; the callers judge it as it was written.
    const auto colon = text.find(':');
    address.scheme = colon == std::string_view::npos ? *scheme : std::string(text.substr(0, colon));
    // The parser forgives a missing authority ("https:///feed" reads as host "feed"); as written,
    // such an address has no host.
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    const bool hasAuthority = rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/' && rest[2] != '?' &&
                              rest[2] != '#';
    address.host = hasAuthority ? part(handle.get(), CURLUPART_HOST).value_or("") : "";
    address.hasCredentials = part(handle.get(), CURLUPART_USER).has_value() ||
                             part(handle.get(), CURLUPART_PASSWORD).has_value();
    address.query = part(handle.get(), CURLUPART_QUERY);
    return address;
}

std::optional<std::string> UpdateAddress::appendingToPath(std::string_view text, std::string_view suffix) {
    const URLHandle handle = parsed(text);
    if (!handle) return std::nullopt;
    const std::string path = part(handle.get(), CURLUPART_PATH).value_or("/") + std::string(suffix);
    if (curlLibrary().url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(handle.get(), CURLUPART_URL);
}

} // namespace kw
