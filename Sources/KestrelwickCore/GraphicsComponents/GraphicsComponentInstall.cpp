#include "GraphicsComponents/GraphicsComponentInstall.hpp"

#include "Foundation/ArchiveEntryChecker.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/Downloader.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsComponents/GraphicsComponentArchive.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <mutex>
#include <stdexcept>

namespace kw {

namespace fs = std::filesystem;

KW_VOCABULARY_JSON_BODY(GraphicsComponentInstallStage)

namespace GraphicsComponentStore {

namespace {

using Stage = GraphicsComponentInstallStage;

constexpr const char* stagingPrefix = ".install-";
constexpr const char* previousPrefix = ".previous-";
// Serialises installs of one component across processes, so that one never clears another's
// staging folder as a leftover.
constexpr const char* componentLockName = ".install.lock";

void throwIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

// Staging folders of installs that ended without cleaning up (a crash, a kill) and copies that a
// publication replaced: each holds a whole payload, so keeping them would grow the disk by one
// full copy per reinstall. Called with the component's lock held; failures are ignored.
void removeLeftovers(const fs::path& componentRoot) {
    std::error_code error;
    for (fs::directory_iterator it(componentRoot, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(stagingPrefix) || name.starts_with(previousPrefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

bool hasLeftovers(const fs::path& componentRoot) {
    std::error_code error;
    for (fs::directory_iterator it(componentRoot, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(stagingPrefix) || name.starts_with(previousPrefix)) return true;
    }
    return false;
}

// Removes the staging folder on every way out until publication has taken it.
class StagingGuard {
public:
    explicit StagingGuard(fs::path folder) : folder_(std::move(folder)) {}
    ~StagingGuard() {
        if (armed_) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;
    void disarm() { armed_ = false; }

private:
    fs::path folder_;
    bool armed_ = true;
};

} // namespace

GraphicsComponentReceipt install(GraphicsComponentID id, const LauncherComponentDelivery::Client& delivery,
                                 const CancellationCheck& isCancelled,
                                 const PublicationVeto& validateBeforePublishing,
                                 const InstallProgressHandler& onProgress) {
    using Error = GraphicsComponentStoreError;
    using Delivery = LauncherComponentDelivery::Client;
    std::lock_guard guard(installLock());
    throwIfCancelled(isCancelled);

    const GraphicsComponentManifest& row = manifest(id);
    validateManifest(row);
    const std::string title = row.displayName + " " + row.version;
    const auto report = [&](Stage stage, const std::string& message) {
        if (onProgress) onProgress({id, stage, message});
    };

    report(Stage::checking, "Checking " + title + "\u2026");
    if (const auto status = statusUnlocked(id); status.isInstalled()) {
        // A process that ended right after publishing leaves the replaced copy behind; an install
        // that finds the component in place is the next chance to reclaim that space.
        if (const fs::path root = componentRoot(id); hasLeftovers(root)) {
            FileLock componentLock(root / componentLockName);
            removeLeftovers(root);
        }
        report(Stage::complete, title + " is already installed and verified.");
        return *status.receipt();
    }

    KWPaths::ensureAll();
    const fs::path supportRoot = KWPaths::appSupport();
    const fs::path cache = archiveCachePath(id);
    Delivery::checked(cache, supportRoot);
    const std::string& pinnedDigest = row.provenance.archiveSHA256;

    std::error_code error;
    if (fs::exists(fs::symlink_status(cache, error))) {
        report(Stage::verifying, "Verifying cached " + row.archiveFileName + "\u2026");
        try {
            verifySHA256(cache, pinnedDigest);
        } catch (const std::exception&) {
            Downloader::discardCache(cache);
            report(Stage::downloading, "Cached archive failed verification; downloading a clean copy\u2026");
        }
    }

    if (!fs::exists(fs::symlink_status(cache, error))) {
        const auto& sourceBuild = row.provenance.sourceBuild;
        if (!sourceBuild) {
            report(Stage::downloading, "Downloading " + title + " from its official release\u2026");
            Downloader::fetch(row.provenance.releaseAssetURL, cache, false, {},
                              [&](const std::string& line) { report(Stage::downloading, line); });
        } else if (id != GraphicsComponentID::dxmt) {
            throw Error::sourceBuildArtifactMissing(row.displayName, cache.string());
        } else {
            // Built for the managed engine and delivered by the product's component service; the
            // upstream address names only the sources it was built from.
            if (!row.provenance.archiveByteCount)
                throw LauncherComponentDelivery::DeliveryError::missingPin(row.archiveFileName);
            const LauncherComponentDelivery::Payload payload{
                "dxmt/" + row.version + "/" + row.archiveFileName, row.archiveFileName,
                *row.provenance.archiveByteCount, pinnedDigest, false};
            delivery.fetch(payload, cache, supportRoot, isCancelled, validateBeforePublishing,
                           [&](const std::string& line) { report(Stage::downloading, line); });
        }
    }
    throwIfCancelled(isCancelled);

    report(Stage::verifying, "Verifying SHA-256\u2026");
    try {
        verifySHA256(cache, pinnedDigest);
    } catch (...) {
        Downloader::discardCache(cache);
        throw;
    }
    report(Stage::inspectingArchive, "Checking archive paths before extraction\u2026");
    try {
        inspectArchive(cache, row.archiveFormat);
    } catch (...) {
        Downloader::discardCache(cache);
        throw;
    }

    const fs::path root = componentRoot(id);
    Delivery::checked(root, supportRoot);
    files::createFolders(root);
    FileLock componentLock(root / componentLockName);
    removeLeftovers(root);

    const fs::path staging = root / (stagingPrefix + newUUIDString());
    const fs::path payload = staging / "payload";
    StagingGuard stagingGuard(staging);
    files::createFolders(payload);

    report(Stage::extracting, "Extracting into a private staging directory\u2026");
    throwIfCancelled(isCancelled);
    const ShellResult extraction = runTar({"-xf", cache.string(), "-C", payload.string()}, row.archiveFormat);
    if (extraction.exitCode != 0) {
        const std::string& output = extraction.output;
        throw Error::extractionFailed(row.archiveFileName, extraction.exitCode,
                                      output.size() <= 800 ? output : output.substr(output.size() - 800));
    }

    report(Stage::validating, "Validating extracted files and recording hashes\u2026");
    throwIfCancelled(isCancelled);
    std::vector<GraphicsComponentFileRecord> records = fileRecords(payload);
    if (records.empty()) throw Error::emptyPayload(row.displayName);
    // Every link on disk resolved through the tree's own links, as the loader will follow them.
    if (const auto leaving = ArchiveEntryChecker::firstItemLeaving(payload)) throw Error::unsafeExtractedItem(*leaving);
    validateRequiredFiles(row, records);

    GraphicsComponentReceipt receipt;
    receipt.componentID = id;
    receipt.version = row.version;
    receipt.installedAt = iso8601::format(iso8601::Clock::now());
    receipt.provenance = row.provenance;
    receipt.files = std::move(records);
    writeFileAtomically(staging / "receipt.json", encodeReceipt(nlohmann::json(receipt)));

    report(Stage::publishing, "Publishing the verified component\u2026");
    throwIfCancelled(isCancelled);
    if (validateBeforePublishing) validateBeforePublishing();
    throwIfCancelled(isCancelled);

    const fs::path versionFolder = versionRoot(id);
    Delivery::checked(versionFolder, supportRoot);
    // tar writes without syncing: the copy's bytes go to disk before it is published, and the
    // publication itself before the install reports it done.
    syncTree(staging);
    const auto replaced = publish(staging, versionFolder);
    stagingGuard.disarm();
    syncFolder(versionFolder.parent_path());

    const GraphicsComponentStatus status = statusUnlocked(id);
    if (!status.isInstalled()) throw Error::publishFailed("post-install receipt verification did not succeed");
    // The new copy has proved itself; the one it replaced is no longer needed.
    if (replaced) fs::remove_all(*replaced, error);

    report(Stage::complete, "Installed and verified " + title + ".");
    return *status.receipt();
}

GraphicsComponentReceipt install(GraphicsComponentID id, const CancellationCheck& isCancelled,
                                 const PublicationVeto& validateBeforePublishing,
                                 const InstallProgressHandler& onProgress) {
    LauncherComponentDelivery::Client delivery;
    delivery.configuration = DownloadTransport::shared();
    delivery.origin = LauncherComponentDelivery::origin();
    return install(id, delivery, isCancelled, validateBeforePublishing, onProgress);
}

} // namespace GraphicsComponentStore

} // namespace kw
