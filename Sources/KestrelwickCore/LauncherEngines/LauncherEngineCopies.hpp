#pragma once

// The launcher engine copies in <root>/Runtime: the base copy of the managed engine, the Epic
// notification engine and the filesystem engines, each cloned into a staging folder, overlaid with
// delivered modules, verified against its pin table, vetoed by the caller last and published by one
// exclusive rename. A published copy is never changed: it is only verified. Every call blocks on the
// caller's background thread; progress arrives one line at a time.

#include "Foundation/LauncherComponentDelivery.hpp"
#include "LauncherEngines/LauncherComponentBundles.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kw {

class LauncherEngineCopies {
public:
    using Pins = LauncherWorkspace::Pins;
    using Veto = std::function<void()>;

    struct Configuration {
        LauncherComponentDelivery::Client delivery;
        LauncherComponentBundles::Tables bundles = LauncherComponentBundles::Tables::shipped();
        LauncherFileSecurity::ComponentPins componentPins = LauncherFileSecurity::shippedPins();
        double engineCopySeconds = 180;
        double componentCopySeconds = 120;
    };

    static constexpr const char* runtimeDirectoryName = "LauncherRuntime-11-cp28";
    static constexpr const char* notificationRuntimeDirectoryName = "LauncherRuntime-11-cp28-notify2";
    static constexpr const char* previousNotificationRuntimeDirectoryName = "LauncherRuntime-11-cp28-notify1";
    // Staging folders of the copies, each followed by a new UUID.
    static const std::vector<std::string>& stagingPrefixes();

    // The shipped pin tables (compiled defaults come from the build).
    static Pins runtimePins();
    static std::string notificationServerSHA256();
    static Pins previousNotificationRuntimePins();
    static Pins notificationRuntimePins();

    LauncherEngineCopies(const LauncherWorkspace& workspace, Configuration configuration);

    const LauncherWorkspace& workspace() const { return workspace_; }
    const Configuration& configuration() const { return configuration_; }
    std::filesystem::path runtimeRoot() const;
    std::filesystem::path notificationRuntimeRoot() const;
    std::filesystem::path filesystemRuntimeRoot(LauncherKind kind) const;
    Pins filesystemRuntimePins(LauncherKind kind) const;
    std::vector<LauncherFileSecurity::Component> filesystemComponents() const;

    // The engine folder matches the base pins and holds neither Apple toolkit files nor a link that
    // leaves it. A tree that cannot be walked completely fails (it could hide either).
    void validateRuntimePayload(const std::filesystem::path& folder) const;

    // The base copy exists and verifies, made from the installed managed engine when missing.
    // Takes the workspace operation lock; never call it from a locked body (pass the lock instead).
    void prepareInstalledRuntime(const LauncherProgress& onProgress) const;
    // The same, under the lock the caller holds.
    void prepareInstalledRuntime(const WorkspaceLock& lock, const LauncherProgress& onProgress) const;
    // Makes the base copy from `source` under the workspace operation lock, taken here. An existing
    // copy is only checked.
    void prepareRuntime(const std::filesystem::path& source, const LauncherProgress& onProgress) const;
    // The same, under the lock the caller holds.
    void prepareRuntime(const WorkspaceLock& lock, const std::filesystem::path& source,
                        const LauncherProgress& onProgress) const;
    // The verified notification engine, built from the base copy when missing.
    WineRuntime prepareNotificationRuntime(const CancellationCheck& isCancelled, const Veto& validateBeforePublishing,
                                           const LauncherProgress& onProgress) const;
    // The verified filesystem engine of Epic or Battle.net, built when missing.
    WineRuntime prepareFilesystemRuntime(LauncherKind kind, const CancellationCheck& isCancelled,
                                         const Veto& validateBeforePublishing, const LauncherProgress& onProgress) const;
    // The filesystem engine, or the bottle's current engine when the component service cannot be
    // reached and the bottle still runs unchanged on an ordinary launcher engine. `boundRuntime` is
    // the family's check of the bottle's recorded engine.
    LauncherWorkspace::FilesystemRuntimeSelection
    selectFilesystemRuntime(const LauncherEntry& entry, const Bottle& bottle, const CancellationCheck& isCancelled,
                            const std::function<WineRuntime()>& prepare, const LauncherProgress& onProgress,
                            const std::function<WineRuntime(const Bottle&)>& boundRuntime) const;

    // True only when the component service or the network failed to deliver: HTTP 404, 408, 429,
    // 500, 502, 503, 504 or a transfer without a network. A busy delivery lock is not one.
    static bool isComponentUnavailable(const std::exception_ptr& error);

    // Removes staging folders a killed build left in Runtime. Only under the operation lock.
    void removeStaleStaging(const WorkspaceLock& lock) const;

private:
    std::filesystem::path runtimeFolder() const;
    void buildBaseCopy(const WorkspaceLock& lock, const std::filesystem::path& source,
                       const LauncherProgress& onProgress) const;
    // The base copy as it stands passes its pins.
    bool baseCopyIsVerified() const;
    // The installed managed engine the base copy is made from, checked.
    std::filesystem::path installedSource() const;

    const LauncherWorkspace& workspace_;
    Configuration configuration_;
};

} // namespace kw
