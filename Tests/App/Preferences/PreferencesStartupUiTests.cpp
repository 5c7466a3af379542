// The GUI thread and the disk, with the real start-up: the same wiring as main() (preferences
// stores read before the window, the core's services, the shell, the window and its root view) on
// the offscreen platform, in a temporary home.
//
// The guard: this program interposes the C library's file calls (open, stat, mkdir, rename,
// unlink, flock, fcntl locks, …). While a test arms it, every such call that the main (GUI) thread
// makes on a path of the application's own (its support folder, data folder and preferences
// files) is recorded; the test fails on any. The toolkit and fontconfig read the system's and the
// home's caches for themselves: those paths are not the application's and are not watched.

#include "App/AppTesting.hpp"

#include "Compatibility/CompatibilityPreferences.hpp"
#include "DesignSystem/Appearance.hpp"
#include "Foundation/AtomicFile.hpp"
#include "MainWindow/MainView.hpp"
#include "Preferences/PreferencesStore.hpp"
#include "Shell/ApplicationShell.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/QuitCoordinator.hpp"
#include "Shell/RootView.hpp"
#include "Shell/StartupSequence.hpp"
#include "State/AppState.hpp"
#include "Support/LockHolder.hpp"
#include "Support/TempDir.hpp"
#include "Updates/AppUpdateCommands.hpp"
#include "Updates/WhatsNewController.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <dirent.h>
#include <execinfo.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// --- The guard ---------------------------------------------------------------------------------

// Under ThreadSanitizer the guard is left out: the sanitizer's runtime intercepts the same C
// library calls, and with both in place these tests hung. They then run the start-up under the
// sanitizer without the guard's record (scripts/tsan); every other build keeps the guard.
#if defined(__SANITIZE_THREAD__)
#define KW_DISK_GUARD 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KW_DISK_GUARD 0
#endif
#endif
#ifndef KW_DISK_GUARD
#define KW_DISK_GUARD 1
#endif

