// The activation transaction: make a bottle's system folders hold exactly one native stack's
// DLLs, recorded by activation.json, or leave the bottle as it was.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"
#include "GraphicsActivation/StepDigests.hpp"

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/ISO8601.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

namespace {

using Payload = std::optional<VerifiedGraphicsComponentPayload>;

// The installed, verified payload of a component, when the store has one.
Payload installedPayload(GraphicsComponentID id) {
    // Held over both the status query and the copying of its receipt and path, so another holder
    // of this lock cannot change the installation between the two.
    std::lock_guard lock(GraphicsComponentStore::installLock());
    const auto status = GraphicsComponentStore::statusUnlocked(id);
    if (!status.isInstalled() || !status.receipt()) return std::nullopt;
    return VerifiedGraphicsComponentPayload{*status.receipt(), status.payload()};
}

// Returns a reference to one of the arguments, not a copy, so they must outlive the result. Any id
// without a case of its own falls to vkd3dProton, so a further component needs its own case here.
const Payload& payloadFor(GraphicsComponentID id, const Payload& dxmt, const Payload& dxvk, const Payload& dxvkMacOS,
                          const Payload& vkd3dProton) {
    switch (id) {
    case GraphicsComponentID::dxmt: return dxmt;
    case GraphicsComponentID::dxvk: return dxvk;
    case GraphicsComponentID::dxvkMacOS: return dxvkMacOS;
    default: return vkd3dProton;
    }
}

// Duplicates in paths are kept. The input is taken by value so that its strings can be moved into
// the result.
std::vector<std::string> sortedDifference(std::vector<std::string> paths, const std::set<std::string>& minus) {
    std::vector<std::string> rest;
    for (auto& p : paths)
        if (!minus.count(p)) rest.push_back(std::move(p));
    // Sorted so that an error listing these paths reads the same whatever order they came in.
    std::sort(rest.begin(), rest.end());
    return rest;
}

// Gives "a, b" for the items a and b, and an empty text for an empty list.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

// Runs the whole transaction below with no publish hook and without a fingerprint table, which
// selects the built-in one.
GraphicsStackActivationReceipt activate(GraphicsStack stack, const Bottle& bottle, const Payload& dxmt,
                                        const Payload& dxvk, const Payload& dxvkMacOS, const Payload& vkd3dProton,
                                        const IdleCheck& isBottleIdle, const BindingCheck& validateBindingBeforeMutation) {
    return activateForTesting(stack, bottle, dxmt, dxvk, dxvkMacOS, vkd3dProton, isBottleIdle, {},
                              validateBindingBeforeMutation, std::nullopt);
}

// Works in two phases: first it reads and checks the receipt, the baseline and the current files
// and plans one action for each destination, then it publishes under a journal that can undo the
// changes. The receipt is written after the DLLs, so it does not describe files that are not yet
// in place. The body is a function try block, so its locals, the lock among them, are already
// destroyed when the handler at the end runs.
GraphicsStackActivationReceipt activateForTesting(GraphicsStack stack, const Bottle& bottle, const Payload& dxmt,
                                                  const Payload& dxvk, const Payload& dxvkMacOS,
                                                  const Payload& vkd3dProton, const IdleCheck& isBottleIdle,
                                                  const PublishHook& beforePublishingFile,
                                                  const BindingCheck& validateBindingBeforeMutation,
                                                  const std::optional<LegacyFingerprintTable>& legacyFingerprints) try {
    // Held until the function returns. installedPayload takes the store's install lock while this
    // one is held, so code needing both locks must take them in this order.
    std::lock_guard lock(activationLock());
    // Each file is read once for all the checks of this activation, again only once it changed.
    StepDigests stepDigests;
    const auto idle = [&] { requireIdle(bottle, isBottleIdle); };
    const auto guard = [&] {
        if (validateBindingBeforeMutation) validateBindingBeforeMutation(bottle);
    };
    // Must come before activation.json and baseline.json are read, since recovering an interrupted
    // transaction can change what the bottle holds. Recovery is guarded by the idle test alone,
    // without the binding check.
    beginChange(bottle, isBottleIdle, idle);

    const auto desired = desiredFiles(stack, dxmt, dxvk, dxvkMacOS, vkd3dProton);
    const fs::path graphics = graphicsFolder(bottle);
    createFoldersDurably(graphics);
    const auto overrides = requiredDLLOverrides(stack);

    std::optional<GraphicsStackActivationReceipt> previous;
    bool legacyGlobal = false, legacyPerExecutable = false;
    if (itemExists(graphics / "activation.json")) {
        previous = decodeExistingReceipt(readRecordFile(graphics / "activation.json", receiptLimitBytes));
        legacyGlobal = isLegacyGlobalVKD3DReceipt(*previous);
        legacyPerExecutable = isLegacyPerExecutableVKD3DReceipt(*previous);
        if (legacyGlobal || legacyPerExecutable) {
            // Planning hands over only the chosen stack's payloads; the check of a legacy
            // receipt needs DXVK and VKD3D-Proton whatever stack replaces it.
            const Payload legacyDXVK = dxvk ? dxvk : installedPayload(GraphicsComponentID::dxvk);
            // An empty payload is still passed on when the store has none either; the validators
            // below decide what that means.
            const Payload legacyVKD3D = vkd3dProton ? vkd3dProton : installedPayload(GraphicsComponentID::vkd3dProton);
            if (legacyGlobal) validateLegacyGlobalVKD3DReceipt(*previous, legacyDXVK, legacyVKD3D);
            if (legacyPerExecutable) validateLegacyPerExecutableVKD3DReceipt(*previous, legacyDXVK, legacyVKD3D);
        }
    }

    // The raw bytes are kept beside the decoded index so that the baseline is rewritten later only
    // if its encoding really changed.
    std::optional<std::string> previousBaselineBytes;
    BaselineIndex baseline;
    if (itemExists(graphics / "baseline.json")) {
        previousBaselineBytes = readRecordFile(graphics / "baseline.json", baselineLimitBytes);
        baseline = decodeBaseline(*previousBaselineBytes, bottle);
    }

    const auto carried = carriedImplicitAbsentEvidence(previous, baseline);
    std::set<std::string> baselineDestinations, carriedDestinations;
    for (const auto& e : baseline.entries) baselineDestinations.insert(e.destinationRelativePath);
    for (const auto& e : carried) carriedDestinations.insert(e.destinationRelativePath);
    if (previous) {
        std::vector<std::string> previousPaths;
        for (const auto& f : previous->files) previousPaths.push_back(f.destinationRelativePath);
        // Each previously managed file needs either a baseline entry or carried evidence. With
        // files a, b and c, a baseline for a and evidence for b, only c is left and the activation
        // stops before any DLL is replaced.
        auto missing = sortedDifference(previousPaths, baselineDestinations);
        missing = sortedDifference(missing, carriedDestinations);
        if (!missing.empty())
            throw GraphicsStackActivatorError::invalidBaseline(
                "current activation receipt is missing baseline entries for " + joined(missing));
        // Carried evidence does not count for a legacy receipt: with files a and b, a baseline for
        // a and evidence for b, the test above passes but this one reports b.
        if (legacyGlobal || legacyPerExecutable) {
            auto legacyMissing = sortedDifference(previousPaths, baselineDestinations);
            if (!legacyMissing.empty())
                throw GraphicsStackActivatorError::invalidBaseline("legacy VKD3D receipt is missing baseline entries for " +
                                                                   joined(legacyMissing));
        }
    }

    // The union of new and previous destinations, without duplicates and in path order. If the new
    // stack wants a and b and the previous one had b and c, the targets are a, b and c, so that c
    // is restored or removed and not left behind.
    std::set<std::string> targetSet;
    for (const auto& f : desired) targetSet.insert(f.destinationRelativePath);
    if (previous)
        for (const auto& f : previous->files) targetSet.insert(f.destinationRelativePath);
    const std::vector<std::string> targets(targetSet.begin(), targetSet.end());

    const auto witnesses = verifiedLegacyDXMTOrphanWitnesses(
        stack, desired, previous, baseline, bottle,
        legacyFingerprints ? *legacyFingerprints : knownRetiredHalvornDXMTOrphanFingerprints());
    const auto evidence = mergedImplicitAbsentEvidence(carried, witnesses, desired, stack, baseline);
    std::set<std::string> evidenceSet;
    for (const auto& e : evidence) evidenceSet.insert(e.destinationRelativePath);
    // Computed over the evidence as well as the files and overrides, so the shortcut below
    // compares all of them and not just the stack's name.
    const std::string targetFingerprint =
        fingerprint(stack, desired, overrides, evidence, GraphicsStackActivationReceipt::currentSchemaVersion);

    // Already in place: nothing is written at all.
    if (previous && previous->fingerprint == targetFingerprint && receiptFilesMatchBottle(*previous, bottle))
        return *previous;

    // Targets covered by evidence get no baseline entry; the same set is passed to the check below
    // as the paths allowed to lack one.
    std::vector<std::string> needingBaseline;
    for (const auto& target : targets)
        if (!evidenceSet.count(target)) needingBaseline.push_back(target);
    // The destinations read here are not read again below while nothing else has run in between:
    // the digests taken for the baseline serve the check of the current files, and those serve
    // the journal's record of what it copies aside.
    auto observed = ensureBaselineEntries(needingBaseline, bottle, baseline);

    // Lets the check accept a witnessed destination with exactly the digest seen by the witness,
    // although the previous receipt does not manage it.
    std::map<std::string, std::string> witnessDigests;
    for (const auto& [destination, witness] : witnesses) witnessDigests[destination] = witness.observedSHA256;
    // Runs after the baseline entries exist, as it checks against them, and before anything is
    // replaced. The result takes the place of the earlier digests and covers each destination
    // found present.
    observed = checkedCurrentDestinations(targets, previous, baseline, bottle, witnessDigests, {}, evidenceSet, observed);

    // With no digests left, prepareTransaction reads the files again and sameBytes below stays
    // empty, so nothing is set aside as a link.
    if (legacyGlobal || legacyPerExecutable) observed.clear(); // the callers' checks run in between
    if (legacyGlobal) {
        idle();
        guard();
        archiveLegacyGlobalVKD3DReceipt(*previous, bottle);
    }
    if (legacyPerExecutable) {
        idle();
        guard();
        archiveLegacyPerExecutableVKD3DReceipt(*previous, bottle);
    }

    // Each target gets one of three actions: publish the new stack's file, put back the backed-up
    // original, or remove the file when neither exists.
    std::vector<PublishAction> actions;
    for (const auto& target : targets) {
        auto wanted = std::find_if(desired.begin(), desired.end(),
                                   [&](const auto& f) { return f.destinationRelativePath == target; });
        if (wanted != desired.end()) {
            // The payload is used without a test for presence, which relies on desiredFiles
            // listing files only for components whose payload was passed in.
            const auto& payload = payloadFor(wanted->componentID, dxmt, dxvk, dxvkMacOS, vkd3dProton);
            actions.push_back({target, payload->payloadRoot / wanted->sourceRelativePath, wanted->sha256});
            continue;
        }
        auto entry = std::find_if(baseline.entries.begin(), baseline.entries.end(),
                                  [&](const auto& e) { return e.destinationRelativePath == target; });
        if (entry != baseline.entries.end() && entry->backupRelativePath && entry->originalSHA256) {
            actions.push_back({target, graphics / *entry->backupRelativePath, *entry->originalSHA256});
        } else {
            // No source and no digest stand for removal, which returns the destination to being
            // absent.
            actions.push_back({target, std::nullopt, std::nullopt});
        }
    }

    // Encoded once, after the last change to the index; the journal, the comparison and the write
    // below all use these same bytes.
    const std::string baselineBytes = encodedJSONData(baseline);
    // A destination still holding its original is set aside as a link to the original's backup
    // (verified whenever the baseline is read; a baseline written below is read back before any
    // original is replaced).
    std::map<std::string, fs::path> sameBytes;
    // If the original's digest is D1 and D1 was observed, the backup can stand in for the current
    // file. If D2 was observed, as with a DLL of the previous stack, the destination is not listed
    // and gets a real copy. An entry without an original digest never compares equal.
    for (const auto& e : baseline.entries) {
        const auto seen = observed.find(e.destinationRelativePath);
        if (e.backupRelativePath && seen != observed.end() && e.originalSHA256 == seen->second)
            sameBytes[e.destinationRelativePath] = graphics / *e.backupRelativePath;
    }
    // The journal has to exist before the first write below, because withRollback undoes changes
    // from it.
    const auto journal = prepareTransaction(actions, targetFingerprint, previous.has_value(), baselineBytes, bottle,
                                            observed, sameBytes);

    return withRollback(journal, bottle, isBottleIdle, [&] {
        if (!previousBaselineBytes || *previousBaselineBytes != baselineBytes) {
            idle();
            guard();
            writeAtomically(graphics / "baseline.json", baselineBytes);
            // The decoded index is dropped; the call is made for its exceptions. A baseline that
            // does not read back triggers the rollback while the DLLs are still untouched.
            decodeBaseline(readRecordFile(graphics / "baseline.json", baselineLimitBytes), bottle);
        }
        publishActions(actions, bottle, beforePublishingFile, isBottleIdle, validateBindingBeforeMutation,
                       "post-copy hash mismatch for ");
        GraphicsStackActivationReceipt receipt;
        receipt.schemaVersion = GraphicsStackActivationReceipt::currentSchemaVersion;
        receipt.stack = stack;
        receipt.activatedAt = iso8601::format(iso8601::Clock::now());
        receipt.fingerprint = targetFingerprint;
        // Only the new stack's files are recorded. Destinations that were restored or removed
        // leave the receipt, and later activations no longer take them from it.
        receipt.files = desired;
        std::stable_sort(receipt.files.begin(), receipt.files.end(), [](const auto& a, const auto& b) {
            return a.destinationRelativePath < b.destinationRelativePath;
        });
        receipt.requiredDLLOverrides = overrides;
        receipt.implicitAbsentBaselineEvidence = evidence;
        idle();
        guard();
        fs::create_directories(graphics);
        // This write commits the activation. If the process dies earlier, the journal is still in
        // place and beginChange recovers from it on the next run.
        writeAtomically(graphics / "activation.json", encodedJSONData(receipt));
        // Reads the bottle once more after the commit; a mismatch throws inside the guarded body,
        // so even the written receipt is followed by a rollback.
        if (!receiptFilesMatchBottle(receipt, bottle))
            throw GraphicsStackActivatorError::transactionFailed("the committed receipt did not match the bottle");
        // Comes last because a rollback needs what this clears away.
        cleanup(journal, bottle);
        return receipt;
    });
} catch (const fs::filesystem_error& error) {
    // Only file-system errors are translated; other exceptions, such as a failed idle test or a
    // bad baseline, reach the caller unchanged.
    throw fileSystemFailure(error);
}

} // namespace kw::GraphicsStackActivator
