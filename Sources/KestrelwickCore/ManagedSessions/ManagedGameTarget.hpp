#pragma once

#include <filesystem>
#include <string>

namespace kw::ManagedGameLaunchAcknowledgement {

// What a launch waits for: a game of a launcher environment, its executable and the bottle's
// prefix, both with links resolved and standardised (the executable always inside the prefix
// and ending ".exe").
struct Target {
    std::string launcherID;
    std::string gameID;
    std::filesystem::path executable;
    std::filesystem::path prefix;

    bool operator==(const Target&) const = default;
};

} // namespace kw::ManagedGameLaunchAcknowledgement
