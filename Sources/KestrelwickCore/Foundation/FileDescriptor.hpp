#pragma once

// Raw descriptors for the few places that need the system calls themselves (fsync, O_EXCL,
// O_NOFOLLOW, pread). Everything else reads and writes through AtomicFile or ReadOnlyFile.

#include "Foundation/FileError.hpp"

#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace kw {

// Calls `call` again while it fails with EINTR (a signal arrived before it did anything) and
// answers its last result; errno is left as the call set it.
template <class Call> auto retryingOnInterrupt(Call&& call) {
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR)) return result;
    }
}

// Owns one open descriptor and closes it when the guard ends, on every way out. A close that
// matters (after writing) is done with close(), which reports its failure.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // open(2) with O_CLOEXEC added, retried on EINTR. Throws FileError for `action`.
    static FileDescriptor open(const std::filesystem::path& path, int flags, mode_t mode = 0,
                               const std::string& action = "open");

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() noexcept;
    // Closes now; a failure throws FileError for `action` on `path`. The guard is empty after.
    void close(const std::filesystem::path& path, const std::string& action = "write");

private:
    int fd_ = -1;
};

// fsync(2) of the folder itself, so that a rename or a new entry in it survives a power cut.
// Throws FileError("sync") when the folder cannot be opened or synced; file systems that cannot
// sync a folder at all (EINVAL) are not an error.
void syncFolder(const std::filesystem::path& folder);

// syncFolder of each folder, side by side: their waits overlap instead of adding up. All are
// synced when this returns; the first failure in list order is thrown.
void syncFolders(const std::vector<std::filesystem::path>& folders);

// files::createFolders, then fsync of the folder holding each folder it made, so that the new
// folders survive a power cut with what is later made durable inside them. Throws FileError.
void createFoldersDurably(const std::filesystem::path& folder);

// fsync of every file and folder under `root`, then of `root` and the folder that holds it: a
// tree unpacked by another program (tar) survives a power cut once it is moved into place. The
// files are synced a few at a time, so that one commit of the file system carries several of
// them. Throws FileError.
void syncTree(const std::filesystem::path& root);

// Asks the system to start writing a file's unwritten pages to disk, without waiting for them and
// without any promise: a head start for a later fsync, for a caller that learns of finished files
// one by one (a member tar has moved on from). The last link is not followed. Nothing where the
// system has no such call, or when the file cannot be opened. Never throws.
void startWriteback(const std::filesystem::path& file);

} // namespace kw
