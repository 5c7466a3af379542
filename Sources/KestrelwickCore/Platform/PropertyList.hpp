#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kw::platform {

// The string stored under `key` at the top level of a property-list file (XML or binary), such
// as an Info.plist's "CFBundleShortVersionString". None when the file cannot be read or parsed,
// its root is not a dictionary, or the value is missing or not a string. Blocking; any thread.
std::optional<std::string> propertyListString(const std::filesystem::path& file, const std::string& key);

} // namespace kw::platform
