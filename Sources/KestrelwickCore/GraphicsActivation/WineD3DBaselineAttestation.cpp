// Proof, without changing a bottle file, that a restored baseline is byte for byte the bound
// Wine 11 runtime's own Direct3D modules; recorded as a write-once migration receipt.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "Foundation/SHA256.hpp"
#include "Foundation/FilePaths.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/ISO8601.hpp"
#include "Wine/WineRuntime.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

namespace {

// What the runtime, the bottle's metadata and the baseline looked like at the start. It is filled
// once, and verifyState compares the disk with it on each call. Metadata and baseline are kept as
// whole bytes, so any edit shows.
struct Captured {
    fs::path runtimeRoot;
    std::string winePath, wineserverPath, wineDigest, wineserverDigest, metadataBytes, baselineBytes;
};

// Looks for UTF-8 sequences byte by byte. In valid UTF-8 the continuation bytes run from 80 to BF,
// so stepping into the middle of a character cannot match a lead byte tested here. The length
// tests keep a sequence cut off at the end from being read past.
bool hasControlCharacter(const std::string& text) {
    // Cc, plus the Cf characters a UTF-8 text may carry (soft hyphen, the zero-width and
    // direction marks, the byte-order mark and the other format characters of plane 0).
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if ((d >= 0x80 && d <= 0x9F) || d == 0xAD) return true;
        }
        if (c == 0xE2 && i + 2 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]), e = static_cast<unsigned char>(text[i + 2]);
            // E2 80 8B to 8F are U+200B to U+200F, and E2 80 AA to AE are U+202A to U+202E. The
            // dash E2 80 93 lies between the two ranges and passes.
            if (d == 0x80 && ((e >= 0x8B && e <= 0x8F) || (e >= 0xAA && e <= 0xAE))) return true;
            // E2 81 A0 to AF are U+2060 to U+206F.
            if (d == 0x81 && e >= 0xA0 && e <= 0xAF) return true;
        }
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBB &&
            static_cast<unsigned char>(text[i + 2]) == 0xBF)
            return true;
    }
    return false;
}


// A missing wineserver becomes a fixed text instead of an error, so in verifyState it shows up as
// a difference from the kept path.
std::string serverText(const WineRuntime& runtime) {
    if (auto server = runtime.wineserverBinary()) return resolved(*server).string();
    return "(unavailable)";
}

// The size is compared first, so a file of another length is refused without being hashed. A
// record without a size fails too. The name goes into the error text and takes no part in the
// check.
void requireSameBytes(const fs::path& file, const fs::path& root, std::optional<int64_t> size,
                      const std::string& digest, const std::string& name) {
    validateRegularFile(file, root);
    if (!size || fileSize(file) != *size || fileSHA256(file) != digest)
        throw GraphicsStackActivatorError::invalidBaseline("restored baseline bytes differ at " + name);
}

