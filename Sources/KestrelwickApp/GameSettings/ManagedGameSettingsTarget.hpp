#pragma once

#include "Launchers/LauncherEntry.hpp"
#include "ManagedSessions/ManagedGameSettings.hpp"

namespace kw::app {

// What the game settings sheet needs to edit a game of another launcher: the game as a fresh
// scan found it (its executable set, not opened through the launcher), its launcher record as
// read again for that load, and the settings context built from both. Only the managed game
// settings sheet makes one.
struct ManagedGameSettingsTarget {
    LauncherGame game;
    LauncherEntry entry;
    ManagedGameSettingsContext context;
};

}  // namespace kw::app
