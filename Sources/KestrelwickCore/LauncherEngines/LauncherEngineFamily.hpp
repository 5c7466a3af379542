#pragma once

// The family of engine copies a launcher bottle may run on (the base engine, the Epic notification
// engine, the filesystem engines and their "-tc1" and "-controller1" clones), which copy may serve
// as the source of which clone, and the check that a bottle's recorded engine is a verified member
// of the family for its launcher. Reads only; every call blocks.

#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace kw {

class LauncherEngineFamily {
public:
    using Variant = LauncherThreadContextRuntime::Variant;

    LauncherEngineFamily(const LauncherEngineCopies& copies, ControllerRuntime::Manifests manifests = {});

    const LauncherEngineCopies& copies() const { return copies_; }
    const LauncherWorkspace& workspace() const { return copies_.workspace(); }
    const ControllerRuntime::Manifests& manifests() const { return manifests_; }

    // In order: the base engine, then the kind's notification and filesystem engines.
    std::vector<std::pair<std::filesystem::path, Variant>> threadContextSources(LauncherKind kind) const;
    // Each thread-context source, then its "-tc1" clone.
    std::vector<std::pair<std::filesystem::path, ControllerRuntime::Identity>> controllerSources(LauncherKind kind) const;
    // The identity of a controller source or of its "-controller1" clone; none for other engines.
    std::optional<ControllerRuntime::Identity> controllerIdentity(const WineRuntime& runtime, LauncherKind kind) const;
    // The launcher record whose bottle this is; none when no record resolves to it.
    std::optional<LauncherEntry> record(const Bottle& bottle) const;

    // The bottle's recorded engine when it is a verified member of the family for its launcher (or
    // the adopted Epic bottle's kept engine). Throws LauncherWorkspaceError, or the checks' errors.
    WineRuntime boundRuntime(const Bottle& bottle) const;

    static std::filesystem::path cloneOf(const std::filesystem::path& source, const std::string& suffix);

private:
    const LauncherEngineCopies& copies_;
    ControllerRuntime::Manifests manifests_;
};

} // namespace kw
