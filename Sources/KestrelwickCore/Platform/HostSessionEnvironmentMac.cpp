#include "Platform/HostSessionEnvironment.hpp"

namespace kw::platform {

// The window server, Core Audio and the user's session need nothing from the environment here:
// DISPLAY only reaches an X server the user may run.
std::span<const char* const> hostSessionEnvironmentNames() {
    static constexpr const char* names[] = {"HOME", "USER", "LOGNAME", "SHELL", "TMPDIR",
                                            "LANG", "LC_ALL", "SSL_CERT_FILE", "TERM", "DISPLAY"};
    return names;
}

} // namespace kw::platform
