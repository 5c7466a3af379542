/*
 * Asks statvfs once about the file system holding the path.
 */
#include "Platform/DiskSpace.hpp"

#include <sys/statvfs.h>

namespace kw::platform {

std::optional<uint64_t> freeDiskSpaceBytes(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts blocks open to unprivileged users, in f_frsize units; both are widened
    // before multiplying.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

} // namespace kw::platform
