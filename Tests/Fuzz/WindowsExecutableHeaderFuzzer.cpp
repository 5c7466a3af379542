// Executables come from games and launchers: the header reader answers a machine (and the process
// a program runs as) or throws its own failure, and what it accepts the download check and the
// import scanner read alike.
#include "Foundation/Downloader.hpp"
#include "Foundation/PEImportScanner.hpp"
#include "Foundation/WindowsExecutableHeader.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace WindowsExecutableHeaderFuzzer {

KW_FUZZ_TARGET(WindowsExecutableHeaderFuzzer) {
    const auto file = kwfuzz::scratchFolder() / "program.exe";
    kwfuzz::writeBytes(file, std::string_view(reinterpret_cast<const char*>(data), size));

    using Arch = kw::WindowsExecutableArchitecture;
    std::optional<Arch> architecture;
    try {
        architecture = kw::WindowsExecutableHeader::architecture(file);
    } catch (const kw::WindowsExecutableHeader::Failure& failure) {
        KW_FUZZ_CHECK(failure.name() == "program.exe");
    }
    // The process is read past the machine: never for a header refused, and it differs only where a
    // .NET program's x86 image runs as a 64-bit process.
    std::optional<Arch> process;
    try {
        process = kw::WindowsExecutableHeader::processArchitecture(file);
    } catch (const kw::WindowsExecutableHeader::Failure& failure) {
        KW_FUZZ_CHECK(failure.name() == "program.exe");
    }
    if (process) {
        KW_FUZZ_CHECK(architecture.has_value());
        KW_FUZZ_CHECK(*process == *architecture || (*architecture == Arch::x86 && *process == Arch::x86_64));
    }

    bool portable = true;
    try {
        kw::Downloader::validatePortableExecutable(file, 0);
    } catch (const kw::DownloadError&) {
        portable = false;
    }
    try {
        kw::Downloader::validateWindowsInstaller(file, 0);
        KW_FUZZ_CHECK(size >= 8 && std::string_view(reinterpret_cast<const char*>(data), 8) ==
                                       std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    } catch (const kw::DownloadError&) {
    }

    if (!architecture) return 0;
    KW_FUZZ_CHECK(portable);
    if (!process) return 0;
    try {
        const auto scanned = kw::PEImportScanner::scan(std::span<const uint8_t>(data, size));
        KW_FUZZ_CHECK(scanned.architecture == *process);
    } catch (const kw::PEImportScannerError&) {
    }
    return 0;
}

} // namespace WindowsExecutableHeaderFuzzer
