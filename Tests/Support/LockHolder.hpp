#pragma once

#include <sys/types.h>

#include <filesystem>

namespace kw::test {

// A second process that holds an exclusive lock on a file until the guard goes away: for tests
// of locks that must exclude other processes, not just other threads. The file is made when
// missing. Throws std::runtime_error when the lock cannot be taken.
class LockHolder {
public:
    enum class Kind {
        wholeFile, // flock(LOCK_EX)
        firstByte, // a POSIX record lock for writing on the first byte, as Wine's server holds one
    };
    explicit LockHolder(const std::filesystem::path& lockFile, Kind kind = Kind::wholeFile);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace kw::test
