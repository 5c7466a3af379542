#pragma once

#include <atomic>
#include <functional>
#include <string_view>

// Named step boundaries of the transactions that must survive a crash (engine install and
// rollback, graphics activation, baseline migration …). Production code passes each boundary with
// reach("area.step"); a kill test installs a hook that counts the boundaries or stops the process
// at a chosen one, then checks what recovery makes of what was left behind.
namespace kw::StepBoundary {

using Hook = std::function<void(std::string_view boundary)>;

// Replaces the process-wide hook; an empty hook switches the boundaries off. For tests only.
void setHookForTesting(Hook hook);

namespace detail {
extern std::atomic<bool> hookSet;
void callHook(std::string_view boundary);
} // namespace detail

// Passes the boundary to the hook; without one, a single relaxed load.
inline void reach(std::string_view boundary) {
    if (detail::hookSet.load(std::memory_order_relaxed)) detail::callHook(boundary);
}

} // namespace kw::StepBoundary
