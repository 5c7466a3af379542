#pragma once

#include <cstdint>

namespace kw::platform {

// The host's own Steam application, which listens on the TCP port the bottle's client needs.

// True when a process of this machine listens on TCP `port` (IPv4 or IPv6). False when nothing
// does or the answer cannot be had; bounded in time.
bool tcpPortIsListening(uint16_t port);

// Asks the host's own Steam application to quit the way a user would, and returns without
// waiting for it to go. It never kills a process. Where the host's Steam cannot be asked
// (Linux), it asks nothing.
void requestNativeSteamQuit();

} // namespace kw::platform
