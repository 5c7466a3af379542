/*
 * Picks the Wine engine a launcher entry runs on and records that choice in its bottle.
 * prepareRuntime takes a base engine, puts a thread-context clone ("-tc1") and then a controller
 * clone ("-controller1") on top where they apply, and binds the bottle to the result. The clones
 * are verified if present and otherwise built from a downloaded bundle. Raw reads of the bottle's
 * metadata, taken at several points and compared, tell an outside change from this code's own
 * write, and a failed commit puts the earlier text back under set conditions.
 * needsThreadContextRestart answers beforehand whether a restart would move the bottle to another
 * engine.
 */
#include "LauncherEngines/LauncherEngineChoice.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "GraphicsActivation/GraphicsStackActivatorError.hpp"
#include "LauncherEngines/EngineTree.hpp"
#include "LauncherEngines/LauncherComponentBundles.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Steam/EngineSwitcher.hpp"

#include <sys/stat.h>

#include <mutex>

namespace kw {

namespace fs = std::filesystem;
using Variant = LauncherThreadContextRuntime::Variant;
using Metadata = std::optional<std::string>;

namespace {

LauncherWorkspaceError failure(const std::string& text) { return LauncherWorkspaceError::message(text); }

void checkCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

void report(const LauncherProgress& onProgress, const std::string& line) {
    if (onProgress) onProgress(line);
}

// Returns the raw text undecoded. Callers compare two reads as whole strings, so a change in a
// single byte counts as a change of settings.
Metadata readMetadata(const Bottle& bottle) {
    return LibraryMetadataReader::data(bottle.metadataURL(), 65'536, bottle.prefix);
}

// Compares paths and not file contents: identical binaries in two engine folders are different
// engines here, which is what keeps a source and its clone apart.
bool sameWine(const fs::path& a, const fs::path& b) { return standardized(a) == standardized(b); }
// Stricter than sameWine: the paths are compared without being standardized first, so the same
// file spelled in another way counts as a different runtime.
bool sameRuntime(const WineRuntime& a, const WineRuntime& b) {
    return a.kind == b.kind && a.binDirectory == b.binDirectory && a.wineBinary == b.wineBinary;
}
// The engine folder is the parent of its bin folder: for /e/X/bin this gives /e/X. The path must
// not end in a slash, because parent_path of /e/X/bin/ is /e/X/bin.
fs::path engineRoot(const WineRuntime& runtime) { return runtime.binDirectory.parent_path(); }
// Looks at the folder name alone and says nothing about the contents. prepareControllerRuntime and
// the baseline attestation therefore verify a clone recognised this way before they rely on it.
bool isControllerClone(const WineRuntime& runtime) {
    return engineRoot(runtime).filename().string().ends_with("-controller1");
}
bool isFilesystemVariant(Variant variant) {
    return variant == Variant::baseFilesystem || variant == Variant::notificationFilesystem;
}
using LauncherEngines::anythingAt;

const char* const unavailableLine = "Compatibility update unavailable; using the installed engine.";

} // namespace

LauncherEngineChoiceServices
LauncherEngineChoiceServices::standard(std::function<ManagedRendererDemand(const LaunchPlan*)> demand) {
    LauncherEngineChoiceServices services;
    // The lambdas below capture a copy of this function. Replacing isActive on the returned
    // services later does not change what the preflight and the attestation ask.
    services.isActive = [](const Bottle& bottle) { return LauncherUninstallActivity::isActive(bottle); };
    // A caller's own demand function replaces the policy altogether. The default turns a null plan
    // into an empty optional, so the policy can tell "no launch planned" from a plan.
    services.demand = demand ? std::move(demand) : [](const LaunchPlan* plan) {
        return ManagedRendererRuntimePolicy::demand(plan ? std::optional<LaunchPlan>(*plan) : std::nullopt);
    };
    // The order matters: the bottle must be bound to this runtime, an interrupted renderer
    // transaction is recovered, the state it leaves is judged, and the baseline is migrated last.
    // commitRuntimeBinding calls this after writing the binding, since the first test would refuse
    // the new runtime before that.
    services.graphicsPreflight = [isActive = services.isActive](const LauncherEntry& entry, const Bottle& bottle,
                                                                const WineRuntime& runtime, const BindingCheck& check) {
        const std::string backend = toString(entry.graphics);
        if (!EngineSwitcher::selectedRuntimeIsBottleBinding(runtime, bottle))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                entry.name, backend,
                "The bottle's recorded Wine/wineserver binding changed before graphics preflight. Halvorn refused to "
                "prepare or launch anything with a different runtime.");
        const auto idle = [isActive](const Bottle& b) { return !isActive(b); };
        {
            // The activity test is made with the lock already held, because the wait for the lock
            // may have been long enough for something to start in the bottle.
            const std::lock_guard lock(GraphicsStackActivator::activationLock());
            if (isActive(bottle)) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
            GraphicsStackActivator::recoverInterruptedTransactionIfNeeded(bottle, idle, check);
        }
        // Both refusals come after the recovery so that they judge the renderer state it leaves
        // behind, and before the migration so that a refused bottle is not migrated.
        if (EngineSwitcher::activeRendererIsMissingBaselineAfterRuntimeRebind(bottle))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                entry.name, backend,
                "The bottle was rebound to a different Wine runtime and still has an active renderer receipt, but its "
                "immutable WineD3D rollback baseline is missing. Halvorn refused to reuse that renderer state because "
                "it could not be rolled back safely.");
        if (EngineSwitcher::restoredBaselineIsUnprovenAfterRuntimeRebind(runtime, bottle))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                entry.name, backend,
                "The bottle was rebound to a different Wine runtime, but its restored WineD3D baseline has no matching "
                "migration receipt. Halvorn refused to launch rather than restore DLLs from an unproven Wine ABI.");
        GraphicsStackActivator::migrateWineD3DBaseline(bottle, runtime, idle, check);
    };
    services.attestBaseline = [isActive = services.isActive](const Bottle& bottle, const WineRuntime& runtime,
                                                             const std::string& version, const BindingCheck& check) {
        GraphicsStackActivator::attestRestoredWineD3DBaseline(
            bottle, runtime, version, [isActive](const Bottle& b) { return !isActive(b); }, check);
    };
    return services;
}

