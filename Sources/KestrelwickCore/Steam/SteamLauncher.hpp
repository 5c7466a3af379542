#pragma once

#include "Values/Bottle.hpp"
#include "Compatibility/CompatProfile.hpp"
#include "Foundation/CancellationError.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Wine/WineRuntime.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {

struct Bottle;
class ProcessFacts;
class SignInHelperWatches;
class SteamClientGraphicsPlan;
struct WineProcess;

// Starting, observing, driving and stopping the Steam client inside its bottle. Stateless;
// every operation blocks the caller's background thread. Line callbacks get one line per call,
// from the calling thread for the operation's own lines and from the process runner's reader
// threads for the output of the programs started here (also after the call has returned).
//
// No operation here ends a Windows program other than the Steam client on its own account: before
// a sweep of the bottle's Wine session that a start, a launch or an engine change makes, a running
// foreign program refuses the operation with an error naming it. Only the user's explicit stop and
// the quit end the whole bottle (OtherPrograms::stopWithBottle).
//
// Every wait here with a deadline also asks its cancellation check (when given) at each pass and
// throws CancellationError once it answers true, so that a quit never waits out a deadline.
class SteamLauncher {
public:
    using LineHandler = std::function<void(const std::string&)>;
    using ExitHandler = std::function<void(int32_t)>;
    using Environment = std::map<std::string, std::string>;

    static constexpr uint64_t openFileLimit = 16384;

    // Extra command-line arguments for the Steam client; none at present. Automatic profiles
    // copy this list into their Steam client arguments.
    static const std::vector<std::string>& defaultClientArgs();

    // True when HALVORN_DIAGNOSTIC_NO_KILL, trimmed and lower-cased, is "1", "true", "yes" or "on".
    static bool diagnosticNoKillEnabled();

    // --- Observation ------------------------------------------------------------------------

    // True when a process whose program name holds "steam.exe" (not the web helper or the Steam
    // service) belongs to the bottle: its environment names the bottle's WINEPREFIX, or its
    // current folder or image lies inside the prefix. False when the process table cannot be
    // read. Blocks for one scan.
    static bool isClientRunning(const Bottle& bottle);
    static bool isClientRunning(const Bottle& bottle, ProcessFacts& facts);
    // Host-wide: a process of any bottle whose command line holds "steam.exe".
    static bool isClientRunning();
    // `pgrep -f <pattern>` found a process (bounded by a time-out); false when it cannot run.
    static bool pgrepMatches(const std::string& pattern);

    // The programs of the bottle (environment names its WINEPREFIX exactly) that are not
    // positively the Steam client, its helpers or Wine's own (BottleProcess::Owner::other), by
    // file name, sorted: a program still starting counts by the program Wine's loader was
    // given, and one that cannot be told counts too. None when the process table cannot be read.
    static std::optional<std::vector<std::string>> foreignWinePrograms(const Bottle& bottle, ProcessFacts& facts);
    // Throws SteamError::launchFailed "<action> while <program> runs in bottle '<name>'. …" when a
    // foreign program runs (or the table cannot be read); returns otherwise.
    static void requireNoForeignWinePrograms(const Bottle& bottle, const std::string& action);
    static void requireNoForeignWinePrograms(const Bottle& bottle, const std::string& action, ProcessFacts& facts);

    // --- Shutdown and forced cleanup ------------------------------------------------------------

    // What a shutdown does about a Windows program of the bottle that is not Steam's or Wine's own
    // (a game, another launcher).
    enum class OtherPrograms {
        // Refuse before anything is touched, and again before every sweep: the stops a start, a
        // launch or an engine change make on their own account.
        refuse,
        // The user asked for the whole bottle to stop ("Stop launcher and games", the quit): the
        // client is still asked to exit first, then the sweeps end the rest.
        stopWithBottle,
    };

