#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw {

namespace BattleNetLibrary {

// The drive_c-relative, "/"-separated form of a Windows path on drive C that a launcher wrote
// ("C:\Games\Foo" gives "Games/Foo"), or none: other drives, the bare drive root, control or
// format characters, more than 4,096 bytes, and empty, "." or ".." components or a ":" in any
// component are refused. Letter case is kept.
std::optional<std::string> relativeInstallPath(std::string_view windowsPath);

} // namespace BattleNetLibrary
} // namespace kw
