#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kw::platform {

// A value of the information dictionary that is none of the kinds below (an array, a nested
// dictionary, data or a date): present, but never read as text, number or Boolean.
struct InfoOtherValue {
    bool operator==(const InfoOtherValue&) const = default;
};

// One value of a bundle's information dictionary. Kinds are kept apart as the property list wrote
// them: the text "1", the integer 1, the real 1.0 and the Boolean true are four different values.
using InfoValue = std::variant<std::string, int64_t, double, bool, InfoOtherValue>;

// The information dictionary of a bundle (its Info.plist): text keys, typed values.
using InfoDictionary = std::map<std::string, InfoValue, std::less<>>;

// The top-level dictionary of a property-list file (XML or binary). None when the file cannot be
// read or parsed or its root is not a dictionary. Blocking; any thread.
std::optional<InfoDictionary> readInfoDictionary(const std::filesystem::path& file);

// The value under `key` when it is text; none when absent or of another kind.
std::optional<std::string> infoString(const InfoDictionary& dictionary, std::string_view key);

} // namespace kw::platform
