#pragma once

#include "Values/Bottle.hpp"
#include "Compatibility/LaunchPlan.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Which installed Windows executables a Steam game's own-D3DMetal roles will run, found inside
// the bottle and checked against the imported toolkit's route. Refuses anything ambiguous,
// outside the game's folders or unverifiable, with a LauncherWorkspaceError the user sees.
// Read-only, stateless; blocking folder listings on the caller's thread.
namespace SteamD3DMetalExecutableSelection {

// The install folder of a Steam app in a bottle, none when it is not installed there.
using GameRootLookup = std::function<std::optional<std::filesystem::path>(int64_t appID, const Bottle& bottle)>;

// Passes when the plan has no "d3dmetal-user" role (without reading the disk), or when every
// such role's executables were found and pass D3DMetalExecutableCompatibility::validate.
void validate(const LaunchPlan& plan, const Bottle& bottle, const GameRootLookup& gameRoot);
// The same, finding the game's folder through the bottle's Steam libraries.
void validate(const LaunchPlan& plan, const Bottle& bottle);

// The sentence refusing the game's stack for the architecture of an executable its game role
// names (GraphicsStackArchitecture: a 32-bit game on a stack without a 32-bit half); none when
// every one found is served, or the role names none, or the game is not found (Apple D3DMetal's
// roles are validate()'s). Reads PE headers and folder listings.
std::optional<std::string> architectureRefusal(const LaunchPlan& plan, const Bottle& bottle, const GameRootLookup& gameRoot);
std::optional<std::string> architectureRefusal(const LaunchPlan& plan, const Bottle& bottle);

// The files an executable text names: a bare name is searched everywhere beneath the game folder
// (all matches, sorted by path); a relative Windows path is resolved under the game folder and,
// with `allowDriveC`, under drive_c too (every base that has it, in that order). A folder or file
// that cannot be read throws the same LauncherWorkspaceError as one that cannot be verified.
std::vector<std::filesystem::path> executables(const std::string& named, const std::filesystem::path& gameRoot,
                                               const std::filesystem::path& driveC, bool allowDriveC);

// The candidate whose file name equals `named` ignoring case; when several do, they must all be
// the same file (the exact spelling is preferred, else the first). None when nothing matches.
// Throws FileError naming a matching candidate whose attributes cannot be read.
std::optional<std::filesystem::path> uniqueCaseInsensitiveMatch(const std::string& named,
                                                                const std::vector<std::filesystem::path>& among);

} // namespace SteamD3DMetalExecutableSelection

} // namespace kw
