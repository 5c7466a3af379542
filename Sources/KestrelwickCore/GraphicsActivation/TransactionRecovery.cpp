// Recovery of an interrupted transaction (close it when it had completed, else roll it back),
// the rollback itself, and the check of a bottle's current files shared by every transaction.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "Foundation/JSONCoding.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <exception>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

namespace {

using Kind = GraphicsStackActivatorError::Kind;

// A journal recovery cannot use blocks every graphics change of the bottle; say which file.
GraphicsStackActivatorError blocking(const std::string& detail, const fs::path& file) {
    // The detail comes first and the full path follows in brackets, so the user can find the file.
    // Recovery raises this for a journal it cannot read or accept and for a rollback that has lost
    // its copies.
    return GraphicsStackActivatorError::transactionFailed(
        detail + " (" + file.string() + " blocks graphics changes to this bottle until it is repaired)");
}

// Decides whether recovery may act on the journal at all. It runs before the transaction ID or a
// destination is used to build a path, so a journal that fails here leaves the bottle's files as
// they are. The rollback metadata of single targets is not looked at here; rollback() checks it
// when it reaches the target.
bool journalIsValid(const TransactionJournal& j) {
    if (j.schemaVersion != 2 || !isValidTransactionID(j.transactionID) || !isWellFormedDigest(j.targetBaselineSHA256))
        return false;
    // The flag and the two optional fields must agree: both present when a baseline existed, both
    // absent when none did. The copy's name has to be exactly previous-baseline.json, because
    // rollback() joins this field to the transaction folder.
    if (j.previousBaselineExisted) {
        if (!j.previousBaselineSHA256 || !isWellFormedDigest(*j.previousBaselineSHA256) ||
            j.previousBaselineRollbackRelativePath != std::optional<std::string>("previous-baseline.json"))
            return false;
    } else if (j.previousBaselineSHA256 || j.previousBaselineRollbackRelativePath) {
        return false;
    }
    // Destinations are later joined to the bottle's prefix for hashing, replacing and removing, so
    // one unacceptable path rejects the whole journal rather than just its target.
    for (const auto& target : j.targets)
        if (!isAcceptableDestination(target.destinationRelativePath)) return false;
    return true;
}

// Transaction folders no journal names (a preparation killed half-way) hold copies nobody
// will read; with no journal present, every folder under transactions/ is such a folder.
void pruneSettledTransactionFolders(const Bottle& bottle) {
    const fs::path transactions = graphicsFolder(bottle) / "transactions";
    if (!entryExists(transactions)) return;
    try {
        // remove_all below works on what lies under this folder, so it must be a real directory
        // inside the graphics folder. If it is not, pruning is skipped quietly, since leftovers
        // are no reason to stop a graphics change.
        validateRealDirectory(transactions, graphicsFolder(bottle));
    } catch (...) {
        return;
    }
    std::error_code ec;
    bool removed = false;
    // The loop runs on ec, so a folder that cannot be listed ends the walk without an exception.
    // Removals report into their own rec; sharing ec would let one folder that cannot be removed
    // end the walk early.
    for (fs::directory_iterator it(transactions, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rec;
        // A name that is not a transaction ID was not made by a transaction, and a link may lead
        // elsewhere; both stay where they are.
        if (!isValidTransactionID(it->path().filename().string()) || isSymbolicLink(it->path())) continue;
        fs::remove_all(it->path(), rec);
        removed = true;
    }
    // One sync after the walk covers the whole batch of removals.
    if (removed) syncFolder(transactions);
}

// An empty result means that nothing is at the path. Something that is there but fails
// validateRegularFile throws instead, so callers never mistake a link or folder for an absent
// file.
std::optional<std::string> presentDigest(const fs::path& path, const fs::path& root) {
    if (!itemExists(path)) return std::nullopt;
    validateRegularFile(path, root);
    return fileSHA256(path);
}

} // namespace

// Entry point for callers that hold no lock yet. It takes the activation lock and hands
// beginChange a guard that checks again that the bottle is idle and bound.
void recoverInterruptedTransactionIfNeeded(const Bottle& bottle, const IdleCheck& isBottleIdle,
                                           const BindingCheck& validateBindingBeforeMutation) try {
    std::lock_guard lock(activationLock());
    beginChange(bottle, isBottleIdle,
                [&] { requireIdleAndBound(bottle, isBottleIdle, validateBindingBeforeMutation); });
} catch (const fs::filesystem_error& error) {
    // This handler belongs to the whole function body, so the lock has already been released when
    // the error is translated.
    throw fileSystemFailure(error);
}

// Chooses between finishing and undoing. Without a journal there is nothing to recover and old
// folders are pruned. With one, the transaction counts as completed when the receipt carries its
// fingerprint and the files and baseline hold what it published; otherwise it is rolled back. This
// function takes no lock itself.
void recoverInterruptedTransaction(const Bottle& bottle, const LiveMutationGuard& beforeLiveMutation) {
    const fs::path graphics = graphicsFolder(bottle);
    const fs::path journalURL = graphics / "activation-journal.json";
    sweepTemporaryCopies(bottle);
    if (!itemExists(journalURL)) {
        pruneSettledTransactionFolders(bottle);
        return;
    }
    TransactionJournal journal;
    try {
        journal = jsoncoding::decodeDocument<TransactionJournal>(readRecordFile(journalURL, journalLimitBytes));
    } catch (const FileError& error) {
        throw blocking("cannot read interrupted journal: " + error.description(), journalURL);
    } catch (const DecodingError& error) {
        throw blocking("cannot read interrupted journal: " + error.description(), journalURL);
    }
    // From here on the ID, the destinations and the baseline fields are used without being checked
    // again in this function.
    if (!journalIsValid(journal)) throw blocking("the interrupted journal is invalid", journalURL);

    // Doubt leads to a rollback: no receipt, an unreadable one or one with another fingerprint
    // leaves this false.
    bool completed = false;
    if (itemExists(graphics / "activation.json")) {
        std::optional<GraphicsStackActivationReceipt> current;
        try {
            current = decodeExistingReceipt(readRecordFile(graphics / "activation.json", receiptLimitBytes));
        } catch (const FileError&) {
        } catch (const GraphicsStackActivatorError&) {
            // An unreadable or invalid receipt is not the transaction's: it rolls back.
        }
        // The fingerprint ties the receipt to this journal, and the state check shows that the
        // files really arrived. With two targets, a matching receipt and a second destination that
        // still holds its old bytes, the result is false and both targets are rolled back.
        if (current && current->fingerprint == journal.targetFingerprint)
            completed = journalPublishedStateMatches(journal, bottle);
    }
    if (completed) {
        cleanup(journal, bottle);
        return;
    }
    try {
        rollback(journal, bottle, beforeLiveMutation);
    } catch (const GraphicsStackActivatorError& error) {
        // These two failures are recognised by their text, so the strings must stay equal to the
        // ones thrown where the errors arise. A changed wording there would lose the hint about
        // which file blocks the bottle. Other errors pass through unchanged.
        if (error.kind() == Kind::transactionFailed && (error.first() == "transaction rollback bytes are missing" ||
                                                        error.first() == "the transaction directory is missing"))
            throw blocking(error.first(), journalURL);
        throw;
    }
    // Reached when rollback() returned normally. If it threw, cleanup is skipped and the journal
    // stays, so the next recovery can try again.
    cleanup(journal, bottle);
}

// Compares the disk with what the journal says was published, the baseline first and then the
// targets, and stops at the first difference. A wrong digest or wrong presence gives false, which
// leads to a rollback.
bool journalPublishedStateMatches(const TransactionJournal& journal, const Bottle& bottle) {
    const fs::path graphics = graphicsFolder(bottle);
    const fs::path baseline = graphics / "baseline.json";
    if (!itemExists(baseline)) return false;
    // An item that is not a regular file throws instead of giving false. Recovery does not catch
    // that, so it stops before it changes a destination.
    validateRegularFile(baseline, graphics);
    if (fileSHA256(baseline) != journal.targetBaselineSHA256) return false;
    for (const auto& target : journal.targets) {
        const fs::path destination = bottle.prefix / target.destinationRelativePath;
        // A target without a published digest is one where the transaction leaves no file, so here
        // the presence of a file is the mismatch.
        if (target.publishedSHA256) {
            if (!itemExists(destination)) return false;
            // A link or folder is never what a transaction published.
            validateRegularFile(destination, bottle.prefix);
            if (fileSHA256(destination) != *target.publishedSHA256) return false;
        } else if (itemExists(destination)) {
            return false;
        }
    }
    return true;
}

// Undoes the targets, then the receipt, then the baseline. Each step accepts a state that is
// already restored, so a rollback that was itself interrupted can be run again from the start.
// Before a live file is replaced or removed, its present content must be either the old or the
// published one; anything else is somebody else's change and throws.
void rollback(const TransactionJournal& transaction, const Bottle& bottle, const LiveMutationGuard& guard) {
    // The ID is checked here as well, because this function can be called with a journal that did
    // not pass through journalIsValid.
    if (!isValidTransactionID(transaction.transactionID))
        throw GraphicsStackActivatorError::transactionFailed("the transaction identifier is unsafe");
    const fs::path folder = validatedTransactionRoot(transaction.transactionID, bottle, false);
    const fs::path graphics = graphicsFolder(bottle);

    // The last target is undone first. A failure half-way leaves later targets restored and
    // earlier ones still published, a mix that the check below accepts on the next run.
    for (auto it = transaction.targets.rbegin(); it != transaction.targets.rend(); ++it) {
        const auto& target = *it;
        const auto& path = target.destinationRelativePath;
        const fs::path destination = bottle.prefix / path;
        const auto current = presentDigest(destination, bottle.prefix);
        // With old digest A and published digest B, a destination holding A or B, or nothing at
        // all, may be handled; one holding C is refused. When there was no old digest, the first
        // comparison is true for any present file, so B alone passes.
        if (current && current != target.previousSHA256 && current != target.publishedSHA256)
            throw GraphicsStackActivatorError::destinationModified(path);
        // Nothing was here before the transaction, so absence is the restored state and the guard
        // is not even asked.
        if (!target.previouslyExisted) {
            if (current) {
                guard();
                removeDurably(destination);
            }
            continue;
        }
        // Both values are dereferenced below, and the journal check does not cover them.
        if (!target.rollbackRelativePath || !target.previousSHA256)
            throw GraphicsStackActivatorError::transactionFailed("rollback metadata is incomplete for " + path);
        // A destination still holding what it held needs no copy; the copy of one that changed is
        // verified before it is used (a copy set aside as a second name of a backup fails here
        // only when it is needed).
        if (current == target.previousSHA256) continue;
        const fs::path copy = folder / *target.rollbackRelativePath;
        bool copyIntact = false;
        try {
            validateRegularFile(copy, folder);
            copyIntact = fileSHA256(copy) == *target.previousSHA256;
        } catch (const GraphicsStackActivatorError& error) {
            // An unsafe item keeps its own error, since it says more than a changed copy would.
            // Other failures, such as a copy that is gone, leave copyIntact false and are reported
            // together just below.
            if (error.kind() == Kind::unsafeBottleItem) throw;
        } catch (...) {
        }
        if (!copyIntact) throw GraphicsStackActivatorError::transactionFailed("rollback bytes changed for " + path);
        // The guard comes after the slow hashing and directly before the write, so as little time
        // as possible passes between its answer and the change.
        guard();
        publishFileAtomically(copy, destination, std::nullopt);
        // The destination is hashed again after publishing, so the step counts as done on the
        // evidence of the file itself.
        if (fileSHA256(destination) != *target.previousSHA256)
            throw GraphicsStackActivatorError::transactionFailed("rollback publish changed for " + path);
    }

    const fs::path receiptFile = graphics / "activation.json";
    // Returns normally when the receipt on disk carries this transaction's fingerprint and throws
    // otherwise. Callers rely on that: what follows the call overwrites or removes the receipt.
    const auto unrelatedOrOurs = [&] {
        GraphicsStackActivationReceipt decoded;
        try {
            decoded = jsoncoding::decodeDocument<GraphicsStackActivationReceipt>(
                readRecordFile(receiptFile, receiptLimitBytes));
        } catch (const DecodingError& error) {
            throw GraphicsStackActivatorError::invalidExistingReceipt(error.description());
        }
        if (decoded.fingerprint != transaction.targetFingerprint)
            throw GraphicsStackActivatorError::invalidExistingReceipt("an unrelated receipt appeared during rollback");
    };
    if (transaction.previousReceiptExisted) {
        if (!transaction.previousReceiptRollbackRelativePath)
            throw GraphicsStackActivatorError::transactionFailed("previous activation receipt backup is missing");
        const fs::path copy = folder / *transaction.previousReceiptRollbackRelativePath;
        validateRegularFile(copy, folder);
        // The wanted digest is taken from the copy. Both the test for an already restored receipt
        // and the test after publishing compare against it.
        const std::string previous = fileSHA256(copy);
        bool restore = true;
        // Three cases: no receipt means restore it, the old bytes mean there is nothing to do, and
        // other bytes must belong to this transaction before they are replaced.
        if (itemExists(receiptFile)) {
            validateRegularFile(receiptFile, graphics);
            if (fileSHA256(receiptFile) == previous) {
                restore = false;
            } else {
                unrelatedOrOurs();
            }
        }
        if (restore) {
            guard();
            publishFileAtomically(copy, receiptFile, std::nullopt);
            if (fileSHA256(receiptFile) != previous)
                throw GraphicsStackActivatorError::transactionFailed(
                    "the previous activation receipt was not restored byte-for-byte");
        }
    } else if (itemExists(receiptFile)) {
        // There was no receipt before, so the one present may go, but not until it has proved to
        // be this transaction's own.
        unrelatedOrOurs();
        guard();
        removeDurably(receiptFile);
    }

    const fs::path baseline = graphics / "baseline.json";
    if (transaction.previousBaselineExisted) {
        if (!transaction.previousBaselineSHA256 || !transaction.previousBaselineRollbackRelativePath)
            throw GraphicsStackActivatorError::transactionFailed("previous baseline rollback metadata is missing");
        const fs::path copy = folder / *transaction.previousBaselineRollbackRelativePath;
        validateRegularFile(copy, folder);
        // Unlike the copies of targets, this one is verified before the present baseline is looked
        // at, so it must be intact even when the baseline turns out to need no restoring.
        if (fileSHA256(copy) != *transaction.previousBaselineSHA256)
            throw GraphicsStackActivatorError::transactionFailed("baseline rollback bytes changed");
        if (!itemExists(baseline)) throw GraphicsStackActivatorError::invalidBaseline("baseline disappeared during rollback");
        validateRegularFile(baseline, graphics);
        const std::string current = fileSHA256(baseline);
        // This return leaves the whole function, which works because the baseline is the last
        // step. A step added after this block would be skipped here.
        if (current == *transaction.previousBaselineSHA256) return;
        // With old digest A and target digest B, A has returned above, B goes on to be replaced,
        // and C throws because something outside the transaction wrote it.
        if (current != transaction.targetBaselineSHA256)
            throw GraphicsStackActivatorError::invalidBaseline("baseline changed outside the active transaction");
        guard();
        publishFileAtomically(copy, baseline, std::nullopt);
        if (fileSHA256(baseline) != *transaction.previousBaselineSHA256)
            throw GraphicsStackActivatorError::transactionFailed("the previous baseline was not restored byte-for-byte");
    } else if (itemExists(baseline)) {
        validateRegularFile(baseline, graphics);
        // The transaction created the baseline, so it is removed on rollback, provided it still
        // has exactly the bytes the transaction wrote.
        if (fileSHA256(baseline) != transaction.targetBaselineSHA256)
            throw GraphicsStackActivatorError::invalidBaseline("a foreign baseline appeared during rollback");
        guard();
        removeDurably(baseline);
        if (entryExists(baseline))
            throw GraphicsStackActivatorError::transactionFailed("the transaction-created baseline was not removed");
    }
}

// The form for callers that need just the verdict. It passes no observed digests, so the
// destinations that are present are hashed from disk, and it drops the resulting map.
void validateCurrentDestinations(const std::vector<std::string>& paths,
                                 const std::optional<GraphicsStackActivationReceipt>& previous,
                                 const BaselineIndex& baseline, const Bottle& bottle,
                                 const std::map<std::string, std::string>& unmanaged,
                                 const std::map<std::string, std::set<std::string>>& alternates,
                                 const std::set<std::string>& allowedMissing) {
    checkedCurrentDestinations(paths, previous, baseline, bottle, unmanaged, alternates, allowedMissing, {});
}

// For each path, works out which digests are acceptable and whether a file must be there, then
// compares that with the disk. The result maps the destinations that hold a file to their digests;
// a path that is rightly absent has no entry in it.
std::map<std::string, std::string>
detail::checkedCurrentDestinations(const std::vector<std::string>& paths,
                                   const std::optional<GraphicsStackActivationReceipt>& previous,
                                   const BaselineIndex& baseline, const Bottle& bottle,
                                   const std::map<std::string, std::string>& unmanaged,
                                   const std::map<std::string, std::set<std::string>>& alternates,
                                   const std::set<std::string>& allowedMissing,
                                   const std::map<std::string, std::string>& observed) {
    // Walked in order up to the first destination that fails a check of its kind or presence;
    // the ones before it are then hashed together and compared in order, so the error is the
    // one a walk hashing file by file would meet first.
    struct Present {
        std::string path;
        std::set<std::string> allowed; // digests accepted at this destination
    };
    std::vector<Present> present;
    std::exception_ptr failure;
    for (const auto& path : paths) {
        try {
            const GraphicsStackActivationFile* file = nullptr;
            if (previous)
                for (const auto& f : previous->files)
                    if (f.destinationRelativePath == path) {
                        file = &f;
                        break;
                    }
            const BaselineEntry* entry = nullptr;
            for (const auto& e : baseline.entries)
                if (e.destinationRelativePath == path) {
                    entry = &e;
                    break;
                }
            // A destination needs a baseline entry, otherwise nothing tells how to restore it.
            // Paths in allowedMissing are excused from this.
            if (!entry && !allowedMissing.count(path))
                throw GraphicsStackActivatorError::invalidBaseline("missing " + path);
            // The receipt wins over the baseline: a file it lists should hold what activation
            // published, and other files should hold their original. The value stays empty when
            // the chosen record has no digest, meaning no file is expected.
            std::optional<std::string> expected;
            if (file) {
                expected = file->sha256;
            } else if (entry) {
                expected = entry->originalSHA256;
            }
            std::set<std::string> allowed;
            // The set is copied because the expected digest is added to it, and the caller's
            // alternates must not change.
            if (auto it = alternates.find(path); it != alternates.end()) allowed = it->second;
            if (expected) allowed.insert(*expected);
            const fs::path destination = bottle.prefix / path;
            const bool exists = itemExists(destination);
            if (!expected && exists) {
                // No record expects this file, but the caller knows it under a digest of its own.
                // That digest alone is accepted, without the alternates.
                if (auto it = unmanaged.find(path); it != unmanaged.end()) {
                    validateRegularFile(destination, bottle.prefix);
                    present.push_back({path, {it->second}});
                    continue;
                }
            }
            // A file must be present exactly when some digest is allowed. With allowed {A} and no
            // file, false != true throws; with nothing allowed and a file present, true != false
            // throws; with nothing allowed and no file, the path passes.
            if (exists != !allowed.empty()) throw GraphicsStackActivatorError::destinationModified(path);
            if (exists) {
                validateRegularFile(destination, bottle.prefix);
                present.push_back({path, std::move(allowed)});
            }
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    std::vector<fs::path> toHash;
    // Digests the caller has already observed are taken as they are, which saves reading those
    // files a second time.
    for (const auto& p : present)
        if (!observed.count(p.path)) toHash.push_back(bottle.prefix / p.path);
    const auto hashed = fileSHA256s(toHash);
    std::map<std::string, std::string> digests;
    size_t next = 0;
    for (const auto& p : present) {
        const auto seen = observed.find(p.path);
        // This walk must skip the same paths as the loop that filled toHash, or the digests would
        // shift. With a, b and c present and b observed, toHash is a and c: a takes hashed[0], b
        // the observed digest and c hashed[1].
        const std::string& digest = seen != observed.end() ? seen->second : hashed[next++];
        if (!p.allowed.count(digest)) throw GraphicsStackActivatorError::destinationModified(p.path);
        digests[p.path] = digest;
    }
    if (failure) std::rethrow_exception(failure);
    return digests;
}

} // namespace kw::GraphicsStackActivator
