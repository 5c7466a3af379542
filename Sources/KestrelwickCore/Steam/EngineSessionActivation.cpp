/*
 * Passes two graphics requests to GraphicsStackActivator and cuts its migration result down to an
 * optional version string, so that callers need none of the activator's own records.
 */
#include "Steam/EngineSessionActivation.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsActivation/GraphicsStackActivatorError.hpp"

#include <mutex>

namespace kw::engine_session {

void recoverGraphicsState(const Bottle& bottle, const EngineSwitcher::IdleCheck& isBottleIdle,
                          const EngineSwitcher::BindingGuard& guard) {
    // Held across the busy check, the validation and the recovery, so that no other holder of the
    // lock can change the graphics state between them; being recursive, it may be taken again on
    // this thread.
    std::lock_guard<std::recursive_mutex> lock(GraphicsStackActivator::activationLock());
    if (LauncherUninstallActivity::isActive(bottle)) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
    GraphicsStackActivator::validateBottle(bottle);
    GraphicsStackActivator::recoverInterruptedTransactionIfNeeded(bottle, isBottleIdle, guard);
}

std::optional<std::string> migrateWineD3DBaseline(const Bottle& bottle, const WineRuntime& runtime,
                                                  const EngineSwitcher::IdleCheck& isBottleIdle,
                                                  const EngineSwitcher::BindingGuard& guard) {
    const auto result = GraphicsStackActivator::migrateWineD3DBaseline(bottle, runtime, isBottleIdle, guard);
    if (!result.migrated) return std::nullopt;
    return result.migrated->runtimeWineVersion;
}

} // namespace kw::engine_session
