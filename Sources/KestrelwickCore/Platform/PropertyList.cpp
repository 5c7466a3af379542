#include "Platform/PropertyList.hpp"
#include "Foundation/LateLibrary.hpp"
#include "Platform/InfoDictionary.hpp"
#include "Platform/SharedLibraries.hpp"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>

namespace kw::platform {

namespace {

// Info.plist files are small; anything larger is not one and is not read into memory.
constexpr std::streamsize largestPropertyList = 16 * 1024 * 1024;

// libplist, opened on the first reading rather than at the program's start: the start reads the
// application's own dictionary off the GUI thread, so the loading goes there too. Nothing here
// calls a plist symbol directly: such a call would not link.
struct PlistLibrary {
    decltype(&::plist_from_memory) from_memory;
    decltype(&::plist_free) free;
    decltype(&::plist_get_node_type) get_node_type;
    decltype(&::plist_get_string_val) get_string_val;
    decltype(&::plist_get_bool_val) get_bool_val;
    decltype(&::plist_get_uint_val) get_uint_val;
    decltype(&::plist_get_real_val) get_real_val;
    decltype(&::plist_dict_new_iter) dict_new_iter;
    decltype(&::plist_dict_next_item) dict_next_item;
    decltype(&::plist_dict_get_item) dict_get_item;
};

// libplist could not be opened or lacks a function the reading calls.
struct PlistLibraryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

PlistLibrary openPlistLibrary() {
    void* handle = late_library::open<PlistLibraryError>(plistLibraryFile());
    PlistLibrary library{};
#define KW_PLIST_RESOLVE(member) late_library::resolve<PlistLibraryError>(handle, "plist_" #member, library.member)
    KW_PLIST_RESOLVE(from_memory);
    KW_PLIST_RESOLVE(free);
    KW_PLIST_RESOLVE(get_node_type);
    KW_PLIST_RESOLVE(get_string_val);
    KW_PLIST_RESOLVE(get_bool_val);
    KW_PLIST_RESOLVE(get_uint_val);
    KW_PLIST_RESOLVE(get_real_val);
    KW_PLIST_RESOLVE(dict_new_iter);
    KW_PLIST_RESOLVE(dict_next_item);
    KW_PLIST_RESOLVE(dict_get_item);
#undef KW_PLIST_RESOLVE
    return library;
}

// The library, opened once per process (thread-safe) and kept open. A library that cannot be
// opened reads as no property list at all, and says why once on the standard error.
const PlistLibrary* plistLibrary() {
    static const std::optional<PlistLibrary> opened = []() -> std::optional<PlistLibrary> {
        try {
            return openPlistLibrary();
        } catch (const PlistLibraryError& failure) {
            std::fprintf(stderr, "kestrelwick: the property-list library (%s) could not be loaded: %s\n",
                         plistLibraryFile(), failure.what());
            return std::nullopt;
        }
    }();
    return opened ? &*opened : nullptr;
}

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

    const PlistLibrary* plist = plistLibrary();
    if (!plist) return std::nullopt;
    plist_t root = nullptr;
    plist->from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    PlistOwner owner(root, plist->free);
    if (plist->get_node_type(root) != PLIST_DICT) return std::nullopt;
    return owner;
}

std::string stringValue(plist_t node) {
    char* text = nullptr;
    plistLibrary()->get_string_val(node, &text);
    if (!text) return {};
    std::string result(text);
    std::free(text);
    return result;
}

InfoValue infoValue(plist_t node) {
    switch (plistLibrary()->get_node_type(node)) {
    case PLIST_STRING: return stringValue(node);
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plistLibrary()->get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plistLibrary()->get_uint_val(node, &value);
        // libplist keeps every integer in 64 bits; a negative one comes back as its two's
        // complement, which the signed reading restores.
        return static_cast<int64_t>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plistLibrary()->get_real_val(node, &value);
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
    plistLibrary()->dict_new_iter(root->get(), &iterator);
    if (!iterator) return dictionary;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plistLibrary()->dict_next_item(root->get(), iterator, &key, &value);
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
    plist_t value = plistLibrary()->dict_get_item(root->get(), key.c_str());
    if (!value || plistLibrary()->get_node_type(value) != PLIST_STRING) return std::nullopt;
    return stringValue(value);
}

} // namespace kw::platform
