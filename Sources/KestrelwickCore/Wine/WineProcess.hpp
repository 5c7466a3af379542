#pragma once

#include "Values/Bottle.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Foundation/Error.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Wine/WineRuntime.hpp"
#include "Wine/WineThirtyTwoBit.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw {

struct WineRuntimeCapabilities;

// A Wine process refused before anything started.
class WineProcessError : public Error {
public:
    enum class Kind {
        unsupportedSynchronization,
        incompleteDXMTRoute,
        unsupportedDXMTRoute,
        conflictingTrustedGraphicsRoutes,
        thirtyTwoBitProgramUnavailable,
    };

    static WineProcessError unsupportedSynchronization(SyncMode mode);
    static WineProcessError incompleteDXMTRoute();
    static WineProcessError unsupportedDXMTRoute();
    static WineProcessError conflictingTrustedGraphicsRoutes();
    // A 32-bit Windows program this computer or this runtime cannot run; the sentence names the
    // program and what is missing (WineThirtyTwoBit::refusal).
    static WineProcessError thirtyTwoBitProgramUnavailable(const std::string& programName, WineThirtyTwoBit::Gap gap);
    // A 32-bit Windows program in a bottle that Wine's prefix update could not give its 32-bit half;
    // the sentence names the program, the bottle, why and what to do (the kept failure's).
    static WineProcessError thirtyTwoBitProgramUnavailable(const std::string& programName, const Bottle& bottle,
                                                           const WineThirtyTwoBit::FillFailure& failure);

    Kind kind() const { return kind_; }
    // The refused mode (unsupportedSynchronization only).
    std::optional<SyncMode> mode() const { return mode_; }
    // What of the computer or the runtime keeps the program from running (thirtyTwoBitProgramUnavailable
    // only; none where it is the bottle's own missing half).
    std::optional<WineThirtyTwoBit::Gap> thirtyTwoBitGap() const { return gap_; }

    // The case, and the mode for unsupportedSynchronization.
    bool operator==(const WineProcessError& other) const { return kind_ == other.kind_ && mode_ == other.mode_; }

private:
    WineProcessError(Kind kind, std::optional<SyncMode> mode, const std::string& description);
    Kind kind_;
    std::optional<SyncMode> mode_;
    std::optional<WineThirtyTwoBit::Gap> gap_;
};

// How one Wine program runs; name the fields you set: `process.run(args, {.logName = "x"})`.
struct WineRunOptions {
    // The program's working folder; absent, inherited.
    std::optional<std::filesystem::path> currentDirectory{};
    // With a name the output also goes to KWPaths::logFile(logName).
    std::optional<std::string> logName{};
    // Called for each non-empty output line from the runner's reader thread.
    ShellRunOptions::LineHandler onLine{};
    // run() only: how long to wait for the pipe to drain once wine has exited.
    double drainGraceSeconds = ShellRunOptions::defaultDrainGraceSeconds;
    // run() only: SIGTERM, then SIGKILL, then ShellError::timedOut. Absent: no limit.
    std::optional<double> timeoutSeconds{};
    // spawn() only: called once with the exit status from a background thread.
    ShellRunOptions::ExitHandler onExit{};
    // run() only: as ShellRunOptions::isCancelled (the wine process is stopped, CancellationError).
    // Also asked while run() waits for an exiting wineserver to be gone.
    CancellationCheck isCancelled{};
    // run() only: called when a start was turned away by an exiting wineserver, once that server
    // is gone and just before the program starts again. What the caller kept of the old session
    // (a held session) went with that server; here it is made anew.
    std::function<void()> beforeStartingAgain{};
    // The first argument is a Windows program (its host path), started through the shipped exit
    // relay so that run()'s result, wait() and onExit get its whole 32-bit exit code: Wine's own
    // exit status keeps only the low 8 bits (3010, "restart required", would read as 194). The
    // program sees the command line and folder a direct start gives it. Without the relay (not
    // shipped, or the relay's longer command line would not fit) the program starts directly, and
    // when the relay could not learn the code (its Wine session was killed) the 8-bit status stands.
    bool wholeExitCode = false;
};

// The context of one Wine invocation, and the only place a Wine process environment is built.
// Every Wine program in a bottle starts through run() or spawn(); a bottle's wineserver is
// waited for and stopped only here. A plain value, usable from any thread; run(),
// waitForWineserver() and killWineserver() block the calling thread.
struct WineProcess {
    using Environment = std::map<std::string, std::string>;
    using LineHandler = std::function<void(const std::string&)>;
    using ExitHandler = std::function<void(int32_t)>;

