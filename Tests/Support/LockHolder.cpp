/*
 * Forks a child that opens and locks the file, reports the outcome over a pipe and then sleeps,
 * while the constructor blocks until that one-byte answer arrives.
 */
#include "Support/LockHolder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kw::test {

namespace {

// flock waits for another holder to let go, whereas F_SETLK fails at once.
bool takeLock(int fd, LockHolder::Kind kind) {
    if (kind == LockHolder::Kind::wholeFile) return ::flock(fd, LOCK_EX) == 0;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

} // namespace

LockHolder::LockHolder(const std::filesystem::path& lockFile, Kind kind) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("LockHolder: pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("LockHolder: fork");
    if (pid_ == 0) {
        ::close(ready[0]);
        // Opened and locked after the fork, because a child does not inherit POSIX record locks.
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        char answer = (fd >= 0 && takeLock(fd, kind)) ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        // Hold the lock until killed; the parent's death ends us too.
        for (int i = 0; i < 600; ++i) ::sleep(1);
        ::_exit(0);
    }
    ::close(ready[1]);
    // If the child dies without answering, read returns 0 and the constructor throws.
    char answer = 'n';
    const ssize_t got = ::read(ready[0], &answer, 1);
    ::close(ready[0]);
    if (got != 1 || answer != 'y') throw std::runtime_error("LockHolder: the child could not take the lock");
}

// Reaping the killed child makes sure its lock is gone before the destructor returns.
LockHolder::~LockHolder() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

} // namespace kw::test
