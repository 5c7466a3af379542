#pragma once

#include "Values/Bottle.hpp"
#include "GraphicsActivation/GraphicsStackActivationReceipt.hpp"
#include "GraphicsActivation/GraphicsStackActivatorError.hpp"
#include "GraphicsActivation/WineD3DBaselineMigrationReceipt.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

struct WineRuntime;

// Places a native graphics stack's DLLs into a bottle's system32/syswow64 as one recoverable
// transaction (backups of the originals, a journal, rollback copies, a receipt written last),
// puts the bottle's own files back, and rebases or attests the Wine Direct3D baseline.
//
// Every operation is blocking and runs on the caller's thread. Every writer takes the one
// process-wide recursive activationLock() for its whole run and asks the caller's
// `isBottleIdle` before every live change, because a Windows program of the bottle may start
// at any moment. State lives only on disk, in <prefix>/.halvorn/graphics/.
namespace GraphicsStackActivator {

// Answers whether no Windows program of the bottle runs; callers pass the negation of
// LauncherUninstallActivity::isActive. May throw its own error, which is passed on.
using IdleCheck = std::function<bool(const Bottle&)>;
// Throws when the bottle's runtime binding the caller prepared no longer holds. Empty: absent.
using BindingCheck = std::function<void(const Bottle&)>;
// Test hook run before each destination is published or removed (0-based index, absolute URL).
using PublishHook = std::function<void(int, const std::filesystem::path&)>;
// Runs right before each single change recovery or rollback makes.
using LiveMutationGuard = std::function<void()>;

// ---- Records -------------------------------------------------------------------------------

// One destination of baseline.json: a file entry (all four fields) or an absent entry (path only).
struct BaselineEntry {
    std::string destinationRelativePath;
    std::optional<int64_t> originalByteCount;
    std::optional<std::string> originalSHA256;
    std::optional<std::string> backupRelativePath; // relative to .halvorn/graphics/

    bool operator==(const BaselineEntry&) const = default;
};

struct BaselineIndex {
    int schemaVersion = 1;
    std::vector<BaselineEntry> entries; // ascending by destinationRelativePath

    bool operator==(const BaselineIndex&) const = default;
};

// The plan of one destination of a transaction (in memory only); no source means removal.
struct PublishAction {
    std::string destinationRelativePath;
    std::optional<std::filesystem::path> source;
    std::optional<std::string> publishedSHA256;
};

struct TransactionTarget {
    std::string destinationRelativePath;
    bool previouslyExisted = false;
    std::optional<std::string> previousSHA256;
    std::optional<std::string> rollbackRelativePath; // relative to the transaction folder
    std::optional<std::string> publishedSHA256;

    bool operator==(const TransactionTarget&) const = default;
};

// activation-journal.json: written once before the first live change, removed after the last.
struct TransactionJournal {
    int schemaVersion = 2;
    std::string transactionID;
    std::string targetFingerprint;
    bool previousReceiptExisted = false;
    std::optional<std::string> previousReceiptRollbackRelativePath;
    bool previousBaselineExisted = false;
    std::optional<std::string> previousBaselineSHA256;
    std::optional<std::string> previousBaselineRollbackRelativePath;
    std::string targetBaselineSHA256;
    std::vector<TransactionTarget> targets;

