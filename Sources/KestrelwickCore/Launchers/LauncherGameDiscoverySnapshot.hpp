#pragma once

#include "Launchers/LauncherEntry.hpp"

#include <string>
#include <vector>

namespace kw {

// The games one scan found in a launcher environment, in scan order, and the problems it met.
// A snapshot with issues is incomplete: whoever keeps state keeps what it knew before.
struct LauncherGameDiscoverySnapshot {
    LauncherGameDiscoverySnapshot() = default;
    // Keeps the games as given; the issues become their distinct values in ascending byte order.
    LauncherGameDiscoverySnapshot(std::vector<LauncherGame> games, std::vector<std::string> issues);

    std::vector<LauncherGame> games;
    std::vector<std::string> issues;

    bool isComplete() const { return issues.empty(); }
    bool operator==(const LauncherGameDiscoverySnapshot&) const = default;
};

} // namespace kw
