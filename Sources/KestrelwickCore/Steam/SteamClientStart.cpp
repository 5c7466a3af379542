// Starting the bottle's Steam client and waiting for its sign-in.

#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Steam/SignInHelperWatches.hpp"
#include "Steam/SteamClientBootstrap.hpp"
#include "Steam/SteamClientFiles.hpp"
#include "Steam/SteamClientGraphicsPlan.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Wine/WineProcess.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace kw {

namespace fs = std::filesystem;

namespace {

using steam_client_files::report;

// A longer log is read from its end, where the latest run is; the readers judge a log that no
// longer begins with their baseline whole, as they do when Steam starts it anew.
constexpr std::size_t logTailBytes = 4 * 1024 * 1024;
// Wine's registry of a bottle with many programs installed runs to tens of MiB.
constexpr std::size_t registryLimitBytes = 64 * 1024 * 1024;

// A log that cannot be read becomes an empty text, which the bootstrap judgements take as a client
// that has not started.
std::string bootstrapLog(const Bottle& bottle) {
    return readFileIfReadable(SteamInstaller::steamDirectory(bottle) / "logs" / "bootstrap_log.txt", logTailBytes,
                              OversizedFile::tail).value_or("");
}

bool containsIgnoringCase(const std::vector<std::string>& list, const std::string& value) {
    const std::string lower = asciiLowercased(value);
    return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return asciiLowercased(item) == lower; });
}

// Seconds on the steady clock. Only the difference of two readings means anything, and a change of
// the computer's time does not disturb the waits built on it.
double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An empty check counts as not cancelled, so callers may pass {}.
void stopIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

} // namespace

// Keeps the caller's order and appends what is lacking. With {"-noverifyfiles", "-x"} and no web
// helpers the result is {"-x", "-noservice"}; with web helpers under Wine it is {"-noverifyfiles",
// "-x", "-noservice"}.
std::vector<std::string> SteamLauncher::clientArguments(const std::vector<std::string>& extraArgs, bool hasWebHelpers,
                                                        WineRuntime::Kind kind) {
    std::vector<std::string> arguments;
    // A client without its web helpers still has files to download and verify, so a caller's
    // request to skip verification is dropped until they exist.
    for (const auto& argument : extraArgs)
        if (hasWebHelpers || asciiLowercased(argument) != "-noverifyfiles") arguments.push_back(argument);
    if (std::find(arguments.begin(), arguments.end(), "-noservice") == arguments.end())
        arguments.push_back("-noservice");
    if (hasWebHelpers && kind == WineRuntime::Kind::wine && !containsIgnoringCase(arguments, "-noverifyfiles"))
        arguments.push_back("-noverifyfiles");
    return arguments;
}

RunningProcess SteamLauncher::launchClient(const ClientLaunch& launch, SignInHelperWatches& signInHelpers) {
    StartedClient started = startClient(launch, signInHelpers);
    // Nothing here waits for the client: its spawn is the start's success, and the watch ends the
    // helper should the client not stay.
    started.signInHelper.confirm();
    return std::move(started.client);
}

