#include "Platform/PropertyList.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace kw::platform {

namespace {

// Info.plist files are small; anything larger is not one and is not read into memory.
constexpr std::streamsize largestPropertyList = 16 * 1024 * 1024;

} // namespace

std::optional<std::string> propertyListString(const std::filesystem::path& file, const std::string& key) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(stream.gcount()));
        if (static_cast<std::streamsize>(bytes.size()) > largestPropertyList) return std::nullopt;
    }
    if (stream.bad() || bytes.empty()) return std::nullopt;

    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    plist_t value = plist_dict_get_item(root, key.c_str());
    if (!value || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(value, &text);
    if (!text) return std::nullopt;
    std::string result(text);
    std::free(text);
    return result;
}

} // namespace kw::platform
