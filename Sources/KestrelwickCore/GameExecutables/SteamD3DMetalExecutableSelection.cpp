/*
 * Turns the executable texts in a launch plan's roles into files found inside a bottle, then
 * either passes those files on to the D3DMetal compatibility check or asks whether their
 * architecture can be served. Both public questions get the game folder from a lookup callback and
 * feed it to `executables`, which searches the whole folder for a bare name or walks a relative
 * path piece by piece, ignoring case. Listed entries go through `LauncherWorkspace::checked`
 * before their attributes are read. No state is kept between calls, and inside `executables` a
 * file system error becomes the same sentence as a file that could not be verified.
 */
#include "GameExecutables/SteamD3DMetalExecutableSelection.hpp"

#include "Steam/SteamLibrary.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/WindowsExecutableHeader.hpp"
#include "GameExecutables/D3DMetalExecutableCompatibility.hpp"
#include "GameExecutables/GraphicsStackArchitecture.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace kw::SteamD3DMetalExecutableSelection {

namespace fs = std::filesystem;

namespace {

// The search of a game folder stays bounded however the folder is laid out.
constexpr size_t maximumListedEntries = 20'000;
// The game folder itself has depth 0. A folder at depth 12 passes only when it is empty; one entry
// in it ends the search with an error, so a cut-off search is not mistaken for a complete one.
constexpr int maximumDepth = 12;

// Raised by `validate` when the lookup gave no game folder or when a role names no executable.
LauncherWorkspaceError notLocated() {
    return LauncherWorkspaceError::message(
        "The installed executable for Apple graphics could not be located. Verify the game files in Steam.");
}

LauncherWorkspaceError invalidPath() {
    return LauncherWorkspaceError::message(
        "The Apple graphics executable path is invalid. Its saved profile was retained.");
}

LauncherWorkspaceError unverifiable(const std::string& name) {
    return LauncherWorkspaceError::message("The installed image " + name +
                                           " could not be verified for Apple graphics. Verify the game files in "
                                           "Steam; the saved profile was retained.");
}

LauncherWorkspaceError ambiguous(const std::string& name) {
    return LauncherWorkspaceError::message("More than one installed file matches " + name +
                                           " with different capitalization. The Apple graphics executable is "
                                           "ambiguous; the saved profile was retained.");
}

struct Kind {
    bool directory = false;
    bool regular = false;
};

// Directory and regular-file properties with links resolved; the file system's error is thrown
// as FileError (a missing entry is neither).
Kind kindOf(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A missing entry may set the error as well, so the type decides: a link whose target is gone
    // comes back as neither folder nor file instead of throwing.
    if (error && status.type() != fs::file_type::not_found) throw FileError(path, error.message(), "read the attributes of");
    return {status.type() == fs::file_type::directory, status.type() == fs::file_type::regular};
}

// An error while opening or stepping ends the loop and is thrown after it, so a half-read folder
// does not pass for a complete list.
std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        entries.push_back(entry->path());
    }
    if (error) throw FileError(folder, error.message(), "list");
    return entries;
}

