#include "Foundation/ShellRunner.hpp"

#include "Foundation/ChildSpawn.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/LineCollector.hpp"
#include "Platform/ConfinedChild.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace kw {

// ---------------------------------------------------------------------------------------------
// ShellError

ShellError::ShellError(Kind kind, std::string description, std::string command, std::string underlying,
                       double seconds, std::string tail)
    : Error(description), kind_(kind), command_(std::move(command)), underlying_(std::move(underlying)),
      seconds_(seconds), tail_(std::move(tail)) {}

ShellError ShellError::launchFailed(const std::string& command, const std::string& underlyingError) {
    // A NUL would end the sentence early; show it instead.
    std::string shown;
    for (char c : command) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return ShellError(Kind::launchFailed, "Failed to launch " + shown + ": " + underlyingError, command,
                      underlyingError, 0, {});
}

ShellError ShellError::timedOut(const std::string& command, double seconds, const std::string& tail) {
    return ShellError(Kind::timedOut,
                      command + " timed out after " + formatSeconds(seconds) + " seconds. Last output:\n" + tail,
                      command, {}, seconds, tail);
}

ShellError ShellError::timedOutWithoutOutput(const std::string& command, double seconds) {
    return ShellError(Kind::timedOut, command + " timed out after " + formatSeconds(seconds) + " seconds.", command, {},
                      seconds, {});
}

std::string ShellError::formatSeconds(double seconds) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    if (ec != std::errc()) return std::to_string(seconds);
    std::string text(buffer, end);
    if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// ---------------------------------------------------------------------------------------------
// Process state shared by the caller, the reaper thread and RunningProcess handles.

namespace {

using Seconds = std::chrono::duration<double>;

// Waits on `cv` until `done()` or `seconds` have passed; a huge or infinite time means no limit,
// NaN or a negative time means do not wait.
template <typename Predicate>
bool waitSeconds(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds, Predicate done) {
    if (std::isnan(seconds) || seconds <= 0) return done();
    if (seconds > 1e9) {
        cv.wait(lock, done);
        return true;
    }
    return cv.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds)), done);
}

int32_t exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

} // namespace

struct RunningProcess::State {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = 0;
    // Set once the child is reaped: its identifier may be reused from then on.
    bool reaped = false;
    bool exited = false;
    int32_t exitCode = 0;
    // Set by the reader thread once the pipe has reached end of file and the collector has
    // delivered its last line.
    bool drained = false;
    // The child leads its own process group (ShellRunOptions::ownProcessGroup).
    bool leadsGroup = false;
    // A pipe the reaper writes a byte to once the child has exited, for a reader that ends the
    // child's last line then (readUntilEnd); -1 when there is none.
    int exitSignalRead = -1;
    int exitSignalWrite = -1;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (exitSignalRead >= 0) ::close(exitSignalRead);
        if (exitSignalWrite >= 0) ::close(exitSignalWrite);
    }

    // Signals only a child that has not been reaped yet, so the identifier cannot have been reused.
    void signal(int number) {
        std::lock_guard guard(mutex);
        if (!reaped && pid > 0) ::kill(leadsGroup ? -pid : pid, number);
    }

    // Kills what is left of the child's group once the child itself is gone. A group's identifier
    // is not reused while any member lives, and a group without members gives ESRCH.
    void killLeftGroup() {
        std::lock_guard guard(mutex);
        if (leadsGroup && pid > 0) ::kill(-pid, SIGKILL);
    }

    bool waitFor(double seconds) {
        std::unique_lock lock(mutex);
        return waitSeconds(changed, lock, seconds, [this] { return exited; });
    }

    int32_t wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return exited; });
        return exitCode;
    }

    bool waitForOutput(double seconds) {
        std::unique_lock lock(mutex);
        return waitSeconds(changed, lock, seconds, [this] { return drained; });
    }

    // Runs on the reaper thread: waits for the exit without reaping, then reaps under the lock.
    // `readExitCode` runs outside the lock, so a caller asking isRunning() never waits on it.
    void reap(const ShellRunOptions::ExitCodeReader& readExitCode = {}) {
        siginfo_t info{};
        retryingOnInterrupt([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); });
        int32_t code = -1;
        {
            std::lock_guard guard(mutex);
            int status = 0;
            const pid_t result = retryingOnInterrupt([&] { return ::waitpid(pid, &status, 0); });
            // Someone else reaped it (SIGCHLD ignored, or a foreign waitpid): the status is lost.
            if (result == pid) code = exitCodeOf(status);
            reaped = true;
        }
        if (readExitCode) code = readExitCode(code);
        {
            std::lock_guard guard(mutex);
            exitCode = code;
            exited = true;
            changed.notify_all();
        }
        if (exitSignalWrite >= 0) (void)retryingOnInterrupt([&] { return ::write(exitSignalWrite, "x", 1); });
    }
};