    bool operator==(const TransactionJournal&) const = default;
};

// A retired winemetal.dll build this system once placed, known by digest and size together.
struct LegacyDXMTOrphanFingerprint {
    std::string sha256;
    int64_t byteCount = 0;
    bool operator==(const LegacyDXMTOrphanFingerprint&) const = default;
};

// Proof that a winemetal.dll nobody accounts for is this system's own.
struct LegacyDXMTOrphanWitness {
    std::string observedSHA256;
    GraphicsStackActivationFile target;
    bool operator==(const LegacyDXMTOrphanWitness&) const = default;
};

using LegacyFingerprintTable = std::map<std::string, std::vector<LegacyDXMTOrphanFingerprint>>;
using WitnessMap = std::map<std::string, LegacyDXMTOrphanWitness>;

// A baseline entry without its backup path, as the engine switcher reads it.
struct WineD3DBaselineEvidenceEntry {
    std::string destinationRelativePath;
    std::optional<int64_t> originalByteCount;
    std::optional<std::string> originalSHA256;
    bool operator==(const WineD3DBaselineEvidenceEntry&) const = default;
};

// JSON keys are the field names; absent optionals are left out. Decoding throws DecodingError.
void to_json(nlohmann::json& j, const BaselineEntry& value);
void from_json(const nlohmann::json& j, BaselineEntry& value);
void to_json(nlohmann::json& j, const BaselineIndex& value);
void from_json(const nlohmann::json& j, BaselineIndex& value);
void to_json(nlohmann::json& j, const TransactionTarget& value);
void from_json(const nlohmann::json& j, TransactionTarget& value);
void to_json(nlohmann::json& j, const TransactionJournal& value);
void from_json(const nlohmann::json& j, TransactionJournal& value);

// ---- Public operations ---------------------------------------------------------------------

// Makes the bottle hold exactly `stack`'s DLLs (dxmt, dxvk, dxvk-macos, vkd3d) from the given
// verified payloads and returns the receipt it holds afterwards. Nothing is written when the
// wanted state is already in place. After an error the bottle is as before, or (rollbackFailed
// only) the journal remains for the next operation's recovery.
GraphicsStackActivationReceipt activate(GraphicsStack stack, const Bottle& bottle,
                                        const std::optional<VerifiedGraphicsComponentPayload>& dxmt,
                                        const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                        const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
                                        const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton,
                                        const IdleCheck& isBottleIdle, const BindingCheck& validateBindingBeforeMutation = {});
// The same with the two test hooks; a given fingerprint table replaces the built-in one.
GraphicsStackActivationReceipt activateForTesting(
    GraphicsStack stack, const Bottle& bottle, const std::optional<VerifiedGraphicsComponentPayload>& dxmt,
    const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
    const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
    const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton, const IdleCheck& isBottleIdle,
    const PublishHook& beforePublishingFile, const BindingCheck& validateBindingBeforeMutation,
    const std::optional<LegacyFingerprintTable>& legacyDXMTOrphanFingerprints);

// Puts the bottle's own files back and removes activation.json, as one transaction.
void restoreBaseline(const Bottle& bottle, const IdleCheck& isBottleIdle,
                     const BindingCheck& validateBindingBeforeMutation = {});
void restoreBaselineForTesting(const Bottle& bottle, const IdleCheck& isBottleIdle,
                               const PublishHook& beforePublishingFile,
                               const BindingCheck& validateBindingBeforeMutation);

// Closes or rolls back an interrupted transaction; returns with a committed state or throws.
void recoverInterruptedTransactionIfNeeded(const Bottle& bottle, const IdleCheck& isBottleIdle,
                                           const BindingCheck& validateBindingBeforeMutation = {});

// DXMT's winemetal.dll in system32 and syswow64 with the payload's digests.
bool dxmtWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt);
bool ensureDXMTWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt,
                                 const IdleCheck& isBottleIdle, const BindingCheck& validateBindingBeforeMutation = {});
bool hasReceiptlessVerifiedDXMTOrphans(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt);
bool repairReceiptlessVerifiedDXMTOrphans(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt,
                                          const IdleCheck& isBottleIdle,
                                          const BindingCheck& validateBindingBeforeMutation = {});

// Rebases the baseline of a bottle with an active stack on its bound Wine 11 runtime's modules.
WineD3DBaselineMigrationResult migrateWineD3DBaseline(const Bottle& bottle, const WineRuntime& runtime,
                                                      const IdleCheck& isBottleIdle,
                                                      const BindingCheck& validateBindingBeforeMutation = {});
// Proves a restored baseline equals the runtime's own modules and records a migration receipt.
WineD3DBaselineMigrationResult attestRestoredWineD3DBaseline(const Bottle& bottle, const WineRuntime& runtime,
                                                             const std::string& runtimeWineVersion,
                                                             const IdleCheck& isBottleIdle,
                                                             const BindingCheck& validateBindingBeforeMutation);

// The validated receipt of a bottle whose files are all in place; none otherwise. Never throws.
std::optional<GraphicsStackActivationReceipt> receipt(const Bottle& bottle);
// Neither activation.json nor activation-journal.json exists.
bool isBaselineRestored(const Bottle& bottle);
std::vector<WineD3DBaselineEvidenceEntry> wineD3DBaselineEvidence(const std::string& baselineBytes,
                                                                  const Bottle& bottle);

