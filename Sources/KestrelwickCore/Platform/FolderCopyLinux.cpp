#include "Platform/FolderCopy.hpp"

namespace kw::platform {

ShellResult copyFolder(const std::filesystem::path& source, const std::filesystem::path& destination) {
    // cp -a is what ditto does for one folder: the copy, links kept as links, modes and times.
    return ShellRunner::run("/bin/cp", {"-a", "--", source.string(), destination.string()}, {.timeoutSeconds = 900});
}

} // namespace kw::platform
