// Starting the bottle's Steam client and waiting for its sign-in.

#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Steam/SteamClientBootstrap.hpp"
#include "Steam/SteamClientFiles.hpp"
#include "Steam/SteamClientGraphicsPlan.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Wine/WineProcess.hpp"

#include <algorithm>
#include <chrono>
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

std::string bootstrapLog(const Bottle& bottle) {
    return readFileIfReadable(SteamInstaller::steamDirectory(bottle) / "logs" / "bootstrap_log.txt", logTailBytes,
                              OversizedFile::tail).value_or("");
}

bool containsIgnoringCase(const std::vector<std::string>& list, const std::string& value) {
    const std::string lower = asciiLowercased(value);
    return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return asciiLowercased(item) == lower; });
}

double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void stopIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

} // namespace

std::vector<std::string> SteamLauncher::clientArguments(const std::vector<std::string>& extraArgs, bool hasWebHelpers,
                                                        WineRuntime::Kind kind) {
    std::vector<std::string> arguments;
    for (const auto& argument : extraArgs)
        if (hasWebHelpers || asciiLowercased(argument) != "-noverifyfiles") arguments.push_back(argument);
    if (std::find(arguments.begin(), arguments.end(), "-noservice") == arguments.end())
        arguments.push_back("-noservice");
    if (hasWebHelpers && kind == WineRuntime::Kind::wine && !containsIgnoringCase(arguments, "-noverifyfiles"))
        arguments.push_back("-noverifyfiles");
    return arguments;
}

RunningProcess SteamLauncher::launchClient(const ClientLaunch& launch) { return startClient(launch).client; }

SteamLauncher::StartedClient SteamLauncher::startClient(const ClientLaunch& launch) {
    const Bottle& bottle = launch.bottle;
    const auto& onLine = launch.onLine;
    if (!SteamInstaller::isInstalled(bottle)) throw SteamError::notInstalled(bottle.name);
    const auto& plan = launch.clientGraphicsPlan;
    if (plan) plan->validateCurrent(launch.runtime, bottle);

    KWPaths::pruneLogs(40);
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
    if (isWine && (SteamInstaller::cefDirs(bottle).empty() || SteamClientBootstrap::awaitingRelaunch(bootstrapLog(bottle), "")))
        prepareFirstClient(launch.runtime, bottle, launch.trustedLibraryPaths, launch.sessionSynchronization, onLine,
                           FirstClientWatch{.isCancelled = launch.isCancelled});

    const bool hasWebHelpers = !SteamInstaller::cefDirs(bottle).empty();
    auto arguments = clientArguments(launch.extraArgs, hasWebHelpers, launch.runtime.kind);
    if (!hasWebHelpers) {
        report(onLine, "==> First launch: Steam will download the modern client (a few minutes). Downloads use zstd "
                    "\u2014 needs the Wine 10+ runtime.");
    } else if (isWine) {
        if (!SteamInstaller::restoreValveWebhelpers(bottle, onLine))
            throw SteamError::launchFailed("Steam's original Wine 11 CEF helper could not be restored.");
        if (!SteamInstaller::installWebhelperFix(bottle, onLine))
            throw SteamError::launchFailed("Steam's Wine 11 in-process software-CEF helper could not be installed.");
    }

    if (plan) plan->prepare(onLine);
    // A quit that came during the preparations starts no client behind its sweep.
    stopIfCancelled(launch.isCancelled);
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
    StartedClient started;
    started.client = client.spawn(command, openFileLimit,
                                  {.logName = "steam-client-" + bottle.name, .onLine = onLine, .onExit = launch.onExit});
    started.signInHelper = launchPaneprobe(client, bottle, onLine);
    return started;
}

void SteamLauncher::endSignInHelper(const std::optional<RunningProcess>& helper, const WineRuntime& runtime,
                                    const Bottle& bottle, double settleSeconds) {
    if (!helper) return;
    try {
        helper->terminate();
        (void)helper->waitFor(5);
        if (!isClientRunning(bottle)) (void)WineProcess(runtime, bottle).waitForWineserver(settleSeconds);
    } catch (const std::exception&) {
        // The failure of the start is what the caller reports.
    }
}

void SteamLauncher::ensureServicePipeTimeout(const WineRuntime& runtime, const Bottle& bottle,
                                             const std::vector<fs::path>& trustedLibraryPaths,
                                             const LineHandler& onLine, const CancellationCheck& isCancelled) {
    if (diagnosticNoKillEnabled()) return;
    const auto registry = readFileIfReadable(bottle.prefix / "system.reg", registryLimitBytes);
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

void SteamLauncher::prepareFirstClient(const WineRuntime& runtime, const Bottle& bottle,
                                       const std::vector<fs::path>& trustedLibraryPaths,
                                       SyncMode sessionSynchronization, const LineHandler& onLine,
                                       const FirstClientWatch& watch) {
    stopIfCancelled(watch.isCancelled);
    std::string baseline = bootstrapLog(bottle);
    const WineProcess process(runtime, bottle, {}, trustedLibraryPaths, {}, sessionSynchronization);
    report(onLine, "==> Downloading and verifying Steam's client before preparing sign-in\u2026");
    const std::vector<std::string> command = {"start", "/unix", SteamInstaller::steamExe(bottle).string(), "-noservice"};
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
        if (!retried && SteamClientBootstrap::awaitingRelaunch(log, baseline) && !SteamInstaller::cefDirs(bottle).empty() &&
            !active) {
            if (quietSince < 0) quietSince = uptime();
            if (uptime() - quietSince >= 10) {
                report(onLine, "==> Steam updater finished but its client did not restart. Retrying once with "
                            "verification enabled\u2026");
                process.spawn(command, openFileLimit,
                              {.logName = "steam-first-download-recovery-" + bottle.name, .onLine = onLine});
                baseline = log;
                retried = true;
            }
            goneSince = -1;
        } else {
            quietSince = -1;
            // Nothing of the bottle runs any more (the client could not open its window, crashed or
            // was closed): nothing will finish the download, so waiting out the deadline helps no one.
            if (active) {
                goneSince = -1;
            } else {
                if (goneSince < 0) goneSince = uptime();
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
        if (uptime() >= deadline)
            throw SteamError::launchFailed("Steam did not complete its client startup and verification. Downloaded "
                                           "files are retained. Please preserve the Steam bootstrap log before "
                                           "retrying.");
    }
}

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

bool SteamLauncher::connectionLogShowsLoggedOn(const std::string& text) {
    const auto on = text.rfind("[Logged On");
    if (on == std::string::npos) return false;
    const auto off = text.rfind("[Logged Off");
    return off == std::string::npos || off < on;
}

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
            const std::string text = (since && log->rfind(*since, 0) == 0) ? log->substr(since->size()) : *log;
            if (connectionLogShowsLoggedOn(text) && isClientRunning(bottle)) {
                report(onLine, "==> Steam session is signed in.");
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

} // namespace kw
