#include "Support/XWindowWatcher.hpp"

#include "Support/PipeLine.hpp"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace kw::test {
namespace {

std::string stringProperty(xcb_connection_t* connection, uint32_t window, xcb_atom_t property) {
    const auto cookie = xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

void appendCounted(std::string& out, const std::string& bytes) {
    out.push_back(static_cast<char>((bytes.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(bytes.size() & 0xff));
    out += bytes;
}

// An authority file with one entry that matches every display of this host (family "wild", no
// address, no display number), as xauth writes it: the server reads its cookie from it at start,
// and clients that name it in XAUTHORITY find the same cookie.
std::string writeAuthority(const std::string& cookie) {
    char path[] = "/tmp/kw-xauth-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("no authority file for Xvfb");
    std::string entry;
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
    const std::string number = readPipeLine(pipeEnds[0], std::chrono::seconds(30));
    ::close(pipeEnds[0]);
    if (number.empty()) {
        this->~XWindowWatcher();
        throw std::runtime_error("Xvfb named no display");
    }
    display_ = ":" + number;
    xcb_auth_info_t auth{18, const_cast<char*>("MIT-MAGIC-COOKIE-1"), static_cast<int>(cookie_.size()), cookie_.data()};
    connection_ = xcb_connect_to_display_with_auth_info(display_.c_str(), &auth, nullptr);
    if (xcb_connection_has_error(connection_)) {
        this->~XWindowWatcher();
        throw std::runtime_error("the X server on " + display_ + " cannot be reached");
    }
    // The root's children are the top-level windows: their maps come to us as they happen.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected = xcb_change_window_attributes_checked(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, selected)) {
        std::free(error);
        this->~XWindowWatcher();
        throw std::runtime_error("the root window's maps cannot be watched");
    }
}

XWindowWatcher::~XWindowWatcher() {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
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
    xcb_auth_info_t none{0, nullptr, 0, nullptr};
    xcb_connection_t* anonymous = xcb_connect_to_display_with_auth_info(display_.c_str(), &none, nullptr);
    const bool admitted = !xcb_connection_has_error(anonymous);
    xcb_disconnect(anonymous);
    return admitted;
}

XWindowWatcher::Mapped XWindowWatcher::describe(uint32_t window) {
    Mapped mapped{window, std::chrono::steady_clock::now(), {}, {}};
    mapped.name = stringProperty(connection_, window, XCB_ATOM_WM_NAME);
    std::string windowClass = stringProperty(connection_, window, XCB_ATOM_WM_CLASS);
    for (char& c : windowClass)
        if (c == '\0') c = '/';
    while (!windowClass.empty() && windowClass.back() == '/') windowClass.pop_back();
    mapped.windowClass = windowClass;
    return mapped;
}

std::string XWindowWatcher::nameOf(uint32_t window) { return stringProperty(connection_, window, XCB_ATOM_WM_NAME); }

std::optional<XWindowWatcher::Mapped> XWindowWatcher::readPending() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const uint8_t type = event->response_type & 0x7f;
        std::optional<uint32_t> window;
        if (type == XCB_MAP_NOTIFY) {
            auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (map->event != map->window) window = map->window;  // reported through the root
        }
        std::free(event);
        if (window) return describe(*window);
    }
    return std::nullopt;
}

std::optional<XWindowWatcher::Mapped> XWindowWatcher::nextMap(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto mapped = readPending()) return mapped;
        if (xcb_connection_has_error(connection_)) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Sleeps until the server sends something.
        pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
    }
}

std::vector<XWindowWatcher::Mapped> XWindowWatcher::mapsSoFar() {
    std::vector<Mapped> maps;
    xcb_flush(connection_);
    while (auto mapped = nextMap(std::chrono::milliseconds(0))) maps.push_back(*mapped);
    return maps;
}

} // namespace kw::test
