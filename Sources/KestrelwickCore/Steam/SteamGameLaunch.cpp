// Handing one Steam game to the bottle's signed-in client, or starting it directly.

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Compatibility/ConfigDropApplier.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Steam/SteamClientFiles.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Steam/SteamLibrary.hpp"
#include "Steam/SteamLocalConfig.hpp"
#include "Wine/WineProcess.hpp"

#include <algorithm>
#include <sstream>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

namespace {

using steam_client_files::report;
using steam_client_files::resolvedStandardized;
using steam_client_files::withSlash;

// Splits at both kinds of slash and drops empty pieces, so "\bin\game.exe" gives "bin" and
// "game.exe". No piece starts with a separator, which matters because appending an absolute path
// with /= would replace the game's root instead of extending it. A ".." piece is kept;
// launchDirect catches one that leads outside by resolving the joined path.
std::vector<std::string> pieces(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string piece; std::getline(in, piece, '/');)
        if (!piece.empty()) out.push_back(piece);
    return out;
}

// A running client signed in; starts one and waits for its sign-in when none runs.
void ensureSignedInClient(const SteamLauncher::GameLaunch& launch, SignInHelperWatches& signInHelpers) {
    // Stays empty when a client is already running; otherwise it holds the connection log as it
    // was before the start.
    std::optional<std::string> since;
    // A wait that fails drops the sign-in helper, which ends it.
    SteamLauncher::SignInHelper signInHelper;
    if (SteamLauncher::isClientRunning(launch.bottle)) {
        report(launch.onLine, "==> Reusing the running Steam session.");
    } else {
        // Must be read before startClient: a later reading could already contain lines the new
        // client wrote.
        since = SteamLauncher::connectionLogContents(launch.bottle);
        signInHelper = SteamLauncher::startClient({.runtime = launch.runtime,
                                     .bottle = launch.bottle,
                                     .extraArgs = launch.clientArgs,
                                     .environment = launch.steamEnvironment,
                                     .trustedLibraryPaths = launch.trustedLibraryPaths,
                                     .trustedEnvironment = launch.trustedEnvironment,
                                     .sessionSynchronization = launch.sessionSynchronization,
                                     .onLine = launch.onLine,
                                     .onExit = {},
                                     .isCancelled = launch.isCancelled},
                                                  signInHelpers)
                           .signInHelper;
    }
    // Runs for a reused client too, since a running client need not be signed in yet.
    SteamLauncher::waitForSteamSignIn(launch.bottle, since, launch.signInTimeoutSeconds, launch.onLine,
                                      launch.isCancelled);
    // Reached only when the wait returned without throwing. For a reused client this is the
    // default-constructed helper.
    signInHelper.confirm();
}

// Both launch paths call this once the client is signed in and before they start launcher services
// or the game.
void applyConfigDrops(const SteamLauncher::GameLaunch& launch) {
    if (launch.configDrops.empty()) return;
    ConfigDropApplier::apply(launch.configDrops, launch.runtime, launch.bottle, launch.onLine);
}

