#pragma once

#include <cstdint>
#include <string>

namespace kw {

// The install addresses handed to the Steam client and to the Epic Games Launcher.
namespace GameInstallRoute {

// "steam://install/<id>"; throws LauncherWorkspaceError("Invalid Steam game identifier.") below 1.
std::string steam(int64_t appID);

// "com.epicgames.launcher://apps/<namespace>%3A<catalog id>%3A<app id>?action=installer". Each
// identifier must be 1 to 200 characters of letters, marks, digits, "-" or "_"; otherwise throws
// LauncherWorkspaceError("The publisher's game identifier is invalid.").
std::string epic(const std::string& namespace_, const std::string& catalogID, const std::string& appID);

} // namespace GameInstallRoute
} // namespace kw
