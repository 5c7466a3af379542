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
#include <optional>
#include <vector>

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

// Where the COFF header put things, once it has passed every check.
struct Coff {
    WindowsExecutableArchitecture machine;
    int64_t optionalHeader; // file offset of the optional header
    int64_t optionalSize;
    int64_t sections;
};

// The image's size is known beforehand (a file's from its attributes, at least 64 bytes).
Coff readCoff(const ImageReader& read, int64_t fileSize, const std::string& name) {
    if (fileSize < 64) throw Failure::invalid(name);
    std::array<uint8_t, 64> dos{};
    if (read(dos.data(), dos.size(), 0) < dos.size()) throw Failure::invalid(name);
    if (le16(dos.data()) != 0x5A4D) throw Failure::invalid(name);

    const int64_t peOffset = le32(dos.data() + 60);
    if (peOffset < 64) throw Failure::invalid(name);
    if (fileSize < peOffset || fileSize - peOffset < 26) throw Failure::invalid(name);

    std::array<uint8_t, 26> pe{};
    if (read(pe.data(), pe.size(), peOffset) < pe.size()) throw Failure::invalid(name);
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

    const auto coff = [&](WindowsExecutableArchitecture machine) {
        return Coff{machine, peOffset + 24, optionalSize, sections};
    };
    if (machine == 0xAA64 && magic == 0x20B) return coff(WindowsExecutableArchitecture::arm64);
    if (machine == 0x8664 && magic == 0x20B) return coff(WindowsExecutableArchitecture::x86_64);
    if (machine == 0x014C && magic == 0x10B) return coff(WindowsExecutableArchitecture::x86);
    throw Failure::invalid(name);
}

// The flags of a PE32 image's runtime header; none for an image without one (a native program).
std::optional<uint32_t> runtimeFlags(const ImageReader& read, int64_t fileSize, const Coff& coff, const std::string& name) {
    // PE32: NumberOfRvaAndSizes at 92, the directories from 96, 8 bytes each; the runtime
    // header's is the fifteenth. A header too short to hold it has none, as Windows reads it.
    constexpr int64_t runtimeDirectory = 96 + 14 * 8;
    if (coff.optionalSize < runtimeDirectory + 8) return std::nullopt;
    std::array<uint8_t, 4> count{};
    if (read(count.data(), count.size(), coff.optionalHeader + 92) < count.size()) throw Failure::invalid(name);
    if (le32(count.data()) < 15) return std::nullopt;
    std::array<uint8_t, 8> entry{};
    if (read(entry.data(), entry.size(), coff.optionalHeader + runtimeDirectory) < entry.size())
        throw Failure::invalid(name);
    const uint32_t rva = le32(entry.data());
    const uint32_t size = le32(entry.data() + 4);
    // As the loader reads it: an entry without both an address and a size names nothing.
    if (rva == 0 || size == 0) return std::nullopt;
    // The fixed COR20 header is 72 bytes; its flags are at 16.
    if (size < 72) throw Failure::invalid(name);

    std::vector<uint8_t> table(static_cast<size_t>(40 * coff.sections));
    if (read(table.data(), table.size(), coff.optionalHeader + coff.optionalSize) < table.size())
        throw Failure::invalid(name);
    for (int64_t index = 0; index < coff.sections; ++index) {
        const uint8_t* section = table.data() + 40 * index;
        const int64_t virtualAddress = le32(section + 12);
        const int64_t rawSize = le32(section + 16);
        const int64_t rawOffset = le32(section + 20);
        const int64_t into = int64_t{rva} - virtualAddress;
        if (into < 0 || into >= rawSize) continue;
        // The first 20 bytes (size, versions, metadata directory, flags) from the section's file data.
        if (rawSize - into < 20 || rawOffset + into + 20 > fileSize) throw Failure::invalid(name);
        std::array<uint8_t, 20> header{};
        if (read(header.data(), header.size(), rawOffset + into) < header.size()) throw Failure::invalid(name);
        return le32(header.data() + 16);
    }
    throw Failure::invalid(name);
}

WindowsExecutableArchitecture processOf(const ImageReader& read, int64_t fileSize, const std::string& name) {
    const Coff coff = readCoff(read, fileSize, name);
    if (coff.machine != WindowsExecutableArchitecture::x86) return coff.machine;
    const auto flags = runtimeFlags(read, fileSize, coff, name);
    if (!flags || !(*flags & runtimeILOnly)) return WindowsExecutableArchitecture::x86;
    // IL alone carries no machine: the runtime compiles it for the process, which is 64-bit unless
    // the image demands 32 bits. Compilers write "prefer 32-bit" as 32BITREQUIRED and 32BITPREFERRED
    // together, so it is 32-bit here as on 64-bit Windows; PREFERRED alone is no request at all.
    // Debian's Wine decides exactly so: starting such images, wine64 runs the ILONLY one and the
    // PREFERRED-alone one in a 64-bit process and sends REQUIRED, with or without PREFERRED, to its
    // 32-bit half. The 64-bit process is x86_64, the one architecture the engine runs programs as.
    if (*flags & runtimeThirtyTwoBitRequired) return WindowsExecutableArchitecture::x86;
    return WindowsExecutableArchitecture::x86_64;
}

// Examines the file (a missing one is a Failure) and opens it for `work`.
template <class Work> WindowsExecutableArchitecture withFile(const std::filesystem::path& fileURL, Work&& work) {
    const std::string name = fileURL.filename().string();
    if (fileURL.empty()) throw Failure::invalid(name);

    struct stat info {};
    if (::stat(fileURL.c_str(), &info) != 0) {
        // A file that is not there is a header that cannot be verified, not a system failure.
        if (errno == ENOENT || errno == ENOTDIR) throw Failure::invalid(name);
        throw FileError(fileURL, std::strerror(errno), "examine");
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 64) throw Failure::invalid(name);

    const ReadOnlyFile file(fileURL);
    const ImageReader read = [&file](uint8_t* into, size_t length, int64_t offset) {
        return readAt(file, into, length, static_cast<off_t>(offset));
    };
    return work(read, static_cast<int64_t>(info.st_size), name);
}

} // namespace

WindowsExecutableArchitecture architecture(const std::filesystem::path& fileURL) {
    return withFile(fileURL, [](const ImageReader& read, int64_t size, const std::string& name) {
        return readCoff(read, size, name).machine;
    });
}

WindowsExecutableArchitecture processArchitecture(const std::filesystem::path& fileURL) {
    return withFile(fileURL, processOf);
}

WindowsExecutableArchitecture processArchitecture(const ImageReader& read, int64_t size, const std::string& name) {
    return processOf(read, size, name);
}

} // namespace kw::WindowsExecutableHeader
