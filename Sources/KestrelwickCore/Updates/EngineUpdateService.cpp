/*
 * Forwards engine questions and actions to the engine's own code, passing results and exceptions
 * back unchanged. The one thing it keeps is the setup test given at construction, which it asks
 * afresh on each call, so an answer is never cached.
 */
#include "Updates/EngineUpdateService.hpp"

#include "Engine/EngineProvisioner.hpp"

namespace kw {

namespace {
// Nothing of an engine update is logged by the controller.
void discard(const std::string&) {}
} // namespace

SystemEngineUpdateService::SystemEngineUpdateService(std::function<bool()> setupComplete)
    : setupComplete_(std::move(setupComplete)) {}

std::optional<VerifiedEngineManifest> SystemEngineUpdateService::checkForUpdate(const EngineUpdateManager& manager) {
    return manager.checkForUpdate();
}

void SystemEngineUpdateService::downloadAndInstall(const EngineUpdateManager& manager,
                                                   const VerifiedEngineManifest& manifest) {
    // The manifest is the caller's, normally the one checkForUpdate() returned; no new check is
    // made here.
    manager.downloadAndInstall(manifest, discard);
}

void SystemEngineUpdateService::recoverIfNeeded() { EngineUpdateManager::recoverIfNeeded(discard); }
void SystemEngineUpdateService::rollback() { EngineUpdateManager::rollback(discard); }
bool SystemEngineUpdateService::canRollback() { return EngineUpdateManager::canRollback(); }
std::optional<EngineUpdateState> SystemEngineUpdateService::currentState() { return EngineUpdateManager::currentState(); }
bool SystemEngineUpdateService::engineInstalled() { return EngineProvisioner::engineInstalled(); }
// Calling an empty std::function throws std::bad_function_call, so without a test the setup counts
// as not complete.
bool SystemEngineUpdateService::setupComplete() { return setupComplete_ && setupComplete_(); }

} // namespace kw