LauncherEngineChoice::LauncherEngineChoice(const LauncherEngineFamily& family, LauncherEngineChoiceServices services)
    : family_(family), services_(std::move(services)) {}

bool LauncherEngineChoice::qualifiesForThreadContext(GraphicsStack graphics) {
    return graphics == GraphicsStack::wineD3D || graphics == GraphicsStack::dxmt || graphics == GraphicsStack::dxvk ||
           graphics == GraphicsStack::vkd3d;
}

// Called again after each long step and handed to the delivery and build calls as their guard,
// because a launcher can be started while files are downloaded or copied.
void LauncherEngineChoice::idleGuard(const Bottle& bottle) const {
    if (services_.isActive(bottle)) throw failure(LauncherWorkspace::stopEnvironmentMessage);
}

// Returns the runtime unchanged for a legacy Epic entry, for graphics outside the qualifying
// stacks and for an engine that is not one of the family's sources. The last case also covers a
// runtime that is already a "-tc1" clone. Otherwise the result is the verified existing clone or a
// newly built one.
WineRuntime LauncherEngineChoice::prepareThreadContextRuntime(const WineRuntime& runtime, const LauncherEntry& entry,
                                                              const Bottle& bottle, const CancellationCheck& isCancelled,
                                                              const LauncherProgress& onProgress) const {
    if (entry.isLegacyEpic() || !qualifiesForThreadContext(entry.graphics)) return runtime;
    const auto sources = family_.threadContextSources(entry.kind);
    const auto match = std::find_if(sources.begin(), sources.end(),
                                    [&](const auto& s) { return sameWine(s.first / "bin/wine", runtime.wineBinary); });
    if (match == sources.end()) return runtime;
    const auto& [source, variant] = *match;
    checkCancelled(isCancelled);
    idleGuard(bottle);
    const auto& manifests = family_.manifests();
    const fs::path destination = LauncherEngineFamily::cloneOf(source, "-tc1");
    // An existing clone is verified and reused without a download. If that verification throws,
    // the error goes to the caller; the clone is not rebuilt here.
    if (files::exists(destination))
        return LauncherThreadContextRuntime::verify(destination, variant, manifests.threadContext, manifests.threadContext);
    // The source is verified before the download, so a source that cannot be cloned fails without
    // fetching a bundle.
    LauncherThreadContextRuntime::verifySource(source, variant, manifests.threadContext);
    const auto guard = [&] { idleGuard(bottle); };
    fs::path component;
    try {
        const auto& copies = family_.copies();
        component = LauncherComponentBundles::prepareThreadContext(copies.configuration().delivery,
                                                                   copies.configuration().bundles,
                                                                   family_.workspace().root(), isCancelled, guard,
                                                                   onProgress);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        const auto error = std::current_exception();
        // A cancelled download can surface as some other error. Asking again here reports it as a
        // cancellation instead of as a failed or unavailable component.
        if (isCancelled && isCancelled()) throw CancellationError();
        bool bound = false;
        // Running without the clone is accepted only when the bottle is already bound to this very
        // engine. With the bottle on A and A passed in, A is returned with a notice; with the
        // bottle on B, the download error goes out and the bottle stays on B. If the binding
        // cannot be read, bound stays false and the download error wins.
        if (LauncherEngineCopies::isComponentUnavailable(error) && bottle.exists()) {
            try {
                bound = sameWine(family_.boundRuntime(bottle).wineBinary, runtime.wineBinary);
            } catch (const std::exception&) {
            }
        }
        if (!bound) std::rethrow_exception(error);
        report(onProgress, unavailableLine);
        return runtime;
    }
    std::optional<LauncherThreadContextRuntime::Manifest> sourceManifest;
    // A source that carries a receipt has its revision checked first, and revision tc2 is refused
    // as a base for a clone. With another revision the manifest is also passed on as the source's
    // own; for a source without a receipt, sourceManifest stays empty.
    if (!anythingAt(destination) && anythingAt(source / LauncherThreadContextRuntime::receiptName)) {
        const auto revision = LauncherThreadContextRuntime::verifiedRevision(source, variant, manifests.threadContext).first;
        if (revision == LauncherThreadContextRuntime::Revision::tc2) throw LauncherThreadContextError::invalidComponent();
        sourceManifest = manifests.threadContext;
    }
    return LauncherThreadContextRuntime::prepare(source, component, destination, variant, manifests.threadContext,
                                                 sourceManifest, isCancelled, guard, onProgress, manifests.threadContext);
}