// Walks depth first with its own stack instead of recursion. It returns at least one file or
// throws.
std::vector<fs::path> searchGameFolder(const std::string& name, const std::string& shownName, const fs::path& gameRoot) {
    std::vector<std::pair<fs::path, int>> stack{{gameRoot, 0}};
    std::vector<std::string> visited;
    size_t listed = 0;
    std::vector<fs::path> results;
    while (!stack.empty()) {
        // Copied out of the stack, because `pop_back` destroys the element.
        const auto [folder, depth] = stack.back();
        stack.pop_back();
        std::error_code canonicalError;
        const fs::path canonical = fs::canonical(folder, canonicalError);
        if (canonicalError) throw FileError(folder, canonicalError.message(), "resolve");
        // A link can lead back to a folder already searched. With the canonical path as key, each
        // real folder is listed once and a loop of links ends.
        const std::string key = canonical.lexically_normal().string();
        if (std::find(visited.begin(), visited.end(), key) != visited.end()) continue;
        visited.push_back(key);

        const std::vector<fs::path> entries = listing(folder);
        // The count runs over the whole search, not per folder: 20,000 entries in total still
        // pass, one more is refused.
        listed += entries.size();
        if (listed > maximumListedEntries || (depth >= maximumDepth && !entries.empty())) throw unverifiable(shownName);
        for (const auto& entry : entries) {
            const fs::path confined = LauncherWorkspace::checked(entry, gameRoot);
            const Kind kind = kindOf(confined);
            if (kind.directory) {
                stack.emplace_back(confined, depth + 1);
            } else if (kind.regular && unicode::equalIgnoringCase(confined.filename().string(), name)) {
                results.push_back(confined);
            }
        }
    }
    if (results.empty()) throw unverifiable(shownName);
    // Directory order is unspecified; sorting gives the same order on each run.
    std::sort(results.begin(), results.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    return results;
}

// None means that the base or one of the pieces is absent, which lets the caller try another base.
// A piece that exists but has the wrong kind throws instead.
std::optional<fs::path> resolveUnder(const fs::path& base, const std::vector<std::string>& pieces,
                                     const std::string& shownName) {
    std::error_code error;
    if (!fs::exists(base, error)) return std::nullopt;
    fs::path current = base;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::vector<fs::path> entries = listing(current);
        // The limit counts for each listed folder on its own here, since only one chain of folders
        // is followed.
        if (entries.size() > maximumListedEntries) throw unverifiable(shownName);
        std::vector<fs::path> candidates;
        for (const auto& entry : entries) {
            if (unicode::equalIgnoringCase(entry.filename().string(), pieces[i])) {
                candidates.push_back(LauncherWorkspace::checked(entry, base));
            }
        }
        const auto chosen = uniqueCaseInsensitiveMatch(pieces[i], candidates);
        if (!chosen) return std::nullopt;
        const Kind kind = kindOf(*chosen);
        const bool last = i + 1 == pieces.size();
        // For `bin/game.exe`, `bin` must be a folder and `game.exe` a regular file. A folder
        // called `game.exe` is refused, not treated as absent.
        if (last ? !kind.regular : !kind.directory) throw unverifiable(shownName);
        current = *chosen;
    }
    return current;
}

} // namespace

std::optional<fs::path> uniqueCaseInsensitiveMatch(const std::string& named, const std::vector<fs::path>& among) {
    std::vector<fs::path> matches;
    for (const auto& candidate : among) {
        if (unicode::equalIgnoringCase(candidate.filename().string(), named)) matches.push_back(candidate);
    }
    if (matches.empty()) return std::nullopt;
    // Device and inode identify the file, and `stat` follows links, so `Game.exe` and a link
    // `game.exe` pointing to it count as one file. Even a single match is read here, so unreadable
    // attributes always surface.
    const auto identity = [](const fs::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            throw FileError::fromErrno(path, errno, "read the attributes of");
        }
        return std::pair<dev_t, ino_t>(info.st_dev, info.st_ino);
    };
    const auto first = identity(matches.front());
    for (size_t i = 1; i < matches.size(); ++i) {
        if (identity(matches[i]) != first) throw ambiguous(named);
    }
    // All matches are the same file by now, so this only chooses the spelling.
    for (const auto& match : matches) {
        if (match.filename().string() == named) return match;
    }
    return matches.front();
}