    // The memberwise initializer; checks nothing.
    WineProcess(WineRuntime runtime, Bottle bottle, Environment extraEnvironment = {},
                std::vector<std::filesystem::path> trustedLibraryPaths = {}, Environment trustedEnvironment = {},
                SyncMode sessionSynchronization = SyncMode::automatic)
        : runtime(std::move(runtime)), bottle(std::move(bottle)), extraEnvironment(std::move(extraEnvironment)),
          trustedLibraryPaths(std::move(trustedLibraryPaths)), trustedEnvironment(std::move(trustedEnvironment)),
          sessionSynchronization(sessionSynchronization) {}

    WineRuntime runtime;
    Bottle bottle; // its prefix folder, and its name in a refusal
    // Asked for by a plan, a profile or the caller. It may tune Wine but never redirect the
    // prefix, search path, loader, synchronization mode or a graphics route (see environment()).
    Environment extraEnvironment;
    // Library folders of a validated graphics route; they become loader fallback folders.
    std::vector<std::filesystem::path> trustedLibraryPaths;
    // Variables of a validated graphics route; only trustedGraphicsEnvironmentKeys() are taken.
    Environment trustedEnvironment;
    SyncMode sessionSynchronization = SyncMode::automatic;

    // The complete environment of a Wine process of this context, in layers: host pass-through
    // (this platform's names, platform::hostSessionEnvironmentNames), fixed values, defaults,
    // PATH, loader fallback folders, the filtered extra environment, the trusted route variables
    // and finally the synchronization variables. Reads the host environment and probes the
    // runtime on every call. Never fails.
    Environment environment() const;

    // Runs wine with `arguments` and waits. Refuses (WineProcessError) a synchronization mode the
    // runtime cannot serve, an invalid DXMT route and a 32-bit Windows program that cannot run
    // here (its header read before anything starts) before anything starts. With `logName` the
    // output goes to KWPaths::logFile(logName). A non-zero exit is returned; start failures and
    // time-outs throw ShellError. Returns once the program has ended and its output is read
    // whole; Wine's own processes of the session may still be winding down then, and the bottle
    // still counts as in use until they are gone (waitForWineserver waits for them).
    //
    // A program that connected to a wineserver on its way out fails before running any code of its
    // own (turnedAwayByExitingServer). Such a run waits for that server to be gone
    // (serverGoneSeconds at most, asking `isCancelled`) and starts the program once more, on a
    // fresh server; the result is then the second start's, and the time-out holds for each start.
    // The turned-away start's error line stays in the log (the second start's lines follow it) but
    // is neither handed to `onLine` nor part of the result; when the program is not started again
    // (the wait failed) or is turned away again, that line is the result's and reaches `onLine`.
    ShellResult run(const std::vector<std::string>& arguments, const WineRunOptions& options = {}) const;

    // What a Wine program prints when the wineserver it connected to went away while it was still
    // starting (thread 0): it ran none of its own code and changed nothing.
    static constexpr std::string_view turnedAwayLine = "wine client error:0: recvmsg: Connection reset by peer";
    // A failed run whose output holds turnedAwayLine.
    static bool turnedAwayByExitingServer(const ShellResult& result);
    // How long run() waits for a server on its way out to be gone before starting again.
    static constexpr double serverGoneSeconds = 15.0;

    // Same checks as run(), raises the open-file limit to `openFileLimit`, then starts wine and
    // returns at once. Callbacks come from the process runner's threads.
    RunningProcess spawn(const std::vector<std::string>& arguments, uint64_t openFileLimit,
                         WineRunOptions options = {}) const;

    // Waits until the bottle's wineserver has nothing left to do (`wineserver --wait`), at most
    // `timeoutSeconds` (finite, not negative). True when it settled or there is no wineserver;
    // false when it could not start or was still busy at the deadline. `isCancelled` is asked
    // every 100 ms: true stops the wait (and its `wineserver --wait`) with CancellationError.
    bool waitForWineserver(double timeoutSeconds, LineHandler onLine = {}, const CancellationCheck& isCancelled = {}) const;

    // Asks the bottle's wineserver to stop every process of the bottle (`wineserver -k`),
    // bounded by `timeoutSeconds`. Reports nothing.
    static constexpr double defaultKillTimeoutSeconds = 30.0;
    void killWineserver(double timeoutSeconds = defaultKillTimeoutSeconds) const;

    // This context with Wine's graphics drivers turned off (WINEDLLOVERRIDES), so that a prefix's
    // creation or update draws none of Wine's own windows (wineboot's notice that the
    // configuration is being updated, with the prefix's full path). Only for sessions that end
    // before a program the user should see starts in the bottle: later programs of the same
    // session draw through the driver its desktop started with.
    WineProcess withoutWindows() const;
    static constexpr const char* windowlessDLLOverrides = "winemac.drv=d;winex11.drv=d";

