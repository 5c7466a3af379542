// The updater's Windows service as the bottle's saved registry records it, read without starting
// Wine: a start of the launcher otherwise boots a whole Wine session only to ask the updater.

#include "Publishers/EpicGamesLauncher.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/WindowsPathText.hpp"
#include "Launchers/LauncherLibraryDiscovery.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Launchers/WineRegistryText.hpp"

namespace fs = std::filesystem;

namespace kw::EpicGamesLauncher {

namespace {

// Whether a key of system.reg (relative to HKLM, decoded) is one service's own key:
// System\CurrentControlSet\Services\<name> or System\ControlSetNNN\Services\<name>. Wine keeps
// CurrentControlSet as a link to ControlSet001, so the file holds the latter.
bool isServiceKey(std::string_view key) {
    const std::string lowered = asciiLowercased(std::string(key));
    std::string_view rest = lowered;
    constexpr std::string_view system = "system\\";
    if (!rest.starts_with(system)) return false;
    rest.remove_prefix(system.size());
    constexpr std::string_view current = "currentcontrolset\\";
    constexpr std::string_view numbered = "controlset";
    if (rest.starts_with(current)) {
        rest.remove_prefix(current.size());
    } else if (rest.starts_with(numbered)) {
        rest.remove_prefix(numbered.size());
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0 || digits >= rest.size() || rest[digits] != '\\') return false;
        rest.remove_prefix(digits + 1);
    } else {
        return false;
    }
    constexpr std::string_view services = "services\\";
    if (!rest.starts_with(services)) return false;
    rest.remove_prefix(services.size());
    return !rest.empty() && rest.find('\\') == std::string_view::npos;
}

// The program of a service's command line: the quoted first piece, or else everything through
// the first ".exe" (an unquoted path may hold spaces).
std::string_view serviceProgram(std::string_view commandLine) {
    while (!commandLine.empty() && commandLine.front() == ' ') commandLine.remove_prefix(1);
    if (commandLine.starts_with('"')) {
        commandLine.remove_prefix(1);
        return commandLine.substr(0, commandLine.find('"'));
    }
    const std::string lowered = asciiLowercased(std::string(commandLine));
    const auto exe = lowered.find(".exe");
    return exe == std::string::npos ? commandLine : commandLine.substr(0, exe + 4);
}

} // namespace

bool registryNamesUpdaterService(std::string_view systemRegistry, std::string_view updater) {
    const std::string wanted = unicode::lowercased(updater);
    if (wanted.empty()) return false;
    bool inService = false;
    bool found = false;
    WineRegistryText::forEachLine(systemRegistry, [&](std::string_view line) {
        if (found) return;
        if (line.starts_with('[')) {
            const auto key = WineRegistryText::keyOfLine(line);
            inService = key && isServiceKey(*key);
            return;
        }
        if (!inService) return;
        const auto value = WineRegistryText::valueOfLine(line);
        if (!value || asciiLowercased(value->name) != "imagepath") return;
        const auto commandLine = WineRegistryText::readData(value->data);
        if (!commandLine || !commandLine->isString) return;
        const auto program = windowspath::driveCRelative(serviceProgram(commandLine->text));
        found = program && unicode::lowercased(*program) == wanted;
    });
    return found;
}

std::optional<bool> registeredUpdaterService(const Bottle& bottle, const fs::path& updater) {
    const fs::path relative = updater.lexically_relative(bottle.driveC());
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    std::optional<std::string> text;
    try {
        text = LibraryMetadataReader::data(bottle.prefix / "system.reg",
                                           LauncherLibraryDiscovery::registryFileLimitBytes, bottle.prefix);
    } catch (const std::exception&) {
        return std::nullopt; // a link, a folder, too large, or unreadable
    }
    if (!text || !text->starts_with("WINE REGISTRY Version") || !unicode::isValidUTF8(*text)) return std::nullopt;
    return registryNamesUpdaterService(*text, relative.generic_string());
}

} // namespace kw::EpicGamesLauncher