// Works like prepareThreadContextRuntime one layer higher: the runtime passed in may be a base
// engine or its "-tc1" clone, as long as the family knows a controller identity for it. Without an
// identity it comes back unchanged.
WineRuntime LauncherEngineChoice::prepareControllerRuntime(const WineRuntime& runtime, const LauncherEntry& entry,
                                                           const Bottle& bottle, const CancellationCheck& isCancelled,
                                                           const LauncherProgress& onProgress) const {
    if (entry.isLegacyEpic()) return runtime;
    const auto identity = family_.controllerIdentity(runtime, entry.kind);
    if (!identity) return runtime;
    const auto& manifests = family_.manifests();
    const fs::path root = engineRoot(runtime);
    if (isControllerClone(runtime)) {
        // A missing manifest is an error here, because the runtime is already a controller clone
        // and cannot be verified without one. Further down, for a runtime that is not a clone, the
        // same gap merely means there is no layer to add.
        if (!manifests.current) throw ControllerRuntimeError::unavailable();
        ControllerRuntime::authenticateContext(root, *identity, manifests.threadContext);
        return ControllerRuntime::verify(root, *identity, *manifests.current);
    }
    if (!manifests.current) return runtime;
    checkCancelled(isCancelled);
    idleGuard(bottle);
    const fs::path destination = LauncherEngineFamily::cloneOf(root, "-controller1");
    if (files::exists(destination)) {
        ControllerRuntime::authenticateContext(destination, *identity, manifests.threadContext);
        return ControllerRuntime::verify(destination, *identity, *manifests.current);
    }
    ControllerRuntime::verifySource(root, *identity, manifests);
    const auto guard = [&] { idleGuard(bottle); };
    fs::path component;
    try {
        const auto& copies = family_.copies();
        const auto payloads = ControllerRuntime::bundle(manifests.current);
        LauncherComponentDelivery::Client::checkBundleRequest(payloads, "Controller-1");
        component = copies.configuration().delivery.prepareBundle(family_.workspace().root(), payloads, "Controller-1",
                                                                  std::nullopt, isCancelled, guard, onProgress);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        const auto error = std::current_exception();
        if (isCancelled && isCancelled()) throw CancellationError();
        if (!LauncherEngineCopies::isComponentUnavailable(error)) throw;
        // The fallback returns the runtime as it stands, so its source is verified once more after
        // the time spent on the failed download.
        ControllerRuntime::verifySource(root, *identity, manifests);
        bool onController = false;
        try {
            onController = isControllerClone(family_.boundRuntime(bottle));
        } catch (const std::exception&) {
        }
        // A bottle already bound to a controller clone is not moved back to an engine without one
        // because a download failed. The inner handler has ended by now, so this rethrows the
        // download error and not one from boundRuntime.
        if (onController) throw;
        report(onProgress, "Controller update unavailable; using the verified installed support.");
        return runtime;
    }
    return ControllerRuntime::prepare(root, component, destination, *identity, isCancelled, guard, onProgress, manifests);
}

