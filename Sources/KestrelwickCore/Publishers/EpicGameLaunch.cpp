/*
 * Builds the command that has the Epic launcher client start an installed game through an address
 * naming the game's path. command() checks the entry kind and the client's file name first, then
 * that the path stays inside drive_c, and only then has uri() compose the address. Both take the
 * path from gamePath(), so the path checked against drive_c is the one that is sent.
 */
#include "Publishers/EpicGameLaunch.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Publishers/EpicGamesLauncher.hpp"

namespace kw::EpicGameLaunch {

namespace {

const std::string& gamePath(const LauncherGame& game) {
    return game.installationDirectory ? *game.installationDirectory : game.executable;
}

// Compares whole components, so "Games/../Foo" is caught while "Games/..Foo" passes.
bool hasParentComponent(const std::string& path) {
    std::size_t start = 0;
    // After a trailing "/" start equals the size, a position compare() still accepts; the step
    // after that goes past the size and ends the loop.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::string uri(const LauncherGame& game) {
    const std::string& path = gamePath(game);
    if (path.empty() || path.front() == '/' || path.find_first_of("\\:") != std::string::npos ||
        hasParentComponent(path) || unicode::containsControlOrFormat(path))
        throw LauncherWorkspaceError::message(
            "Epic's game installation path is invalid. Refresh the library before trying again.");
    // "/" and ":" are not among the kept characters, so the path stays a single piece of the
    // address and cannot add segments or a query of its own.
    const auto encoded = unicode::percentEncodedKeepingAlphanumerics("C:/" + path, "-._~");
    if (!encoded) throw LauncherWorkspaceError::message("Epic's game installation path could not be opened.");
    return "com.epicgames.launcher://apps/" + *encoded + "?action=launch&silent=true";
}

CustomCommandSpec command(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                          const std::filesystem::path& client) {
    if (entry.kind != LauncherKind::epic || unicode::lowercased(client.filename().string()) != "epicgameslauncher.exe")
        throw LauncherWorkspaceError::message("Choose Epic Games Launcher's executable first.");
    // Called only for its exception; the returned value is not needed.
    LauncherWorkspace::checked(bottle.driveC() / gamePath(game), bottle.driveC());
    const std::string address = uri(game);
    // With diagnostics off this gives the two standard launch arguments, and the address follows
    // as the last one.
    auto arguments = EpicGamesLauncher::argumentsForLaunch(false, EpicCEFRenderingMode::software,
                                                           EpicCEFGPUProcessMode::outOfProcess);
    arguments.push_back(address);
    return CustomCommandSpec(bottle.name, client, std::move(arguments), {{"WINEDLLOVERRIDES", "mscoree=b"}},
                             GraphicsStack::dxmt, MoltenVKSelection::automatic(), true);
}

} // namespace kw::EpicGameLaunch
