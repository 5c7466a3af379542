#pragma once

#include "Foundation/FileError.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kw {

// The one way persistent records reach disk: write a temporary file in the destination's
// folder, fsync it, rename it over the destination, then fsync the folder. A failure leaves
// the old file untouched and removes the temporary file. Blocking; any thread.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes,
                         unsigned permissions = 0644);

// First writer wins: the bytes are staged in a temporary file and hard-linked to the
// destination. Returns false (and writes nothing) when the destination already exists.
bool writeFileExclusively(const std::filesystem::path& destination, std::string_view bytes,
                          unsigned permissions = 0644);

// Reads a whole regular file. Throws FileError when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// An exclusive flock(2) on a lock file, held for the guard's lifetime. The file is created
// when missing and never removed (removing it would let two holders exist at once).
class LockBusyError;

class FileLock {
public:
    enum class Mode { wait, tryOnly };

    // Blocks until the lock is held (Mode::wait) or throws LockBusyError when it is busy
    // (Mode::tryOnly). Other failures throw FileError.
    explicit FileLock(const std::filesystem::path& lockFile, Mode mode = Mode::wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

class LockBusyError : public FileError {
public:
    using FileError::FileError;
};

} // namespace kw
