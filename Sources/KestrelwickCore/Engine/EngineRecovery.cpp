/*
 * Brings the engine folders back to a settled state after an update or rollback was cut short, and
 * performs the rollback itself. Recovery compares the revision markers in the folders with a
 * journal file and the recorded state to tell how far the work got. A rollback writes its journal
 * before the first rename and the state after the health check, so the state write decides whether
 * recovery reverses the swap or accepts it. recoverIfNeeded and rollback take the engine lock
 * once; the recovery methods they call expect it to be held.
 */
#include "Foundation/FileSystem.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Engine/EngineFileHelpers.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Engine/EngineUpdateManager.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/UUID.hpp"

namespace fs = std::filesystem;

namespace kw {

using namespace enginefiles;

namespace {

// Equal only when both revisions could be read and their texts agree.
bool same(const std::optional<std::string>& a, const std::string& b) { return a && *a == b; }

// Recovery rejects a journal whose swap name lacks this prefix. The sweep of abandoned folders
// does not list it, so a swap folder is left to the journal cases.
constexpr char swapPrefix[] = ".engine-rollback-swap-";

} // namespace

void EngineUpdateManager::recoverIfNeeded(const Log& log) {
    withExclusiveLock([&] { recoverInterruptedTransaction(log); });
}

// Reads the stage from three markers: active, slot, swap. With from = A and to = B, a rollback
// passes through (A, B, none), (none, B, A), (B, none, A) and (B, A, none). An uncommitted stage
// is led back to (A, B, none); a mix that fits no case throws and leaves the journal in place.
void EngineUpdateManager::recoverRollbackTransaction(const Log& log) {
    const auto text = readFileIfReadable(pendingRollbackURL(), storedRecordLimitBytes);
    if (!text) return;
    EnginePendingRollback journal;
    try {
        // An undecodable journal raises no error, but its file stays, so
        // recoverInterruptedTransaction keeps the working folders.
        journal = EnginePendingRollback::decode(*text);
    } catch (const std::exception&) {
        return; // left where it is
    }
    // The name is joined to the runtime folder and the result is renamed, so it must be a single
    // path component.
    if (!journal.swapName.starts_with(swapPrefix) || journal.swapName.find('/') != std::string::npos ||
        journal.swapName.find("..") != std::string::npos || journal.swapName.find('\0') != std::string::npos) {
        throw EngineUpdateError::transactionFailed("invalid rollback journal");
    }
    const fs::path active = activeEngineRoot();
    const fs::path slot = previousEngineRoot();
    const fs::path swap = runtimeFolder() / journal.swapName;
    const auto aR = revision(active);
    const auto pR = revision(slot);
    const auto sR = revision(swap);
    const auto state = currentState();
    const std::string& from = journal.fromRevision;
    const std::string& to = journal.toRevision;

    auto attempt = [&](const std::function<void()>& steps) {
        try {
            steps();
        } catch (const EngineUpdateError&) {
            throw;
        } catch (const std::exception& error) {
            throw EngineUpdateError::transactionFailed("rollback recovery failed: " + describe(error));
        }
    };
    auto deleteJournal = [&] { files::remove(pendingRollbackURL()); };

    // (B, A, none) with a state that already names B is a committed rollback whose journal
    // outlived it. Without the state test it would look like the last case, which reverses the
    // swap.
    if (state && state->active.revision == to && same(aR, to) && same(pR, from)) {
        removeQuietly(pendingRollbackURL());
        return;
    }
    // A recovery that was itself interrupted while it reversed a finished rollback (the last
    // case below) left the engines half-way back; finish putting `from` back in place.
    if (!aR && same(pR, from) && same(sR, to)) {
        log("Recovering an interrupted engine rollback\u2026");
        attempt([&] {
            move(slot, active);
            StepBoundary::reach("recover.rollback.swapped");
            move(swap, slot);
            StepBoundary::reach("recover.rollback.restored");
            deleteJournal();
        });
        return;
    }
    // One rename further on: `from` is active again and `to` still waits in the swap folder.
    if (same(aR, from) && !pR && same(sR, to)) {
        log("Recovering an interrupted engine rollback\u2026");
        attempt([&] {
            move(swap, slot);
            StepBoundary::reach("recover.rollback.restored");
            deleteJournal();
        });
        return;
    }
    // The marker is also none when it cannot be read. Something is moved here only if the other
    // two markers show that just the first rename had happened.
    if (!aR) {
        if (same(pR, to) && same(sR, from)) {
            log("Recovering an interrupted engine rollback\u2026");
            attempt([&] {
                move(swap, active);
                StepBoundary::reach("recover.rollback.restored");
                deleteJournal();
            });
            return;
        }
        throw EngineUpdateError::transactionFailed("rollback journal does not match the runtime slots");
    }
    // The journal was written but no folder had moved, so there is nothing to put back.
    if (same(aR, from) && same(pR, to) && !sR) {
        removeQuietly(pendingRollbackURL());
        return;
    }
    if (same(aR, to) && !pR && same(sR, from)) {
        log("Recovering an interrupted engine rollback\u2026");
        attempt([&] {
            // `to` has to leave before `from` can take its place. Stopping between the two moves
            // leaves (none, B, A), which the case for a missing active engine handles.
            move(active, slot);
            StepBoundary::reach("recover.rollback.unparked");
            move(swap, active);
            StepBoundary::reach("recover.rollback.restored");
            deleteJournal();
        });
        return;
    }
    if (same(aR, to) && same(pR, from) && !sR) {
        log("Recovering an interrupted engine rollback\u2026");
        // The parking folder carries the journal's swap name, so that a recovery interrupted
        // between these renames finds the engines where the rollback itself would have left them.
        attempt([&] {
            move(active, swap);
            StepBoundary::reach("recover.rollback.parked");
            move(slot, active);
            StepBoundary::reach("recover.rollback.swapped");
            move(swap, slot);
            StepBoundary::reach("recover.rollback.restored");
            deleteJournal();
        });
        return;
    }
    throw EngineUpdateError::transactionFailed("rollback journal does not match the runtime slots");
}

namespace {

// Working folders are only ever used under the engine lock, so any found by a recovery that has
// put the slots right were left by a process that died mid-way. Each may hold a whole engine.
void removeAbandonedWorkingFolders(const fs::path& runtime) {
    static const char* const prefixes[] = {".engine-candidate-", ".failed-engine-", ".uncommitted-engine-", ".extract-",
                                           ".previous-HalvornRuntime-2.0-"};
    std::error_code error;
    for (fs::directory_iterator entry(runtime, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        for (const char* prefix : prefixes) {
            if (name.starts_with(prefix)) removeQuietly(entry->path());
        }
    }
}

} // namespace

void EngineUpdateManager::recoverInterruptedTransaction(const Log& log) {
    // Every writer of these records holds the engine lock, which this caller holds: a temporary
    // of one is a killed writer's, whatever its age.
    for (const fs::path& record : {stateURL(), pendingUpdateURL(), pendingRollbackURL()}) {
        removeStaleTemporaries(record, 0);
    }
    // The rollback goes first. After its third rename the active marker differs from the state,
    // which recoverUpdateTransaction, finding no update journal, would take for an uncommitted
    // candidate: it would restore the slot and delete the other engine.
    recoverRollbackTransaction(log);
    recoverUpdateTransaction(log);
    if (!entryExists(pendingUpdateURL()) && !entryExists(pendingRollbackURL())) {
        removeAbandonedWorkingFolders(runtimeFolder());
    }
}

// Decides from four facts: whether an active folder exists, whether the slot holds a complete
// engine, the journal and the recorded state. An undecodable journal counts as none, though its
// file remains until a branch removes it.
void EngineUpdateManager::recoverUpdateTransaction(const Log& log) {
    const fs::path active = activeEngineRoot();
    const fs::path slot = previousEngineRoot();
    const bool A = entryExists(active);
    const bool P = EngineProvisioner::runtimeLayoutIsValid(slot, false);
    std::optional<EnginePendingTransaction> journal;
    if (const auto text = readFileIfReadable(pendingUpdateURL(), storedRecordLimitBytes)) {
        try {
            journal = EnginePendingTransaction::decode(*text);
        } catch (const std::exception&) {
        }
    }
    const auto state = currentState();
    const auto aR = activeRevision();

    if (journal && state && state->active.revision == journal->toRevision && same(aR, journal->toRevision)) {
        removeQuietly(pendingUpdateURL());
        return;
    }

    auto undoCandidate = [&] {
        log("Rolling back an uncommitted engine candidate\u2026");
        const fs::path parked = runtimeFolder() / (".uncommitted-engine-" + newUUIDString());
        try {
            move(active, parked);
            StepBoundary::reach("recover.update.parked");
            move(slot, active);
            StepBoundary::reach("recover.update.restored");
        } catch (const std::exception& error) {
            // If the slot could not be moved in, the candidate goes back so that some engine is
            // active. The journal has not been removed yet, so a later recovery can try again.
            if (!entryExists(active) && entryExists(parked)) {
                std::error_code ignored;
                fs::rename(parked, active, ignored);
            }
            throw EngineUpdateError::transactionFailed("uncommitted engine rollback failed: " + describe(error));
        }
        removeQuietly(pendingUpdateURL());
        removeQuietly(parked);
    };

    // With no active folder, a complete engine in the slot moves back. Without one there is
    // nothing to restore, and the journal is kept.
    if (!A) {
        if (P) {
            log("Recovering an interrupted engine transaction\u2026");
            try {
                move(slot, active);
            } catch (const std::exception& error) {
                throw EngineUpdateError::transactionFailed("interrupted transaction recovery failed: " +
                                                           describe(error));
            }
            StepBoundary::reach("recover.update.slot-restored");
            removeQuietly(pendingUpdateURL());
        }
        return;
    }
    if (P) {
        if (journal) {
            undoCandidate();
        } else if (state && !same(aR, state->active.revision)) {
            // There is no journal, but the state says r1 and the active marker says r2, so r2 is
            // treated as uncommitted. When they agree, or no state can be read, the slot stays as
            // the ordinary previous engine.
            undoCandidate();
        }
        return;
    }
    // The old engine is still active and the slot holds no complete one, so there is no exchange
    // to undo.
    if (journal && same(aR, journal->fromRevision)) removeQuietly(pendingUpdateURL());
}

// ---------------------------------------------------------------- rollback

void EngineUpdateManager::rollback(const Log& log) {
    withExclusiveLock([&] {
        recoverInterruptedTransaction(log);
        const auto running = runningBottleNames();
        if (!running.empty()) throw EngineUpdateError::bottlesRunning(running);
        const auto state = currentState();
        if (!state || !state->previous) throw EngineUpdateError::noRollbackAvailable();
        if (!entryExists(previousEngineRoot()) || !EngineProvisioner::runtimeLayoutIsValid(previousEngineRoot(), false)) {
            throw EngineUpdateError::noRollbackAvailable();
        }
        // The engines must be the ones the state names before anything moves: otherwise the
        // swap could not be matched to its journal after a failure, and every later engine
        // operation would stop at a journal that fits no case.
        const auto activeMarker = activeRevision();
        const auto slotMarker = revision(previousEngineRoot());
        if (!same(slotMarker, state->previous->revision)) {
            throw EngineUpdateError::transactionFailed(
                "the previous engine's revision marker does not match the recorded previous engine");
        }
        if (!same(activeMarker, state->active.revision)) {
            throw EngineUpdateError::transactionFailed(
                "the active engine's revision marker does not match the recorded active engine");
        }

        const std::string swapName = std::string(swapPrefix) + newUUIDString();
        const fs::path swap = runtimeFolder() / swapName;
        const EnginePendingRollback journal{state->active.revision, state->previous->revision, swapName};
        // Written outside the try block: if this fails, no folder has moved yet. Once it succeeds,
        // the stages that follow can be matched to it.
        writeFileAtomically(pendingRollbackURL(), journal.encode());
        StepBoundary::reach("rollback.journal-written");

        try {
            move(activeEngineRoot(), swap);
            StepBoundary::reach("rollback.first-rename");
            move(previousEngineRoot(), activeEngineRoot());
            StepBoundary::reach("rollback.second-rename");
            move(swap, previousEngineRoot());
            StepBoundary::reach("rollback.third-rename");
            healthCheck(activeEngineRoot(), state->previous->revision);
            StepBoundary::reach("rollback.health-checked");
            // Active and previous trade places, so a second rollback returns to the engine just
            // left.
            EngineUpdateState next{*state->previous, state->active, iso8601::format(iso8601::Clock::now())};
            // This is the commit point: a failure before it makes recovery reverse the renames,
            // while after it recovery just removes the journal.
            writeFileAtomically(stateURL(), next.encode());
            StepBoundary::reach("rollback.state-written");
            files::remove(pendingRollbackURL());
            StepBoundary::reach("rollback.committed");
        } catch (const std::exception& error) {
            try {
                // Reverses the renames at once instead of waiting for the next start. If that
                // fails too, its error is dropped, so the caller still gets the first one.
                recoverRollbackTransaction([](const std::string&) {});
            } catch (const std::exception&) {
            }
            throw EngineUpdateError::transactionFailed(describe(error));
        }
        log("Restored engine " + state->previous->version + ".");
    });
}

} // namespace kw
