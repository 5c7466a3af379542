// The quit signals wait for the one thread that takes them: sent to the process or to that thread,
// one is seen waiting there until it is taken, once. A thread that did not block them and catches
// one hands it to the process and blocks them from then on.

#include "Platform/QuitSignals.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace kw::platform {
namespace {

using namespace std::chrono_literals;

class QuitSignalsTests : public ::testing::Test {
protected:
    QuitSignalsTests() {
        sigemptyset(&quitSignals_);
        sigaddset(&quitSignals_, SIGTERM);
        sigaddset(&quitSignals_, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask_);
        ::sigaction(SIGTERM, nullptr, &term_);
        ::sigaction(SIGINT, nullptr, &interrupt_);
    }
    // This thread's mask and the signals' dispositions as they were; nothing left pending is
    // delivered by default.
    ~QuitSignalsTests() override {
        ::pthread_sigmask(SIG_BLOCK, &quitSignals_, nullptr);
        const timespec now{};
        while (::sigtimedwait(&quitSignals_, nullptr, &now) > 0) {
        }
        ::sigaction(SIGTERM, &term_, nullptr);
        ::sigaction(SIGINT, &interrupt_, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

    static bool readable(int descriptor, std::chrono::milliseconds limit) {
        pollfd entry{descriptor, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1 && (entry.revents & POLLIN) != 0;
    }

private:
    sigset_t quitSignals_{}, mask_{};
    struct sigaction term_ {}, interrupt_ {};
};

TEST_F(QuitSignalsTests, ASignalWaitsUntilItIsTakenOnce) {
    QuitSignals signals;
    ASSERT_GE(signals.descriptor(), 0);
    EXPECT_FALSE(QuitSignals::waiting());
    EXPECT_FALSE(signals.take());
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
        ASSERT_EQ(c.send(), 0);
        ASSERT_TRUE(readable(signals.descriptor(), 20s));
        EXPECT_TRUE(QuitSignals::waiting());
        EXPECT_TRUE(signals.take());
        EXPECT_FALSE(QuitSignals::waiting());
        EXPECT_FALSE(signals.take());
        EXPECT_FALSE(readable(signals.descriptor(), 0ms));
    }
}

TEST_F(QuitSignalsTests, AThreadThatDidNotBlockThemHandsTheSignalToTheProcess) {
    std::promise<void> look;
    std::promise<bool> blocks;
    // Made before the signals are blocked, as a library's thread made early would be.
    std::thread early([&] {
        look.get_future().wait();
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        blocks.set_value(sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1);
    });
    QuitSignals signals;
    ASSERT_EQ(::pthread_kill(early.native_handle(), SIGTERM), 0);
    EXPECT_TRUE(readable(signals.descriptor(), 20s)) << "the signal was lost";
    EXPECT_TRUE(signals.take());
    look.set_value();
    EXPECT_TRUE(blocks.get_future().get());
    early.join();
}

}  // namespace
}  // namespace kw::platform
