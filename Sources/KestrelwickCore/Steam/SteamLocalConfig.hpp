#pragma once

#include "Values/Bottle.hpp"
#include "Foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The per-game overlay switch in every signed-in account's userdata/<id>/config/localconfig.vdf.
// An edit changes the one value (or inserts the missing block or value) and keeps every other
// byte; the file is replaced atomically, so a crash leaves the old configuration or the new one.
// No lock: the caller stops the Steam client first so that it does not write over the edit.
// Blocking; any thread.
namespace SteamLocalConfig {

class EditError : public Error {
public:
    enum class Kind { malformed, noAccountConfig };

    // "Steam's local configuration is malformed: <path>"
    static EditError malformed(const std::filesystem::path& file);
    // "No signed-in Steam account configuration was found."
    static EditError noAccountConfig();

    Kind kind() const { return kind_; }
    const std::filesystem::path& file() const { return file_; }

private:
    EditError(Kind kind, const std::string& description, std::filesystem::path file = {});
    Kind kind_;
    std::filesystem::path file_;
};

// Files larger than this are no configuration Steam wrote and are not read.
inline constexpr std::uintmax_t fileLimit = 32ull * 1024 * 1024;

// The existing localconfig.vdf of every account folder (a decimal name), sorted by path.
std::vector<std::filesystem::path> configURLs(const Bottle& bottle);

// The app's switch from the first account file that has it; none when no file has it.
std::optional<bool> overlayEnabled(int64_t appID, const Bottle& bottle);

// Sets the switch in every account file; returns how many files were rewritten. Throws
// EditError, or FileError / LibraryMetadataReader::Failure when a file cannot be read or written
// (files handled before the failure keep their new content).
int64_t setOverlayEnabled(bool enabled, int64_t appID, const Bottle& bottle);

// The text with the switch set, or none when it lacks UserLocalConfigStore/Software/Valve/Steam/apps.
std::optional<std::string> updatingOverlay(bool enabled, int64_t appID, std::string_view text);

// The switch as the text has it: none when the path, the app's block or the value is missing.
std::optional<bool> overlayValue(int64_t appID, std::string_view text);

} // namespace SteamLocalConfig
} // namespace kw
