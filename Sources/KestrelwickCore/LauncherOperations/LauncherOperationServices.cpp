#include "LauncherOperations/LauncherOperationServices.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/FilePaths.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsRouting/GraphicsRendererCompatibility.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Steam/GameLibrarySnapshot.hpp"
#include "Wine/WineProcess.hpp"

#include <algorithm>
#include <csignal>
#include <string_view>
#include <unistd.h>

namespace kw {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void unavailable() {
    throw LauncherWorkspaceError::message(LauncherOperationServices::unavailableMessage);
}

} // namespace

LauncherGameDiscoverySnapshot LauncherOperationServices::scanInstalledGames(const LauncherWorkspace& workspace,
                                                                            const LauncherEntry& entry) const {
    InstalledGameScanners scanners;
    scanners.epic = [this](const LauncherEntry& record, const LauncherWorkspace& library) {
        return epicScan(library, record);
    };
    scanners.battleNet = [this](const LauncherEntry& record, const LauncherWorkspace& library) {
        return battleNetScan(library, record);
    };
    return kw::scanInstalledGames(workspace, entry, scanners);
}

LibraryInstallScan LauncherOperationServices::epicScan(const LauncherWorkspace& workspace,
                                                       const LauncherEntry& entry) const {
    return GameLibrarySnapshot::epicScan(entry, workspace);
}

BattleNetInstallScan LauncherOperationServices::battleNetScan(const LauncherWorkspace&, const LauncherEntry&) const {
    return {};
}

bool LauncherOperationServices::isActive(const Bottle& bottle) const {
    return LauncherUninstallActivity::isActive(bottle);
}

std::optional<GraphicsStack> LauncherOperationServices::activatedStack(const Bottle& bottle) const {
    const auto receipt = GraphicsStackActivator::receipt(bottle);
    if (!receipt) return std::nullopt;
    return receipt->stack;
}

GraphicsStack LauncherOperationServices::overwatchDefaultStack(const std::optional<WineRuntime>& runtime) const {
    return GraphicsRendererCompatibility::managedDefault(GraphicsAPI::direct3D11, GraphicsStack::dxvk, runtime);
}

std::optional<std::string> LauncherOperationServices::rendererIncompatibility(GraphicsStack stack) const {
    return GraphicsRendererCompatibility::installedIncompatibilityReason(stack, MoltenVKSelection{});
}

void LauncherOperationServices::installComponent(GraphicsComponentID component, const CancellationCheck& isCancelled,
                                                 const std::function<void()>& validateBeforePublishing,
                                                 const LauncherProgress& onProgress) const {
    GraphicsComponentStore::install(component, isCancelled, validateBeforePublishing,
                                    [&onProgress](const GraphicsComponentInstallProgress& progress) {
                                        if (onProgress) onProgress(progress.message);
                                    });
}

LaunchPlan LauncherOperationServices::gamePlan(const LauncherWorkspace&, const LauncherGame&, const LauncherEntry&,
                                               const Bottle&) const {
    unavailable();
}

void LauncherOperationServices::checkRendererDemand(const std::optional<LaunchPlan>&) const {}

CustomCommandSpec LauncherOperationServices::resolveGameCommand(const LauncherWorkspace&, const LauncherGame&,
                                                                const LauncherEntry&, const Bottle&,
                                                                const CustomCommandSpec&) const {
    unavailable();
}

RunningProcess LauncherOperationServices::run(const WineRuntime&, const CustomCommandSpec&,
                                              const CancellationCheck&) const {
    unavailable();
}

RunningProcess LauncherOperationServices::forwardPreparedCommand(const WineRuntime&, const CustomCommandSpec&,
                                                                 const CancellationCheck&) const {
    unavailable();
}

RunningProcess LauncherOperationServices::forwardPreparedGame(const WineRuntime&, const CustomCommandSpec&,
                                                              const CancellationCheck&) const {
    unavailable();
}

bool LauncherOperationServices::hasSavedChoices(const LauncherWorkspace&, const LauncherEntry&, const Bottle&) const {
    return false;
}

CustomCommandSpec LauncherOperationServices::applyingGraphics(const LauncherWorkspace&, const CustomCommandSpec& command,
                                                              const LauncherEntry&, const Bottle&) const {
    return command;
}

