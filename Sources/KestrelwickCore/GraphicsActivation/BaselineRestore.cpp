// Puts a bottle's own files back from its baseline and removes activation.json, as one
// transaction; refuses a baseline whose "originals" are really DXMT's own files.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

void restoreBaseline(const Bottle& bottle, const IdleCheck& isBottleIdle,
                     const BindingCheck& validateBindingBeforeMutation) {
    restoreBaselineForTesting(bottle, isBottleIdle, {}, validateBindingBeforeMutation);
}

// The function-level `try` also covers the lock and the recovery step, so a `filesystem_error`
// from any of them leaves as the activator's own error.
void restoreBaselineForTesting(const Bottle& bottle, const IdleCheck& isBottleIdle,
                               const PublishHook& beforePublishingFile,
                               const BindingCheck& validateBindingBeforeMutation) try {
    std::lock_guard lock(activationLock());
    // Recovery of an interrupted change comes first, so the records read below are not those of a
    // half-finished transaction.
    beginChange(bottle, isBottleIdle, [&] { requireIdle(bottle, isBottleIdle); });

    const fs::path graphics = graphicsFolder(bottle);
    // Without a receipt there is no activation to undo. Recovery has still run by this point.
    if (!itemExists(graphics / "activation.json")) return;
    const auto receipt = decodeExistingReceipt(readRecordFile(graphics / "activation.json", receiptLimitBytes));
    BaselineIndex baseline;
    if (itemExists(graphics / "baseline.json")) baseline = decodeBaseline(readRecordFile(graphics / "baseline.json", baselineLimitBytes), bottle);

    std::vector<std::string> paths;
    for (const auto& f : receipt.files) paths.push_back(f.destinationRelativePath);
    // Sorting fixes the order in which files are published, whatever order the receipt lists them
    // in.
    std::sort(paths.begin(), paths.end());
    std::set<std::string> missingAllowed;
    for (const auto& e : carriedImplicitAbsentEvidence(receipt, baseline)) missingAllowed.insert(e.destinationRelativePath);
    // Keyed by destination. Entries that recorded an absent file have no digest and are left out.
    std::map<std::string, std::set<std::string>> alternates;
    for (const auto& e : baseline.entries)
        if (e.originalSHA256) alternates[e.destinationRelativePath] = {*e.originalSHA256};
    validateCurrentDestinations(paths, receipt, baseline, bottle, {}, alternates, missingAllowed);
    validateWineD3DBaselineIsNotDXMT(baseline, receipt);

    std::vector<PublishAction> actions;
    for (const auto& path : paths) {
        auto entry = std::find_if(baseline.entries.begin(), baseline.entries.end(),
                                  [&](const auto& e) { return e.destinationRelativePath == path; });
        // An action with a source puts the backup back; one without makes `publishActions` delete
        // the destination. So a DLL with a recorded original is copied over, while one that stood
        // at an empty place, or has no entry, is removed.
        if (entry != baseline.entries.end() && entry->backupRelativePath && entry->originalSHA256) {
            actions.push_back({path, graphics / *entry->backupRelativePath, *entry->originalSHA256});
        } else {
            actions.push_back({path, std::nullopt, std::nullopt});
        }
    }
    const std::string baselineBytes = readRecordFile(graphics / "baseline.json", baselineLimitBytes);
    // Prepared after the checks and before the first file changes, so `withRollback` has a journal
    // to work from when publishing fails midway.
    const auto journal = prepareTransaction(actions, "baseline-" + receipt.fingerprint, true, baselineBytes, bottle);
    withRollback(journal, bottle, isBottleIdle, [&] {
        publishActions(actions, bottle, beforePublishingFile, isBottleIdle, validateBindingBeforeMutation,
                       "post-restore hash mismatch for ");
        // Asked once more because the bottle may have come into use since the last file was
        // published.
        requireIdleAndBound(bottle, isBottleIdle, validateBindingBeforeMutation);
        // Goes last, after `publishActions` has flushed the folders: a missing `activation.json`
        // is what makes `isBaselineRestored` answer yes and a later restore return early.
        removeDurably(graphics / "activation.json");
        cleanup(journal, bottle);
    });
} catch (const fs::filesystem_error& error) {
    throw fileSystemFailure(error);
}

// Collects DXMT digests by destination from two sources, the previous receipt and the installed
// component, and refuses when an original matches one at its own destination. A set per
// destination is needed because the two sources may hold different versions.
void validateWineD3DBaselineIsNotDXMT(const BaselineIndex& baseline, const GraphicsStackActivationReceipt& previous) {
    std::map<std::string, std::set<std::string>> known;
    if (previous.stack == GraphicsStack::dxmt)
        for (const auto& f : previous.files)
            if (f.componentID == GraphicsComponentID::dxmt) known[f.destinationRelativePath].insert(f.sha256);
    {
        // `statusUnlocked` is called with the install lock held. The inner block releases the lock
        // before the comparison, which needs only the collected digests.
        std::lock_guard lock(GraphicsComponentStore::installLock());
        const auto status = GraphicsComponentStore::statusUnlocked(GraphicsComponentID::dxmt);
        if (status.isInstalled() && status.receipt()) {
            const auto& receipt = *status.receipt();
            // The 64-bit modules belong in `system32` and the 32-bit ones in `syswow64`, as in a
            // Windows installation that runs both.
            for (auto [architecture, folder] : {std::pair{"x86_64-windows", "system32"}, {"i386-windows", "syswow64"}})
                for (const char* module : {"d3d10core.dll", "d3d11.dll", "dxgi.dll", "winemetal.dll"}) {
                    // With version 1.2 this gives `v1.2/x86_64-windows/d3d11.dll`, whose digest is
                    // filed under `drive_c/windows/system32/d3d11.dll`.
                    const std::string source = "v" + receipt.version + "/" + architecture + "/" + module;
                    for (const auto& file : receipt.files)
                        if (file.relativePath == source) {
                            known[std::string("drive_c/windows/") + folder + "/" + module].insert(file.sha256);
                            break;
                        }
                }
        }
    }
    std::vector<std::string> collected;
    for (const auto& entry : baseline.entries) {
        // An entry for an absent file has no bytes to compare.
        if (!entry.originalSHA256) continue;
        auto it = known.find(entry.destinationRelativePath);
        if (it != known.end() && it->second.count(*entry.originalSHA256)) collected.push_back(entry.destinationRelativePath);
    }
    // All matches are gathered before throwing, so the message names each affected destination, in
    // sorted order.
    if (collected.empty()) return;
    std::sort(collected.begin(), collected.end());
    std::string list;
    for (const auto& c : collected) list += (list.empty() ? "" : ", ") + c;
    throw GraphicsStackActivatorError::invalidBaseline(
        "legacy baseline contains verified DXMT bytes at " + list +
        "; refusing to label them WineD3D without an explicit verified baseline migration");
}

} // namespace kw::GraphicsStackActivator
