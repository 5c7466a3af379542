#pragma once

#include "Values/Bottle.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kw::WinePrefixPaths {

// The host location a Windows path names inside `bottle`, or none. The path is taken apart by
// windowspath::parseDrivePath (malformed or unsafe paths give none). The drive's folder is the
// destination of <prefix>/dosdevices/<letter>: (a relative destination is taken from dosdevices);
// when that link cannot be read, drive C falls back to <prefix>/drive_c and every other drive
// gives none. Blocking (reads one link); never throws.
std::optional<std::filesystem::path> hostPath(std::string_view windowsPath, const Bottle& bottle);

} // namespace kw::WinePrefixPaths
