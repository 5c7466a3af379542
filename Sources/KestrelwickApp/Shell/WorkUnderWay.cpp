/*
 * Folds the published state of the launcher environments, setup, Steam, Epic and launch into one
 * yes or no, and changes none of it.
 */
#include "Shell/WorkUnderWay.hpp"

#include "LauncherManagement/LauncherModel.hpp"
#include "State/AppState.hpp"

namespace kw::app {

bool workUnderWay(const AppState& state, const LauncherModel& launchers) {
    const LauncherLibrary& library = launchers.library();
    const LauncherOperation& operation = launchers.operation();
    // One true flag or one non-empty list is enough, so new kinds of work need a term here.
    return operation.busy || !operation.stoppingIDs.empty() || !library.running.empty() ||
           state.setup().isInstalling || library.anyEnvironmentRunning || state.steam().bottleBusy ||
           state.steam().isSteamRunning || state.epic().isEpicRunning || state.launch().isLaunching ||
           state.epic().isLaunchingEpic || state.epic().isInstallingEpic || state.steam().isStoppingSteam;
}

}  // namespace kw::app
