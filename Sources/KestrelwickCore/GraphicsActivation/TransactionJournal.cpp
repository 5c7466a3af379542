// The journal and transaction folder: everything a transaction will replace is copied aside
// and the journal written (and flushed) before the first live change.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "Foundation/UUID.hpp"
#include "Foundation/StepBoundary.hpp"

#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

// Sets up the way back from a change to live files, and clears it away once it is no longer
// needed. Preparation creates a folder named by a fresh transaction ID, sets aside the files about
// to be replaced together with the old receipt and baseline, and writes the journal last. Cleanup
// goes the other way, journal first and folder second, so an interruption leaves a stray folder
// and not a journal without its copies. Because the ID becomes a folder name, both directions go
// through validatedTransactionRoot, which accepts only the strict form tested here.
bool isValidTransactionID(std::string_view text) {
    if (text.size() != 36) return false;
    if (text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Hyphens at these positions give groups of 8, 4, 4, 4 and 12 hex digits, and 32 digits
        // plus 4 hyphens make the required 36 characters. Both letter cases pass.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// With create set, each missing level is made and its parent flushed, so that the new entry
// survives a crash. Without it, a missing level throws transactionFailed, a kind cleanup relies on
// to recognise a folder that has gone. Existing and new folders alike must pass
// validateRealDirectory.
fs::path validatedTransactionRoot(const std::string& transactionID, const Bottle& bottle, bool create) {
    if (!isValidTransactionID(transactionID))
        throw GraphicsStackActivatorError::transactionFailed("the transaction identifier is unsafe");
    validateMetadataPath(bottle);
    const fs::path graphicsRoot = resolved(graphicsFolder(bottle));
    const fs::path transactions = graphicsFolder(bottle) / "transactions";
    if (!entryExists(transactions)) {
        if (!create) throw GraphicsStackActivatorError::transactionFailed("the transaction directory is missing");
        fs::create_directory(transactions);
        syncFolder(graphicsFolder(bottle));
    }
    validateRealDirectory(transactions, graphicsRoot);
    const fs::path folder = transactions / transactionID;
    if (!entryExists(folder)) {
        if (!create) throw GraphicsStackActivatorError::transactionFailed("transaction rollback bytes are missing");
        fs::create_directory(folder);
        syncFolder(transactions);
    }
    validateRealDirectory(folder, transactions);
    return folder;
}

namespace {

TransactionJournal prepareInto(const fs::path& folder, const std::string& transactionID,
                               const std::vector<PublishAction>& actions, const std::string& targetFingerprint,
                               bool previousReceiptExists, const std::string& targetBaselineData, const Bottle& bottle,
                               const std::map<std::string, std::string>& observed,
                               const std::map<std::string, fs::path>& sameBytes) {
    TransactionJournal journal;
    journal.schemaVersion = 2;
    journal.transactionID = transactionID;
    journal.targetFingerprint = targetFingerprint;
    std::vector<std::pair<fs::path, fs::path>> copies; // what is copied aside, and where
    struct Link {
        fs::path destination, backup, aside;
    };
    std::vector<Link> links; // what may be set aside as a link to a file in sameBytes
    std::vector<fs::path> toHash;
    for (const auto& action : actions) {
        const fs::path destination = bottle.prefix / action.destinationRelativePath;
        TransactionTarget target;
        target.destinationRelativePath = action.destinationRelativePath;
        target.publishedSHA256 = action.publishedSHA256;
        if (itemExists(destination)) {
            validateRegularFile(destination, bottle.prefix);
            target.previouslyExisted = true;
            // A digest the caller has already taken is used as it is, which saves a second read;
            // other existing files are queued and hashed together after the loop.
            if (auto seen = observed.find(action.destinationRelativePath); seen != observed.end()) {
                target.previousSHA256 = seen->second;
            } else {
                toHash.push_back(destination);
            }
            target.rollbackRelativePath = "rollback/" + action.destinationRelativePath;
            const auto same = sameBytes.find(action.destinationRelativePath);
            // At this point a digest is present only if it came from observed, so a file still
            // waiting to be hashed is copied even when sameBytes names a backup for it.
            if (target.previousSHA256 && same != sameBytes.end()) {
                links.push_back({destination, same->second, folder / *target.rollbackRelativePath});
            } else {
                copies.emplace_back(destination, folder / *target.rollbackRelativePath);
            }
        }
        journal.targets.push_back(std::move(target));
    }
    const auto hashed = fileSHA256s(toHash);
    // Digests come back in the order the files were queued, and the targets are walked in that
    // same order. If the first target was observed, the second did not exist and the third was
    // queued, the only digest goes to the third.
    size_t next = 0;
    for (auto& target : journal.targets)
        if (target.previouslyExisted && !target.previousSHA256) target.previousSHA256 = hashed[next++];
    const fs::path graphics = graphicsFolder(bottle);
    journal.previousReceiptExisted = previousReceiptExists;
    if (previousReceiptExists) {
        copies.emplace_back(graphics / "activation.json", folder / "previous-activation.json");
        journal.previousReceiptRollbackRelativePath = "previous-activation.json";
    }
    // A destination that still holds the bytes of its verified backup is set aside as a second
    // name of that backup: backups are never written after they are verified, and the rollback
    // verifies what it restores from, as it does a copy. Where no link can be made, a copy.
    std::set<fs::path> linkFolders;
    for (const auto& link : links) {
        // The parent folders must exist before the link call, which does not create them.
        fs::create_directories(link.aside.parent_path());
        StepBoundary::reach("activation.copy");
        if (::link(link.backup.c_str(), link.aside.c_str()) == 0) {
            linkFolders.insert(link.aside.parent_path());
        } else {
            copies.emplace_back(link.destination, link.aside);
        }
    }
    // All copies flushed together (publishFilesAtomically); the folders between them and the
    // transaction folder are flushed below, the transaction folder last, before the journal.
    publishFilesAtomically(copies, std::nullopt);
    std::set<fs::path> between;
    // For a copy at rollback/drive_c/windows/system32/d3d11.dll the walk collects windows, drive_c
    // and rollback, then stops at the transaction folder. A copy directly inside that folder, such
    // as previous-activation.json, starts one level above it, and the length test ends the walk at
    // once instead of letting it climb to the root.
    for (const auto& [original, copy] : copies)
        for (fs::path up = copy.parent_path().parent_path(); up != folder && up.string().size() > folder.string().size();
             up = up.parent_path())
            between.insert(up);
    for (const auto& linkFolder : linkFolders)
        for (fs::path up = linkFolder.parent_path(); up != folder && up.string().size() > folder.string().size();
             up = up.parent_path())
            between.insert(up);
    // Folders that received links are flushed here themselves, since the links were made outside
    // publishFilesAtomically.
    std::vector<fs::path> toSync(linkFolders.begin(), linkFolders.end());
    toSync.insert(toSync.end(), between.begin(), between.end());
    syncFolders(toSync);
    if (itemExists(graphics / "baseline.json")) {
        // The baseline is read once, and both its copy and its recorded digest come from those
        // bytes. The copy is then hashed from disk, so a bad write stops the transaction before
        // the journal exists.
        const std::string bytes = readRecordFile(graphics / "baseline.json", baselineLimitBytes);
        const fs::path copy = folder / "previous-baseline.json";
        writeAtomically(copy, bytes);
        validateRegularFile(copy, folder);
        if (fileSHA256(copy) != dataSHA256(bytes))
            throw GraphicsStackActivatorError::transactionFailed(
                "baseline rollback bytes changed while preparing the transaction");
        journal.previousBaselineExisted = true;
        journal.previousBaselineSHA256 = dataSHA256(bytes);
        journal.previousBaselineRollbackRelativePath = "previous-baseline.json";
    }
    journal.targetBaselineSHA256 = dataSHA256(targetBaselineData);
    syncFolder(folder);
    fs::create_directories(graphics);
    // The journal is what makes the transaction visible to recovery: written last, flushed.
    writeAtomically(graphics / "activation-journal.json", encodedJSONData(journal));
    return journal;
}

} // namespace

// Passes no known digests and no backups, so every existing destination is hashed and copied,
// never linked.
TransactionJournal prepareTransaction(const std::vector<PublishAction>& actions, const std::string& targetFingerprint,
                                      bool previousReceiptExists, const std::string& targetBaselineData,
                                      const Bottle& bottle) {
    return detail::prepareTransaction(actions, targetFingerprint, previousReceiptExists, targetBaselineData, bottle, {},
                                      {});
}

// Both maps are keyed by destination path relative to the bottle prefix. An entry in sameBytes
// promises that the destination holds the same bytes as that backup; this is not checked again
// here.
TransactionJournal detail::prepareTransaction(const std::vector<PublishAction>& actions,
                                              const std::string& targetFingerprint, bool previousReceiptExists,
                                              const std::string& targetBaselineData, const Bottle& bottle,
                                              const std::map<std::string, std::string>& observed,
                                              const std::map<std::string, fs::path>& sameBytes) {
    const std::string transactionID = newUUIDString();
    const fs::path folder = validatedTransactionRoot(transactionID, bottle, true);
    try {
        return prepareInto(folder, transactionID, actions, targetFingerprint, previousReceiptExists,
                           targetBaselineData, bottle, observed, sameBytes);
    } catch (...) {
        // No journal names this folder: its copies are of no use to anyone, so they go now.
        std::error_code ec;
        // If a journal is present despite the failure, the folder stays, because that journal may
        // depend on its copies. The error code keeps a failed removal from replacing the exception
        // rethrown below.
        if (!entryExists(graphicsFolder(bottle) / "activation-journal.json") && !isSymbolicLink(folder))
            fs::remove_all(folder, ec);
        throw;
    }
}

void cleanup(const TransactionJournal& transaction, const Bottle& bottle) {
    fs::path folder;
    bool folderMissing = false;
    try {
        folder = validatedTransactionRoot(transaction.transactionID, bottle, false);
    } catch (const GraphicsStackActivatorError& error) {
        // A settled transaction whose folder has gone needs no copies; its journal must not
        // outlive it and block the bottle. Anything unsafe is left alone.
        if (error.kind() != GraphicsStackActivatorError::Kind::transactionFailed ||
            !isValidTransactionID(transaction.transactionID))
            return;
        // The ID is tested again above because a malformed one also throws transactionFailed and
        // would otherwise pass for a missing folder.
        folderMissing = true;
    } catch (...) {
        return;
    }
    const fs::path journal = graphicsFolder(bottle) / "activation-journal.json";
    try {
        if (entryExists(journal)) removeDurably(journal);
    } catch (...) {
        // While the journal may still be on disk, the folder has to stay, since the journal refers
        // to the copies in it.
        return;
    }
    // The folder variable is still empty in this case, as validatedTransactionRoot threw before
    // returning a path, so there is nothing to remove or flush.
    if (folderMissing) return;
    std::error_code ec;
    StepBoundary::reach("activation.remove");
    // A removal error is ignored: with the journal gone, whatever remains is only leftover data.
    fs::remove_all(folder, ec);
    syncFolder(folder.parent_path());
}

} // namespace kw::GraphicsStackActivator
