/*
 * Looks for the preview flag in the process arguments once and keeps the answer in an atomic,
 * readable from any thread.
 */
#include "Shell/AppLaunchMode.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kw::app::AppLaunchMode {
namespace {
std::once_flag initialized;
std::atomic<bool> motionLab{false};
}  // namespace

bool isMotionLab(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), motionLabArgument) != arguments.end();
}

void initialize(int argc, const char* const* argv) {
    std::call_once(initialized, [&] {
        std::vector<std::string> arguments;
        for (int index = 0; index < argc; ++index) {
            // Null entries are skipped, because building a std::string from a null pointer is
            // undefined.
            if (argv[index] != nullptr) arguments.emplace_back(argv[index]);
        }
        motionLab = isMotionLab(arguments);
    });
}

bool isMotionLab() { return motionLab.load(); }

}  // namespace kw::app::AppLaunchMode
