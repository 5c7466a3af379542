/*
 * Finds a bottle's Steam library folders and installed games, and translates paths between host
 * and Windows form. directoryScan starts from the client's steamapps folder, adds the libraries
 * that libraryfolders.vdf names through unixURL, then keeps the real directories and notes
 * problems as issues. The game queries work instead from the observations of
 * GameLibrarySnapshot::steamScan, filtered to installed ones. windowsPath goes the opposite way
 * from unixURL, choosing a drive by the dosdevices links. No state is kept here between calls; the
 * manifest memo is passed in by the caller.
 */
#include "Steam/SteamLibrary.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/FilePaths.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Steam/GameLibrarySnapshot.hpp"
#include "Steam/SteamText.hpp"
#include "Wine/WinePrefixPaths.hpp"


#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>

namespace kw {

namespace {

namespace fs = std::filesystem;

constexpr const char* locationsIssue = "Could not read Steam's library locations.";
constexpr const char* driveIssue = "A Steam library drive is unavailable.";
constexpr const char* folderIssue = "Could not read a Steam library folder.";
constexpr const char* missingFolderIssue = "A Steam library folder is unavailable.";

// Links resolved as far as the path exists, then standardised: how two spellings of one folder
// are told apart.
fs::path resolvedKey(const fs::path& path) {
    // Serves comparison only; directoryScan keeps the original spelling. When resolving fails, the
    // path as given is standardised instead, so a key still comes back.
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    return standardized(ec ? path : real);
}

// The folder a dosdevices entry names: an absolute target as it is, a relative one read from
// the dosdevices folder, standardised without following links.
std::optional<fs::path> driveRoot(const fs::path& dosdevices, const fs::path& entry) {
    std::error_code ec;
    fs::path target = fs::read_symlink(entry, ec);
    if (ec) return std::nullopt;
    if (target.is_relative()) target = dosdevices / target;
    return standardized(target);
}

// An empty answer has two kinds: a missing file adds no issue, while one that is unreadable, not
// UTF-8 or without the expected keys adds locationsIssue. The caller goes on with the main folder
// alone in either case.
std::optional<std::string> librariesText(const fs::path& file, const std::optional<fs::path>& beneath,
                                         std::vector<std::string>& issues) {
    std::optional<std::string> bytes;
    try {
        bytes = LibraryMetadataReader::data(file, GameLibrarySnapshot::fileLimit, beneath);
    } catch (const Error&) {
        issues.emplace_back(locationsIssue);
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    if (!SteamText::isValidUTF8(*bytes)) {
        issues.emplace_back(locationsIssue);
        return std::nullopt;
    }
    // Only the key's presence is asked for; a file of neither key is no library list at all.
    const std::string lowered = asciiLowercased(*bytes);
    if (lowered.find("\"libraryfolders\"") == std::string::npos && bytes->find("\"path\"") == std::string::npos) {
        issues.emplace_back(locationsIssue);
        return std::nullopt;
    }
    return bytes;
}

} // namespace

SteamLibrary::DirectoryScan SteamLibrary::directoryScan(const Bottle& bottle, const std::optional<fs::path>& mainSteamapps,
                                                        const std::optional<fs::path>& beneath) {
    DirectoryScan scan;
    const fs::path main = mainSteamapps ? *mainSteamapps : SteamText::clientFolder(bottle) / "steamapps";
    // The main folder goes first, so a listed library that is the same folder counts as known and
    // is not added twice.
    std::vector<fs::path> candidates{main};

    if (const auto text = librariesText(main / "libraryfolders.vdf", beneath, scan.issues)) {
        for (const auto& value : SteamText::nonEmptyValues(*text, "path")) {
            const auto mapped = unixURL(value, bottle);
            if (!mapped) {
                scan.issues.emplace_back(driveIssue);
                continue;
            }
            const fs::path candidate = *mapped / "steamapps";
            // Compared by resolved key: if /a/link points to /a/real, then /a/link/steamapps and
            // /a/real/steamapps count as one library.
            const fs::path key = resolvedKey(candidate);
            const bool known = std::any_of(candidates.begin(), candidates.end(),
                                           [&](const fs::path& other) { return resolvedKey(other) == key; });
            if (!known) candidates.push_back(candidate);
        }
    }

    for (const auto& candidate : candidates) {
        if (beneath) {
            try {
                LauncherWorkspace::checked(candidate, *beneath);
            } catch (const LauncherWorkspaceError&) {
                scan.issues.emplace_back(folderIssue);
                continue;
            }
        }
        std::error_code ec;
        const auto status = fs::symlink_status(candidate, ec);
        // Tested before ec because a missing path may set the error code as well. The main folder
        // may be absent without an issue; a library that Steam lists may not.
        if (status.type() == fs::file_type::not_found) {
            if (candidate != main) scan.issues.emplace_back(missingFolderIssue);
            continue;
        }
        if (ec || status.type() != fs::file_type::directory) {
            scan.issues.emplace_back(folderIssue);
            continue;
        }
        scan.directories.push_back(candidate);
    }
    return scan;
}

std::vector<fs::path> SteamLibrary::steamappsDirs(const Bottle& bottle) { return directoryScan(bottle).directories; }

std::optional<fs::path> SteamLibrary::gameRoot(int64_t appID, const Bottle& bottle) {
    const std::string sourceID = "steam:" + std::to_string(appID);
    for (const auto& observation : GameLibrarySnapshot::steamScan(bottle).observations)
        if (observation.sourceID == sourceID && observation.installed) return observation.location;
    return std::nullopt;
}

std::vector<SteamLibrary::InstalledGame> SteamLibrary::installedGames(const Bottle& bottle, SteamManifestMemo* memo) {
    return installedGames(GameLibrarySnapshot::steamScan(bottle, {}, {}, memo).observations);
}

std::vector<SteamLibrary::InstalledGame>
SteamLibrary::installedGames(const std::vector<LibraryInstallObservation>& observations) {
    // Keyed by app id, so an app seen in two libraries is listed once, with the title of the later
    // observation.
    std::map<int64_t, InstalledGame> games;
    for (const auto& observation : observations) {
        if (!observation.installed) continue;
        // Drops the six characters of "steam:", so "steam:620" leaves "620". Observations given
        // here must have a sourceID of at least that length, since substr throws beyond the end.
        const auto appID = SteamText::integer(std::string_view(observation.sourceID).substr(6));
        if (!appID) continue;
        games[*appID] = InstalledGame{*appID, observation.title};
    }
    // Held at rest for every game: made at its size, not grown.
    std::vector<InstalledGame> sorted;
    sorted.reserve(games.size());
    for (auto& [id, game] : games) sorted.push_back(std::move(game));
    // The map yields ascending ids, and the stable sort keeps that order among titles that compare
    // equal.
    std::stable_sort(sorted.begin(), sorted.end(), [](const InstalledGame& a, const InstalledGame& b) {
        return unicode::localizedCaseInsensitiveCompare(a.title, b.title) < 0;
    });
    return sorted;
}

std::set<int64_t> SteamLibrary::installedAppIDs(const Bottle& bottle) {
    std::set<int64_t> ids;
    for (const auto& game : installedGames(bottle)) ids.insert(game.appID);
    return ids;
}

std::optional<std::string> SteamLibrary::windowsPath(const fs::path& location, const Bottle& bottle) {
    const std::string target = standardized(location);
    // The added slash makes a match end at a folder boundary: /p/games holds /p/games/x but not
    // /p/games2. A root of "/" already ends in one and gets no second.
    const auto holds = [&](const std::string& root) {
        if (target == root) return true;
        const std::string base = !root.empty() && root.back() == '/' ? root : root + "/";
        return target.size() > base.size() && target.compare(0, base.size(), base) == 0;
    };

    std::optional<std::pair<std::string, std::string>> best; // drive name, root
    const fs::path dosdevices = bottle.prefix / "dosdevices";
    std::error_code ec;
    // If dosdevices cannot be opened, ec is set and the loop does not run, which leaves the
    // drive_c check below to decide.
    for (fs::directory_iterator it(dosdevices, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != 2 || name[1] != ':') continue;
        const auto root = driveRoot(dosdevices, it->path());
        if (!root || !holds(root->string())) continue;
        // The longest root is the closest one. With z: at "/" and c: at /p/drive_c, the location
        // /p/drive_c/Games/X fits both, and c: wins to give C:\Games\X. Between roots of equal
        // length the first one met stays.
        if (!best || root->string().size() > best->second.size()) best = std::make_pair(name, root->string());
    }
    const std::string driveC = standardized(bottle.driveC());
    // Only a strictly shorter root is replaced, so a link that already leads to drive_c keeps its
    // letter.
    if (holds(driveC) && (!best || best->second.size() < driveC.size())) best = std::make_pair(std::string("c:"), driveC);
    if (!best) return std::nullopt;

    std::string result = asciiUppercased(best->first);
    const fs::path rest = fs::path(target).lexically_relative(best->second);
    for (const auto& component : rest) {
        const std::string piece = component.string();
        if (piece.empty() || piece == ".") continue;
        result += '\\';
        result += piece;
    }
    return result;
}

std::optional<std::filesystem::path> SteamLibrary::unixURL(std::string_view windowsPath, const Bottle& bottle) {
    return WinePrefixPaths::hostPath(windowsPath, bottle);
}

} // namespace kw
