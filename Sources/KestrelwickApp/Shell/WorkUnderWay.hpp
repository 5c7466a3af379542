#pragma once

namespace kw::app {

class AppState;
class LauncherModel;

// Whether something runs or is under way that a quit would stop or cancel: a launcher
// environment's operation, stop or run, the one-time setup, the Steam client or anything else in
// its bottle (a game), the Epic launcher, its start or its installation, a Steam game's launch or
// the Steam client's stop. GUI thread.
bool workUnderWay(const AppState& state, const LauncherModel& launchers);

}  // namespace kw::app
