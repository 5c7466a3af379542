// Rebasing the baseline of a re-bound bottle on its Wine 11 runtime's own Direct3D modules:
// the preparation (reads only), the transaction (backups, archive, baseline, write-once
// receipt, with rollback), and the receipts that prove the work need not be done again.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "Foundation/FilePaths.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Foundation/UUID.hpp"
#include "Wine/WineRuntime.hpp"

#include <algorithm>
#include "Foundation/JSONCoding.hpp"
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

namespace {

// The names are compared with the folded module name in runtimeWineBuiltinSource, so a new one
// must be spelled the way folding leaves it. The list is built once, on first use.
const std::vector<std::string>& managedModules() {
    static const std::vector<std::string> modules{"d3d8.dll",  "d3d9.dll",      "d3d10core.dll", "d3d11.dll",
                                                  "d3d12.dll", "d3d12core.dll", "dxgi.dll"};
    return modules;
}

// Ties one baseline entry to the runtime module that is to be its new original. entryIndex is a
// position in the baseline's entries, so it holds only as long as their order is kept.
// previousSHA256 is empty when the baseline recorded no digest there.
struct ManagedBuiltin {
    size_t entryIndex = 0;
    std::string destinationRelativePath;
    std::string runtimeRelativePath;
    fs::path source;
    std::optional<std::string> previousSHA256;
    std::string replacementSHA256;
    int64_t replacementByteCount = 0;
    std::string backupRelativePath;
};

// Everything the preparation found out, handed to runTransaction as a whole. The transaction does
// not take it on trust: it compares the disk with these values again before it writes and before
// it publishes the receipt.
struct MigrationPlan {
    Bottle bottle;
    WineRuntime runtime;
    IdleCheck isBottleIdle;
    BindingCheck validateBindingBeforeMutation;
    fs::path graphics;
    fs::path runtimeRoot;
    // The raw bytes of baseline.json and activation.json as first read. Comparing bytes shows any
    // change by others, and b0 is also what the rollback writes back.
    std::string b0, a0;
    BaselineIndex baseline;
    GraphicsStackActivationReceipt receipt;
    std::vector<std::string> receiptPaths;
    // Destinations that may lack a baseline entry without this being an error.
    std::set<std::string> evidencePaths;
    std::map<std::string, std::set<std::string>> alternates;
    std::string winePath, wineserverPath, version;
    // Each list is drawn from the one before. all has the builtins named in the baseline, changed
    // those whose recorded digest or size differs from the runtime's, and baselineOnly those of
    // changed that the receipt does not list. If d3d9 already matches, d3d11 differs and is in the
    // receipt, and dxgi differs and is not, then changed is d3d11 and dxgi, and baselineOnly is
    // dxgi.
    std::vector<ManagedBuiltin> all, changed, baselineOnly;
    std::vector<WineD3DBaselineMigrationFile> inventory;
};



std::string resolvedText(const fs::path& path) { return resolved(path).string(); }

std::optional<std::string> wineserverText(const WineRuntime& runtime) {
    if (auto server = runtime.wineserverBinary()) return resolvedText(*server);
    return std::nullopt;
}

// Asks again whether the bottle still belongs to the planned runtime. It is called before each
// group of writes, since the binding could change between them. The recorded and the selected
// runtime are both compared with the planned paths, and the error names all four so the odd one
// can be seen.
void bindingRecheck(const MigrationPlan& plan) {
    if (plan.validateBindingBeforeMutation) plan.validateBindingBeforeMutation(plan.bottle);
    const std::string expected = "Wine " + plan.winePath + "; wineserver " + plan.wineserverPath;
    const auto recorded = recordedRuntime(plan.bottle);
    const auto recordedServer = recorded ? wineserverText(*recorded) : std::nullopt;
    const auto selectedServer = wineserverText(plan.runtime);
    // A runtime or wineserver that cannot be found counts as a mismatch. This must come before the
    // comparison, which dereferences all three values.
    if (!recorded || !recordedServer || !selectedServer)
        throw GraphicsStackActivatorError::runtimeBindingMismatch(expected,
                                                                  "Wine (unavailable); wineserver (unavailable)");
    const std::string rw = resolvedText(recorded->wineBinary), sw = resolvedText(plan.runtime.wineBinary);
    if (rw != plan.winePath || sw != plan.winePath || *recordedServer != plan.wineserverPath ||
        *selectedServer != plan.wineserverPath)
        throw GraphicsStackActivatorError::runtimeBindingMismatch(
            expected, "recorded Wine " + rw + "; recorded wineserver " + *recordedServer + "; selected Wine " + sw +
                          "; selected wineserver " + *selectedServer);
}

// The runtime lies outside the bottle and may be updated at any time. The modules are therefore
// compared with the planned size and digest at the start of the transaction and once more before
// the receipt is written.
void runtimeBuiltinRecheck(const std::vector<ManagedBuiltin>& builtins, const fs::path& runtimeRoot) {
    for (const auto& b : builtins) {
        validateRegularFile(b.source, runtimeRoot);
        if (fileSize(b.source) != b.replacementByteCount || fileSHA256(b.source) != b.replacementSHA256)
            throw GraphicsStackActivatorError::invalidBaseline("runtime builtin changed during migration: " +
                                                               b.runtimeRelativePath);
    }
}

// validateCurrentDestinations walks the receipt's paths, so modules outside the receipt need this
// check of their own. The live file must already be the runtime's module; otherwise the new
// baseline would name an original that the bottle does not have.
void baselineOnlyDestinationCheck(const std::vector<ManagedBuiltin>& builtins, const Bottle& bottle) {
    for (const auto& b : builtins) {
        const fs::path live = bottle.prefix / b.destinationRelativePath;
        if (!itemExists(live))
            throw GraphicsStackActivatorError::invalidBaseline("baseline-only destination is absent: " +
                                                               b.destinationRelativePath);
        validateRegularFile(live, bottle.prefix);
        if (fileSize(live) != b.replacementByteCount || fileSHA256(live) != b.replacementSHA256)
            throw GraphicsStackActivatorError::invalidBaseline(
                "baseline-only destination is not the exact bottle-bound Wine builtin: " + b.destinationRelativePath);
    }
}

// Stages copies of the runtime's modules, repeats the checks of the preparation, then writes
// backups, archive, baseline and receipt in that order. The baseline names the backups, so they
// must exist first, and the receipt vouches for the rest, so it comes last. On failure the old
// baseline is put back and the files this run created are removed.
WineD3DBaselineMigrationResult runTransaction(MigrationPlan& plan) {
    const fs::path migrations = plan.graphics / "baseline-migrations";
    const fs::path archives = migrations / "archives";
    const fs::path receipts = migrations / "receipts";
    const fs::path staging = migrations / (".staging-" + newUUIDString());
    const fs::path backups = plan.graphics / "baseline" / "files";
    requireNoInterruptedTransactionForBaselineMigration(plan.bottle);
    prepareRealContainedDirectories({migrations, archives, receipts, staging, backups}, plan.graphics);
    // Staging folders of runs that were killed hold copies nobody will read; under the
    // activation lock no other run of this process can own one.
    for (const auto& entry : fs::directory_iterator(migrations)) {
        const std::string name = entry.path().filename().string();
        std::error_code ec;
        // The folder just prepared for this run is spared, and so are links. A folder that cannot
        // be removed is ignored, since it does no harm to the migration.
        if (entry.path() != staging && name.rfind(".staging-", 0) == 0 && !isSymbolicLink(entry.path()))
            fs::remove_all(entry.path(), ec);
    }
    struct StagingRemoval {
        fs::path folder;
        // Runs on each way out of the function, early returns and exceptions included. File errors
        // go into ec because a destructor must not throw.
        ~StagingRemoval() {
            std::error_code ec;
            if (!isSymbolicLink(folder)) fs::remove_all(folder, ec);
        }
    } stagingRemoval{staging};

    // A copy is edited, because the checks before the switch still need the old baseline in the
    // plan.
    auto entries = plan.baseline.entries;
    std::map<std::string, fs::path> staged;
    for (const auto& b : plan.changed) {
        // system32 and syswow64 hold modules of the same file name. The digest in front keeps
        // different contents apart, and equal contents may share one copy.
        const fs::path copy = staging / (b.replacementSHA256 + "-" + b.source.filename().string());
        publishFileAtomically(b.source, copy, std::nullopt);
        validateRegularFile(copy, staging);
        // The copy is hashed rather than the source. Backups are later made from these copies, so
        // a runtime that changes after this point cannot slip into them.
        if (fileSHA256(copy) != b.replacementSHA256)
            throw GraphicsStackActivatorError::invalidBaseline("staged runtime builtin changed for " +
                                                               b.runtimeRelativePath);
        staged[b.destinationRelativePath] = copy;
        // The entry is replaced at its own position, so the order of the baseline is kept.
        entries[b.entryIndex] =
            BaselineEntry{b.destinationRelativePath, b.replacementByteCount, b.replacementSHA256, b.backupRelativePath};
    }

    const auto idle = [&] {
        if (!plan.isBottleIdle(plan.bottle)) throw GraphicsStackActivatorError::bottleBusy(plan.bottle.name);
    };
    // Staging took time, so what the preparation established is checked once more before the first
    // lasting write: runtime modules, idleness, binding, no journal, both files byte for byte, and
    // the live destinations.
    runtimeBuiltinRecheck(plan.all, plan.runtimeRoot);
    idle();
    bindingRecheck(plan);
    requireNoInterruptedTransactionForBaselineMigration(plan.bottle);
    if (readRecordFile(plan.graphics / "baseline.json", baselineLimitBytes) != plan.b0)
        throw GraphicsStackActivatorError::invalidBaseline("baseline changed during migration");
    if (readRecordFile(plan.graphics / "activation.json", receiptLimitBytes) != plan.a0)
        throw GraphicsStackActivatorError::invalidExistingReceipt("activation receipt changed during baseline migration");
    // For a builtin the alternates also accept the runtime's digest, so a receipt destination may
    // hold either what the receipt says or the runtime's module.
    validateCurrentDestinations(plan.receiptPaths, plan.receipt, plan.baseline, plan.bottle, {}, plan.alternates,
                                plan.evidencePaths);
    baselineOnlyDestinationCheck(plan.baselineOnly, plan.bottle);

    const std::string wineDigest = fileSHA256(plan.runtime.wineBinary);
    const std::string wineserverDigest = fileSHA256(*plan.runtime.wineserverBinary());
    const std::string b0Digest = dataSHA256(plan.b0);
    // With nothing to change, the new bytes are the old ones themselves and not a fresh encoding,
    // which might differ in layout. The digest then still names the file on disk.
    std::string b1 = plan.b0;
    if (!plan.changed.empty()) b1 = encodedJSONData(BaselineIndex{plan.baseline.schemaVersion, entries});
    const std::string b1Digest = dataSHA256(b1);
    if (matchingBaselineMigrationProofExists(receipts, b1Digest, plan.winePath, wineDigest, wineserverDigest,
                                             plan.inventory))
        return WineD3DBaselineMigrationResult::notNeeded();

    WineD3DBaselineMigrationReceipt receipt;
    receipt.migratedAt = iso8601::format(iso8601::Clock::now());
    receipt.runtimeWinePath = plan.winePath;
    receipt.runtimeWineVersion = plan.version;
    receipt.runtimeWineSHA256 = wineDigest;
    receipt.runtimeWineserverSHA256 = wineserverDigest;
    receipt.previousBaselineSHA256 = b0Digest;
    receipt.replacementBaselineSHA256 = b1Digest;
    receipt.files = plan.inventory;
    // Encoded once, before the writes begin. The digest in the file name below and the bytes
    // published later come from this same string, so name and content agree.
    const std::string receiptBytes = encodedJSONData(receipt);
    const fs::path archive = archives / (b0Digest + ".json");
    const fs::path receiptFile = receipts / (dataSHA256(receiptBytes) + ".json");

    // Files this run has made, in order of creation. Files found already in place are left out, so
    // a rollback cannot delete a backup or archive that belongs to an earlier run.
    std::vector<fs::path> created;
    try {
        for (const auto& b : plan.changed) {
            const fs::path backup = plan.graphics / b.backupRelativePath;
            // The name contains the digest, so a backup with the right bytes can be reused. Two
            // entries with identical modules show why: the first creates the file and the second
            // finds it here. A file that has other bytes, or cannot be validated, counts as a
            // collision and is not overwritten.
            if (entryExists(backup)) {
                bool same = false;
                try {
                    validateRegularFile(backup, plan.graphics);
                    same = fileSHA256(backup) == b.replacementSHA256;
                } catch (...) {
                }
                if (!same)
                    throw GraphicsStackActivatorError::invalidBaseline("backup-name collision for " +
                                                                       b.destinationRelativePath);
                continue;
            }
            idle();
            bindingRecheck(plan);
            publishFileAtomically(staged[b.destinationRelativePath], backup, plan.graphics);
            // Noted only after publishing succeeded, so the list holds files that were really put
            // in place.
            created.push_back(backup);
        }
        if (!plan.changed.empty()) {
            if (entryExists(archive)) {
                // An archive under this digest must hold exactly the old baseline. If it does, it
                // is kept and not noted as created.
                if (readRecordFile(archive, baselineLimitBytes) != plan.b0)
                    throw GraphicsStackActivatorError::invalidBaseline("baseline archive collision for " + b0Digest);
            } else {
                idle();
                bindingRecheck(plan);
                // The old baseline is archived before the live one is overwritten, so its bytes
                // are on disk throughout.
                writeAtomically(archive, plan.b0);
                created.push_back(archive);
            }
            idle();
            bindingRecheck(plan);
            // This is the switch: from here on the bottle restores to the new runtime's modules.
            // The backups that the new entries name are all in place by now.
            writeAtomically(plan.graphics / "baseline.json", b1);
        }
        // Holds for a run without changes too, where b1 equals b0 and this shows that the file was
        // left alone.
        if (readRecordFile(plan.graphics / "baseline.json", baselineLimitBytes) != b1)
            throw GraphicsStackActivatorError::invalidBaseline("migrated baseline was not published byte-for-byte");
        // The new bytes are decoded the same way as a baseline read from disk, so one that later
        // readers would reject fails here, while it can still be rolled back.
        const auto rebased = decodeBaseline(b1, plan.bottle);
        if (readRecordFile(plan.graphics / "activation.json", receiptLimitBytes) != plan.a0)
            throw GraphicsStackActivatorError::invalidExistingReceipt(
                "activation receipt changed while publishing the migrated baseline");
        // The same check as before the switch, now against the new entries, to show that the
        // receipt's destinations also fit the migrated baseline.
        validateCurrentDestinations(plan.receiptPaths, plan.receipt, rebased, plan.bottle, {}, plan.alternates,
                                    plan.evidencePaths);
        baselineOnlyDestinationCheck(plan.baselineOnly, plan.bottle);
        runtimeBuiltinRecheck(plan.all, plan.runtimeRoot);
        // Asked before publishing, because afterwards the file exists either way. A receipt that
        // was there already must survive a rollback.
        const bool receiptExisted = entryExists(receiptFile);
        idle();
        bindingRecheck(plan);
        // The receipt is the proof that later runs look for, so it is written after the other
        // checks have passed. A run that fails earlier leaves none behind.
        publishImmutableData(receiptBytes, receiptFile, plan.graphics);
        if (!receiptExisted) created.push_back(receiptFile);
        return WineD3DBaselineMigrationResult{receipt};
    } catch (const std::exception& original) {
        try {
            // The baseline goes back first, while the backups still exist. If removing them then
            // fails, the bottle already has its old baseline again. The failure may have come
            // before the switch; writing the old bytes over themselves does no harm.
            if (!plan.changed.empty()) {
                idle();
                writeAtomically(plan.graphics / "baseline.json", plan.b0);
            }
            // The old baseline must be proved to be in place before the files of this run are
            // deleted, as the new one would still refer to them.
            if (readRecordFile(plan.graphics / "baseline.json", baselineLimitBytes) != plan.b0)
                throw GraphicsStackActivatorError::transactionFailed(
                    "the previous baseline was not restored byte-for-byte");
            // Newest first: the receipt if it was noted, then the archive, then the backups. Each
            // file is validated again and removed only while the bottle is idle.
            for (auto it = created.rbegin(); it != created.rend(); ++it) {
                if (!entryExists(*it)) continue;
                idle();
                validateRegularFile(*it, plan.graphics);
                removeDurably(*it);
            }
        } catch (const std::exception& rollbackError) {
            // Both messages are kept, since the first tells why the migration failed and the
            // second why the bottle may be left half-way. A bottle that is busy during the
            // rollback also ends here.
            throw GraphicsStackActivatorError::rollbackFailed(errorText(original), errorText(rollbackError));
        }
        // The inner try finished without an exception, so this passes on the original error with
        // its own type.
        throw;
    }
}

} // namespace

