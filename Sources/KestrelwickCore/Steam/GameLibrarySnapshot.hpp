#pragma once

#include "Bottles/Bottle.hpp"
#include "Steam/LibraryInstallObservation.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class LauncherWorkspace;
struct LibraryGameMetadata;

// What the launchers inside a bottle have installed or are downloading, read from their own
// files. Pure readers: nothing is written, nothing fails as a whole, every file is read with a
// limit of 2,000,000 bytes and folders of more than 16,384 entries are refused. Blocking; any
// thread; several at once are fine.
namespace GameLibrarySnapshot {

inline constexpr std::uintmax_t fileLimit = 2'000'000;

// Every appmanifest_<id>.acf of the bottle's Steam libraries (SteamLibrary::directoryScan).
// With a root, every folder read and every reported location must lie beneath it; launcher
// environments pass their drive_c.
LibraryInstallScan steamScan(const Bottle& bottle, const std::optional<std::filesystem::path>& mainSteamapps = {},
                             const std::optional<std::filesystem::path>& beneath = {});

// steamScan with neither option, issues dropped.
std::vector<LibraryInstallObservation> steam(const Bottle& bottle);

// One manifest's text read from `steamapps`; none when it does not describe a usable game.
std::optional<LibraryInstallObservation> steamManifest(std::string_view text, const std::filesystem::path& steamapps);

// The signed-in account's display name from config/loginusers.vdf: its PersonaName, "Steam
// account" when it has none, absent when no AccountName is recorded.
std::optional<std::string> steamAccount(const Bottle& bottle);

// The key under which titles of one game from different launchers meet: "®" and "™" removed,
// folded case- and accent-insensitively, white-space runs collapsed to one space and trimmed.
std::string titleKey(std::string_view title);

} // namespace GameLibrarySnapshot
} // namespace kw
