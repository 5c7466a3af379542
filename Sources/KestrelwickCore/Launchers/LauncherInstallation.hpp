#pragma once

#include "Bottles/BottleManager.hpp"
#include "Foundation/CancellationError.hpp"
#include "Foundation/Downloader.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kw {

class LauncherWorkspace;

// What an installation needs besides the workspace. The defaults are the real services; the
// prerequisite installer and the Epic client's graphics preparation sit above the workspace and
// come in from whoever wires the application.
struct LauncherInstallServices {
    DownloadTransport transport = DownloadTransport::shared();
    // Where a kind's official installer is fetched from; a kind not listed uses installerURL(kind).
    std::map<LauncherKind, std::string> installerURLs;
    // PEM of the roots a downloaded installer's signature must reach. None: the kind's signer row's
    // shipped resource.
    std::optional<std::filesystem::path> trustedRoot;
    std::filesystem::path signatureTool = "/usr/bin/osslsigncode";
    double signatureCheckTimeoutSeconds = 120;
    // Bytes free on the volume of the data root (default: platform::freeDiskSpaceBytes).
    std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeDiskSpaceBytes;
    // Epic only: puts the Visual C++ runtime into the bottle. Unset, an Epic installation fails at
    // that step rather than run the installer without it.
    std::function<void(const WineRuntime&, const Bottle&)> installVisualCpp;
    // Epic only: the graphics components the Epic client needs, before the bottle is prepared.
    // Unset, only the component folders are checked.
    std::function<void(const WineRuntime&, const Bottle&, const CancellationCheck&,
                       const std::function<void(const std::string&)>&)>
        prepareEpicGraphics;
    // Called at each step boundary with the step's name (kill tests stop the process there).
    std::function<void(const std::string& step)> onStep;
    // How long a new bottle's wineboot may run before it is ended and the installation fails.
    double bootSeconds = 180;
    // How long a new bottle's creation waits for its Wine session to end before it is ended and
    // the installation fails.
    double creationSessionSeconds = BottleManager::defaultCreationSessionSeconds;
};

namespace LauncherInstaller {

using LineHandler = std::function<void(const std::string& line)>;
using DownloadProgressHandler = std::function<void(const std::optional<LauncherDownloadProgress>&)>;

// Installs the launcher of record `id` into its bottle under the workspace operation lock:
// prepares the bottle (engine, binding, first wineboot with at least 4 GiB free), takes the local
// `installer` (.exe or .msi) or downloads the kind's official one (its Authenticode signature must
// name the kind's signer before the download replaces Downloads/<file name>, and again on the copy
// before it is recorded or run; a refused copy is removed with the download it came from), copies
// it to drive_c/Halvorn-Installers/<UUID>/setup.<ext>, runs it (at most 900 s) and records the outcome
// and the client's executable. The record goes through the stages "Preparing installation; …",
// "Installation started", then "Installer exited with code <N>." or "Installation incomplete; …";
// nothing is rolled back, so a retry starts over. Blocking; progress lines on the calling thread,
// download progress on the calling thread too (nil when the download has ended). Throws
// LauncherWorkspaceError, CancellationError, or the error of the service that failed; a
// DownloadError of the official installer (its download or its checks) is about "the <kind title>
// installer".
LauncherInstallation install(const LauncherWorkspace& workspace, const std::string& id,
                             const std::optional<std::filesystem::path>& installer,
                             const CancellationCheck& isCancelled = {},
                             const DownloadProgressHandler& onDownloadProgress = {},
                             const LineHandler& onProgress = {}, const LauncherInstallServices& services = {});

// The record's stage while an installation prepares the bottle and fetches and checks the
// installer, before any installer has started.
inline constexpr char preparingStage[] = "Preparing installation; an interrupted installation can be retried.";

// Whether an installer started for the record's unfinished installation: false while every
// attempt since the last completed one stopped or failed before its installer ("Preparing
// installation; …"), when no installer ran whose setup could be finished or run again. An
// installer that stopped halfway keeps it true through later attempts refused before theirs.
bool installerStarted(const LauncherEntry& entry);

// An installer the user chose: an .msi must be a Windows Installer package of at least 512 bytes,
// an .exe a Windows program of at least 128 bytes. Throws LauncherWorkspaceError or DownloadError.
void validateInstaller(const std::filesystem::path& installer);

} // namespace LauncherInstaller
} // namespace kw
