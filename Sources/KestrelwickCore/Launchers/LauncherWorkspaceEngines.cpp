// The engines launcher bottles run on, as far as the workspace itself answers for them.
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Bottles/BottleError.hpp"
#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/SHA256.hpp"

namespace kw {

namespace fs = std::filesystem;

namespace {

const char* const notReadyMessage = "The launcher engine is not ready. Install the launcher or repair the engine first.";

// Until the launcher engine copies exist, every launcher bottle runs on the managed engine.
class ManagedEngineServices final : public LauncherEngineServices {
public:
    // Checks run before anything is written: a bottle being uninstalled, a cancelled request or a
    // missing engine each throw before the binding step.
    WineRuntime prepareRuntime(const LauncherWorkspace& workspace, const WorkspaceLock&, const LauncherEntry& entry,
                               const LaunchPlan*, const CancellationCheck& isCancelled,
                               const LauncherProgress&) const override {
        const Bottle bottle = workspace.bottle(entry);
        if (LauncherUninstallActivity::isActive(bottle))
            throw LauncherWorkspaceError::message(LauncherWorkspace::stopEnvironmentMessage);
        if (isCancelled && isCancelled()) throw CancellationError();
        const auto runtime = EngineProvisioner::provisionedRuntime();
        if (!runtime) throw LauncherWorkspaceError::message(notReadyMessage);
        // A bottle with a retained legacy runtime is not bound to the managed engine; its existing
        // record has to pass boundRuntime or the call throws.
        if (workspace.retainedLegacyRuntime(bottle)) return boundRuntime(workspace, bottle);
        try {
            BottleManager(*runtime).bindRuntime(*runtime, bottle);
        } catch (const BottleError& error) {
            // Only the already-bound conflict is reworded for the user; other bottle errors pass
            // through with their own kind and text.
            if (error.kind() == BottleError::Kind::runtimeAlreadyBound)
                throw LauncherWorkspaceError::message(
                    "This environment is not bound to its verified launcher engine. The operation was stopped.");
            throw;
        }
        return *runtime;
    }

    // Accepts the bottle's recorded engine only if its wine binary is the retained legacy one or
    // the provisioned one, compared as standardized paths. No record, or a record naming another
    // binary, throws; nothing is rebound here.
    WineRuntime boundRuntime(const LauncherWorkspace& workspace, const Bottle& bottle) const override {
        // An empty runtime stands in when no engine is provisioned, so the record can still be
        // read and a legacy bottle can resolve without the managed engine.
        const BottleManager manager(EngineProvisioner::provisionedRuntime().value_or(WineRuntime{}));
        const auto recorded = manager.recordedRuntime(bottle);
        if (!recorded) throw LauncherWorkspaceError::message("This environment has no valid launcher engine binding.");
        if (const auto retained = workspace.retainedLegacyRuntime(bottle);
            retained && standardized(*retained) == standardized(recorded->wineBinary))
            return *recorded;
        const auto engine = EngineProvisioner::provisionedRuntime();
        if (engine && standardized(engine->wineBinary) == standardized(recorded->wineBinary)) return *engine;
        throw LauncherWorkspaceError::message(
            "This environment is not bound to its verified launcher engine. The operation was stopped.");
    }
};

} // namespace

// The instance is built on first use and shared by every caller; initialization of a local static
// is thread-safe, and the class holds no state of its own.
std::shared_ptr<const LauncherEngineServices> LauncherEngineServices::managedEngine() {
    static const auto services = std::make_shared<const ManagedEngineServices>();
    return services;
}

namespace {

// The engine at `folder` once its programs are in place and every pin matches; none while a
// program is missing. A changed pinned file throws.
std::optional<WineRuntime> runtimeInPlace(const fs::path& engine, const LauncherWorkspace::Pins& pins) {
    // Programs are tested before pins, so an engine lacking one counts as absent instead of
    // changed. A path that leads out of the engine folder throws from checked instead of giving
    // none.
    for (const char* program : {"bin/wine", "bin/wineserver"}) {
        if (!isExecutableFile(LauncherWorkspace::checked(engine / program, engine))) return std::nullopt;
    }
    for (const auto& [relativePath, digest] : pins) {
        if (sha256::hexOfForeignFile(LauncherWorkspace::checked(engine / relativePath, engine)) != digest)
            throw LauncherWorkspaceError::message("The launcher engine changed. Launch was stopped: " + relativePath);
    }
    return WineRuntime{WineRuntime::Kind::wine, engine / "bin", engine / "bin" / "wine"};
}

} // namespace

// Turns the "not in place" result into an error for callers that cannot go on without an engine.
// The pins are hashed again on each call, so a file changed since the last call is noticed.
WineRuntime LauncherWorkspace::verifiedRuntime(const fs::path& folder, const Pins& pins) const {
    validateRoot();
    auto runtime = runtimeInPlace(checked(folder, root()), pins);
    if (!runtime) throw LauncherWorkspaceError::message(notReadyMessage);
    return std::move(*runtime);
}

WineRuntime LauncherWorkspace::runtime() const {
    return verifiedRuntime(root() / baseRuntimeFolder, expectedRuntimePins());
}

// Gives none only for a missing program; a bad root, a path leading outside or a changed pinned
// file still throws.
std::optional<WineRuntime> LauncherWorkspace::runtimeIfInPlace() const {
    validateRoot();
    return runtimeInPlace(checked(root() / baseRuntimeFolder, root()), expectedRuntimePins());
}

// The lock is checked here, before the engine services are called, so an implementation such as
// ManagedEngineServices can leave its lock parameter unused.
WineRuntime LauncherWorkspace::prepareRuntime(const WorkspaceLock& lock, const LauncherEntry& entry,
                                              const LaunchPlan* launchPlan, const CancellationCheck& isCancelled,
                                              const LauncherProgress& onProgress) const {
    requireHeld(lock);
    return configuration_.engines->prepareRuntime(*this, lock, entry, launchPlan, isCancelled, onProgress);
}

WineRuntime LauncherWorkspace::boundRuntime(const Bottle& bottle) const {
    return configuration_.engines->boundRuntime(*this, bottle);
}

std::optional<std::string> LauncherWorkspace::retainedLegacyRuntime(const Bottle& bottle) const {
    try {
        // Both the name and the location must match, so a bottle called "epic" elsewhere gets
        // none. This also avoids loading the legacy entry for ordinary bottles.
        if (bottle.name != "epic" || standardized(bottle.prefix) != standardized(root() / "Bottles" / "epic"))
            return std::nullopt;
        const LauncherEntry legacy = entry(legacyEpicID);
        if (!legacy.isLegacyEpic()) return std::nullopt;
        return legacy.legacyRuntimeBin;
    } catch (const std::exception&) {
        // A legacy entry that cannot be loaded counts as no retained runtime, so callers fall back
        // to their managed engine path.
        return std::nullopt;
    }
}

} // namespace kw
