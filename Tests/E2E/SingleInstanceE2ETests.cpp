// One program per person's data, whatever session a start comes from: with the program running on
// the desktop, a start of the same person from a session without the desktop's runtime folder (an
// ssh login, cron, a sandbox) reaches that program, which shows its window, and ends; no second
// copy opens on the same bottles and preferences.

#include "E2E/Support/Road.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace kw::e2e {
namespace {

namespace fs = std::filesystem;

class SingleInstanceE2ETests : public Road {};

TEST_F(SingleInstanceE2ETests, AStartFromAnotherSessionHandsOverToTheRunningProgram) {
    start();
    ASSERT_TRUE(shows(QStringLiteral("Get started"), 120s));

    // The desktop's session, less its runtime folder: a cache folder of its own instead, as a
    // login without the desktop has (short enough for a socket's path, as a home's is).
    std::vector<std::string> environment = desktop().environment();
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [](const std::string& entry) { return entry.rfind("XDG_RUNTIME_DIR=", 0) == 0; }),
                      environment.end());
    const kw::test::ShortTempDir cache("kw-login");
    environment.push_back("XDG_CACHE_HOME=" + cache.path().string());
    environment.push_back("HALVORN_SUPPORT_ROOT=" + desktop().supportRoot().string());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    environment.push_back("KW_TEST_ORIGIN=" + address().origin());
    const fs::path log = desktop().folder() / "login-start.log";
    const pid_t again = spawnInGroup(Program::executable().string(), {}, environment, log);
    struct EndedWithTheRoad {
        pid_t group;
        ~EndedWithTheRoad() { ::kill(-group, SIGKILL); }
    } const ended{again};

    const auto printed = [&] {
        std::stringstream text;
        text << std::ifstream(log).rdbuf();
        return text.str();
    };
    int status = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(exited = ::waitpid(again, &status, WNOHANG) == again) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(exited) << "the start from the other session opened a second copy; it printed:\n"
                        << printed() << report("second start");
    ASSERT_TRUE(WIFEXITED(status)) << printed();
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed();
    EXPECT_NE(printed().find("is already running: its window is shown again"), std::string::npos) << printed();
    EXPECT_EQ(programsUnder(desktop().folder()), std::vector<pid_t>{program().pid()});
    EXPECT_TRUE(desktop().windowShows("Halvorn Duro"));

    const auto took = quit();
    ASSERT_TRUE(took);
    EXPECT_TRUE(wineLeft().empty());
}

}  // namespace
}  // namespace kw::e2e
