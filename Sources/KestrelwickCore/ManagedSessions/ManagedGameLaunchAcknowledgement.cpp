/*
 * Sends a game's start request and reports success only once a process of its executable has been
 * seen. The target is fixed and observed before the request, checked again after it, and then
 * polled until a process appears or the window closes. A closed window becomes an
 * UnconfirmedStart, which carries the target and the processes to disregard so that a later look
 * can still confirm the start. Games that open in their launcher skip the observation altogether.
 */
#include "ManagedSessions/ManagedGameLaunchAcknowledgement.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/UUID.hpp"
#include "ManagedSessions/ManagedGameProcessObservation.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kw::ManagedGameLaunchAcknowledgement {

namespace fs = std::filesystem;

namespace {

// The window ran out; turned into UnconfirmedStart before it leaves launch().
struct RequestTimeout {
    PIDs excludedPIDs;
};

// An empty check means the caller cannot cancel.
void stopIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

[[noreturn]] void refuse(const std::string& text) { throw LauncherWorkspaceError::message(text); }

Services withDefaults(Services services) {
    if (!services.observe) services.observe = [](const Target& target) { return ManagedGameProcessObservation::runningPIDs(target); };
    if (!services.isBottleActive)
        services.isBottleActive = [](const Bottle& bottle) { return LauncherUninstallActivity::isActive(bottle); };
    if (!services.uptime)
        services.uptime = [] {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now); // since boot; wall-clock changes do not move it
            return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        };
    if (!services.sleep)
        services.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    return services;
}

// The record as stored, its identity and rules checked.
LauncherEntry readEntry(const LauncherWorkspace& workspace, const std::string& launcherID) {
    workspace.validateRoot();
    LauncherEntry entry = workspace.entry(launcherID);
    if (entry.id != launcherID) refuse("The launcher identity does not match.");
    workspace.validate(entry);
    return entry;
}

// The target of the game as it stands, or none when its executable is not an .exe inside the
// prefix. Errors of the workspace pass.
std::optional<Target> targetOf(const LauncherWorkspace& workspace, const LauncherEntry& entry, const LauncherGame& game) {
    const Bottle bottle = workspace.bottle(entry);
    const fs::path prefix = resolvedOrStandardized(bottle.prefix);
    const fs::path executable = resolvedOrStandardized(workspace.executableURL(game.executable, entry));
    // The trailing slash keeps a sibling out: prefix /b/one must not accept /b/one-two/game.exe.
    // Both paths are resolved first, so a link inside the prefix that leads outside it is refused
    // as well.
    const std::string root = prefix.string() + "/";
    if (executable.string().compare(0, root.size(), root) != 0 || asciiLowercased(executable.extension().string()) != ".exe")
        return std::nullopt;
    return Target{entry.id, game.id, executable, prefix};
}

std::optional<LauncherGame> findGame(const LauncherGameDiscoverySnapshot& snapshot, const std::string& gameID) {
    for (const auto& game : snapshot.games)
        if (game.id == gameID) return game;
    return std::nullopt;
}

} // namespace

std::string UnconfirmedStart::sentence(const std::string& gameName, const std::string& launcherName) {
    return "Halvorn couldn't confirm that " + gameName + " started. Open " + launcherName +
           " to check for sign-in, updates or an error, then try Play again.";
}

UnconfirmedStart::UnconfirmedStart(std::string gameName_, std::string launcherName_, Target target_, PIDs excluded)
    : Error(sentence(gameName_, launcherName_)), id(newUUIDString()), gameName(std::move(gameName_)),
      launcherName(std::move(launcherName_)), target(std::move(target_)), excludedPIDs(std::move(excluded)) {}

// Answers true only on positive evidence; cancellation, a changed target, a failed observation and
// any exception all give false.
bool UnconfirmedStart::hasStarted(const CancellationCheck& isCancelled,
                                  const std::function<std::optional<Target>()>& currentTarget,
                                  const Observation& observe) const {
    try {
        if (isCancelled && isCancelled()) return false;
        // The target is compared before and after the observation, so processes seen while the
        // game was being moved or replaced are not credited to it.
        if (currentTarget() != target) return false;
        const auto seen = observe(target);
        // No value means the processes could not be observed, which is different from an empty set
        // but proves a start just as little.
        if (!seen) return false;
        // With 100 excluded, seeing {100} is no start, while {100, 101} is one. The excluded set
        // is empty unless the request was a restart, and then any process counts.
        if (!std::any_of(seen->begin(), seen->end(), [this](int32_t pid) { return !excludedPIDs.count(pid); }))
            return false;
        if (isCancelled && isCancelled()) return false;
        return currentTarget() == target;
    } catch (...) {
        return false;
    }
}

bool UnconfirmedStart::hasStarted(const LauncherWorkspace& workspace, ManagedGameWorkspaceOperations& operations,
                                  const CancellationCheck& isCancelled, const Observation& observe) const {
    // Reads the entry and scans the games anew on each call; a cached answer would make the
    // comparison after the observation pointless.
    const auto current = [&]() -> std::optional<Target> {
        try {
            const LauncherEntry entry = readEntry(workspace, target.launcherID);
            const auto game = findGame(operations.scanInstalledGames(workspace, entry), target.gameID);
            if (!game || game->opensInLauncher) return std::nullopt;
            return targetOf(workspace, entry, *game);
        } catch (...) {
            return std::nullopt;
        }
    };
    const Observation look = observe ? observe : withDefaults({}).observe;
    return hasStarted(isCancelled, current, look);
}

