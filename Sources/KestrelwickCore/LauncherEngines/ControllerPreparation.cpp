// The controller clone transaction: clone, overlay, receipt, verify, publish by exclusive rename.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UUID.hpp"
#include "LauncherEngines/ControllerRuntime.hpp"
#include "Platform/FolderCopy.hpp"

#include <sys/stat.h>

namespace kw::ControllerRuntime {

namespace fs = std::filesystem;
using Failure = ControllerRuntimeError;
using Tree = LauncherEngines::EngineTree;

using LauncherEngines::anythingAt;
using LauncherEngines::overlaps;

namespace {

void checkCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

void verifyClone(const fs::path& clone, Tree original, const Manifest& manifest, const CancellationCheck& isCancelled) {
    Tree copy = tree(clone, isCancelled, true);
    for (Tree* t : {&copy, &original}) {
        for (const auto& payload : manifest.payloads) t->erase(payload.path);
        t->erase(receiptName);
    }
    if (!original.contains("lib/external")) copy.erase("lib/external");
    if (copy != original) throw Failure::changedSource();
}

} // namespace

std::vector<LauncherComponentDelivery::Payload> bundle(const std::optional<Manifest>& manifest) {
    std::vector<LauncherComponentDelivery::Payload> payloads;
    if (!manifest) return payloads;
    for (const auto& p : manifest->payloads)
        payloads.push_back({"controller-1/" + p.path, p.path, p.byteCount, p.sha256, true});
    return payloads;
}

WineRuntime prepare(const fs::path& sourceRoot, const fs::path& componentRoot, const fs::path& destination,
                    const Identity& identity, const Manifest& manifest, const CancellationCheck& isCancelled,
                    const std::function<void()>& validateBeforePublishing,
                    const std::function<void(const fs::path&)>& authenticateSource,
                    const std::function<void(const std::string&)>& onProgress) {
    checkCancelled(isCancelled);
    directory(destination.parent_path());
    safePath(destination);
    if (overlaps(sourceRoot, destination) || overlaps(componentRoot, destination)) throw Failure::unsafeLocation();
    if (anythingAt(destination)) return verify(destination, identity, manifest);
    directory(sourceRoot);
    directory(componentRoot);
    const Receipt expected = expectedReceipt(identity, manifest);
    const auto checkSource = [&] {
        if (anythingAt(sourceRoot / receiptName) || anythingAt(sourceRoot / sdlPath)) throw Failure::invalidSource(sdlPath);
        verifyFiles(sourceRoot, expected.sourcePins);
        if (authenticateSource) authenticateSource(sourceRoot);
    };
    checkSource();
    for (const auto& payload : manifest.payloads) verifyPayload(payload, componentRoot);
    const Tree snapshot = tree(sourceRoot, isCancelled, true);

    const LauncherEngines::StagingFolder cleanup(destination.parent_path() / (".controller-" + newUUIDString()));
    const fs::path& staging = cleanup.path();
    checkCancelled(isCancelled);
    if (validateBeforePublishing) validateBeforePublishing();
    checkCancelled(isCancelled);
    checkSource();
    safePath(staging);
    if (onProgress) onProgress("Preparing controller support…");
    if (platform::copyFolder(sourceRoot, staging, 180).exitCode != 0) throw Failure::publishFailed();
    StepBoundary::reach("controllerRuntime.cloned");
    if (tree(staging, isCancelled, true) != snapshot) throw Failure::changedSource();
    for (const auto& payload : manifest.payloads) {
        checkCancelled(isCancelled);
        verifyPayload(payload, componentRoot);
        const fs::path target = staging / payload.path;
        LauncherComponentDelivery::Client::checked(target, staging);
        files::createFolders(target.parent_path());
        writeFileAtomically(target, readFile(componentRoot / payload.path), 0755);
    }
    StepBoundary::reach("controllerRuntime.overlaid");
    writeFileAtomically(staging / receiptName, encode(expected));
    StepBoundary::reach("controllerRuntime.receipt");
    verify(staging, identity, manifest);
    verifyClone(staging, snapshot, manifest, isCancelled);
    checkCancelled(isCancelled);
    if (validateBeforePublishing) validateBeforePublishing();
    checkCancelled(isCancelled);
    checkSource();
    directory(destination.parent_path());
    safePath(destination);
    if (tree(sourceRoot, isCancelled, true) != snapshot) throw Failure::changedSource();
    verifyClone(staging, snapshot, manifest, isCancelled);
    verify(staging, identity, manifest);
    checkCancelled(isCancelled);
    try {
        LauncherEngines::publishDurably(staging, destination);
    } catch (const FileError&) {
        throw Failure::publishFailed();
    }
    StepBoundary::reach("controllerRuntime.published");
    return verify(destination, identity, manifest);
}

WineRuntime prepare(const fs::path& sourceRoot, const fs::path& componentRoot, const fs::path& destination,
                    const Identity& identity, const CancellationCheck& isCancelled,
                    const std::function<void()>& validateBeforePublishing,
                    const std::function<void(const std::string&)>& onProgress, const Manifests& manifests) {
    if (!manifests.current) throw Failure::unavailable();
    if (anythingAt(destination)) {
        authenticateContext(destination, identity, manifests.threadContext);
        return verify(destination, identity, *manifests.current);
    }
    return prepare(sourceRoot, componentRoot, destination, identity, *manifests.current, isCancelled,
                   validateBeforePublishing,
                   [&](const fs::path& source) { authenticateContext(source, identity, manifests.threadContext); },
                   onProgress);
}

void attestRestoredBaseline(const Bottle& bottle, const WineRuntime& runtime, const Identity& identity,
                            const GraphicsStackActivator::IdleCheck& isBottleIdle,
                            const GraphicsStackActivator::BindingCheck& validateBindingBeforeMutation,
                            const Manifests& manifests) {
    const auto check = [&](const Bottle& checked) {
        if (validateBindingBeforeMutation) validateBindingBeforeMutation(checked);
        const fs::path root = runtime.binDirectory.parent_path();
        if (!manifests.current) throw Failure::unavailable();
        const WineRuntime verified = verify(root, identity, *manifests.current);
        authenticateContext(root, identity, manifests.threadContext);
        if (verified != runtime) throw Failure::invalidReceipt();
    };
    check(bottle);
    GraphicsStackActivator::attestRestoredWineD3DBaseline(bottle, runtime, "wine-11.0 (audited CP28 controller-1)",
                                                          isBottleIdle, check);
}

} // namespace kw::ControllerRuntime
