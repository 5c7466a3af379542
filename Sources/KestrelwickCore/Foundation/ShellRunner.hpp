#pragma once

#include "Foundation/CancellationError.hpp"
#include "Foundation/Error.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// The end of one finished process.
struct ShellResult {
    int32_t exitCode = 0; // the exit code, or the number of the signal that ended the process
    std::string output;   // every emitted line followed by "\n" (a bounded tail for long output)

    bool succeeded() const { return exitCode == 0; }
    bool operator==(const ShellResult&) const = default;
};

// A process that could not start or ran past its time-out. A non-zero exit status is never
// an error of the runner: it comes back in ShellResult and each caller judges it.
class ShellError : public Error {
public:
    enum class Kind { launchFailed, timedOut };

    // "Failed to launch <command>: <underlying>"
    static ShellError launchFailed(const std::string& command, const std::string& underlyingError);
    // "<command> timed out after <seconds> seconds. Last output:\n<tail>"
    static ShellError timedOut(const std::string& command, double seconds, const std::string& tail);
    // "<command> timed out after <seconds> seconds.", with no tail: for a confined child, whose
    // output may hold what it read of the person's files.
    static ShellError timedOutWithoutOutput(const std::string& command, double seconds);

    Kind kind() const { return kind_; }
    // The executable's file name followed by the arguments, joined by single spaces.
    const std::string& command() const { return command_; }
    // launchFailed: the system's message.
    const std::string& underlyingError() const { return underlying_; }
    // timedOut: the time-out after it was raised to at least 0.
    double seconds() const { return seconds_; }
    // timedOut: the last 2,000 characters of the collected output (none for a confined child).
    const std::string& tail() const { return tail_; }

    // "30.0", "0.5", "900.0", "0.1": the shortest form that reads back as the same double,
    // always with a decimal point.
    static std::string formatSeconds(double seconds);

private:
    ShellError(Kind kind, std::string description, std::string command, std::string underlying, double seconds,
               std::string tail);

    Kind kind_;
    std::string command_;
    std::string underlying_;
    double seconds_ = 0;
    std::string tail_;
};

// A started child, returned by ShellRunner::spawn. Movable, not copyable. Dropping the handle
// neither waits for nor stops the child: a background thread keeps reaping it and calls onExit.
class RunningProcess {
public:
    struct State; // shared with the threads that watch the child

    RunningProcess() = default;
    explicit RunningProcess(std::shared_ptr<State> state);
    RunningProcess(RunningProcess&&) noexcept = default;
    RunningProcess& operator=(RunningProcess&&) noexcept = default;
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    ~RunningProcess() = default;

    // The child's process identifier (0 for an empty handle).
    pid_t pid() const;
    // True until the child has exited and been reaped.
    bool isRunning() const;
    // Blocks until the child has exited; returns its exit code, or the signal number that ended it.
    int32_t wait() const;
    // Like wait(), giving up after `seconds`; none when the child still runs.
    std::optional<int32_t> waitFor(double seconds) const;
    // Blocks until the child's output has all been delivered: the pipe has reached end of file and
    // onLine has had the last line. Lines may still arrive after wait() has returned, so a caller
    // that reads what onLine gathered waits here first. Gives up after `seconds`, since a
    // grandchild that inherited the pipe can hold it open for ever; true when all was delivered.
    bool waitForOutput(double seconds) const;
    // Asks the child to stop (SIGTERM). Does nothing when it has already exited.
    void terminate() const;

private:
    std::shared_ptr<State> state_;
};

// How one program runs. Every field is optional; name the ones you set:
// `ShellRunner::run(tool, args, {.currentDirectory = dir, .timeoutSeconds = 30})`.
struct ShellRunOptions {
    using Environment = std::map<std::string, std::string>;
    using LineHandler = std::function<void(const std::string&)>;
    using ExitHandler = std::function<void(int32_t)>;
    using ExitCodeReader = std::function<int32_t(int32_t)>;

    // How long run() waits, once the child has exited, for the pipe to reach end of file. A
    // grandchild that inherited the pipe can hold it open for ever; after this grace the
    // unterminated last line is emitted and run() returns.
    static constexpr double defaultDrainGraceSeconds = 5.0;

