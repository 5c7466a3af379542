/*
 * Answers the application's questions about Epic by forwarding them to two parts of the core: the
 * native connector, with its sign-in and game library, and the Epic launcher that runs in a
 * bottle. Nothing is kept between calls and nothing is caught here, so whatever the core throws
 * reaches the caller. Installing and starting the launcher both take their settings from one
 * helper, so the two cannot differ in how the prerequisite is installed.
 */
#include "Services/EpicServices.hpp"

#include "Publishers/EpicGamesLauncher.hpp"
#include "Setup/PrereqInstaller.hpp"

namespace kw::app {

bool CoreEpicServices::connectorInstalled() { return EpicNativeBridge::isInstalled(); }
void CoreEpicServices::installConnector(const LineHandler& onLine) { EpicNativeBridge::install(onLine); }
EpicNativeStatus CoreEpicServices::authenticate(const std::string& authorizationCode) {
    return EpicNativeBridge::authenticate(authorizationCode);
}
EpicNativeStatus CoreEpicServices::status() { return EpicNativeBridge::status(); }
std::vector<EpicNativeGame> CoreEpicServices::library(bool forceRefresh) {
    return EpicNativeBridge::library(forceRefresh);
}

Bottle CoreEpicServices::launcherBottle() { return EpicGamesLauncher::bottle(); }
bool CoreEpicServices::isLauncherInstalled(const Bottle& bottle) { return EpicGamesLauncher::isInstalled(bottle); }
bool CoreEpicServices::isLauncherRunning(const Bottle& bottle) { return EpicGamesLauncher::isRunning(bottle); }
bool CoreEpicServices::isLauncherRunningIn(const Bottle& bottle, ProcessFacts& facts) {
    return EpicGamesLauncher::isRunning(bottle, facts);
}
WineRuntime CoreEpicServices::preferredRuntime(const std::vector<WineRuntime>& candidates) {
    return EpicGamesLauncher::preferredRuntime(candidates);
}

namespace {
// Begins with the launcher's own defaults and replaces one hook, so a default added there later
// takes effect here without a change.
EpicGamesLauncher::InstallSettings installSettings() {
    auto settings = EpicGamesLauncher::defaultInstallSettings();
    // The lambda captures nothing, so the settings may be copied or kept beyond this call without
    // holding a dangling reference.
    settings.installVCRedist = [](const WineRuntime& runtime, const Bottle& bottle,
                                  const EpicServices::LineHandler& onLine) {
        PrereqInstaller::installVCRedist(runtime, bottle, onLine);
    };
    return settings;
}
}  // namespace

Bottle CoreEpicServices::installLauncher(const WineRuntime& runtime, const LineHandler& onLine) {
    return EpicGamesLauncher::install(runtime, {}, onLine, installSettings());
}

void CoreEpicServices::launchLauncher(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                                      const ExitHandler& onExit) {
    EpicGamesLauncher::LaunchOptions options;
    options.onLine = onLine;
    options.onExit = onExit;
    options.allowDiagnostics = true;
    // The process reports its end through onExit; the handle is not needed.
    EpicGamesLauncher::launch(runtime, bottle, options, installSettings());
}

void CoreEpicServices::shutdownLauncher(const WineRuntime& runtime, const Bottle& bottle) {
    EpicGamesLauncher::shutdown(runtime, bottle);
}

}  // namespace kw::app