std::vector<fs::path> executables(const std::string& named, const fs::path& gameRoot, const fs::path& driveC,
                                  bool allowDriveC) {
    std::string normalised = named;
    // Only the working copy is changed; errors quote the text as it was given. `Bin\Game.EXE` is
    // split as `Bin/Game.EXE`, and its ending is compared in lower case.
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    const auto safePieces = relativepath::pieces(normalised, {.backslash = relativepath::Rule::Backslash::separator});
    if (!safePieces || !unicode::lowercased(normalised).ends_with(".exe")) throw invalidPath();
    const std::vector<std::string>& pieces = *safePieces;

    // A folder or file that cannot be read leaves the executable unverified.
    try {
        // A bare name is looked for beneath the game folder only, even when `allowDriveC` is set.
        if (pieces.size() == 1) return searchGameFolder(pieces.front(), named, gameRoot);

        std::vector<fs::path> bases{gameRoot};
        if (allowDriveC) bases.push_back(driveC);
        std::vector<fs::path> found;
        // A hit in one base does not stop the loop, so callers check each file the text could
        // mean.
        for (const auto& base : bases) {
            if (auto file = resolveUnder(base, pieces, named)) found.push_back(std::move(*file));
        }
        // Callers can rely on a result that is not empty.
        if (found.empty()) throw unverifiable(named);
        return found;
    } catch (const FileError&) {
        throw unverifiable(named);
    }
}

void validate(const LaunchPlan& plan, const Bottle& bottle) { validate(plan, bottle, SteamLibrary::gameRoot); }

std::optional<std::string> architectureRefusal(const LaunchPlan& plan, const Bottle& bottle) {
    return architectureRefusal(plan, bottle, SteamLibrary::gameRoot);
}

std::optional<std::string> architectureRefusal(const LaunchPlan& plan, const Bottle& bottle, const GameRootLookup& gameRoot) {
    std::optional<fs::path> root;
    bool looked = false;
    for (const auto& role : plan.roles) {
        // Apple D3DMetal's roles are validate()'s; a role that names no executable cannot be read.
        if (role.role != LaunchRole::game || role.graphicsStack == GraphicsStack::d3dMetalUser || !role.executable)
            continue;
        // The lookup waits for the first role that needs it and runs once, so a plan without such
        // roles does not touch the disk.
        if (!looked) {
            root = gameRoot ? gameRoot(plan.steamAppID, bottle) : std::nullopt;
            looked = true;
        }
        // The folder is the same for all roles, so without it there is nothing to judge in the
        // remaining ones either.
        if (!root) return std::nullopt;
        // The first refusal ends the search. Only the header's own `Failure` is swallowed, and the
        // next file is then tried.
        for (const auto& file : executables(*role.executable, *root, bottle.prefix / "drive_c", false)) {
            try {
                if (auto refusal = GraphicsStackArchitecture::refusal(role.graphicsStack, file)) return refusal;
            } catch (const WindowsExecutableHeader::Failure&) {
                // Not a Windows program: its start names it.
            }
        }
    }
    return std::nullopt;
}

void validate(const LaunchPlan& plan, const Bottle& bottle, const GameRootLookup& gameRoot) {
    std::vector<const LaunchRolePlan*> roles;
    for (const auto& role : plan.roles) {
        if (role.graphicsStack == GraphicsStack::d3dMetalUser) roles.push_back(&role);
    }
    if (roles.empty()) return;

    const std::optional<fs::path> root = gameRoot ? gameRoot(plan.steamAppID, bottle) : std::nullopt;
    const fs::path driveC = bottle.prefix / "drive_c";
    std::vector<fs::path> files;
    for (const LaunchRolePlan* role : roles) {
        // The Steam client has a fixed place in the bottle, so it needs neither the game folder
        // nor an executable text.
        if (role->role == LaunchRole::steamClient) {
            files.push_back(driveC / "Program Files (x86)" / "Steam" / "steam.exe");
            continue;
        }
        if (!root || !role->executable) throw notLocated();
        // Launchers and helpers may also be named by a path under `drive_c`; other roles stay
        // within the game folder.
        const bool allowDriveC = role->role == LaunchRole::launcher || role->role == LaunchRole::helper;
        for (auto& file : executables(*role->executable, *root, driveC, allowDriveC)) files.push_back(std::move(file));
    }
    // Checked in one call after the loop, so an executable that was not found is reported before
    // compatibility is judged.
    D3DMetalExecutableCompatibility::validate(files);
}

} // namespace kw::SteamD3DMetalExecutableSelection
