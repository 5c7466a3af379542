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
#include <map>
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

// The place is private to the user and follows the data: the lock and its record in the support
// folder, the endpoint in the runtime folder; one place for two spellings of the same folders and
// another for other folders. A folder of ours that others may enter, a link or a file where a
// folder should be is refused, saying what to do about it.
TEST_F(SingleInstanceTests, ThePlaceIsPrivateAndFollowsTheData) {
    const auto first = place();
    const fs::path locks = first.lockFile.parent_path();
    EXPECT_EQ(locks.parent_path(), fs::canonical(parent / "support"));
    EXPECT_EQ(first.endpointRecord.parent_path(), locks);
    const fs::path endpoints = first.endpoint.parent_path();
    EXPECT_EQ(endpoints.parent_path(), parent.path());
    for (const fs::path& folder : {locks, endpoints}) {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }

    const auto again = platform::instancePlaceIn(parent.path(), parent / "config/../support/.", parent / "config");
    EXPECT_EQ(again.lockFile, first.lockFile);
    EXPECT_EQ(again.endpoint, first.endpoint);
    EXPECT_NE(platform::instancePlaceIn(parent.path(), parent / "other", parent / "config").endpoint, first.endpoint);
    EXPECT_NE(platform::instancePlaceIn(parent.path(), parent / "support", parent / "other").lockFile, first.lockFile);

    struct Refused {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* said;
    };
    const Refused refused[] = {
        {"open to others", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0755); },
         "is open to other users. Make it yours alone (chmod 700 "},
        {"another user's", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0700); ASSERT_EQ(::chown(f.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0); },
         "belongs to another user. Remove it"},
        {"a link to a private folder",
         [](const fs::path& f) {
             fs::create_directory(f.string() + "-target");
             ::chmod((f.string() + "-target").c_str(), 0700);
             fs::create_directory_symlink(f.string() + "-target", f);
         },
         "is a link to somewhere else. Remove it"},
        {"a file", [](const fs::path& f) { std::ofstream(f) << ""; }, "is not a folder. Remove it"},
    };
    for (const Refused& r : refused) {
        for (const bool inSupport : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (inSupport ? ", the lock's folder" : ", the endpoint's folder"));
            test::ShortTempDir other("kw-inst");
            fs::create_directories(other / "support");
            const fs::path folder = inSupport ? other / "support" / ".instance" : other / "kestrelwick-instance";
            r.make(folder);
            try {
                platform::instancePlaceIn(other.path(), other / "support", other / "config");
                ADD_FAILURE() << "taken";
            } catch (const platform::InstanceError& error) {
                const std::string said = error.what();
                EXPECT_NE(said.find(folder.string()), std::string::npos) << said;
                EXPECT_NE(said.find(r.said), std::string::npos) << said;
            }
        }
    }
}

// A runtime folder too deep for a socket's path still gives the lock: the program that takes it
// cannot be reached, and a later start ends without opening a second copy.
TEST_F(SingleInstanceTests, AnEndpointTooLongForASocketStillKeepsThePlace) {
    const auto deep = platform::instancePlaceIn(parent / std::string(80, 'd'), parent / "support", parent / "config");
    auto first = platform::startInstance(deep, 1s, 1s);
    ASSERT_TRUE(first.first);
    EXPECT_EQ(first.first->endpointDescriptor(), -1);
    const auto later = platform::startInstance(deep, 500ms, 500ms);
    EXPECT_FALSE(later.first);
    EXPECT_EQ(later.handOver, HandOver::noAnswer);
}

