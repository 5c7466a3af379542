// Windows paths come from launcher files, Wine's output and the user: a mapped path must stay
// below the drive it names, and an executable accepted for a graphics route must stay inside
// drive_c, also through links there.
#include "GameExecutables/D3DMetalExecutableCompatibility.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Steam/SteamLibrary.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace WindowsPathFuzzer {

namespace {

namespace fs = std::filesystem;

bool isBelow(const fs::path& path, const fs::path& root) {
    const std::string text = path.lexically_normal().string();
    std::string base = root.lexically_normal().string();
    if (text == base) return true;
    if (base.empty() || base.back() != '/') base += '/';
    return text.starts_with(base);
}

// <scratch>/bottle with drive C as usual, drive D on a sibling folder, and a link in drive_c
// that leads out of it.
const kw::Bottle& bottle() {
    static const kw::Bottle value = [] {
        const fs::path root = kwfuzz::scratchFolder();
        const fs::path prefix = root / "bottle";
        fs::create_directories(prefix / "drive_c" / "Games" / "Game");
        fs::create_directories(prefix / "dosdevices");
        fs::create_directories(root / "elsewhere");
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
        fs::create_directory_symlink(root / "elsewhere", prefix / "dosdevices" / "d:");
        fs::create_directory_symlink(root / "elsewhere", prefix / "drive_c" / "Games" / "Linked");
        kwfuzz::writeBytes(prefix / "drive_c" / "Games" / "Game" / "game.exe", "MZ");
        kwfuzz::writeBytes(root / "elsewhere" / "game.exe", "MZ");
        return kw::Bottle{"fuzz", prefix};
    }();
    return value;
}

} // namespace

KW_FUZZ_TARGET(WindowsPathFuzzer) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kw::Bottle& target = bottle();

    if (const auto mapped = kw::SteamLibrary::unixURL(text, target)) {
        const bool driveC = text[0] == 'c' || text[0] == 'C';
        const fs::path drive = driveC ? target.prefix / "drive_c" : kwfuzz::scratchFolder() / "elsewhere";
        KW_FUZZ_CHECK(text[0] == 'd' || text[0] == 'D' || driveC);
        KW_FUZZ_CHECK(isBelow(*mapped, drive));
    }

    try {
        const fs::path executable = kw::D3DMetalExecutableCompatibility::checkedExecutable(text, target);
        const fs::path driveC = fs::canonical(target.driveC());
        // A name part the file system refuses (over 255 bytes) cannot be resolved; that says
        // nothing about the check under test.
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(executable, error);
        if (!error) KW_FUZZ_CHECK(isBelow(resolved, driveC));
    } catch (const kw::LauncherWorkspaceError&) {
    }
    return 0;
}

} // namespace WindowsPathFuzzer