// Maps a destination in the bottle to the module in the runtime that Wine would supply for it,
// without touching the disk. d3d9.dll under the syswow64 prefix gives
// drive_c/windows/syswow64/d3d9.dll as canonical destination and lib/wine/i386-windows/d3d9.dll in
// the runtime. Other folders and modules give an empty result, which callers read as not a
// builtin.
std::optional<RuntimeBuiltinSource> runtimeWineBuiltinSource(std::string_view destination, const fs::path& runtimeRoot) {
    const std::string folded = foldedPath(destination);
    std::string folder, architecture;
    if (folded.rfind(system32Prefix, 0) == 0) {
        folder = "system32";
        architecture = "x86_64-windows";
    } else if (folded.rfind(syswow64Prefix, 0) == 0) {
        folder = "syswow64";
        architecture = "i386-windows";
    } else {
        return std::nullopt;
    }
    // The length of the system32 prefix is used for both folders, which relies on the two prefixes
    // being equally long, as the folder names system32 and syswow64 are. The whole remainder must
    // be a module name, so a file in a subfolder does not match.
    const std::string module = folded.substr(system32Prefix.size());
    if (std::find(managedModules().begin(), managedModules().end(), module) == managedModules().end())
        return std::nullopt;
    const std::string relative = "lib/wine/" + architecture + "/" + module;
    return RuntimeBuiltinSource{"drive_c/windows/" + folder + "/" + module, relative, runtimeRoot / relative};
}

