// The listening sockets come from the kernel's tables; a Linux desktop's own Steam is never asked
// to quit (there is no application-level quit request to send, and killing it is not ours to do).

#include "Platform/NativeSteam.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace kw::platform {
namespace {

// "/proc/net/tcp" lines: "sl local_address rem_address st ...", the address "HEXIP:HEXPORT" and
// the state in hexadecimal (0A is LISTEN).
bool tableListensOn(const char* table, uint16_t port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos || state != "0A") continue;
        unsigned value = 0;
        if (std::sscanf(local.c_str() + colon + 1, "%x", &value) == 1 && value == port) return true;
    }
    return false;
}

} // namespace

bool tcpPortIsListening(uint16_t port) {
    return tableListensOn("/proc/net/tcp", port) || tableListensOn("/proc/net/tcp6", port);
}

void requestNativeSteamQuit() {}

} // namespace kw::platform
