#include "Services/EpicServices.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/Error.hpp"
#include "Foundation/KWPaths.hpp"

namespace kw::app {
namespace {
[[noreturn]] void unavailable() { throw Error(CoreEpicServices::unavailableMessage); }
}  // namespace

bool CoreEpicServices::connectorInstalled() { return false; }
void CoreEpicServices::installConnector(const LineHandler&) { unavailable(); }
EpicNativeStatus CoreEpicServices::authenticate(const std::string&) { unavailable(); }
EpicNativeStatus CoreEpicServices::status() { unavailable(); }
std::vector<EpicNativeGame> CoreEpicServices::library(bool) { unavailable(); }

Bottle CoreEpicServices::launcherBottle() { return Bottle{"epic", KWPaths::bottles() / "epic"}; }
bool CoreEpicServices::isLauncherInstalled(const Bottle&) { return false; }
bool CoreEpicServices::isLauncherRunning(const Bottle& bottle) { return LauncherUninstallActivity::isActive(bottle); }
WineRuntime CoreEpicServices::preferredRuntime(const std::vector<WineRuntime>&) { unavailable(); }
Bottle CoreEpicServices::installLauncher(const WineRuntime&, const LineHandler&) { unavailable(); }
void CoreEpicServices::launchLauncher(const WineRuntime&, const Bottle&, const LineHandler&, const ExitHandler&) {
    unavailable();
}
// Nothing of ours runs there while the launcher cannot be started from this build.
void CoreEpicServices::shutdownLauncher(const WineRuntime&, const Bottle&) {}

}  // namespace kw::app
