#include "Services/WorkspaceServices.hpp"

#include "LauncherOperations/StandardLauncherWorkspace.hpp"

namespace kw::app {

std::vector<WorkspaceServices::Entry> CoreWorkspaceServices::entries() {
    std::vector<Entry> result;
    for (const auto& entry : standardLauncherWorkspace().entries()) result.push_back({entry.id, entry.isLegacyEpic()});
    return result;
}

// Stand-in: the workspace operations' running test.
bool CoreWorkspaceServices::isRunning(const std::string&) { return false; }

// Stand-in: the workspace operations' stop.
void CoreWorkspaceServices::stop(const std::string&) {}

// Stand-in: the workspace operations' record of a removed main Steam environment.
bool CoreWorkspaceServices::wasMainSteamUninstalled() { return false; }

}  // namespace kw::app
