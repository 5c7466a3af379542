#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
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
// Once asked to (watchFrames), it also tells when a top-level window mapped from then on first
// received drawing, as the server reports it (the DAMAGE extension, on the root window, which
// tells of drawing into any window on the screen, wherever it shows): the first drawing that
// shows in the window's area after its map, whether its owner wrote an image into it or copied a
// pixmap there. The watch is on the whole screen from before the window exists, so no drawing
// can come before it; a report is attributed by where it shows, so a screen with other windows
// drawing over the same area reads theirs too.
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
    // Starts watching the screen's drawing, for firstFrameOf; false when the server cannot tell
    // of it (no DAMAGE). Every drawing on the screen is reported to this client from then on, so
    // only a watcher that reads its events often (a benchmark's) should ask for it.
    bool watchFrames();
    // When `window`, a top-level window mapped after watchFrames(), first showed drawing after its
    // map, waiting at most `limit` for it; none when nothing was drawn in its area in time or the
    // window was not mapped while frames were watched. Maps that arrive meanwhile are kept for
    // nextMap.
    std::optional<std::chrono::steady_clock::time_point> firstFrameOf(uint32_t window,
                                                                      std::chrono::milliseconds limit);

private:
    // A top-level window as the root's events tell it, from its creation to its destruction.
    struct TopLevel {
        int x = 0;
        int y = 0;
        int width = 0;   // border included
        int height = 0;  // border included
        bool shown = false;
        bool mappedWhileWatched = false;
        std::optional<std::chrono::steady_clock::time_point> firstDrawn;
    };

    // Handles the events that have arrived, without waiting; maps go to mapped_.
    void readPending();
    // Waits until the server sends something or `deadline` passes; false once the connection broke
    // or the time is up.
    bool waitForEvents(std::chrono::steady_clock::time_point deadline);
    void drawn(int x, int y, int width, int height, std::chrono::steady_clock::time_point at);
    void release();
    Mapped describe(uint32_t window, std::chrono::steady_clock::time_point at);

    pid_t server_ = -1;
    std::string display_;
    std::string authority_;
    std::string cookie_;
    xcb_connection_t* connection_ = nullptr;
    uint8_t damageEvent_ = 0;  // the DAMAGE extension's first event code; 0 when the server has none
    uint32_t screenDamage_ = 0;  // the root's damage object once frames are watched
    // Maps read but not handed out yet: the window and when its map came. Its names are read as
    // it is handed out, as late as a program may have set them.
    std::deque<std::pair<uint32_t, std::chrono::steady_clock::time_point>> mapped_;
    std::map<uint32_t, TopLevel> topLevels_;
};

} // namespace kw::test
