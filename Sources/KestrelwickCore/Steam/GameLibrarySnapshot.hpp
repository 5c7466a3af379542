#pragma once

#include "Values/Bottle.hpp"
#include "Launchers/LibraryInstallObservation.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class LauncherWorkspace;
class SteamManifestMemo;
struct LauncherEntry;

// Catalogue metadata of one Epic game, as the legendary connector caches it.
struct LibraryGameMetadata {
    std::string appID;     // "app_name"
    std::string title;     // "app_title"
    std::string namespace_; // "metadata" -> "namespace"
    std::string catalogID; // "metadata" -> "id"
    std::optional<std::string> description;
    std::optional<std::string> developer;
    std::optional<std::string> artwork; // an https address only

    bool operator==(const LibraryGameMetadata&) const = default;
};

// What the launchers inside a bottle have installed or are downloading, read from their own
// files. Pure readers: nothing is written, nothing fails as a whole, every file is read with a
// limit of 2,000,000 bytes and folders of more than 16,384 entries are refused. Blocking; any
// thread; several at once are fine.
namespace GameLibrarySnapshot {

inline constexpr std::uintmax_t fileLimit = 2'000'000;

// Every appmanifest_<id>.acf of the bottle's Steam libraries (SteamLibrary::directoryScan).
// With a root, every folder read and every reported location must lie beneath it; launcher
// environments pass their drive_c. With a memo, a manifest unchanged since the memo's last
// scan of its folder is answered from it instead of being read again.
LibraryInstallScan steamScan(const Bottle& bottle, const std::optional<std::filesystem::path>& mainSteamapps = {},
                             const std::optional<std::filesystem::path>& beneath = {},
                             SteamManifestMemo* memo = nullptr);

// steamScan with neither option, issues dropped.
std::vector<LibraryInstallObservation> steam(const Bottle& bottle);

// One manifest's text read from `steamapps`; none when it does not describe a usable game.
std::optional<LibraryInstallObservation> steamManifest(std::string_view text, const std::filesystem::path& steamapps);

// The signed-in account's display name from config/loginusers.vdf: its PersonaName, "Steam
// account" when it has none, absent when no AccountName is recorded.
std::optional<std::string> steamAccount(const Bottle& bottle);

// The Epic Games Launcher's install manifests (*.item) of a bottle, confined to its drive_c.
// `launcherID` tags every observation. A missing manifests folder gives an empty scan; one that
// cannot be listed gives the single issue "Could not read the Epic Games installation library.".
LibraryInstallScan epicScan(const Bottle& bottle, const std::string& launcherID);
std::vector<LibraryInstallObservation> epic(const Bottle& bottle, const std::string& launcherID);

// The same for a launcher environment: a record of another kind gives an empty scan, a record
// whose bottle the workspace refuses the single issue "Could not read the Epic Games installation
// library."; otherwise the bottle form over the record's bottle, tagged with the record's id.
LibraryInstallScan epicScan(const LauncherEntry& entry, const LauncherWorkspace& workspace);

// Every readable record of a folder of catalogue JSON files (*.json), in listing order.
std::vector<LibraryGameMetadata> epicMetadata(const std::filesystem::path& directory);
// One catalogue record; none when it lacks a required field.
std::optional<LibraryGameMetadata> epicMetadata(std::string_view json);
inline std::optional<LibraryGameMetadata> epicMetadata(const std::string& json) { return epicMetadata(std::string_view(json)); }

// The key under which titles of one game from different launchers meet: "®" and "™" removed,
// folded case- and accent-insensitively, white-space runs collapsed to one space and trimmed.
std::string titleKey(std::string_view title);

} // namespace GameLibrarySnapshot
} // namespace kw