// Compares two inventories without regard to order and without the previous digest. That digest
// differs by nature: a migration from A to B records A as previous, while a later run reads B from
// the baseline. Were it compared, the first receipt would not prove the later run needless.
bool migrationFileInventoryIdentityMatches(const std::vector<WineD3DBaselineMigrationFile>& a,
                                           const std::vector<WineD3DBaselineMigrationFile>& b) {
    if (a.size() != b.size()) return false;
    // Sorted copies, so the callers' lists keep their order and the loop can compare position by
    // position.
    auto sa = a, sb = b;
    auto byDestination = [](const auto& x, const auto& y) { return x.destinationRelativePath < y.destinationRelativePath; };
    std::stable_sort(sa.begin(), sa.end(), byDestination);
    std::stable_sort(sb.begin(), sb.end(), byDestination);
    for (size_t i = 0; i < sa.size(); ++i)
        if (sa[i].destinationRelativePath != sb[i].destinationRelativePath ||
            sa[i].runtimeRelativePath != sb[i].runtimeRelativePath ||
            sa[i].replacementSHA256 != sb[i].replacementSHA256 ||
            sa[i].replacementByteCount != sb[i].replacementByteCount)
            return false;
    return true;
}

// Looks for a receipt of the same baseline, the same runtime binaries and the same modules. Files
// that cannot be such a proof are passed over, but a .json item that is not a regular file throws.
// The folder must exist, since the iterator throws otherwise; both callers prepare it first.
bool matchingBaselineMigrationProofExists(const fs::path& receiptsFolder, const std::string& replacementBaselineSHA256,
                                          const std::string& runtimeWinePath, const std::string& runtimeWineSHA256,
                                          const std::string& runtimeWineserverSHA256,
                                          const std::vector<WineD3DBaselineMigrationFile>& inventoryFiles) {
    for (const auto& item : fs::directory_iterator(receiptsFolder)) {
        const std::string name = item.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (asciiLowercased(item.path().extension().string()) != ".json") continue;
        validateRegularFile(item.path(), receiptsFolder);
        std::string bytes;
        try {
            bytes = readRecordFile(item.path(), migrationReceiptLimitBytes);
        } catch (const FileError&) {
            continue; // a file too large to be a proof, or gone meanwhile
        }
        // A receipt carries the digest of its bytes as its name, so one that was cut short or
        // edited after publishing does not count.
        if (name != dataSHA256(bytes) + ".json") continue;
        WineD3DBaselineMigrationReceipt receipt;
        try {
            receipt = jsoncoding::decodeDocument<WineD3DBaselineMigrationReceipt>(bytes);
        } catch (const DecodingError&) {
            continue;
        }
        // The date, the version text and the previous baseline take no part. What counts is the
        // resulting baseline, the runtime's path and the digests of its two executables, together
        // with the inventory.
        if (receipt.schemaVersion == WineD3DBaselineMigrationReceipt::currentSchemaVersion &&
            receipt.replacementBaselineSHA256 == replacementBaselineSHA256 &&
            standardized(receipt.runtimeWinePath) == standardized(runtimeWinePath) &&
            receipt.runtimeWineSHA256 == runtimeWineSHA256 &&
            receipt.runtimeWineserverSHA256 == runtimeWineserverSHA256 &&
            migrationFileInventoryIdentityMatches(receipt.files, inventoryFiles))
            return true;
    }
    return false;
}

