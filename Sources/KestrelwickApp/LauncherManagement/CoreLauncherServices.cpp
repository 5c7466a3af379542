/*
 * Implements the launcher services that the screens call by passing each request to one workspace
 * and to the core's free functions. LauncherServices::standard() adds the Visual C++ and Epic
 * steps to the installation services, then over() moves configuration, installation services and
 * operations into one CoreLauncherServices, which keeps all three unchanged for its lifetime.
 * Methods share no other state, so they may be called in any order. Checks that only inform a
 * screen turn exceptions into a plain answer, while the forwarding methods let them reach the
 * caller.
 */
#include "LauncherManagement/LauncherServices.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/KWPaths.hpp"
#include "LauncherDiagnostics/LauncherGraphicsRepair.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "LauncherOperations/InstalledGameDiscovery.hpp"
#include "LauncherOperations/LauncherImport.hpp"
#include "LauncherOperations/LauncherLaunch.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "LauncherOperations/StandardLauncherWorkspace.hpp"
#include "ManagedSessions/ManagedGameSettings.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Publishers/EpicGamesLauncher.hpp"
#include "Setup/PrereqInstaller.hpp"
#include "Steam/SteamLauncher.hpp"

#include <system_error>

namespace kw::app {
namespace {

// The process table as it was at the first question: the in-use checks of one snapshot read
// share one scan of each kind instead of reading the table again for every environment.
class SnapshotProcessFacts final : public ProcessFacts {
public:
    // The three whole-table scans differ only in the cache slot and the member function handed to
    // once(), so one kind of scan never answers for another.
    std::optional<std::string> environmentScan() override { return once(environments_, &ProcessFacts::environmentScan); }
    std::optional<std::string> nameScan() override { return once(names_, &ProcessFacts::nameScan); }
    std::optional<std::string> sessionScan() override { return once(sessions_, &ProcessFacts::sessionScan); }
    // Not kept, because the answer depends on the pids asked for: a stored result for one list
    // would be wrong for the next.
    std::optional<std::string> openFileScan(const std::vector<int32_t>& pids) override {
        return system().openFileScan(pids);
    }
    // Asked afresh each time, like the prefix check below, so these two answers can be newer than
    // the kept scans.
    bool hasExited(int32_t pid) override { return system().hasExited(pid); }
    bool hasPrefixServer(const std::filesystem::path& prefix) override { return system().hasPrefixServer(prefix); }

private:
    using Scan = std::optional<std::string> (ProcessFacts::*)();
    // Runs the scan on the first call and hands back the stored result afterwards. The object has
    // no lock and holds old answers for as long as it lives, so it should be local to one read.
    static std::optional<std::string> once(std::optional<std::optional<std::string>>& kept, Scan scan) {
        // The outer optional records that the question was asked, the inner one is the scan's own
        // answer. A scan that gave nullopt is therefore kept as well and is not tried again for
        // the next environment.
        if (!kept) kept = (system().*scan)();
        return *kept;
    }
    std::optional<std::optional<std::string>> environments_;
    std::optional<std::optional<std::string>> names_;
    std::optional<std::optional<std::string>> sessions_;
};

// The launcher workspace under the support folder, through the core's own operations.
class CoreLauncherServices final : public LauncherServices {
public:
    // Takes all three by value and moves them in, so the service shares nothing with its caller
    // except the operations object.
    CoreLauncherServices(LauncherWorkspace::Configuration workspace, LauncherInstallServices installation,
                         std::shared_ptr<const LauncherOperationServices> operations)
        : workspace_(std::move(workspace)), installServices_(std::move(installation)), operations_(std::move(operations)) {}

