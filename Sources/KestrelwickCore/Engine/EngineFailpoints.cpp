/*
 * Keeps one process-wide callback behind a mutex; reach() copies it under the lock and calls the
 * copy unlocked, so a hook can call setHook() without deadlocking.
 */
#include "Engine/EngineFailpoints.hpp"

#include <mutex>

namespace kw::EngineFailpoints {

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

void setHook(Hook hook) {
    std::lock_guard lock(hookMutex());
    hookStorage() = std::move(hook);
}

void reach(std::string_view boundary) {
    Hook hook;
    {
        std::lock_guard lock(hookMutex());
        hook = hookStorage();
    }
    if (hook) hook(boundary);
}

} // namespace kw::EngineFailpoints
