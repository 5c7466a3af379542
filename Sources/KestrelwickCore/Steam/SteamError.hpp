#pragma once

#include "Foundation/Error.hpp"

#include <string>

namespace kw {

// The failure of a Steam client operation; what() is the whole user-facing text.
class SteamError : public Error {
public:
    enum class Kind { installerFailed, notInstalled, launchFailed };

    // "Steam installer failed: <detail>"
    static SteamError installerFailed(const std::string& detail);
    // "Steam is not installed in bottle '<bottle>'. Install Steam from Add launcher first."
    static SteamError notInstalled(const std::string& bottle);
    // The detail as it is.
    static SteamError launchFailed(const std::string& detail);

    Kind kind() const { return kind_; }
    // installerFailed and launchFailed: the detail; notInstalled: the bottle's name.
    const std::string& detail() const { return detail_; }

private:
    SteamError(Kind kind, std::string detail, const std::string& description)
        : Error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

} // namespace kw
