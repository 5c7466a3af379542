// One program per person's data, from the application's side: a later start is answered from the
// event loop (the window brought back, or "quitting"), a peer that does not ask rightly is closed
// unanswered, a start once the loop is over waits for the end, a start that cannot take the place
// safely does not start and says so in a message box, closing the window quits only when nothing
// runs that a later start would want back and a program left without a window quits once nothing
// runs, and a program on its way out (a relaunch, a SIGTERM not taken yet) never tells a later
// start that its window is shown.

#include "App/AppTesting.hpp"
#include "App/State/FakeServices.hpp"

#include "LauncherManagement/LauncherModel.hpp"
#include "Shell/ApplicationShell.hpp"
#include "Shell/InstanceHandOver.hpp"
#include "Shell/QuitCoordinator.hpp"
#include "Support/TempDir.hpp"
#include "Updates/AppUpdateController.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HandOver;

bool eventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A later start on another thread, as another process would be: its status and its line.
struct LaterStart {
    std::future<InstanceClaim::Outcome> outcome;
    std::FILE* errors = std::tmpfile();
    ~LaterStart() { std::fclose(errors); }
    std::string printed() {
        std::fflush(errors);
        std::rewind(errors);
        std::string text;
        for (int c = std::fgetc(errors); c != EOF; c = std::fgetc(errors)) text.push_back(static_cast<char>(c));
        return text;
    }
};

class InstanceHandOverUiTests : public ::testing::Test {
protected:
    InstanceHandOverUiTests() {
        application();
        place = platform::instancePlaceIn(folder.path(), folder / "support", folder / "config");
    }

    platform::FirstInstance first(uid_t owner = ::getuid()) {
        auto claimed = InstanceClaim::claimAt(place, 1s, 1s, stderr, owner);
        EXPECT_TRUE(claimed.first);
        EXPECT_FALSE(claimed.exitStatus);
        return std::move(*claimed.first);
    }

    std::unique_ptr<LaterStart> startAgain(std::chrono::milliseconds answerLimit = 10s,
                                           std::chrono::milliseconds endLimit = 1s) {
        auto later = std::make_unique<LaterStart>();
        later->outcome = std::async(std::launch::async, [this, answerLimit, endLimit, errors = later->errors] {
            return InstanceClaim::claimAt(place, answerLimit, endLimit, errors);
        });
        return later;
    }

    // A raw peer that says `bytes` and waits for the first program to hang up; what it was told.
    std::optional<std::string> sayAndListen(const std::string& bytes) {
        const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, place.endpoint.c_str());
        EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (!bytes.empty()) {
            EXPECT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        }
        std::string told;
        bool hungUp = false;
        eventsUntil(
            [&] {
                char buffer[64];
                const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got > 0) told.append(buffer, static_cast<size_t>(got));
                // A close with the peer's bytes still unread resets the connection.
                hungUp = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                return hungUp;
            },
            InstanceHandOver::peerLimit + 5s);
        ::close(peer);
        if (!hungUp) return std::nullopt;
        return told;
    }

    // The application's shell on fake services whose Steam client runs or not.
    struct Shell {
        SignInHelperWatches signInHelpers;
        kw::test::TempSupportRoot root{"handover-shell"};
        kw::test::TempDir prefs{"handover-prefs"};
        std::shared_ptr<FakeLaunchServices> launch = std::make_shared<FakeLaunchServices>();
        std::unique_ptr<ApplicationShell> shell;
        explicit Shell(bool steamRunning) {
            launch->clientRunning = steamRunning;
            AppState::Services services{launch,
                                        std::make_shared<FakeSetupServices>(),
                                        std::make_shared<FakeGraphicsServices>(),
                                        std::make_shared<FakeEpicServices>(),
                                        std::make_shared<FakeHostServices>(),
                                        std::make_shared<FakeWorkspaceServices>(),
                                        std::make_shared<UserDefaults>("handover-tests", prefs.path()),
                                        nullptr,
                                        std::make_shared<SteamLaunchServices>(signInHelpers),
                                        std::nullopt,
                                        OutsideWorld{}};
            shell = std::make_unique<ApplicationShell>(std::vector<std::string>{"kestrelwick"}, services);
        }
        ApplicationShell* operator->() { return shell.get(); }
        // The window open and the models' first looks in: Steam as the fake says, the launcher
        // library loaded (until then it is busy importing an older library).
        bool open(QWidget& window) {
            shell->openWindow(&window);
            return steamSeen();
        }
        bool steamSeen() {
            shell->models().state().pollSteamNow();
            return eventsUntil([&] {
                return shell->models().state().steam().isSteamRunning == launch->clientRunning &&
                       shell->models().launchers().library().hasLoaded && !shell->models().launchers().operation().busy;
            });
        }
        bool quitEnds() {
            return eventsUntil([&] { return shell->quitCoordinator().hasBegun() && !shell->quitCoordinator().isShuttingDown(); },
                               60s);
        }
    };

    kw::test::ShortTempDir folder{"kw-handover"};
    platform::InstancePlace place;
};