// Proves the whole state anew against the kept values and returns the list of runtime modules
// found in place. It writes nothing itself, so the caller can repeat it around its own writes and
// compare the lists.
std::vector<WineD3DBaselineMigrationFile> verifyState(const Bottle& bottle, const WineRuntime& runtime,
                                                      const Captured& kept, const IdleCheck& isBottleIdle,
                                                      const BindingCheck& validateBindingBeforeMutation) {
    if (!isBottleIdle(bottle)) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
    if (validateBindingBeforeMutation) validateBindingBeforeMutation(bottle);
    validateBottle(bottle);
    requireNoInterruptedTransactionForBaselineMigration(bottle);
    const fs::path graphics = graphicsFolder(bottle);
    // The attestation speaks about a bottle with no renderer active. A receipt that turns up
    // between two calls ends the attempt.
    if (entryExists(graphics / "activation.json"))
        throw GraphicsStackActivatorError::invalidBaseline("the renderer became active during baseline attestation");
    validateRegularFile(bottle.metadataURL(), bottle.prefix);
    const auto changedBinding = [&] {
        return GraphicsStackActivatorError::runtimeBindingMismatch(kept.winePath, "changed or unavailable binding");
    };
    // The raw bytes are compared, so even an edit of the metadata that leaves the runtime alone
    // counts as a change.
    if (readRecordFile(bottle.metadataURL(), bottleMetadataLimitBytes) != kept.metadataBytes) throw changedBinding();
    const auto recorded = recordedRuntime(bottle);
    // Both the runtime recorded for the bottle and the one passed in must still resolve to the
    // kept Wine and wineserver.
    if (!recorded || resolved(recorded->wineBinary).string() != kept.winePath ||
        serverText(*recorded) != kept.wineserverPath || resolved(runtime.wineBinary).string() != kept.winePath ||
        serverText(runtime) != kept.wineserverPath)
        throw changedBinding();
    const auto server = runtime.wineserverBinary();
    validateRegularFile(runtime.wineBinary, kept.runtimeRoot);
    if (!server) throw changedBinding();
    validateRegularFile(*server, kept.runtimeRoot);
    // A path can stay the same while the file behind it is replaced; the digests catch that.
    if (fileSHA256(runtime.wineBinary) != kept.wineDigest || fileSHA256(*server) != kept.wineserverDigest)
        throw GraphicsStackActivatorError::invalidBaseline("the selected runtime changed during attestation");
    validateRegularFile(graphics / "baseline.json", graphics);
    const std::string bytes = readRecordFile(graphics / "baseline.json", baselineLimitBytes);
    if (bytes != kept.baselineBytes)
        throw GraphicsStackActivatorError::invalidBaseline("the restored baseline changed during attestation");
    const auto baseline = decodeBaseline(bytes, bottle);
    std::vector<WineD3DBaselineMigrationFile> inventory;
    for (const auto& entry : baseline.entries) {
        const auto builtin = runtimeWineBuiltinSource(entry.destinationRelativePath, kept.runtimeRoot);
        // An entry with digest, size and backup stands for a file that existed. Any other entry is
        // treated as a recorded absence in the branch below.
        if (entry.originalSHA256 && entry.originalByteCount && entry.backupRelativePath) {
            const auto normal = sha256::normalized(*entry.originalSHA256);
            // The digest must already be in its normal spelling, because it is compared as text
            // from here on. A recorded size below 1 is refused.
            if (*entry.originalByteCount < 1 || !normal || *normal != *entry.originalSHA256)
                throw GraphicsStackActivatorError::invalidBaseline("invalid restored file evidence");
            const fs::path backup = graphics / *entry.backupRelativePath;
            requireSameBytes(backup, graphics, entry.originalByteCount, *entry.originalSHA256,
                             backup.filename().string());
            const fs::path live = bottle.prefix / entry.destinationRelativePath;
            // The live file must equal the same record as its backup, and for a builtin the
            // runtime's own module must too. One digest therefore holds for all three files.
            requireSameBytes(live, bottle.prefix, entry.originalByteCount, *entry.originalSHA256,
                             live.filename().string());
            // Entries that are not Wine builtins have now been checked against backup and live
            // file, but they do not belong in the inventory.
            if (!builtin) continue;
            // The lookup works on a folded form of the path and answers with the canonical
            // spelling. An entry written differently is refused, so that receipts carry one
            // spelling per module.
            if (builtin->destinationRelativePath != entry.destinationRelativePath)
                throw GraphicsStackActivatorError::invalidBaseline("non-canonical Wine builtin destination");
            requireSameBytes(builtin->url, kept.runtimeRoot, entry.originalByteCount, *entry.originalSHA256,
                             builtin->url.filename().string());
            // The same digest stands as previous and as replacement, since an attestation finds
            // the right bytes in place and replaces nothing.
            inventory.push_back({builtin->destinationRelativePath, builtin->relativePath, entry.originalSHA256,
                                 *entry.originalSHA256, *entry.originalByteCount});
        } else {
            // A recorded absence must still be an absence on disk. A builtin recorded as absent
            // cannot be attested either, because there is no original to compare with the
            // runtime's module.
            if (builtin || entryExists(bottle.prefix / entry.destinationRelativePath))
                throw GraphicsStackActivatorError::invalidBaseline("an absent baseline destination is no longer absent");
        }
    }
    // A fixed order lets the caller compare two inventories with a plain inequality.
    std::stable_sort(inventory.begin(), inventory.end(),
                     [](const auto& a, const auto& b) { return a.destinationRelativePath < b.destinationRelativePath; });
    return inventory;
}

} // namespace

