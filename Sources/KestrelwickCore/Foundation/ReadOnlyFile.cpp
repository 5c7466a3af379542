#include "Foundation/ReadOnlyFile.hpp"

#include "Foundation/AtomicFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kw {

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) : path_(path) {
    do {
        // O_NONBLOCK: a FIFO without a writer, or one swapped in after a check, must not block.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throwSystemError("open");
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

void ReadOnlyFile::throwSystemError(const char* action) const { throw FileError(path_, std::strerror(errno), action); }

} // namespace kw
