#include "Engine/EngineArchiveMemberCheck.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Engine/EngineFileHelpers.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Engine/EngineUpdateManager.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <sys/stat.h>

#include <mutex>

namespace fs = std::filesystem;

namespace kw {

using namespace enginefiles;

namespace {

void checkSizeAndDigest(const fs::path& archive, const EngineUpdateManifest& manifest) {
    struct stat info {};
    const int64_t size = ::stat(archive.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    if (size != manifest.compressedSize) {
        throw EngineUpdateError::archiveInvalid("expected " + std::to_string(manifest.compressedSize) +
                                                " bytes, received " + std::to_string(size < 0 ? 0 : size));
    }
    try {
        GraphicsComponentStore::verifySHA256(archive, manifest.sha256);
    } catch (const std::exception&) {
        throw EngineUpdateError::archiveInvalid("SHA-256 verification failed");
    }
}

// Every line is judged as it arrives: the runner keeps only a bounded tail of long output, and a
// member early in a long listing must not slip through. The verbose form shows link targets,
// which are judged too.
void checkMembers(const fs::path& archive) {
    EngineArchiveMemberCheck check;
    std::mutex checkMutex;
    const ShellResult result =
        ShellRunner::run("/usr/bin/tar", EngineArchiveMemberCheck::arguments(archive.string()),
                         {.onLine =
                              [&](const std::string& line) {
                                  std::lock_guard lock(checkMutex);
                                  check.addLine(line);
                              },
                          .drainGraceSeconds = 5.0,
                          .timeoutSeconds = 60.0});
    if (result.exitCode != 0) throw EngineUpdateError::archiveInvalid("tar could not read the archive");
    std::lock_guard lock(checkMutex);
    if (const auto refused = check.finish()) {
        throw EngineUpdateError::archiveInvalid("unsafe or forbidden member: " + *refused);
    }
    if (check.memberCount() == 0) throw EngineUpdateError::archiveInvalid("archive is empty");
}

} // namespace

void EngineUpdateManager::verifyArchiveFile(const fs::path& archive, const EngineUpdateManifest& manifest) {
    checkSizeAndDigest(archive, manifest);
    checkMembers(archive);
}

void EngineUpdateManager::removeExpectedSlot(const fs::path& url) {
    const fs::path expected = previousEngineRoot().lexically_normal();
    if (url.lexically_normal() != expected ||
        url.lexically_normal().parent_path() != runtimeFolder().lexically_normal()) {
        throw EngineUpdateError::transactionFailed("refused to remove an unexpected runtime path");
    }
    files::removeAll(url);
}

namespace {

// Removes the candidate folder on every way out of the transaction.
struct CandidateFolder {
    fs::path path;
    ~CandidateFolder() { removeQuietly(path); }
};

} // namespace

void EngineUpdateManager::installTransaction(const fs::path& archive, const EngineUpdateManifest& manifest,
                                             const Log& log) {
    recoverInterruptedTransaction(log);
    if (auto running = runningBottleNames(); !running.empty()) throw EngineUpdateError::bottlesRunning(running);
    // Size and digest first: from here on the file is exactly the archive the server signed.
    checkSizeAndDigest(archive, manifest);

    const fs::path R = runtimeFolder();
    const CandidateFolder candidate{R / (".engine-candidate-" + newUUIDString())};
    files::createFolders(candidate.path);
    StepBoundary::reach("install.candidate-created");
    log("Verifying engine archive layout\u2026");

    // One pass: tar extracts into the private candidate folder and lists every member in the
    // verbose form as it goes, and each line is judged as it arrives. Nothing extracted is used
    // (or left) unless every member passed; tar itself refuses absolute and ".." members while
    // extracting, and any warning it prints is a line the check refuses.
    EngineArchiveMemberCheck check;
    std::mutex checkMutex;
    // tar names a member before it writes it, so the file the previous line named is whole: its
    // writeback starts while tar unpacks the rest, and the sync below mostly finds it on disk
    // (for a large engine that took most of the sync's cost off the install).
    std::optional<fs::path> unpacking;
    const ShellResult extraction = ShellRunner::run(
        "/usr/bin/tar", EngineArchiveMemberCheck::extractionArguments(archive.string(), candidate.path.string()),
        {.onLine =
             [&](const std::string& line) {
                 std::lock_guard lock(checkMutex);
                 check.addLine(line);
                 if (unpacking) startWriteback(*unpacking);
                 unpacking.reset();
                 if (const auto member = check.regularFileOfLastLine()) unpacking = candidate.path / *member;
             },
         .drainGraceSeconds = 5.0,
         .timeoutSeconds = 300.0});
    {
        std::lock_guard lock(checkMutex);
        if (const auto refused = check.finish()) {
            throw EngineUpdateError::archiveInvalid("unsafe or forbidden member: " + *refused);
        }
        if (extraction.exitCode == 0 && check.memberCount() == 0) {
            throw EngineUpdateError::archiveInvalid("archive is empty");
        }
    }
    if (extraction.exitCode != 0) {
        throw EngineUpdateError::archiveInvalid("extraction failed or the plain Wine root is missing");
    }
    const auto root = EngineProvisioner::extractedRuntimeRoot(candidate.path);
    if (!root) throw EngineUpdateError::archiveInvalid("extraction failed or the plain Wine root is missing");
    StepBoundary::reach("install.extracted");

    writeFileAtomically(*root / EngineProvisioner::markerName, manifest.revision + "\n");
    healthCheck(*root, manifest.revision);
    // tar writes without syncing: the engine's bytes must be on disk before a rename makes it the
    // active one, or a power cut leaves an active engine of empty files.
    syncTree(*root);
    StepBoundary::reach("install.candidate-checked");

    if (auto running = runningBottleNames(); !running.empty()) throw EngineUpdateError::bottlesRunning(running);

    std::optional<EngineUpdateSlot> outgoing;
    const auto savedState = currentState();
    if (savedState) {
        outgoing = savedState->active;
    } else if (const auto marker = activeRevision()) {
        outgoing = EngineUpdateSlot::bundled(*marker);
    }
    const fs::path active = activeEngineRoot();
    const fs::path slot = previousEngineRoot();
    if (!entryExists(active)) throw EngineUpdateError::transactionFailed("the currently installed engine is missing");
    // Refused before the rollback slot is touched: a refused update must not cost the user the
    // engine they could go back to.
    if (!outgoing) throw EngineUpdateError::transactionFailed("the current engine has no revision marker");
    if (entryExists(slot)) removeExpectedSlot(slot);
    StepBoundary::reach("install.slot-removed");

    writeFileAtomically(pendingUpdateURL(), EnginePendingTransaction{outgoing->revision, manifest.revision}.encode());
    StepBoundary::reach("install.journal-written");

    try {
        move(active, slot);
        StepBoundary::reach("install.first-rename");
        move(*root, active);
        StepBoundary::reach("install.second-rename");
    } catch (const std::exception& error) {
        if (!entryExists(active) && entryExists(slot)) {
            std::error_code ignored;
            fs::rename(slot, active, ignored);
        }
        removeQuietly(pendingUpdateURL());
        throw EngineUpdateError::transactionFailed(describe(error));
    }

    try {
        healthCheck(active, manifest.revision);
        StepBoundary::reach("install.health-checked");
        const EngineUpdateState next{EngineUpdateSlot::from(manifest), outgoing,
                                     iso8601::format(iso8601::Clock::now())};
        writeFileAtomically(stateURL(), next.encode());
        StepBoundary::reach("install.state-written");
        files::remove(pendingUpdateURL());
        StepBoundary::reach("install.committed");
    } catch (const std::exception& trigger) {
        log("New engine failed after activation; restoring previous engine\u2026");
        const fs::path failed = R / (".failed-engine-" + newUUIDString());
        {
            std::error_code ignored;
            fs::rename(active, failed, ignored);
        }
        StepBoundary::reach("install.rollback.parked");
        try {
            move(slot, active);
            StepBoundary::reach("install.rollback.restored");
            if (savedState) {
                writeFileAtomically(stateURL(), savedState->encode());
            } else {
                removeQuietly(stateURL());
            }
            StepBoundary::reach("install.rollback.state-restored");
        } catch (const std::exception& error) {
            throw EngineUpdateError::transactionFailed("automatic rollback could not restore the previous engine: " +
                                                       describe(error));
        }
        removeQuietly(pendingUpdateURL());
        removeQuietly(failed);
        if (const auto* health = dynamic_cast<const EngineUpdateError*>(&trigger);
            health != nullptr && health->kind() == EngineUpdateError::Kind::healthCheckFailed) {
            throw EngineUpdateError::healthCheckFailed(health->detail());
        }
        throw EngineUpdateError::healthCheckFailed(describe(trigger));
    }
    log("Engine " + manifest.version + " is active; the previous engine is retained for rollback.");
}

} // namespace kw