// Cancellation is tested around each slow step, so a cancelled caller gets CancellationError and
// not a late result. The order of target, first observation and request must stay: a process seen
// only after the request could not be told from one that was already there.
Result launch(const std::string& gameID, const std::string& launcherID, const LauncherWorkspace& workspace,
              ManagedGameWorkspaceOperations& operations, bool restarting, const CancellationCheck& isCancelled,
              const LauncherProgress& onProgress, Services services) {
    services = withDefaults(std::move(services));
    stopIfCancelled(isCancelled);
    const LauncherEntry entry = readEntry(workspace, launcherID);
    const auto snapshot = operations.scanInstalledGames(workspace, entry);
    const auto game = findGame(snapshot, gameID);
    // If the scan reported issues, the first of them explains the absence better than calling the
    // game uninstalled.
    if (!game)
        refuse(snapshot.issues.empty() ? "This game is no longer installed in the selected launcher." : snapshot.issues.front());

    const auto request = [&] {
        return restarting ? operations.restartAndLaunchGame(workspace, gameID, launcherID, isCancelled, onProgress)
                          : operations.launchGame(workspace, gameID, launcherID, isCancelled, onProgress);
    };
    // The launcher takes over from here, so the request's process is returned without waiting for
    // the game's own executable.
    if (game->opensInLauncher) return Result{request(), false};

    const auto target = targetOf(workspace, entry, *game);
    if (!target)
        refuse("The game's executable is outside its launcher environment. Refresh the library and try again.");

    // The longer window is the default. Only a plain start in a bottle already active gets the
    // shorter one, and an error during this look simply leaves the longer window in place.
    double window = longWindowSeconds;
    try {
        const LauncherEntry again = readEntry(workspace, launcherID);
        if (!restarting && services.isBottleActive(workspace.bottle(again))) window = shortWindowSeconds;
    } catch (...) {
    }

    stopIfCancelled(isCancelled);
    // This is the baseline. A missing value means the observation failed, not that nothing runs.
    const auto first = services.observe(*target);
    stopIfCancelled(isCancelled);

    std::optional<RunningProcess> process;
    try {
        // The game already runs, so no second request is sent and there is no process to hand
        // back. A failed observation does not stop the request.
        if (!restarting && first && !first->empty()) return Result{std::nullopt, true};
        process = request();

        // The request can take a while, and an update or removal may happen meanwhile. Polling for
        // the old executable would then watch the wrong file, so the game must still resolve to
        // the same path.
        const LauncherEntry after = readEntry(workspace, launcherID);
        const auto now = findGame(operations.scanInstalledGames(workspace, after), gameID);
        const std::string changed =
            "The game changed while its start request was being sent. Refresh the library before trying again.";
        if (!now || now->opensInLauncher) refuse(changed);
        const fs::path executable = resolvedOrStandardized(workspace.executableURL(now->executable, after));
        if (executable != target->executable) refuse(changed);

        if (onProgress) onProgress("Waiting for " + game->name + " to start\u2026");
        // The clock starts after the request has returned, so time spent preparing or restarting
        // does not use up the window.
        const double start = services.uptime();
        stopIfCancelled(isCancelled);
        const double deadline = start + window;
        // If the first observation failed, the baseline is empty, and after a restart every
        // process seen counts as new.
        const PIDs baseline = first.value_or(PIDs{});
        while (true) {
            const auto seen = services.observe(*target);
            stopIfCancelled(isCancelled);
            if (seen) {
                PIDs fresh;
                // After a restart, old processes may still be closing: baseline {100} and seen
                // {100, 205} leave {205}. The set difference relies on both sets iterating in
                // ascending order. A plain start gets here only with an empty or unknown baseline,
                // so whatever is seen counts.
                if (restarting)
                    std::set_difference(seen->begin(), seen->end(), baseline.begin(), baseline.end(),
                                        std::inserter(fresh, fresh.end()));
                else
                    fresh = *seen;
                if (!fresh.empty()) return Result{std::move(process), false};
            }
            const double remaining = deadline - services.uptime();
            // Tested after the observation, so even a spent window gets one look. A restart passes
            // its baseline on, which keeps a later hasStarted() from taking an old process for the
            // new game.
            if (remaining <= 0) throw RequestTimeout{restarting ? baseline : PIDs{}};
            // Never sleeps past the deadline: with 0.1 seconds left it waits at most that long,
            // then looks once more before giving up.
            services.sleep(std::min(remaining, pollSeconds));
            stopIfCancelled(isCancelled);
        }
    } catch (const RequestTimeout& timeout) {
        // A cancellation that arrives as the window closes takes precedence over the timeout.
        // Other errors from the block above are not caught here and reach the caller unchanged.
        stopIfCancelled(isCancelled);
        throw UnconfirmedStart(game->name, entry.name, *target, timeout.excludedPIDs);
    }
}

} // namespace kw::ManagedGameLaunchAcknowledgement
