#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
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
//
// It also tells when a top-level window first received drawing, as the server reports it (the
// DAMAGE extension): each top-level window is watched from its creation (the root's CreateNotify),
// while it is still unmapped and nothing drawn into it can show, so the first report that follows
// is the first drawing the window's owner made after the map, whether it wrote an image into the
// window or copied a pixmap there. A window whose watch began only after it was mapped (the
// watcher read its creation late) has no first frame to tell, since a watch that starts on a
// shown window reports the whole window at once.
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
    // When `window` (a top-level window created while this watcher ran) first received drawing,
    // waiting at most `limit` for it; none when it drew nothing in time, or when its first frame
    // cannot be told (the window was shown before the watch on it began, or the server has no
    // DAMAGE). Maps that arrive meanwhile are kept for nextMap.
    std::optional<std::chrono::steady_clock::time_point> firstFrameOf(uint32_t window,
                                                                      std::chrono::milliseconds limit);

private:
    // What is known of one top-level window's drawing.
    struct Watched {
        uint32_t damage = 0;
        bool watchedBeforeMap = false;
        std::optional<std::chrono::steady_clock::time_point> firstDrawn;
    };

    // Handles the events that have arrived, without waiting; maps go to mapped_.
    void readPending();
    // Waits until the server sends something or `deadline` passes; false once the connection broke
    // or the time is up.
    bool waitForEvents(std::chrono::steady_clock::time_point deadline);
    void watchDrawing(uint32_t window);
    void release();
    Mapped describe(uint32_t window, std::chrono::steady_clock::time_point at);

    pid_t server_ = -1;
    std::string display_;
    std::string authority_;
    std::string cookie_;
    xcb_connection_t* connection_ = nullptr;
    uint8_t damageEvent_ = 0;  // the DAMAGE extension's first event code; 0 when the server has none
    std::deque<Mapped> mapped_;
    std::map<uint32_t, Watched> watched_;  // by window, from its creation to its destruction
};

} // namespace kw::test
