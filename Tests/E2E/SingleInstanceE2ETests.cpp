// One program per person's data, whatever session a start comes from: with the program running on
// the desktop, a start of the same person from a session without the desktop's runtime folder (an
// ssh login, cron, a sandbox) reaches that program, which shows its window, and ends; no second
// copy opens on the same bottles and preferences. Where the data's lock cannot be had safely, no
// copy opens at all.

#include "E2E/Support/Road.hpp"

#include <signal.h>
#include <sys/syscall.h>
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

// A start that asks while the program is stopped with a SIGTERM pending (a session's end, a
// person's kill) is never told that the window is shown: once continued, the program quits in
// order, and the start waits for its end and opens as the one program.
TEST_F(SingleInstanceE2ETests, AStartAskingWhileASigtermIsPendingFollowsTheQuit) {
    start();
    ASSERT_TRUE(shows(QStringLiteral("Get started"), 120s));
    const pid_t first = program().pid();
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    ASSERT_EQ(::kill(first, SIGTERM), 0);

    std::vector<std::string> environment = desktop().environment();
    environment.push_back("HALVORN_SUPPORT_ROOT=" + desktop().supportRoot().string());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    environment.push_back("KW_TEST_ORIGIN=" + address().origin());
    // Read as the road's program is, once it is the one program.
    environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    const fs::path log = desktop().folder() / "second-start.log";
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
    // The start has asked and waits for the answer (in poll), which the stopped program owes it.
    const auto asking = [&] {
        std::ifstream call("/proc/" + std::to_string(again) + "/syscall");
        std::string number;
        call >> number;
        return number == std::to_string(SYS_poll) || number == std::to_string(SYS_ppoll);
    };
    const auto askDeadline = std::chrono::steady_clock::now() + 5s;
    while (!asking() && std::chrono::steady_clock::now() < askDeadline) std::this_thread::sleep_for(10ms);
    const bool asked = asking();
    ASSERT_EQ(::kill(first, SIGCONT), 0);
    ASSERT_TRUE(asked) << printed();

    EXPECT_EQ(program().waitForExit(quitBound + 30s), 0) << report("the quit after SIGCONT");
    ASSERT_TRUE(shows(QStringLiteral("Get started"), 120s)) << printed();
    EXPECT_EQ(printed().find("its window is shown again"), std::string::npos) << printed();
    EXPECT_EQ(programsUnder(desktop().folder()), std::vector<pid_t>{again});
    ASSERT_EQ(::kill(again, SIGTERM), 0);
    int status = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + quitBound + 30s;
    while (!(exited = ::waitpid(again, &status, WNOHANG) == again) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(exited) << printed();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed();
}

// A link planted where the lock's folder belongs: the start says what to do in a message box
// instead of opening its window, and ends with 1 once the box is closed; a second start meanwhile
// does the same, so no two copies ever run on the same bottles and preferences.
TEST_F(SingleInstanceE2ETests, NoCopyOpensWhereTheLockCannotBeHadSafely) {
    const fs::path lockFolder = desktop().supportRoot() / ".instance";
    fs::create_directories(desktop().supportRoot());
    fs::create_directory(desktop().folder() / "elsewhere");
    fs::create_directory_symlink(desktop().folder() / "elsewhere", lockFolder);
    start();
    ASSERT_TRUE(ui().waitForEnabled(QStringLiteral("OK"), 120s)) << report("the first start's message");
    const auto said = ui().findPrefix(QStringLiteral("Halvorn Duro cannot make sure that it is the only copy running"));
    ASSERT_TRUE(said) << report("the first start's message");
    EXPECT_NE(said->name.toStdString().find(lockFolder.string() + " is a link to somewhere else. Remove it"),
              std::string::npos)
        << said->name.toStdString();
    EXPECT_FALSE(ui().find(QStringLiteral("Get started"))) << report("the first start's window");

    // What was mapped so far is the first start's; the next map is the second's.
    while (desktop().screen().nextMap(0ms)) {
    }
    std::vector<std::string> environment = desktop().environment();
    environment.push_back("HALVORN_SUPPORT_ROOT=" + desktop().supportRoot().string());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    environment.push_back("KW_TEST_ORIGIN=" + address().origin());
    const fs::path log = desktop().folder() / "second-start.log";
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
    ASSERT_TRUE(windowMapped("Halvorn Duro", 120s)) << printed();

    // Both are closed as a window manager's close button does; what each showed was its message.
    ASSERT_TRUE(desktop().closeWindow("Halvorn Duro"));
    int status = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(exited = ::waitpid(again, &status, WNOHANG) == again) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(exited) << "the second start went on after its message; it printed:\n" << printed() << report("second start");
    ASSERT_TRUE(WIFEXITED(status)) << printed();
    EXPECT_EQ(WEXITSTATUS(status), 1) << printed();
    EXPECT_NE(printed().find("it does not start"), std::string::npos) << printed();
    EXPECT_EQ(program().waitForExit(60s), 1) << report("the first start went on after its message");
    EXPECT_NE(program().printed().find("it does not start"), std::string::npos) << program().printed();
    EXPECT_TRUE(programsUnder(desktop().folder()).empty());
}

}  // namespace
}  // namespace kw::e2e
