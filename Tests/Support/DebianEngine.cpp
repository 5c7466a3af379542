/*
 * Runs launcher bottles on the one shared Debian runtime. Preparation records that runtime on the
 * bottle, and the later lookup reads the record back. A bottle with no record, or with another
 * wine binary on record, is refused.
 */
#include "Support/DebianEngine.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Support/DebianWineRuntime.hpp"

namespace kw::test {

WineRuntime DebianEngine::prepareRuntime(const LauncherWorkspace& workspace, const WorkspaceLock&,
                                         const LauncherEntry& entry,
                                         const LaunchPlan*, const CancellationCheck& isCancelled,
                                         const LauncherProgress&) const {
    const Bottle bottle = workspace.bottle(entry);
    if (LauncherUninstallActivity::isActive(bottle))
        throw LauncherWorkspaceError::message(LauncherWorkspace::stopEnvironmentMessage);
    // Both refusals come before the count and the binding, so a stopped preparation changes
    // neither. An empty callback means there is nothing to cancel.
    if (isCancelled && isCancelled()) throw CancellationError();
    ++preparations;
    const WineRuntime runtime = DebianWineRuntime::shared().runtime();
    BottleManager(runtime).bindRuntime(runtime, bottle);
    return runtime;
}

WineRuntime DebianEngine::boundRuntime(const LauncherWorkspace&, const Bottle& bottle) const {
    const WineRuntime runtime = DebianWineRuntime::shared().runtime();
    const auto recorded = BottleManager(runtime).recordedRuntime(bottle);
    // Only the wine binary's path is compared; other differences between the two runtimes go
    // unnoticed.
    if (!recorded || recorded->wineBinary != runtime.wineBinary)
        throw LauncherWorkspaceError::message("This environment has no valid launcher engine binding.");
    return runtime;
}

} // namespace kw::test
