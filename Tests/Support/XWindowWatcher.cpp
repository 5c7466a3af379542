/*
 * Starts a private Xvfb server and follows its root window's events to tell which top-level
 * windows are mapped and when drawing first reaches them. The constructor writes a cookie file,
 * spawns the server, reads the display number from a pipe, connects and selects the root's events,
 * each step needing the one before. From then on readPending alone takes events off the
 * connection, filling the queue of maps and the table of top-level windows that nextMap, mapsSoFar
 * and firstFrameOf answer from. watchFrames has to come before a window's map for firstFrameOf to
 * have an answer about it.
 */
#include "Support/XWindowWatcher.hpp"

#include "Support/PipeLine.hpp"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace kw::test {
namespace {

// Asks the server and waits for its answer. The length is counted in four-byte units, so 1024
// reads at most 4096 bytes. A window that is already gone gives no reply, which comes back as an
// empty string, the same as a property that was never set.
std::string stringProperty(xcb_connection_t* connection, uint32_t window, xcb_atom_t property) {
    const auto cookie = xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

// The length goes first as two bytes, high byte first: the 18 bytes of the protocol name are
// preceded by 0x00 0x12. An empty field is just two zero bytes.
void appendCounted(std::string& out, const std::string& bytes) {
    out.push_back(static_cast<char>((bytes.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(bytes.size() & 0xff));
    out += bytes;
}

// An authority file with one entry that matches every display of this host (family "wild", no
// address, no display number), as xauth writes it: the server reads its cookie from it at start,
// and clients that name it in XAUTHORITY find the same cookie.
std::string writeAuthority(const std::string& cookie) {
    // mkstemp replaces the X's in place, so this must be a writable array, and it holds the real
    // name afterwards.
    char path[] = "/tmp/kw-xauth-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("no authority file for Xvfb");
    std::string entry;
    // The family is a bare two-byte number with no length before it, so it does not go through
    // appendCounted. The whole entry is 2 + 2 + 2 + 20 + 18 = 44 bytes.
    entry.push_back(static_cast<char>(0xff));
    entry.push_back(static_cast<char>(0xff));
    appendCounted(entry, "");
    appendCounted(entry, "");
    appendCounted(entry, "MIT-MAGIC-COOKIE-1");
    appendCounted(entry, cookie);
    const bool written = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    ::close(fd);
    if (!written) throw std::runtime_error("the authority file for Xvfb cannot be written");
    return path;
}

// The 16 bytes are raw and may include zeros, so the cookie's length must come from size()
// wherever it is used, never from a search for a terminator.
std::string randomCookie() {
    std::string cookie(16, '\0');
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && ::read(fd, cookie.data(), cookie.size()) == static_cast<ssize_t>(cookie.size());
    if (fd >= 0) ::close(fd);
    if (!read) throw std::runtime_error("no cookie for Xvfb");
    return cookie;
}

} // namespace

XWindowWatcher::XWindowWatcher() {
    cookie_ = randomCookie();
    authority_ = writeAuthority(cookie_);
    int pipeEnds[2];
    // Close-on-exec keeps both original ends out of the server, which gets only the copy made for
    // it below.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for Xvfb");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end becomes descriptor 3 of Xvfb (dup2 clears close-on-exec there).
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* arguments[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                         const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1600x1200x24"),
                         const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), const_cast<char*>("-auth"),
                         authority_.data(), nullptr};
    const int spawned = ::posix_spawnp(&server_, "Xvfb", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        server_ = -1;
        throw std::runtime_error("Xvfb could not be started");
    }
    // Our own write end is closed by now. Were it still open, a server that died without writing
    // would not bring the pipe to its end.
    const std::string number = readPipeLine(pipeEnds[0], std::chrono::seconds(30));
    ::close(pipeEnds[0]);
    if (number.empty()) {
        // The destructor does not run for an object whose constructor throws, so the server has to
        // be ended and reaped here.
        release();
        throw std::runtime_error("Xvfb named no display");
    }
    display_ = ":" + number;
    // 18 is the length of the protocol name, which is passed without its terminator.
    xcb_auth_info_t auth{18, const_cast<char*>("MIT-MAGIC-COOKIE-1"), static_cast<int>(cookie_.size()), cookie_.data()};
    connection_ = xcb_connect_to_display_with_auth_info(display_.c_str(), &auth, nullptr);
    // xcb reports a failed connection through its error state, not a null pointer, and even a
    // failed one must be disconnected, which release() does.
    if (xcb_connection_has_error(connection_)) {
        release();
        throw std::runtime_error("the X server on " + display_ + " cannot be reached");
    }
    // The root's children are the top-level windows: their maps come to us as they happen.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The checked form waits for the server's verdict, so the selection is in force when the
    // constructor returns and windows of programs started afterwards are seen from their creation.
    xcb_void_cookie_t selected = xcb_change_window_attributes_checked(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, selected)) {
        std::free(error);
        release();
        throw std::runtime_error("the root window's maps cannot be watched");
    }
    // Drawing is reported through DAMAGE, which a client must agree a version of before using it.
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (damage && damage->present) {
        const auto agreed = xcb_damage_query_version(connection_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION);
        if (xcb_damage_query_version_reply_t* version = xcb_damage_query_version_reply(connection_, agreed, nullptr)) {
            std::free(version);
            // The server assigns extension event codes when it runs, so the code is kept for
            // readPending. If this is not reached it stays 0, and watchFrames() returns false.
            damageEvent_ = damage->first_event;
        }
    }
}

XWindowWatcher::~XWindowWatcher() { release(); }

// Ends the connection and the server and removes the authority file; the members themselves are
// left to the destructor (a constructor that fails calls this, then throws).
void XWindowWatcher::release() {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    // The guard matters: kill with -1 would signal every process this user may signal. Resetting
    // the members as they are released makes a second call harmless.
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        int status = 0;
        ::waitpid(server_, &status, 0);
    }
    server_ = -1;
    if (!authority_.empty()) ::unlink(authority_.c_str());
    authority_.clear();
}

