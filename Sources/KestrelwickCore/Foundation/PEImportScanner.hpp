#pragma once

#include "Foundation/Error.hpp"
#include "Foundation/GraphicsAPIFingerprint.hpp"
#include "Foundation/WindowsExecutableArchitecture.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// What one scan found: the architecture the image's process runs as (its machine, but x86_64 for
// a .NET program that runs as a 64-bit process: WindowsExecutableHeader::processArchitecture) and
// every DLL it imports (normal and delay-loaded), lower-cased, each once, in ascending order.
struct PEImportScanResult {
    WindowsExecutableArchitecture architecture = WindowsExecutableArchitecture::x86_64;
    std::vector<std::string> importedDLLs;

    GraphicsAPIFingerprint graphicsFingerprint() const { return GraphicsAPIFingerprint(importedDLLs); }

    bool operator==(const PEImportScanResult&) const = default;
};

class PEImportScannerError : public Error {
public:
    enum class Kind { fileTooLarge, malformed, resourceLimit, invalidLimits };

    // "PE file exceeds the configured <n>-byte limit"
    static PEImportScannerError fileTooLarge(int64_t maximumBytes);
    // "Malformed PE file: <detail>"
    static PEImportScannerError malformed(std::string detail);
    // "PE resource limit exceeded: <detail>"
    static PEImportScannerError resourceLimit(std::string detail);
    // "PE scanner limits must all be positive"
    static PEImportScannerError invalidLimits();

    Kind kind() const { return kind_; }
    int64_t maximumBytes() const { return maximumBytes_; } // fileTooLarge
    const std::string& detail() const { return detail_; }  // malformed, resourceLimit

    bool operator==(const PEImportScannerError& other) const {
        return kind_ == other.kind_ && maximumBytes_ == other.maximumBytes_ && detail_ == other.detail_;
    }

private:
    PEImportScannerError(Kind kind, int64_t maximumBytes, std::string detail, const std::string& description);

    Kind kind_;
    int64_t maximumBytes_ = 0;
    std::string detail_;
};

// A bounded, defensive reader of Windows PE images. The image is only ever a byte buffer: every
// read is bounds-tested with overflow-safe arithmetic and nothing is mapped or run. Only DLL
// names are read; thunks, hint/name tables and ordinals are never followed. Pure: any thread.
namespace PEImportScanner {

struct Limits {
    int64_t maximumFileSize = 536'870'912;      // bytes (512 MiB)
    int64_t maximumSections = 128;              // COFF section count
    int64_t maximumImportedDLLs = 4'096;        // descriptor slots per directory, and distinct names
    int64_t maximumDLLNameLength = 1'024;       // bytes of one name, terminating zero included
    int64_t maximumDirectorySize = 16'777'216;  // bytes of one data directory (16 MiB)

    // The standard limits (the values above).
    static const Limits default_;

    bool operator==(const Limits&) const = default;
};

inline constexpr Limits Limits::default_{};

// Reads a local file (never more than maximumFileSize + 1 bytes) and scans it. Throws
// PEImportScannerError, or kw::FileError when the file cannot be opened or read. Blocking.
PEImportScanResult scan(const std::filesystem::path& fileURL, const Limits& limits = Limits::default_);

// Scans bytes already in memory. Throws PEImportScannerError; never returns a partial result.
PEImportScanResult scan(std::span<const std::uint8_t> data, const Limits& limits = Limits::default_);

// Text converts silently to a path, so bytes held in a string would be taken for a file name:
// say which is meant (a std::filesystem::path, or a span of the bytes).
PEImportScanResult scan(const std::string&, const Limits& = Limits::default_) = delete;
PEImportScanResult scan(std::string_view, const Limits& = Limits::default_) = delete;
PEImportScanResult scan(const char*, const Limits& = Limits::default_) = delete;

} // namespace PEImportScanner

} // namespace kw
