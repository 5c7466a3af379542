#pragma once

#include "Launchers/LauncherKind.hpp"
#include "Values/LaunchVocabulary.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The fixed id of the one record adopted from the older single-Epic layout.
inline constexpr char legacyEpicLauncherID[] = "F0584863-D623-4A4E-963A-19A8FE4D4AAF";

// A game of a launcher environment. Ids are UUIDs in upper-case canonical form. Only id, name and
// executable are stored; the other two fields come from discovery and live in memory only.
struct LauncherGame {
    std::string id;
    std::string name;
    std::string executable; // drive_c-relative, "/"-separated path of the game's .exe
    bool opensInLauncher = false;
    std::optional<std::string> installationDirectory = std::nullopt;

    bool operator==(const LauncherGame&) const = default;
};

// The marker of the record adopted from the older single-Epic layout; its one value is "epic".
enum class LegacyLauncherEnvironment { epic };
KW_VOCABULARY_TRAITS(LegacyLauncherEnvironment, "LegacyLauncherEnvironment", "epic")
KW_VOCABULARY_JSON(LegacyLauncherEnvironment)

// One launcher environment, stored as Launchers/<id>.json. Plain value; reading, checking and
// writing records is the workspace's.
struct LauncherEntry {
    std::string id; // UUID, upper-case canonical form
    std::string name;
    LauncherKind kind = LauncherKind::custom;
    std::optional<std::string> executable; // drive_c-relative, "/"-separated
    std::vector<std::string> arguments;
    GraphicsStack graphics = GraphicsStack::wineD3D;
    std::optional<GraphicsStack> clientGraphicsOverride;
    double createdAt = 0; // seconds since 2001-01-01 00:00:00 UTC, as the stored form keeps them
    std::optional<std::string> installerSHA256;
    std::optional<std::int32_t> installerExitCode;
    bool installationPending = false;
    std::optional<std::string> lastAction;
    // An installer started since the installation last completed: a later attempt that stops
    // before its own installer (a refused download) leaves a setup that can still be finished.
    // Stored only while true, so records written before it read as they did.
    bool pendingInstallerStarted = false;
    std::optional<std::vector<LauncherGame>> games; // games added by hand; absent is not empty
    std::optional<LegacyLauncherEnvironment> legacyEnvironment;
    std::optional<std::string> legacyRuntimeBin;

    // A new record: no arguments, dxmt for epic and wined3d otherwise, created now, the rest absent.
    LauncherEntry() = default;
    LauncherEntry(std::string id, std::string name, LauncherKind kind);

    // The id of the legacy Epic record, epic kind, and the legacy marker.
    bool isLegacyEpic() const;

    bool operator==(const LauncherEntry&) const = default;

    // The current time in the stored form.
    static double now();
};

// What running a vendor installer left: the record as saved afterwards, the exit code and the
// drive_c-relative paths of the .exe files found in the environment.
struct LauncherInstallation {
    LauncherEntry entry;
    std::int32_t exitCode = 0;
    std::vector<std::string> executables;
};

// JSON coding: required keys id, name, kind, arguments, graphics, createdAt, installationPending;
// optional keys are left out when absent and read as absent when missing or null; unknown keys
// are ignored. Any other shape throws DecodingError.
void to_json(nlohmann::json& json, const LauncherGame& game);
void from_json(const nlohmann::json& json, LauncherGame& game);
void to_json(nlohmann::json& json, const LauncherEntry& entry);
void from_json(const nlohmann::json& json, LauncherEntry& entry);

// The stored text of a record (pretty, keys sorted, "/" escaped) and its reading. decode throws
// DecodingError for anything that is not one record; encode throws kw::Error for text that is not
// valid UTF-8.
std::string encodeLauncherEntry(const LauncherEntry& entry);
LauncherEntry decodeLauncherEntry(std::string_view text);

} // namespace kw
