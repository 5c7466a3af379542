#include "Support/DebianWineRuntime.hpp"

#include "Foundation/AtomicFile.hpp"

#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

constexpr const char* debianWine64 = "/usr/lib/wine/wine64";
constexpr const char* debianWineserver64 = "/usr/lib/wine/wineserver64";
constexpr const char* debianUnixModules = "/usr/lib/x86_64-linux-gnu/wine/x86_64-unix";
constexpr const char* debianWindowsModules = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
// The 32-bit half, from libwine:i386 where wine32 is installed; wine64 starts Debian's own 32-bit
// loader for a 32-bit program.
constexpr const char* debianUnixModules32 = "/usr/lib/i386-linux-gnu/wine/i386-unix";
constexpr const char* debianWindowsModules32 = "/usr/lib/i386-linux-gnu/wine/i386-windows";
constexpr const char* debianWine32 = "/usr/lib/wine/wine";
// Written to the shared root's marker; a root left by an older layout is built again.
constexpr const char* layoutRevision = "complete 4\n";

void replaceWithLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::remove_all(link, ec);
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

void writeScript(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::remove(file, ec);
    {
        std::ofstream out(file, std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("could not write " + file.string());
    }
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

} // namespace

bool DebianWineRuntime::available() {
    std::error_code ec;
    return fs::exists(debianWine64, ec) && fs::exists(debianWineserver64, ec) && fs::exists(debianUnixModules, ec);
}

DebianWineRuntime::DebianWineRuntime(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "bin");
    // wine64 re-executes itself through WINELOADER; Debian's front-end sets it, and so do we.
    // Each new Wine session starts the menu builder (which writes desktop entries and file
    // associations outside the prefix), the device drivers' host (gamepads, disks' volume
    // notices) and plug and play. No test uses them, and together they cost every session more
    // than a second of a core, so the tests' engine leaves them out.
    writeScript(root_ / "bin/wine", std::string("#!/bin/sh\n: \"${WINELOADER:=") + debianWine64 +
                                        "}\"\nexport WINELOADER\n"
                                        "WINEDLLOVERRIDES=\"${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe,plugplay.exe,winedevice.exe=d\"\n"
                                        "export WINEDLLOVERRIDES\nexec " +
                                        debianWine64 + " \"$@\"\n");
    // Like Debian's own wrapper: no lingering server once the last client has gone.
    writeScript(root_ / "bin/wineserver", std::string("#!/bin/sh\nexec ") + debianWineserver64 + " -p0 \"$@\"\n");
    std::error_code ec;
    replaceWithLink(debianUnixModules, root_ / "lib/wine/x86_64-unix");
    if (fs::exists(debianWindowsModules, ec)) replaceWithLink(debianWindowsModules, root_ / "lib/wine/x86_64-windows");
    // The whole 32-bit half or none, as the shipped engine has it.
    for (const char* half : {"lib/wine/i386-unix", "lib/wine/i386-windows"}) fs::remove_all(root_ / half, ec);
    if (fs::exists(debianWine32, ec) && fs::exists(debianUnixModules32, ec) && fs::exists(debianWindowsModules32, ec)) {
        replaceWithLink(debianUnixModules32, root_ / "lib/wine/i386-unix");
        replaceWithLink(debianWindowsModules32, root_ / "lib/wine/i386-windows");
    }
}

const DebianWineRuntime& DebianWineRuntime::shared() {
    static std::once_flag once;
    static std::unique_ptr<DebianWineRuntime> instance;
    std::call_once(once, [] {
        const fs::path base = fs::path(KW_TEST_STATE_DIR) / "wine";
        fs::create_directories(base);
        FileLock lock(base / "debian-runtime.lock"); // other test programs may build it too
        const fs::path root = base / "debian-runtime";
        const fs::path marker = root / ".complete";
        if (readFileIfReadable(marker, 64) == layoutRevision) {
            // Built by an earlier program; rebuilding would pull files from under running tests.
            instance.reset(new DebianWineRuntime(root, Existing{}));
            return;
        }
        instance = std::make_unique<DebianWineRuntime>(root);
        writeFileAtomically(marker, layoutRevision);
    });
    return *instance;
}

WineRuntime DebianWineRuntime::runtime() const {
    return WineRuntime{WineRuntime::Kind::wine, binDirectory(), binDirectory() / "wine"};
}

} // namespace kw::test
