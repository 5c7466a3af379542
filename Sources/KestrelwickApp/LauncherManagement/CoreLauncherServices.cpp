#include "LauncherManagement/LauncherServices.hpp"

#include "Bottles/BottleManager.hpp"
#include "Foundation/KWPaths.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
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
    LauncherEntry add(LauncherKind kind, const std::optional<std::string>& name) override {
        return workspace_.add(kind, name);
    }
    LauncherEntry selectOrAdd(LauncherKind kind) override { return workspace_.selectOrAdd(kind); }
    std::vector<LauncherEntry> entries() override { return workspace_.entries(); }
    void update(const LauncherEntry& edited) override { workspace_.update(edited); }
    void addGame(const std::string& launcherID, const std::string& name, const std::string& executable) override {
        (void)workspace_.addGame(launcherID, name, executable);
    }
    void removeGame(const std::string& gameID, const std::string& launcherID) override {
        workspace_.removeGame(gameID, launcherID);
    }
    std::filesystem::path driveC(const LauncherEntry& entry) override { return workspace_.bottle(entry).driveC(); }
    std::vector<std::string> discoverExecutables(const LauncherEntry& entry) override {
        return workspace_.discoverExecutables(entry);
    }
    void saveMainSteamGraphics(std::optional<GraphicsStack> choice) override {
        LauncherGraphicsSettings::saveMainSteamOverride(choice, KWPaths::appSupport());
    }
    std::optional<std::filesystem::path> gameLocation(const LauncherGame& game, const LauncherEntry& entry) override {
        return launcherGameLocation(workspace_, game, entry);
    }
    // --- Installation, start and stop ---
    void prepareInstalledRuntime(const LauncherProgress& onProgress) override {
        LauncherEngineCopies(workspace_, {}).prepareInstalledRuntime(onProgress);
    }
    LauncherInstallation install(const std::string& id, const std::optional<std::filesystem::path>& installer,
                                 const CancellationCheck& isCancelled,
                                 const LauncherInstaller::DownloadProgressHandler& onDownloadProgress,
                                 const LauncherProgress& onProgress) override {
        return LauncherInstaller::install(workspace_, id, installer, isCancelled, onDownloadProgress, onProgress,
                                          installServices_);
    }
    RunningProcess openLauncher(const std::string& id, const CancellationCheck& isCancelled,
                                const LauncherProgress& onProgress) override {
        return kw::openLauncher(workspace_, id, isCancelled, onProgress);
    }
    void stop(const std::string& id) override { kw::stop(workspace_, id); }

    const LauncherWorkspace& workspace() override { return workspace_; }

private:
    const LauncherWorkspace workspace_ = standardLauncherWorkspace();
    LauncherInstallServices installServices_;
};

}  // namespace

std::optional<std::filesystem::path> launcherGameLocation(const LauncherWorkspace& workspace, const LauncherGame& game,
                                                          const LauncherEntry& entry) {
    try {
        if (!game.executable.empty()) return workspace.executableURL(game.executable, entry);
        if (!game.installationDirectory) return std::nullopt;
        const std::filesystem::path driveC = workspace.bottle(entry).driveC();
        const std::string candidate = std::filesystem::weakly_canonical(driveC / *game.installationDirectory).string();
        // The trailing separator keeps drive_c itself (an empty folder) and its look-alike
        // siblings ("drive_c2") out.
        const std::string root = std::filesystem::weakly_canonical(driveC).string() + "/";
        if (candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0) return candidate;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::shared_ptr<LauncherServices> LauncherServices::standard() { return std::make_shared<CoreLauncherServices>(); }

}  // namespace kw::app
