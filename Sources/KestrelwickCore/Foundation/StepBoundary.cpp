#include "Foundation/StepBoundary.hpp"

#include <mutex>

namespace kw::StepBoundary {

namespace detail {
std::atomic<bool> hookSet{false};
}

namespace {

std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}

Hook& hookStorage() {
    static Hook hook;
    return hook;
}

} // namespace

void setHookForTesting(Hook hook) {
    std::lock_guard lock(hookMutex());
    detail::hookSet.store(static_cast<bool>(hook), std::memory_order_relaxed);
    hookStorage() = std::move(hook);
}

void detail::callHook(std::string_view boundary) {
    Hook hook;
    {
        std::lock_guard lock(hookMutex());
        hook = hookStorage();
    }
    // Called outside the lock: a hook may replace itself, or stop the process.
    if (hook) hook(boundary);
}

} // namespace kw::StepBoundary
