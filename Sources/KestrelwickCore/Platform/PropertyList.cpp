#include "Platform/PropertyList.hpp"
#include "Platform/InfoDictionary.hpp"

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

using PlistOwner = std::unique_ptr<void, void (*)(plist_t)>;

// The parsed root of a property-list file when it is a dictionary; none otherwise.
std::optional<PlistOwner> dictionaryRoot(const std::filesystem::path& file) {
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
    PlistOwner owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    return owner;
}

std::string stringValue(plist_t node) {
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (!text) return {};
    std::string result(text);
    std::free(text);
    return result;
}

InfoValue infoValue(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: return stringValue(node);
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // libplist keeps every integer in 64 bits; a negative one comes back as its two's
        // complement, which the signed reading restores.
        return static_cast<int64_t>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    default: return InfoOtherValue{};
    }
}

} // namespace

std::optional<InfoDictionary> readInfoDictionary(const std::filesystem::path& file) {
    auto root = dictionaryRoot(file);
    if (!root) return std::nullopt;
    InfoDictionary dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root->get(), &iterator);
    if (!iterator) return dictionary;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root->get(), iterator, &key, &value);
        if (!key) break;
        std::string name(key);
        std::free(key);
        if (value) dictionary.emplace(std::move(name), infoValue(value));
    }
    std::free(iterator);
    return dictionary;
}

std::optional<std::string> infoString(const InfoDictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::nullopt;
}

std::optional<std::string> propertyListString(const std::filesystem::path& file, const std::string& key) {
    auto root = dictionaryRoot(file);
    if (!root) return std::nullopt;
    plist_t value = plist_dict_get_item(root->get(), key.c_str());
    if (!value || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
    return stringValue(value);
}

} // namespace kw::platform