// A later start is answered from the event loop: the window comes back from wherever it went and
// the start ends with 0, or it is told the program is quitting and ends with 75; either way with
// one line saying so.
TEST_F(InstanceHandOverUiTests, ALaterStartIsAnsweredFromTheEventLoop) {
    struct Case {
        const char* name;
        std::function<void(QWidget&)> before;
        bool quitting;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"window closed", [](QWidget& w) { w.close(); }, false, 0, "is already running: its window is shown again"},
        {"window minimised", [](QWidget& w) { w.showMinimized(); }, false, 0, "its window is shown again"},
        {"window open", [](QWidget&) {}, false, 0, "its window is shown again"},
        {"quitting", [](QWidget& w) { w.close(); }, true, InstanceClaim::quittingStatus, "is still quitting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.show();
        c.before(window);
        int shown = 0;
        InstanceHandOver handOver(first(), [&] {
            if (c.quitting) return HandOver::quitting;
            ++shown;
            InstanceHandOver::bringBack(window);
            return HandOver::shown;
        });
        auto later = startAgain();
        ASSERT_TRUE(eventsUntil([&] { return later->outcome.wait_for(0s) == std::future_status::ready; }));
        const auto outcome = later->outcome.get();
        EXPECT_FALSE(outcome.first);
        EXPECT_EQ(outcome.exitStatus, c.status);
        EXPECT_NE(later->printed().find(c.line), std::string::npos) << later->printed();
        EXPECT_EQ(shown, c.quitting ? 0 : 1);
        EXPECT_EQ(window.isVisible(), !c.quitting);
        if (!c.quitting) {
            EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
        }
    }
}

