// Observation of the bottle's Steam client, its clean stop and the forced cleanup.

#include "Steam/SteamLauncher.hpp"

#include "Values/Bottle.hpp"
#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/KWPaths.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Steam/BottleProcessScan.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Steam/SteamClientBootstrap.hpp"
#include "Steam/SteamClientFiles.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamText.hpp"
#include "Wine/WineProcess.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace kw {

namespace fs = std::filesystem;

namespace {

using steam_client_files::report;

// The bound adds on the left instead of subtracting on the right, because text.size() -
// word.size() would wrap round for a text shorter than the word. Such a text enters no pass and
// gives false; an empty word matches at 0.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at)
        if (asciiEqualIgnoringCase(text.substr(at, word.size()), word)) return true;
    return false;
}

// Asked of every process's name on every status poll: no copy of it is made.
bool isClientName(std::string_view name) {
    return containsIgnoringCase(name, "steam.exe") && !containsIgnoringCase(name, "steamwebhelper.exe") &&
           !containsIgnoringCase(name, "steamservice.exe");
}

// With stopWithBottle this returns without reading the process table, so neither a running game
// nor an unreadable table holds up the stop. shutdown asks again before each sweep because a game
// may have started during the wait in between.
void requireSweepAllowed(const Bottle& bottle, ProcessFacts& facts, SteamLauncher::OtherPrograms others) {
    if (others == SteamLauncher::OtherPrograms::refuse)
        SteamLauncher::requireNoForeignWinePrograms(bottle, "Steam cannot be stopped safely", facts);
}

// An empty check means the wait cannot be cancelled. It is tested first because calling an empty
// std::function throws std::bad_function_call.
void throwIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

} // namespace

bool SteamLauncher::diagnosticNoKillEnabled() { return SteamDiagnosticMode::noKillEnabled(); }

bool SteamLauncher::isClientRunning(const Bottle& bottle) { return isClientRunning(bottle, ProcessFacts::system()); }

bool SteamLauncher::isClientRunning(const Bottle& bottle, ProcessFacts& facts) {
    return hasBottleProcess(bottle, facts, isClientName);
}

bool SteamLauncher::isClientRunning() { return pgrepMatches("steam.exe"); }

bool SteamLauncher::pgrepMatches(const std::string& pattern) {
    try {
        // pgrep exits with 0 only when at least one process matched; no match and its own errors
        // give other codes, which read as false alike. With -f the pattern is a regular expression
        // tried on the whole command line, not just the name.
        return ShellRunner::run("/usr/bin/pgrep", {"-f", pattern}, {.timeoutSeconds = 10}).exitCode == 0;
    } catch (const ShellError&) {
        return false;
    }
}

std::optional<std::vector<std::string>> SteamLauncher::foreignWinePrograms(const Bottle& bottle, ProcessFacts& facts) {
    // Only what is positively Steam's or Wine's own may be swept: a program that is still
    // starting shows as Wine's loader with the program as its argument, and counts by that.
    const auto processes = bottleProcesses(bottle, facts);
    // Unreadable is kept apart from empty: nullopt means nobody knows what runs, an empty vector
    // means nothing foreign runs. requireNoForeignWinePrograms refuses on the first and passes on
    // the second, so the two must not be merged.
    if (!processes) return std::nullopt;
    // The set both sorts and merges names: two processes of game.exe and one of editor.exe give
    // "editor.exe", "game.exe".
    std::set<std::string> found;
    for (const auto& process : *processes)
        if (process.owner == BottleProcess::Owner::other) found.insert(process.program);
    return std::vector<std::string>(found.begin(), found.end());
}

void SteamLauncher::requireNoForeignWinePrograms(const Bottle& bottle, const std::string& action) {
    requireNoForeignWinePrograms(bottle, action, ProcessFacts::system());
}