bool XWindowWatcher::admitsClientsWithoutCookie() const {
    // An explicit empty entry is passed because with a null pointer xcb would look up a cookie
    // itself, and the connection would no longer be anonymous.
    xcb_auth_info_t none{0, nullptr, 0, nullptr};
    xcb_connection_t* anonymous = xcb_connect_to_display_with_auth_info(display_.c_str(), &none, nullptr);
    const bool admitted = !xcb_connection_has_error(anonymous);
    xcb_disconnect(anonymous);
    return admitted;
}

XWindowWatcher::Mapped XWindowWatcher::describe(uint32_t window, std::chrono::steady_clock::time_point at) {
    Mapped mapped{window, at, {}, {}};
    mapped.name = stringProperty(connection_, window, XCB_ATOM_WM_NAME);
    std::string windowClass = stringProperty(connection_, window, XCB_ATOM_WM_CLASS);
    // WM_CLASS holds two strings, each ended by a zero byte: "xterm\0XTerm\0" becomes
    // "xterm/XTerm/", and the trailing slash is then dropped.
    for (char& c : windowClass)
        if (c == '\0') c = '/';
    while (!windowClass.empty() && windowClass.back() == '/') windowClass.pop_back();
    mapped.windowClass = windowClass;
    return mapped;
}

std::string XWindowWatcher::nameOf(uint32_t window) { return stringProperty(connection_, window, XCB_ATOM_WM_NAME); }

bool XWindowWatcher::watchFrames() {
    if (screenDamage_ != 0) return true;
    if (damageEvent_ == 0) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const uint32_t damage = xcb_generate_id(connection_);
    // Every rectangle drawn, as it is drawn: nothing is accumulated, so nothing is ever missed
    // for want of being cleared.
    xcb_void_cookie_t created =
        xcb_damage_create_checked(connection_, damage, screen->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, created)) {
        std::free(error);
        return false;
    }
    // What came before is read as before the watch: maps of windows already shown, and the report
    // of the whole screen the server makes as the watch begins, which is no window's drawing.
    readPending();
    // Set only after that reading, because readPending marks maps as watched and accepts damage
    // reports by this member.
    screenDamage_ = damage;
    return true;
}

void XWindowWatcher::drawn(int x, int y, int width, int height, std::chrono::steady_clock::time_point at) {
    for (auto& [window, topLevel] : topLevels_) {
        if (!topLevel.shown || !topLevel.mappedWhileWatched || topLevel.firstDrawn) continue;
        // Edges that merely touch do not count: a window at x 100, 200 wide, is reached by drawing
        // that starts at 299 but not at 300. Every window that overlaps is credited, whichever
        // lies on top.
        const bool overlaps = x < topLevel.x + topLevel.width && topLevel.x < x + width && y < topLevel.y + topLevel.height &&
                              topLevel.y < y + height;
        if (overlaps) topLevel.firstDrawn = at;
    }
}

