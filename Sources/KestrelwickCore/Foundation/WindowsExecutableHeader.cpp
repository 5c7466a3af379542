#include "Foundation/WindowsExecutableHeader.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/ReadOnlyFile.hpp"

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

// Reads up to `length` bytes at `offset`; fewer only at the end of the file.
size_t readAt(const ReadOnlyFile& file, uint8_t* into, size_t length, off_t offset) {
    if (::lseek(file.descriptor(), offset, SEEK_SET) < 0) file.throwSystemError("seek in");
    size_t held = 0;
    while (held < length) {
        const ssize_t got = retryingOnInterrupt([&] { return ::read(file.descriptor(), into + held, length - held); });
        if (got < 0) file.throwSystemError("read");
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
        throw FileError(fileURL, std::strerror(errno), "examine");
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 64) throw Failure::invalid(name);
    const int64_t fileSize = info.st_size;

    const ReadOnlyFile file(fileURL);

    std::array<uint8_t, 64> dos{};
    if (readAt(file, dos.data(), dos.size(), 0) < dos.size()) throw Failure::invalid(name);
    if (le16(dos.data()) != 0x5A4D) throw Failure::invalid(name);

    const int64_t peOffset = le32(dos.data() + 60);
    if (peOffset < 64) throw Failure::invalid(name);
    if (fileSize < peOffset || fileSize - peOffset < 26) throw Failure::invalid(name);

    std::array<uint8_t, 26> pe{};
    if (readAt(file, pe.data(), pe.size(), static_cast<off_t>(peOffset)) < pe.size())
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