void SteamLauncher::requireNoForeignWinePrograms(const Bottle& bottle, const std::string& action, ProcessFacts& facts) {
    const auto programs = foreignWinePrograms(bottle, facts);
    if (!programs)
        throw SteamError::launchFailed(action + ": Halvorn could not read the list of running programs, so it left "
                                                "bottle '" + bottle.name + "' untouched. Try again.");
    if (programs->empty()) return;
    // For a.exe and b.exe the text reads "a.exe, b.exe" and the advice says "them"; a single name
    // gets no comma and "it".
    std::string list;
    for (const auto& name : *programs) list += (list.empty() ? "" : ", ") + name;
    throw SteamError::launchFailed(action + " while " + list + " runs in bottle '" + bottle.name +
                                   "'. Halvorn does not close other programs: quit " +
                                   (programs->size() == 1 ? "it" : "them") + " first, then try again.");
}

bool SteamLauncher::shutdown(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout,
                             double respawnWatch, std::optional<SyncMode> sessionSynchronization,
                             OtherPrograms others, const LineHandler& onLine, const CancellationCheck& isCancelled) {
    return shutdown(runtime, bottle, gracefulTimeout, respawnWatch, sessionSynchronization, others, onLine,
                    ProcessFacts::system(), isCancelled);
}

