/*
 * Builds the lock's path, tests for it and ends the process while something is there; without a
 * support directory there is no path and the start goes on.
 */
#include "Shell/DeployLock.hpp"

#include "Platform/UserFolders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kw::app::DeployLock {

std::optional<std::filesystem::path> path() {
    auto support = platform::applicationSupportDirectory();
    if (!support) return std::nullopt;
    return *support / "Kestrelwick" / "Checkpoints" / ".app-deploy.lock";
}

bool isHeld(const std::filesystem::path& lockPath) {
    struct stat info {};
    return ::lstat(lockPath.c_str(), &info) == 0;
}

void exitIfHeld() {
    auto lockPath = path();
    if (!lockPath || !isHeld(*lockPath)) return;
    const char* bytes = message.data();
    size_t left = message.size();
    // One write may take only part of the message, and a signal may interrupt it, so the rest is
    // tried again; any other failure loses text but not the exit.
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    ::_exit(exitStatus);
}

}  // namespace kw::app::DeployLock
