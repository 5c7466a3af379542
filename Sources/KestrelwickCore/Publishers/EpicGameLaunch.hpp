#pragma once

// A game installed through the Epic Games Launcher starts by asking the running launcher, through
// its own address scheme, to start the game of an install folder.

#include "Launchers/CustomCommandSpec.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Values/Bottle.hpp"

#include <filesystem>
#include <string>

namespace kw::EpicGameLaunch {

// "com.epicgames.launcher://apps/" + the percent-encoded "C:/<game path>" +
// "?action=launch&silent=true", where the game path is the install folder, else the executable.
// Throws LauncherWorkspaceError for a path that is empty, absolute, has "\", ":", a ".." part or
// a control character.
std::string uri(const LauncherGame& game);

// The command that runs the launcher client with that address in the entry's bottle. Throws
// LauncherWorkspaceError (not an Epic entry or client, a game path that leaves drive_c).
CustomCommandSpec command(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                          const std::filesystem::path& client);

} // namespace kw::EpicGameLaunch