// Starts the game's executable itself, with the signed-in client beside it. The caller must have
// checked that directExe and gameRuntime are set, as both are dereferenced without a test. The
// executable is checked before the client is started, so a missing file fails without waiting for
// a sign-in; the working directory is checked only afterwards.
RunningProcess launchDirect(const SteamLauncher::GameLaunch& launch, SignInHelperWatches& signInHelpers) {
    const Bottle& bottle = launch.bottle;
    const auto root = SteamLibrary::gameRoot(launch.appID, bottle);
    if (!root) throw SteamError::notInstalled(bottle.name);
    const std::string& directExe = *launch.directExe;
    fs::path candidate = *root;
    for (const auto& piece : pieces(directExe)) candidate /= piece;
    std::error_code ec;
    // With an error code passed, exists does not throw; a path that cannot be examined counts as
    // missing.
    if (!fs::exists(candidate, ec))
        throw SteamError::launchFailed("Game files for app " + std::to_string(launch.appID) + " were not found (expected " +
                                       directExe + " inside " + root->filename().string() +
                                       "). Verify the game files in Steam and try again.");
    // The root and the executable go through the same resolution, so that the text comparison
    // below compares paths of the same form.
    const fs::path resolvedRoot = resolvedStandardized(*root);
    // The closing slash keeps a sibling folder from matching: without it "/common/Foo" would also
    // be a prefix of "/common/FooBar/game.exe".
    const std::string rootText = withSlash(resolvedRoot.string());
    const fs::path executable = resolvedStandardized(candidate);
    // rfind with position 0 tests only the beginning of the text, so this reads as "does not start
    // with the root".
    if (executable.string().rfind(rootText, 0) != 0)
        throw SteamError::launchFailed(
            "The compatibility profile's direct executable resolves outside the game's install directory.");

    ensureSignedInClient(launch, signInHelpers);
    report(launch.onLine, "==> Steam session is signed in \u2014 launching the game.");
    applyConfigDrops(launch);
    SteamLauncher::preStartLauncherServices(launch.appID, launch.requiredServices, launch.runtime, bottle,
                                            launch.trustedLibraryPaths, launch.sessionSynchronization, launch.onLine,
                                            launch.isCancelled);
    try {
        // Steamworks looks in steam_appid.txt for the id of a game that the client did not start
        // itself. The file holds only the digits, such as "480", and failing to write it does not
        // stop the launch.
        writeFileAtomically(executable.parent_path() / "steam_appid.txt", std::to_string(launch.appID));
    } catch (const std::exception&) {
        // The game may still find its id in SteamAppId.
    }

    // A given gameEnvironment replaces steamEnvironment as a whole; the two are not merged. The
    // ids are set on the copy afterwards, so they win over values the profile may carry under the
    // same names.
    auto environment = launch.gameEnvironment.value_or(launch.steamEnvironment);
    environment["SteamAppId"] = std::to_string(launch.appID);
    environment["SteamGameId"] = std::to_string(launch.appID);

    fs::path workingFolder = executable.parent_path();
    // A working directory made only of blanks counts as not given and leaves the executable's own
    // folder in use.
    if (launch.directWorkingDirectory && !trimmingAsciiBlanks(*launch.directWorkingDirectory).empty()) {
        const std::string text(trimmingAsciiBlanks(*launch.directWorkingDirectory));
        using Rule = relativepath::Rule;
        // Empty and dot pieces are let through here, so this step alone does not prove that the
        // folder lies inside the game; the resolved path is compared with the root below.
        const auto parts = relativepath::pieces(text, {.backslash = Rule::Backslash::separator,
                                                       .controls = Rule::Controls::allowed,
                                                       .emptyPiecesRefused = false,
                                                       .dotPiecesRefused = false});
        if (!parts) throw SteamError::launchFailed("The compatibility profile contains an unsafe working directory: " + text);
        fs::path folder = *root;
        for (const auto& piece : *parts) folder /= piece;
        if (!fs::is_directory(folder, ec))
            throw SteamError::launchFailed("The compatibility profile's working directory was not found: " + text);
        const fs::path resolved = resolvedStandardized(folder);
        // The root itself is allowed and needs its own test, because its path lacks the closing
        // slash that rootText ends with.
        if (resolved != resolvedRoot && resolved.string().rfind(rootText, 0) != 0)
            throw SteamError::launchFailed(
                "The compatibility profile's working directory resolves outside the game's install directory.");
        workingFolder = resolved;
    }
    // Needed because "start /d" takes a Windows path, while "/unix" below takes the host path of
    // the executable.
    const auto windowsFolder = SteamLibrary::windowsPath(workingFolder, bottle);
    if (!windowsFolder)
        throw SteamError::launchFailed("Could not map the game folder to a Windows path inside the bottle.");

    // The game runs under gameRuntime, while the client and the launcher services were started
    // with launch.runtime.
    const WineProcess game(*launch.gameRuntime, bottle, environment, launch.trustedLibraryPaths,
                           launch.trustedEnvironment, launch.sessionSynchronization);
    report(launch.onLine, "==> Launching " + executable.filename().string() +
                           " with its per-game graphics plan (Steam stays in the authenticated session)\u2026");
    // The game's arguments have to come last: start passes on what follows the program, whereas
    // anything before it would be read as an option of start.
    std::vector<std::string> command = {"start", "/d", *windowsFolder, "/unix", executable.string()};
    command.insert(command.end(), launch.gameArgs.begin(), launch.gameArgs.end());
    return game.spawn(command, SteamLauncher::openFileLimit,
                      {.logName = "game" + std::to_string(launch.appID) + "-direct-" + bottle.name,
                       .onLine = launch.onLine,
                       .onExit = launch.onExit});
}

