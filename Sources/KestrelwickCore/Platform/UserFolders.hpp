#pragma once

#include <filesystem>
#include <optional>

namespace kw::platform {

// The user's home folder ($HOME, else the password database); none when neither gives one.
std::optional<std::filesystem::path> homeDirectory();

// The user's Application Support folder. Linux: $XDG_DATA_HOME when absolute, else
// ~/.local/share. None when no home folder is known.
std::optional<std::filesystem::path> applicationSupportDirectory();

} // namespace kw::platform
