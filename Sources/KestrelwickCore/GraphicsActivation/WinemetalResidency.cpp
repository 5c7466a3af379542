// DXMT's winemetal.dll kept resident in a bottle that otherwise runs on its own Wine modules,
// and the repair of DXMT leftovers in a bottle without a receipt.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Foundation/StepBoundary.hpp"

#include <cstdio>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

namespace {

// The source is relative to the payload root and must equal a path in the component receipt. The
// destination is relative to the bottle prefix and doubles as the lookup key for retired
// fingerprints.
struct Placement {
    std::string source;
    std::string destination;
};

// For a receipt version of 1.2 the first source is v1.2/x86_64-windows/winemetal.dll. In a 64-bit
// Wine prefix system32 holds the 64-bit modules and syswow64 the 32-bit ones, so the pairs must
// not be swapped.
std::vector<Placement> placements(const VerifiedGraphicsComponentPayload& dxmt) {
    const std::string top = "v" + dxmt.receipt.version + "/";
    return {{top + "x86_64-windows/winemetal.dll", "drive_c/windows/system32/winemetal.dll"},
            {top + "i386-windows/winemetal.dll", "drive_c/windows/syswow64/winemetal.dll"}};
}

// Returns a reference into the payload's own receipt, valid only while that payload lives. The
// path must match exactly, and a source the receipt does not list is an error, not a skipped file.
const GraphicsComponentFileRecord& expectedRecord(const VerifiedGraphicsComponentPayload& dxmt,
                                                  const std::string& source) {
    for (const auto& file : dxmt.receipt.files)
        if (file.relativePath == source) return file;
    throw GraphicsStackActivatorError::missingSourceFile(toString(dxmt.receipt.componentID), source);
}

// True when activation.json holds a receipt (read and decode failures are thrown).
bool receiptExists(const Bottle& bottle) {
    const fs::path file = graphicsFolder(bottle) / "activation.json";
    if (!itemExists(file)) return false;
    // The decoded value is dropped because the call is made for its exceptions. A damaged receipt
    // stops the caller instead of passing for a missing one.
    decodeExistingReceipt(readRecordFile(file, receiptLimitBytes));
    return true;
}

} // namespace

// Read-only check that takes no lock, so the answer can be outdated once it returns. Both copies
// must be present and match the payload's digests; one missing or different copy makes it false.
bool dxmtWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt) {
    for (const auto& placement : placements(dxmt)) {
        const auto& record = expectedRecord(dxmt, placement.source);
        const fs::path destination = bottle.prefix / placement.destination;
        if (!itemExists(destination)) return false;
        // Failures while inspecting the bottle's file count as not resident. The record lookup
        // stays outside this block, so an incomplete component receipt is still thrown.
        try {
            // A link, even to the right bytes, is not a placed file.
            validateRegularFile(destination, bottle.prefix);
            if (fileSHA256(destination) != record.sha256) return false;
        } catch (...) {
            return false;
        }
    }
    return true;
}

