/*
 * Mounts a 64 KiB tmpfs over a temp folder and fills it with a single file, so that writes there
 * meet a real ENOSPC. A refused mount is recorded rather than thrown, so check unavailable()
 * before fill(), which would otherwise write to the ordinary temp folder.
 */
#include "Support/FullFileSystem.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kw::test {

namespace {
constexpr const char* fillerName = ".filler";
} // namespace

FullFileSystem::FullFileSystem() {
    if (::mount("kw-full-fs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k,mode=0700") != 0) {
        unavailable_ = std::string("a small tmpfs to fill could not be mounted (it needs root): ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

// The body runs before folder_ is destroyed, so the mount is detached before its folder goes.
FullFileSystem::~FullFileSystem() {
    // Lazily, so that a file a test still holds open does not keep the mount behind it.
    if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
}

void FullFileSystem::fill() {
    const std::filesystem::path filler = path() / fillerName;
    // Appending lets a second fill() carry on from the end of the existing filler.
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + filler.string() + ": " + std::strerror(errno));
    const std::string block(4096, 'f');
    int error = 0;
    for (;;) {
        const ssize_t written = ::write(fd, block.data(), block.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of zero bytes sets no errno, so it is counted as full.
            error = written < 0 ? errno : ENOSPC;
            break;
        }
    }
    ::close(fd);
    if (error != ENOSPC) throw std::runtime_error("filling " + path().string() + " ended with " + std::strerror(error));
}

void FullFileSystem::release() { std::filesystem::remove(path() / fillerName); }

} // namespace kw::test
