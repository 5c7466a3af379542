/*
 * Decides which engine folder the main Steam bottle should use, then verifies or builds it,
 * rebinds the bottle to it and runs a preflight. Client::prepare holds the decision and works
 * through callbacks; standardClient fills those callbacks with the real verify, delivery and clone
 * operations. Under the workspace lock the order is verify, snapshot the metadata, prepare,
 * rebind, preflight, and put the old metadata back if the preflight fails. Guards passed into the
 * long steps check again that the bottle is idle and its metadata still equals the snapshot.
 */
#include "LauncherEngines/MainSteamThreadContextCoordinator.hpp"

#include "Bottles/BottleManager.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/StepBoundary.hpp"
#include "LauncherEngines/LauncherComponentBundles.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"

#include <sys/stat.h>

namespace kw::MainSteamThreadContextCoordinator {

namespace fs = std::filesystem;
using Metadata = std::optional<std::string>;
using Variant = LauncherThreadContextRuntime::Variant;

namespace {

LauncherWorkspaceError failure(const std::string& text) { return LauncherWorkspaceError::message(text); }
void checkCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}
// Path equality is lexical, so two spellings of one folder count as different engines here.
bool same(const WineRuntime& a, const WineRuntime& b) {
    return a.kind == b.kind && a.binDirectory == b.binDirectory && a.wineBinary == b.wineBinary;
}
bool same(const std::optional<WineRuntime>& a, const WineRuntime& b) { return a && same(*a, b); }
fs::path engineRoot(const WineRuntime& runtime) { return runtime.binDirectory.parent_path(); }
// Appends to the last path component: Runtime/HalvornRuntime-2.0-tc1 with "-controller1" gives
// Runtime/HalvornRuntime-2.0-tc1-controller1.
fs::path sibling(const fs::path& folder, const std::string& suffix) {
    return folder.parent_path() / (folder.filename().string() + suffix);
}
Metadata readMetadata(const Bottle& bottle) {
    return LibraryMetadataReader::data(bottle.metadataURL(), 65'536, bottle.prefix);
}
// The manager gets an empty runtime because it is used here only to read what the bottle records.
std::optional<WineRuntime> recorded(const Bottle& bottle) {
    return BottleManager(WineRuntime{}).recordedRuntime(bottle);
}
void report(const Progress& onProgress, const std::string& line) {
    if (onProgress) onProgress(line);
}

} // namespace

bool eligible(const LaunchPlan& plan) {
    const auto managed = [](RuntimePreference r) {
        return r == RuntimePreference::automatic || r == RuntimePreference::managed;
    };
    // The empty case needs its own test, since all_of is true for an empty list.
    if (plan.roles.empty() || !managed(plan.effectiveScheme.runtime)) return false;
    return std::all_of(plan.roles.begin(), plan.roles.end(), [&](const LaunchRolePlan& role) {
        return managed(role.runtime) &&
               (role.graphicsStack == GraphicsStack::dxmt || role.graphicsStack == GraphicsStack::wineD3D);
    });
}

// Returns the engine to launch with, which is the given runtime whenever this coordinator has
// nothing to change. A null plan is allowed; it can keep the present variant or lead back to the
// original, but never asks for the thread-context copy.
WineRuntime Client::prepare(const WineRuntime& runtime, const Bottle& bottle, const LaunchPlan* plan,
                            const CancellationCheck& isCancelled, const Progress& onProgress) const {
    checkCancelled(isCancelled);
    if (bottle.name != "main" || standardized(bottle.prefix) != standardized(root / "Bottles/main") ||
        runtime.kind != WineRuntime::Kind::wine)
        return runtime;
    // Matches the wine binary against the known engine folders to find the source engine it
    // derives from. Runtime/HalvornRuntime-2.0-tc1/bin/wine gives the family HalvornRuntime-2.0.
    // Controller clones are listed only when a controller layer exists, so without one a clone's
    // binary matches nothing and the runtime is returned as it is.
    std::optional<std::string> family;
    for (const auto& name : sourceNames) {
        std::vector<std::string> members = {name, name + "-tc1"};
        if (controller) {
            members.push_back(name + "-controller1");
            members.push_back(name + "-tc1-controller1");
        }
        for (const auto& member : members)
            if (standardized(root / "Runtime" / member / "bin/wine") == standardized(runtime.wineBinary)) family = name;
        if (family) break;
    }
    if (!family) return runtime;
    const fs::path sourceRoot = root / "Runtime" / *family;
    const fs::path tcRoot = root / "Runtime" / (*family + "-tc1");
    const bool isController = engineRoot(runtime).filename().string().ends_with("-controller1");
    // Compares the original root, not engineRoot, because a clone's own folder ends in
    // "-controller1" and would never equal tcRoot.
    const bool isTC = standardized(ControllerRuntime::originalRoot(runtime)) == standardized(tcRoot);

    const ManagedRendererDemand demand = this->demand(plan);
    bool wantTC = false;
    // A thread-context demand is honoured only for an eligible plan. With an unchanged demand the
    // present variant is kept, so the one thing left to do is add the controller clone, and that
    // only when no plan is given.
    switch (demand) {
    case ManagedRendererDemand::threadContext: wantTC = plan && eligible(*plan); break;
    case ManagedRendererDemand::original: wantTC = false; break;
    case ManagedRendererDemand::unchanged:
        if (plan || !controller) return runtime;
        wantTC = isTC;
        break;
    }
    // Stops when there is neither a variant to change nor a controller to add. A demand for the
    // original goes on even from the original engine, so that it is verified and preflighted.
    if (!(demand == ManagedRendererDemand::original || isTC || wantTC || controller)) return runtime;

    const LauncherWorkspace workspace({root, LauncherEngineCopies::runtimePins(),
                                       LauncherEngineCopies::notificationRuntimePins(),
                                       LauncherFileSecurity::runtimePins(LauncherFileSecurity::components()), nullptr, {}});
    return workspace.withMutation([&](const WorkspaceLock&) -> WineRuntime {
        checkCancelled(isCancelled);
        // Picks the verifier for the installed variant. The controller layer is given the folder
        // the clone was made from and adds the clone suffix itself.
        const auto verifyInstalled = [&] {
            if (isController) return controller->verify(isTC ? tcRoot : sourceRoot, isTC);
            return isTC ? verifyUpdated(tcRoot) : verifySource(sourceRoot);
        };
        if (!same(verifyInstalled(), runtime)) throw failure("The selected Steam runtime changed. Close Steam and try again.");
        const Metadata firstSnapshot = readMetadata(bottle);
        if (!firstSnapshot || !same(recorded(bottle), runtime))
            throw failure("Steam's recorded engine is missing or changed. Its environment was retained.");
        // snapshot moves on to the new metadata after a rebind, while firstSnapshot keeps the
        // starting content for the restore. The guards capture snapshot by reference and so follow
        // that change.
        Metadata snapshot = firstSnapshot;
        // A running bottle keeps its engine. Needing the other variant is an error the user must
        // resolve, but a missing controller clone is only reported and left for a later launch. No
        // preflight runs on this path.
        if (isActive(bottle)) {
            if (wantTC != isTC)
                throw failure("Close Steam and its games, then try Play again to switch to the engine required by the "
                              "selected graphics settings.");
            if (controller && !isController) report(onProgress, "Controller support will be prepared after Steam and its games close.");
            return runtime;
        }
        const auto bindingCheck = [&](const WineRuntime& expected) {
            checkCancelled(isCancelled);
            if (!same(recorded(bottle), expected) || readMetadata(bottle) != snapshot)
                throw failure("Steam's engine binding changed during preparation. Close Steam and try again.");
        };
        // Builds the check that long steps repeat. The expected engine is copied into it, so it
        // does not depend on the argument's lifetime. The binding is checked on both sides of the
        // activity test because it could change while that test runs.
        const auto guardFor = [&](const WineRuntime& expected) -> Guard {
            return [&, expected] {
                bindingCheck(expected);
                if (isActive(bottle))
                    throw failure("Close Steam and its games, then try Play again to apply the selected compatibility "
                                  "settings.");
                bindingCheck(expected);
            };
        };
        guardFor(runtime)();

        WineRuntime chosen;
        // Only the move from base to thread context builds anything. The way back needs just a
        // verified source folder, and an unchanged variant is verified again.
        if (wantTC && !isTC) {
            try {
                const WineRuntime prepared = prepareUpdated(sourceRoot, tcRoot, guardFor(runtime));
                if (!same(verifyUpdated(tcRoot), prepared))
                    throw failure("The prepared Steam engine does not match its verified destination.");
                chosen = prepared;
            } catch (...) {
                const auto error = std::current_exception();
                checkCancelled(isCancelled);
                // Only an unavailable component permits the fallback; cancellation and other
                // errors go to the caller. The installed engine must still be idle, bound and
                // verified before it is returned, and this return skips the controller and
                // preflight steps.
                if (!LauncherEngineCopies::isComponentUnavailable(error)) throw;
                guardFor(runtime)();
                if (!same(verifyInstalled(), runtime) || readMetadata(bottle) != snapshot) throw;
                report(onProgress, "Thread compatibility update unavailable; using Steam's verified installed engine.");
                return runtime;
            }
        } else if (isTC && !wantTC) {
            chosen = verifySource(sourceRoot);
        } else {
            chosen = verifyInstalled();
        }

        // Changing variant also drops the clone: moving from X-controller1 to thread context first
        // gives X-tc1, and this step then yields X-tc1-controller1. The guards still expect
        // runtime, since the bottle has not been rebound yet.
        if (controller && !engineRoot(chosen).filename().string().ends_with("-controller1")) {
            try {
                const WineRuntime prepared = controller->prepare(chosen, wantTC, guardFor(runtime));
                if (!same(controller->verify(wantTC ? tcRoot : sourceRoot, wantTC), prepared))
                    throw failure("The prepared controller engine does not match its verified destination.");
                chosen = prepared;
            } catch (...) {
                const auto error = std::current_exception();
                checkCancelled(isCancelled);
                if (!LauncherEngineCopies::isComponentUnavailable(error)) throw;
                guardFor(runtime)();
                // An engine that already had controller support must not silently lose it.
                // Otherwise the launch continues with chosen, without the clone.
                if (isController) throw;
                report(onProgress, "Controller update unavailable; using Steam's verified installed support.");
            }
        }

        guardFor(runtime)();
        if (!same(chosen, runtime)) {
            if (readMetadata(bottle) != snapshot)
                throw failure("Steam's settings changed during preparation. Its engine was retained.");
            StepBoundary::reach("mainSteam.rebind");
            // The callback refuses by throwing from the guard; it never returns false.
            BottleManager(chosen).migrateRuntime(chosen, bottle, [&](const Bottle&) {
                guardFor(runtime)();
                return true;
            });
            const Metadata written = readMetadata(bottle);
            if (!written)
                throw failure("Steam's updated engine binding could not be read. Its previous binding checkpoint was "
                              "retained.");
            // Without this, the guards for the chosen engine would compare the rebound metadata
            // with the old content and fail.
            snapshot = written;
        }
        try {
            guardFor(chosen)();
            StepBoundary::reach("mainSteam.preflight");
            preflight(chosen, guardFor(chosen));
        } catch (...) {
            // Undoes the rebind only if one took place, the bottle is idle and it still records
            // the chosen engine. The original error is rethrown whether or not the restore
            // happens.
            if (!same(chosen, runtime) && !isActive(bottle) && same(recorded(bottle), chosen)) {
                Metadata now;
                try {
                    now = readMetadata(bottle);
                } catch (const std::exception&) {
                }
                struct stat info {};
                // A failed read leaves now empty, which cannot equal snapshot, so nothing is
                // overwritten. Any change since the rebind, or a link in place of the metadata
                // file, also prevents the restore.
                if (now == snapshot && ::lstat(bottle.metadataURL().c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
                    StepBoundary::reach("mainSteam.restore");
                    writeFileAtomically(bottle.metadataURL(), *firstSnapshot);
                }
            }
            throw;
        }
        if (!same(chosen, runtime))
            report(onProgress, wantTC ? "Steam's thread compatibility support is ready."
                                      : "Steam's original engine is restored for the selected settings.");
        return chosen;
    });
}

// The callbacks copy the bottle, services, manifests and progress functions, but hold plan as a
// pointer, so a non-null plan must outlive the client's use.
Client standardClient(const fs::path& root, const LauncherEngineCopies::Configuration& copies,
                      const ControllerRuntime::Manifests& manifests, const LauncherEngineChoiceServices& services,
                      const Bottle& bottle, const LaunchPlan* plan, const CancellationCheck& isCancelled,
                      const Progress& onProgress) {
    const LauncherComponentDelivery::Client delivery = copies.delivery;
    const LauncherComponentBundles::Tables tables = copies.bundles;
    Client client;
    client.root = root;
    client.isActive = services.isActive;
    client.demand = services.demand;
    const auto tc = manifests.threadContext;
    client.verifySource = [tc](const fs::path& folder) {
        return LauncherThreadContextRuntime::verifySource(folder, Variant::base, tc);
    };
    client.verifyUpdated = [tc](const fs::path& folder) {
        return LauncherThreadContextRuntime::verify(folder, Variant::base, tc, tc);
    };
    client.prepareUpdated = [=](const fs::path& source, const fs::path& destination, const Guard& guard) {
        const fs::path component = LauncherComponentBundles::prepareThreadContext(
            delivery, tables, root, isCancelled, guard, onProgress);
        // Set only when the destination is still absent and the source carries a receipt. Such a
        // source must verify first, and one already at revision tc2 is refused as input.
        std::optional<LauncherThreadContextRuntime::Manifest> sourceManifest;
        struct stat info {};
        if (::lstat(destination.c_str(), &info) != 0 &&
            ::lstat((source / LauncherThreadContextRuntime::receiptName).c_str(), &info) == 0) {
            if (LauncherThreadContextRuntime::verifiedRevision(source, Variant::base, tc).first ==
                LauncherThreadContextRuntime::Revision::tc2)
                throw LauncherThreadContextError::invalidComponent();
            sourceManifest = tc;
        }
        return LauncherThreadContextRuntime::prepare(source, component, destination, Variant::base, tc, sourceManifest,
                                                     isCancelled, guard, onProgress, tc);
    };
    // The folder name selects the checks: "-controller1" marks a clone, and "-tc1" on its original
    // root marks the thread-context base.
    client.preflight = [=](const WineRuntime& engine, const Guard& guard) {
        const bool tcBase = ControllerRuntime::originalRoot(engine).filename().string().ends_with("-tc1");
        const auto check = [guard](const Bottle&) { guard(); };
        const fs::path engineFolder = engineRoot(engine);
        if (engineFolder.filename().string().ends_with("-controller1")) {
            const ControllerRuntime::Identity identity{Variant::base, tcBase};
            // Runs once directly and is then handed to attestBaseline for repeated use. It
            // captures locals by reference, so it is valid only during this preflight call.
            const auto verified = [&](const Bottle& b) {
                check(b);
                if (!manifests.current) throw ControllerRuntimeError::unavailable();
                const WineRuntime v = ControllerRuntime::verify(engineFolder, identity, *manifests.current);
                ControllerRuntime::authenticateContext(engineFolder, identity, tc);
                if (!same(v, engine)) throw ControllerRuntimeError::invalidReceipt();
            };
            verified(bottle);
            services.attestBaseline(bottle, engine, "wine-11.0 (audited CP28 controller-1)", verified);
        } else {
            const auto verified = [&](const Bottle& b) {
                check(b);
                const WineRuntime v = tcBase ? LauncherThreadContextRuntime::verify(engineFolder, Variant::base, tc, tc)
                                             : LauncherThreadContextRuntime::verifySource(engineFolder, Variant::base, tc);
                if (!same(v, engine)) throw LauncherThreadContextError::invalidReceipt();
            };
            verified(bottle);
            services.attestBaseline(bottle, engine, "wine-11.0 (audited CP28)", verified);
        }
        // A temporary record that carries the title and graphics stack into the graphics
        // preflight. WineD3D stands unless the plan has a game role, whose stack then replaces it.
        LauncherEntry labels("00000000-0000-0000-0000-000000000000", plan ? plan->title : "Steam", LauncherKind::steam);
        labels.graphics = GraphicsStack::wineD3D;
        if (plan)
            if (const auto game = plan->rolePlan(LaunchRole::game)) labels.graphics = game->graphicsStack;
        services.graphicsPreflight(labels, bottle, engine, check);
    };
    // The layer exists only with a current manifest, which is why its callbacks may dereference
    // manifests.current without testing it.
    if (manifests.current) {
        ControllerLayer layer;
        layer.verify = [manifests](const fs::path& folder, bool threadContext) {
            const fs::path clone = sibling(folder, "-controller1");
            const ControllerRuntime::Identity identity{Variant::base, threadContext};
            const WineRuntime verified = ControllerRuntime::verify(clone, identity, *manifests.current);
            ControllerRuntime::authenticateContext(clone, identity, manifests.threadContext);
            return verified;
        };
        // Captures a copy of layer as it is now, so layer.verify must be assigned before this
        // line.
        layer.prepare = [=](const WineRuntime& engine, bool threadContext, const Guard& guard) {
            const fs::path source = engineRoot(engine);
            const fs::path clone = sibling(source, "-controller1");
            if (files::exists(clone)) return layer.verify(source, threadContext);
            const auto payloads = ControllerRuntime::bundle(manifests.current);
            LauncherComponentDelivery::Client::checkBundleRequest(payloads, "Controller-1");
            const fs::path component =
                delivery.prepareBundle(root, payloads, "Controller-1", std::nullopt, isCancelled, guard, onProgress);
            struct stat info {};
            // Looks again because the clone may have appeared during delivery. lstat also counts a
            // dangling link as present, so such a name goes to verification instead of being built
            // over.
            if (::lstat(clone.c_str(), &info) == 0) return layer.verify(source, threadContext);
            return ControllerRuntime::prepare(source, component, clone, {Variant::base, threadContext}, isCancelled,
                                              guard, onProgress, manifests);
        };
        client.controller = layer;
    }
    return client;
}

} // namespace kw::MainSteamThreadContextCoordinator
