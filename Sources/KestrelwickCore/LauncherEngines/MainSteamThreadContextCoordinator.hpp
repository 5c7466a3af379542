#pragma once

// Which variant of the managed engine the main Steam bottle runs on (the engine, its thread-context
// copy, and their controller clones): prepared when missing, bound while the bottle is idle,
// followed by the bottle's graphics preflight. While Steam runs the bottle is never changed.
// Blocking; a background thread.

#include "Foundation/CancellationError.hpp"
#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherEngineChoice.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

struct LaunchPlan;

namespace MainSteamThreadContextCoordinator {

using Guard = std::function<void()>;
using Progress = std::function<void(const std::string&)>;

inline const std::vector<std::string> sourceNames = {"HalvornRuntime-2.0", "halvorn-wine11-msync-11.0-cp28"};

struct ControllerLayer {
    std::function<WineRuntime(const std::filesystem::path& root, bool threadContext)> verify;
    std::function<WineRuntime(const WineRuntime& engine, bool threadContext, const Guard& guard)> prepare;
};

// The operations the decision calls, so that it can run against substitutes.
struct Client {
    std::filesystem::path root;
    std::function<bool(const Bottle&)> isActive;
    std::function<ManagedRendererDemand(const LaunchPlan*)> demand;
    std::function<WineRuntime(const std::filesystem::path&)> verifySource;
    std::function<WineRuntime(const std::filesystem::path&)> verifyUpdated;
    std::function<WineRuntime(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const Guard& guard)>
        prepareUpdated;
    std::function<void(const WineRuntime&, const Guard& guard)> preflight;
    std::optional<ControllerLayer> controller;

    WineRuntime prepare(const WineRuntime& runtime, const Bottle& bottle, const LaunchPlan* plan,
                        const CancellationCheck& isCancelled, const Progress& onProgress) const;
};

// The standard client over `root`, with the delivery client and bundle tables of `copies`, the
// manifests and the services given.
Client standardClient(const std::filesystem::path& root, const LauncherEngineCopies::Configuration& copies,
                      const ControllerRuntime::Manifests& manifests, const LauncherEngineChoiceServices& services,
                      const Bottle& bottle, const LaunchPlan* plan, const CancellationCheck& isCancelled,
                      const Progress& onProgress);

// True for a plan whose every role runs DXMT or WineD3D on the automatic or managed runtime.
bool eligible(const LaunchPlan& plan);

} // namespace MainSteamThreadContextCoordinator
} // namespace kw
