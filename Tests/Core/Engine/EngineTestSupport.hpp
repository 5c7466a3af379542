#pragma once

// Shared set-up of the engine tests: a fresh support root with no shipped archive in sight, a
// signing key, fake engines and signed manifests for them.

#include "Engine/EngineProvisioner.hpp"
#include "Engine/EngineUpdateManager.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/FakeEngine.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>
#include <optional>
#include <string>

namespace kw::test {

class EngineSandbox {
public:
    EngineSandbox() { EngineProvisioner::setShippedResourceFolder(noResources.path()); }
    ~EngineSandbox() { EngineProvisioner::setShippedResourceFolder(std::nullopt); }

    TempSupportRoot root{"engine"};
    TempDir noResources{"engine-resources"};
    TestSigningKey key;

    std::filesystem::path runtime() const { return root / "Runtime"; }
    std::filesystem::path active() const { return EngineUpdateManager::activeEngineRoot(); }
    std::filesystem::path previous() const { return EngineUpdateManager::previousEngineRoot(); }

    // The bundled engine in the active slot.
    void installActive(const FakeEngine& engine = {}) const { engine.write(active()); }

    EngineUpdateManifest manifest(const std::filesystem::path& archive, int64_t build, const std::string& revision,
                                  const std::string& url = "https://updates.example/engine.tar.xz") const {
        EngineUpdateManifest manifest;
        manifest.schemaVersion = 1;
        manifest.channel = "stable";
        manifest.build = build;
        manifest.version = "Engine " + std::to_string(build);
        manifest.revision = revision;
        manifest.url = url;
        manifest.sha256 = sha256::hexOfFile(archive);
        manifest.compressedSize = static_cast<int64_t>(std::filesystem::file_size(archive));
        manifest.minimumAppBuild = 1;
        manifest.releasedAt = "2026-12-01T00:00:00Z";
        return manifest;
    }

    VerifiedEngineManifest verified(const EngineUpdateManifest& manifest) const {
        const std::string bytes = manifest.encode();
        return EngineUpdateManager::verifyAndDecode(bytes, key.sign(bytes), key.publicKeyBase64());
    }

    EngineUpdateManager manager(int64_t appBuild = 100) const {
        return EngineUpdateManager{"https://updates.example/manifest.json", "https://updates.example/manifest.sig",
                                   key.publicKeyBase64(), appBuild};
    }

    // An archive of a fake engine with this revision and payload, and its signed manifest.
    std::pair<std::filesystem::path, VerifiedEngineManifest> release(int64_t build, const std::string& revision,
                                                                     FakeEngine engine = {}) const {
        const std::filesystem::path archive = root / ("Updates/engine-" + std::to_string(build) + ".tar.xz");
        engine.revision = ""; // the install stamps the manifest's revision
        engine.payload = "payload of " + revision;
        engine.pack(archive);
        return {archive, verified(manifest(archive, build, revision))};
    }

    // The same, with the archive kept outside the support folder so that tests may wipe Runtime
    // and Updates between runs.
    std::pair<std::filesystem::path, VerifiedEngineManifest> keptRelease(int64_t build, const std::string& revision) const {
        const auto [archive, manifest] = release(build, revision);
        const std::filesystem::path kept = noResources / ("release-" + std::to_string(build) + ".tar.xz");
        std::filesystem::copy_file(archive, kept, std::filesystem::copy_options::overwrite_existing);
        return {kept, manifest};
    }

    // A release whose engine passes its health check in the candidate folder and fails it once
    // in place: its wineserver answers only the first time.
    std::pair<std::filesystem::path, VerifiedEngineManifest> flakyRelease(int64_t build,
                                                                          const std::string& revision) const {
        const std::filesystem::path archive = noResources / "flaky.tar.xz";
        TempDir work("flaky");
        FakeEngine flaky;
        flaky.revision = "";
        flaky.payload = "flaky";
        flaky.write(work / "HalvornRuntime-2.0");
        writeFileAtomically(work / "HalvornRuntime-2.0/bin/wineserver",
                            "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nif [ -e \"$d/.ran\" ]; then exit 1; fi\n"
                            ": > \"$d/.ran\"\necho server\n",
                            0755);
        packFolder(work.path(), archive);
        return {archive, verified(manifest(archive, build, revision))};
    }

    static std::string payloadOf(const std::filesystem::path& engineRoot) {
        return slurp(engineRoot / "lib/payload.bin");
    }
};

inline void quietLog(const std::string&) {}

// The active engine is installed, has a revision and passes its health check.
inline bool engineIsUsable() {
    if (!EngineProvisioner::engineInstalled()) return false;
    const auto revision = EngineUpdateManager::activeRevision();
    if (!revision) return false;
    try {
        EngineUpdateManager::healthCheck(EngineUpdateManager::activeEngineRoot(), *revision);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace kw::test

namespace kw::test {

// What the engine folders say at one moment, for "nothing changed" and state-table checks.
struct EngineSnapshot {
    std::optional<std::string> activeRevision;
    std::string activePayload;
    std::optional<std::string> previousRevision;
    std::string previousPayload;
    bool previousExists = false;
    std::optional<EngineUpdateState> state;
    bool updateJournal = false;
    bool rollbackJournal = false;
    std::vector<std::string> transient; // candidate, swap, failed, parked and staging folders

    bool operator==(const EngineSnapshot&) const = default;

    static EngineSnapshot take() {
        EngineSnapshot snapshot;
        const auto active = EngineUpdateManager::activeEngineRoot();
        const auto previous = EngineUpdateManager::previousEngineRoot();
        snapshot.activeRevision = EngineUpdateManager::revision(active);
        snapshot.activePayload = slurp(active / "lib/payload.bin");
        snapshot.previousExists = std::filesystem::exists(previous);
        snapshot.previousRevision = EngineUpdateManager::revision(previous);
        snapshot.previousPayload = slurp(previous / "lib/payload.bin");
        snapshot.state = EngineUpdateManager::currentState();
        snapshot.updateJournal = std::filesystem::exists(EngineUpdateManager::pendingUpdateURL());
        snapshot.rollbackJournal = std::filesystem::exists(EngineUpdateManager::pendingRollbackURL());
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(EngineUpdateManager::runtimeFolder(), error)) {
            const std::string name = entry.path().filename().string();
            for (const char* prefix : {".engine-candidate-", ".failed-engine-", ".engine-rollback-swap-",
                                       ".uncommitted-engine-", ".engine-rollback-recovery-", ".extract-",
                                       ".previous-HalvornRuntime-2.0-"}) {
                if (name.rfind(prefix, 0) == 0) snapshot.transient.push_back(name);
            }
        }
        std::sort(snapshot.transient.begin(), snapshot.transient.end());
        return snapshot;
    }
};

} // namespace kw::test
