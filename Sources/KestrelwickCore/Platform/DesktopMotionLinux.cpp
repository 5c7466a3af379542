#include "Platform/DesktopMotion.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Platform/UserFolders.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace kw::platform {
namespace {

namespace fs = std::filesystem;

// A settings tool that hangs (a session bus that never answers) costs the start no more than this.
constexpr double settingsToolTimeoutSeconds = 2.0;
// GTK's settings files hold a few lines; a larger one (a planted or damaged file, a sparse file of
// gigabytes) says nothing, rather than filling memory and holding the answer for minutes.
constexpr std::size_t gtkSettingsLimitBytes = 1024 * 1024;

std::optional<fs::path> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            const fs::path candidate = fs::path(std::string(folder)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<bool> gnomeAnimationsEnabled() {
    const auto gsettings = onPath("gsettings");
    if (!gsettings) return std::nullopt;
    try {
        ShellRunner::Options options;
        options.timeoutSeconds = settingsToolTimeoutSeconds;
        options.ownProcessGroup = true;
        const ShellResult result =
            ShellRunner::run(*gsettings, {"get", "org.gnome.desktop.interface", "enable-animations"}, options);
        if (!result.succeeded()) return std::nullopt;
        return booleanFromGSettings(result.output);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<fs::path> configDirs() {
    std::vector<fs::path> folders;
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string_view rest = dirs && *dirs ? std::string_view(dirs) : std::string_view("/etc/xdg");
    while (true) {
        const size_t colon = rest.find(':');
        if (colon != 0) folders.emplace_back(std::string(rest.substr(0, colon)));
        if (colon == std::string_view::npos) return folders;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<bool> gtkAnimationsEnabled() {
    fs::path configHome;
    if (const char* home = std::getenv("XDG_CONFIG_HOME"); home && *home == '/') {
        configHome = home;
    } else if (const auto folder = homeDirectory()) {
        configHome = *folder / ".config";
    }
    for (const fs::path& file : gtkSettingsFiles(configHome, configDirs())) {
        // Missing, unreadable, not a regular file or too large: the next one speaks.
        const auto text = readFileIfReadable(file, gtkSettingsLimitBytes);
        if (!text) continue;
        if (const auto enabled = animationsEnabledFromGtkSettings(*text)) return enabled;
    }
    return std::nullopt;
}

} // namespace

bool desktopReducesMotion() {
    if (const auto enabled = gnomeAnimationsEnabled()) return !*enabled;
    if (const auto enabled = gtkAnimationsEnabled()) return !*enabled;
    return false;
}

} // namespace kw::platform
