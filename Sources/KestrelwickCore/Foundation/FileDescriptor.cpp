#include "Foundation/FileDescriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kw {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor FileDescriptor::open(const std::filesystem::path& path, int flags, mode_t mode,
                                    const std::string& action) {
    const int fd = retryingOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) throw FileError::fromErrno(path, errno, action);
    return FileDescriptor(fd);
}

int FileDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::close(const std::filesystem::path& path, const std::string& action) {
    // close(2) is not retried on EINTR: on Linux the descriptor is gone whatever it answers.
    if (fd_ < 0) return;
    const int fd = release();
    if (::close(fd) != 0) throw FileError::fromErrno(path, errno, action);
}

void syncFolder(const std::filesystem::path& folder) {
    const auto handle = FileDescriptor::open(folder.empty() ? std::filesystem::path(".") : folder,
                                             O_RDONLY | O_DIRECTORY, 0, "sync");
    if (retryingOnInterrupt([&] { return ::fsync(handle.get()); }) != 0 && errno != EINVAL)
        throw FileError::fromErrno(folder, errno, "sync");
}

} // namespace kw
