#include "Foundation/AtomicFile.hpp"

#include "Foundation/FileDescriptor.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kw {

namespace {

std::string systemReason(int err) { return std::strerror(err); }

std::string uniqueSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string s = ".tmp-";
    for (int i = 0; i < 12; ++i) s += digits[rng() % 16];
    return s;
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = retryingOnInterrupt([&] { return ::write(fd, p, left); });
        if (n < 0) throw FileError(path, systemReason(errno));
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Writes bytes into a fresh temporary file beside `destination` and returns its path.
fs::path stageTemporary(const fs::path& destination, std::string_view bytes, unsigned permissions) {
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path temp = folder / ("." + destination.filename().string() + uniqueSuffix());
        FileDescriptor file(retryingOnInterrupt(
            [&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, permissions); }));
        if (!file) {
            if (errno == EEXIST) continue;
            throw FileError(destination, systemReason(errno));
        }
        try {
            writeAll(file.get(), bytes, destination);
            if (::fchmod(file.get(), permissions) != 0 || ::fsync(file.get()) != 0)
                throw FileError(destination, systemReason(errno));
            file.close(destination);
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
        return temp;
    }
    throw FileError(destination, "could not create a temporary file");
}

} // namespace

void writeFileAtomically(const fs::path& destination, std::string_view bytes, unsigned permissions) {
    fs::path temp = stageTemporary(destination, bytes, permissions);
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw FileError(destination, systemReason(err));
    }
    syncFolder(destination.parent_path());
}

bool writeFileExclusively(const fs::path& destination, std::string_view bytes, unsigned permissions) {
    fs::path temp = stageTemporary(destination, bytes, permissions);
    int rc = ::link(temp.c_str(), destination.c_str());
    int err = errno;
    ::unlink(temp.c_str());
    if (rc != 0) {
        if (err == EEXIST) return false;
        throw FileError(destination, systemReason(err));
    }
    syncFolder(destination.parent_path());
    return true;
}

std::string readFile(const fs::path& path) {
    const auto file = FileDescriptor::open(path, O_RDONLY, 0, "read");
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = retryingOnInterrupt([&] { return ::read(file.get(), buf, sizeof buf); });
        if (n < 0) throw FileError(path, systemReason(errno), "read");
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

FileLock::FileLock(const fs::path& lockFile, Mode mode) : path_(lockFile) {
    auto file = FileDescriptor::open(lockFile, O_RDWR | O_CREAT | O_NOFOLLOW, 0644, "lock");
    int op = LOCK_EX | (mode == Mode::tryOnly ? LOCK_NB : 0);
    if (retryingOnInterrupt([&] { return ::flock(file.get(), op); }) != 0) {
        int err = errno;
        if (err == EWOULDBLOCK) throw LockBusyError(lockFile, "it is held by another operation", "lock");
        throw FileError(lockFile, systemReason(err), "lock");
    }
    fd_ = file.release();
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

} // namespace kw