// Runs in a fixed order: checks that change nothing, clearing the way, preparing the bottle, then
// the client and its sign-in helper. An exception before the spawn means no client was started for
// use. The caller must confirm the returned helper, or its destructor ends it.
SteamLauncher::StartedClient SteamLauncher::startClient(const ClientLaunch& launch, SignInHelperWatches& signInHelpers) {
    const Bottle& bottle = launch.bottle;
    const auto& onLine = launch.onLine;
    if (!SteamInstaller::isInstalled(bottle)) throw SteamError::notInstalled(bottle.name);
    const auto& plan = launch.clientGraphicsPlan;
    if (plan) plan->validateCurrent(launch.runtime, bottle);

    KWPaths::pruneLogs(40);
    // With the diagnostic switch on, a port that is still held does not stop the start; otherwise
    // it is an error, reported before the bottle is touched.
    if (!SteamInstaller::quitNativeSteam(onLine, SteamInstaller::nativeSteamPort, 7, launch.isCancelled) &&
        !diagnosticNoKillEnabled())
        throw SteamError::launchFailed(
            "Another program still holds TCP port " + std::to_string(SteamInstaller::nativeSteamPort) +
            ", which the bottle's Steam needs (usually the computer's own Steam). Quit it, then start Steam again.");
    SteamInstaller::killExisting(launch.runtime, bottle, launch.trustedLibraryPaths, onLine, launch.isCancelled);
    // Steam's client is a 32-bit program: a bottle made before the engine had its 32-bit half gets
    // it now, while nothing runs in it.
    BottleThirtyTwoBitHalf::fillIfNeeded(launch.runtime, bottle, onLine, launch.isCancelled);
    ensureServicePipeTimeout(launch.runtime, bottle, launch.trustedLibraryPaths, onLine, launch.isCancelled);
    SteamInstaller::writeDownloadFix(bottle, onLine);
    SteamInstaller::purgeChromiumLocks(bottle);

    const bool isWine = launch.runtime.kind == WineRuntime::Kind::wine;
    // Two cases need the separate first run: no web helper folders yet, or a log whose latest run
    // updated and then shut down without coming back. The empty baseline makes the whole log
    // count, since this start has written nothing yet.
    if (isWine && (SteamInstaller::cefDirs(bottle).empty() || SteamClientBootstrap::awaitingRelaunch(bootstrapLog(bottle), "")))
        prepareFirstClient(launch.runtime, bottle, launch.trustedLibraryPaths, launch.sessionSynchronization, onLine,
                           FirstClientWatch{.isCancelled = launch.isCancelled});

    // Looked up again because the first run above may just have brought the folders. They can
    // still be missing for a runtime of another kind, which skips that run.
    const bool hasWebHelpers = !SteamInstaller::cefDirs(bottle).empty();
    auto arguments = clientArguments(launch.extraArgs, hasWebHelpers, launch.runtime.kind);
    if (!hasWebHelpers) {
        report(onLine, "==> First launch: Steam will download the modern client (a few minutes). Downloads use zstd "
                    "\u2014 needs the Wine 10+ runtime.");
    } else if (isWine) {
        // The original helper is put back before the fix is installed, so the fix starts from
        // Steam's own file. Either failure ends the start while no client runs on a half-prepared
        // folder.
        if (!SteamInstaller::restoreValveWebhelpers(bottle, onLine))
            throw SteamError::launchFailed("Steam's original Wine 11 CEF helper could not be restored.");
        if (!SteamInstaller::installWebhelperFix(bottle, onLine))
            throw SteamError::launchFailed("Steam's Wine 11 in-process software-CEF helper could not be installed.");
    }

    if (plan) plan->prepare(onLine);
    // A quit that came during the preparations starts no client behind its sweep.
    stopIfCancelled(launch.isCancelled);
    // With a plan, its trusted folders and trusted variables take the place of the launch's own,
    // and the launch's environment passes through the plan and is then sanitized. Without one, the
    // launch's values are used as they are.
    const WineProcess client =
        plan ? WineProcess(launch.runtime, bottle,
                           GraphicsExecutableRouter::sanitizingSessionEnvironment(
                               plan->graphics().applying(launch.environment)),
                           plan->graphics().trustedLibraryPaths, plan->graphics().trustedEnvironment,
                           launch.sessionSynchronization)
             : WineProcess(launch.runtime, bottle, launch.environment, launch.trustedLibraryPaths,
                           launch.trustedEnvironment, launch.sessionSynchronization);
    report(onLine, "==> Launching Steam client (first start can take a few minutes)");
    std::vector<std::string> command = {"start", "/unix", SteamInstaller::steamExe(bottle).string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Tells when the spawned "start" command has ended, which is not the end of the Steam client.
    // The exit handler and the helper's watch share it by pointer because both can outlive this
    // function.
    auto startEnded = std::make_shared<std::atomic<bool>>(false);
    StartedClient started;
    started.client = client.spawn(command, openFileLimit,
                                  {.logName = "steam-client-" + bottle.name,
                                   .onLine = onLine,
                                   .onExit = [startEnded, onExit = launch.onExit](int32_t code) {
                                       // Set before the caller's handler runs, so the watch need
                                       // not wait for whatever that handler does.
                                       startEnded->store(true);
                                       if (onExit) onExit(code);
                                   }});
    // The same WineProcess serves the client and the helper, so both get the same environment and
    // synchronization. Without a helper, signInHelper stays empty and confirming or ending it does
    // nothing.
    if (auto helper = launchPaneprobe(client, bottle, onLine))
        started.signInHelper = SignInHelper(signInHelpers, std::move(*helper), launch.runtime, bottle, startEnded);
    return started;
}

// --- The sign-in helper ---------------------------------------------------------------------------

namespace {

// Ends a helper on its owner's stop: by its own handle only, without waiting for the bottle.
void endHelperNow(const RunningProcess& helper) {
    // Failures stay in here because this is reached from destructors and from stop(), where an
    // exception would do more harm than a helper that lingers.
    try {
        helper.terminate();
        (void)helper.waitFor(SteamLauncher::SignInHelper::helperExitSeconds);
    } catch (const std::exception&) {
        // It ends on its own within its minute.
    }
}

// Ends a helper: its own handle first, then what is left of the bottle's session, unless a client
// keeps it. A client whose start has not ended yet may not show in the table: that start is given
// up to the settle time first.
void endHelper(const RunningProcess& helper, const WineRuntime& runtime, const Bottle& bottle,
               const SteamLauncher::SignInHelper::Watch& watch, const std::atomic<bool>& clientStartEnded,
               const CancellationCheck& isCancelled) {
    endHelperNow(helper);
    try {
        const double started = uptime();
        // Looks every 100 ms until the start has ended or the settle time is over. A cancellation
        // throws out of the wait, so the session is then left alone.
        while (!clientStartEnded.load() && uptime() - started < watch.settleSeconds) {
            stopIfCancelled(isCancelled);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A watch may bring its own test for the client; the look at the bottle's processes is the
        // default. The session is ended only when the test finds no client.
        const bool clientRuns = watch.clientRuns ? watch.clientRuns() : SteamLauncher::isClientRunning(bottle);
        if (!clientRuns) (void)SteamLauncher::endIdleWineSession(runtime, bottle, watch.settleSeconds, isCancelled);
    } catch (const std::exception&) {
        // Ending it is a courtesy to the next launch; whatever went wrong was the start's to report.
    }
}

} // namespace

SignInHelperWatches::~SignInHelperWatches() { stop(); }

// The list is taken out under the lock but joined outside it: each watch needs the same mutex to
// wake and to ask whether to stop, so joining while holding it would deadlock. A second call finds
// an empty list.
void SignInHelperWatches::stop() {
    std::vector<Running> watches;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        watches = std::move(watches_);
        watches_.clear();
    }
    wake_.notify_all();
    for (auto& watch : watches) watch.thread.join();
}

void SignInHelperWatches::add(RunningProcess helper, WineRuntime runtime, Bottle bottle,
                              std::shared_ptr<const std::atomic<bool>> clientStartEnded,
                              SteamLauncher::SignInHelper::Watch watch) {
    // The stop flag is tested under the lock that also guards the list. A helper therefore either
    // joins the list before stop() collects it or sees the flag and is ended here.
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
        // Ending the helper can take seconds, so the lock is released first and the other watches
        // are not held up.
        lock.unlock();
        endHelperNow(helper);
        return;
    }
    // The finished ones go as a new one comes, so the list stays as long as the helpers that run.
    std::erase_if(watches_, [](Running& running) {
        // The flag is the last thing a watch's thread sets, so the join returns almost at once
        // even though the lock is held.
        if (!running.done->load()) return false;
        running.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread owns its helper, runtime and bottle, but uses this object through a plain
    // pointer. That holds because stop() joins it before the object goes.
    std::thread thread([this, done, helper = std::move(helper), runtime = std::move(runtime),
                        bottle = std::move(bottle), clientStartEnded = std::move(clientStartEnded),
                        watch = std::move(watch)] {
        // An exception that left the thread's function would terminate the whole program, hence
        // the catch of everything.
        try {
            run(helper, runtime, bottle, *clientStartEnded, watch);
        } catch (...) {
            // The helper ends on its own within its minute.
        }
        // Reached after a failure too, so a watch that threw is still cleared from the list by a
        // later add().
        done->store(true);
    });
    watches_.push_back({std::move(thread), std::move(done)});
}

// The wait gives back the value of its condition: true after the full time, false as soon as the
// owner stops. The condition is tested before waiting, so a stop that came earlier is not missed.
bool SignInHelperWatches::sleep(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

bool SignInHelperWatches::isStopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

// Ends the helper only after the client has been missing for a whole stretch, not on a single
// look. With goneAfterSeconds at 10, a client first missed at 100 costs the helper its life on the
// first look at 110 or later; a sighting at 106 starts the count over.
void SignInHelperWatches::run(const RunningProcess& helper, const WineRuntime& runtime, const Bottle& bottle,
                              const std::atomic<bool>& clientStartEnded,
                              const SteamLauncher::SignInHelper::Watch& watch) {
    double missingSince = -1; // negative: the client was seen on the last look
    while (sleep(watch.pollSeconds) && helper.isRunning()) {
        // Until the "start" command has ended the client may not show among the processes yet, so
        // its absence is not counted.
        if (!clientStartEnded.load()) continue;
        const bool clientRuns = watch.clientRuns ? watch.clientRuns() : SteamLauncher::isClientRunning(bottle);
        if (clientRuns) {
            missingSince = -1;
        } else if (missingSince < 0) {
            missingSince = uptime();
        } else if (uptime() - missingSince >= watch.goneAfterSeconds) {
            // The owner's stop serves as the cancellation here, so that stop() does not have to
            // sit out the settle time while joining this thread.
            endHelper(helper, runtime, bottle, watch, clientStartEnded, [this] { return isStopping(); });
            return;
        }
    }
    // The owner goes: what it watched goes with it.
    if (isStopping()) endHelperNow(helper);
}

// What is needed to end the helper or hand it to a watch. The watches are held by reference, so
// their owner must outlive an unconfirmed helper. An empty held_ means there is nothing left to
// end.
struct SteamLauncher::SignInHelper::Held {
    SignInHelperWatches& watches;
    RunningProcess helper;
    WineRuntime runtime;
    Bottle bottle;
    std::shared_ptr<const std::atomic<bool>> startEnded;
    Watch watch;
};

SteamLauncher::SignInHelper::SignInHelper(SignInHelperWatches& watches, RunningProcess helper, WineRuntime runtime,
                                          Bottle bottle, std::shared_ptr<const std::atomic<bool>> clientStartEnded,
                                          Watch watch)
    : held_(std::make_unique<Held>(Held{watches, std::move(helper), std::move(runtime), std::move(bottle),
                                        std::move(clientStartEnded), std::move(watch)})) {}

SteamLauncher::SignInHelper::SignInHelper(SignInHelperWatches& watches, RunningProcess helper, WineRuntime runtime,
                                          Bottle bottle, std::shared_ptr<const std::atomic<bool>> clientStartEnded)
    : SignInHelper(watches, std::move(helper), std::move(runtime), std::move(bottle), std::move(clientStartEnded),
                   Watch{}) {}

// The source is left with an empty held_, so its destructor does not end the helper that moved
// away.
SteamLauncher::SignInHelper::SignInHelper(SignInHelper&&) noexcept = default;

// The helper held so far is ended before it is replaced, since nothing else would end it; this can
// block. The self-check keeps an assignment to itself from ending the very helper it should keep.
SteamLauncher::SignInHelper& SteamLauncher::SignInHelper::operator=(SignInHelper&& other) noexcept {
    if (this != &other) {
        end();
        held_ = std::move(other.held_);
    }
    return *this;
}

// Covers starts that fail or are abandoned before confirm(): dropping the object ends the helper.
SteamLauncher::SignInHelper::~SignInHelper() { end(); }

void SteamLauncher::SignInHelper::end() {
    if (!held_) return;
    // Emptying held_ first makes a repeated call return at once. The empty cancellation below
    // means the settle time cannot be cut short from here.
    const auto held = std::move(held_);
    endHelper(held->helper, held->runtime, held->bottle, held->watch, *held->startEnded, {});
}

// Hands the helper from this object to the watches. From then on the destructor has nothing to
// end, whether or not a watch could be made.
void SteamLauncher::SignInHelper::confirm() {
    if (!held_) return;
    const auto held = std::move(held_);
    // The diagnostic switch leaves what a start left running for the developer to look at.
    if (diagnosticNoKillEnabled()) return;
    try {
        held->watches.add(std::move(held->helper), std::move(held->runtime), std::move(held->bottle),
                          std::move(held->startEnded), std::move(held->watch));
    } catch (const std::exception&) {
        // No watch for it: it ends on its own within its minute.
    }
}

// Makes sure the bottle's registry file holds the timeout before the client starts. When the text
// is found nothing is run; otherwise the value is written, the session ended, and its end awaited,
// so the client begins in a session that reads the new value.
void SteamLauncher::ensureServicePipeTimeout(const WineRuntime& runtime, const Bottle& bottle,
                                             const std::vector<fs::path>& trustedLibraryPaths,
                                             const LineHandler& onLine, const CancellationCheck& isCancelled) {
    // Writing the value would require the wineserver to be ended, which the diagnostic switch
    // forbids.
    if (diagnosticNoKillEnabled()) return;
    const auto registry = readFileIfReadable(bottle.prefix / "system.reg", registryLimitBytes);
    // Goes by the exact text of the saved entry. A different number does not match and is
    // overwritten, as /f makes reg add replace it without asking.
    if (registry && registry->find("\"ServicesPipeTimeout\"=\"40000\"") != std::string::npos) return;
    const WineProcess process(runtime, bottle, {}, trustedLibraryPaths);
    // Bounded, and not waiting on the output pipe that Wine's freshly started services inherit.
    const auto result = process.run({"reg", "add", "HKLM\\System\\CurrentControlSet\\Control", "/v",
                                     "ServicesPipeTimeout", "/t", "REG_SZ", "/d", "40000", "/f"},
                                    {.drainGraceSeconds = 0.5, .timeoutSeconds = 30, .isCancelled = isCancelled});
    if (result.exitCode != 0)
        throw SteamError::launchFailed("Wine could not configure the Windows service startup timeout (exit " +
                                       std::to_string(result.exitCode) + ").");
    // The value reaches system.reg when the session ends; only Wine's own services may be ended.
    requireNoForeignWinePrograms(bottle, "Steam cannot be started");
    // Must follow the check above, because ending the wineserver takes down whatever still runs in
    // the bottle.
    process.killWineserver();
    if (!process.waitForWineserver(15, onLine, isCancelled))
        throw SteamError::launchFailed("Wine did not settle after configuring the Windows service startup timeout.");
    report(onLine, "==> Windows launcher service timeout configured (40 seconds).");
}

void SteamLauncher::prepareFirstClient(const WineRuntime& runtime, const Bottle& bottle,
                                       const std::vector<fs::path>& trustedLibraryPaths,
                                       SyncMode sessionSynchronization, const LineHandler& onLine) {
    prepareFirstClient(runtime, bottle, trustedLibraryPaths, sessionSynchronization, onLine, FirstClientWatch{});
}

// Lets the client download itself once and closes it again, so that startClient can put its own
// web helper in place before the real launch. It returns only after a verified download and a
// completed shutdown; cancellation, a client that vanished or would not close, and the deadline
// throw.
void SteamLauncher::prepareFirstClient(const WineRuntime& runtime, const Bottle& bottle,
                                       const std::vector<fs::path>& trustedLibraryPaths,
                                       SyncMode sessionSynchronization, const LineHandler& onLine,
                                       const FirstClientWatch& watch) {
    stopIfCancelled(watch.isCancelled);
    // Read before the spawn, so that a verification logged by an earlier run is not taken for this
    // one's.
    std::string baseline = bootstrapLog(bottle);
    const WineProcess process(runtime, bottle, {}, trustedLibraryPaths, {}, sessionSynchronization);
    report(onLine, "==> Downloading and verifying Steam's client before preparing sign-in\u2026");
    const std::vector<std::string> command = {"start", "/unix", SteamInstaller::steamExe(bottle).string(), "-noservice"};
    // The returned handle is not kept: the "start" command's end says nothing about the download.
    // The log and the bottle's processes are what the loop goes by.
    process.spawn(command, openFileLimit, {.logName = "steam-first-download-" + bottle.name, .onLine = onLine});

    const double start = uptime();
    const double deadline = start + watch.deadlineSeconds;
    double nextNotice = start + 30;
    bool retried = false;
    double quietSince = -1; // negative: the quiet timer is stopped
    double goneSince = -1;  // negative: a Wine process of the bottle was seen on the last pass
    for (;;) {
        stopIfCancelled(watch.isCancelled);
        const std::string log = bootstrapLog(bottle);
        // The log alone is not enough; the web helper folders must exist as well, since the next
        // step of the start works on them.
        if (SteamClientBootstrap::verifiedClient(log, baseline) && !SteamInstaller::cefDirs(bottle).empty()) {
            report(onLine, "==> Steam download verified. Preparing its sign-in window\u2026");
            if (shutdown(runtime, bottle, 20, 8, sessionSynchronization, OtherPrograms::refuse, onLine,
                         watch.isCancelled))
                return;
            throw SteamError::launchFailed("Steam finished downloading but has not closed yet. Close Steam, then try "
                                           "again to prepare its sign-in window.");
        }
        // One look at the bottle serves both the recovery's quiet timer and the client's end.
        const bool active = LauncherUninstallActivity::isActive(bottle);
        // The single recovery: the updater has shut down, the web helpers are there, and nothing
        // of the bottle runs.
        if (!retried && SteamClientBootstrap::awaitingRelaunch(log, baseline) && !SteamInstaller::cefDirs(bottle).empty() &&
            !active) {
            if (quietSince < 0) quietSince = uptime();
            // The bottle must stay quiet for ten seconds, because the updater may still relaunch
            // by itself. Quiet from 50 on leads to a retry at 60; activity at 55 stops the timer
            // and the next quiet pass starts it anew.
            if (uptime() - quietSince >= 10) {
                report(onLine, "==> Steam updater finished but its client did not restart. Retrying once with "
                            "verification enabled\u2026");
                process.spawn(command, openFileLimit,
                              {.logName = "steam-first-download-recovery-" + bottle.name, .onLine = onLine});
                // From here only the retry's own output counts, so the old shutdown line cannot be
                // read as its result.
                baseline = log;
                retried = true;
            }
            // The quiet time before a retry does not count as a closed client; that timer starts
            // only on a later pass.
            goneSince = -1;
        } else {
            quietSince = -1;
            // Nothing of the bottle runs any more (the client could not open its window, crashed or
            // was closed): nothing will finish the download, so waiting out the deadline helps no one.
            if (active) {
                goneSince = -1;
            } else {
                if (goneSince < 0) goneSince = uptime();
                // The absence must last for goneAfterSeconds without a break, as any sighting of a
                // process resets the timer. This usually spares the user the wait for the much
                // later deadline.
                if (uptime() - goneSince >= watch.goneAfterSeconds)
                    throw SteamError::launchFailed("Steam closed before it finished downloading and verifying its "
                                                   "client. Downloaded files are retained; start Steam again to "
                                                   "continue.");
            }
        }
        if (uptime() >= nextNotice) {
            report(onLine, "==> Waiting for Steam to finish downloading and verifying its client\u2026");
            nextNotice = uptime() + 30;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Tested at the end of a pass, so the log is read at least once however short the deadline
        // is. It applies even while the client is still busy.
        if (uptime() >= deadline)
            throw SteamError::launchFailed("Steam did not complete its client startup and verification. Downloaded "
                                           "files are retained. Please preserve the Steam bootstrap log before "
                                           "retrying.");
    }
}

// Gives no process when the helper's program is missing or its spawn fails with a standard
// exception; neither stops the client's start.
std::optional<RunningProcess> SteamLauncher::launchPaneprobe(const WineProcess& client, const Bottle& bottle,
                                                             const LineHandler& onLine) {
    const auto paneprobe = KWResources::url("paneprobe.exe");
    if (!paneprobe) {
        report(onLine, "==> paneprobe is unavailable in this build");
        return std::nullopt;
    }
    report(onLine, "==> Watching for an off-screen Steam sign-in window");
    try {
        return client.spawn({paneprobe->string(), "--steam-login", "--wait", "--center"}, openFileLimit,
                            {.logName = "paneprobe-" + bottle.name});
    } catch (const std::exception&) {
        // The client runs without it.
        return std::nullopt;
    }
}

std::string SteamLauncher::connectionLogContents(const Bottle& bottle) {
    return readFileIfReadable(SteamInstaller::steamDirectory(bottle) / "logs" / "connection_log.txt", logTailBytes,
                              OversizedFile::tail)
        .value_or("");
}

// The later of the two last markers decides. An "on" followed by an "off" is false, a further "on"
// makes it true again, and a text without any "on" is false.
bool SteamLauncher::connectionLogShowsLoggedOn(const std::string& text) {
    const auto on = text.rfind("[Logged On");
    if (on == std::string::npos) return false;
    const auto off = text.rfind("[Logged Off");
    return off == std::string::npos || off < on;
}

// Polls once a second and returns only when a sign-in is logged and the client runs. `since` is
// the log's earlier text, whose sign-ins do not count; without it, one already in the log is
// enough. A timeout of zero or less throws before the log is read.
void SteamLauncher::waitForSteamSignIn(const Bottle& bottle, const std::optional<std::string>& since, double timeout,
                                       const LineHandler& onLine, const CancellationCheck& isCancelled) {
    report(onLine, "==> Waiting for Steam sign-in (SteamAPI needs a signed-in session)\u2026");
    const auto deadline = std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, timeout)));
    for (;;) {
        stopIfCancelled(isCancelled);
        if (std::chrono::system_clock::now() >= deadline)
            throw SteamError::launchFailed(
                "Steam is not signed in yet. Finish signing in to Steam, then press Play in Halvorn again.");
        const auto log = readFileIfReadable(SteamInstaller::steamDirectory(bottle) / "logs" / "connection_log.txt",
                                            logTailBytes, OversizedFile::tail);
        if (log && !(since && *log == *since)) {
            // With "AB" as the earlier text, "ABCD" is judged by "CD" alone. A log that no longer
            // begins with it was started anew or cut to its tail, and is judged whole.
            const std::string text = (since && log->rfind(*since, 0) == 0) ? log->substr(since->size()) : *log;
            // The log keeps its last sign-in line after a client crashes, so the client must also
            // be seen running.
            if (connectionLogShowsLoggedOn(text) && isClientRunning(bottle)) {
                report(onLine, "==> Steam session is signed in.");
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

} // namespace kw
