#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::windowspath {

// A Windows path that launcher files, the registry or Wine's output name, taken apart.
struct DrivePath {
    char drive = 'c';                    // lower case, a to z
    std::vector<std::string> components; // in order; empty pieces (doubled separators) dropped
    bool operator==(const DrivePath&) const = default;
};

// "X:\a\b" (doubled backslashes as written in VDF files accepted, "/" accepted too) taken apart,
// or none: fewer than 3 or more than 4,096 bytes, a control or format character, no drive letter
// and ":" first, no separator after the drive, a further ":" anywhere, or a "." or ".." component.
// "C:\" gives no components (the drive itself). Never throws.
std::optional<DrivePath> parseDrivePath(std::string_view windowsPath);

// The drive_c-relative, "/"-separated form of a path on drive C ("C:\Games\Foo" gives
// "Games/Foo"), or none: other drives, the bare drive root, control or format characters, more
// than 4,096 bytes, and empty, "." or ".." components or a ":" in any component are refused.
// Letter case is kept. Never throws.
std::optional<std::string> driveCRelative(std::string_view windowsPath);

// How a Wine program names an absolute host path: "Z:" (Wine's drive for the host's root folder)
// and the path with backslashes ("/tmp/a b" gives "Z:\tmp\a b").
std::string onDriveZ(const std::string& hostPath);

// The last non-empty piece of a path written with "\" or "/" separators ("C:\Games\Game.exe\"
// gives "Game.exe"); "" when there is none. Never throws.
std::string lastComponent(std::string_view path);

} // namespace kw::windowspath