// The variables that tell a program where its runtime and cache folders are, set for one test and
// put back after it.
class SingleInstanceEnvironmentTests : public SingleInstanceTests {
protected:
    void set(const char* name, const std::optional<fs::path>& value) {
        if (!saved.count(name)) {
            const char* before = std::getenv(name);
            saved[name] = before ? std::optional<std::string>(before) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved;
};

// Starts of one user on the same support and preferences folders meet the same lock, whatever
// runtime folder their environment names (a desktop session, an ssh login, cron without one, sudo
// keeping another user's): a later start in any of them reaches the program that holds the place
// and hears its answer, instead of opening a second copy on the same bottles.
TEST_F(SingleInstanceEnvironmentTests, EveryStartOnTheSameDataMeetsTheSameLock) {
    const fs::path support = parent / "data" / "support";
    const fs::path preferences = parent / "data" / "config";
    const auto privateFolder = [&](const std::string& name) {
        fs::create_directories(parent / name);
        ::chmod((parent / name).c_str(), 0700);
        return parent / name;
    };
    const fs::path othersRuntime = privateFolder("run-other");
    ASSERT_EQ(::chown(othersRuntime.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
    struct Environment {
        const char* name;
        std::optional<fs::path> runtime;
        std::optional<fs::path> cache;
        fs::path home;
    };
    const Environment environments[] = {
        {"a desktop session", privateFolder("run-desktop"), std::nullopt, parent / "home"},
        {"an ssh login", privateFolder("run-ssh"), std::nullopt, parent / "home"},
        {"cron, without a runtime folder", std::nullopt, privateFolder("cache"), parent / "home"},
        {"sudo, keeping another user's runtime folder", othersRuntime, std::nullopt, parent / "home"},
    };
    const auto enter = [&](const Environment& e) {
        set("XDG_RUNTIME_DIR", e.runtime);
        set("XDG_CACHE_HOME", e.cache);
        set("HOME", e.home);
    };
    enter(environments[0]);
    const auto held = platform::instancePlace(support, preferences);
    auto first = platform::startInstance(held, 1s, 1s);
    ASSERT_TRUE(first.first);
    for (const Environment& e : environments) {
        SCOPED_TRACE(e.name);
        enter(e);
        const auto later = platform::instancePlace(support, preferences);
        EXPECT_EQ(later.lockFile, held.lockFile);
        std::optional<platform::InstanceStart> start;
        std::thread asking([&] { start.emplace(platform::startInstance(later, 10s, 1s)); });
        answerOne(*first.first, HandOver::shown);
        asking.join();
        ASSERT_TRUE(start);
        EXPECT_FALSE(start->first) << "a second copy took the place";
        EXPECT_EQ(start->handOver, HandOver::shown);
    }
}

// The record of where the holder listens is used only when nobody else could have written it and
// it names a socket in a folder of the user's own: anything else is never connected to.
TEST_F(SingleInstanceTests, TheEndpointRecordIsUsedOnlyWhenItIsTheUsersOwn) {
    const fs::path endpoints = parent / "endpoints";
    fs::create_directory(endpoints);
    ::chmod(endpoints.c_str(), 0700);
    const fs::path open = parent / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    const fs::path record = parent / "holder.endpoint";
    const fs::path socket = endpoints / "holder.socket";
    struct Case {
        const char* name;
        std::function<void()> write;
        bool used;
    };
    const auto writeText = [&](const std::string& text, unsigned mode = 0600) {
        std::ofstream(record, std::ios::trunc) << text;
        ::chmod(record.c_str(), mode);
    };
    const Case cases[] = {
        {"the holder's own", [&] { writeText(socket.string() + "\n"); }, true},
        {"not written yet", [] {}, false},
        {"writable by others", [&] { writeText(socket.string() + "\n", 0622); }, false},
        {"another user's",
         [&] {
             writeText(socket.string() + "\n");
             ASSERT_EQ(::chown(record.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         },
         false},
        {"a link to the holder's own",
         [&] {
             const fs::path real = parent / "real.endpoint";
             std::ofstream(real) << socket.string() << "\n";
             ::chmod(real.c_str(), 0600);
             fs::create_symlink(real, record);
         },
         false},
        {"a socket in a folder open to others", [&] { writeText((open / "holder.socket").string() + "\n"); }, false},
        {"a relative path", [&] { writeText("endpoints/holder.socket\n"); }, false},
        {"no line end", [&] { writeText(socket.string()); }, false},
        {"two lines", [&] { writeText(socket.string() + "\n" + socket.string() + "\n"); }, false},
        {"too long for a socket", [&] { writeText((endpoints / std::string(120, 's')).string() + "\n"); }, false},
        {"empty", [&] { writeText(""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record);
        fs::remove(parent / "real.endpoint");
        c.write();
        const auto read = platform::recordedEndpoint(record);
        EXPECT_EQ(read.has_value(), c.used);
        if (c.used) {
            EXPECT_EQ(*read, socket);
        }
    }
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
        {"a killed program's endpoint and record are left",
         [](const platform::InstancePlace& p, Holder&) {
             // A socket bound and never closed by its program: the file stays, nobody listens.
             const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strcpy(address.sun_path, p.endpoint.c_str());
             ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(left);
             std::ofstream(p.endpointRecord) << p.endpoint.string() << "\n";
             ::chmod(p.endpointRecord.c_str(), 0600);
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
