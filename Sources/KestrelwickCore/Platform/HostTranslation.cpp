/*
 * Runs a trivial x86-64 program through the given tool and takes a successful exit as yes.
 */
#include "Platform/HostTranslation.hpp"

#include "Foundation/ShellRunner.hpp"

namespace kw::platform {

bool translationProbeSucceeds(const std::filesystem::path& archTool) {
    try {
        return ShellRunner::run(archTool, {"-x86_64", "/usr/bin/true"}, {.timeoutSeconds = 5.0}).succeeded();
    } catch (const ShellError&) {
        return false;
    }
}

} // namespace kw::platform
