// The quit signals wait for the one thread that takes them: sent to the process or to that thread,
// one is seen waiting there until it is taken, once. A thread that did not block them and catches
// one hands it on to that thread.
//
// Each case runs in a process of its own (the test program run again for that case alone, as
// gtest's death tests do): a thread left by another test that does not block the signals would
// take a signal sent to the process before the case could look.

#include "Platform/QuitSignals.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kw::platform {
namespace {

using namespace std::chrono_literals;

bool readable(int descriptor, std::chrono::milliseconds limit) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1 && (entry.revents & POLLIN) != 0;
}

// Runs `steps` and ends the process: 0 when they held, else 1 with what failed on standard error.
[[noreturn]] void endWith(const std::function<std::string()>& steps) {
    const std::string failed = steps();
    if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
    std::fflush(nullptr);
    std::_Exit(failed.empty() ? 0 : 1);
}

class QuitSignalsTests : public ::testing::Test {
protected:
    QuitSignalsTests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitSignalsTests, ASignalWaitsUntilItIsTakenOnce) {
    struct Case {
        const char* name;
        std::function<int()> send;
    };
    const Case cases[] = {
        {"SIGTERM to this thread", [] { return ::raise(SIGTERM); }},
        {"SIGTERM to the process", [] { return ::kill(::getpid(), SIGTERM); }},
        {"SIGINT to the process", [] { return ::kill(::getpid(), SIGINT); }},
        {"both, twice", [] { return ::kill(::getpid(), SIGTERM) | ::raise(SIGINT) | ::kill(::getpid(), SIGTERM); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(endWith([&]() -> std::string {
                        QuitSignals signals;
                        if (signals.descriptor() < 0) return "no descriptor";
                        if (QuitSignals::waiting() || signals.take()) return "a signal waited before any was sent";
                        if (c.send() != 0) return "not sent";
                        if (!QuitSignals::waiting()) return "the signal sent is not seen waiting";
                        if (!readable(signals.descriptor(), 20s)) return "the descriptor never became readable";
                        if (!signals.take()) return "nothing was taken";
                        if (QuitSignals::waiting() || signals.take()) return "a signal was taken twice";
                        if (readable(signals.descriptor(), 0ms)) return "still readable";
                        return {};
                    }),
                    ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(QuitSignalsTests, AThreadThatDidNotBlockThemHandsTheSignalOn) {
    EXPECT_EXIT(endWith([]() -> std::string {
                    std::mutex lock;
                    std::condition_variable changed;
                    bool done = false;
                    // Made before the signals are blocked, as a library's thread made early would be;
                    // it waits where a ThreadSanitizer build runs a handler at once too.
                    std::thread early([&] {
                        std::unique_lock held(lock);
                        changed.wait(held, [&] { return done; });
                    });
                    QuitSignals signals;
                    std::string failed;
                    for (const int signal : {SIGTERM, SIGINT}) {
                        if (::pthread_kill(early.native_handle(), signal) != 0) failed = "not sent";
                        else if (!readable(signals.descriptor(), 20s) || !signals.take()) failed = "the signal was lost";
                        if (!failed.empty()) break;
                    }
                    {
                        const std::lock_guard held(lock);
                        done = true;
                    }
                    changed.notify_all();
                    early.join();
                    return failed;
                }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kw::platform