// Chooses the proof by the kind of engine: controller clone, thread-context source or "-tc1"
// clone. The matching check is run once here and then passed to attestBaseline, which can repeat
// it while it works. A runtime that matches none of them returns without an attestation.
void LauncherEngineChoice::attestRestoredThreadContextBaseline(const LauncherEntry& entry, const Bottle& bottle,
                                                               const WineRuntime& runtime,
                                                               const CancellationCheck& isCancelled) const {
    // The message and the snapshot are copied into the returned guard because guardWith's
    // arguments are gone by the time it runs. The bottle, runtime and cancellation check are held
    // by reference, so a guard must not outlive this call.
    const auto guardWith = [&](const std::string& message, const Metadata& snapshot) {
        return [this, &bottle, &runtime, &isCancelled, message, snapshot](const Bottle&) {
            checkCancelled(isCancelled);
            if (!sameRuntime(family_.boundRuntime(bottle), runtime)) throw failure(message);
            if (readMetadata(bottle) != snapshot) throw failure(message);
        };
    };
    const auto& manifests = family_.manifests();
    const fs::path root = engineRoot(runtime);
    if (isControllerClone(runtime)) {
        if (const auto identity = family_.controllerIdentity(runtime, entry.kind)) {
            const auto guard = guardWith("The launcher's settings changed during controller preparation.", readMetadata(bottle));
            const auto check = [&](const Bottle& b) {
                guard(b);
                if (!manifests.current) throw ControllerRuntimeError::unavailable();
                const WineRuntime verified = ControllerRuntime::verify(root, *identity, *manifests.current);
                ControllerRuntime::authenticateContext(root, *identity, manifests.threadContext);
                if (!sameRuntime(verified, runtime)) throw ControllerRuntimeError::invalidReceipt();
            };
            // Run directly first, so an engine that does not verify or a binding that has changed
            // stops the work before the attestation starts.
            check(bottle);
            services_.attestBaseline(bottle, runtime, "wine-11.0 (audited CP28 controller-1)", check);
            return;
        }
    }
    if (!bottle.exists()) return;
    for (const auto& [source, sourceVariant] : family_.threadContextSources(entry.kind)) {
        // A named copy: lambdas may not capture structured bindings before C++20 compilers all do.
        const auto variant = sourceVariant;
        // The source and its clone share one variant but are proved differently: verifySource for
        // the source and verify for the clone. An engine that is neither moves on to the next
        // source.
        const bool isSource = sameWine(source / "bin/wine", runtime.wineBinary);
        if (!isSource && !sameWine(LauncherEngineFamily::cloneOf(source, "-tc1") / "bin/wine", runtime.wineBinary))
            continue;
        const auto guard = guardWith("The launcher's settings changed during graphics preparation.", readMetadata(bottle));
        const auto check = [&](const Bottle& b) {
            guard(b);
            const WineRuntime verified =
                isSource ? LauncherThreadContextRuntime::verifySource(root, variant, manifests.threadContext)
                         : LauncherThreadContextRuntime::verify(root, variant, manifests.threadContext,
                                                                manifests.threadContext);
            if (!sameRuntime(verified, runtime)) throw LauncherThreadContextError::invalidReceipt();
        };
        check(bottle);
        services_.attestBaseline(bottle, runtime, "wine-11.0 (audited CP28)", check);
        return;
    }
}

// Writes the binding only if the metadata still equals `expected`, then attests and preflights the
// bound bottle. `committed` belongs to the caller and receives the new text, so the caller's own
// check can recognise this write. On failure the old text is restored if nobody else has touched
// the file since.
void LauncherEngineChoice::commitRuntimeBinding(const LauncherEntry& entry, const Bottle& bottle,
                                                const WineRuntime& runtime, const Metadata& expected,
                                                Metadata& committed, const CancellationCheck& isCancelled) const {
    if (readMetadata(bottle) != expected)
        throw failure("The launcher's settings changed during preparation. Its existing binding was retained.");
    try {
        const auto idle = [this](const Bottle& b) { return !services_.isActive(b); };
        std::error_code ec;
        // A bottle without metadata has no earlier binding to migrate from and is bound afresh;
        // one with metadata is migrated.
        if (!bottle.exists() || !fs::exists(bottle.metadataURL(), ec)) BottleManager(runtime, idle).bindRuntime(runtime, bottle);
        else BottleManager(runtime, idle).migrateRuntime(runtime, bottle, idle);
        // Read straight after the write, before the steps that may fail. Without it the handler
        // below could not tell this method's own write from a later change by someone else.
        committed = readMetadata(bottle);
        if (!bottle.exists()) return;
        // Has to follow the binding: the guards inside compare the bottle's bound runtime with
        // this one and would throw while the old engine is still recorded.
        attestRestoredThreadContextBaseline(entry, bottle, runtime, isCancelled);
        services_.graphicsPreflight(entry, bottle, runtime, [&](const Bottle&) {
            checkCancelled(isCancelled);
            if (!sameRuntime(family_.boundRuntime(bottle), runtime))
                throw failure("The launcher's engine changed during preparation.");
        });
    } catch (...) {
        const auto original = std::current_exception();
        // Restoring needs an old text, a recorded new text and an idle bottle. On a first binding
        // `expected` is empty, so the new binding stays and the error is passed on. If binding
        // itself threw, `committed` is empty and nothing is written back.
        if (!expected || !committed || services_.isActive(bottle)) throw;
        Metadata now;
        try {
            now = readMetadata(bottle);
        } catch (const std::exception&) {
        }
        // A failed read leaves `now` empty, which differs from the recorded text, so an unreadable
        // file is left alone just like one that somebody else changed.
        if (now != committed) throw;
        bool namesCommitted = false;
        try {
            // The recorded text must also decode and name an executable of the engine just bound.
            // If it does not, the file is left as it is and the first error goes out.
            const std::string recorded = BottleMetadata::decode(*now).runtimeBin;
            namesCommitted = isExecutableFile(recorded) &&
                             sameWine(BottleManager::runtime(recorded).wineBinary, runtime.wineBinary);
        } catch (const std::exception&) {
        }
        if (!namesCommitted) std::rethrow_exception(original);
        writeFileAtomically(bottle.metadataURL(), *expected);
        std::rethrow_exception(original);
    }
}

