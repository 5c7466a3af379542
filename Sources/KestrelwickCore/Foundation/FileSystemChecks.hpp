#pragma once

#include <filesystem>
#include <system_error>

namespace kw {

// Lookups that treat "cannot tell" as "no": a missing parent, a denied folder or a dangling
// link all read as absent. Links are followed.
inline bool existsAt(const std::filesystem::path& path) noexcept {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

inline bool isFolderAt(const std::filesystem::path& path) noexcept {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

} // namespace kw