    // Asks the client to exit ("steam.exe -shutdown"), waits up to `gracefulTimeout`, sweeps the
    // bottle's Wine session (waiting up to 8 s), then watches `respawnWatch` seconds for a
    // respawn, sweeping at most twice more. True when neither the client nor any Wine process of
    // the bottle is left. With OtherPrograms::refuse, throws SteamError::launchFailed naming a
    // foreign Windows program that runs in the bottle instead of sweeping it away. Throws
    // CancellationError when `isCancelled` answers true during a wait.
    static bool shutdown(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout, double respawnWatch,
                         std::optional<SyncMode> sessionSynchronization, OtherPrograms others,
                         const LineHandler& onLine, const CancellationCheck& isCancelled = {});
    static bool shutdown(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout, double respawnWatch,
                         std::optional<SyncMode> sessionSynchronization, OtherPrograms others,
                         const LineHandler& onLine, ProcessFacts& facts, const CancellationCheck& isCancelled = {});

    // Ends what is left of the bottle's Wine session once its programs are gone: up to
    // `settleSeconds` for it to end on its own (Wine's services go a few seconds after the last
    // program), then, when nothing but Wine's own session services (isWineSessionService) is left,
    // `wineserver -k` and up to killedSessionEndSeconds for them to go. Wine's desktop
    // (explorer.exe) is told to close only when the last program that used it leaves after the
    // desktop's window is up; a program that left before (a start that failed at once on a busy
    // machine) leaves the desktop, and with it the whole session, running for good. While the
    // Steam client or a program of Wine's other than those services runs, it waits for them
    // within `settleSeconds` and ends nothing if they stay; any other program (a game, one that
    // cannot be told) leaves everything untouched at once. With the diagnostic switch on nothing is
    // ended. True when no Wine process of the bottle is left. Throws CancellationError when
    // `isCancelled` answers true during a wait.
    static bool endIdleWineSession(const WineRuntime& runtime, const Bottle& bottle, double settleSeconds,
                                   const CancellationCheck& isCancelled = {});
    // How long endIdleWineSession gives the services it ended to go.
    static constexpr double killedSessionEndSeconds = 8;

    // Ends every Wine process of the bottle by force, whichever runtime started it: the
    // wineservers of allBottleRuntimes() and of the runtime the bottle is bound to (each saves
    // the registry as it ends), then every Wine process of the bottle that is left
    // (hardKillBottleProcesses), then those wineservers again. The user's explicit stop and the
    // quit; never fails.
    static void hardKillBottle(const Bottle& bottle, const LineHandler& onLine);
    // SIGKILL to each process whose environment sets WINEPREFIX to exactly this bottle's prefix
    // and whose program is Wine's or a Windows program (ProcessFacts::mayRunWine of its name), from
    // any runtime folder; another program that merely carries the variable is left alone.
    static void hardKillBottleProcesses(const Bottle& bottle, ProcessFacts& facts);
    // The first candidate runtime and the WineD3D runtime, without repeats.
    static std::vector<WineRuntime> allBottleRuntimes();
    // The leading decimal 32-bit process id of a process line.
    static std::optional<int32_t> processID(const std::string& line);

    // --- Client start and sign-in ---------------------------------------------------------------

    struct ClientLaunch {
        WineRuntime runtime{};
        Bottle bottle{};
        std::vector<std::string> extraArgs{};
        Environment environment{};
        std::vector<std::filesystem::path> trustedLibraryPaths{};
        Environment trustedEnvironment{};
        SyncMode sessionSynchronization = SyncMode::automatic;
        // When given: checked before anything changes, prepared before the client starts, and its
        // session's overrides, trusted folders and variables replace the three above.
        std::shared_ptr<const SteamClientGraphicsPlan> clientGraphicsPlan{};
        LineHandler onLine{};
        ExitHandler onExit{};
        // Asked by the waits of the start (the first download's supervision, the stops).
        CancellationCheck isCancelled{};
    };

    // Starts the client: quits the host's own Steam (refusing while port 27060 stays taken),
    // sweeps the bottle (refusing while a foreign Windows program runs), sets the Windows service
    // time-out, writes the download configuration, clears browser locks, supervises a first
    // download where needed, swaps in the web-helper wrapper for wine-kind runtimes, spawns
    // "start /unix steam.exe <args> -noservice [-noverifyfiles]" and starts paneprobe beside it,
    // under the watch of SignInHelper, confirmed at once into `signInHelpers` (nothing here waits
    // for the client). Throws SteamError, ShellError or WineProcessError.
    static RunningProcess launchClient(const ClientLaunch& launch, SignInHelperWatches& signInHelpers);

