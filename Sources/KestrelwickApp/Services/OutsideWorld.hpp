#pragma once

#include "Engine/EngineProvisioner.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "Launchers/LauncherInstallation.hpp"
#include "Launchers/LauncherKind.hpp"
#include "Setup/PrereqInstaller.hpp"
#include "Setup/SetupPipeline.hpp"
#include "Steam/SteamInstaller.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kw::app {

// What the program reaches outside itself: the addresses it fetches installers from, the roots
// their signatures must reach and the anchors its downloads trust. The shipped program keeps the
// defaults (the vendors' addresses, the shipped roots, the system's anchors). The end-to-end test
// program is the same composition compiled with other values (main.cpp, build settings): nothing
// read at run time changes them.
struct OutsideWorld {
    std::string steamInstallerURL = SteamInstaller::installerURL;
    std::string vcRedistURL = PrereqInstaller::vcRedistURL;
    // A kind not listed is fetched from its vendor's address (installerURL(kind)).
    std::map<LauncherKind, std::string> launcherInstallerURLs;
    // Where the launcher engines' delivered components and the engine's bootstrap archive come from.
    std::string componentOrigin = LauncherComponentDelivery::shippedOrigin;
    std::string engineArchiveOrigin = EngineBootstrapStore::shippedOrigin;
    // PEM of the roots every installer's signature must reach; none: each vendor's shipped roots.
    std::optional<std::filesystem::path> codeSigningRoots;
    // TLS anchors (PEM) of every download; none: the system's.
    std::optional<std::filesystem::path> downloadAnchors;

    // Makes the process-wide download transport trust `downloadAnchors` (when given) and the
    // component and engine-archive fetches use their origins. Once, at start-up, before anything
    // downloads.
    void applyToDownloads() const;
    SteamInstaller::Services steamInstaller() const;
    PrereqInstaller::Services prerequisites() const;
    SetupPipeline::Services setupPipeline() const;
    LauncherInstallServices launcherInstallation() const;
};

}  // namespace kw::app
