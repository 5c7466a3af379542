#include "Platform/DiskImage.hpp"

#include "Foundation/ShellRunner.hpp"

#include <stdlib.h>

#include <system_error>

namespace kw::platform::DiskImage {

namespace fs = std::filesystem;

namespace {

// There is no disk-image mounter here: 7-Zip reads DMG (HFS+/APFS) and ISO images and unpacks
// them into a private folder, which then serves as the mount point.
const fs::path sevenZip = "/usr/bin/7zz";
constexpr double unpackTimeoutSeconds = 900;

} // namespace

std::optional<fs::path> attach(const fs::path& image) {
    std::error_code error;
    std::string folder = (fs::temp_directory_path(error) / "kw-image-XXXXXX").string();
    if (error || !::mkdtemp(folder.data())) return std::nullopt;
    const fs::path mountPoint(folder);
    try {
        // -snld: links that would point outside the folder are refused rather than created.
        const ShellResult result = ShellRunner::run(
            sevenZip, {"x", "-y", "-bd", "-snld", "-o" + mountPoint.string(), "--", image.string()},
            {.timeoutSeconds = unpackTimeoutSeconds});
        if (result.exitCode == 0) return mountPoint;
    } catch (const std::exception&) {
    }
    fs::remove_all(mountPoint, error);
    return std::nullopt;
}

void detach(const fs::path& mountPoint) {
    std::error_code error;
    fs::remove_all(mountPoint, error);
}

} // namespace kw::platform::DiskImage