// Extends its own copy of the engine list with the clones that exist on disk, each verified, and
// hands the list to the file recovery. The first entry given must be the base layer, since the
// "-tc1" clone is looked up from that one alone.
void LauncherEngineChoice::recoverFilesystemUpdate(const LauncherEntry& entry, const Bottle& bottle,
                                                   std::vector<WineRuntime> engines,
                                                   const CancellationCheck& isCancelled) const {
    // The journal names the engine the interrupted start was binding: the first layer given, or a
    // thread-context or controller copy made from it.
    if (!engines.empty()) {
        for (const auto& [source, variant] : family_.threadContextSources(entry.kind)) {
            if (!sameWine(source / "bin/wine", engines.front().wineBinary)) continue;
            const fs::path clone = LauncherEngineFamily::cloneOf(source, "-tc1");
            if (files::exists(clone))
                engines.push_back(LauncherThreadContextRuntime::verify(clone, variant, family_.manifests().threadContext,
                                                                       family_.manifests().threadContext));
            break;
        }
    }
    // Controller clones are gathered for all controller sources of this launcher kind, not just
    // for the first engine given. A clone already in the list is skipped, so it is not added
    // twice.
    for (const auto& [source, identity] : family_.controllerSources(entry.kind)) {
        const fs::path clone = LauncherEngineFamily::cloneOf(source, "-controller1");
        if (!files::exists(clone)) continue;
        if (std::any_of(engines.begin(), engines.end(),
                        [&](const WineRuntime& e) { return sameWine(e.wineBinary, clone / "bin/wine"); }))
            continue;
        if (!family_.manifests().current) throw ControllerRuntimeError::unavailable();
        engines.push_back(ControllerRuntime::verify(clone, identity, *family_.manifests().current));
        ControllerRuntime::authenticateContext(clone, identity, family_.manifests().threadContext);
    }
    LauncherFileSecurity::recoverPending(
        bottle, engines, family_.copies().filesystemComponents(), [&] { return services_.isActive(bottle); },
        [&] { checkCancelled(isCancelled); });
}