RunningProcess::RunningProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

pid_t RunningProcess::pid() const { return state_ ? state_->pid : 0; }

bool RunningProcess::isRunning() const {
    if (!state_) return false;
    std::lock_guard guard(state_->mutex);
    return !state_->exited;
}

int32_t RunningProcess::wait() const { return state_ ? state_->wait() : -1; }

std::optional<int32_t> RunningProcess::waitFor(double seconds) const {
    if (!state_) return -1;
    if (!state_->waitFor(seconds)) return std::nullopt;
    std::lock_guard guard(state_->mutex);
    return state_->exitCode;
}

bool RunningProcess::waitForOutput(double seconds) const { return !state_ || state_->waitForOutput(seconds); }

void RunningProcess::terminate() const {
    if (state_) state_->signal(SIGTERM);
}

// ---------------------------------------------------------------------------------------------
// Starting a child

namespace {

void stopChild(RunningProcess::State& state, double grace);

// SIGTERM once `limit` seconds have passed, SIGKILL `grace` seconds later; true when it came to that.
bool enforceTimeout(RunningProcess::State& state, double limit, double grace) {
    if (state.waitFor(limit)) return false;
    stopChild(state, grace);
    return true;
}

double timeoutLimit(double seconds) { return std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0); }

// Stops the child as a time-out does: SIGTERM, SIGKILL `grace` seconds later, then what is left
// of its group.
void stopChild(RunningProcess::State& state, double grace) {
    state.signal(SIGTERM);
    if (!state.waitFor(grace)) {
        state.signal(SIGKILL);
        state.wait();
    }
    state.killLeftGroup();
}

enum class RunEnd { exited, timedOut, cancelled };

// Waits for the child in 100 ms turns, asking `isCancelled` at each, up to `limit` seconds (none:
// no limit); stops the child at the limit or once cancelled.
RunEnd awaitCancellable(RunningProcess::State& state, std::optional<double> limit, double grace,
                        const CancellationCheck& isCancelled) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    for (;;) {
        double turn = 0.1;
        if (limit) {
            const double left = *limit - std::chrono::duration<double>(Clock::now() - started).count();
            if (left <= 0) {
                if (state.waitFor(0)) return RunEnd::exited;
                stopChild(state, grace);
                return RunEnd::timedOut;
            }
            turn = std::min(turn, left);
        }
        if (state.waitFor(turn)) return RunEnd::exited;
        if (isCancelled()) {
            stopChild(state, grace);
            return RunEnd::cancelled;
        }
    }
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The child's standard output goes to `writeEnd`, its standard error to `errorEnd`. A child that
// was to run confined and could not keeps what it can of it: a session of its own, with no
// terminal, and nothing on its standard input.
int prepare(ChildSpawnSetup& setup, int writeEnd, int errorEnd, const std::optional<fs::path>& currentDirectory,
            bool ownProcessGroup, bool confined) {
    setup.addDup2(writeEnd, STDOUT_FILENO);
    setup.addDup2(errorEnd, STDERR_FILENO);
    if (confined) setup.addOpen(STDIN_FILENO, "/dev/null", O_RDONLY);
    if (currentDirectory) setup.addChdir(currentDirectory->c_str());
    if (ownProcessGroup) setup.startOwnProcessGroup();
    if (confined) setup.startOwnSession();
    return setup.seal();
}

