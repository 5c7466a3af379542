#pragma once

// Per-executable Windows versions of a launch plan and their placement in a bottle's Wine
// registry (HKEY_CURRENT_USER\Software\Wine\AppDefaults\<exe>, string value "Version"), with
// read-back and rollback. Kept on the workspace's floor because the Steam engine session and the
// managed command sessions above both write them. Every call blocks on the backend.

#include <functional>
#include <map>
#include <string>

namespace kw {

struct LaunchPlan;
class GraphicsExecutableRegistryBackend;

namespace ManagedWindowsVersions {

// Lower-cased executable file name -> "win7", "win10" or "win11".
using Routes = std::map<std::string, std::string>;

inline constexpr const char* appDefaultsKey = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\";

// The plan's roles with an executable, by lower-cased file name. Throws LauncherWorkspaceError
// for an invalid name or two roles giving one executable different versions.
Routes windowsVersionRoutes(const LaunchPlan& plan);

// Validates every route first (nothing read or written when one is bad), writes only the values
// that differ, calling `validateBeforeMutation` right before each write, then reads every route
// back. Any failure undoes the writes made, last first, and passes the cause on (or the
// incomplete-rollback sentence when an undo step failed). Throws LauncherWorkspaceError or the
// backend's or callback's own error.
void prepareRegistry(const Routes& routes, GraphicsExecutableRegistryBackend& backend,
                     const std::function<void()>& validateBeforeMutation);

// True when every route's "Version" value (name in any letter case) holds exactly the wanted id;
// a read failure is a mismatch. Stops at the first mismatch. Never throws.
bool registryMatches(const Routes& routes, GraphicsExecutableRegistryBackend& backend);

} // namespace ManagedWindowsVersions

} // namespace kw
