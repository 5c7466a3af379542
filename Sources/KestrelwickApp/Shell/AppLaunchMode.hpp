#pragma once

#include <string>
#include <vector>

namespace kw::app {

// How this process was started. The animation preview ("--motion-lab", matched exactly against
// every argument, the program path included) shows only the preview: no application state, no
// launcher model, no update configuration, and quitting skips the shutdown.
namespace AppLaunchMode {

inline constexpr char motionLabArgument[] = "--motion-lab";

// Pure form, for tests and for the first computation.
bool isMotionLab(const std::vector<std::string>& arguments);

// Records the process arguments once; later calls keep the first answer. main() calls it first.
void initialize(int argc, const char* const* argv);

// The process-wide answer; false before initialize().
bool isMotionLab();

}  // namespace AppLaunchMode
}  // namespace kw::app
