/*
 * Runs xattr by absolute path and swallows any std::exception, so a failed run never reaches the
 * caller.
 */
#include "Platform/Quarantine.hpp"

#include "Foundation/ShellRunner.hpp"

namespace kw::platform {

void removeQuarantine(const std::filesystem::path& folder) {
    try {
        ShellRunner::run("/usr/bin/xattr", {"-dr", "com.apple.quarantine", folder.string()});
    } catch (const std::exception&) {
    }
}

} // namespace kw::platform
