// One program per person's data: the place where programs meet, who takes it, what a later start
// is answered, and what is said on the endpoint.

#include "Platform/SingleInstance.hpp"

#include "Support/LockHolder.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HandOver;

class SingleInstanceTests : public ::testing::Test {
protected:
    platform::InstancePlace place() { return platform::instancePlaceIn(parent.path(), parent / "support", parent / "config"); }

    // Answers one request on `first`'s endpoint with `answer`, as the first program's event loop does.
    static void answerOne(platform::FirstInstance& first, HandOver answer) {
        pollfd waiting{first.endpointDescriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
        auto peer = first.acceptPeer();
        ASSERT_TRUE(peer);
        std::string received;
        while (platform::readInstanceRequest(received) == platform::InstanceRequest::incomplete) {
            pollfd readable{peer->get(), POLLIN, 0};
            ASSERT_EQ(::poll(&readable, 1, 10000), 1);
            char buffer[16];
            const ssize_t got = ::recv(peer->get(), buffer, sizeof buffer, 0);
            ASSERT_GT(got, 0);
            received.append(buffer, static_cast<size_t>(got));
        }
        ASSERT_EQ(platform::readInstanceRequest(received), platform::InstanceRequest::showWindow);
        const std::string_view text = platform::instanceAnswerText(answer);
        ASSERT_EQ(::send(peer->get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }

    test::ShortTempDir parent{"kw-inst"};
};

// The words of the endpoint: only the one request, whole, is heard; anything else is refused as
// soon as it cannot grow into it.
TEST_F(SingleInstanceTests, OnlyTheOneRequestIsHeard) {
    using platform::InstanceRequest;
    struct Case {
        std::string received;
        InstanceRequest reading;
    };
    const Case cases[] = {
        {"", InstanceRequest::incomplete},
        {"show-", InstanceRequest::incomplete},
        {"show-window", InstanceRequest::incomplete},
        {"show-window\n", InstanceRequest::showWindow},
        {"show-window\nshow-window\n", InstanceRequest::refused},
        {"show-windows\n", InstanceRequest::refused},
        {"quit\n", InstanceRequest::refused},
        {std::string("show\0window\n", 12), InstanceRequest::refused},
        {"\n", InstanceRequest::refused},
        {std::string(65, 's'), InstanceRequest::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(platform::readInstanceRequest(c.received), c.reading);
    }
    EXPECT_EQ(platform::readInstanceAnswer("shown\n"), HandOver::shown);
    EXPECT_EQ(platform::readInstanceAnswer("quitting\n"), HandOver::quitting);
    for (const std::string line : {"shown", "Shown\n", "shown\nquitting\n", "", "\n"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(platform::readInstanceAnswer(line));
    }
    EXPECT_TRUE(platform::instanceAnswerText(HandOver::noAnswer).empty());
}

// The place is private to the user, one for two spellings of the same folders and another for
// other folders; a folder of ours that others may enter, or a link, is refused.
TEST_F(SingleInstanceTests, ThePlaceIsPrivateAndFollowsTheData) {
    const auto first = place();
    const fs::path folder = first.lockFile.parent_path();
    EXPECT_EQ(folder.parent_path(), parent.path());
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(first.endpoint.parent_path(), folder);

    fs::create_directories(parent / "support");
    const auto again = platform::instancePlaceIn(parent.path(), parent / "config/../support/.", parent / "config");
    EXPECT_EQ(again.endpoint, platform::instancePlaceIn(parent.path(), parent / "support", parent / "config").endpoint);
    EXPECT_NE(platform::instancePlaceIn(parent.path(), parent / "other", parent / "config").endpoint, first.endpoint);
    EXPECT_NE(platform::instancePlaceIn(parent.path(), parent / "support", parent / "other").endpoint, first.endpoint);

    struct Refused {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Refused refused[] = {
        {"open to others", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0755); }},
        {"a link to a private folder",
         [](const fs::path& f) {
             fs::create_directory(f.string() + "-target");
             ::chmod((f.string() + "-target").c_str(), 0700);
             fs::create_directory_symlink(f.string() + "-target", f);
         }},
        {"a file", [](const fs::path& f) { std::ofstream(f) << ""; }},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        test::ShortTempDir other("kw-inst");
        r.make(other / "kestrelwick-instance");
        EXPECT_THROW(platform::instancePlaceIn(other.path(), parent / "support", parent / "config"), platform::InstanceError);
    }
    const fs::path deep = parent / std::string(80, 'd');
    EXPECT_THROW(platform::instancePlaceIn(deep, parent / "support", parent / "config"), platform::InstanceError);
}

// What holds the place while a start asks: a program of this test (its hold, and a thread that
// plays its event loop) or another process.
struct Holder {
    std::optional<platform::FirstInstance> first;
    std::optional<test::LockHolder> otherProcess;
    std::thread loop;
    ~Holder() {
        if (loop.joinable()) loop.join();
    }
};

// Who takes the place and what a later start is told, each on a fresh place.
TEST_F(SingleInstanceTests, AStartTakesTheFreePlaceOrHearsTheProgramHoldingIt) {
    const auto take = [](const platform::InstancePlace& p, Holder& h) {
        auto start = platform::startInstance(p, 1s, 1s);
        ASSERT_TRUE(start.first);
        h.first.emplace(std::move(*start.first));
    };
    struct Case {
        std::string name;
        std::function<void(const platform::InstancePlace&, Holder&)> arrange;
        bool becomesFirst;
        HandOver answer = HandOver::noAnswer;
        uid_t asker = ::getuid();
    };
    const Case cases[] = {
        {"nothing holds it", [](const platform::InstancePlace&, Holder&) {}, true},
        {"a killed program's endpoint is left",
         [](const platform::InstancePlace& p, Holder&) {
             // A socket bound and never closed by its program: the file stays, nobody listens.
             const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strcpy(address.sun_path, p.endpoint.c_str());
             ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(left);
         },
         true},
        {"the holder shows its window",
         [&](const platform::InstancePlace& p, Holder& h) {
             take(p, h);
             h.loop = std::thread([&h] { answerOne(*h.first, HandOver::shown); });
         },
         false, HandOver::shown},
        {"the holder is quitting and outlasts the wait",
         [&](const platform::InstancePlace& p, Holder& h) {
             take(p, h);
             h.loop = std::thread([&h] { answerOne(*h.first, HandOver::quitting); });
         },
         false, HandOver::quitting},
        {"the holder is quitting and ends",
         [&](const platform::InstancePlace& p, Holder& h) {
             take(p, h);
             h.loop = std::thread([&h] {
                 answerOne(*h.first, HandOver::quitting);
                 std::this_thread::sleep_for(300ms);
                 h.first.reset();
             });
         },
         true},
        {"the holder never answers", [&](const platform::InstancePlace& p, Holder& h) { take(p, h); }, false},
        {"the holder answers something else",
         [&](const platform::InstancePlace& p, Holder& h) {
             take(p, h);
             h.loop = std::thread([&h] {
                 pollfd waiting{h.first->endpointDescriptor(), POLLIN, 0};
                 ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
                 auto peer = h.first->acceptPeer();
                 ASSERT_TRUE(peer);
                 ::send(peer->get(), "yes\n", 4, MSG_NOSIGNAL);
             });
         },
         false},
        {"the holder is another user's",
         [&](const platform::InstancePlace& p, Holder& h) { take(p, h); }, false, HandOver::noAnswer,
         ::getuid() + 1},
        {"the holder is on its way out",
         [&](const platform::InstancePlace& p, Holder& h) {
             take(p, h);
             h.first->closeEndpoint();
             h.loop = std::thread([&h] {
                 std::this_thread::sleep_for(300ms);
                 h.first.reset();
             });
         },
         true},
        {"another process holds the lock without an endpoint",
         [](const platform::InstancePlace& p, Holder& h) { h.otherProcess.emplace(p.lockFile); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ShortTempDir folder("kw-inst");
        const auto p = platform::instancePlaceIn(folder.path(), folder / "support", folder / "config");
        Holder holder;
        c.arrange(p, holder);
        const auto started = std::chrono::steady_clock::now();
        auto start = platform::startInstance(p, 1500ms, 1500ms, c.asker);
        const auto took = std::chrono::steady_clock::now() - started;
        if (holder.loop.joinable()) holder.loop.join();
        EXPECT_EQ(start.first.has_value(), c.becomesFirst);
        if (!c.becomesFirst) {
            EXPECT_EQ(start.handOver, c.answer);
            // Bounded: a program that does not answer costs the start its limit and no more.
            EXPECT_LT(took, 10s);
            continue;
        }
        // The one who took it listens: a later start reaches it, and it hears that start.
        ASSERT_TRUE(start.first);
        std::thread asking([&] { EXPECT_EQ(platform::startInstance(p, 10s, 10s).handOver, HandOver::shown); });
        answerOne(*start.first, HandOver::shown);
        asking.join();
    }
}

// A peer of another user is closed unheard by the program holding the place.
TEST_F(SingleInstanceTests, APeerOfAnotherUserIsRefused) {
    const auto p = place();
    auto start = platform::startInstance(p, 1s, 1s, ::getuid() + 1);
    ASSERT_TRUE(start.first);
    std::thread asking([&] { EXPECT_EQ(platform::startInstance(p, 1500ms, 1500ms).handOver, HandOver::noAnswer); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (start.first->refusedPeers() == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{start.first->endpointDescriptor(), POLLIN, 0};
        if (::poll(&waiting, 1, 100) == 1) {
            EXPECT_FALSE(start.first->acceptPeer());
        }
    }
    asking.join();
    EXPECT_GE(start.first->refusedPeers(), 1);
}

// A program the first one started (Wine, a game) keeps neither the lock nor the endpoint: once
// the first has ended, the next start takes the place although that program still runs.
TEST_F(SingleInstanceTests, AProgramStartedByTheFirstDoesNotKeepThePlace) {
    const auto p = place();
    auto start = platform::startInstance(p, 1s, 1s);
    ASSERT_TRUE(start.first);
    pid_t child = -1;
    char sleepProgram[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepProgram, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, sleepProgram, nullptr, nullptr, argv, environ), 0);
    start.first.reset();
    auto next = platform::startInstance(p, 1500ms, 1500ms);
    EXPECT_TRUE(next.first) << "a program started by the first one kept the place";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace kw
