/*
 * Puts the compatibility engine into the runtime folder and answers whether a usable one is there.
 * Provisioning takes the engine lock, settles any interrupted update, and stops early if the
 * installed engine passes. Otherwise an archive comes from the shipped resources or, failing that,
 * from a download; it is checked against its SHA-256, unpacked into a staging folder, marked with
 * its revision, synced and renamed into place. An engine already at that path is set aside first
 * and deleted only once the new one passes the same installed check. The download origin and the
 * shipped folder are process-wide settings sharing one mutex.
 */
#include "Engine/EngineProvisioner.hpp"

#include "Engine/SetupError.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Engine/EngineFileHelpers.hpp"
#include "Engine/EngineUpdateManager.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/Brand.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Platform/Quarantine.hpp"

#include <mutex>

namespace fs = std::filesystem;

namespace kw {

using namespace enginefiles;

namespace {

// Guards both originStorage() and shippedFolderStorage(); their callers take it, since the
// accessors hand out bare references.
std::mutex& originMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& originStorage() {
    static std::string origin = EngineBootstrapStore::shippedOrigin;
    return origin;
}

std::optional<fs::path>& shippedFolderStorage() {
    static std::optional<fs::path> folder;
    return folder;
}

// The shipped resource `name`: from the application's resources, or Runtime/ as the fallback.
std::optional<fs::path> shippedResource(const std::string& name) {
    // The folder is copied out so that the file lookups below run without holding the mutex.
    std::optional<fs::path> folder;
    {
        std::lock_guard lock(originMutex());
        folder = shippedFolderStorage();
    }
    // With no folder set, the lookup goes to the application's resources. A set folder replaces
    // those but still falls back to Runtime/, and a name found in neither gives nullopt.
    if (!folder) return KWResources::url(name, KWPaths::runtime());
    if (entryExists(*folder / name)) return *folder / name;
    if (entryExists(KWPaths::runtime() / name)) return KWPaths::runtime() / name;
    return std::nullopt;
}

SetupError engineStepFailed(const std::string& detail) { return SetupError::stepFailed(SetupStep::engine, detail); }

fs::path engineFolder() { return KWPaths::runtime() / Brand::engineName; }

} // namespace

// ---------------------------------------------------------------- bootstrap download

std::string EngineBootstrapStore::origin() {
    std::lock_guard lock(originMutex());
    return originStorage();
}

void EngineBootstrapStore::setOrigin(std::string origin) {
    std::lock_guard lock(originMutex());
    originStorage() = std::move(origin);
}

// The origin is read at this moment, so a later setOrigin() does not change a store that already
// exists.
EngineBootstrapStore EngineBootstrapStore::standard() {
    LauncherComponentDelivery::Client client;
    client.origin = origin();
    return EngineBootstrapStore{client, LauncherComponentDelivery::bootstrapEngineArchive()};
}

fs::path EngineBootstrapStore::prepare(const fs::path& root, const std::function<void(const std::string&)>& log) const {
    // The revision is part of the path, so archives of different revisions never share a cached
    // file.
    const fs::path destination =
        root / "Runtime/Bootstrap" / EngineProvisioner::revisionName / EngineProvisioner::archiveName;
    log("Preparing the compatibility engine. A verified download is available if needed.");
    return delivery.withLock<fs::path>(root, [] { return false; }, [&] {
        return delivery.fetch(payload, destination, root, [] { return false; }, {}, log);
    });
}

// ---------------------------------------------------------------- queries

bool EngineProvisioner::engineInstalled() {
    // Three things must hold: the folder layout passes, the marker can be read, and its trimmed
    // text names an accepted revision. Trimming matters because the marker is written with a
    // trailing newline. A folder without a marker counts as not installed, which makes
    // provisioning replace it.
    const fs::path root = engineFolder();
    if (!runtimeLayoutIsValid(root, false)) return false;
    const auto marker = readFileIfReadable(root / markerName, storedRecordLimitBytes);
    if (!marker) return false;
    const std::string trimmed = trimmingWhitespaceAndNewlines(*marker);
    if (trimmed == revisionName) return true;
    // An engine update writes its own revision into the marker, so a marker that differs from the
    // built-in revision is still accepted when the saved update state names it as active. Without
    // this, provisioning would replace an updated engine with the built-in one.
    const auto state = EngineUpdateManager::currentState();
    return state && trimmed == state->active.revision;
}

std::optional<WineRuntime> EngineProvisioner::provisionedRuntime() {
    if (!engineInstalled()) return std::nullopt;
    return WineRuntime::runtime(engineFolder() / "bin", WineRuntime::Kind::wine);
}

// Judged by layout alone: unlike engineInstalled(), no revision marker is looked for here.
std::optional<WineRuntime> EngineProvisioner::developmentRuntime() {
    const fs::path root = KWPaths::runtime() / "halvorn-wine11-msync-11.0-cp28";
    if (!runtimeLayoutIsValid(root, false)) return std::nullopt;
    return WineRuntime::runtime(root / "bin", WineRuntime::Kind::wine);
}

// A checksum file next to the archive wins over the shipped one, so an archive that travels with
// its own manifest is judged by that manifest.
std::optional<fs::path> EngineProvisioner::locateChecksum(const fs::path& archive) {
    const fs::path beside = archive.parent_path() / checksumName;
    if (entryExists(beside)) return beside;
    return shippedResource(checksumName);
}

std::optional<fs::path> EngineProvisioner::shippedArchive() { return shippedResource(archiveName); }

void EngineProvisioner::setShippedResourceFolder(std::optional<fs::path> folder) {
    std::lock_guard lock(originMutex());
    shippedFolderStorage() = std::move(folder);
}

// ---------------------------------------------------------------- provisioning

void EngineUpdateManager::withProvisioningLock(const std::function<void()>& body) {
    // Both paths are passed through checked() against the support folder before the lock is taken.
    // Inside the lock, recovery runs before the body, so the body sees the engine folder after an
    // interrupted update has been settled. Recovery's messages are dropped.
    const fs::path root = KWPaths::appSupport();
    LauncherComponentDelivery::Client::checked(runtimeFolder(), root);
    LauncherComponentDelivery::Client::checked(lockURL(), root);
    withExclusiveLock([&] {
        recoverInterruptedTransaction([](const std::string&) {});
        body();
    });
}

void EngineProvisioner::provision(const Log& log) { provision(EngineBootstrapStore::standard(), log); }

void EngineProvisioner::provision(const EngineBootstrapStore& bootstrap, const Log& log) {
    EngineUpdateManager::withProvisioningLock([&] { provisionWhileLocked(bootstrap, log); });
}

// Must run under the provisioning lock. The installed check is made here, inside it, so a caller
// that waited while another finished the work returns without extracting again.
void EngineProvisioner::provisionWhileLocked(const EngineBootstrapStore& bootstrap, const Log& log) {
    if (engineInstalled()) {
        log("Engine already installed at " + engineFolder().string());
        return;
    }
    KWPaths::ensureAll();
    fs::path archive;
    std::string digest;
    // A shipped archive is preferred and needs no network. Once one is found, a missing or invalid
    // manifest ends the attempt with an error; the download is not tried instead.
    if (const auto shipped = shippedResource(archiveName)) {
        archive = *shipped;
        digest = localArchiveChecksum(archive);
    } else {
        try {
            archive = bootstrap.prepare(KWPaths::appSupport(), log);
        } catch (const std::exception& error) {
            throw engineStepFailed("Halvorn could not restore the compatibility engine. Check your connection and "
                                   "choose Retry install. Your games and settings have not been changed. " +
                                   std::string(error.what()));
        }
        // A downloaded archive is checked against the digest in the payload description, not
        // against a manifest file.
        digest = bootstrap.payload.sha256;
    }
    extractAndInstall(archive, digest, log);
}

std::string EngineProvisioner::localArchiveChecksum(const fs::path& archive) {
    const auto sidecar = locateChecksum(archive);
    if (!sidecar) {
        throw engineStepFailed(std::string("The runtime integrity manifest ") + checksumName +
                               " is missing. Halvorn did not modify the existing runtime.");
    }
    std::string text;
    try {
        // A digest and a file name on one line; anything much larger is not a manifest.
        text = readRecordFile(*sidecar, 64 * 1024);
    } catch (const FileError& error) {
        throw engineStepFailed(std::string("The runtime integrity manifest could not be read: ") + error.what());
    }
    // Takes the first whitespace-separated word and ignores the rest. For a 64-digit digest
    // followed by two spaces and a file name, start is 0, end is 64 and the token is those 64
    // characters. An empty or blank file leaves start at npos and falls through to the error.
    const size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start != std::string::npos) {
        const size_t end = text.find_first_of(" \t\n\v\f\r", start);
        const std::string token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (const auto normalized = sha256::normalized(token)) return *normalized;
    }
    throw engineStepFailed("The runtime integrity manifest does not contain a valid SHA-256 digest.");
}

