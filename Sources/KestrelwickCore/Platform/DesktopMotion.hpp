#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kw::platform {

// Whether the person asked the desktop for less motion: on macOS the accessibility setting
// "Reduce motion"; on Linux the desktop's "enable animations" switch turned off (GNOME's
// org.gnome.desktop.interface enable-animations, else GTK's gtk-enable-animations in its
// settings.ini). False when nothing says so or nothing can be read. Blocking: it may ask a
// settings tool, for at most a couple of seconds; call it off the user-interface thread.
bool desktopReducesMotion();

// --- Readers of what the desktop answers (pure; tested on fixture text) ---

// gsettings' answer for a boolean key: "true" or "false" on one line. None for anything else.
std::optional<bool> booleanFromGSettings(std::string_view output);
// gtk-enable-animations in the [Settings] group of a GTK settings.ini ("0", "1", "false", "true",
// either case). None when the file does not set it.
std::optional<bool> animationsEnabledFromGtkSettings(std::string_view iniText);
// `defaults read … reduceMotion`: "1" or "0" on one line. None for anything else.
std::optional<bool> booleanFromDefaults(std::string_view output);

// The GTK settings files, the person's before the system's, newest GTK first: under
// `configHome` (XDG_CONFIG_HOME, else ~/.config) and then each of `configDirs` (XDG_CONFIG_DIRS,
// else /etc/xdg), with /etc last.
std::vector<std::filesystem::path> gtkSettingsFiles(const std::filesystem::path& configHome,
                                                    const std::vector<std::filesystem::path>& configDirs);

} // namespace kw::platform
