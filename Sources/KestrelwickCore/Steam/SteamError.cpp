#include "Steam/SteamError.hpp"

namespace kw {

SteamError SteamError::installerFailed(const std::string& detail) {
    return SteamError(Kind::installerFailed, detail, "Steam installer failed: " + detail);
}

SteamError SteamError::notInstalled(const std::string& bottle) {
    // The application installs Steam from its Add launcher sheet; there is no command to name.
    return SteamError(Kind::notInstalled, bottle,
                      "Steam is not installed in bottle '" + bottle + "'. Install Steam from Add launcher first.");
}

SteamError SteamError::launchFailed(const std::string& detail) { return SteamError(Kind::launchFailed, detail, detail); }

} // namespace kw
