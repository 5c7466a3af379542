/*
 * Answers questions about the launcher workspace by passing the standard workspace to the core's
 * free functions, and reduces its entries to an ID and a legacy Epic flag.
 */
#include "Services/WorkspaceServices.hpp"

#include "LauncherOperations/LauncherLaunch.hpp"
#include "LauncherOperations/LauncherUninstall.hpp"
#include "LauncherOperations/StandardLauncherWorkspace.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

namespace kw::app {

std::vector<WorkspaceServices::Entry> CoreWorkspaceServices::entries() {
    std::vector<Entry> result;
    for (const auto& entry : standardLauncherWorkspace().entries()) result.push_back({entry.id, entry.isLegacyEpic()});
    return result;
}

// The kw:: prefix is needed: unqualified, the name would find this member and hide the free
// function.
bool CoreWorkspaceServices::isRunning(const std::string& id) { return kw::isRunning(standardLauncherWorkspace(), id); }

void CoreWorkspaceServices::stop(const std::string& id) { kw::stop(standardLauncherWorkspace(), id); }

bool CoreWorkspaceServices::wasMainSteamUninstalled() { return kw::wasMainSteamUninstalled(standardLauncherWorkspace()); }

}  // namespace kw::app