bool SteamLauncher::shutdown(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout,
                             double respawnWatch, std::optional<SyncMode> sessionSynchronization,
                             OtherPrograms others, const LineHandler& onLine, ProcessFacts& facts,
                             const CancellationCheck& isCancelled) {
    // Both questions are needed: the client can be gone while other Wine processes of the bottle
    // still run, and that does not count as shut down.
    const auto idle = [&] {
        return !isClientRunning(bottle, facts) && !LauncherUninstallActivity::isActive(bottle, facts);
    };
    // This comes before the foreign-program check, so a diagnostic run reports the bottle's state
    // and does not throw because a game is open.
    if (diagnosticNoKillEnabled()) {
        const bool result = idle();
        report(onLine, "==> DIAGNOSTIC NO-KILL: skipped Steam shutdown and wineserver sweeps");
        return result;
    }
    // Unless the user asked for the whole bottle to stop, a game or another program of the bottle
    // would die with the sweep: refuse before touching anything, and again before every sweep.
    requireSweepAllowed(bottle, facts, others);
    // The session's recorded mode is what its wineserver runs with; without one, automatic.
    if (!sessionSynchronization) sessionSynchronization = EngineSwitcher::activeSessionSynchronization(bottle, runtime);
    const WineProcess process(runtime, bottle, {}, {}, {}, sessionSynchronization.value_or(SyncMode::automatic));
    using Clock = std::chrono::steady_clock;
    // A negative time becomes 0, so its deadline has already passed and the wait loop makes no
    // pass; the exit request and the first sweep still happen. The explicit cast is needed because
    // a duration in double does not convert by itself to the clock's integer ticks.
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, s)));
    };

    if (isClientRunning(bottle, facts)) {
        report(onLine, "==> Asking Steam to exit cleanly (steam.exe -shutdown)");
        try {
            // This process only carries the request to the running client, so its own end says
            // nothing about the client's. The loop below therefore watches the process table, and
            // a failed spawn does not end the shutdown.
            process.spawn({"start", "/unix", SteamInstaller::steamExe(bottle).string(), "-shutdown"}, openFileLimit,
                          {.logName = "steam-shutdown-" + bottle.name});
        } catch (const std::exception&) {
            // The sweep below follows either way.
        }
        const auto deadline = Clock::now() + seconds(gracefulTimeout);
        // The client is looked for before any sleep, so one that is already gone costs no delay. A
        // cancellation thrown here leaves before the sweep, with the Wine session still running.
        while (isClientRunning(bottle, facts) && Clock::now() < deadline) {
            throwIfCancelled(isCancelled);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        // The message needs another scan of the process table, which is skipped when nobody
        // listens.
        if (onLine)
            report(onLine, isClientRunning(bottle, facts)
                            ? "==> Steam did not exit within " + std::to_string(static_cast<long long>(gracefulTimeout)) +
                                  "s \u2014 escalating"
                            : std::string("==> Steam exited cleanly"));
    }

    requireSweepAllowed(bottle, facts, others);
    report(onLine, "==> Sweeping the bottle (wineserver -k)");
    // The sweep also runs when the client exited cleanly or never ran, because Wine's server and
    // services can outlive it.
    process.killWineserver();
    process.waitForWineserver(8, onLine, isCancelled);

    // The watch starts only after the first sweep has been waited for, so a slow sweep does not
    // use up the time meant for spotting a respawn.
    const auto watchEnd = Clock::now() + seconds(respawnWatch);
    int sweeps = 0;
    while (Clock::now() < watchEnd) {
        throwIfCancelled(isCancelled);
        if (isClientRunning(bottle, facts) || LauncherUninstallActivity::isActive(bottle, facts)) {
            requireSweepAllowed(bottle, facts, others);
            ++sweeps;
            report(onLine, "==> Bottle activity after shutdown (update relaunch?) \u2014 sweeping again (" +
                            std::to_string(sweeps) + "/2)");
            process.killWineserver();
            process.waitForWineserver(8, onLine, isCancelled);
            // After the second extra sweep the loop ends even if watch time remains, so a bottle
            // that keeps coming back cannot prolong it. The idle() check below then gives the true
            // result.
            if (sweeps == 2) break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    const bool result = idle();
    report(onLine, result ? "==> Steam is fully shut down"
                       : "==> WARNING: a Steam process is still alive after shutdown \u2014 check Activity Monitor");
    return result;
}

// There are two phases with separate deadlines. The first loop only watches and leaves by a
// return, or by its one break when nothing but services is left at the deadline; nothing is ended
// before that break.
bool SteamLauncher::endIdleWineSession(const WineRuntime& runtime, const Bottle& bottle, double settleSeconds,
                                       const CancellationCheck& isCancelled) {
    ProcessFacts& facts = ProcessFacts::system();
    using Clock = std::chrono::steady_clock;
    const auto after = [](double seconds) {
        return Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    };
    const auto secondsUntil = [](Clock::time_point deadline) {
        return std::chrono::duration<double>(deadline - Clock::now()).count();
    };
    // What the bottle runs: nothing, Wine's session services alone (or none to be seen: the last
    // ones on their way out), also the client or Wine's other programs, or another program.
    enum class Left { nothing, services, programs, other };
    // Doubt counts as a foreign program: an unreadable table gives Left::other, which ends
    // nothing. One foreign process decides at once, while a program that is not a session service
    // only raises the result to Left::programs, since a later entry may still be foreign.
    const auto look = [&] {
        if (!LauncherUninstallActivity::isActive(bottle, facts)) return Left::nothing;
        const auto processes = bottleProcesses(bottle, facts);
        if (!processes) return Left::other;
        Left found = Left::services;
        for (const auto& process : *processes) {
            if (process.owner == BottleProcess::Owner::other) return Left::other;
            if (!isWineSessionService(process.program)) found = Left::programs;
        }
        return found;
    };

    const WineProcess process(runtime, bottle);
    const auto settled = after(settleSeconds);
    bool serverWaited = false;
    for (;;) {
        throwIfCancelled(isCancelled);
        const Left left = look();
        if (left == Left::nothing) return true;
        if (left == Left::other) return false;
        // The deadline is judged after the look, so settleSeconds 0 still gets one look: services
        // alone go straight to the kill, a running client gives false.
        if (secondsUntil(settled) <= 0) {
            if (left == Left::programs || diagnosticNoKillEnabled()) return false;
            break;
        }
        // Once only the services are left, their server ends first and they follow it.
        if (left == Left::services && !serverWaited) {
            (void)process.waitForWineserver(secondsUntil(settled), {}, isCancelled);
            // The server is waited for once only. Without this flag, services that outlast their
            // server would send the loop back into that wait each time and never reach the short
            // sleep below.
            serverWaited = true;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // The deadline is taken before the kill, so the kill, the wait for the server and the polling
    // share one budget of 8 seconds.
    const auto ended = after(killedSessionEndSeconds);
    process.killWineserver(killedSessionEndSeconds);
    (void)process.waitForWineserver(std::max(0.0, secondsUntil(ended)), {}, isCancelled);
    // Anything but Left::nothing keeps this loop going, including a program started since the
    // kill. It is not ended again; the result is false once the time is up.
    while (look() != Left::nothing) {
        if (secondsUntil(ended) <= 0) return false;
        throwIfCancelled(isCancelled);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::vector<WineRuntime> SteamLauncher::allBottleRuntimes() {
    std::vector<WineRuntime> out;
    std::vector<std::optional<WineRuntime>> candidates = {WineRuntime::locate(), EngineSwitcher::wined3dRuntime()};
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        // Two runtimes count as the same when their wineBinary is equal. The first one found stays
        // in place, so the order of the candidates holds, and hardKillBottle relies on it when it
        // takes the front one.
        const bool repeated = std::any_of(out.begin(), out.end(), [&](const WineRuntime& known) {
            return known.wineBinary == candidate->wineBinary;
        });
        if (!repeated) out.push_back(*candidate);
    }
    return out;
}

std::optional<int32_t> SteamLauncher::processID(const std::string& line) {
    return LauncherUninstallActivity::processID(line);
}

void SteamLauncher::hardKillBottleProcesses(const Bottle& bottle, ProcessFacts& facts) {
    if (diagnosticNoKillEnabled()) return;
    const auto processes = bottleProcesses(bottle, facts);
    if (!processes) return;
    // The pid test matters because kill() treats 0 as the caller's own process group and -1 as
    // every process it may signal, and 1 is the system's first process. This program leaves itself
    // out as well. The result of kill() is ignored, since a process may have ended after the scan.
    for (const auto& process : *processes)
        if (process.pid > 1 && process.pid != ::getpid() && ProcessFacts::mayRunWine(process.program))
            ::kill(process.pid, SIGKILL);
}

void SteamLauncher::hardKillBottle(const Bottle& bottle, const LineHandler& onLine) {
    if (diagnosticNoKillEnabled()) {
        report(onLine, "==> DIAGNOSTIC NO-KILL: skipped hard bottle cleanup");
        return;
    }
    report(onLine, "==> Making sure no wine processes are left behind\u2026");
    // The bottle may run on a runtime of its own (a public runtime, a toolkit's): its server is
    // asked too, so that it saves the registry before anything is killed.
    std::vector<WineRuntime> runtimes = allBottleRuntimes();
    // BottleManager is built from the front runtime, so an empty list skips the lookup. If the
    // lookup throws, the cleanup goes on with the runtimes already known.
    if (!runtimes.empty()) {
        try {
            if (const auto bound = BottleManager(runtimes.front()).recordedRuntime(bottle);
                bound && std::none_of(runtimes.begin(), runtimes.end(),
                                      [&](const WineRuntime& known) { return known.wineBinary == bound->wineBinary; }))
                runtimes.push_back(*bound);
        } catch (...) {
        }
    }
    // Each runtime has its own try, so one whose wineserver cannot be asked does not keep the
    // others from their turn.
    const auto sweep = [&] {
        for (const auto& runtime : runtimes) {
            try {
                WineProcess(runtime, bottle).killWineserver();
            } catch (...) {
            }
        }
    };
    sweep();
    // The pause lets processes go after their server was ended, before SIGKILL, which gives a
    // process no chance to finish anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    try {
        hardKillBottleProcesses(bottle, ProcessFacts::system());
    } catch (...) {
    }
    // The second round reaches a server that came up again after the first one.
    sweep();
}

bool SteamLauncher::bottleHasWineActivity(const Bottle& bottle) { return LauncherUninstallActivity::isActive(bottle); }
bool SteamLauncher::bottleHasWineActivity(const Bottle& bottle, ProcessFacts& facts) {
    return LauncherUninstallActivity::isActive(bottle, facts);
}

const std::vector<std::string>& SteamLauncher::defaultClientArgs() { return CompatProfile::defaultSteamClientArgs(); }

} // namespace kw
