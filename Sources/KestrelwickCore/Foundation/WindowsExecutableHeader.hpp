#pragma once

#include "Foundation/Error.hpp"
#include "Foundation/WindowsExecutableArchitecture.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kw {

// Reads the MZ header and the COFF and optional-header fields of a Windows executable and tells its
// machine, or the architecture of the process that runs it. Any doubt is a failure: a machine
// that does not pair with its optional-header magic is never guessed at.
namespace WindowsExecutableHeader {

class Failure : public Error {
public:
    enum class Kind { invalid };

    // "The architecture of <name> could not be verified from its Windows executable header."
    static Failure invalid(std::string name);

    Kind kind() const { return Kind::invalid; }
    // The file's last path component.
    const std::string& name() const { return name_; }

    bool operator==(const Failure& other) const { return name_ == other.name_; }

private:
    explicit Failure(std::string name);
    std::string name_;
};

// The machine the COFF header names (for a module: what a process must be to load it). Reads at
// most 90 bytes, whatever the file's size. Throws Failure for a missing, non-regular or malformed
// file, or kw::FileError when the file cannot be examined, opened or read. Blocking; any thread.
WindowsExecutableArchitecture architecture(const std::filesystem::path& fileURL);

// The COR20 header's flags that choose a .NET program's process.
inline constexpr uint32_t runtimeILOnly = 0x1;
inline constexpr uint32_t runtimeThirtyTwoBitRequired = 0x2;
inline constexpr uint32_t runtimeThirtyTwoBitPreferred = 0x20000;

// The architecture of the process a started program runs as: its machine, except that a .NET
// program whose code is all IL (a PE32 x86 image whose runtime header, data directory 14, sets
// ILONLY without 32BITREQUIRED, "AnyCPU") runs as a 64-bit process on a 64-bit system, Windows
// and Wine alike. Everything that asks whether a program is 32-bit asks this. Reads the machine's
// 90 bytes and, for an x86 image only, its data directory, section table and runtime header. A
// runtime header the directory names shorter than its 72 bytes, or whose flags no section's file
// data holds, is a Failure. Throws as architecture().
WindowsExecutableArchitecture processArchitecture(const std::filesystem::path& fileURL);

// Reads up to `length` bytes at `offset` into `into`; fewer only at the image's end.
using ImageReader = std::function<std::size_t(uint8_t* into, std::size_t length, int64_t offset)>;

// The same for an image of `size` bytes read through `read` (an image already in memory);
// `name` is the one a Failure carries.
WindowsExecutableArchitecture processArchitecture(const ImageReader& read, int64_t size, const std::string& name);

} // namespace WindowsExecutableHeader

} // namespace kw
