#include "Platform/ThirtyTwoBitCode.hpp"

#include <atomic>

namespace kw::platform {

namespace {
// -1: no override; 0 or 1: the answer tests asked for.
std::atomic<int> overridden{-1};
} // namespace

void setThirtyTwoBitCodeRunsForTesting(std::optional<bool> answer) { overridden = answer ? int(*answer) : -1; }

std::optional<bool> overriddenThirtyTwoBitCodeAnswer() {
    const int value = overridden.load();
    if (value < 0) return std::nullopt;
    return value == 1;
}

} // namespace kw::platform
