#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"

#include "Platform/ProcessFacts.hpp"
#include "Foundation/ShellRunner.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The test prefix's boot cut short by its bound: the failure is told, and the session the boot
// started (server, services and the rest) is ended with it rather than left running.
TEST(TestPrefixWine, ABootPastItsBoundLeavesNothingOfItsSessionRunning) {
    if (!kw::test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    kw::test::TempDir dir{"test-prefix-bound"};
    const fs::path prefix = dir / "prefix";
    bool failed = false;
    try {
        kw::test::WinePrefix::create(prefix, 3.0);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed) {
        kw::test::WinePrefix::killServer(prefix);
        GTEST_SKIP() << "the prefix booted within three seconds, so its bound was never met";
    }
    EXPECT_EQ(kw::test::WinePrefix::processesOf(prefix), std::vector<pid_t>{});
    kw::test::WinePrefix::killServer(prefix);
}

// Ending a session ends what is about to join it too: beside a program running on the server, a
// program of the prefix still starting (a shell that starts Wine a moment later, as a booting
// prefix's services start one program after another) is not the server's to end, and would go
// on to start a server of its own.
TEST(TestPrefixWine, EndingASessionEndsItsProgramStillStarting) {
    if (!kw::test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    kw::test::TempDir dir{"test-prefix-starting"};
    const kw::Bottle bottle = kw::test::WinePrefix::makePrivate(dir / "prefix");
    const auto environment = kw::test::WinePrefix::environment(bottle.prefix);
    const kw::RunningProcess running = kw::ShellRunner::spawn(
        "/usr/bin/wine", {"cmd", "/c", "ping -n 600 127.0.0.1 >nul"}, {.environment = environment});
    const auto upBy = std::chrono::steady_clock::now() + 120s;
    while (!kw::ProcessFacts::system().hasPrefixServer(bottle.prefix) && std::chrono::steady_clock::now() < upBy)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(kw::ProcessFacts::system().hasPrefixServer(bottle.prefix)) << "the prefix's server never came up";
    const kw::RunningProcess starting = kw::ShellRunner::spawn(
        "/bin/sh", {"-c", "sleep 8; exec /usr/bin/wine cmd /c ping -n 600 127.0.0.1"}, {.environment = environment});

    kw::test::WinePrefix::killServer(bottle.prefix);
    EXPECT_EQ(kw::test::WinePrefix::processesOf(bottle.prefix), std::vector<pid_t>{});
    EXPECT_TRUE(running.waitFor(10.0).has_value());
    EXPECT_TRUE(starting.waitFor(10.0).has_value());

    // Nothing of it outlives the test, whatever was seen.
    for (const pid_t pid : kw::test::WinePrefix::processesOf(bottle.prefix)) ::kill(pid, SIGKILL);
    kw::test::WinePrefix::killServer(bottle.prefix);
}

} // namespace