    LauncherEntryDiscoverySnapshot scanEntries() override { return workspace_.scanEntries(); }
    // Asks about one environment through the operations object. The kw:: prefix, here and in the
    // methods below, is needed because the member of the same name would otherwise hide the free
    // function.
    bool isRunning(const std::string& id) override { return kw::isRunning(workspace_, id, *operations_); }
    // Answers for a whole list in one pass. With ids A, B and C, where B's record cannot be read,
    // running can still hold A and C while incomplete is true. An id that is absent from running
    // therefore counts as stopped only when incomplete is false.
    RunningCheck checkRunning(const std::vector<std::string>& ids) override {
        RunningCheck check;
        // Lives for this call alone: all ids are judged against the same process table, and the
        // next call scans again.
        SnapshotProcessFacts facts;
        for (const std::string& id : ids) {
            try {
                // The try block sits inside the loop so that a failed entry, bottle or activity
                // lookup costs one id and not the rest of the list.
                if (LauncherUninstallActivity::isActive(workspace_.bottle(workspace_.entry(id)), facts)) check.running.insert(id);
            } catch (const std::exception&) {
                check.incomplete = true;
            }
        }
        return check;
    }
    // True only when the workspace hands back a runtime that is already in place. A missing
    // runtime and a check that throws both read as false, so the caller cannot tell them apart
    // here.
    bool runtimeVerifies() override {
        try {
            return workspace_.runtimeIfInPlace().has_value();
        } catch (const std::exception&) {
            return false;
        }
    }
    // Looks only for the folder and says nothing about its contents; runtimeVerifies() answers
    // that. Both together tell a runtime that is absent from one that is present but does not
    // verify.
    bool runtimeFolderExists() override {
        std::error_code error;
        // The error_code overload does not throw on a file system error such as a denied folder;
        // it returns false, and the error itself is dropped.
        return std::filesystem::exists(workspace_.root() / LauncherWorkspace::baseRuntimeFolder, error);
    }
    // Covers each bottle the manager lists, not the launcher entries, and stops at the first one
    // with Wine activity. An empty list gives false. Exceptions are not caught here, unlike in
    // checkRunning(), so a failure is not mistaken for "nothing active".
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
        // A thin adapter over the shared operations, built for each call. It refers to
        // *operations_, which the shared pointer keeps alive for as long as this service exists.
        LauncherGameWorkspaceOperations operations(*operations_);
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
    // The folder comes from KWPaths and not from workspace_, so this choice does not depend on the
    // configuration the service was built with.
    void saveMainSteamGraphics(std::optional<GraphicsStack> choice) override {
        LauncherGraphicsSettings::saveMainSteamOverride(choice, KWPaths::appSupport());
    }
    std::optional<std::filesystem::path> gameLocation(const LauncherGame& game, const LauncherEntry& entry) override {
        return launcherGameLocation(workspace_, game, entry);
    }
    // --- Managed play, health and uninstall ---
    LauncherEntry entry(const std::string& id) override { return workspace_.entry(id); }
    // Builds the same kind of settings context a managed game uses and reads one field of its
    // profile, so the answer follows the profile instead of a second rule kept here.
    bool gameRequiresMicrophone(const LauncherGame& game, const LauncherEntry& entry) override {
        LauncherGameWorkspaceOperations operations(*operations_);
        ManagedGameSettingsServices settings;
        // Holds a plain pointer to the local above, so operations has to be declared first and
        // outlive the context call.
        settings.operations = &operations;
        // The two callbacks let the settings code ask for graphics facts when it needs them; both
        // take everything from their arguments and capture nothing.
        settings.automaticStack = [](const LauncherEntry& record) {
            return LauncherGraphicsSettings::automaticStack(record);
        };
        settings.d3dMetalPublisherExecutables = [](const LauncherEntry& record, const Bottle& bottle) {
            return LauncherGraphicsSettings::d3dMetalPublisherExecutables(record, bottle);
        };
        const Bottle bottle = workspace_.bottle(entry);
        const auto context = ManagedGameSettings::context(game, entry, bottle, workspace_, settings);
        // A profile that does not state the requirement counts as not needing the microphone.
        return context.profile.requiresMicrophone.value_or(false);
    }
    ManagedGameLaunchAcknowledgement::Result launchGame(const std::string& gameID, const LauncherEntry& entry,
                                                        bool restarting, const CancellationCheck& isCancelled,
                                                        const LauncherProgress& onProgress) override {
        LauncherGameWorkspaceOperations operations(*operations_);
        // Only the id of the entry is passed on, so edits held in the caller's copy of the record
        // do not reach the launch through this call.
        return ManagedGameLaunchAcknowledgement::launch(gameID, entry.id, workspace_, operations, restarting,
                                                        isCancelled, onProgress);
    }
    LauncherHealthReport inspect(const std::string& id) override { return kw::inspect(workspace_, id); }
    void repairGraphics(const std::string& id, const std::optional<std::filesystem::path>& archive,
                        const LauncherProgress& onProgress) override {
        kw::repairGraphics(workspace_, id, archive, onProgress);
    }
    LauncherUninstallPlan planUninstall(const std::optional<std::string>& id) override {
        return kw::planUninstall(workspace_, id);
    }
    // The plan comes from planUninstall(), which lets a screen show it before anything is removed.
    // The result of the removal is dropped here; a failure reaches the caller only as an
    // exception.
    void uninstall(const LauncherUninstallPlan& plan) override { (void)kw::uninstall(workspace_, plan); }
    // --- End of managed play, health and uninstall ---
    // --- Installation, start and stop ---
    void prepareInstalledRuntime(const LauncherProgress& onProgress) override {
        LauncherEngineCopies(workspace_, {}).prepareInstalledRuntime(onProgress);
    }
    LauncherInstallation install(const std::string& id, const std::optional<std::filesystem::path>& installer,
                                 const CancellationCheck& isCancelled,
                                 const LauncherInstaller::DownloadProgressHandler& onDownloadProgress,
                                 const LauncherProgress& onProgress) override {
        // The installation services go along on each call. They carry the Visual C++ and Epic
        // steps that standard() put in, or whatever the caller of over() supplied.
        return LauncherInstaller::install(workspace_, id, installer, isCancelled, onDownloadProgress, onProgress,
                                          installServices_);
    }
    RunningProcess openLauncher(const std::string& id, const CancellationCheck& isCancelled,
                                const LauncherProgress& onProgress) override {
        return kw::openLauncher(workspace_, id, isCancelled, onProgress, *operations_);
    }
    void stop(const std::string& id) override { kw::stop(workspace_, id, *operations_); }

