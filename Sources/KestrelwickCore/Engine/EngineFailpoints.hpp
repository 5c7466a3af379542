#pragma once

#include <functional>
#include <string_view>

// Named step boundaries of the engine transactions (install, rollback, recovery, provisioning).
// Production code passes each boundary with reach(); a crash test installs a hook that kills the
// process at a chosen boundary and then checks what recovery makes of the folders left behind.
namespace kw::EngineFailpoints {

using Hook = std::function<void(std::string_view boundary)>;

// Replaces the process-wide hook (empty: boundaries cost nothing).
void setHook(Hook hook);
void reach(std::string_view boundary);

} // namespace kw::EngineFailpoints
