#include "LauncherManagement/LauncherServices.hpp"

#include "Bottles/BottleManager.hpp"
#include "LauncherOperations/InstalledGameDiscovery.hpp"
#include "LauncherOperations/LauncherImport.hpp"
#include "LauncherOperations/LauncherLaunch.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "LauncherOperations/StandardLauncherWorkspace.hpp"
#include "Steam/SteamLauncher.hpp"

#include <system_error>

namespace kw::app {
namespace {

// The launcher workspace under the support folder, through the core's own operations.
class CoreLauncherServices final : public LauncherServices {
public:
    LauncherEntryDiscoverySnapshot scanEntries() override { return workspace_.scanEntries(); }
    bool isRunning(const std::string& id) override { return kw::isRunning(workspace_, id); }
    bool runtimeVerifies() override {
        try {
            (void)workspace_.runtime();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    bool runtimeFolderExists() override {
        std::error_code error;
        return std::filesystem::exists(workspace_.root() / LauncherWorkspace::baseRuntimeFolder, error);
    }
    bool anyBottleActive() override {
        const BottleManager bottles(workspace_.runtime());
        for (const Bottle& bottle : bottles.list()) {
            if (SteamLauncher::bottleHasWineActivity(bottle)) return true;
        }
        return false;
    }
    bool isInstalled(const LauncherEntry& entry) override { return workspace_.isInstalled(entry); }
    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherEntry& entry) override {
        return kw::scanInstalledGames(workspace_, entry);
    }
    void importPreviousLibrary(const LauncherProgress& onProgress) override {
        kw::importPreviousLibrary(workspace_, onProgress);
    }
    bool hasStarted(const ManagedGameLaunchAcknowledgement::UnconfirmedStart& start,
                    const CancellationCheck& isCancelled) override {
        LauncherGameWorkspaceOperations operations;
        return start.hasStarted(workspace_, operations, isCancelled);
    }
    const LauncherWorkspace& workspace() override { return workspace_; }

private:
    const LauncherWorkspace workspace_ = standardLauncherWorkspace();
};

}  // namespace

std::shared_ptr<LauncherServices> LauncherServices::standard() { return std::make_shared<CoreLauncherServices>(); }

}  // namespace kw::app
