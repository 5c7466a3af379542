#pragma once

// Runs the Windows helper programs and their fixtures under Debian's Wine, in a prefix of
// their own (a copy of the shared test prefix), optionally on a private Xvfb display.
//
// One session at a time uses the prefix (a FileLock held for the session's life): a session
// owns the prefix's wineserver, whose desktop is bound to the display it started with, and
// kills it when it ends.
//
// Wine's output goes to files rather than pipes: the wineserver that the first wine process
// starts would inherit a pipe and hold it open long after the program ended.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kw::test::windows {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

inline fs::path programPath(const std::string& name) { return fs::path(KW_TEST_RESOURCE_DIR) / name; }
inline fs::path fixturePath(const std::string& name) {
    return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name;
}

// "Z:\work\...\file.exe": how a Wine process names a host path.
inline std::string windowsPath(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

// Why the Windows programs cannot run here, or nothing when they can.
inline std::optional<std::string> unavailableReason(bool needsDisplay) {
    for (const char* name : {"paneprobe.exe", "quillshim.exe", "cefshim.exe"})
        if (!fs::exists(programPath(name)))
            return std::string(name) + " was not built (KW_BUILD_WINDOWS is off)";
    if (!fs::exists(fixturePath("runner.exe")))
        return std::string("the Windows test fixtures were not built");
    if (!fs::exists("/usr/bin/wine"))
        return std::string("Wine is not installed");
    if (needsDisplay && !fs::exists("/usr/bin/xvfb-run"))
        return std::string("xvfb-run is not installed");
    return std::nullopt;
}

struct ProgramRun {
    int exitCode = -1; // the exit status, or -1 when the process was killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A started process: its standard output and error go to files in `scratch`.
class Process {
public:
    Process(const std::vector<std::string>& argv, const Environment& env, const fs::path& scratch,
            int stdinFd = -1) {
        static int counter = 0;
        const std::string stem = "process-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        outFile_ = scratch / (stem + ".out");
        errFile_ = scratch / (stem + ".err");

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdinFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envText;
        for (const auto& [key, value] : env)
            envText.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("could not start " + argv[0] + ": " + std::to_string(rc));
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    // Waits at most `seconds`; a process still running then is killed.
    ProgramRun wait(double seconds) {
        ProgramRun run;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!status_) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                status_ = status;
                run.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        run.exitCode = WIFEXITED(*status_) && !run.timedOut ? WEXITSTATUS(*status_) : -1;
        run.out = slurp(outFile_);
        run.err = slurp(errFile_);
        return run;
    }

    std::string currentOutput() const { return slurp(outFile_); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path outFile_;
    fs::path errFile_;
};

class WineSession {
public:
    explicit WineSession(bool withDisplay) : scratch_("windows-session") {
        const fs::path state = fs::path(KW_TEST_STATE_DIR) / "windows";
        fs::create_directories(state);
        lock_ = std::make_unique<FileLock>(state / "prefix.lock");
        prefix_ = state / "prefix";
        if (!fs::exists(state / "prefix.complete")) {
            fs::remove_all(prefix_);
            WinePrefix::makePrivate(prefix_, "windows");
            writeFileAtomically(state / "prefix.complete", "complete\n");
        }
        // A server left by an interrupted session would keep its old display.
        WinePrefix::killServer(prefix_);

        env_ = WinePrefix::environment(prefix_);
        // Device drivers and plug and play (like the menu builder, which the environment already
        // turns off) are of no use to these programs and would cost each new server seconds.
        env_["WINEDLLOVERRIDES"] += ";plugplay.exe,winedevice.exe=d";
        if (withDisplay)
            startDisplay();
    }

    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    ~WineSession() {
        WinePrefix::killServer(prefix_);
        if (display_ && displayStdin_ >= 0) {
            // Closing its standard input ends the command under xvfb-run, which then stops Xvfb.
            close(displayStdin_);
            if (display_->wait(10).timedOut)
                ADD_FAILURE() << "xvfb-run did not stop";
        }
    }

    const fs::path& prefix() const { return prefix_; }
    const fs::path& scratch() const { return scratch_.path(); }

    // `wine <arguments>` with the session's environment plus `extra`; blocks for at most
    // `timeoutSeconds`.
    ProgramRun wine(const std::vector<std::string>& arguments, const Environment& extra = {},
                    double timeoutSeconds = 60) {
        return startWine(arguments, extra)->wait(timeoutSeconds);
    }

    std::unique_ptr<Process> startWine(const std::vector<std::string>& arguments, const Environment& extra = {}) {
        std::vector<std::string> argv{"/usr/bin/wine"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Environment env = env_;
        for (const auto& [key, value] : extra)
            env[key] = value;
        return std::make_unique<Process>(argv, env, scratch_.path());
    }

private:
    void startDisplay() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        Environment env;
        env["PATH"] = "/usr/bin:/bin";
        env["TMPDIR"] = "/tmp";
        display_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", "/bin/sh",
                                     "-c", "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\"; exec cat >/dev/null"},
            env, scratch_.path(), fds[0]);
        close(fds[0]);
        displayStdin_ = fds[1];

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const std::string text = display_->currentOutput();
            const auto first = text.find('\n');
            const auto second = first == std::string::npos ? first : text.find('\n', first + 1);
            if (second != std::string::npos) {
                env_["DISPLAY"] = text.substr(0, first);
                env_["XAUTHORITY"] = text.substr(first + 1, second - first - 1);
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                close(displayStdin_); // lets xvfb-run stop its server, if it started one
                const auto stopped = display_->wait(10);
                throw std::runtime_error("xvfb-run gave no display within 30 seconds: " + stopped.err);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    TempDir scratch_;
    std::unique_ptr<FileLock> lock_;
    fs::path prefix_;
    Environment env_;
    std::unique_ptr<Process> display_;
    int displayStdin_ = -1;
};

// The base of a test suite whose tests share one WineSession (with an Xvfb display when
// `NeedsDisplay`), started before its first test and ended after its last. Every test is
// skipped when the programs cannot run here. `Suite` is the derived fixture, so that each
// suite has a session of its own.
template <class Suite, bool NeedsDisplay>
class WineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!unavailableReason(NeedsDisplay))
            session = std::make_unique<WineSession>(NeedsDisplay);
    }
    static void TearDownTestSuite() { session.reset(); }
    void SetUp() override {
        if (auto why = unavailableReason(NeedsDisplay))
            KW_SKIP_FOR_MISSING_TOOL(*why);
        ASSERT_TRUE(session);
    }

    static inline std::unique_ptr<WineSession> session;
};

} // namespace kw::test::windows