    // The reference points into this object, so it must not be kept longer than the service.
    const LauncherWorkspace& workspace() override { return workspace_; }

private:
    // Const, as are the two members below: methods called one after another see the same
    // configuration and the same services.
    const LauncherWorkspace workspace_;
    const LauncherInstallServices installServices_;
    const std::shared_ptr<const LauncherOperationServices> operations_;
};

}  // namespace

// Finds where a game lives, in two steps. A recorded executable wins and is resolved by the
// workspace; otherwise the installation directory is taken relative to drive_c and accepted only
// if it stays below it. With neither recorded, with a directory outside drive_c, or when a lookup
// throws, the result is nullopt.
std::optional<std::filesystem::path> launcherGameLocation(const LauncherWorkspace& workspace, const LauncherGame& game,
                                                          const LauncherEntry& entry) {
    try {
        if (!game.executable.empty()) return workspace.executableURL(game.executable, entry);
        if (!game.installationDirectory) return std::nullopt;
        const std::filesystem::path driveC = workspace.bottle(entry).driveC();
        // Resolves links and ".." before the comparison, so it judges the real place and not the
        // spelling. The weak form also accepts a path whose last parts do not exist. An absolute
        // directory replaces driveC in the join and then has to pass the same test.
        const std::string candidate = std::filesystem::weakly_canonical(driveC / *game.installationDirectory).string();
        // The trailing separator keeps drive_c itself (an empty folder) and its look-alike
        // siblings ("drive_c2") out.
        const std::string root = std::filesystem::weakly_canonical(driveC).string() + "/";
        // With root "/b/drive_c/", the directory "Games/A" gives "/b/drive_c/Games/A" and passes.
        // "../drive_c2/A" gives "/b/drive_c2/A", which differs from root at the "2" and fails. The
        // strict size test also rejects a candidate equal to root, with nothing after the
        // separator.
        if (candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0) return candidate;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::shared_ptr<LauncherServices> LauncherServices::standard() { return standard(OutsideWorld{}); }

// Fills in the two installation steps that depend on core code, then builds the service over the
// standard workspace and operations.
std::shared_ptr<LauncherServices> LauncherServices::standard(const OutsideWorld& world) {
    LauncherInstallServices installation = world.launcherInstallation();
    // Epic's client needs the Visual C++ runtime and its graphics components in the bottle; left
    // unset, every Epic installation would fail at that step.
    installation.installVisualCpp = [prerequisites = world.prerequisites()](const WineRuntime& runtime,
                                                                           const Bottle& bottle) {
        // The prerequisites were captured by value when the service was built, so this callback
        // may run long after the OutsideWorld it came from is gone.
        PrereqInstaller::installVCRedist(runtime, bottle, {}, prerequisites);
    };
    installation.prepareEpicGraphics = [](const WineRuntime& runtime, const Bottle& bottle,
                                          const CancellationCheck& isCancelled,
                                          const std::function<void(const std::string&)>& onLine) {
        EpicGamesLauncher::prepareGraphics(runtime, bottle, isCancelled, onLine);
    };
    // Has to come last: installation is moved from here, so a callback set after this line would
    // not reach the service.
    return over(standardLauncherWorkspaceConfiguration(), std::move(installation),
                LauncherOperationServices::standard());
}

// Uses exactly what it is given. It adds no Visual C++ or Epic step, so a caller that wants those
// must set them in installation first.
std::shared_ptr<LauncherServices> LauncherServices::over(LauncherWorkspace::Configuration workspace,
                                                         LauncherInstallServices installation,
                                                         std::shared_ptr<const LauncherOperationServices> operations) {
    return std::make_shared<CoreLauncherServices>(std::move(workspace), std::move(installation), std::move(operations));
}

}  // namespace kw::app