    // The sign-in helper (paneprobe) of one client start. It only brings the client's sign-in window
    // into view, yet while it looks (up to a minute) the bottle is in use, and a launch meanwhile is
    // refused as if the person had a program open there. So every start path leaves its end to this
    // one owner: dropped before confirm(), because the caller's wait for the client failed, it ends
    // the helper at once; once confirmed, a watch ends it as soon as the client it serves is gone
    // (the client's own start process has ended and no client of the bottle has run for
    // `goneAfterSeconds`). Ending it: SIGTERM by its own handle, up to helperExitSeconds for it to
    // go, up to `settleSeconds` for the client's start to end, then, when no client of the bottle
    // runs, endIdleWineSession with `settleSeconds`: what the failed start left of Wine's session
    // does not outlast it. Never throws. The watches are the program's one SignInHelperWatches, handed in by
    // the start that made the helper: their owner's end ends the helpers still watched.
    class SignInHelper {
    public:
        struct Watch {
            double pollSeconds = 1;
            // A client that restarts itself (Steam's updater does) is missing for a moment only.
            double goneAfterSeconds = 3;
            double settleSeconds = 10;
            // Whether a client of the bottle runs; isClientRunning(bottle) when not given.
            std::function<bool()> clientRuns{};
        };

        // How long an ended helper is given to go.
        static constexpr double helperExitSeconds = 5;

        SignInHelper() = default;
        // `clientStartEnded` turns true once the client's "start" process has ended: until then its
        // client may not show in the process table yet, and the watch does not judge. confirm()
        // hands the helper to `watches`, which must outlive this owner.
        SignInHelper(SignInHelperWatches& watches, RunningProcess helper, WineRuntime runtime, Bottle bottle,
                     std::shared_ptr<const std::atomic<bool>> clientStartEnded);
        SignInHelper(SignInHelperWatches& watches, RunningProcess helper, WineRuntime runtime, Bottle bottle,
                     std::shared_ptr<const std::atomic<bool>> clientStartEnded, Watch watch);
        SignInHelper(SignInHelper&&) noexcept;
        SignInHelper& operator=(SignInHelper&&) noexcept;
        SignInHelper(const SignInHelper&) = delete;
        SignInHelper& operator=(const SignInHelper&) = delete;
        ~SignInHelper();

        // The start succeeded: the helper goes on looking for the sign-in window, under the watch
        // (none with the diagnostic switch on: what a start left running is then left alone).
        void confirm();

    private:
        struct Held;
        void end();
        std::unique_ptr<Held> held_;
    };

    // What a client start leaves running: the client (its "start" process) and the owner of
    // paneprobe (empty when it could not be started).
    struct StartedClient {
        RunningProcess client;
        SignInHelper signInHelper;
    };
    // launchClient, leaving the sign-in helper to the caller: a caller that then waits for the client
    // confirms it once the wait succeeded; a failed wait drops it, which ends the helper.
    [[nodiscard]] static StartedClient startClient(const ClientLaunch& launch, SignInHelperWatches& signInHelpers);

    // The client's arguments: `extraArgs` (without "-noverifyfiles" while there are no web-helper
    // folders), then "-noservice" unless present, then "-noverifyfiles" for a wine-kind runtime
    // with web-helper folders unless present (ignoring case).
    static std::vector<std::string> clientArguments(const std::vector<std::string>& extraArgs, bool hasWebHelpers,
                                                    WineRuntime::Kind kind);