    // Throws incompleteDXMTRoute, conflictingTrustedGraphicsRoutes or unsupportedDXMTRoute.
    void validateTrustedGraphicsRouteCapabilities() const;

    // Whether refuseUnrunnableThirtyTwoBitProgram weighs the bottle's kept fill failure
    // (WineThirtyTwoBit::keptFillFailure): not on a road that has yet to give the fill its turn,
    // which may add the half or find the failure changed.
    enum class KeptFillFailure { refuses, fillStillToRun };

    // Throws thirtyTwoBitProgramUnavailable when `program` is a 32-bit Windows program (its
    // executable header says it runs as a 32-bit process; a .NET "AnyCPU" program does not) and
    // this computer or the runtime cannot run 32-bit programs, or the bottle has no 32-bit half for
    // a kept reason. A file whose header cannot be read is left to Wine. Reads the header, the
    // runtime's folders and the bottle's record; the kernel's answer is asked once per process.
    void refuseUnrunnableThirtyTwoBitProgram(const std::filesystem::path& program,
                                             KeptFillFailure keptFillFailure = KeptFillFailure::refuses) const;

    // Merges two WINEDLLOVERRIDES values: overlay entries win over base entries of the same
    // (lower-cased, whole) name; empty pieces vanish; entries without "=" are kept.
    static std::string mergeDLLOverrideStrings(const std::string& base, const std::string& overlay);

    // The usable folders among `urls`, standardized with links resolved, without ":" in them,
    // existing as folders, first appearance kept.
    static std::vector<std::string> canonicalTrustedLibraryDirectories(const std::vector<std::filesystem::path>& urls);

    // The eight route variables a trusted graphics environment may set.
    static const std::set<std::string>& trustedGraphicsEnvironmentKeys();

    // Names the extra environment can never set (compared upper-cased). Names beginning with a
    // loader prefix (protectedEnvironmentPrefixes) are refused as well.
    static const std::vector<std::string>& protectedEnvironmentNames();
    static const std::vector<std::string>& protectedEnvironmentPrefixes();

    // Whether an extra variable may be passed on under this name.
    static bool isAcceptedExtraEnvironmentName(const std::string& name);

    // The locale Wine runs in (LC_ALL and LANG): en_US.UTF-8 on macOS. On Linux, where a machine
    // or container often lacks it and glibc would then fall back to ASCII (a program in a folder
    // named with "Ü" could not be opened, "héllo" would reach it garbled), the first installed of
    // en_US.UTF-8, the host's own UTF-8 locale and C.UTF-8. Decided once per process.
    static const std::string& utf8Locale();
    // That choice with the installed-locale test given: en_US.UTF-8 when installed, else the first
    // of `hostLocales` (the host's LC_ALL, LC_CTYPE, LANG) that names an installed UTF-8 locale,
    // else C.UTF-8.
    static std::string chooseUTF8Locale(const std::function<bool(const std::string&)>& isInstalled,
                                        const std::vector<std::string>& hostLocales);

    // The longest command line a Windows program can be started with, in UTF-16 units without the
    // terminating NUL (Windows counts 32,767 with it); a longer one makes Wine exit 1 silently.
    static constexpr std::size_t maximumCommandLineLength = 32766;
    // The command line Wine gives a program started as `wine <program> <arguments...>`: the
    // program's Windows path in quotes, then each argument after a space, in quotes when empty or
    // holding a space or tab, with every quote escaped as \" (the backslashes before it, and
    // those ending a quoted argument, doubled).
    static std::string windowsCommandLine(const Bottle& bottle, const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments);
    // How a Wine program in `bottle` names the host file `hostPath`: on drive C beneath the
    // bottle's drive C folder, else on drive Z (the host's root folder).
    static std::string windowsPath(const Bottle& bottle, const std::filesystem::path& hostPath);
    // The length of UTF-8 text in UTF-16 units, the unit Windows limits command lines in.
    static std::size_t utf16Length(std::string_view text);

    // The synchronization layer: probes the runtime and sets WINEFSYNC, WINEMSYNC, WINEESYNC.
    static void applySessionSynchronization(const WineRuntime& runtime, SyncMode requested, Environment& environment);

private:
    void checkBeforeStart(const std::vector<std::string>& arguments) const;
    // The environment and options of one start, through the exit relay when asked and possible.
    struct Start;
    Start prepareStart(std::vector<std::string> arguments, const WineRunOptions& options) const;
    ShellResult runOnce(const std::vector<std::string>& arguments, const WineRunOptions& options,
                        const std::optional<std::filesystem::path>& logFile, const ShellRunOptions::LineHandler& onLine,
                        bool appendToLog) const;
};

} // namespace kw
