/*
 * Maps a Windows path to a host path by resolving the drive's folder, then appending the parsed
 * components.
 */
#include "Wine/WinePrefixPaths.hpp"

#include "Foundation/WindowsPathText.hpp"

#include <system_error>

namespace kw::WinePrefixPaths {

namespace fs = std::filesystem;

std::optional<fs::path> hostPath(std::string_view windowsPath, const Bottle& bottle) {
    const auto parsed = windowspath::parseDrivePath(windowsPath);
    if (!parsed) return std::nullopt;

    const fs::path dosdevices = bottle.prefix / "dosdevices";
    std::error_code ec;
    fs::path drive = fs::read_symlink(dosdevices / (std::string(1, parsed->drive) + ":"), ec);
    if (ec) {
        if (parsed->drive != 'c') return std::nullopt;
        drive = bottle.prefix / "drive_c";
    } else if (drive.is_relative()) {
        // A link to "../drive_c" becomes "dosdevices/../drive_c" under the prefix, which
        // normalizes to its "drive_c".
        drive = dosdevices / drive;
    }
    fs::path result = drive.lexically_normal();
    // Normalizing keeps a trailing slash, so "/mnt/games/" is cut to "/mnt/games", while "/" stays
    // whole.
    if (!result.has_filename() && result != result.root_path()) result = result.parent_path();
    for (const auto& component : parsed->components) result /= component;
    return result;
}

} // namespace kw::WinePrefixPaths