    // Waits until the connection log shows a signed-in session past `since` while the client runs.
    // Throws SteamError::launchFailed "Steam is not signed in yet. …" at the deadline.
    static void waitForSteamSignIn(const Bottle& bottle, const std::optional<std::string>& since, double timeout,
                                   const LineHandler& onLine, const CancellationCheck& isCancelled = {});
    // logs/connection_log.txt; empty when unreadable.
    static std::string connectionLogContents(const Bottle& bottle);
    // The last "[Logged On" comes after the last "[Logged Off" (or there is none).
    static bool connectionLogShowsLoggedOn(const std::string& text);

    struct FirstClientWatch {
        double deadlineSeconds = 1200;
        // A bottle without any Wine process for this long means the client closed (or never
        // came up) before its download was verified: the preparation ends then.
        double goneAfterSeconds = 10;
        CancellationCheck isCancelled{};
    };
    // Supervises the client's first download and verification (up to `watch.deadlineSeconds`).
    // Throws SteamError::launchFailed at the deadline or once the client is gone, and
    // CancellationError when cancelled.
    static void prepareFirstClient(const WineRuntime& runtime, const Bottle& bottle,
                                   const std::vector<std::filesystem::path>& trustedLibraryPaths,
                                   SyncMode sessionSynchronization, const LineHandler& onLine,
                                   const FirstClientWatch& watch);
    static void prepareFirstClient(const WineRuntime& runtime, const Bottle& bottle,
                                   const std::vector<std::filesystem::path>& trustedLibraryPaths,
                                   SyncMode sessionSynchronization, const LineHandler& onLine);
    // Sets HKLM\System\CurrentControlSet\Control ServicesPipeTimeout to "40000" (REG_SZ) once.
    static void ensureServicePipeTimeout(const WineRuntime& runtime, const Bottle& bottle,
                                         const std::vector<std::filesystem::path>& trustedLibraryPaths,
                                         const LineHandler& onLine, const CancellationCheck& isCancelled = {});
    // Starts paneprobe beside the client and gives its handle (none when it is missing or could
    // not be started); never fails. startClient hands it to a SignInHelper.
    static std::optional<RunningProcess> launchPaneprobe(const WineProcess& client, const Bottle& bottle,
                                                         const LineHandler& onLine);
    // LauncherUninstallActivity::isActive of the bottle.
    static bool bottleHasWineActivity(const Bottle& bottle);
    static bool bottleHasWineActivity(const Bottle& bottle, ProcessFacts& facts);

    // --- Game launch ------------------------------------------------------------------------------

    struct GameLaunch {
        int64_t appID = 0;
        WineRuntime runtime{};
        Bottle bottle{};
        std::vector<std::string> clientArgs{};
        std::vector<std::string> gameArgs{};
        Environment steamEnvironment{};
        std::optional<Environment> gameEnvironment{};
        std::vector<std::filesystem::path> trustedLibraryPaths{};
        Environment trustedEnvironment{};
        SyncMode sessionSynchronization = SyncMode::automatic;
        std::optional<WineRuntime> gameRuntime{};
        std::optional<std::string> directExe{};
        std::optional<std::string> directWorkingDirectory{};
        std::vector<std::string> requiredServices{};
        std::optional<std::string> prelaunchExecutable{};
        std::optional<PrelaunchReadiness> prelaunchReadiness{};
        std::optional<bool> steamOverlayEnabled{};
        std::vector<CompatProfile::ConfigDrop> configDrops{};
        LineHandler onLine{};
        ExitHandler onExit{};
        // How long a client started here may take to sign in.
        double signInTimeoutSeconds = 120;
        // Asked by the launch's waits (the client's start and sign-in, the launcher's readiness).
        CancellationCheck isCancelled{};
    };

    // Hands one game to the bottle's signed-in client ("-applaunch"), or starts the profile's own
    // executable directly on the game's runtime while Steam stays signed in. Returns the process
    // spawned last. A client it starts leaves its sign-in helper to `signInHelpers`. Throws
    // SteamError or the error of an operation it calls.
    static RunningProcess launchGame(const GameLaunch& launch, SignInHelperWatches& signInHelpers);

    // "start", "/unix", steamPath, "-applaunch", appID, gameArgs...
    static std::vector<std::string> appLaunchArguments(int64_t appID, const std::string& steamPath,
                                                       const std::vector<std::string>& gameArgs);

