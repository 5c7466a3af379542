#include "Services/WorkspaceServices.hpp"

#include "LauncherOperations/LauncherLaunch.hpp"
#include "LauncherOperations/LauncherUninstall.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

namespace kw::app {

std::vector<WorkspaceServices::Entry> CoreWorkspaceServices::entries() {
    std::vector<Entry> result;
    for (const auto& entry : LauncherWorkspace().entries()) result.push_back({entry.id, entry.isLegacyEpic()});
    return result;
}

bool CoreWorkspaceServices::isRunning(const std::string& id) { return kw::isRunning(LauncherWorkspace(), id); }

void CoreWorkspaceServices::stop(const std::string& id) { kw::stop(LauncherWorkspace(), id); }

bool CoreWorkspaceServices::wasMainSteamUninstalled() { return kw::wasMainSteamUninstalled(LauncherWorkspace()); }

}  // namespace kw::app
