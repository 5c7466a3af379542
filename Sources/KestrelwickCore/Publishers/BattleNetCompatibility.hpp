#pragma once

// The Battle.net client inside a bottle: its embedded browser's hardware acceleration turned off in
// every user profile's settings (a guarded transaction with verified backups), and the extra
// environment and flags every process of a Battle.net environment starts with.

#include "Foundation/Error.hpp"
#include "Launchers/LauncherKind.hpp"
#include "Values/Bottle.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw::BattleNetCompatibility {

// What prepare found and did.
struct Outcome {
    enum class Kind { prepared, noSettings, alreadyPrepared };
    Kind kind = Kind::noSettings;
    int updatedFiles = 0; // for prepared

    static Outcome prepared(int updatedFiles) { return {Kind::prepared, updatedFiles}; }
    static Outcome noSettings() { return {Kind::noSettings, 0}; }
    static Outcome alreadyPrepared() { return {Kind::alreadyPrepared, 0}; }
    bool operator==(const Outcome&) const = default;
};

class PreparationError : public Error {
public:
    enum class Case { active, unsafePath, invalidConfiguration, configurationChanged, checkpointInvalid, writeFailed };

    explicit PreparationError(Case errorCase);
    Case errorCase() const { return case_; }
    bool operator==(const PreparationError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

// The settings files of the bottle's user profiles ("drive_c/users/<profile>/AppData/Roaming/
// Battle.net/Battle.net.config") and the backup folder of their first bytes.
inline constexpr char settingsRelativePath[] = "AppData/Roaming/Battle.net/Battle.net.config";
inline constexpr char backupFolderName[] = ".halvorn-battlenet-browser-backups";
inline constexpr std::size_t settingsLimitBytes = 4 * 1024 * 1024;

// Sets Client.HardwareAcceleration to "false" in every profile's settings, as prepare(bottle,
// isActive, beforeWrite) with the bottle-in-use check asked anew each time.
Outcome prepare(const Bottle& bottle);
// `isActive` is asked first and before each settings file is written; `beforeWrite` receives each
// file's path before that file is written (a backup, a settings file, a rollback). Throws
// PreparationError, or the system's error for a failure before any settings file was changed.
Outcome prepare(const Bottle& bottle, const std::function<bool()>& isActive,
                const std::function<void(const std::filesystem::path&)>& beforeWrite);

// The settings bytes with Client.HardwareAcceleration = "false", pretty-printed with sorted keys;
// none when it is already the string "false". Throws PreparationError (invalidConfiguration) for
// bytes that are not a JSON object or whose "Client" is not one.
std::optional<std::string> preparedSettings(std::string_view bytes);

// The extra environment of every process of a launcher kind: WINE_SIMULATE_WRITECOPY=1 for
// Battle.net, nothing otherwise.
std::map<std::string, std::string> environment(LauncherKind kind);
// environment(kind), plus WINEQT_QUICK_BACKEND=software for the Battle.net client itself.
std::map<std::string, std::string> clientEnvironment(LauncherKind kind, const std::filesystem::path& executable);
// For the Battle.net client: "--disable-gpu", "--disable-software-rasterizer", "--in-process-gpu",
// then the options before "--" without any spelling of those three, then "--" and what follows
// unchanged. Anything else: the arguments unchanged.
std::vector<std::string> clientArguments(LauncherKind kind, const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments);

} // namespace kw::BattleNetCompatibility