void EngineProvisioner::extractAndInstall(const fs::path& tarball, const std::string& expectedChecksum,
                                          const Log& log) {
    const std::string archiveFile = tarball.filename().string();
    try {
        // The digest is checked before anything is created or moved, so a mismatch leaves the
        // installed runtime as it was. Downloaded archives are checked here as well.
        GraphicsComponentStore::verifySHA256(tarball, expectedChecksum);
    } catch (const GraphicsComponentStoreError& error) {
        // The store's sentence ends by saying the cached archive was discarded; this archive is
        // kept as it is, so say only what was found.
        std::string reason = error.description();
        if (error.kind() == GraphicsComponentStoreError::Kind::checksumMismatch) {
            reason = "SHA-256 verification failed for " + error.file() + " (expected " + error.expected() +
                     ", got " + error.actual() + ").";
        }
        throw engineStepFailed(
            "The bundled runtime failed SHA-256 verification. Halvorn did not extract or replace any runtime. " + reason);
    } catch (const std::exception& error) {
        throw engineStepFailed(
            "The bundled runtime failed SHA-256 verification. Halvorn did not extract or replace any runtime. " +
            std::string(error.what()));
    }

    const fs::path runtime = KWPaths::runtime();
    // Staging sits inside the runtime folder, so publishing is a rename between neighbours and not
    // a copy. The fresh UUID keeps it apart from leftovers of an earlier attempt.
    const fs::path staging = runtime / (".extract-" + newUUIDString());
    files::createFolders(staging);
    StepBoundary::reach("provision.staging-created");
    const fs::path engine = engineFolder();
    bool stagingOwned = true;
    // Removes staging on every throw below while stagingOwned is true. It holds references, so
    // clearing the flag later takes effect, and both referenced variables are declared earlier and
    // outlive it.
    struct StagingCleanup {
        const fs::path& staging;
        bool& owned;
        ~StagingCleanup() {
            if (owned) removeQuietly(staging);
        }
    } cleanup{staging, stagingOwned};

    log("==> Extracting " + archiveFile + " (this takes a minute)");
    const ShellResult result = ShellRunner::run("/usr/bin/tar", {"-xvJf", tarball.string(), "-C", staging.string()},
                                                {.onLine = [&](const std::string& line) { log(line); },
                                                 .drainGraceSeconds = 5.0});
    if (result.exitCode != 0) {
        const std::string& output = result.output;
        // Keeps the last 400 bytes, where tar's final error is likely to be: 1000 bytes of output
        // are cut from offset 600.
        const std::string tail = output.size() > 400 ? output.substr(output.size() - 400) : output;
        throw engineStepFailed("tar exited " + std::to_string(result.exitCode) + " extracting " + archiveFile +
                               ". Output tail:\n" + tail);
    }
    StepBoundary::reach("provision.extracted");
    const auto root = extractedRuntimeRoot(staging);
    if (!root) {
        throw engineStepFailed("Unexpected tarball layout \u2014 a plain bin/, lib/, share/ runtime was not found in " +
                               archiveFile + ".");
    }
    try {
        // The marker goes in before the rename, so the engine never appears at its final path
        // without one.
        writeFileAtomically(*root / markerName, std::string(revisionName) + "\n");
    } catch (const std::exception& error) {
        throw engineStepFailed(std::string("Could not write the runtime revision marker: ") + error.what());
    }
    StepBoundary::reach("provision.marked");
    // Passes true where the installed check passes false; failure here still leaves the existing
    // engine untouched.
    if (!runtimeLayoutIsValid(*root, true)) {
        throw engineStepFailed(
            "Runtime archive is incomplete: executable bin/wine and bin/wineserver plus lib/ and share/ are required.");
    }
    // tar writes without syncing: the bytes go to disk before the rename publishes the engine.
    syncTree(*root);

    std::optional<fs::path> preserved;
    if (entryExists(engine)) {
        // The old engine is renamed, not deleted, so each failure below can put it back. When
        // there was none, preserved stays empty and the restore steps are skipped.
        const fs::path keep = runtime / (".previous-" + std::string(Brand::engineName) + "-" + newUUIDString());
        try {
            move(engine, keep);
        } catch (const std::exception& error) {
            throw engineStepFailed("Could not preserve the existing runtime before replacement: " + describe(error));
        }
        preserved = keep;
        StepBoundary::reach("provision.preserved");
    }
    try {
        move(*root, engine);
    } catch (const std::exception& error) {
        // The new engine did not reach its path, so the old one is renamed back. An error in doing
        // so is ignored, and the publish failure is what gets reported.
        if (preserved) {
            std::error_code ignored;
            fs::rename(*preserved, engine, ignored);
        }
        throw engineStepFailed("Could not publish the extracted runtime: " + describe(error));
    }
    // The runtime folder itself may be new on a first start.
    syncFolder(runtime);
    syncFolder(runtime.parent_path());
    StepBoundary::reach("provision.published");
    // If the runtime root was the staging folder itself, the rename has already taken it away and
    // the removal below finds nothing. If it was a subfolder, the removal clears the emptied
    // parent.
    if (*root == staging) stagingOwned = false;
    removeQuietly(staging);
    stagingOwned = false;

    log("==> Removing quarantine attributes");
    platform::removeQuarantine(engine);

    // The published folder is judged by the same test later starts will use. Only after it passes
    // is the preserved engine deleted.
    if (engineInstalled()) {
        if (preserved) removeQuietly(*preserved);
        log("==> Engine installed at " + engine.string());
        StepBoundary::reach("provision.done");
        return;
    }
    // The rejected engine must go first, because a rename cannot replace a folder that still has
    // contents.
    removeQuietly(engine);
    if (preserved) {
        std::error_code ignored;
        fs::rename(*preserved, engine, ignored);
    }
    throw engineStepFailed("Runtime extracted but its plain-root layout or required revision wine11-msync-cp28 is invalid.");
}

} // namespace kw
