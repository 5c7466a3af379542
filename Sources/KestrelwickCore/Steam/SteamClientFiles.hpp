#pragma once

#include "Foundation/AtomicFile.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

// Small helpers shared by the Steam client operations: their progress lines and the client's
// own text files (logs, configuration), which may be missing or unreadable at any moment.
namespace kw::steam_client_files {

inline void report(const std::function<void(const std::string&)>& onLine, const std::string& line) {
    if (onLine) onLine(line);
}

// The path with its symbolic links resolved (as far as it exists) and "." and ".." removed.
inline std::filesystem::path resolvedStandardized(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) resolved = path;
    return resolved.lexically_normal();
}

// The text ending in one "/": the prefix a path inside that folder begins with.
inline std::string withSlash(std::string text) {
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

} // namespace kw::steam_client_files
