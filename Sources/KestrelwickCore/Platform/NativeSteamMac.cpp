// The Mac's own Steam: its listener is found with lsof and it is asked to quit through Apple
// events, each bounded by a time-out. Nothing here kills a process.

#include "Platform/NativeSteam.hpp"

#include "Foundation/ShellRunner.hpp"

#include <string>

namespace kw::platform {

bool tcpPortIsListening(uint16_t port) {
    try {
        const auto result = ShellRunner::run(
            "/usr/sbin/lsof", {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"}, {.timeoutSeconds = 10});
        return !result.output.empty() && result.exitCode == 0;
    } catch (const ShellError&) {
        return false;
    }
}

void requestNativeSteamQuit() {
    try {
        ShellRunner::run("/usr/bin/osascript", {"-e", "tell application \"Steam\" to quit"}, {.timeoutSeconds = 10});
    } catch (const ShellError&) {
    }
}

} // namespace kw::platform
