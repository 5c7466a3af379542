#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace kw::test {

// An X server of its own (Xvfb) and a client on it that is told of every top-level window as it
// is mapped: the root window's MapNotify events, read as the server sends them (no polling of the
// window list), each stamped with the time it arrived. The server names its display itself
// (-displayfd: servers started side by side never race for one) and checks authority as a
// desktop's does: programs started with DISPLAY = display() and XAUTHORITY = authority() draw
// there, a program without the authority file is refused. Throws std::runtime_error when Xvfb
// cannot start or be reached.
class XWindowWatcher {
public:
    struct Mapped {
        uint32_t window = 0;
        std::chrono::steady_clock::time_point at;
        std::string name;         // WM_NAME, when the window still had one to read
        std::string windowClass;  // WM_CLASS's instance and class, joined by "/"
    };

    XWindowWatcher();
    ~XWindowWatcher();
    XWindowWatcher(const XWindowWatcher&) = delete;
    XWindowWatcher& operator=(const XWindowWatcher&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    // The authority file with the server's cookie, for XAUTHORITY.
    const std::string& authority() const { return authority_; }
    // Whether a client that shows no cookie is let in (it never should be).
    bool admitsClientsWithoutCookie() const;
    // The next top-level window mapped, waiting at most `limit`; none when none came.
    std::optional<Mapped> nextMap(std::chrono::milliseconds limit);
    // A window's WM_NAME now (a program may name its window only after mapping it).
    std::string nameOf(uint32_t window);
    // The windows mapped since the last call, without waiting.
    std::vector<Mapped> mapsSoFar();

private:
    std::optional<Mapped> readPending();
    Mapped describe(uint32_t window);

    pid_t server_ = -1;
    std::string display_;
    std::string authority_;
    std::string cookie_;
    xcb_connection_t* connection_ = nullptr;
};

} // namespace kw::test