// Needs the workspace lock. A bound bottle whose plan leaves the renderer unchanged returns early
// with its current engine. Otherwise the method selects a base, settles an interrupted update,
// adds the layers and commits. Without a launch plan the full selection runs even when the demand
// is unchanged.
WineRuntime LauncherEngineChoice::prepareRuntime(const WorkspaceLock& lock, const LauncherEntry& entry,
                                                 const LaunchPlan* launchPlan, const CancellationCheck& isCancelled,
                                                 const LauncherProgress& onProgress) const {
    const LauncherWorkspace& ws = family_.workspace();
    ws.requireHeld(lock);
    const LauncherEngineCopies& copies = family_.copies();
    checkCancelled(isCancelled);
    const ManagedRendererDemand demand = services_.demand(launchPlan);
    const Bottle bottle = ws.bottle(entry);
    idleGuard(bottle);
    std::error_code ec;
    const bool hasMetadata = fs::exists(bottle.metadataURL(), ec);
    // A legacy Epic entry with its own recorded runtime keeps the bound engine. It leaves before
    // the staging clean-up and the layer selection.
    if (entry.isLegacyEpic() && entry.legacyRuntimeBin && bottle.exists() && hasMetadata) {
        checkCancelled(isCancelled);
        return family_.boundRuntime(bottle);
    }
    const bool filesystemKind = entry.kind == LauncherKind::epic || entry.kind == LauncherKind::battlenet;
    // Under the operation lock no other build of this workspace and no system-file replacement
    // of this bottle runs, so staging folders and staged files found now were left by a killed one.
    copies.removeStaleStaging(lock);
    if (filesystemKind) LauncherFileSecurity::removeStaleStagedFiles(bottle);
    BottleManager::removeStaleMigrationFiles(bottle);
    const std::optional<WineRuntime> current =
        hasMetadata ? std::optional<WineRuntime>(family_.boundRuntime(bottle)) : std::nullopt;
    if (launchPlan && demand == ManagedRendererDemand::unchanged && current) {
        // A start killed between the module replacement and the end of its commit left the
        // bottle's modules (and perhaps its binding) half changed: the launcher must not run on
        // that. The recovery rolls back to the binding and modules before it.
        if (!filesystemKind || !LauncherFileSecurity::hasPending(bottle)) return *current;
        const fs::path filesystemRoot = copies.filesystemRuntimeRoot(entry.kind);
        std::vector<WineRuntime> engines;
        // If the filesystem engine was never built the list stays empty, and the recovery then
        // gets just the controller clones it finds itself.
        if (files::exists(filesystemRoot))
            engines.push_back(ws.verifiedRuntime(filesystemRoot, copies.filesystemRuntimePins(entry.kind)));
        recoverFilesystemUpdate(entry, bottle, engines, isCancelled);
        // The binding is read again because the recovery may have rolled it back, which would
        // leave `current` describing the engine of the interrupted start.
        return family_.boundRuntime(bottle);
    }

    // Taken before the selection, which may download and build for a long time, and compared once
    // it is done. A change in between stops the update with the existing binding kept.
    const Metadata snapshot = readMetadata(bottle);
    const fs::path firstLayer = filesystemKind ? copies.filesystemRuntimeRoot(entry.kind) : copies.runtimeRoot();
    bool filesystemLayer = filesystemKind;
    // The engine beneath a controller clone. A controller clone made from "S-tc1" therefore
    // compares equal to "S-tc1", and the source searches below need no separate controller case.
    // It is set exactly when `current` is.
    const std::optional<fs::path> currentOriginal =
        current ? std::optional<fs::path>(ControllerRuntime::originalRoot(*current) / "bin/wine") : std::nullopt;
    const auto vetoIfBusy = [&] { idleGuard(bottle); };

    std::optional<LauncherWorkspace::FilesystemRuntimeSelection> selection;
    // Looks for the source under the bound engine. From S or "S-tc1" the selection is S, and from
    // a controller clone of "S-tc1" it is S as well. A controller clone made directly from S is
    // kept, since it has no thread-context layer to remove.
    if (demand == ManagedRendererDemand::original && current) {
        for (const auto& [source, variant] : family_.threadContextSources(entry.kind)) {
            if (!sameWine(*currentOriginal, source / "bin/wine") &&
                !sameWine(*currentOriginal, LauncherEngineFamily::cloneOf(source, "-tc1") / "bin/wine"))
                continue;
            // Follows the engine the bottle is actually bound to, which can differ from the layer
            // its launcher kind would get by default. It later decides whether module files are
            // replaced along with the binding.
            filesystemLayer = isFilesystemVariant(variant);
            if (isControllerClone(*current) && sameWine(*currentOriginal, source / "bin/wine")) {
                selection = {*current, true};
                break;
            }
            checkCancelled(isCancelled);
            idleGuard(bottle);
            // The clone can be in use while its source folder is gone. The source is then rebuilt
            // by variant, after the installed runtime has been put in place if that is missing
            // too.
            if (!files::exists(source)) {
                LauncherWorkspace::checked(source, ws.root());
                if (!files::exists(copies.runtimeRoot()))
                    copies.prepareInstalledRuntime(lock, onProgress);
                checkCancelled(isCancelled);
                idleGuard(bottle);
                if (isFilesystemVariant(variant)) copies.prepareFilesystemRuntime(entry.kind, isCancelled, vetoIfBusy, onProgress);
                else if (variant == Variant::notifications) copies.prepareNotificationRuntime(isCancelled, vetoIfBusy, onProgress);
                else ws.verifiedRuntime(copies.runtimeRoot(), ws.expectedRuntimePins());
            }
            checkCancelled(isCancelled);
            idleGuard(bottle);
            // The flag is true even when the bottle is already on this source, so the binding is
            // committed again and not just attested.
            selection = {LauncherThreadContextRuntime::verifySource(source, variant, family_.manifests().threadContext), true};
            break;
        }
    }
    // With a launch plan this case has already returned, so it is reached only without one. A
    // controller clone of the first layer is kept as the selection and verified later in
    // prepareControllerRuntime.
    if (!selection && current && demand == ManagedRendererDemand::unchanged && isControllerClone(*current) &&
        sameWine(ControllerRuntime::originalRoot(*current), firstLayer))
        selection = {*current, true};
    // Keeps a bottle that is on the first layer's "-tc1" clone, or on a controller clone of it,
    // instead of choosing the plain first layer and cloning again. prepareThreadContextRuntime
    // then returns it unchanged, as it is not a source itself.
    if (!selection && current && demand != ManagedRendererDemand::original && qualifiesForThreadContext(entry.graphics) &&
        sameWine(*currentOriginal, LauncherEngineFamily::cloneOf(firstLayer, "-tc1") / "bin/wine"))
        selection = {*current, true};
    if (!selection) {
        if (filesystemKind) {
            // The build is passed as a callback, so the selection decides whether the filesystem
            // engine needs preparing at all.
            selection = copies.selectFilesystemRuntime(entry, bottle, isCancelled, [&] {
                return copies.prepareFilesystemRuntime(entry.kind, isCancelled, vetoIfBusy, onProgress);
            }, onProgress, [this](const Bottle& b) { return family_.boundRuntime(b); });
        } else {
            selection = {ws.verifiedRuntime(copies.runtimeRoot(), ws.expectedRuntimePins()), true};
        }
    }

    if (readMetadata(bottle) != snapshot)
        throw failure("The launcher's settings changed during engine selection. Its existing binding was retained.");

    const auto components = copies.filesystemComponents();
    // An interrupted module replacement is settled before new layers are added and before
    // `expected` is read. The recovery can rewrite the metadata, and an earlier read would then
    // look like an outside change.
    if (filesystemLayer && selection->needsMigration)
        recoverFilesystemUpdate(entry, bottle, {selection->runtime}, isCancelled);

    // A demand for the original renderer skips the thread-context layer, and so does a selection
    // that needs no migration. The controller layer that follows is tried in each case.
    const WineRuntime layered =
        demand != ManagedRendererDemand::original && selection->needsMigration
            ? prepareThreadContextRuntime(selection->runtime, entry, bottle, isCancelled, onProgress)
            : selection->runtime;
    const WineRuntime result = prepareControllerRuntime(layered, entry, bottle, isCancelled, onProgress);
    checkCancelled(isCancelled);
    idleGuard(bottle);
    checkCancelled(isCancelled);
    // Nothing to bind: the selection stands and the controller step added no clone. If it did add
    // one, the runtimes differ and the binding is committed although the selection itself asked
    // for no migration.
    if (!selection->needsMigration && sameRuntime(result, selection->runtime)) {
        attestRestoredThreadContextBaseline(entry, bottle, result, isCancelled);
        return result;
    }

    // A fresh read and not `snapshot`, because the recovery above may have changed the text
    // legitimately.
    const Metadata expected = readMetadata(bottle);
    Metadata committed;
    const auto commit = [&] { commitRuntimeBinding(entry, bottle, result, expected, committed, isCancelled); };
    if (filesystemLayer && selection->needsMigration) {
        // The binding is committed from inside the module replacement, so the modules and the
        // engine they belong to change as one journaled update. The commit callback and the
        // metadata check share `committed` by reference.
        LauncherFileSecurity::prepare(
            bottle, result, components, [&] { return services_.isActive(bottle); },
            [&] {
                checkCancelled(isCancelled);
                // The result is dropped on purpose: the call is there to throw when the recorded
                // binding can no longer be resolved.
                if (files::exists(bottle.metadataURL())) family_.boundRuntime(bottle);
            },
            [&](const Metadata& now) {
                // Accepts the text from before the commit and the text the commit wrote. With A
                // expected and B committed, A and B pass and C throws; until the commit has run,
                // only A passes.
                if (now != expected && (!committed || now != committed))
                    throw failure("The launcher's settings changed outside this update.");
            },
            commit);
    } else {
        commit();
    }
    return result;
}

