#include "LauncherOperations/StandardLauncherWorkspace.hpp"

#include "Foundation/KWPaths.hpp"
#include "LauncherEngines/LauncherEngineChoice.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"

namespace kw {

// The application's workspace: its support folder, the client graphics check, the shipped
// engine pins and the launcher engine copies.
LauncherWorkspace::Configuration standardLauncherWorkspaceConfiguration() {
    LauncherWorkspace::Configuration configuration = standardWorkspaceConfiguration(KWPaths::appSupport());
    configuration.expectedRuntimePins = LauncherEngineCopies::runtimePins();
    configuration.expectedNotificationPins = LauncherEngineCopies::notificationRuntimePins();
    configuration.expectedFilesystemPins = LauncherFileSecurity::runtimePins(LauncherFileSecurity::components());
    configuration.engines = launcherEngineCopyServices({}, {}, LauncherEngineChoiceServices::standard());
    return configuration;
}

LauncherWorkspace standardLauncherWorkspace() { return LauncherWorkspace(standardLauncherWorkspaceConfiguration()); }

} // namespace kw
