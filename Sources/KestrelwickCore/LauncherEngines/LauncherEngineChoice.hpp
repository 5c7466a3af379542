#pragma once

// The launch-time engine choice of a launcher bottle: which member of the engine family it runs
// on (first layer, thread-context layer, controller layer), building what that needs, and the
// commit of the bottle's binding (journaled with the system-file replacement for the filesystem
// engines). Also the question whether a running launcher must restart for a game. Every call
// blocks on the caller's background thread.

#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "LauncherEngines/LauncherEngineFamily.hpp"
#include "Launchers/ManagedRendererRuntimePolicy.hpp"

#include <functional>
#include <memory>

namespace kw {

struct LaunchPlan;

// What a launch plan asks of the engine.
using ManagedRendererDemand = ManagedRendererRuntimePolicy::Demand;

// The services outside the engine copies that the choice calls; the defaults are the real ones.
struct LauncherEngineChoiceServices {
    using BindingCheck = GraphicsStackActivator::BindingCheck;

    // True while a Windows program of the bottle runs.
    std::function<bool(const Bottle&)> isActive;
    // The renderer demand of a plan (none: no plan). Throws LauncherWorkspaceError when the plan's
    // renderers need different engines.
    std::function<ManagedRendererDemand(const LaunchPlan* plan)> demand;
    // The graphics side after a rebind: recovery of an interrupted graphics transaction and the
    // WineD3D baseline checks and migration, for the record's graphics stack.
    std::function<void(const LauncherEntry&, const Bottle&, const WineRuntime&, const BindingCheck&)> graphicsPreflight;
    // The activator's attestation of a restored baseline on a thread-context or controller engine.
    std::function<void(const Bottle&, const WineRuntime&, const std::string& wineVersion, const BindingCheck&)>
        attestBaseline;

    // The real services; `demand` defaults to the workspace's renderer runtime policy.
    static LauncherEngineChoiceServices standard(std::function<ManagedRendererDemand(const LaunchPlan*)> demand = {});
};

class LauncherEngineChoice {
public:
    LauncherEngineChoice(const LauncherEngineFamily& family, LauncherEngineChoiceServices services);

    // Chooses, builds, verifies and commits the bottle's engine; returns the engine it is bound to.
    // Runs under the workspace operation lock the caller holds.
    WineRuntime prepareRuntime(const WorkspaceLock& lock, const LauncherEntry& entry, const LaunchPlan* launchPlan,
                               const CancellationCheck& isCancelled, const LauncherProgress& onProgress) const;
    // For a game started into a running launcher: must the launcher restart on another engine?
    // Delivers what the restarted launcher needs first.
    bool needsThreadContextRestart(const LauncherEntry& entry, const Bottle& bottle, const LaunchPlan* launchPlan,
                                   const CancellationCheck& isCancelled, const LauncherProgress& onProgress) const;

    // The thread-context copy of `runtime` when the launcher qualifies; `runtime` otherwise.
    WineRuntime prepareThreadContextRuntime(const WineRuntime& runtime, const LauncherEntry& entry, const Bottle& bottle,
                                            const CancellationCheck& isCancelled, const LauncherProgress& onProgress) const;
    // The controller clone of `runtime` when the controller component is available; `runtime` otherwise.
    WineRuntime prepareControllerRuntime(const WineRuntime& runtime, const LauncherEntry& entry, const Bottle& bottle,
                                         const CancellationCheck& isCancelled, const LauncherProgress& onProgress) const;
    void attestRestoredThreadContextBaseline(const LauncherEntry& entry, const Bottle& bottle, const WineRuntime& runtime,
                                             const CancellationCheck& isCancelled) const;

    static bool qualifiesForThreadContext(GraphicsStack graphics);

private:
    void idleGuard(const Bottle& bottle) const;
    // Rolls back a system-file replacement an earlier start left unfinished. `engines` holds the
    // filesystem-layer engine that start chose (when known); the copies made from it are added.
    void recoverFilesystemUpdate(const LauncherEntry& entry, const Bottle& bottle, std::vector<WineRuntime> engines,
                                 const CancellationCheck& isCancelled) const;
    void commitRuntimeBinding(const LauncherEntry& entry, const Bottle& bottle, const WineRuntime& runtime,
                              const std::optional<std::string>& expected, std::optional<std::string>& committed,
                              const CancellationCheck& isCancelled) const;

    const LauncherEngineFamily& family_;
    LauncherEngineChoiceServices services_;
};

// The workspace's engine services on the launcher engine copies: prepareRuntime runs the choice
// (under the workspace operation lock its caller holds), boundRuntime the family's check.
std::shared_ptr<const LauncherEngineServices>
launcherEngineCopyServices(LauncherEngineCopies::Configuration copies, ControllerRuntime::Manifests manifests,
                           LauncherEngineChoiceServices services);

} // namespace kw