// Tells whether restarting the launcher would give it a different engine. It may download a bundle
// to find out, but builds no clone and changes no binding. Legacy Epic entries and plans that
// leave the renderer unchanged get false without a look at the engine.
bool LauncherEngineChoice::needsThreadContextRestart(const LauncherEntry& entry, const Bottle& bottle,
                                                     const LaunchPlan* launchPlan, const CancellationCheck& isCancelled,
                                                     const LauncherProgress& onProgress) const {
    const ManagedRendererDemand demand = services_.demand(launchPlan);
    if (launchPlan && demand == ManagedRendererDemand::unchanged) return false;
    if (entry.isLegacyEpic()) return false;
    const WineRuntime current = family_.boundRuntime(bottle);
    const fs::path currentOriginal = ControllerRuntime::originalRoot(current) / "bin/wine";
    bool answer = false;
    // A delivered bundle sets the answer to true, and an unavailable one only reports a line. The
    // answer is not set back, so a controller bundle that arrived still asks for a restart when
    // the thread-context bundle then fails.
    const auto deliver = [&](const std::function<void()>& delivery) {
        checkCancelled(isCancelled);
        try {
            delivery();
        } catch (const CancellationError&) {
            throw CancellationError();
        } catch (...) {
            if (isCancelled && isCancelled()) throw CancellationError();
            if (!LauncherEngineCopies::isComponentUnavailable(std::current_exception())) throw;
            report(onProgress, unavailableLine);
            return;
        }
        checkCancelled(isCancelled);
        answer = true;
    };
    const auto& manifests = family_.manifests();
    const auto& copies = family_.copies();
    if (manifests.current && !isControllerClone(current) && family_.controllerIdentity(current, entry.kind)) {
        deliver([&] {
            const auto payloads = ControllerRuntime::bundle(manifests.current);
            LauncherComponentDelivery::Client::checkBundleRequest(payloads, "Controller-1");
            // No veto is passed, unlike in prepareControllerRuntime: the bottle may be running
            // while the question is asked, and the bundle is published outside it.
            copies.configuration().delivery.prepareBundle(family_.workspace().root(), payloads, "Controller-1",
                                                          std::nullopt, isCancelled, {}, onProgress);
        });
    }
    const auto sources = family_.threadContextSources(entry.kind);
    if (demand == ManagedRendererDemand::original) {
        for (const auto& [source, variant] : sources) {
            // A bottle on a "-tc1" clone has to go back to its source when the original renderer
            // is demanded, so this returns true. A source on disk is verified first; for a missing
            // one just its path is checked, as prepareRuntime rebuilds it.
            if (!sameWine(LauncherEngineFamily::cloneOf(source, "-tc1") / "bin/wine", currentOriginal)) continue;
            if (files::exists(source)) LauncherThreadContextRuntime::verifySource(source, variant, manifests.threadContext);
            else LauncherWorkspace::checked(source, family_.workspace().root());
            return true;
        }
        return answer;
    }
    if (!qualifiesForThreadContext(entry.graphics)) return answer;
    for (const auto& [source, variant] : sources) {
        // Only a bottle still on a source can gain the thread-context layer. One already on the
        // "-tc1" clone matches nothing here and keeps the answer from the controller step.
        if (!sameWine(source / "bin/wine", currentOriginal)) continue;
        deliver([&] {
            LauncherComponentBundles::prepareThreadContext(copies.configuration().delivery, copies.configuration().bundles,
                                                           family_.workspace().root(), isCancelled, {}, onProgress);
        });
        return answer;
    }
    return answer;
}

