#pragma once

#include "Engine/EngineUpdateManager.hpp"

#include <functional>
#include <optional>

namespace kw {

// What the update controller asks of the engine updater and of the setup, as one seam: the real
// one calls EngineUpdateManager and EngineProvisioner; tests give a recording fake. Every operation
// blocks and may be called from any thread; log lines are discarded.
class EngineUpdateService {
public:
    virtual ~EngineUpdateService() = default;

    virtual std::optional<VerifiedEngineManifest> checkForUpdate(const EngineUpdateManager& manager) = 0;
    virtual void downloadAndInstall(const EngineUpdateManager& manager, const VerifiedEngineManifest& manifest) = 0;
    virtual void recoverIfNeeded() = 0;
    virtual void rollback() = 0;
    virtual bool canRollback() = 0;
    virtual std::optional<EngineUpdateState> currentState() = 0;
    virtual bool engineInstalled() = 0;
    // The one-time setup counts as complete (the setup lives above this floor and is passed in).
    virtual bool setupComplete() = 0;
};

// The real engine side. `setupComplete` is the setup's own completeness test.
class SystemEngineUpdateService : public EngineUpdateService {
public:
    explicit SystemEngineUpdateService(std::function<bool()> setupComplete);

    std::optional<VerifiedEngineManifest> checkForUpdate(const EngineUpdateManager& manager) override;
    void downloadAndInstall(const EngineUpdateManager& manager, const VerifiedEngineManifest& manifest) override;
    void recoverIfNeeded() override;
    void rollback() override;
    bool canRollback() override;
    std::optional<EngineUpdateState> currentState() override;
    bool engineInstalled() override;
    bool setupComplete() override;

private:
    std::function<bool()> setupComplete_;
};

} // namespace kw
