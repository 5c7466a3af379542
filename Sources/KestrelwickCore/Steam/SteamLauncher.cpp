#include "Steam/SteamLauncher.hpp"
#include "Foundation/AsciiText.hpp"

#include "Bottles/Bottle.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Steam/BottleProcessScan.hpp"

#include <string>

namespace kw {

namespace {

bool isClientName(std::string_view name) {
    const std::string lower = asciiLowercased(std::string(name));
    return lower.find("steam.exe") != std::string::npos && lower.find("steamwebhelper.exe") == std::string::npos &&
           lower.find("steamservice.exe") == std::string::npos;
}

} // namespace

bool SteamLauncher::isClientRunning(const Bottle& bottle) { return isClientRunning(bottle, ProcessFacts::system()); }

bool SteamLauncher::isClientRunning(const Bottle& bottle, ProcessFacts& facts) {
    return hasBottleProcess(bottle, facts, isClientName);
}

const std::vector<std::string>& SteamLauncher::defaultClientArgs() {
    static const std::vector<std::string> arguments;
    return arguments;
}

} // namespace kw