    // The child's whole environment when given (an empty map is an empty environment); absent,
    // the child inherits the caller's.
    std::optional<Environment> environment{};
    // The child's working folder; absent, inherited.
    std::optional<std::filesystem::path> currentDirectory{};
    // A process log (header, then every raw output byte); created with its folder.
    std::optional<std::filesystem::path> logFile{};
    // The log goes on after what the file holds instead of replacing it (a second start of a
    // program whose first start's lines must stay readable).
    bool appendToLog = false;
    // Called for each non-empty line, from a reader thread with the collector's lock held (the
    // last unterminated line may come on the calling thread). A line the child left without a line
    // feed comes once the child has exited, even while something it left behind still holds the
    // pipe; what that writes later starts a line of its own. Keep it quick and do not call back
    // into the runner's collector.
    LineHandler onLine{};
    // run() only: see defaultDrainGraceSeconds.
    double drainGraceSeconds = defaultDrainGraceSeconds;
    // run() only: standard error gets a pipe of its own, and the run ends once the child has
    // exited and its standard output has reached end of file; standard error is then read up to
    // what it holds at that moment. Both reach the one collector in the order they arrive. For a
    // program that starts processes which keep only its standard error and outlive it (Wine's
    // server and system processes, started by the first program of a session, wind down for
    // seconds after it): they no longer hold the end back, while the program's own lines, and
    // those of whatever it started that shares its standard output, are all read. What those
    // background processes write later is read and thrown away. A caller that needs them gone
    // waits for them itself (WineProcess::waitForWineserver).
    bool errorsEndWithOutput = false;
    // After max(T, 0) seconds the child gets SIGTERM, killGraceSeconds later SIGKILL. run() then
    // throws ShellError::timedOut once the output is drained (with no output for a confined
    // child); spawn() does this from a background thread and throws nothing (the exit reaches
    // onExit as the signal's number). Absent: no limit.
    std::optional<double> timeoutSeconds{};
    // Between SIGTERM and SIGKILL once the time-out has passed (or the run was cancelled).
    double killGraceSeconds = 1.0;
    // run() only: asked before the start and every 100 ms while the child runs. True: nothing
    // starts, or the child is stopped as at a time-out (its group too with ownProcessGroup), and
    // run() throws CancellationError once it is gone.
    CancellationCheck isCancelled{};
    // Before the start, this process's soft open-file limit is raised to at least this many
    // (capped at the hard limit, never lowered), so the child inherits it.
    std::optional<uint64_t> openFileLimit{};
    // spawn() only: called once with the exit status from a background thread.
    ExitHandler onExit{};
    // The child leads a process group of its own: the time-out's signals (and terminate()) go to
    // the whole group, and once the time-out has passed whatever is left of the group is killed,
    // so that what the child started does not outlive it.
    bool ownProcessGroup = false;
    // The child runs confined (Platform/ConfinedChild.hpp): no network, a read-only file system, no
    // sight of other processes, no terminal (a session of its own) and nothing on its standard
    // input; only its output comes back, and a time-out's error does not carry it. For a program
    // that reads files from the network before anything has vouched for them. Where the kernel
    // will not confine it, it runs unconfined, still in a session of its own with nothing on its
    // standard input, and the standard error says so once per process. Either way the time-out's
    // signals go to its whole group. A confined child is the first process of its own PID
    // namespace and ignores the time-out's SIGTERM unless it handles it: killGraceSeconds later
    // SIGKILL ends it and everything it started.
    bool confined = false;
    // confined only: the files and folders the child may read (each at its own place) besides the
    // system's own folders (/usr, /etc, /bin, /sbin, the /lib folders), a few devices such as
    // /dev/null, its program and its working folder; it sees nothing else of the file system, the
    // person's home included; its working folder is "/" unless currentDirectory is given. Absent:
    // the whole file system, read-only. A path that does not exist keeps it from starting
    // (ShellError::launchFailed).
    std::optional<std::vector<std::filesystem::path>> confinedView{};
    // Called once on a background thread after the child is reaped, with the status the system
    // reported, before wait(), waitFor(), onExit and run()'s result see it; what it returns is the
    // status they see. A Unix exit status keeps only 8 bits, so a caller that has the child's
    // whole code from elsewhere (a relay's result file) puts it in here. It must not throw.
    ExitCodeReader readExitCode{};
};

// Every external program runs through here: posix_spawn, no shell, the child's standard output
// and standard error merged into one pipe (or two, see errorsEndWithOutput) whose bytes a
// LineCollector turns into lines.
class ShellRunner {
public:
    using Options = ShellRunOptions;
    using Environment = ShellRunOptions::Environment;
    using LineHandler = ShellRunOptions::LineHandler;
    using ExitHandler = ShellRunOptions::ExitHandler;

    static constexpr double defaultDrainGraceSeconds = ShellRunOptions::defaultDrainGraceSeconds;

    // Starts `executable` with `arguments` (passed as they are) and blocks until it has exited and
    // its output is drained. Throws ShellError::launchFailed when the program cannot start,
    // ShellError::timedOut past options.timeoutSeconds and CancellationError once cancelled.
    static ShellResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                           const Options& options = {});

    // Starts the program and returns at once. The output keeps flowing to the collector until the
    // pipe reaches end of file. Throws ShellError::launchFailed.
    static RunningProcess spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                Options options = {});

    // Raises this process's soft open-file limit to min(wanted, hard limit); never lowers it.
    static void raiseOpenFileLimit(uint64_t wanted);

    // The command as errors name it: the executable's file name and the arguments, joined by
    // single spaces, without quoting.
    static std::string commandLine(const std::filesystem::path& executable, const std::vector<std::string>& arguments);
};

} // namespace kw