// Lets the signed-in client start the game. Everything here uses launch.runtime and
// steamEnvironment; gameRuntime and gameEnvironment are not read on this path.
RunningProcess launchThroughSteam(const SteamLauncher::GameLaunch& launch, SignInHelperWatches& signInHelpers) {
    const Bottle& bottle = launch.bottle;
    ensureSignedInClient(launch, signInHelpers);
    applyConfigDrops(launch);
    if (launch.prelaunchExecutable) {
        SteamLauncher::preparePrelaunchExecutable(*launch.prelaunchExecutable, launch.prelaunchReadiness, launch.appID,
                                                  launch.runtime, bottle, launch.steamEnvironment,
                                                  launch.trustedLibraryPaths, launch.trustedEnvironment,
                                                  launch.sessionSynchronization, launch.onLine, 90,
                                                  launch.isCancelled);
    } else if (launch.prelaunchReadiness) {
        // Readiness describes the prelaunch executable, so without one there is nothing to wait
        // for and the profile is refused rather than the setting ignored.
        throw SteamError::launchFailed(
            "The compatibility profile requests prelaunch readiness without a launcher executable.");
    }
    SteamLauncher::preStartLauncherServices(launch.appID, launch.requiredServices, launch.runtime, bottle,
                                            launch.trustedLibraryPaths, launch.sessionSynchronization, launch.onLine,
                                            launch.isCancelled);
    const WineProcess process(launch.runtime, bottle, launch.steamEnvironment, launch.trustedLibraryPaths,
                              launch.trustedEnvironment, launch.sessionSynchronization);
    report(launch.onLine, "==> Launching app " + std::to_string(launch.appID) + " via Steam");
    // The spawned command only asks the client to launch the app, so the returned process is that
    // command and not the game.
    return process.spawn(
        SteamLauncher::appLaunchArguments(launch.appID, SteamInstaller::steamExe(bottle).string(), launch.gameArgs),
        SteamLauncher::openFileLimit,
        {.logName = "steam-app" + std::to_string(launch.appID) + "-" + bottle.name,
         .onLine = launch.onLine,
         .onExit = launch.onExit});
}

// Steam reads the switch only when it starts, so a running client is stopped first (it is started
// again by the launch). A stop that would end another program of the bottle is refused instead.
void applyOverlaySwitch(const SteamLauncher::GameLaunch& launch, bool enabled) {
    // Leaves early when the stored setting already matches, so that repeated launches do not
    // restart the client each time.
    if (SteamLocalConfig::overlayEnabled(launch.appID, launch.bottle) == enabled) return;
    const std::string app = std::to_string(launch.appID);
    // An active launcher uninstall takes the stop path as well, even when no client is running.
    if (SteamLauncher::isClientRunning(launch.bottle) || LauncherUninstallActivity::isActive(launch.bottle)) {
        report(launch.onLine, "==> Restarting Steam once to apply the per-game Overlay setting…");
        // A stop that reports false ends the launch before the setting is touched, so the file is
        // not written after a failed stop.
        if (!SteamLauncher::shutdown(launch.runtime, launch.bottle, 20, 8, std::nullopt,
                                     SteamLauncher::OtherPrograms::refuse, launch.onLine, launch.isCancelled))
            throw SteamError::launchFailed(
                "Steam could not be stopped safely to update this game's Overlay setting. Quit Steam and try again.");
    }
    try {
        SteamLocalConfig::setOverlayEnabled(enabled, launch.appID, launch.bottle);
    } catch (const std::exception& error) {
        // Rethrown as a SteamError with the original text appended, so that the message also says
        // which setting could not be saved.
        throw SteamError::launchFailed(std::string("Could not update this game's Steam Overlay setting: ") +
                                       error.what());
    }
    report(launch.onLine, enabled ? "==> Steam Overlay enabled for app " + app
                               : "==> Steam Overlay disabled only for app " + app);
}

} // namespace

// For app 480 with "-windowed" this gives: start /unix <steamPath> -applaunch 480 -windowed. What
// follows the id is meant for the game, so gameArgs must stay at the end.
std::vector<std::string> SteamLauncher::appLaunchArguments(int64_t appID, const std::string& steamPath,
                                                           const std::vector<std::string>& gameArgs) {
    std::vector<std::string> arguments = {"start", "/unix", steamPath, "-applaunch", std::to_string(appID)};
    arguments.insert(arguments.end(), gameArgs.begin(), gameArgs.end());
    return arguments;
}

// The order matters: the overlay switch may stop the client, so it comes before either path looks
// for a running one, and hardening is applied before either path starts anything.
RunningProcess SteamLauncher::launchGame(const GameLaunch& launch, SignInHelperWatches& signInHelpers) {
    if (!SteamInstaller::isInstalled(launch.bottle)) throw SteamError::notInstalled(launch.bottle.name);
    // An unset value leaves the stored setting alone, whereas a value of false is a request to
    // turn the overlay off.
    if (launch.steamOverlayEnabled) applyOverlaySwitch(launch, *launch.steamOverlayEnabled);
    applyBottleHardening(launch.runtime, launch.bottle, launch.trustedLibraryPaths, launch.sessionSynchronization);
    // The direct path needs both values. A profile with only one of them goes through Steam, and
    // that value is then not used.
    if (launch.gameRuntime && launch.directExe) return launchDirect(launch, signInHelpers);
    return launchThroughSteam(launch, signInHelpers);
}

} // namespace kw
