/*
 * Builds a private desktop session for a test: temporary folders, an X screen, a session bus and
 * an accessibility bus, whose addresses are handed to programs as environment lines. The
 * constructor brings these up in a fixed order, because the launcher of the accessibility bus
 * needs the session bus's address and that address arrives through a pipe. Both buses share one
 * process group, which the destructor ends as a whole. The methods that type, capture or look at
 * windows each open an X connection of their own and close it again, so they share no connection
 * state.
 */
#include "E2E/Support/Desktop.hpp"

#include "Support/PipeLine.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>

#include <xcb/xcb.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kw::e2e {
namespace {

namespace fs = std::filesystem;

// Qt's D-Bus classes expect an application object. One that already exists is kept; otherwise a
// static one is made, with argc and argv static too, since Qt holds on to references to them for
// the application's whole life.
void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "kwtest_E2E";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

xcb_atom_t atomNamed(xcb_connection_t* connection, const std::string& name) {
    // The 0 (only_if_exists off) makes the server create an atom it does not know yet, so
    // XCB_ATOM_NONE comes back only when the request itself failed.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The root's children whose WM_NAME is `name`, with whether each is mapped.
std::vector<std::pair<xcb_window_t, bool>> topLevelsNamed(xcb_connection_t* connection, const std::string& name) {
    std::vector<std::pair<xcb_window_t, bool>> found;
    // Only the first screen's root is looked at, and only its direct children: a window that a
    // window manager has wrapped in a frame would not be among them.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int index = 0; index < xcb_query_tree_children_length(tree); ++index) {
        // The length counts 32-bit units, so 256 reads at most 1024 bytes of the name. Any
        // property type is accepted, as programs store WM_NAME as STRING or as UTF8_STRING.
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, children[index], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (property) {
            // The value carries no terminating zero, so the string is built from its explicit
            // length.
            const std::string windowName(static_cast<const char*>(xcb_get_property_value(property)),
                                         static_cast<size_t>(xcb_get_property_value_length(property)));
            if (windowName == name) {
                xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, children[index]), nullptr);
                // Viewable means that the window and its ancestors are mapped. A window destroyed
                // since the tree was read gives no attributes and counts as not mapped.
                found.emplace_back(children[index], attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE);
                std::free(attributes);
            }
            std::free(property);
        }
    }
    std::free(tree);
    return found;
}

// Builds the null-terminated array that argv and envp must be: two strings give three pointers.
// The pointers borrow the strings' own buffers, so `strings` must outlive the result and stay
// unchanged until the spawn has returned.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

// The environment given is the child's whole environment; nothing of the test's own is added. The
// child is not waited for here: the caller owns the pid, and has to reap it and end its group.
pid_t spawnInGroup(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const fs::path& output) {
    // The program's name goes first, as argv[0]; `arguments` holds only what follows it.
    std::vector<std::string> argumentStore{program};
    argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentStore = environment;
    auto argv = pointers(argumentStore);
    auto envp = pointers(environmentStore);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending lets several programs write to one file in turn without erasing what came before.
    // Descriptor 2 is duplicated from 1 afterwards, since the actions run in order and 1 must
    // already be the file.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, so a signal to -pid reaches the
    // child and the descendants that stay in its group.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error(program + " could not be started");
    return pid;
}

