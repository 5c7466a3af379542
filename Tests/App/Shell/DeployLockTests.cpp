#include "Shell/AppLaunchMode.hpp"
#include "Shell/DeployLock.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kw::app {
namespace {

namespace fs = std::filesystem;

struct AppRun {
    pid_t pid = -1;
    fs::path stderrFile;
};

// Starts the real application with only the given environment.
AppRun start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const fs::path& stderrFile) {
    const std::string program = std::string(KW_TEST_BINARY_DIR) + "/Sources/KestrelwickApp/kestrelwick";
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts = environment;
    std::vector<char*> envp;
    for (auto& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    AppRun run;
    run.stderrFile = stderrFile;
    EXPECT_EQ(posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// True once the process catches SIGTERM (its quit handler is installed), read from /proc.
bool catchesTerminate(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1ULL;
        }
    }
    return false;
}

// The sanitizer's options, when a run has them (scripts/tsan), reach the application too.
std::vector<std::string> environmentFor(const fs::path& home) {
    std::vector<std::string> environment{"HOME=" + home.string(), "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
    if (const char* options = std::getenv("TSAN_OPTIONS")) environment.push_back(std::string("TSAN_OPTIONS=") + options);
    return environment;
}

// Whatever is at the lock path (a file, a folder, a link to nowhere) defers the start: status 75
// and exactly the 57 bytes on standard error, before any window or model exists.
TEST(DeployLockTests, AnythingAtTheLockPathEndsTheStartWithStatus75) {
    ASSERT_EQ(DeployLock::message.size(), 57u);
    for (const std::string kind : {"file", "folder", "dangling link"}) {
        SCOPED_TRACE(kind);
        test::TempDir home("deploy-home");
        const fs::path lock = home / ".local/share/Kestrelwick/Checkpoints/.app-deploy.lock";
        fs::create_directories(lock.parent_path());
        if (kind == "file") std::ofstream(lock) << "";
        if (kind == "folder") fs::create_directory(lock);
        if (kind == "dangling link") fs::create_symlink(home / "missing-target", lock);

        AppRun run = start({}, environmentFor(home.path()), home / "stderr.txt");
        const int status = waitFor(run.pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 75);
        EXPECT_EQ(test::slurp(run.stderrFile), std::string(DeployLock::message));
        // No model started: nothing was written to the preferences or the support folder.
        EXPECT_FALSE(fs::exists(home / ".config"));
        EXPECT_FALSE(fs::exists(home / ".local/share/Kestrelwick/Bottles"));
    }
}

// The lock does not follow the support-root override: a lock under the relocated root is just a
// file, and the application starts (the animation preview, so quitting stops nothing).
TEST(DeployLockTests, ALockUnderARelocatedSupportRootDoesNotBlock) {
    test::TempDir home("deploy-home");
    test::TempDir root("deploy-root");
    fs::create_directories(root / "Checkpoints");
    std::ofstream(root / "Checkpoints/.app-deploy.lock") << "";
    fs::create_directories(root / "Kestrelwick/Checkpoints");
    std::ofstream(root / "Kestrelwick/Checkpoints/.app-deploy.lock") << "";

    auto environment = environmentFor(home.path());
    environment.push_back("HALVORN_SUPPORT_ROOT=" + root.path().string());
    AppRun run = start({"--motion-lab"}, environment, home / "stderr.txt");
    // Started means: past the lock check and listening for the quit signal.
    bool ready = false;
    for (int attempt = 0; attempt < 3000 && !ready; ++attempt) {
        int status = 0;
        if (::waitpid(run.pid, &status, WNOHANG) == run.pid) {
            FAIL() << "the application ended early with status " << status << ": " << test::slurp(run.stderrFile);
        }
        ready = catchesTerminate(run.pid);
        if (!ready) ::usleep(10000);
    }
    ASSERT_TRUE(ready);
    ::kill(run.pid, SIGTERM);
    const int status = waitFor(run.pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::slurp(run.stderrFile).find("deployment"), std::string::npos);
    // The preview made no application state: its start-up would have written the overrides to
    // the application's preferences and the runtime facts would have been read.
    EXPECT_FALSE(fs::exists(home / ".config/org.halvorn.app.duro.json"));
}

TEST(AppLaunchModeTests, OnlyTheExactArgumentSelectsThePreview) {
    struct Case {
        std::vector<std::string> arguments;
        bool motionLab;
    };
    const Case cases[] = {
        {{"kestrelwick"}, false},
        {{"kestrelwick", "--motion-lab"}, true},
        {{"kestrelwick", "--verbose", "--motion-lab"}, true},
        {{"--motion-lab"}, true},
        {{"kestrelwick", "--motion-lab=1"}, false},
        {{"kestrelwick", "--Motion-Lab"}, false},
        {{"kestrelwick", " --motion-lab"}, false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(AppLaunchMode::isMotionLab(testCase.arguments), testCase.motionLab)
            << testCase.arguments.back();
    }
}

}  // namespace
}  // namespace kw::app
