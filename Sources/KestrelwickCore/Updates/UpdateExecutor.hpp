#pragma once

#include <functional>

namespace kw {

// Where the update controller's work runs: the main thread (every member of the controller and
// every change it announces) and background threads (downloads, checks, installs). The application
// gives its own (the GUI thread and a worker pool); tests a manual one they step by hand.
class UpdateExecutor {
public:
    enum class Priority { utility, userInitiated };

    virtual ~UpdateExecutor() = default;
    // Runs `work` later on the main thread, in the order posted; never inside the call.
    virtual void runOnMain(std::function<void()> work) = 0;
    // Runs `work` on the main thread once `seconds` have passed (scheduled update checks).
    virtual void runOnMainAfter(double seconds, std::function<void()> work) = 0;
    // Runs `work` on a background thread.
    virtual void runInBackground(Priority priority, std::function<void()> work) = 0;
};

} // namespace kw
