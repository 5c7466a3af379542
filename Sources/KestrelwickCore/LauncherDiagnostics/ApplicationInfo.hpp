#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kw {

// The application's information dictionary (Info.plist) as the diagnostics read it: the text
// under a key; none when the key is missing or its value is not text. Both readers treat the two
// alike, so one answer serves.
using ApplicationInfoLookup = std::function<std::optional<std::string>(const std::string& key)>;

inline constexpr const char* shortVersionInfoKey = "CFBundleShortVersionString";
inline constexpr const char* buildVersionInfoKey = "CFBundleVersion";

// The main bundle's dictionary as it stands when called; answers none for every key when the
// bundle or its dictionary cannot be found.
ApplicationInfoLookup mainBundleInfo();

} // namespace kw
