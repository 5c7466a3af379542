/*
 * Turns the text a desktop gives for its animation or motion setting into an optional bool, and
 * lists the GTK settings files to look in. The readers keep no state and return nullopt for text
 * they don't recognise, so an unset switch stays distinct from one turned off. Their senses
 * differ: true means animations on from GSettings and GTK, but less motion from defaults.
 */
#include "Platform/DesktopMotion.hpp"

#include "Foundation/AsciiText.hpp"

#include <string>

namespace kw::platform {
namespace {

// The result points into the caller's text and must not outlive it.
std::string_view trimmedLine(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<bool> booleanWord(std::string_view word) {
    const std::string lower = asciiLowercased(std::string(trimmedLine(word)));
    if (lower == "true" || lower == "1" || lower == "yes") return true;
    if (lower == "false" || lower == "0" || lower == "no") return false;
    return std::nullopt;
}

} // namespace

std::optional<bool> booleanFromGSettings(std::string_view output) {
    const std::string_view word = trimmedLine(output);
    if (word == "true") return true;
    if (word == "false") return false;
    return std::nullopt;
}

std::optional<bool> booleanFromDefaults(std::string_view output) {
    const std::string_view word = trimmedLine(output);
    if (word == "1") return true;
    if (word == "0") return false;
    return std::nullopt;
}

std::optional<bool> animationsEnabledFromGtkSettings(std::string_view iniText) {
    bool inSettings = false;
    // An unreadable later value leaves the earlier one standing: "0" and then "maybe" still gives
    // false.
    std::optional<bool> found;
    while (!iniText.empty()) {
        const size_t end = iniText.find('\n');
        const std::string_view line = trimmedLine(iniText.substr(0, end));
        // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
        iniText = end == std::string_view::npos ? std::string_view() : iniText.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            inSettings = line == "[Settings]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inSettings || equals == std::string_view::npos) continue;
        if (trimmedLine(line.substr(0, equals)) != "gtk-enable-animations") continue;
        // The last setting of the key wins, as GTK reads the file.
        if (const auto value = booleanWord(line.substr(equals + 1))) found = value;
    }
    return found;
}

std::vector<std::filesystem::path> gtkSettingsFiles(const std::filesystem::path& configHome,
                                                    const std::vector<std::filesystem::path>& configDirs) {
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders{configHome};
    folders.insert(folders.end(), configDirs.begin(), configDirs.end());
    folders.emplace_back("/etc");
    for (const auto& folder : folders) {
        // An empty folder would yield a path relative to the current directory.
        if (folder.empty()) continue;
        // Paths are listed without checking that they exist, and repeated folders stay repeated.
        for (const char* version : {"gtk-4.0", "gtk-3.0"}) files.push_back(folder / version / "settings.ini");
    }
    return files;
}

} // namespace kw::platform
