/*
 * Builds the result of one scan with its issues in a fixed order.
 */
#include "Launchers/LauncherGameDiscoverySnapshot.hpp"

#include <algorithm>

namespace kw {

LauncherGameDiscoverySnapshot::LauncherGameDiscoverySnapshot(std::vector<LauncherGame> games,
                                                             std::vector<std::string> issues)
    : games(std::move(games)), issues(std::move(issues)) {
    // `unique` drops only neighbouring repeats, so sorting comes first.
    std::sort(this->issues.begin(), this->issues.end());
    this->issues.erase(std::unique(this->issues.begin(), this->issues.end()), this->issues.end());
}

} // namespace kw
