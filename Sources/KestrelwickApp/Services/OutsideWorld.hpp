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
// read at run time changes them in the shipped program. The test program alone may also give a
// Steam client a launch starts longer to come up, and a launcher's new bottle longer to boot, for
// roads whose Wine runs its 32-bit half under an emulator.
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
    // How long a Steam client that a launch starts may take to come up (to show its web helper,
    // to sign in); none: the launch's own bounds. Only the end-to-end test program sets it, for
    // clients that run under an emulator there.
    std::optional<double> steamStartSeconds;
    // How long a launcher installation's wineboot may take to make a new bottle; none: the
    // installation's own bound. Only the end-to-end test program sets it, as above.
    std::optional<double> launcherBootSeconds;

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