namespace {

// Keeps the configuration, manifests and callbacks by value and builds the working objects anew
// for each call, so one instance can serve different workspaces.
class CopyServices final : public LauncherEngineServices {
public:
    CopyServices(LauncherEngineCopies::Configuration copies, ControllerRuntime::Manifests manifests,
                 LauncherEngineChoiceServices services)
        : copies_(std::move(copies)), manifests_(std::move(manifests)), services_(std::move(services)) {}

    WineRuntime prepareRuntime(const LauncherWorkspace& workspace, const WorkspaceLock& lock, const LauncherEntry& entry,
                               const LaunchPlan* plan, const CancellationCheck& isCancelled,
                               const LauncherProgress& onProgress) const override {
        // Declared in this order because each object is built from the one before it, and locals
        // are destroyed in reverse, so each outlives the one that uses it.
        const LauncherEngineCopies copies(workspace, copies_);
        const LauncherEngineFamily family(copies, manifests_);
        const LauncherEngineChoice choice(family, services_);
        return choice.prepareRuntime(lock, entry, plan, isCancelled, onProgress);
    }
    WineRuntime boundRuntime(const LauncherWorkspace& workspace, const Bottle& bottle) const override {
        const LauncherEngineCopies copies(workspace, copies_);
        return LauncherEngineFamily(copies, manifests_).boundRuntime(bottle);
    }

private:
    LauncherEngineCopies::Configuration copies_;
    ControllerRuntime::Manifests manifests_;
    LauncherEngineChoiceServices services_;
};

} // namespace

std::shared_ptr<const LauncherEngineServices>
launcherEngineCopyServices(LauncherEngineCopies::Configuration copies, ControllerRuntime::Manifests manifests,
                           LauncherEngineChoiceServices services) {
    return std::make_shared<const CopyServices>(std::move(copies), std::move(manifests), std::move(services));
}

} // namespace kw