std::filesystem::path receiptURL(const Bottle& bottle);
std::map<std::string, DLLOverrideMode> requiredDLLOverrides(GraphicsStack stack);
std::string requiredWINEDLLOVERRIDES(GraphicsStack stack);
std::string fingerprint(GraphicsStack stack, const std::vector<GraphicsStackActivationFile>& files,
                        const std::map<std::string, DLLOverrideMode>& requiredDLLOverrides,
                        const std::vector<GraphicsStackImplicitAbsentBaselineEvidence>& implicitAbsentBaselineEvidence,
                        int schemaVersion);
std::string dataSHA256(std::string_view bytes);

// ---- Guards and publication (shared by the whole subsystem) ---------------------------------

std::recursive_mutex& activationLock();
void validateBottle(const Bottle& bottle);
void validateMetadataPath(const Bottle& bottle);
void validateRegularFile(const std::filesystem::path& file, const std::filesystem::path& root);
void validateRealDirectory(const std::filesystem::path& folder, const std::filesystem::path& root);
bool isSymbolicLink(const std::filesystem::path& path);
void prepareRealContainedDirectories(const std::vector<std::filesystem::path>& folders,
                                     const std::filesystem::path& root);
// Copy beside the destination (fsynced), rename over it, fsync the folder.
void publishFileAtomically(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const std::optional<std::filesystem::path>& safeParentInside);
// Write-once: the first writer wins by hard link; an existing file must hold these bytes.
void publishImmutableData(const std::string& bytes, const std::filesystem::path& destination,
                          const std::filesystem::path& root);

// ---- Internals of the subsystem (exposed for its tests) -------------------------------------

std::string encodedJSONData(const nlohmann::json& value);
std::filesystem::path graphicsFolder(const Bottle& bottle);

// Journal and transaction folder.
bool isValidTransactionID(std::string_view text);
std::filesystem::path validatedTransactionRoot(const std::string& transactionID, const Bottle& bottle, bool create);
TransactionJournal prepareTransaction(const std::vector<PublishAction>& actions, const std::string& targetFingerprint,
                                      bool previousReceiptExists, const std::string& targetBaselineData,
                                      const Bottle& bottle);
void cleanup(const TransactionJournal& transaction, const Bottle& bottle);

// Inventories.
std::vector<GraphicsStackActivationFile> desiredFiles(GraphicsStack stack,
                                                      const std::optional<VerifiedGraphicsComponentPayload>& dxmt,
                                                      const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                                      const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
                                                      const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton);
std::vector<GraphicsStackActivationFile> dxmtFiles(const VerifiedGraphicsComponentPayload& payload);
std::vector<GraphicsStackActivationFile> dxvkMacOSFiles(const VerifiedGraphicsComponentPayload& payload);
std::vector<GraphicsStackActivationFile> dxvkFiles(const VerifiedGraphicsComponentPayload& payload,
                                                   const std::vector<std::string>& names);
std::vector<GraphicsStackActivationFile> vkd3dFiles(const VerifiedGraphicsComponentPayload& payload,
                                                    const std::vector<std::string>& names);
void validatePayload(const VerifiedGraphicsComponentPayload& payload, GraphicsComponentID expected);
GraphicsStackActivationFile activationFile(const VerifiedGraphicsComponentPayload& payload,
                                           const std::string& sourceRelativePath,
                                           const std::string& destinationRelativePath);
std::map<std::string, GraphicsComponentID> activeFileComponents(GraphicsStack stack);

// Baseline store.
BaselineIndex decodeBaseline(const std::string& bytes, const Bottle& bottle);
void ensureBaselineEntry(const std::string& destinationRelativePath, const Bottle& bottle, BaselineIndex& baseline,
                         bool persistIndex);
bool isAcceptableDestination(std::string_view destinationRelativePath);

// Recovery and rollback.
void recoverInterruptedTransaction(const Bottle& bottle, const LiveMutationGuard& beforeLiveMutation);
void rollback(const TransactionJournal& transaction, const Bottle& bottle, const LiveMutationGuard& beforeLiveMutation);
bool journalPublishedStateMatches(const TransactionJournal& journal, const Bottle& bottle);
void validateCurrentDestinations(const std::vector<std::string>& paths,
                                 const std::optional<GraphicsStackActivationReceipt>& previous,
                                 const BaselineIndex& baseline, const Bottle& bottle,
                                 const std::map<std::string, std::string>& allowedUnmanagedCurrentHashes,
                                 const std::map<std::string, std::set<std::string>>& allowedAlternateCurrentHashes,
                                 const std::set<std::string>& allowedMissingBaselinePaths);

