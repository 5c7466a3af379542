// Executables come from games and launchers: the header reader answers a machine or throws its
// own failure, and what it accepts the download check and the import scanner read alike.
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

    std::optional<kw::WindowsExecutableArchitecture> architecture;
    try {
        architecture = kw::WindowsExecutableHeader::architecture(file);
    } catch (const kw::WindowsExecutableHeader::Failure& failure) {
        KW_FUZZ_CHECK(failure.name() == "program.exe");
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
    try {
        const auto scanned = kw::PEImportScanner::scan(std::span<const uint8_t>(data, size));
        KW_FUZZ_CHECK(scanned.architecture == *architecture);
    } catch (const kw::PEImportScannerError&) {
    }
    return 0;
}

} // namespace WindowsExecutableHeaderFuzzer
