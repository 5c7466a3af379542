#pragma once

#include "Values/Bottle.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class SteamManifestMemo;
struct LibraryInstallObservation;

// Where the Steam client of a bottle keeps its games, and the two spellings of a path inside a
// bottle (Windows drive-letter form and host location). Reads only; never throws: problems
// become issues of the directory scan or an absent answer. Blocking; any thread.
class SteamLibrary {
public:
    struct InstalledGame {
        int64_t appID = 0;
        std::string title;

        bool operator==(const InstalledGame&) const = default;
        auto operator<=>(const InstalledGame&) const = default;
    };

    struct DirectoryScan {
        std::vector<std::filesystem::path> directories; // each library's steamapps folder
        std::vector<std::string> issues;                 // user-facing sentences, in the order met
    };

    // The client's own steamapps folder (or `mainSteamapps`) and every library that
    // steamapps/libraryfolders.vdf lists. With a root, the file and every folder must lie
    // beneath it. A steamapps that is a symbolic link is not taken for a folder.
    static DirectoryScan directoryScan(const Bottle& bottle,
                                       const std::optional<std::filesystem::path>& mainSteamapps = {},
                                       const std::optional<std::filesystem::path>& beneath = {});
    static std::vector<std::filesystem::path> steamappsDirs(const Bottle& bottle);

    // The install folder of an installed (not merely downloading) app.
    static std::optional<std::filesystem::path> gameRoot(int64_t appID, const Bottle& bottle);
    // Installed games, one per app id, sorted by title (case-insensitive, user's locale). With a
    // memo, unchanged manifests are not read again (GameLibrarySnapshot::steamScan).
    static std::vector<InstalledGame> installedGames(const Bottle& bottle, SteamManifestMemo* memo = nullptr);
    // The same from the observations of a scan already made.
    static std::vector<InstalledGame> installedGames(const std::vector<LibraryInstallObservation>& observations);
    static std::set<int64_t> installedAppIDs(const Bottle& bottle);

    // The Windows form of a host location, through the bottle's dosdevices links (the longest
    // drive root wins; drive_c always counts as C:); none when no drive holds it.
    static std::optional<std::string> windowsPath(const std::filesystem::path& location, const Bottle& bottle);

    // The location inside `bottle` that a Windows drive-letter path (as Wine prints it) names,
    // or none when it cannot be mapped. The drive's folder is the target of the bottle's
    // "dosdevices/<letter>:" link; without that link only drive C maps, to "drive_c". Paths
    // with control or format characters, "." or ".." parts, a second ":" or outside 3...4096
    // bytes are refused. Reads one link; never throws.
    static std::optional<std::filesystem::path> unixURL(std::string_view windowsPath, const Bottle& bottle);
};

} // namespace kw
