#include "LauncherOperations/StandardLauncherWorkspace.hpp"

#include "Foundation/KWPaths.hpp"
#include "LauncherEngines/LauncherEngineChoice.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"

namespace kw {

LauncherWorkspace::Configuration standardLauncherWorkspaceConfiguration() {
    return {KWPaths::appSupport(),
            LauncherEngineCopies::runtimePins(),
            LauncherEngineCopies::notificationRuntimePins(),
            LauncherFileSecurity::runtimePins(LauncherFileSecurity::components()),
            launcherEngineCopyServices({}, {}, LauncherEngineChoiceServices::standard()),
            {}};
}

LauncherWorkspace standardLauncherWorkspace() { return LauncherWorkspace(standardLauncherWorkspaceConfiguration()); }

} // namespace kw
