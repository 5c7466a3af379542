#pragma once

#include <string>
#include <vector>

namespace kw {

struct Bottle;
class ProcessFacts;

// Starting and driving the Steam client inside its bottle.
class SteamLauncher {
public:
    // Extra command-line arguments for the Steam client; none at present. Automatic profiles
    // copy this list into their Steam client arguments.
    static const std::vector<std::string>& defaultClientArgs();

    // True when a process whose program name holds "steam.exe" (not the web helper or the Steam
    // service) belongs to the bottle: its environment names the bottle's WINEPREFIX, or its
    // current folder or image lies inside the prefix. False when the process table cannot be
    // read. Blocks for one scan.
    static bool isClientRunning(const Bottle& bottle);
    static bool isClientRunning(const Bottle& bottle, ProcessFacts& facts);
};

} // namespace kw
