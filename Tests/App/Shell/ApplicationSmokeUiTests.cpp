// The real program on a virtual display that checks authority, as a desktop's does: its window
// appears without the network library loaded (libcurl and its chain are opened on the first
// transfer, not at the start), and SIGTERM ends it through the orderly quit with status 0. A
// temporary home and support folder keep the user's files out. What the loader maps at the start
// is checked apart, without a display.

#include "App/AppTesting.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempDir.hpp"
#include "Support/XWindowWatcher.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kw::app {
namespace {

TEST(ApplicationSmokeUiTests, ShowsItsWindowAndQuitsOnSigterm) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) KW_SKIP_FOR_MISSING_TOOL("Xvfb is needed");
    const kw::test::TempDir home("smoke-home");
    kw::test::XWindowWatcher screen;
    const std::string app = std::string(KW_TEST_BINARY_DIR) + "/Sources/KestrelwickApp/kestrelwick";
    const std::string printedFile = (home.path() / "printed").string();

    std::vector<std::string> environment{"HOME=" + home.path().string(),
                                         "HALVORN_SUPPORT_ROOT=" + (home.path() / "support").string(),
                                         "DISPLAY=" + screen.display(), "XAUTHORITY=" + screen.authority()};
    // The sanitizer's options, when a run has them (scripts/tsan), reach the application too.
    for (const char* kept : {"PATH", "TMPDIR", "LANG", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(kept)) environment.push_back(std::string(kept) + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(app.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, printedFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, app.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    bool shown = false;
    std::string mappedFiles;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        const auto mapped = screen.nextMap(std::chrono::milliseconds(500));
        shown = mapped && mapped->name == "Halvorn Duro";
        if (shown) {
            std::stringstream maps;
            maps << std::ifstream("/proc/" + std::to_string(pid) + "/maps").rdbuf();
            mappedFiles = maps.str();
        }
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    const auto quitDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < quitDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // What the program printed goes with a failure: the temporary home is gone afterwards.
    std::stringstream printed;
    printed << std::ifstream(printedFile).rdbuf();
    EXPECT_TRUE(shown) << "no window named \"Halvorn Duro\" was mapped; the program printed:\n" << printed.str();
    EXPECT_EQ(mappedFiles.find("libcurl"), std::string::npos) << "the window waited for libcurl to load";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the program did not end with status 0 on SIGTERM; it printed:\n" << printed.str();
}

// What the loader maps before the program's first line runs, as it lists it without running it:
// the network, cryptography and SVG libraries are opened on their first use, never at the start.
TEST(ApplicationSmokeUiTests, TheStartLoadsNoLibraryTheFirstFrameDoesNotUse) {
    const std::string app = std::string(KW_TEST_BINARY_DIR) + "/Sources/KestrelwickApp/kestrelwick";
    ShellRunOptions options;
    options.environment = ShellRunOptions::Environment{{"LD_TRACE_LOADED_OBJECTS", "1"}};
    const ShellResult listed = ShellRunner::run(app, {}, options);
    ASSERT_TRUE(listed.succeeded()) << listed.output;
    ASSERT_NE(listed.output.find("libQt6Widgets"), std::string::npos) << listed.output;
    for (const char* library : {"libcurl", "libcrypto", "libplist", "libQt6Svg"}) {
        EXPECT_EQ(listed.output.find(library), std::string::npos) << library << " loads at the start:\n" << listed.output;
    }
}

}  // namespace
}  // namespace kw::app
