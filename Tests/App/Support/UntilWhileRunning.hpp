#pragma once

// The one wait of the application's tests that run real processes: the application's own work
// runs on manual executors, so a test runs it (`step`), looks, and waits a little on the GUI
// executor for more, until the condition holds or `seconds` have passed.

#include "Concurrency/Executor.hpp"

#include <chrono>
#include <functional>

namespace kw::app::test {

inline bool untilWhileRunning(ManualExecutor& gui, double seconds, const std::function<void()>& step,
                              const std::function<bool()>& condition,
                              std::chrono::milliseconds pause = std::chrono::milliseconds(200)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        step();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        gui.waitForWork(pause);
    }
}

}  // namespace kw::app::test
