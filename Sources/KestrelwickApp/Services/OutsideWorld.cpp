/*
 * Turns the addresses, roots and time bounds of an OutsideWorld into settings for downloads and
 * installers. applyToDownloads() changes process-wide state, while the other members build a fresh
 * value on each call, setupPipeline() out of two of them.
 */
#include "Services/OutsideWorld.hpp"

namespace kw::app {

void OutsideWorld::applyToDownloads() const {
    LauncherComponentDelivery::setOrigin(componentOrigin);
    EngineBootstrapStore::setOrigin(engineArchiveOrigin);
    if (!downloadAnchors) return;
    // The shared transport is copied, given the anchors and put back, so its other settings stay
    // as they were.
    DownloadTransport transport = DownloadTransport::shared();
    transport.caFile = downloadAnchors;
    DownloadTransport::setShared(transport);
}

SteamInstaller::Services OutsideWorld::steamInstaller() const {
    SteamInstaller::Services services;
    services.installerURL = steamInstallerURL;
    services.trustedRoot = codeSigningRoots;
    return services;
}

PrereqInstaller::Services OutsideWorld::prerequisites() const {
    PrereqInstaller::Services services;
    services.vcRedistURL = vcRedistURL;
    services.vcRedistTrustedRoot = codeSigningRoots;
    return services;
}

SetupPipeline::Services OutsideWorld::setupPipeline() const {
    SetupPipeline::Services services;
    services.steam = steamInstaller();
    services.prereqs = prerequisites();
    return services;
}

LauncherInstallServices OutsideWorld::launcherInstallation() const {
    LauncherInstallServices services;
    services.installerURLs = launcherInstallerURLs;
    services.trustedRoot = codeSigningRoots;
    // Without a value the field keeps its own default.
    if (launcherBootSeconds) services.bootSeconds = *launcherBootSeconds;
    return services;
}

}  // namespace kw::app
