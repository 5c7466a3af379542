#pragma once

#include "Services/EpicServices.hpp"
#include "Services/LaunchServices.hpp"
#include "Services/WorkspaceServices.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kw::app {

// What quitting stops, as steps run one after another off the GUI thread: every running launcher
// environment of the workspace (the adopted legacy Epic record excepted), then, when a Wine
// runtime is found, the Steam client (graceful, 20 s, with an 8 s respawn watch), always the
// forced cleanup of the main bottle, and the Epic launcher when its bottle exists. Every failure
// is swallowed: the quit goes on.
namespace LauncherShutdown {

struct Step {
    std::string name;
    // The longest the quit waits for this step before it goes on without it.
    std::chrono::milliseconds limit;
    std::function<void()> run;
};

struct Services {
    std::shared_ptr<WorkspaceServices> workspace;
    std::shared_ptr<LaunchServices> launch;
    std::shared_ptr<EpicServices> epic;
};

std::vector<Step> steps(const Services& services);

// All steps in order on the calling thread, unbounded (AppState::shutdownLaunchersBlocking).
void runBlocking(const Services& services);

}  // namespace LauncherShutdown
}  // namespace kw::app
