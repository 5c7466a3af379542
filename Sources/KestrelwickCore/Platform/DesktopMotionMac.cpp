#include "Platform/DesktopMotion.hpp"

#include "Foundation/ShellRunner.hpp"

namespace kw::platform {

// The accessibility setting, as the defaults system keeps it. A read that fails or hangs counts
// as motion allowed.
bool desktopReducesMotion() {
    try {
        ShellRunner::Options options;
        options.timeoutSeconds = 2.0;
        const ShellResult result =
            ShellRunner::run("/usr/bin/defaults", {"read", "com.apple.universalaccess", "reduceMotion"}, options);
        if (!result.succeeded()) return false;
        return booleanFromDefaults(result.output).value_or(false);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kw::platform