// Members are built in their declared order, so folder_ is made under the usual base, and the
// lambda moves the base to /tmp just before runtime_ is made. It still holds while screen_ is
// constructed; the body then resets it.
Desktop::Desktop(const std::string& road)
    : folder_("e2e-" + road), runtime_([] {
          kw::test::setTempDirBase(fs::path("/tmp"));
          return "kw-run";
      }()) {
    kw::test::setTempDirBase(std::nullopt);
    ensureApplication();
    fs::create_directories(home());
    // The runtime directory must belong to its user alone, so the mode is replaced by 0700 instead
    // of being added to.
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);

    // The session bus: its address is the first line it prints.
    int pipeEnds[2];
    // Close-on-exec keeps both pipe ends out of every spawned program; the copy that adddup2 puts
    // on descriptor 1 loses the flag, so the bus can still print to it.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the session bus");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (folder() / "session-bus.log").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // With --nofork the spawned pid stays the daemon's own, which busGroup_ relies on both as a
    // pid to wait for and as a group id. unix:dir lets the daemon choose a socket name inside the
    // runtime folder, hence the need to read the address back.
    std::vector<std::string> arguments{"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                       "--address=unix:dir=" + runtime_.path().string()};
    auto argv = pointers(arguments);
    std::vector<std::string> environmentStore{"HOME=" + home().string(), "PATH=/usr/bin:/bin"};
    auto envp = pointers(environmentStore);
    const int spawned = ::posix_spawnp(&busGroup_, "dbus-daemon", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        busGroup_ = -1;
        throw std::runtime_error("dbus-daemon could not be started");
    }
    // The write end was closed on this side first, so a bus that dies without printing leaves the
    // pipe at its end, with no writer left to wait for.
    sessionBus_ = kw::test::readPipeLine(pipeEnds[0], std::chrono::seconds(20));
    ::close(pipeEnds[0]);
    if (sessionBus_.empty()) throw std::runtime_error("the session bus named no address");

    // The accessibility bus, started by its launcher on the session bus; it stays in the bus's
    // process group so that both end together.
    const fs::path launcher = "/usr/libexec/at-spi-bus-launcher";
    // environment() includes the session bus's address, so it can be called only once sessionBus_
    // has been read.
    std::vector<std::string> launcherEnvironment = environment();
    {
        std::vector<std::string> launcherArguments{launcher.string(), "--launch-immediately"};
        auto launcherArgv = pointers(launcherArguments);
        auto launcherEnvp = pointers(launcherEnvironment);
        posix_spawn_file_actions_t launcherActions;
        posix_spawn_file_actions_init(&launcherActions);
        posix_spawn_file_actions_addopen(&launcherActions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&launcherActions, 1, (folder() / "accessibility-bus.log").c_str(),
                                         O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&launcherActions, 1, 2);
        posix_spawnattr_t launcherAttributes;
        posix_spawnattr_init(&launcherAttributes);
        posix_spawnattr_setflags(&launcherAttributes, POSIX_SPAWN_SETPGROUP);
        // Joins the bus's group instead of opening a new one. That group still exists, as its
        // leader has not been reaped. The launcher's pid is not kept, because the destructor
        // reaches it through the group.
        posix_spawnattr_setpgroup(&launcherAttributes, busGroup_);
        pid_t pid = -1;
        const int started = ::posix_spawn(&pid, launcher.c_str(), &launcherActions, &launcherAttributes,
                                          launcherArgv.data(), launcherEnvp.data());
        posix_spawn_file_actions_destroy(&launcherActions);
        posix_spawnattr_destroy(&launcherAttributes);
        if (started != 0) throw std::runtime_error("at-spi-bus-launcher could not be started");
    }
    // Qt keeps connections by name for the whole process, so each desktop needs its own: test
    // process 120 with bus 345 gives "session-120345".
    const QString connectionName = QStringLiteral("session-") + QString::number(::getpid()) + QString::number(busGroup_);
    QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(sessionBus_), connectionName);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (accessibilityBus_.empty() && std::chrono::steady_clock::now() < deadline) {
        // The launcher may not have claimed its name yet, so an error or an empty reply is retried
        // after 100 ms. Each call waits at most 2 seconds and the deadline is checked between
        // calls, so the loop can run slightly past 30 seconds.
        const QDBusMessage reply = session.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress")), QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            accessibilityBus_ = reply.arguments().first().toString().toStdString();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The connection served only to ask for the address; it is dropped on success and failure
    // alike, before the check that may throw.
    QDBusConnection::disconnectFromBus(connectionName);
    if (accessibilityBus_.empty()) throw std::runtime_error("the accessibility bus did not start");
}

Desktop::~Desktop() {
    // The guard matters because the id is negated: -1 would turn into pid 1, and 0 would signal
    // the test's own group. SIGTERM goes to the whole group first, then the bus is waited for.
    if (busGroup_ > 0) {
        ::kill(-busGroup_, SIGTERM);
        int status = 0;
        ::waitpid(busGroup_, &status, 0);
        // Whatever of the group outlived the bus (the launcher, the registry).
        ::kill(-busGroup_, SIGKILL);
        // Reaps the remaining direct children in the group, such as the launcher, without
        // blocking: the loop stops when none has ended yet or none is left.
        while (::waitpid(-busGroup_, &status, WNOHANG) > 0) {
        }
    }
}

// This is a complete environment, not an addition to the caller's, so a program sees the session's
// display, buses and folders and not those of the machine running the tests.
std::vector<std::string> Desktop::environment() const {
    std::vector<std::string> environment{"HOME=" + home().string(),
                                         "DISPLAY=" + screen_.display(),
                                         "XAUTHORITY=" + screen_.authority(),
                                         "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_,
                                         "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                                         "PATH=/usr/local/bin:/usr/bin:/bin",
                                         "TMPDIR=/tmp",
                                         "LANG=C.UTF-8"};
    return environment;
}

