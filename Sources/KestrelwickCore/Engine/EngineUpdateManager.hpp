#pragma once

#include "Engine/EngineUpdateError.hpp"
#include "Engine/EngineUpdateRecords.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// A manifest whose Ed25519 signature was verified over the exact bytes it was decoded from. Only
// EngineUpdateManager::verifyAndDecode makes one, so an engine install can never be handed a
// manifest that did not come signed from the update server. It keeps the key it was verified
// with: a manager installs only what verified under its own key.
class VerifiedEngineManifest {
public:
    const EngineUpdateManifest& manifest() const { return manifest_; }
    const EngineUpdateManifest* operator->() const { return &manifest_; }
    bool operator==(const VerifiedEngineManifest&) const = default;

private:
    friend struct EngineUpdateManager;
    VerifiedEngineManifest(EngineUpdateManifest manifest, std::string key)
        : manifest_(std::move(manifest)), key_(std::move(key)) {}
    EngineUpdateManifest manifest_;
    std::string key_; // the 32 raw bytes of the verifying key
};

// The engine updater: signed update check, download, the install transaction with its two slots
// (Runtime/HalvornRuntime-2.0 and Runtime/HalvornRuntime-2.0.previous), rollback, and recovery of
// interrupted work. Every engine change runs under the one non-waiting lock
// Runtime/.engine-update.lock. All operations block the calling thread; run them on a background
// thread. Paths lie beneath KWPaths::appSupport().
struct EngineUpdateManager {
    using Log = std::function<void(const std::string& line)>;

    std::string manifestURL;  // "HalvornEngineManifestURL"
    std::string signatureURL; // "HalvornEngineSignatureURL"
    std::string publicKey;    // Base64 of the 32 raw Ed25519 key bytes
    int64_t currentAppBuild = 0;

    // --- Paths and slots ---------------------------------------------------------------------
    static std::filesystem::path runtimeFolder();       // Runtime
    static std::filesystem::path activeEngineRoot();    // Runtime/HalvornRuntime-2.0
    static std::filesystem::path previousEngineRoot();  // Runtime/HalvornRuntime-2.0.previous
    static std::filesystem::path stateURL();            // Runtime/engine-update-state.json
    static std::filesystem::path lockURL();             // Runtime/.engine-update.lock
    static std::filesystem::path pendingUpdateURL();    // Runtime/.engine-update-pending.json
    static std::filesystem::path pendingRollbackURL();  // Runtime/.engine-rollback-pending.json

    // The trimmed text of root/.halvorn-engine-revision; none when it cannot be read.
    static std::optional<std::string> revision(const std::filesystem::path& root);
    static std::optional<std::string> activeRevision();

    // Runs `body` holding Runtime/.engine-update.lock without waiting: a held lock throws
    // updateInProgress, a lock file that cannot be opened transactionFailed("could not open update
    // lock"). The lock is released whatever the body does.
    static void withExclusiveLock(const std::function<void()>& body);

    // The same lock for the first installation of the engine: Runtime and the lock file are
    // confined beneath the support folder first (the delivery client's invalidLocation), and the
    // interrupted-transaction recovery runs (silently) before `body`.
    static void withProvisioningLock(const std::function<void()>& body);

    // Names of the bottles directly inside Bottles that are in use, sorted. Fails closed: a
    // Bottles folder that exists but cannot be listed throws transactionFailed, so no engine
    // change goes ahead while it cannot tell.
    static std::vector<std::string> runningBottleNames();

    // Layout, marker, then `bin/wine --version` and `bin/wineserver --version` (15 s each).
    // Throws healthCheckFailed. Changes nothing.
    static void healthCheck(const std::filesystem::path& root, const std::string& expectedRevision);
    // The time-out of each health-check program; settable for tests of a hanging engine.
    static double healthCheckTimeoutSeconds();
    static void setHealthCheckTimeoutSeconds(double seconds);

    // --- Queries -------------------------------------------------------------------------------
    static std::optional<EngineUpdateState> currentState();
    static bool canRollback();

    // --- The update check ----------------------------------------------------------------------
    // Fetches manifest and signature, verifies and validates them; the manifest of a newer build,
    // or none. Takes no lock and changes nothing.
    std::optional<VerifiedEngineManifest> checkForUpdate() const;
    // Downloads Updates/engine-<build>.tar.xz (reusing a copy that still verifies) and installs it.
    void downloadAndInstall(const VerifiedEngineManifest& manifest, const Log& log) const;
    // Installs a local archive under the lock (the install transaction).
    void installArchive(const std::filesystem::path& archive, const VerifiedEngineManifest& manifest,
                        const Log& log) const;

    static VerifiedEngineManifest verifyAndDecode(const std::string& manifestData, const std::string& signatureData,
                                                  const std::string& publicKey);

    // Size, SHA-256 and every member of the archive's listing. Throws archiveInvalid or ShellError.
    static void verifyArchiveFile(const std::filesystem::path& archive, const EngineUpdateManifest& manifest);

    // --- Rollback and recovery -----------------------------------------------------------------
    static void rollback(const Log& log);
    static void recoverIfNeeded(const Log& log);

private:
    static void recoverInterruptedTransaction(const Log& log);
    static void recoverRollbackTransaction(const Log& log);
    static void recoverUpdateTransaction(const Log& log);
    static void installTransaction(const std::filesystem::path& archive, const EngineUpdateManifest& manifest,
                                   const Log& log);
    static void removeExpectedSlot(const std::filesystem::path& url);
    void validate(const VerifiedEngineManifest& verified, bool allowLocalArchiveURL, bool requiresNewerBuild) const;
    static void validateEndpoint(const std::string& url, const std::string& label);
};

} // namespace kw