    // --- Launch preparations ------------------------------------------------------------------

    // Crash dialogs off (AeDebug Auto=1, Debugger "winedbg --auto %ld %ld", WineDbg
    // ShowCrashDialog=0); never fails.
    static void applyBottleHardening(const WineRuntime& runtime, const Bottle& bottle,
                                     const std::vector<std::filesystem::path>& trustedLibraryPaths,
                                     SyncMode sessionSynchronization);
    // Starts each required service ("sc start") and waits up to 10 s for "RUNNING";
    // CancellationError once `isCancelled` answers true.
    static void preStartLauncherServices(int64_t appID, const std::vector<std::string>& requiredServices,
                                         const WineRuntime& runtime, const Bottle& bottle,
                                         const std::vector<std::filesystem::path>& trustedLibraryPaths,
                                         SyncMode sessionSynchronization, const LineHandler& onLine,
                                         const CancellationCheck& isCancelled = {});
    static void preStartLauncherService(int64_t appID, const WineRuntime& runtime, const Bottle& bottle,
                                        const std::vector<std::filesystem::path>& trustedLibraryPaths,
                                        SyncMode sessionSynchronization, const LineHandler& onLine);
    // App id to the Windows service its launcher needs; empty in this release.
    static const std::map<int64_t, std::string>& launcherServices();

    // --- Pre-launch launcher ----------------------------------------------------------------------

    struct RockstarLauncherLog {
        std::string path;
        std::string contents;
        std::filesystem::file_time_type modifiedAt;
    };
    struct RockstarLauncherSession {
        std::string sessionID;
        int64_t processID = 0;
        std::string sessionText;
        bool operator==(const RockstarLauncherSession&) const = default;
    };

    // Starts a launcher the game needs first (unless it runs and readiness is asked) and, with a
    // readiness condition, waits up to `readinessTimeoutSeconds` for a signed-in session.
    static void preparePrelaunchExecutable(const std::string& path, std::optional<PrelaunchReadiness> readiness,
                                           int64_t appID, const WineRuntime& runtime, const Bottle& bottle,
                                           const Environment& environment,
                                           const std::vector<std::filesystem::path>& trustedLibraryPaths,
                                           const Environment& trustedEnvironment, SyncMode sessionSynchronization,
                                           const LineHandler& onLine, double readinessTimeoutSeconds = 90,
                                           const CancellationCheck& isCancelled = {});
    // The same with the launcher's Wine context given and the live Launcher.exe ids read through
    // `liveLauncherIDs` (Debian's Wine prints no task list, so tests hand in the process facts).
    static void preparePrelaunchExecutable(const std::string& path, std::optional<PrelaunchReadiness> readiness,
                                           int64_t appID, const WineProcess& process, const LineHandler& onLine,
                                           double readinessTimeoutSeconds,
                                           const std::function<std::set<int64_t>()>& liveLauncherIDs,
                                           const CancellationCheck& isCancelled = {});
    // A drive_c-relative ".exe" path inside the bottle, links resolved; throws SteamError.
    static std::filesystem::path bottleExecutable(const std::string& path, const Bottle& bottle);
    static std::vector<RockstarLauncherLog> rockstarLauncherLogs(const Bottle& bottle);
    static std::optional<RockstarLauncherSession> rockstarLauncherSession(const std::string& text);
    static bool rockstarLauncherIsReady(const std::string& sessionText);
    static bool rockstarLauncherIsReady(const std::vector<RockstarLauncherLog>& logs,
                                        const std::set<std::string>& excluding, const std::set<int64_t>& liveProcessIDs);
    // "tasklist /FI "IMAGENAME eq Launcher.exe" /FO CSV /NH" in the bottle (bounded by a time-out);
    // empty when it fails.
    static std::set<int64_t> rockstarLauncherProcessIDs(const WineProcess& process);
    // The Launcher.exe ids of tasklist's CSV output.
    static std::set<int64_t> launcherProcessIDsFromCSV(const std::string& output);
};

} // namespace kw