// The journal remembers the baseline digests before and after its transaction. Migrating now would
// put a third one in place, and the rollback would then refuse the baseline as changed from
// outside.
void requireNoInterruptedTransactionForBaselineMigration(const Bottle& bottle) {
    if (entryExists(graphicsFolder(bottle) / "activation-journal.json"))
        throw GraphicsStackActivatorError::transactionFailed(
            "an interrupted graphics transaction must be recovered before migrating the WineD3D baseline");
}

// Gathers the plan by reading alone and leaves the writing to runTransaction, so an error or
// notNeeded up to that call leaves the bottle's files as they were. It covers a bottle with an
// active renderer; one without a receipt returns early here.
WineD3DBaselineMigrationResult migrateWineD3DBaseline(const Bottle& bottle, const WineRuntime& runtime,
                                                      const IdleCheck& isBottleIdle,
                                                      const BindingCheck& validateBindingBeforeMutation) try {
    std::lock_guard lock(activationLock());
    if (!isBottleIdle(bottle)) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
    validateBottle(bottle);
    requireNoInterruptedTransactionForBaselineMigration(bottle);
    MigrationPlan plan;
    plan.bottle = bottle;
    plan.runtime = runtime;
    plan.isBottleIdle = isBottleIdle;
    plan.validateBindingBeforeMutation = validateBindingBeforeMutation;
    plan.graphics = graphicsFolder(bottle);
    if (!itemExists(plan.graphics / "baseline.json")) return WineD3DBaselineMigrationResult::notNeeded();
    plan.b0 = readRecordFile(plan.graphics / "baseline.json", baselineLimitBytes);
    plan.baseline = decodeBaseline(plan.b0, bottle);
    if (plan.baseline.entries.empty()) return WineD3DBaselineMigrationResult::notNeeded();
    if (!itemExists(plan.graphics / "activation.json")) return WineD3DBaselineMigrationResult::notNeeded();
    plan.a0 = readRecordFile(plan.graphics / "activation.json", receiptLimitBytes);
    plan.receipt = decodeExistingReceipt(plan.a0);
    // These destinations are known to have been absent although the baseline has no entry for
    // them. They are passed on as allowed to be missing from it.
    for (const auto& e : carriedImplicitAbsentEvidence(plan.receipt, plan.baseline))
        plan.evidencePaths.insert(e.destinationRelativePath);
    for (const auto& f : plan.receipt.files) plan.receiptPaths.push_back(f.destinationRelativePath);
    // Sorted, so that with several faulty destinations the one reported does not depend on the
    // order in the receipt.
    std::sort(plan.receiptPaths.begin(), plan.receiptPaths.end());
    const std::set<std::string> receiptSet(plan.receiptPaths.begin(), plan.receiptPaths.end());

    const auto recorded = recordedRuntime(bottle);
    const std::string recordedWine = recorded ? resolvedText(recorded->wineBinary) : "(unbound)";
    const std::string recordedServer = recorded ? wineserverText(*recorded).value_or("(unbound)") : "(unbound)";
    const std::string selectedWine = resolvedText(runtime.wineBinary);
    const std::string selectedServer = wineserverText(runtime).value_or("(unavailable)");
    if (recordedWine != selectedWine || recordedServer != selectedServer)
        throw GraphicsStackActivatorError::runtimeBindingMismatch("Wine " + recordedWine + "; wineserver " + recordedServer,
                                                                  "Wine " + selectedWine + "; wineserver " + selectedServer);
    plan.runtimeRoot = standardized(runtime.binDirectory.parent_path());
    // Both executables must be regular files inside the runtime before one of them is run below
    // and its output believed.
    validateRegularFile(runtime.wineBinary, plan.runtimeRoot);
    const auto server = runtime.wineserverBinary();
    if (!server) throw GraphicsStackActivatorError::invalidBaseline("the bottle-bound runtime has no wineserver");
    validateRegularFile(*server, plan.runtimeRoot);
    plan.winePath = selectedWine;
    plan.wineserverPath = selectedServer;

    // Bounded, so that a runtime which never answers cannot hold the activation lock for ever.
    // A short drain grace: with none, output still in the pipe when the exit is seen is lost
    // and a good runtime reads as "unknown".
    const auto result = ShellRunner::run(runtime.wineBinary, {"--version"},
                                         {.drainGraceSeconds = 2, .timeoutSeconds = 60});
    plan.version = trimmingWhitespaceAndNewlines(result.output);
    // The exit code must be 0 and the trimmed text must begin with wine-11. and its dot, whatever
    // the case. So wine-11.0 passes and wine-10.4 is refused; a runtime that printed nothing is
    // reported as unknown.
    if (result.exitCode != 0 || asciiLowercased(plan.version).rfind("wine-11.", 0) != 0)
        throw GraphicsStackActivatorError::unsupportedRuntimeVersion(plan.version.empty() ? "unknown" : plan.version);

    for (size_t i = 0; i < plan.baseline.entries.size(); ++i) {
        const auto& entry = plan.baseline.entries[i];
        const auto source = runtimeWineBuiltinSource(entry.destinationRelativePath, plan.runtimeRoot);
        if (!source) continue;
        // The lookup folds the path, so an entry in another spelling would still find its module.
        // It is refused, because this text is used as the key in the alternates, the inventory and
        // the receipts.
        if (source->destinationRelativePath != entry.destinationRelativePath)
            throw GraphicsStackActivatorError::invalidBaseline("non-canonical Wine builtin destination: " +
                                                               entry.destinationRelativePath);
        validateRegularFile(source->url, plan.runtimeRoot);
        const int64_t size = fileSize(source->url);
        if (size < 1) throw GraphicsStackActivatorError::invalidBaseline("empty runtime builtin " + source->relativePath);
        ManagedBuiltin b;
        b.entryIndex = i;
        b.destinationRelativePath = entry.destinationRelativePath;
        b.runtimeRelativePath = source->relativePath;
        b.source = source->url;
        b.previousSHA256 = entry.originalSHA256;
        b.replacementSHA256 = fileSHA256(source->url);
        b.replacementByteCount = size;
        // The digest in the name separates the modules of the two architectures and those of
        // successive runtimes, so a new backup does not take the place of an older one.
        b.backupRelativePath = "baseline/files/" + b.replacementSHA256 + "-" + source->url.filename().string();
        plan.all.push_back(b);
        // An entry without a recorded digest differs from any real one, so a module the baseline
        // noted as absent becomes a change and receives the runtime's file as its original. A size
        // that differs is enough by itself.
        if (entry.originalSHA256 != b.replacementSHA256 || entry.originalByteCount != size) plan.changed.push_back(b);
    }
    if (plan.all.empty()) return WineD3DBaselineMigrationResult::notNeeded();
    // A builtin destination in the receipt may already hold the runtime's module instead of what
    // the receipt published. Without this second accepted digest the check below would refuse it.
    for (const auto& b : plan.all) plan.alternates[b.destinationRelativePath] = {b.replacementSHA256};
    validateCurrentDestinations(plan.receiptPaths, plan.receipt, plan.baseline, bottle, {}, plan.alternates,
                                plan.evidencePaths);
    for (const auto& b : plan.all)
        plan.inventory.push_back({b.destinationRelativePath, b.runtimeRelativePath, b.previousSHA256,
                                  b.replacementSHA256, b.replacementByteCount});
    // A stable order by destination, so the list written into the receipt does not depend on the
    // order of the baseline's entries.
    std::stable_sort(plan.inventory.begin(), plan.inventory.end(),
                     [](const auto& x, const auto& y) { return x.destinationRelativePath < y.destinationRelativePath; });
    // Changed modules that the receipt lists were covered by the destination check above. The rest
    // are gathered here for a check of their own.
    for (const auto& b : plan.changed)
        if (!receiptSet.count(b.destinationRelativePath)) plan.baselineOnly.push_back(b);
    baselineOnlyDestinationCheck(plan.baselineOnly, bottle);
    return runTransaction(plan);
} catch (const fs::filesystem_error& error) {
    throw fileSystemFailure(error);
}

} // namespace kw::GraphicsStackActivator
