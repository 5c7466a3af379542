#pragma once

#include "Bottles/Bottle.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kw {

// Reading Steam's files inside a bottle.
class SteamLibrary {
public:
    // The location inside `bottle` that a Windows drive-letter path (as Wine prints it) names,
    // or none when it cannot be mapped. The drive's folder is the target of the bottle's
    // "dosdevices/<letter>:" link; without that link only drive C maps, to "drive_c". Paths
    // with control or format characters, "." or ".." parts, a second ":" or outside 3...4096
    // bytes are refused. Reads one link; never throws.
    static std::optional<std::filesystem::path> unixURL(std::string_view windowsPath, const Bottle& bottle);
};

} // namespace kw
