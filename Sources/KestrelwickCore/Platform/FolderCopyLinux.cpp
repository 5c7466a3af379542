#include "Platform/FolderCopy.hpp"

namespace kw::platform {

ShellResult copyFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                       double timeoutSeconds) {
    // cp -a keeps links, modes and times; --reflink=auto clones blocks where the file system can.
    return ShellRunner::run("/bin/cp", {"-a", "--reflink=auto", "--", source.string(), destination.string()},
                            {.timeoutSeconds = timeoutSeconds});
}

} // namespace kw::platform
