#include "Foundation/WindowsExecutableHeader.hpp"

#include "Foundation/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kw::WindowsExecutableHeader {

Failure::Failure(std::string name)
    : Error("The architecture of " + name + " could not be verified from its Windows executable header."),
      name_(std::move(name)) {}

Failure Failure::invalid(std::string name) { return Failure(std::move(name)); }

namespace {

[[noreturn]] void throwFileError(const std::filesystem::path& path, const char* action) {
    throw FileError(path, std::strerror(errno), action);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_); // only read from: a failed close loses nothing
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to `length` bytes at `offset`; fewer only at the end of the file.
size_t readAt(int fd, const std::filesystem::path& path, uint8_t* into, size_t length, off_t offset) {
    if (::lseek(fd, offset, SEEK_SET) < 0) throwFileError(path, "seek in");
    size_t held = 0;
    while (held < length) {
        const ssize_t got = ::read(fd, into + held, length - held);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwFileError(path, "read");
        }
        if (got == 0) break;
        held += static_cast<size_t>(got);
    }
    return held;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

} // namespace

WindowsExecutableArchitecture architecture(const std::filesystem::path& fileURL) {
    const std::string name = fileURL.filename().string();
    if (fileURL.empty()) throw Failure::invalid(name);

    struct stat info {};
    if (::stat(fileURL.c_str(), &info) != 0) {
        // A file that is not there is a header that cannot be verified, not a system failure.
        if (errno == ENOENT || errno == ENOTDIR) throw Failure::invalid(name);
        throwFileError(fileURL, "examine");
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 64) throw Failure::invalid(name);
    const int64_t fileSize = info.st_size;

    int fd = -1;
    do {
        // O_NONBLOCK: should the file be swapped for a FIFO after stat, open must not wait.
        fd = ::open(fileURL.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwFileError(fileURL, "open");
    FileDescriptor file(fd);

    std::array<uint8_t, 64> dos{};
    if (readAt(fd, fileURL, dos.data(), dos.size(), 0) < dos.size()) throw Failure::invalid(name);
    if (le16(dos.data()) != 0x5A4D) throw Failure::invalid(name);

    const int64_t peOffset = le32(dos.data() + 60);
    if (peOffset < 64) throw Failure::invalid(name);
    if (fileSize < peOffset || fileSize - peOffset < 26) throw Failure::invalid(name);

    std::array<uint8_t, 26> pe{};
    if (readAt(fd, fileURL, pe.data(), pe.size(), static_cast<off_t>(peOffset)) < pe.size())
        throw Failure::invalid(name);
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) throw Failure::invalid(name);

    const uint16_t machine = le16(pe.data() + 4);
    const int64_t sections = le16(pe.data() + 6);
    const int64_t optionalSize = le16(pe.data() + 20);
    const uint16_t magic = le16(pe.data() + 24);

    if (sections < 1 || sections > 128) throw Failure::invalid(name);
    const int64_t minimumOptional = magic == 0x10B ? 96 : 112;
    if (optionalSize < minimumOptional || optionalSize > 4096) throw Failure::invalid(name);
    // peOffset < 2^32 and the rest is small: no overflow in 64 bits.
    if (fileSize < peOffset + 24 + optionalSize + 40 * sections) throw Failure::invalid(name);

    if (machine == 0xAA64 && magic == 0x20B) return WindowsExecutableArchitecture::arm64;
    if (machine == 0x8664 && magic == 0x20B) return WindowsExecutableArchitecture::x86_64;
    if (machine == 0x014C && magic == 0x10B) return WindowsExecutableArchitecture::x86;
    throw Failure::invalid(name);
}

} // namespace kw::WindowsExecutableHeader
