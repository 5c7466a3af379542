#pragma once

#include <sys/types.h>

#include <filesystem>

namespace kw::test {

// A second process that holds an exclusive flock on a file until the guard goes away: for tests
// of locks that must exclude other processes, not just other threads.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& lockFile);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace kw::test