void XWindowWatcher::readPending() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // Stamped as it is read.
        const auto at = std::chrono::steady_clock::now();
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        const uint8_t type = event->response_type & 0x7f;
        std::optional<uint32_t> mappedWindow;
        // The root's children, told through the root (each event names the root as its `event`).
        if (type == XCB_CREATE_NOTIFY) {
            auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
            // A window id may come again once its window is gone; the new window starts afresh.
            const int border = 2 * created->border_width;
            topLevels_[created->window] = TopLevel{created->x, created->y, created->width + border,
                                                   created->height + border, false, false, std::nullopt};
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            auto* configured = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            const auto found = topLevels_.find(configured->window);
            if (configured->event != configured->window && found != topLevels_.end()) {
                const int border = 2 * configured->border_width;
                found->second.x = configured->x;
                found->second.y = configured->y;
                found->second.width = configured->width + border;
                found->second.height = configured->height + border;
            }
        } else if (type == XCB_MAP_NOTIFY) {
            auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (map->event != map->window) {
                mappedWindow = map->window;
                const auto found = topLevels_.find(map->window);
                if (found != topLevels_.end()) {
                    found->second.shown = true;
                    if (screenDamage_ != 0) found->second.mappedWhileWatched = true;
                }
            }
        } else if (type == XCB_UNMAP_NOTIFY) {
            auto* unmap = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
            const auto found = topLevels_.find(unmap->window);
            // The entry stays while the window is hidden, so a first drawing already recorded
            // survives, but drawing in its area is not credited until it is mapped again.
            if (unmap->event != unmap->window && found != topLevels_.end()) found->second.shown = false;
        } else if (type == XCB_DESTROY_NOTIFY) {
            auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
            if (destroyed->event != destroyed->window) topLevels_.erase(destroyed->window);
        } else if (damageEvent_ != 0 && type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
            auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
            // On the root, the area drawn is in the screen's coordinates.
            if (damage->damage == screenDamage_)
                drawn(damage->area.x, damage->area.y, damage->area.width, damage->area.height, at);
        }
        std::free(event);
        // Queued even when the table does not know the window, as with one created before the root
        // was watched.
        if (mappedWindow) mapped_.emplace_back(*mappedWindow, at);
    }
}

bool XWindowWatcher::waitForEvents(std::chrono::steady_clock::time_point deadline) {
    if (xcb_connection_has_error(connection_)) return false;
    // Rounded down to whole milliseconds, so less than one millisecond left counts as time up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Sleeps until the server sends something.
    pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(left.count()));
    // Also true when poll merely ran out of time: the caller then reads once more, and its next
    // call here ends the wait.
    return true;
}

std::optional<XWindowWatcher::Mapped> XWindowWatcher::nextMap(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Reading comes before the deadline is looked at, so a limit of zero still returns a map
        // that has already arrived.
        readPending();
        if (!mapped_.empty()) {
            const auto [window, at] = mapped_.front();
            mapped_.pop_front();
            return describe(window, at);
        }
        if (!waitForEvents(deadline)) return std::nullopt;
    }
}

std::vector<XWindowWatcher::Mapped> XWindowWatcher::mapsSoFar() {
    xcb_flush(connection_);
    readPending();
    std::vector<Mapped> maps;
    for (const auto& [window, at] : mapped_) maps.push_back(describe(window, at));
    // Loses nothing: describe() only waits for replies, and events arriving meanwhile stay in
    // xcb's own queue until the next readPending().
    mapped_.clear();
    return maps;
}

std::optional<std::chrono::steady_clock::time_point> XWindowWatcher::firstFrameOf(uint32_t window,
                                                                                  std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        readPending();
        // Looked up afresh on each round, since the reading above may have erased the entry.
        const auto found = topLevels_.find(window);
        // Returns at once rather than waiting for a map, so call this after nextMap() or
        // mapsSoFar() has handed out the window.
        if (found == topLevels_.end() || !found->second.mappedWhileWatched) return std::nullopt;
        if (found->second.firstDrawn) return found->second.firstDrawn;
        if (!waitForEvents(deadline)) return std::nullopt;
    }
}

} // namespace kw::test