// Receipt validation and readers.
void validateActivationReceipt(const GraphicsStackActivationReceipt& receipt);
bool receiptFilesMatchBottle(const GraphicsStackActivationReceipt& receipt, const Bottle& bottle);
GraphicsStackActivationReceipt decodeExistingReceipt(const std::string& bytes);

// Legacy VKD3D receipts.
const std::map<std::string, GraphicsComponentID>& legacyGlobalVKD3DFileComponents();
const std::map<std::string, GraphicsComponentID>& legacyPerExecutableVKD3DFileComponents();
const std::map<std::string, DLLOverrideMode>& legacyGlobalVKD3DOverrides();
bool isLegacyGlobalVKD3DReceipt(const GraphicsStackActivationReceipt& receipt);
bool isLegacyPerExecutableVKD3DReceipt(const GraphicsStackActivationReceipt& receipt);
void validateLegacyGlobalVKD3DReceipt(const GraphicsStackActivationReceipt& receipt,
                                      const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                      const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton);
void validateLegacyPerExecutableVKD3DReceipt(const GraphicsStackActivationReceipt& receipt,
                                             const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                             const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton);
void archiveLegacyGlobalVKD3DReceipt(const GraphicsStackActivationReceipt& receipt, const Bottle& bottle);
void archiveLegacyPerExecutableVKD3DReceipt(const GraphicsStackActivationReceipt& receipt, const Bottle& bottle);

// Implicit-absence evidence and DXMT orphan witnesses.
const LegacyFingerprintTable& knownRetiredHalvornDXMTOrphanFingerprints();
void validateImplicitAbsentBaselineEvidence(const std::vector<GraphicsStackImplicitAbsentBaselineEvidence>& evidence,
                                            const std::vector<GraphicsStackActivationFile>& files, GraphicsStack stack);
std::vector<GraphicsStackImplicitAbsentBaselineEvidence>
carriedImplicitAbsentEvidence(const std::optional<GraphicsStackActivationReceipt>& previous,
                              const BaselineIndex& baseline);
std::vector<GraphicsStackImplicitAbsentBaselineEvidence>
mergedImplicitAbsentEvidence(const std::vector<GraphicsStackImplicitAbsentBaselineEvidence>& carried,
                             const WitnessMap& verifiedLegacyDXMTOrphans,
                             const std::vector<GraphicsStackActivationFile>& desired, GraphicsStack stack,
                             const BaselineIndex& baseline);
WitnessMap verifiedLegacyDXMTOrphanWitnesses(GraphicsStack stack, const std::vector<GraphicsStackActivationFile>& desired,
                                             const std::optional<GraphicsStackActivationReceipt>& previous,
                                             const BaselineIndex& baseline, const Bottle& bottle,
                                             const LegacyFingerprintTable& legacyFingerprints);

// Baseline restore guard.
void validateWineD3DBaselineIsNotDXMT(const BaselineIndex& baseline, const GraphicsStackActivationReceipt& previous);

// WineD3D migration receipts and proofs.
struct RuntimeBuiltinSource {
    std::string destinationRelativePath;
    std::string relativePath;
    std::filesystem::path url;
};
std::optional<RuntimeBuiltinSource> runtimeWineBuiltinSource(std::string_view destination,
                                                             const std::filesystem::path& runtimeRoot);
bool matchingBaselineMigrationProofExists(const std::filesystem::path& receiptsFolder,
                                          const std::string& replacementBaselineSHA256,
                                          const std::string& runtimeWinePath, const std::string& runtimeWineSHA256,
                                          const std::string& runtimeWineserverSHA256,
                                          const std::vector<WineD3DBaselineMigrationFile>& inventoryFiles);
bool migrationFileInventoryIdentityMatches(const std::vector<WineD3DBaselineMigrationFile>& a,
                                           const std::vector<WineD3DBaselineMigrationFile>& b);
void requireNoInterruptedTransactionForBaselineMigration(const Bottle& bottle);

} // namespace GraphicsStackActivator
} // namespace kw
