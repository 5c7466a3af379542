#pragma once

#include "Launchers/LauncherWorkspacePaths.hpp"

namespace kw::test {

// Launcher engine services that run every launcher bottle on Debian's Wine (DebianWineRuntime),
// bound on first preparation, with the workspace's refusals for a running bottle and a stop.
class DebianEngine final : public LauncherEngineServices {
public:
    // How many preparations bound the bottle.
    mutable int preparations = 0;

    WineRuntime prepareRuntime(const LauncherWorkspace& workspace, const WorkspaceLock&,
                               const LauncherEntry& entry, const LaunchPlan*,
                               const CancellationCheck& isCancelled, const LauncherProgress&) const override;
    WineRuntime boundRuntime(const LauncherWorkspace&, const Bottle& bottle) const override;
};

} // namespace kw::test
