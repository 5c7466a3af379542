#pragma once

// Opening a launcher environment, starting its games, stopping and restarting it. Each call
// blocks on the caller's thread; every changing one runs under the workspace operation lock
// (isRunning, stop and the restart's stop take none, so a stop reaches a locked operation through
// the bottle's cancel marker). The started process belongs to the caller.

#include "LauncherOperations/LauncherOperationServices.hpp"

#include <optional>
#include <string>

namespace kw {

// The plan a launch of the record must honour: the requested game's own plan when it runs under
// one, else the plan the environment's saved per-game choices put on the client command; none
// when nothing was chosen. Reads only.
std::optional<LaunchPlan> requestedGraphicsPlan(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                                const Bottle& bottle, const std::optional<std::string>& gameID,
                                                const std::optional<std::string>& installURI,
                                                const LauncherOperationServices& services);

// The launcher client, forwarded into the bottle's running session or started on a prepared engine.
RunningProcess openLauncher(const LauncherWorkspace& workspace, const std::string& id,
                            const CancellationCheck& isCancelled = {}, const LauncherProgress& onProgress = {},
                            const LauncherOperationServices& services = *LauncherOperationServices::standard());

// The Epic client with an install request for one catalog item; the request is checked first.
RunningProcess requestEpicInstallation(const LauncherWorkspace& workspace, const std::string& id,
                                       const std::string& namespace_, const std::string& catalogID,
                                       const std::string& appID, const LauncherProgress& onProgress = {},
                                       const LauncherOperationServices& services = *LauncherOperationServices::standard());

// One game: launcher-owned games, installed Epic games and Overwatch go through their client;
// every other game starts directly in the bottle with its own settings.
RunningProcess launchGame(const LauncherWorkspace& workspace, const std::string& gameID, const std::string& launcherID,
                          const CancellationCheck& isCancelled = {}, const LauncherProgress& onProgress = {},
                          const LauncherOperationServices& services = *LauncherOperationServices::standard());

// True while a Wine process of the environment's bottle is alive.
bool isRunning(const LauncherWorkspace& workspace, const std::string& id,
               const LauncherOperationServices& services = *LauncherOperationServices::standard());

// Writes the bottle's cancel marker and ends its Wine session.
void stop(const LauncherWorkspace& workspace, const std::string& id,
          const LauncherOperationServices& services = *LauncherOperationServices::standard());

// Stops the environment, waits for its session to end, then launchGame.
RunningProcess restartAndLaunchGame(const LauncherWorkspace& workspace, const std::string& gameID,
                                    const std::string& launcherID, const CancellationCheck& isCancelled = {},
                                    const LauncherProgress& onProgress = {},
                                    const LauncherOperationServices& services = *LauncherOperationServices::standard());

} // namespace kw
