#pragma once

// Small file helpers shared by the files of this folder; private to it.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw::GraphicsStackActivator::detail {

// Lexically normal form without a trailing separator ("." and ".." folded, links kept).
std::filesystem::path standardized(const std::filesystem::path& path);
// Standardised, then every symbolic link resolved as far as the path exists.
std::filesystem::path resolved(const std::filesystem::path& path);
// True when the resolved item lies strictly beneath the resolved root.
bool strictlyInside(const std::filesystem::path& item, const std::filesystem::path& root);

// Existence following links: a dangling link counts as absent.
bool itemExists(const std::filesystem::path& path);
// Existence of the entry itself: a dangling link counts as present.
using ::kw::entryExists;
// Size from the item's attributes (links followed); throws the file system's error.
int64_t fileSize(const std::filesystem::path& path);

std::string fileSHA256(const std::filesystem::path& file);
// fileSHA256 of each file, in their order, hashed side by side on a few threads; the first
// failing file in list order decides the error.
std::vector<std::string> fileSHA256s(const std::vector<std::filesystem::path>& files);

// The most readRecordFile takes in for each record of this folder. A receipt, journal or
// baseline lists a few dozen DLLs and a migration proof a few dozen modules, some kilobytes
// each: anything near these sizes was not written here.
constexpr std::size_t receiptLimitBytes = 1024 * 1024;
constexpr std::size_t journalLimitBytes = 1024 * 1024;
constexpr std::size_t baselineLimitBytes = 1024 * 1024;
constexpr std::size_t migrationReceiptLimitBytes = 1024 * 1024;
// kestrelwick.json holds one path and two dates.
constexpr std::size_t bottleMetadataLimitBytes = 64 * 1024;

// Atomic write of a record (temporary file, fsync, rename, fsync of the folder).
void writeAtomically(const std::filesystem::path& destination, const std::string& bytes);
// Removes one file or link and makes the removal durable. Throws the file system's error.
void removeDurably(const std::filesystem::path& path);
// fsync of a folder, so renames and removals inside it survive a power loss.
void syncFolder(const std::filesystem::path& folder);

// Called with the index of each copy and its digest, in order, before any is moved into place;
// throws to stop the publication.
using CopyCheck = std::function<void(std::size_t, const std::string&)>;
// publishFileAtomically for several files at once: each copy written, all flushed together
// (and hashed for `checkCopy` when given), then all moved into place and each folder flushed once.
void publishFilesAtomically(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& sourcesAndDestinations,
                            const std::optional<std::filesystem::path>& safeParentInside,
                            const CopyCheck& checkCopy = {});
// ensureBaselineEntry for several destinations, their backups published together; the index is
// not written. Returns the digest read at each destination given an entry here (by relative path).
std::map<std::string, std::string> ensureBaselineEntries(const std::vector<std::string>& destinationRelativePaths,
                                                         const Bottle& bottle, BaselineIndex& baseline);

// validateCurrentDestinations, where a destination's digest is taken from `observed` when given
// there (read moments before in the same locked step, nothing between that writes to it) instead
// of being read again. Returns the digest of every destination it found present.
std::map<std::string, std::string>
checkedCurrentDestinations(const std::vector<std::string>& paths,
                           const std::optional<GraphicsStackActivationReceipt>& previous, const BaselineIndex& baseline,
                           const Bottle& bottle, const std::map<std::string, std::string>& allowedUnmanagedCurrentHashes,
                           const std::map<std::string, std::set<std::string>>& allowedAlternateCurrentHashes,
                           const std::set<std::string>& allowedMissingBaselinePaths,
                           const std::map<std::string, std::string>& observed);

// prepareTransaction, where the digest of a destination to set aside is taken from `observed`
// when given there (checked moments before in the same locked step) instead of being read again,
// and a destination with such a digest is set aside as a hard link to its entry in `sameBytes`: a
// verified, never rewritten file holding those same bytes (a copy where no link can be made).
TransactionJournal prepareTransaction(const std::vector<PublishAction>& actions, const std::string& targetFingerprint,
                                      bool previousReceiptExists, const std::string& targetBaselineData,
                                      const Bottle& bottle, const std::map<std::string, std::string>& observed,
                                      const std::map<std::string, std::filesystem::path>& sameBytes);

// Removes temporary copies a killed process may have left beside destinations.
void sweepTemporaryCopies(const Bottle& bottle);

constexpr std::string_view system32Prefix = "drive_c/windows/system32/";
constexpr std::string_view syswow64Prefix = "drive_c/windows/syswow64/";

// The description of an error, with the path for a file-system error.
std::string errorText(const std::exception& error);

// What a public operation throws for a file-system error from below (the helpers here and the
// standard library's file functions throw filesystem_error): the component's own error, with
// errorText's text.
GraphicsStackActivatorError fileSystemFailure(const std::filesystem::filesystem_error& error);

// Throws bottleBusy when the caller's idle test answers false (its own error passes on).
void requireIdle(const Bottle& bottle, const IdleCheck& isBottleIdle);
// The idle test, then the caller's binding check when given.
void requireIdleAndBound(const Bottle& bottle, const IdleCheck& isBottleIdle, const BindingCheck& binding);
// The wrapper start shared by every writer: idle test, bottle check, then recovery of an
// interrupted transaction whose guard is `recoveryGuard`. The caller holds the activation lock.
void beginChange(const Bottle& bottle, const IdleCheck& isBottleIdle, const LiveMutationGuard& recoveryGuard);

// Publishes or removes each planned destination in order (hook, idle test and binding check
// before each), hashing every copy before the first is moved into place; a mismatch fails with
// transactionFailed `mismatchText` + the destination.
void publishActions(const std::vector<PublishAction>& actions, const Bottle& bottle, const PublishHook& hook,
                    const IdleCheck& isBottleIdle, const BindingCheck& binding, const std::string& mismatchText);
// Runs `body` with the transaction's journal in place; on failure rolls back (idle guard only)
// and cleans up, or reports rollbackFailed and keeps the journal when the rollback fails.
template <typename Body>
auto withRollback(const TransactionJournal& journal, const Bottle& bottle, const IdleCheck& isBottleIdle, Body&& body) {
    try {
        return body();
    } catch (const std::exception& original) {
        try {
            rollback(journal, bottle, [&] { requireIdle(bottle, isBottleIdle); });
        } catch (const std::exception& rollbackError) {
            throw GraphicsStackActivatorError::rollbackFailed(errorText(original), errorText(rollbackError));
        }
        cleanup(journal, bottle);
        throw;
    }
}

// The runtime the bottle's kestrelwick.json records when it names an executable wine; none
// otherwise (missing, unreadable or undecodable file, a path that is not executable).
std::optional<WineRuntime> recordedRuntime(const Bottle& bottle);

// "\" turned into "/" and lower-cased.
std::string foldedPath(std::string_view path);
bool isWellFormedDigest(std::string_view text);

} // namespace kw::GraphicsStackActivator::detail