// Captures the state once, then verifies it three times: before creating folders, after creating
// them and right before the receipt is written. A bottle with nothing to attest, or with a proof
// already on record, gets notNeeded; a state that differs from the captured one throws.
WineD3DBaselineMigrationResult attestRestoredWineD3DBaseline(const Bottle& bottle, const WineRuntime& runtime,
                                                             const std::string& runtimeWineVersion,
                                                             const IdleCheck& isBottleIdle,
                                                             const BindingCheck& validateBindingBeforeMutation) try {
    std::lock_guard lock(activationLock());
    if (!isBottleIdle(bottle)) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
    validateBottle(bottle);
    requireNoInterruptedTransactionForBaselineMigration(bottle);
    const fs::path graphics = graphicsFolder(bottle);
    // With an active renderer the work belongs to migrateWineD3DBaseline, which in turn returns
    // notNeeded when this file is absent.
    if (entryExists(graphics / "activation.json")) return WineD3DBaselineMigrationResult::notNeeded();
    if (!entryExists(graphics / "baseline.json")) return WineD3DBaselineMigrationResult::notNeeded();
    // The dot in the prefix matters: Wine-11.2 passes, while wine-110 and wine-10.9 do not. Length
    // and characters are limited because the text goes into the receipt as it stands.
    if (runtime.kind != WineRuntime::Kind::wine || asciiLowercased(runtimeWineVersion).rfind("wine-11.", 0) != 0 ||
        runtimeWineVersion.size() > 256 || hasControlCharacter(runtimeWineVersion))
        throw GraphicsStackActivatorError::unsupportedRuntimeVersion(runtimeWineVersion);
    if (validateBindingBeforeMutation) validateBindingBeforeMutation(bottle);

    Captured kept;
    // The runtime's root is the parent of its bin directory, so /x/wine/bin gives /x/wine.
    // Executables and modules must lie under it.
    kept.runtimeRoot = standardized(runtime.binDirectory.parent_path());
    kept.winePath = resolved(runtime.wineBinary).string();
    const auto server = runtime.wineserverBinary();
    if (!server) throw GraphicsStackActivatorError::invalidBaseline("the selected runtime has no wineserver");
    kept.wineserverPath = resolved(*server).string();
    validateRegularFile(runtime.wineBinary, kept.runtimeRoot);
    validateRegularFile(*server, kept.runtimeRoot);
    kept.wineDigest = fileSHA256(runtime.wineBinary);
    kept.wineserverDigest = fileSHA256(*server);
    validateRegularFile(bottle.metadataURL(), bottle.prefix);
    kept.metadataBytes = readRecordFile(bottle.metadataURL(), bottleMetadataLimitBytes);
    validateRegularFile(graphics / "baseline.json", graphics);
    kept.baselineBytes = readRecordFile(graphics / "baseline.json", baselineLimitBytes);
    if (decodeBaseline(kept.baselineBytes, bottle).entries.empty()) return WineD3DBaselineMigrationResult::notNeeded();

    // The first pass comes before any folder is created, so a bottle without builtins in its
    // baseline is left untouched.
    const auto inventory = verifyState(bottle, runtime, kept, isBottleIdle, validateBindingBeforeMutation);
    if (inventory.empty()) return WineD3DBaselineMigrationResult::notNeeded();
    const std::string baselineDigest = dataSHA256(kept.baselineBytes);
    const fs::path receipts = graphics / "baseline-migrations" / "receipts";
    prepareRealContainedDirectories({graphics / "baseline-migrations", receipts}, graphics);
    // Creating the folders took time and changed the disk, so the state is proved again and must
    // give the same inventory.
    if (verifyState(bottle, runtime, kept, isBottleIdle, validateBindingBeforeMutation) != inventory)
        throw GraphicsStackActivatorError::invalidBaseline("the restored inventory changed before publication");
    if (matchingBaselineMigrationProofExists(receipts, baselineDigest, kept.winePath, kept.wineDigest,
                                             kept.wineserverDigest, inventory))
        return WineD3DBaselineMigrationResult::notNeeded();
    WineD3DBaselineMigrationReceipt receipt;
    receipt.migratedAt = iso8601::format(iso8601::Clock::now());
    receipt.runtimeWinePath = kept.winePath;
    receipt.runtimeWineVersion = runtimeWineVersion;
    receipt.runtimeWineSHA256 = kept.wineDigest;
    receipt.runtimeWineserverSHA256 = kept.wineserverDigest;
    receipt.previousBaselineSHA256 = baselineDigest;
    // The baseline file is not rewritten, so both digests are the same. The proof lookup compares
    // the replacement digest, which lets a later migration recognise this receipt as well.
    receipt.replacementBaselineSHA256 = baselineDigest;
    receipt.files = inventory;
    const std::string bytes = encodedJSONData(receipt);
    // The last pass stands directly before the write, so the receipt vouches for a state that was
    // just seen.
    if (verifyState(bottle, runtime, kept, isBottleIdle, validateBindingBeforeMutation) != inventory)
        throw GraphicsStackActivatorError::invalidBaseline("the restored inventory changed at publication");
    // The file is named after the digest of its own bytes. The proof lookup passes over a receipt
    // whose name and content disagree.
    publishImmutableData(bytes, receipts / (dataSHA256(bytes) + ".json"), graphics);
    return WineD3DBaselineMigrationResult{receipt};
} catch (const fs::filesystem_error& error) {
    throw fileSystemFailure(error);
}

} // namespace kw::GraphicsStackActivator