namespace diskguard {

std::atomic<bool> armed{false};
std::vector<std::string> watched;  // path prefixes; set while disarmed
std::vector<std::string> seen;     // written by the main thread only, while armed
thread_local bool busy = false;

bool onGuiThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

std::string pathOfDescriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void noteAt(const char* call, int dirfd, const char* path) {
    if (!armed.load(std::memory_order_acquire) || busy || path == nullptr || !onGuiThread()) return;
    busy = true;
    std::string full;
    if (path[0] == '/') {
        full = path;
    } else if (dirfd == AT_FDCWD) {
        char cwd[4096];
        full = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + path;
    } else {
        full = pathOfDescriptor(dirfd) + "/" + path;
    }
    for (const auto& prefix : watched) {
        if (full.rfind(prefix, 0) == 0) {
            seen.push_back(std::string(call) + " " + full);
            // KW_DISK_GUARD_TRACE=1 prints where each touch came from.
            if (std::getenv("KW_DISK_GUARD_TRACE") != nullptr) {
                void* frames[48];
                std::fprintf(stderr, "--- %s %s\n", call, full.c_str());
                ::backtrace_symbols_fd(frames, ::backtrace(frames, 48), 2);
            }
            break;
        }
    }
    busy = false;
}

void note(const char* call, const char* path) { noteAt(call, AT_FDCWD, path); }

void noteDescriptor(const char* call, int fd) {
    if (!armed.load(std::memory_order_acquire) || busy || !onGuiThread()) return;
    busy = true;
    const std::string path = pathOfDescriptor(fd);
    busy = false;
    if (!path.empty()) noteAt(call, AT_FDCWD, path.c_str());
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool isLockCommand(int command) {
    return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}

}  // namespace diskguard

#if KW_DISK_GUARD

#define KW_GUARD_OPEN(name)                                                                   \
    extern "C" int name(const char* path, int flags, ...) {                                  \
        mode_t mode = 0;                                                                      \
        if (flags & (O_CREAT | __O_TMPFILE)) {                                                \
            va_list arguments;                                                                \
            va_start(arguments, flags);                                                       \
            mode = static_cast<mode_t>(va_arg(arguments, int));                               \
            va_end(arguments);                                                                \
        }                                                                                     \
        diskguard::note(#name, path);                                                         \
        static const auto real = diskguard::next<int (*)(const char*, int, ...)>(#name);      \
        return real(path, flags, mode);                                                       \
    }
KW_GUARD_OPEN(open)
KW_GUARD_OPEN(open64)

#define KW_GUARD_OPENAT(name)                                                                 \
    extern "C" int name(int dirfd, const char* path, int flags, ...) {                       \
        mode_t mode = 0;                                                                      \
        if (flags & (O_CREAT | __O_TMPFILE)) {                                                \
            va_list arguments;                                                                \
            va_start(arguments, flags);                                                       \
            mode = static_cast<mode_t>(va_arg(arguments, int));                               \
            va_end(arguments);                                                                \
        }                                                                                     \
        diskguard::noteAt(#name, dirfd, path);                                                \
        static const auto real = diskguard::next<int (*)(int, const char*, int, ...)>(#name); \
        return real(dirfd, path, flags, mode);                                                \
    }
KW_GUARD_OPENAT(openat)
KW_GUARD_OPENAT(openat64)

extern "C" FILE* fopen(const char* path, const char* mode) {
    diskguard::note("fopen", path);
    static const auto real = diskguard::next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}
extern "C" FILE* fopen64(const char* path, const char* mode) {
    diskguard::note("fopen64", path);
    static const auto real = diskguard::next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}
extern "C" DIR* opendir(const char* path) {
    diskguard::note("opendir", path);
    static const auto real = diskguard::next<DIR* (*)(const char*)>("opendir");
    return real(path);
}

#define KW_GUARD_PATH_CALL(result, name, call, ...)                                          \
    {                                                                                         \
        diskguard::note(#name, path);                                                         \
        static const auto real = diskguard::next<result(*)(__VA_ARGS__)>(#name);              \
        return real call;                                                                     \
    }
extern "C" int stat(const char* __restrict path, struct stat* __restrict info) noexcept
    KW_GUARD_PATH_CALL(int, stat, (path, info), const char*, struct stat*)
extern "C" int stat64(const char* __restrict path, struct stat64* __restrict info) noexcept
    KW_GUARD_PATH_CALL(int, stat64, (path, info), const char*, struct stat64*)
extern "C" int lstat(const char* __restrict path, struct stat* __restrict info) noexcept
    KW_GUARD_PATH_CALL(int, lstat, (path, info), const char*, struct stat*)
extern "C" int lstat64(const char* __restrict path, struct stat64* __restrict info) noexcept
    KW_GUARD_PATH_CALL(int, lstat64, (path, info), const char*, struct stat64*)
extern "C" int access(const char* path, int mode) noexcept
    KW_GUARD_PATH_CALL(int, access, (path, mode), const char*, int)
extern "C" int mkdir(const char* path, mode_t mode) noexcept
    KW_GUARD_PATH_CALL(int, mkdir, (path, mode), const char*, mode_t)
extern "C" int unlink(const char* path) noexcept KW_GUARD_PATH_CALL(int, unlink, (path), const char*)
extern "C" int rmdir(const char* path) noexcept KW_GUARD_PATH_CALL(int, rmdir, (path), const char*)
extern "C" int remove(const char* path) noexcept KW_GUARD_PATH_CALL(int, remove, (path), const char*)
extern "C" int rename(const char* path, const char* to) noexcept
    KW_GUARD_PATH_CALL(int, rename, (path, to), const char*, const char*)

#define KW_GUARD_AT_CALL(result, name, call, ...)                                            \
    {                                                                                         \
        diskguard::noteAt(#name, dirfd, path);                                                \
        static const auto real = diskguard::next<result(*)(__VA_ARGS__)>(#name);              \
        return real call;                                                                     \
    }
extern "C" int fstatat(int dirfd, const char* __restrict path, struct stat* __restrict info, int flags) noexcept
    KW_GUARD_AT_CALL(int, fstatat, (dirfd, path, info, flags), int, const char*, struct stat*, int)
extern "C" int fstatat64(int dirfd, const char* __restrict path, struct stat64* __restrict info, int flags) noexcept
    KW_GUARD_AT_CALL(int, fstatat64, (dirfd, path, info, flags), int, const char*, struct stat64*, int)
extern "C" int statx(int dirfd, const char* __restrict path, int flags, unsigned int mask,
                     struct statx* __restrict info) noexcept
    KW_GUARD_AT_CALL(int, statx, (dirfd, path, flags, mask, info), int, const char*, int, unsigned int, struct statx*)
extern "C" int faccessat(int dirfd, const char* path, int mode, int flags) noexcept
    KW_GUARD_AT_CALL(int, faccessat, (dirfd, path, mode, flags), int, const char*, int, int)
extern "C" int mkdirat(int dirfd, const char* path, mode_t mode) noexcept
    KW_GUARD_AT_CALL(int, mkdirat, (dirfd, path, mode), int, const char*, mode_t)
extern "C" int unlinkat(int dirfd, const char* path, int flags) noexcept
    KW_GUARD_AT_CALL(int, unlinkat, (dirfd, path, flags), int, const char*, int)
extern "C" int renameat(int dirfd, const char* path, int todirfd, const char* to) noexcept
    KW_GUARD_AT_CALL(int, renameat, (dirfd, path, todirfd, to), int, const char*, int, const char*)
extern "C" int renameat2(int dirfd, const char* path, int todirfd, const char* to, unsigned int flags) noexcept
    KW_GUARD_AT_CALL(int, renameat2, (dirfd, path, todirfd, to, flags), int, const char*, int, const char*, unsigned int)

extern "C" int flock(int fd, int operation) noexcept {
    diskguard::noteDescriptor("flock", fd);
    static const auto real = diskguard::next<int (*)(int, int)>("flock");
    return real(fd, operation);
}

#define KW_GUARD_FCNTL(name)                                                                  \
    extern "C" int name(int fd, int command, ...) {                                          \
        va_list arguments;                                                                    \
        va_start(arguments, command);                                                         \
        void* argument = va_arg(arguments, void*);                                            \
        va_end(arguments);                                                                    \
        if (diskguard::isLockCommand(command)) diskguard::noteDescriptor(#name, fd);          \
        static const auto real = diskguard::next<int (*)(int, int, ...)>(#name);              \
        return real(fd, command, argument);                                                   \
    }
KW_GUARD_FCNTL(fcntl)
KW_GUARD_FCNTL(fcntl64)

#endif  // KW_DISK_GUARD

// --- The tests ---------------------------------------------------------------------------------

namespace kw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string suite(CompatibilityPreferences::appSuiteName);

// Ends the program with a message when a step has not come back within its time-out, so a hang
// (the GUI thread waiting for a lock for ever) is a failure instead of a stuck test run.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
        thread_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                std::fprintf(stderr, "FAILED: %s did not come back within %lld s\n", what_.c_str(),
                             static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        {
            const std::lock_guard guard(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// Runs the event loop until `condition` holds or `limit` passes; whether it holds.
bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A temporary home: the application's folders, its preferences folder and the environment that
// points the real services there.
class TemporaryHome {
public:
    TemporaryHome() {
        for (const char* sub : {"home", "config", "data", "cache", "support"}) fs::create_directories(root / sub);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("HALVORN_SUPPORT_ROOT", (root / "support").c_str(), 1);
        diskguard::watched = {(root / "support").string(), (root / "data" / "Kestrelwick").string(),
                              (root / "home" / "Library").string(), (config() / "org.halvorn").string(),
                              (config() / ".org.halvorn").string()};
    }
    fs::path config() const { return root / "config"; }

    kw::test::TempDir root{"gui-disk-guard"};
};

// The application as main() wires it, up to its window.
class RunningApplication {
public:
    explicit RunningApplication(PreferencesStore::Options options = {}) {
        appPreferences = PreferencesStore::open(suite, options);
        windowPreferences = PreferencesStore::open(suite + ".window", options);
        startupServices =
            AppState::Services::real(std::make_shared<UserDefaults>(appPreferences->defaults()), signInHelpers);
    }

    // From here on everything runs on the GUI thread as the application does after its load.
    void openWindow() {
        shell = std::make_unique<ApplicationShell>(std::vector<std::string>{"kestrelwick"}, startupServices);
        preferences = shell->services().defaults;
        appearance = std::make_unique<AppearanceController>(*preferences);
        appearance->apply();
        window = std::make_unique<MainWindow>(MainWindow::Commands{
            shell->updateCommands(), shell->whatsNew(), std::make_shared<UserDefaults>(windowPreferences->defaults()),
            [](const QUrl&) { return true; }, [this] { shell->quitCoordinator().requestQuit(); }, false});
        window->show();
        // What the models' start-up reads from the disk comes from the worker, then the models.
        shell->gatherStartupFacts([this] {
            root = new RootView({shell->models().state(), shell->models().launchers(), shell->updateCommands(),
                                 shell->whatsNew(), preferences, QUrl()},
                                true);
            window->setCentralWidget(root);
            shell->openWindow(window.get());
            if (shell->startup()) root->follow(*shell->startup());
        });
    }

    // The window closes (its place is kept), which quits through the orderly shutdown.
    bool quit(std::chrono::milliseconds limit) {
        window->close();
        return processEventsUntil([this] { return !shell->quitCoordinator().isShuttingDown(); }, limit);
    }

    SignInHelperWatches signInHelpers;
    std::shared_ptr<PreferencesStore> appPreferences;
    std::shared_ptr<PreferencesStore> windowPreferences;
    AppState::Services startupServices;
    std::unique_ptr<ApplicationShell> shell;
    std::shared_ptr<UserDefaults> preferences;
    std::unique_ptr<AppearanceController> appearance;
    std::unique_ptr<MainWindow> window;
    RootView* root = nullptr;
};

// Start-up, a poll, a screen switch, preference changes and the quit: the GUI thread touches none of the
// application's files and takes no file lock; the stores write everything on their workers.
TEST(PreferencesStartupUiTests, TheGuiThreadNeverTouchesTheApplicationsFiles) {
    test::application();
    TemporaryHome home;
    // A stored file from an earlier run, read once before the window.
    UserDefaults earlier(suite, home.config());
    earlier.setString(StringPreferenceKey{"engineOverride"}, "dxmt");
    earlier.setString(appearancePreferenceKey, "light");

    Watchdog watchdog(180s, "the guarded start-up, poll, screen switch and quit");
    RunningApplication app;
    diskguard::seen.clear();
    diskguard::armed = true;

    app.openWindow();
    ASSERT_TRUE(processEventsUntil([&] { return app.root != nullptr; }, 60s));
    AppState& state = app.shell->models().state();
    EXPECT_EQ(state.toolkit().engineOverride, EngineOverride::dxmt);
    EXPECT_EQ(app.appearance->preference(), AppearancePreference::light);
    // The start-up's background answers come back and are applied on the GUI thread.
    processEventsUntil([] { return false; }, 2s);

    // A screen switch: the main view asks its preferences at every switch.
    state.setPhase(AppPhase::main);
    ASSERT_NE(app.root->mainView(), nullptr);
    app.root->mainView()->openSettings(SettingsSection::general);
    EXPECT_EQ(app.root->mainView()->screen(), MainView::Screen::settings);
    app.root->mainView()->closeSettings();
    EXPECT_EQ(app.root->mainView()->screen(), MainView::Screen::launcherHome);
    // A poll and the refreshes a screen asks for: their answers are applied on the GUI thread.
    state.pollSteamNow();
    state.refreshRuntimeInfo();
    state.refreshGPTK();
    state.refreshGraphicsComponentStatuses();
    processEventsUntil([] { return false; }, 2s);
    // Preference writes from the screens.
    app.appearance->setPreference(AppearancePreference::dark);
    CompatibilityUserOverride chosen;
    chosen.graphicsStack = GraphicsStack::dxvk;
    state.setCompatibilityOverride(chosen, 70);

    ASSERT_TRUE(app.quit(120s));
    // What main() does once the event loop has ended: the bounded wait for the last writes.
    EXPECT_TRUE(app.windowPreferences->close());
    EXPECT_TRUE(app.appPreferences->close());
    diskguard::armed = false;

    std::string touches;
    for (const auto& line : diskguard::seen) touches += "\n  " + line;
    EXPECT_TRUE(touches.empty()) << "the GUI thread touched the application's files:" << touches;

    // Everything reached the disk, in the file-backed format.
    UserDefaults after(suite, home.config());
    EXPECT_EQ(after.string(appearancePreferenceKey), "dark");
    EXPECT_EQ(after.string(StringPreferenceKey{"engineOverride"}), "dxmt");
    EXPECT_TRUE(after.data(CompatibilityPreferences::overridesKey).has_value());
    EXPECT_TRUE(UserDefaults(suite + ".window", home.config()).contains("window.geometry"));
}

// Another process holds the preferences lock for the whole start: the window still comes up, the
// screens' changes are there at once, and they reach the disk once the lock is free.
TEST(PreferencesStartupUiTests, TheWindowComesUpWhileAnotherProcessHoldsThePreferencesLock) {
    test::application();
    TemporaryHome home;
    std::optional<kw::test::LockHolder> holder(
        std::in_place, FileUserDefaultsStorage::lockFile(home.config() / (suite + ".json"), suite));

    Watchdog watchdog(120s, "the start-up while another process holds the preferences lock");
    RunningApplication app;
    app.openWindow();
    ASSERT_TRUE(processEventsUntil([&] { return app.root != nullptr; }, 60s));
    app.appearance->setPreference(AppearancePreference::dark);
    EXPECT_EQ(app.appearance->preference(), AppearancePreference::dark);
    EXPECT_FALSE(app.appPreferences->flush(100ms));

    holder.reset();
    EXPECT_TRUE(app.appPreferences->flush(60s));
    EXPECT_EQ(UserDefaults(suite, home.config()).string(appearancePreferenceKey), "dark");
    ASSERT_TRUE(app.quit(120s));
}

// Each kind of damaged preferences file: the window still comes up on defaults, with one line
// saying what happened, and the file kept aside.
TEST(PreferencesStartupUiTests, ADamagedPreferencesFileStillGivesAWindow) {
    test::application();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases{
        {"random bytes", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "\x93\x01\xff{garbage"; }},
        {"truncated", [](const fs::path& f) { std::ofstream(f) << "{\"appearance.preference\": {\"string\": \"da"; }},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"over 4 MiB", [](const fs::path& f) { std::ofstream(f) << std::string(storedRecordLimitBytes + 1, ' '); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kw::test::TempDir folder("damaged-window");
        c.make(folder / (suite + ".json"));
        c.make(folder / (suite + ".window.json"));
        std::vector<std::string> lines;
        PreferencesStore::Options options;
        options.folder = folder.path();
        options.log = [&lines](const std::string& line) { lines.push_back(line); };
        Watchdog watchdog(60s, std::string("the window over a damaged preferences file (") + c.name + ")");
        const auto appPreferences = PreferencesStore::open(suite, options);
        const auto windowPreferences = PreferencesStore::open(suite + ".window", options);
        EXPECT_EQ(lines.size(), 2u);
        EXPECT_EQ(appPreferences->loaded(), PreferencesStore::Loaded::damaged);
        EXPECT_TRUE(appPreferences->setAside().has_value());
        EXPECT_TRUE(windowPreferences->setAside().has_value());

        AppearanceController appearance(appPreferences->defaults());
        appearance.apply();
        EXPECT_EQ(appearance.preference(), AppearancePreference::system);
        AppUpdateCommands updates;
        WhatsNewController whatsNew;
        MainWindow window({updates, whatsNew, std::make_shared<UserDefaults>(windowPreferences->defaults()),
                           [](const QUrl&) { return true; }, [] {}, false});
        window.show();
        EXPECT_TRUE(processEventsUntil([&] { return window.isVisible(); }, 30s));
        EXPECT_EQ(window.size(), MainWindow::defaultSize);
        window.close();
    }
}

}  // namespace
}  // namespace kw::app