// Keys go to whichever window has the keyboard focus, so the caller must have the right one
// focused. The call blocks for about 80 ms per key: ten keys take some 0.8 seconds.
void Desktop::typeKeys(const std::vector<unsigned long>& keysyms) {
    // libX11 and libXtst are loaded when a road types: the suite needs no development files of
    // them, only the libraries every X desktop has.
    static void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    // Static handles load each library once per process and are never closed, so the functions
    // looked up below stay valid.
    static void* xtest = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!x11 || !xtest) throw std::runtime_error("libX11 and libXtst are needed to type");
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    using FakeKeyEvent = int (*)(void*, unsigned, int, unsigned long);
    using Flush = int (*)(void*);
    // dlsym returns untyped addresses, so the hand-written types above must match Xlib's real
    // signatures; the compiler cannot check them.
    const auto open = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseDisplay>(::dlsym(x11, "XCloseDisplay"));
    const auto keycode = reinterpret_cast<KeysymToKeycode>(::dlsym(x11, "XKeysymToKeycode"));
    const auto flush = reinterpret_cast<Flush>(::dlsym(x11, "XFlush"));
    const auto fake = reinterpret_cast<FakeKeyEvent>(::dlsym(xtest, "XTestFakeKeyEvent"));
    if (!open || !close || !keycode || !flush || !fake) throw std::runtime_error("XTest cannot be reached");
    ::setenv("XAUTHORITY", screen_.authority().c_str(), 1);
    // Xlib finds the authority file through the process's environment, which is why XAUTHORITY is
    // set just before connecting. It is process-wide, so every method that connects sets it again
    // for its own screen.
    void* display = open(screen_.display().c_str());
    if (!display) throw std::runtime_error("the X server refused the keyboard");
    for (const unsigned long keysym : keysyms) {
        // A keysym is reduced to its physical key and no modifier is held, so on a usual layout
        // the keysyms for "A" and "a" press the same key and both type "a".
        const unsigned code = keycode(display, keysym);
        // Press (1), then release (0), each without delay. Xlib only queues them, so the flush
        // sends them out, and the pause gives the program time to react before the next key.
        fake(display, code, 1, 0);
        fake(display, code, 0, 0);
        flush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    close(display);
}

void Desktop::screenshot(const fs::path& png) {
    ::setenv("XAUTHORITY", screen_.authority().c_str(), 1);
    xcb_connection_t* connection = xcb_connect(screen_.display().c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // disconnected. Here a failure just leaves no picture instead of throwing.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // The plane mask ~0u asks for every bit of each pixel over the whole root window, so all that
    // is on the screen is captured.
    const auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root, 0, 0, root->width_in_pixels,
                                      root->height_in_pixels, ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr);
    if (reply) {
        // QImage wraps the reply's memory without copying it, so the image must be saved before
        // the reply is freed. Rows are taken as four bytes per pixel: a width of 1280 gives 5120
        // bytes per row.
        const QImage image(xcb_get_image_data(reply), root->width_in_pixels, root->height_in_pixels,
                           root->width_in_pixels * 4, QImage::Format_RGB32);
        fs::create_directories(png.parent_path());
        image.save(QString::fromStdString(png.string()));
        std::free(reply);
    }
    xcb_disconnect(connection);
}

bool Desktop::closeWindow(const std::string& name) {
    ::setenv("XAUTHORITY", screen_.authority().c_str(), 1);
    xcb_connection_t* connection = xcb_connect(screen_.display().c_str(), nullptr);
    bool sent = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_atom_t protocols = atomNamed(connection, "WM_PROTOCOLS");
        const xcb_atom_t deleteWindow = atomNamed(connection, "WM_DELETE_WINDOW");
        for (const auto& [window, mapped] : topLevelsNamed(connection, name)) {
            // Hidden windows of that name are passed over, so the result is also false when only
            // unmapped ones exist.
            if (!mapped) continue;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            // Format 32 makes the receiver read the data as 32-bit values. By the window-manager
            // convention the event's type is WM_PROTOCOLS, the first value names the request and
            // the second is a timestamp.
            event.format = 32;
            event.window = window;
            event.type = protocols;
            event.data.data32[0] = deleteWindow;
            event.data.data32[1] = XCB_CURRENT_TIME;
            // With an empty event mask the server delivers the event to the client that created
            // the window, whatever events that client selected.
            xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            sent = true;
        }
        // A request sent is not yet one the server has read: a client that hangs up first may be
        // closed with what it left unread, and a busy server reads late, so the close was dropped
        // now and then. A round trip returns once the server has handled everything before it.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    xcb_disconnect(connection);
    // True means that at least one window was asked, not that it has closed: the program may still
    // show a question or stay open. Use windowShows to see when it is gone.
    return sent;
}

bool Desktop::windowShows(const std::string& name) {
    ::setenv("XAUTHORITY", screen_.authority().c_str(), 1);
    xcb_connection_t* connection = xcb_connect(screen_.display().c_str(), nullptr);
    bool shows = false;
    // Several windows may share the name, and one mapped window is enough. A failed connection
    // answers false, the same as no window.
    if (!xcb_connection_has_error(connection))
        for (const auto& [window, mapped] : topLevelsNamed(connection, name)) shows = shows || mapped;
    xcb_disconnect(connection);
    return shows;
}

}  // namespace kw::e2e