// Reads the pipe to its end. Once the child has exited, everything it wrote is in the pipe: what
// the pipe holds at that moment is read and the unterminated rest ended as a line, so the child's
// last line does not wait for what it left behind to let go of the pipe (the background processes
// of a Wine session keep it until the bottle's last program ends).
void readUntilEnd(int fd, std::shared_ptr<LineCollector> collector, std::shared_ptr<RunningProcess::State> state) {
    std::string chunk(65536, '\0');
    // After the drain grace the collector is finished and ignores what is read: it is thrown away.
    const auto readInto = [&](std::size_t wanted) {
        const ssize_t got = retryingOnInterrupt([&] { return ::read(fd, chunk.data(), wanted); });
        if (got > 0) collector->append(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        return got;
    };
    int exitSignal = state->exitSignalRead;
    for (;;) {
        if (exitSignal < 0) {
            if (readInto(chunk.size()) <= 0) break;
            continue;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {exitSignal, POLLIN, 0}};
        if (retryingOnInterrupt([&] { return ::poll(fds, 2, -1); }) < 0) {
            exitSignal = -1; // the plain reading to the end
            continue;
        }
        if (fds[0].revents != 0 && readInto(chunk.size()) <= 0) break;
        if (fds[1].revents != 0) {
            exitSignal = -1;
            int pending = 0;
            if (::ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
            while (pending > 0) {
                const ssize_t got = readInto(std::min(chunk.size(), static_cast<std::size_t>(pending)));
                if (got <= 0) break;
                pending -= static_cast<int>(got);
            }
            collector->endLine();
        }
    }
    ::close(fd);
    collector->finish();
    std::lock_guard guard(state->mutex);
    state->drained = true;
    state->changed.notify_all();
}

// errorsEndWithOutput: reads both pipes until standard output has reached end of file and the
// child has exited, then what standard error holds at that moment; the output is then complete.
// Standard error is read on and thrown away until its last holder closes it, so that no process
// still writing there meets a closed pipe.
void readOutputAndErrors(int output, int errors, std::shared_ptr<LineCollector> collector,
                         std::shared_ptr<RunningProcess::State> state) {
    std::string chunk(65536, '\0');
    // Each pipe's bytes are cut into lines apart: a line of one never takes in a piece of the other.
    const auto readInto = [&](int fd) {
        const ssize_t got = retryingOnInterrupt([&] { return ::read(fd, chunk.data(), chunk.size()); });
        if (got > 0)
            collector->append(std::string_view(chunk.data(), static_cast<std::size_t>(got)),
                              fd == errors ? LineCollector::Stream::errors : LineCollector::Stream::output);
        return got;
    };
    const auto exited = [&] {
        std::lock_guard guard(state->mutex);
        return state->exited;
    };
    bool outputOpen = true, errorsOpen = true;
    while (errorsOpen && (outputOpen || !exited())) {
        pollfd fds[2] = {{outputOpen ? output : -1, POLLIN, 0}, {errors, POLLIN, 0}};
        // Once standard output has ended, only the child's exit is awaited; its reaper says so
        // without waking this thread, hence the short turns.
        if (retryingOnInterrupt([&] { return ::poll(fds, 2, outputOpen ? -1 : 20); }) < 0) break;
        if (outputOpen && fds[0].revents != 0 && readInto(output) <= 0) {
            outputOpen = false;
            ::close(output);
        }
        if (fds[1].revents != 0 && readInto(errors) <= 0) errorsOpen = false;
    }
    if (outputOpen) {
        // Standard error ended first (a child that closed it): the plain reading of one pipe.
        while (readInto(output) > 0) {
        }
        ::close(output);
    }
    if (errorsOpen) {
        // Everything the child wrote is in the pipe by now. What it holds at this moment is read,
        // and no more: a background process that writes on cannot keep the end from coming.
        int pending = 0;
        if (::ioctl(errors, FIONREAD, &pending) != 0) pending = 0;
        while (pending > 0) {
            const std::size_t wanted = std::min(chunk.size(), static_cast<std::size_t>(pending));
            const ssize_t got = retryingOnInterrupt([&] { return ::read(errors, chunk.data(), wanted); });
            if (got <= 0) {
                errorsOpen = got != 0;
                break;
            }
            collector->append(std::string_view(chunk.data(), static_cast<std::size_t>(got)), LineCollector::Stream::errors);
            pending -= static_cast<int>(got);
        }
    }
    collector->finish();
    {
        std::lock_guard guard(state->mutex);
        state->drained = true;
        state->changed.notify_all();
    }
    // The collector is finished and ignores what comes now.
    while (errorsOpen && readInto(errors) > 0) {
    }
    ::close(errors);
}

// Said once per process: the kernel would not confine a child that asked for it.
void sayRunningUnconfined(int error) {
    static std::once_flag said;
    std::call_once(said, [error] {
        std::fprintf(stderr,
                     "kestrelwick: the signature checks of downloads run unconfined: the kernel refused them "
                     "namespaces of their own (%s)\n",
                     std::strerror(error));
    });
}

// Starts the child with one pipe for its standard output and error (or one for each, see
// errorsEndWithOutput), a reader thread feeding the collector, and a reaper thread that records
// the exit and then calls onExit.
std::shared_ptr<RunningProcess::State> start(const fs::path& executable, const std::vector<std::string>& arguments,
                                            const std::optional<ShellRunner::Environment>& environment,
                                            const std::optional<fs::path>& currentDirectory,
                                            const std::shared_ptr<LineCollector>& collector,
                                            ShellRunner::ExitHandler onExit, bool ownProcessGroup,
                                            ShellRunOptions::ExitCodeReader readExitCode, bool errorsEndWithOutput,
                                            bool confined, const std::optional<std::vector<fs::path>>& confinedView) {
    const std::string command = ShellRunner::commandLine(executable, arguments);
    auto fail = [&](int error) {
        collector->finish();
        return ShellError::launchFailed(command, std::system_category().message(error));
    };

    // Text with NUL would be cut short on its way to the child and run something else.
    bool invalid = holdsNul(executable.string()) || std::any_of(arguments.begin(), arguments.end(), holdsNul) ||
                   (currentDirectory && holdsNul(currentDirectory->string()));
    std::vector<std::string> environmentStrings;
    if (environment) {
        for (const auto& [key, value] : *environment) {
            if (key.empty() || key.find('=') != std::string::npos || holdsNul(key) || holdsNul(value)) invalid = true;
            environmentStrings.push_back(key + "=" + value);
        }
    }
    if (invalid) throw fail(EINVAL);

    std::vector<char*> argv;
    std::string program = executable.string();
    argv.push_back(program.data());
    std::vector<std::string> argumentCopies(arguments);
    for (auto& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environmentStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw fail(errno);
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    FileDescriptor errorReadEnd, errorWriteEnd;
    if (errorsEndWithOutput) {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw fail(errno);
        errorReadEnd = FileDescriptor(fds[0]);
        errorWriteEnd = FileDescriptor(fds[1]);
    }
    const int errorWriteFd = errorsEndWithOutput ? errorWriteEnd.get() : writeEnd.get();
    pid_t pid = 0;
    int error = 0;
    bool started = false;
    if (confined) {
        const std::string folder = currentDirectory ? currentDirectory->string() : std::string();
        std::vector<std::string> visible;
        std::vector<const char*> visiblePaths;
        if (confinedView) {
            std::error_code ignored;
            const fs::path base =
                currentDirectory ? fs::absolute(*currentDirectory, ignored) : fs::current_path(ignored);
            const auto see = [&](const fs::path& path) {
                std::string text = (base / path).lexically_normal().string();
                while (text.size() > 1 && text.back() == '/') text.pop_back();
                if (holdsNul(text)) throw fail(EINVAL);
                visible.push_back(std::move(text));
            };
            // Its working folder is the new root's "/" unless it is given one: its program is
            // started by its whole path, the first one seen.
            see(executable);
            if (currentDirectory) see(*currentDirectory);
            for (const auto& path : *confinedView) see(path);
            for (const auto& path : visible) visiblePaths.push_back(path.c_str());
            visiblePaths.push_back(nullptr);
        }
        const platform::ConfinedStart confinedStart = platform::startConfined(
            {.program = confinedView ? visible.front().c_str() : program.c_str(),
             .argv = argv.data(),
             .envp = environment ? envp.data() : environ,
             .standardOutput = writeEnd.get(),
             .standardError = errorWriteFd,
             .currentDirectory = currentDirectory ? folder.c_str() : nullptr,
             .visiblePaths = confinedView ? visiblePaths.data() : nullptr});
        switch (confinedStart.outcome) {
        case platform::ConfinedStart::Outcome::started:
            pid = confinedStart.pid;
            started = true;
            break;
        case platform::ConfinedStart::Outcome::failed: error = confinedStart.error; break;
        case platform::ConfinedStart::Outcome::refused: sayRunningUnconfined(confinedStart.error); break;
        }
    }
    if (!started && error == 0) {
        ChildSpawnSetup setup;
        error = prepare(setup, writeEnd.get(), errorWriteFd, currentDirectory, ownProcessGroup, confined);
        if (error == 0)
            error = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                                environment ? envp.data() : environ);
    }
    // The child holds its own copies; ours would keep the pipes open.
    writeEnd = FileDescriptor();
    errorWriteEnd = FileDescriptor();
    if (error != 0) throw fail(error);

    auto state = std::make_shared<RunningProcess::State>();
    state->pid = pid;
    // A confined child leads a session of its own, and so its own group, either way.
    state->leadsGroup = ownProcessGroup || confined;
    // Without it the reader only ends the last line at the end of the pipe, as before.
    if (!errorsEndWithOutput && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        state->exitSignalRead = fds[0];
        state->exitSignalWrite = fds[1];
    }
    try {
        if (errorsEndWithOutput)
            std::thread(readOutputAndErrors, readEnd.get(), errorReadEnd.get(), collector, state).detach();
        else
            std::thread(readUntilEnd, readEnd.get(), collector, state).detach();
        readEnd.release(); // the reader thread closes them
        errorReadEnd.release();
    } catch (const std::system_error& threadError) {
        readEnd = FileDescriptor();
        errorReadEnd = FileDescriptor();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        collector->finish();
        throw ShellError::launchFailed(command, threadError.what());
    }
    try {
        std::thread([state, onExit = std::move(onExit), readExitCode = std::move(readExitCode)] {
            state->reap(readExitCode);
            if (onExit) onExit(state->exitCode);
        }).detach();
    } catch (const std::system_error& threadError) {
        // The reader thread runs already; without a reaper nobody would ever see the exit.
        ::kill(pid, SIGKILL);
        state->reap();
        throw ShellError::launchFailed(command, threadError.what());
    }
    return state;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ShellRunner

std::string ShellRunner::commandLine(const fs::path& executable, const std::vector<std::string>& arguments) {
    std::string command = executable.filename().string();
    for (const auto& argument : arguments) command += " " + argument;
    return command;
}

ShellResult ShellRunner::run(const fs::path& executable, const std::vector<std::string>& arguments,
                             const Options& options) {
    const auto& timeoutSeconds = options.timeoutSeconds;
    const double drainGraceSeconds = options.drainGraceSeconds;
    if (options.isCancelled && options.isCancelled()) throw CancellationError();
    if (options.openFileLimit) raiseOpenFileLimit(*options.openFileLimit);
    auto collector = std::make_shared<LineCollector>(options.logFile, options.onLine, options.appendToLog);
    const auto state =
        start(executable, arguments, options.environment, options.currentDirectory, collector, {}, options.ownProcessGroup,
              options.readExitCode, options.errorsEndWithOutput, options.confined, options.confinedView);

    bool timedOut = false;
    bool cancelled = false;
    const double limit = timeoutSeconds ? timeoutLimit(*timeoutSeconds) : 0.0;
    if (options.isCancelled) {
        const RunEnd end = awaitCancellable(*state, timeoutSeconds ? std::optional<double>(limit) : std::nullopt,
                                            options.killGraceSeconds, options.isCancelled);
        timedOut = end == RunEnd::timedOut;
        cancelled = end == RunEnd::cancelled;
    } else if (timeoutSeconds) {
        timedOut = enforceTimeout(*state, limit, options.killGraceSeconds);
    } else {
        state->wait();
    }

    // Something that outlived the child holds the pipe: stop collecting, keep the last line.
    if (!state->waitForOutput(drainGraceSeconds)) collector->finish();

    const int32_t exitCode = state->wait();
    if (cancelled) throw CancellationError();
    std::string collected = collector->collected();
    if (timedOut) {
        // The log says what ran and that it was ended, after the output it holds: a caller may
        // tell the person only that the details are there.
        const std::string command = commandLine(executable, arguments);
        if (options.logFile)
            LineCollector::appendToLog(*options.logFile, "# " + command + " timed out after " +
                                                             ShellError::formatSeconds(limit) + " seconds and was ended.");
        // What a confined child printed is not shown: it may be what it read of the person's files.
        if (options.confined) throw ShellError::timedOutWithoutOutput(command, limit);
        throw ShellError::timedOut(command, limit, LineCollector::lastCharacters(collected, 2000));
    }
    return ShellResult{exitCode, std::move(collected)};
}

RunningProcess ShellRunner::spawn(const fs::path& executable, const std::vector<std::string>& arguments,
                                  Options options) {
    if (options.openFileLimit) raiseOpenFileLimit(*options.openFileLimit);
    auto collector = std::make_shared<LineCollector>(std::move(options.logFile), std::move(options.onLine),
                                                     options.appendToLog);
    // Nothing waits on a spawned child's pipe, so its output stays one merged pipe read to the end.
    auto state = start(executable, arguments, options.environment, options.currentDirectory, collector,
                       std::move(options.onExit), options.ownProcessGroup, std::move(options.readExitCode), false,
                       options.confined, options.confinedView);
    if (options.timeoutSeconds) {
        try {
            std::thread([state, limit = timeoutLimit(*options.timeoutSeconds),
                         grace = options.killGraceSeconds] { enforceTimeout(*state, limit, grace); })
                .detach();
        } catch (const std::system_error& threadError) {
            // Nothing would ever enforce the limit: stop the child rather than let it run unbounded.
            state->signal(SIGKILL);
            state->wait();
            throw ShellError::launchFailed(commandLine(executable, arguments), threadError.what());
        }
    }
    return RunningProcess(std::move(state));
}

void ShellRunner::raiseOpenFileLimit(uint64_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t target = static_cast<rlim_t>(wanted);
    if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max) target = limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target) return;
    limit.rlim_cur = target;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace kw