// What is not the one request, whole and in time, is closed unanswered and shows nothing; the
// program goes on answering the next start.
TEST_F(InstanceHandOverUiTests, APeerThatDoesNotAskRightlyIsClosedUnanswered) {
    int shown = 0;
    InstanceHandOver handOver(first(), [&] {
        ++shown;
        return HandOver::shown;
    });
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"another request", "quit\n"},
        {"the request twice in one go", "show-window\nshow-window\n"},
        {"too long", std::string(200, 's')},
        {"nothing", ""},
        {"half the request", "show-wi"},
    };
    int refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto told = sayAndListen(c.bytes);
        ASSERT_TRUE(told) << "the peer was never hung up on";
        EXPECT_EQ(*told, "");
        EXPECT_EQ(handOver.refusedPeers(), ++refused);
    }
    EXPECT_EQ(shown, 0);
    auto later = startAgain();
    ASSERT_TRUE(eventsUntil([&] { return later->outcome.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(later->outcome.get().exitStatus, 0);
    EXPECT_EQ(shown, 1);
}

// A start by another user is closed unheard: it shows nothing and that start ends, non-zero and
// saying so, within its limit.
TEST_F(InstanceHandOverUiTests, AStartOfAnotherUserIsRefused) {
    int shown = 0;
    InstanceHandOver handOver(first(::getuid() + 1), [&] {
        ++shown;
        return HandOver::shown;
    });
    auto later = startAgain(1500ms);
    ASSERT_TRUE(eventsUntil([&] { return later->outcome.wait_for(0s) == std::future_status::ready; }));
    const auto outcome = later->outcome.get();
    EXPECT_EQ(outcome.exitStatus, InstanceClaim::noAnswerStatus);
    EXPECT_NE(later->printed().find("did not answer within 2 seconds"), std::string::npos) << later->printed();
    EXPECT_EQ(shown, 0);
    EXPECT_GE(handOver.refusedPeers(), 1);
}

// A start while the program quits follows it, as the updater's start of the new program does:
// told "quitting" from the event loop, or finding nobody listening once the loop is over, it
// waits for the program's end and then takes the place. Nobody listening and no end within the
// limit is said as no answer.
TEST_F(InstanceHandOverUiTests, AStartDuringAQuitWaitsForTheEndAndTakesThePlace) {
    for (const bool loopOver : {false, true}) {
        SCOPED_TRACE(loopOver ? "the loop is over" : "the loop answers");
        bool asked = false;
        auto handOver = std::make_unique<InstanceHandOver>(first(), [&] {
            asked = true;
            return HandOver::quitting;
        });
        if (loopOver) {
            handOver->stopListening();
            EXPECT_FALSE(fs::exists(place.endpoint));
            EXPECT_EQ(startAgain(500ms, 500ms)->outcome.get().exitStatus, InstanceClaim::noAnswerStatus);
        }
        auto later = startAgain(10s, 10s);
        if (loopOver) {
            std::this_thread::sleep_for(200ms);
        } else {
            ASSERT_TRUE(eventsUntil([&] { return asked; }));
        }
        handOver.reset();
        const auto outcome = later->outcome.get();
        EXPECT_TRUE(outcome.first);
        EXPECT_FALSE(outcome.exitStatus);
    }
}

// Closing the window quits in order when nothing runs, or when no later start could bring the
// window back; while something runs and it could, the program goes on.
TEST_F(InstanceHandOverUiTests, ClosingTheWindowQuitsOnlyWhenNothingWouldBeWantedBack) {
    struct Case {
        const char* name;
        bool steamRunning;
        bool windowCanReturn;
        bool quits;
    };
    const Case cases[] = {
        {"nothing runs", false, true, true},
        {"Steam runs", true, true, false},
        {"Steam runs, nothing listens", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell(c.steamRunning);
        shell->setWindowCanReturn(c.windowCanReturn);
        QWidget window;
        ASSERT_TRUE(shell.open(window));
        window.close();
        shell->lastWindowClosed();
        EXPECT_EQ(shell->quitCoordinator().hasBegun(), c.quits);
        if (c.quits) {
            EXPECT_TRUE(shell.quitEnds());
        }
    }
}

// A program that went on without its window, because Steam ran, quits in order once Steam and
// everything of its bottle have ended, as the close would have; brought back by a later start
// before that, it stays for its window.
TEST_F(InstanceHandOverUiTests, AProgramWithoutAWindowQuitsOnceNothingRuns) {
    for (const bool broughtBack : {false, true}) {
        SCOPED_TRACE(broughtBack ? "the window was brought back" : "no window");
        Shell shell(true);
        shell->setWindowCanReturn(true);
        QWidget window;
        ASSERT_TRUE(shell.open(window));
        window.close();
        shell->lastWindowClosed();
        ASSERT_FALSE(shell->quitCoordinator().hasBegun());
        if (broughtBack) {
            EXPECT_EQ(shell->answerLaterStart(window), HandOver::shown);
        }
        shell.launch->clientRunning = false;
        ASSERT_TRUE(shell.steamSeen());
        if (!broughtBack) {
            EXPECT_TRUE(shell.quitEnds()) << "the program stayed without a window";
            continue;
        }
        EXPECT_FALSE(shell->quitCoordinator().hasBegun());
        EXPECT_TRUE(window.isVisible());
        // Its next close, with nothing running, quits.
        window.close();
        shell->lastWindowClosed();
        EXPECT_TRUE(shell.quitEnds());
    }
}

// The updater's relaunch starts the new program before this one's quit is posted: a new program
// that asks in between is told "quitting" and, once this program has ended, takes the place. When
// the new program could not be started, this one stays and answers "shown" again.
TEST_F(InstanceHandOverUiTests, AStartDuringTheRelaunchIsNeverToldTheWindowIsShown) {
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "the new program starts" : "it could not be started");
        Shell shell(false);
        QWidget window;
        std::atomic<int> heard{-1};
        auto handOver = std::make_unique<InstanceHandOver>(first(), [&] { return shell->answerLaterStart(window); });
        QObject::connect(handOver.get(), &InstanceHandOver::answered,
                         [&](HandOver answer) { heard = static_cast<int>(answer); });
        std::unique_ptr<LaterStart> later;
        QtUpdateExecutor executor(shell->executors().gui, shell->executors().worker);
        // The new program asks, and is answered, before the thread that started it goes on to
        // post the quit (as on a busy machine).
        std::thread updater([&] {
            relaunchThenQuit(
                [&] {
                    later = startAgain(10s, 60s);
                    const auto deadline = std::chrono::steady_clock::now() + 20s;
                    while (heard < 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
                    return started;
                },
                executor, shell->relaunchQuit());
        });
        const bool answered = eventsUntil([&] { return heard >= 0; });
        updater.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(heard, static_cast<int>(HandOver::quitting));
        EXPECT_FALSE(window.isVisible());
        if (started) {
            ASSERT_TRUE(shell.quitEnds());
            handOver.reset();
            const auto outcome = later->outcome.get();
            EXPECT_TRUE(outcome.first) << "the new program ended: " << later->printed();
            continue;
        }
        // Nothing is posted; the program runs on and answers as before.
        heard = -1;
        auto again = startAgain();
        ASSERT_TRUE(eventsUntil([&] { return again->outcome.wait_for(0s) == std::future_status::ready; }));
        EXPECT_EQ(again->outcome.get().exitStatus, 0);
        EXPECT_EQ(heard, static_cast<int>(HandOver::shown));
        EXPECT_FALSE(shell->quitCoordinator().isGoingToQuit());
        // The start told "quitting" waits for this program's end, and takes the place then.
        handOver.reset();
        EXPECT_TRUE(later->outcome.get().first);
    }
}

// A SIGTERM sent before a later start asks, which the event loop has not taken yet, makes the
// answer "quitting", never "shown": that start waits for this program's end and takes the place.
// Here the signal is held pending on this thread, as it is while the system has not run anything
// for it yet (the program stopped and continued, the thread it picked not scheduled).
TEST_F(InstanceHandOverUiTests, AStartAfterASigtermIsNeverToldTheWindowIsShown) {
    // This thread's mask and the signals' dispositions come back as they were, and nothing
    // left pending is delivered by default.
    struct Restore {
        sigset_t quitSignals{}, mask{};
        struct sigaction term {}, interrupt {};
        Restore() {
            sigemptyset(&quitSignals);
            sigaddset(&quitSignals, SIGTERM);
            sigaddset(&quitSignals, SIGINT);
            ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            ::sigaction(SIGTERM, nullptr, &term);
            ::sigaction(SIGINT, nullptr, &interrupt);
        }
        ~Restore() {
            ::pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
            const timespec now{};
            while (::sigtimedwait(&quitSignals, nullptr, &now) > 0) {
            }
            ::sigaction(SIGTERM, &term, nullptr);
            ::sigaction(SIGINT, &interrupt, nullptr);
            ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        }
    } const restore;

    Shell shell(false);
    shell->quitCoordinator().installSignalHandlers();
    QWidget window;
    std::atomic<int> heard{-1};
    auto handOver = std::make_unique<InstanceHandOver>(first(), [&] { return shell->answerLaterStart(window); });
    QObject::connect(handOver.get(), &InstanceHandOver::answered,
                     [&](HandOver answer) { heard = static_cast<int>(answer); });
    ::pthread_sigmask(SIG_BLOCK, &restore.quitSignals, nullptr);
    ASSERT_EQ(::raise(SIGTERM), 0);
    auto later = startAgain(10s, 60s);
    ASSERT_TRUE(eventsUntil([&] { return heard >= 0; }));
    EXPECT_EQ(heard, static_cast<int>(HandOver::quitting));
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(shell.quitEnds()) << "the SIGTERM was never taken";
    handOver.reset();
    const auto outcome = later->outcome.get();
    EXPECT_TRUE(outcome.first) << "the later start ended: " << later->printed();
}

// Where the place cannot be taken safely, the start does not go on without it: it ends, non-zero,
// saying what to do, on its standard error and in a message box (naming the folder or the lock
// file, in plain text); a second start on that data does the same, so no two copies ever share
// it. The lock file is never followed: what a link names is left as it was, or not made.
TEST_F(InstanceHandOverUiTests, AStartThatCannotTakeThePlaceSafelyDoesNotStart) {
    struct Case {
        const char* name;
        bool atTheLock;  // planted at the lock file, else at the lock's folder
        std::function<void(const fs::path&)> plant;
        const char* said;
    };
    const Case cases[] = {
        {"a link", false, [](const fs::path& f) {
             fs::create_directory(f.parent_path() / "elsewhere");
             fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
         }, " is a link to somewhere else. Remove it; it is made anew"},
        {"open to others", false, [](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0777);
         }, " is open to other users. Make it yours alone (chmod 700 "},
        {"another user's", false, [](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0700);
             if (::chown(f.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
                 GTEST_SKIP() << "a folder cannot be given to another user here: " << std::strerror(errno);
         }, " belongs to another user. Remove it"},
        {"a lock that links to a file", true, [](const fs::path& f) {
             std::FILE* target = std::fopen((f.parent_path().parent_path() / "kept").c_str(), "w");
             ASSERT_NE(target, nullptr);
             std::fputs("kept", target);
             std::fclose(target);
             fs::create_symlink(f.parent_path().parent_path() / "kept", f);
         }, " is a link to somewhere else. Remove it; it is made anew"},
        {"a lock that links to nothing", true, [](const fs::path& f) {
             fs::create_symlink(f.parent_path().parent_path() / "made", f);
         }, " is a link to somewhere else. Remove it; it is made anew"},
        {"a lock that is a folder", true, [](const fs::path& f) { fs::create_directory(f); },
         " is a folder. Remove it; it is made anew"},
        {"a lock that is a pipe", true, [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         " is not a plain file (a pipe). Remove it; it is made anew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::test::ShortTempDir data{"kw-unsafe"};
        const fs::path support = data / "<b>support</b>";
        fs::create_directories(support);
        const fs::path planted =
            c.atTheLock ? platform::instancePlace(support, data / "config").lockFile : support / ".instance";
        c.plant(planted);
        if (::testing::Test::IsSkipped()) return;
        for (const char* start : {"first start", "second start"}) {
            SCOPED_TRACE(start);
            LaterStart errors;
            const auto outcome = InstanceClaim::claim(support, data / "config", errors.errors);
            EXPECT_FALSE(outcome.first);
            ASSERT_TRUE(outcome.exitStatus);
            EXPECT_NE(*outcome.exitStatus, 0);
            EXPECT_NE(errors.printed().find("it does not start"), std::string::npos) << errors.printed();
            EXPECT_NE(errors.printed().find(planted.string() + c.said), std::string::npos) << errors.printed();
            ASSERT_TRUE(outcome.unsafePlace);
            const auto box = InstanceClaim::unsafePlaceBox(*outcome.unsafePlace);
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            const std::string text = box->text().toStdString();
            for (const std::string& said : std::vector<std::string>{
                     "cannot make sure that it is the only copy running, so it does not start", planted.string() + c.said}) {
                EXPECT_NE(text.find(said), std::string::npos) << said << " is not in:\n" << text;
            }
        }
        EXPECT_FALSE(fs::exists(support / "made"));
        if (fs::exists(support / "kept")) {
            EXPECT_EQ(fs::file_size(support / "kept"), 4u);
        }
    }
}

}  // namespace
}  // namespace kw::app::test
