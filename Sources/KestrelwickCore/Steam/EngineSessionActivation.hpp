#pragma once

#include "Bottles/Bottle.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Wine/WineRuntime.hpp"

#include <optional>
#include <string>

// What the engine session asks of the graphics activation. Kept in a translation unit of its own:
// the activation's records and the session plans' view of them are separate declarations of the
// same names, which one file cannot include together.
namespace kw::engine_session {

// Under the activation lock: refuses a busy bottle (GraphicsStackActivatorError::bottleBusy),
// validates the bottle and finishes or rolls back an interrupted graphics transaction.
void recoverGraphicsState(const Bottle& bottle, const EngineSwitcher::IdleCheck& isBottleIdle,
                          const EngineSwitcher::BindingGuard& guard);

// Rebases the WineD3D baseline on the runtime; the runtime's Wine version when it migrated,
// none when nothing was needed. Throws GraphicsStackActivatorError.
std::optional<std::string> migrateWineD3DBaseline(const Bottle& bottle, const WineRuntime& runtime,
                                                  const EngineSwitcher::IdleCheck& isBottleIdle,
                                                  const EngineSwitcher::BindingGuard& guard);

} // namespace kw::engine_session