// Returns true if at least one copy was written, and false if both already matched or the bottle
// has a receipt. The two files are not one transaction: if the second fails, the first stays in
// place, and a later run skips it by its digest.
bool ensureDXMTWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt,
                                 const IdleCheck& isBottleIdle, const BindingCheck& validateBindingBeforeMutation) try {
    std::lock_guard lock(activationLock());
    const auto idleAndBound = [&] { requireIdleAndBound(bottle, isBottleIdle, validateBindingBeforeMutation); };
    beginChange(bottle, isBottleIdle, idleAndBound);
    if (receiptExists(bottle)) return false;

    const auto& retired = knownRetiredHalvornDXMTOrphanFingerprints();
    bool placed = false;
    for (const auto& placement : placements(dxmt)) {
        const auto& record = expectedRecord(dxmt, placement.source);
        const fs::path source = dxmt.payloadRoot / placement.source;
        if (!itemExists(source))
            throw GraphicsStackActivatorError::missingSourceFile(toString(dxmt.receipt.componentID), placement.source);
        validateRegularFile(source, dxmt.payloadRoot);
        // The source is hashed again on each run, since the file on disk may have changed after
        // the payload was verified. This happens even when the destination turns out to need no
        // write.
        const std::string sourceDigest = fileSHA256(source);
        if (sourceDigest != record.sha256)
            throw GraphicsStackActivatorError::sourceHashMismatch(placement.source, record.sha256, sourceDigest);
        const fs::path destination = bottle.prefix / placement.destination;
        // An existing file has three outcomes: the wanted digest is skipped, a known retired build
        // is replaced, and anything else throws destinationModified so that an unknown file is
        // never overwritten.
        if (itemExists(destination)) {
            validateRegularFile(destination, bottle.prefix);
            const std::string digest = fileSHA256(destination);
            if (digest == record.sha256) continue;
            const int64_t size = fileSize(destination);
            bool retiredBuild = false;
            // Digest and size must both match a fingerprint listed for this same destination. A
            // build known only under system32 does not permit replacing the file in syswow64.
            if (auto it = retired.find(placement.destination); it != retired.end())
                for (const auto& known : it->second) retiredBuild = retiredBuild || known == LegacyDXMTOrphanFingerprint{digest, size};
            if (!retiredBuild) throw GraphicsStackActivatorError::destinationModified(placement.destination);
        }
        // Asked before every write, not only the first: a program may start between the two.
        idleAndBound();
        fs::create_directories(destination.parent_path());
        // Staging sits beside the destination so the rename stays within one folder and can swap
        // the file in one step. The name is fixed, which lets the next line clear a copy left by
        // an interrupted run.
        const fs::path staging = destination.parent_path() / ".winemetal.dll.halvorn-staging";
        std::error_code ec;
        fs::remove(staging, ec);
        try {
            publishFileAtomically(source, staging, std::nullopt);
        } catch (...) {
            // The error_code overload keeps a failed cleanup from throwing in place of the
            // original error.
            fs::remove(staging, ec);
            throw;
        }
        if (fileSHA256(staging) != record.sha256) {
            fs::remove(staging, ec);
            // The copy, not the bottle's file, is what went wrong.
            throw GraphicsStackActivatorError::transactionFailed("the staged copy of " + placement.destination +
                                                                 " does not match the verified DXMT payload");
        }
        // Here the staged copy is complete and checked, while the destination still has its old
        // content or does not exist.
        StepBoundary::reach("activation.rename");
        if (::rename(staging.c_str(), destination.c_str()) != 0)
            throw GraphicsStackActivatorError::transactionFailed("cannot move the staged copy into place: " +
                                                                 std::generic_category().message(errno) + ": " +
                                                                 destination.string());
        syncFolder(destination.parent_path());
        placed = true;
    }
    return placed;
} catch (const fs::filesystem_error& error) {
    // Locals of a function try block are destroyed before its handler runs, so the activation lock
    // is already released here.
    throw fileSystemFailure(error);
}

bool hasReceiptlessVerifiedDXMTOrphans(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt) try {
    // Asked first, so a bottle that is not at its baseline gets false before the payload is
    // validated and could raise an error.
    if (!isBaselineRestored(bottle)) return false;
    validatePayload(dxmt, GraphicsComponentID::dxmt);
    const auto planned = dxmtFiles(dxmt);
    // Without a baseline.json the comparison runs against a default index. A file that exists but
    // cannot be read or decoded throws instead.
    BaselineIndex baseline;
    const fs::path baselineFile = graphicsFolder(bottle) / "baseline.json";
    if (itemExists(baselineFile)) baseline = decodeBaseline(readRecordFile(baselineFile, baselineLimitBytes), bottle);
    return !verifiedLegacyDXMTOrphanWitnesses(GraphicsStack::dxmt, planned, std::nullopt, baseline, bottle,
                                              knownRetiredHalvornDXMTOrphanFingerprints())
                .empty();
} catch (const fs::filesystem_error& error) {
    throw fileSystemFailure(error);
}

bool repairReceiptlessVerifiedDXMTOrphans(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt,
                                          const IdleCheck& isBottleIdle,
                                          const BindingCheck& validateBindingBeforeMutation) try {
    std::lock_guard lock(activationLock());
    beginChange(bottle, isBottleIdle,
                [&] { requireIdleAndBound(bottle, isBottleIdle, validateBindingBeforeMutation); });
    if (receiptExists(bottle)) return false;
    // Evaluated again under the lock, because an earlier answer given to a caller may no longer
    // hold.
    if (!hasReceiptlessVerifiedDXMTOrphans(bottle, dxmt)) return false;
    // Nothing is deleted directly: the repair is a full DXMT activation followed by a baseline
    // restore. The order matters, since the reverse would end with DXMT activated. True is
    // returned only once both calls have succeeded.
    activate(GraphicsStack::dxmt, bottle, dxmt, std::nullopt, std::nullopt, std::nullopt, isBottleIdle,
             validateBindingBeforeMutation);
    restoreBaseline(bottle, isBottleIdle, validateBindingBeforeMutation);
    return true;
} catch (const fs::filesystem_error& error) {
    throw fileSystemFailure(error);
}

} // namespace kw::GraphicsStackActivator
