/*
 * Locates the D3DMetal libraries on disk and describes the find as an Installation. detect() asks
 * importedInstallation() first, which builds its answer from GPTKImporter's record, and otherwise
 * detectSystemInstall(), which tests the candidate roots in order and stops at the first match.
 * detectEngineCapable() leaves the import out, since that carries no wine executable. The
 * replacement roots are the only shared state and have no lock.
 */
#include "GraphicsComponents/GPTKDetector.hpp"

#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystemChecks.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "Platform/PropertyList.hpp"
#include "Platform/UserFolders.hpp"

#include <unistd.h>

#include <system_error>

namespace kw {

namespace fs = std::filesystem;

namespace {

std::optional<std::vector<GPTKDetector::Root>>& replacementRoots() {
    static std::optional<std::vector<GPTKDetector::Root>> roots;
    return roots;
}

} // namespace

std::vector<GPTKDetector::Root> GPTKDetector::candidateWineRoots() {
    // The test is on the optional, not on the list: an empty replacement list is still returned,
    // and detection then finds no system installation.
    if (const auto& roots = replacementRoots()) return *roots;
    // Another Wine front-end keeps its Wine library in the user's Application Support folder.
    const fs::path home = platform::homeDirectory().value_or("/");
    return {
        {"/Applications/Game Porting Toolkit.app/Contents/Resources/wine", "Game Porting Toolkit.app"},
        {"/opt/homebrew/opt/game-porting-toolkit/libexec", "Homebrew (game-porting-toolkit)"},
        {"/usr/local/opt/game-porting-toolkit/libexec", "Homebrew Intel (game-porting-toolkit)"},
        {home / "Library/Application Support/org.winehq.wine-stable/Libraries/Wine", "Wine Stable"},
        {"/opt/local/libexec/game-porting-toolkit/wine", "MacPorts"},
    };
}

void GPTKDetector::replaceCandidateWineRoots(std::optional<std::vector<Root>> roots) {
    replacementRoots() = std::move(roots);
}

std::optional<GPTKDetector::Installation> GPTKDetector::importedInstallation() {
    const auto current = GPTKImporter::currentImport();
    if (!current) return std::nullopt;
    const fs::path lib(current->libDir);
    Installation installation;
    installation.externalDir = lib / "external";
    if (current->hasWindowsDLLs) installation.windowsDLLDir = lib / "wine" / "x86_64-windows";
    // An import whose version could not be read says "unknown" here, while a system installation
    // leaves the field empty.
    installation.version = current->version;
    installation.source = importedSource;
    return installation;
}

std::optional<GPTKDetector::Installation> GPTKDetector::detectSystemInstall() {
    for (const auto& [root, source] : candidateWineRoots()) {
        const fs::path external = root / "lib" / "external";
        if (!existsAt(external / "D3DMetal.framework")) continue;
        if (!existsAt(external / "libd3dshared.dylib")) continue;
        Installation installation;
        installation.externalDir = external;
        const fs::path modules = root / "lib" / "wine" / "x86_64-windows";
        // The folder alone is not enough: without d3d12.dll in it the installation is still
        // returned, but with no Windows-side folder.
        if (existsAt(modules / "d3d12.dll")) installation.windowsDLLDir = modules;
        installation.version = frameworkVersion(external / "D3DMetal.framework");
        installation.source = source;
        installation.wineBinary = findWineBinary(root);
        return installation;
    }
    return std::nullopt;
}

std::optional<GPTKDetector::Installation> GPTKDetector::detect() {
    if (auto imported = importedInstallation()) return imported;
    return detectSystemInstall();
}

std::optional<GPTKDetector::Installation> GPTKDetector::detectEngineCapable() {
    auto installation = detectSystemInstall();
    // Only the first matching root is judged. If it has no wine executable the answer is none,
    // even when a later root has one.
    if (!installation || !installation->wineBinary) return std::nullopt;
    return installation;
}

std::optional<fs::path> GPTKDetector::findWineBinary(const fs::path& wineRoot) {
    // The order is the preference; a wine64 that is not executable is passed over and wine is
    // tried.
    for (const char* name : {"wine64", "wine"}) {
        const fs::path candidate = wineRoot / "bin" / name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> GPTKDetector::frameworkVersion(const fs::path& framework) {
    return platform::propertyListString(framework / "Resources" / "Info.plist", "CFBundleShortVersionString");
}

} // namespace kw