CustomCommandSpec LauncherOperationServices::clientCommand(const LauncherEntry&, const Bottle&, const fs::path&,
                                                           const std::optional<std::string>&) const {
    unavailable();
}

bool LauncherOperationServices::needsThreadContextRestart(const LauncherWorkspace&, const LauncherEntry&, const Bottle&,
                                                          const std::optional<LaunchPlan>&, const CancellationCheck&,
                                                          const LauncherProgress&) const {
    return false;
}

void LauncherOperationServices::prepareRuntimeFrom(const LauncherWorkspace& workspace, const fs::path&,
                                                   const LauncherProgress& onProgress) const {
    // Until engines can be copied between libraries, only a library that has its own passes.
    if (!entryExists(workspace.root() / LauncherWorkspace::baseRuntimeFolder)) unavailable();
    workspace.withMutation([&] { workspace.runtime(); });
    if (onProgress) onProgress("The launcher engine is ready.");
}

void LauncherOperationServices::signalBottleProcesses(const Bottle& bottle) const {
    // What `wineserver -k` does, without running the engine's own program: every process whose
    // environment names the bottle's prefix is killed.
    const auto scan = ProcessFacts::system().environmentScan();
    if (!scan) return;
    std::string_view rest = *scan;
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto pid = LauncherUninstallActivity::processID(line);
        if (pid && *pid > 1 && *pid != ::getpid() && LauncherUninstallActivity::hasScopedEnvironment(line, bottle))
            ::kill(*pid, SIGKILL);
    }
}

void LauncherOperationServices::killWineserver(const WineRuntime& runtime, const Bottle& bottle) const {
    WineProcess(runtime, bottle).killWineserver();
}

bool LauncherOperationServices::waitForWineserver(const WineRuntime& runtime, const Bottle& bottle,
                                                  double seconds) const {
    return WineProcess(runtime, bottle).waitForWineserver(seconds);
}

std::vector<std::string> LauncherOperationServices::battleNetClientArguments(LauncherKind kind, const fs::path&,
                                                                             const std::vector<std::string>& arguments) const {
    if (kind == LauncherKind::battlenet) unavailable();
    return arguments;
}

std::map<std::string, std::string> LauncherOperationServices::battleNetClientEnvironment(LauncherKind kind,
                                                                                         const fs::path&) const {
    if (kind == LauncherKind::battlenet) unavailable();
    return {};
}

LaunchPlan LauncherOperationServices::battleNetGraphicsPlan(GraphicsStack) const {
    unavailable();
}

CustomCommandSpec LauncherOperationServices::battleNetGameCommand(const LauncherEntry&, const Bottle&, const fs::path&,
                                                                  const std::vector<BattleNetInstallation>&,
                                                                  const std::optional<BattleNetInstallation>&,
                                                                  const std::optional<WineRuntime>&) const {
    unavailable();
}

CustomCommandSpec LauncherOperationServices::epicGameCommand(const LauncherGame&, const LauncherEntry&, const Bottle&,
                                                             const fs::path&) const {
    unavailable();
}

std::optional<fs::path> LauncherOperationServices::epicInstalledExecutable(const Bottle&) const {
    return std::nullopt;
}

void LauncherOperationServices::prepareBattleNet(const Bottle&) const { unavailable(); }

void LauncherOperationServices::prepareRockstar(const Bottle&) const { unavailable(); }

RunningProcess LauncherOperationServices::launchEpic(const WineRuntime&, const Bottle&,
                                                     const std::optional<std::string>&, const CancellationCheck&,
                                                     const LauncherProgress&) const {
    unavailable();
}

void LauncherOperationServices::prepareEpicGraphics(const WineRuntime&, const Bottle&, const CancellationCheck&,
                                                    const LauncherProgress&) const {
    unavailable();
}

void LauncherOperationServices::ensureEpicUpdaterService(const WineRuntime&, const Bottle&,
                                                         const CancellationCheck&) const {
    unavailable();
}

void LauncherOperationServices::ensureEpicOnlineServices(const WineRuntime&, const Bottle&,
                                                         const CancellationCheck&) const {
    unavailable();
}

void LauncherOperationServices::ensureEpicSoftwareRendering(const Bottle&, const CancellationCheck&) const {
    unavailable();
}

std::shared_ptr<const LauncherOperationServices> LauncherOperationServices::standard() {
    static const auto services = std::make_shared<const LauncherOperationServices>();
    return services;
}

} // namespace kw
