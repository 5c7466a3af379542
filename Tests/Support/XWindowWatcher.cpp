#include "Support/XWindowWatcher.hpp"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace kw::test {
namespace {

// Reads what Xvfb writes to its -displayfd: the display number and a line feed.
std::string readDisplayNumber(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return {};
        text.append(buffer, static_cast<size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

std::string stringProperty(xcb_connection_t* connection, uint32_t window, xcb_atom_t property) {
    const auto cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_STRING, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

constexpr char cookieProtocol[] = "MIT-MAGIC-COOKIE-1";

// `xauth -q -f FILE add DISPLAY . HEX`, waited for; true when it succeeded.
bool addCookie(const std::string& file, const std::string& display, const std::string& hex) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string words[] = {"xauth", "-q", "-f", file, "add", display, ".", hex};
    char* arguments[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                         words[4].data(), words[5].data(), words[6].data(), words[7].data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, "xauth", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

} // namespace

XWindowWatcher::XWindowWatcher(Authority authority) {
    if (authority == Authority::checked) {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kw-xauth-XXXXXX";
        if (!::mkdtemp(folder.data())) throw std::runtime_error("no folder for the X authority file");
        authorityFolder_ = folder;
        authorityFile_ = folder + "/Xauthority";
        cookie_.resize(16);
        if (::getrandom(cookie_.data(), cookie_.size(), 0) != static_cast<ssize_t>(cookie_.size())) {
            this->~XWindowWatcher();
            throw std::runtime_error("no random bytes for the X cookie");
        }
        // The server takes every cookie of its file whatever display it names; clients look for
        // their own display's entry, added once the server has named its number.
        if (!addCookie(authorityFile_, ":0", hexOf(cookie_))) {
            this->~XWindowWatcher();
            throw std::runtime_error("xauth could not write the X cookie");
        }
    }

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for Xvfb");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end becomes descriptor 3 of Xvfb (dup2 clears close-on-exec there).
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> arguments = {const_cast<char*>("Xvfb"),   const_cast<char*>("-displayfd"),
                                    const_cast<char*>("3"),      const_cast<char*>("-screen"),
                                    const_cast<char*>("0"),      const_cast<char*>("1600x1200x24"),
                                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp")};
    if (!authorityFile_.empty()) {
        arguments.push_back(const_cast<char*>("-auth"));
        arguments.push_back(authorityFile_.data());
    }
    arguments.push_back(nullptr);
    const int spawned = ::posix_spawnp(&server_, "Xvfb", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        server_ = -1;
        throw std::runtime_error("Xvfb could not be started");
    }
    const std::string number = readDisplayNumber(pipeEnds[0], std::chrono::seconds(30));
    ::close(pipeEnds[0]);
    if (number.empty()) {
        this->~XWindowWatcher();
        throw std::runtime_error("Xvfb named no display");
    }
    display_ = ":" + number;
    if (!authorityFile_.empty() && !addCookie(authorityFile_, display_, hexOf(cookie_))) {
        this->~XWindowWatcher();
        throw std::runtime_error("xauth could not write the cookie of " + display_);
    }
    if (authorityFile_.empty()) {
        connection_ = xcb_connect(display_.c_str(), nullptr);
    } else {
        xcb_auth_info_t cookie{static_cast<int>(sizeof cookieProtocol - 1), const_cast<char*>(cookieProtocol),
                               static_cast<int>(cookie_.size()), cookie_.data()};
        connection_ = xcb_connect_to_display_with_auth_info(display_.c_str(), &cookie, nullptr);
    }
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
    if (!authorityFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(authorityFolder_, ignored);
        authorityFolder_.clear();
    }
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
