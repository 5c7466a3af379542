#pragma once

// The Epic Games Launcher in a bottle: the application's own bottle "epic" or an Epic environment
// of the launcher workspace. Stateless: everything is read from the disk on every call. This file
// holds the layout of its files inside a bottle, the runtime choice of the "epic" bottle, and the
// rules of its embedded browser's rendering with the editor of its engine configuration.

#include "Foundation/CancellationError.hpp"
#include "Foundation/Error.hpp"
#include "Foundation/Vocabulary.hpp"
#include "Values/Bottle.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class EpicGamesLauncherError : public Error {
public:
    enum class Case { installationFailed, launcherMissing };

    // "Epic Games Launcher installation failed: <detail>"
    static EpicGamesLauncherError installationFailed(const std::string& detail);
    static EpicGamesLauncherError launcherMissing();

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    bool operator==(const EpicGamesLauncherError& other) const {
        return case_ == other.case_ && detail_ == other.detail_;
    }

private:
    EpicGamesLauncherError(Case errorCase, std::string detail, const std::string& description)
        : Error(description), case_(errorCase), detail_(std::move(detail)) {}
    Case case_;
    std::string detail_;
};

// How the launcher's embedded browser renders.
enum class EpicCEFRenderingMode { software, gpuCompositedBitmap, accelerated };
KW_VOCABULARY_TRAITS(EpicCEFRenderingMode, "EpicCEFRenderingMode", "software", "gpu-bitmap", "accelerated")

enum class EpicCEFGPUProcessMode { outOfProcess, inProcess };
KW_VOCABULARY_TRAITS(EpicCEFGPUProcessMode, "EpicCEFGPUProcessMode", "out-of-process", "in-process")

namespace EpicGamesLauncher {

inline constexpr char bottleName[] = "epic";
inline constexpr GraphicsStack graphicsStack = GraphicsStack::dxmt;
const std::vector<std::string>& launchArguments();                // "-SkipBuildPatchPrereq", "-nocefaccelpaint"
const std::vector<std::string>& launcherRouteExecutables();       // "EpicGamesLauncher.exe"
const std::vector<std::string>& acceleratedCEFRouteExecutables(); // … and "EpicWebHelper.exe"

// --- The bottle and its files ----------------------------------------------------------------

// The "epic" bottle under the support folder; its folder need not exist.
Bottle bottle();

// The runtime of the "epic" bottle: its own binding, else the Steam bottle's, else the first
// verified upstream WineHQ runtime among `candidates`. Throws RuntimeSelectorError.
WineRuntime preferredRuntime(const std::vector<WineRuntime>& candidates);

std::vector<std::filesystem::path> executableCandidates(const Bottle& bottle);
std::vector<std::filesystem::path> updaterExecutableCandidates(const Bottle& bottle);
// Four paths, each of the two distinct ones twice.
std::vector<std::filesystem::path> onlineServicesInstallerCandidates(const Bottle& bottle);
// Two paths: under "Program Files", then under "Program Files (x86)".
std::vector<std::filesystem::path> engineBaseConfigCandidates(const Bottle& bottle);

// The first candidate that exists; none when none does.
std::optional<std::filesystem::path> installedExecutable(const Bottle& bottle);
std::optional<std::filesystem::path> installedUpdaterExecutable(const Bottle& bottle);
std::optional<std::filesystem::path> installedOnlineServicesInstaller(const Bottle& bottle);
std::optional<std::filesystem::path> installedEngineBaseConfig(const Bottle& bottle);

std::filesystem::path onlineServicesDirectory(const Bottle& bottle);
std::filesystem::path wineMonoRuntimeDLL(const Bottle& bottle);

bool isInstalled(const Bottle& bottle);
// True while any Wine process of the bottle is alive, whatever it runs.
bool isRunning(const Bottle& bottle);
bool isRunning(const Bottle& bottle, ProcessFacts& facts);
bool isWineMonoInstalled(const Bottle& bottle);
bool isOnlineServicesInstalled(const Bottle& bottle);

// Whether Wine's saved registry text (a system.reg) records a Windows service whose program is
// the updater at `updater` (drive_c-relative, "/"-separated; letter case ignored), under
// System\CurrentControlSet\Services or System\ControlSetNNN\Services. Pure; never throws.
bool registryNamesUpdaterService(std::string_view systemRegistry, std::string_view updater);
// What the bottle's system.reg says of the service of `updater` (a path in the bottle's drive_c):
// true when a service runs it, false when the file was read and none does, none when the file
// cannot answer (missing, not a regular file, larger than the registry limit, not Wine's format).
// Never throws.
std::optional<bool> registeredUpdaterService(const Bottle& bottle, const std::filesystem::path& updater);

// --- Embedded-browser rendering (pure) -------------------------------------------------------
// Requests come from the Epic diagnostics and are compared lower-cased.

GraphicsStack graphicsStackForLaunch(bool diagnosticsEnabled, const std::optional<std::string>& requestedBackend);
EpicCEFRenderingMode cefRenderingModeForLaunch(bool diagnosticsEnabled, GraphicsStack graphicsStack,
                                               bool diagnosticDXMTSharedTexturesEnabled,
                                               const std::optional<std::string>& requestedMode);
EpicCEFGPUProcessMode cefGPUProcessModeForLaunch(bool diagnosticsEnabled, GraphicsStack graphicsStack,
                                                 EpicCEFRenderingMode cefRenderingMode,
                                                 bool diagnosticDXMTSharedTexturesEnabled,
                                                 const std::optional<std::string>& requestedMode);
std::vector<std::string> routeExecutablesForLaunch(bool diagnosticsEnabled, GraphicsStack graphicsStack,
                                                   EpicCEFRenderingMode cefRenderingMode,
                                                   EpicCEFGPUProcessMode cefGPUProcessMode);
// Every place that builds the launcher's command line calls this (diagnostics off elsewhere).
std::vector<std::string> argumentsForLaunch(bool diagnosticsEnabled, EpicCEFRenderingMode cefRenderingMode,
                                            EpicCEFGPUProcessMode cefGPUProcessMode);

// --- The engine configuration file -----------------------------------------------------------

// The text of BaseWindowsEngine.ini with exactly one "r.CEFGPUAcceleration=" line for `mode` in
// "[ConsoleVariables]"; every other line, the comments and the line-ending style kept. Pure; throws
// EpicGamesLauncherError for text that is not UTF-8.
std::string cefRenderingConfiguration(std::string_view text, EpicCEFRenderingMode mode);

// Edits the bottle's BaseWindowsEngine.ini to hold that line; true when the file changed (an
// unchanged file is not written). Throws EpicGamesLauncherError, FileError or CancellationError.
bool ensureCEFRenderingConfiguration(const Bottle& bottle, EpicCEFRenderingMode mode,
                                     const CancellationCheck& isCancelled = {});
bool ensureCEFSoftwareRenderingConfiguration(const Bottle& bottle);

// --- Installation and Windows services -------------------------------------------------------

using LineHandler = std::function<void(const std::string&)>;

// Where the installers come from and how they are checked, and the steps that belong to other
// floors. The download addresses and the Wine Mono digest are configuration: an empty address or
// digest refuses the download.
struct InstallSettings {
    std::string installerURL;
    std::int64_t installerMinimumBytes = 262144;
    std::string wineMonoURL;
    std::string wineMonoSHA256;
    std::int64_t wineMonoMinimumBytes = 80000000;
    // Every installer package is checked before msiexec runs it: signed by `signerOrganization`
    // under the root in `trustedRoot` (the epic row of the launcher signer table).
    std::filesystem::path trustedRoot;
    std::string signerOrganization;
    std::filesystem::path signatureTool = "/usr/bin/osslsigncode";
    double signatureTimeoutSeconds = 60;
    // The Visual C++ runtime installer of the one-time setup (it lives above this folder).
    std::function<void(const WineRuntime&, const Bottle&, const LineHandler&)> installVCRedist;
    // The DXMT component; default: prepareGraphics.
    std::function<void(const WineRuntime&, const Bottle&, const CancellationCheck&, const LineHandler&)> prepareGraphics;
};
// The shipped settings, without installVCRedist.
InstallSettings defaultInstallSettings();

inline constexpr char wineMonoVersion[] = "10.4.1";
std::filesystem::path installerCache();         // <support>/Downloads/EpicGamesLauncherInstaller.msi
std::filesystem::path wineMonoInstallerCache(); // <support>/Downloads/wine-mono-10.4.1-x86.msi

// The DXMT component the launcher runs on, installed unless it already is (refused while a
// bottle of this runtime is in use).
void prepareGraphics(const WineRuntime& runtime, const Bottle& bottle, const CancellationCheck& isCancelled,
                     const LineHandler& onProgress);
// The launcher in the "epic" bottle, installed from Epic's MSI unless it already is; returns the bottle.
Bottle install(const WineRuntime& runtime, const CancellationCheck& isCancelled, const LineHandler& onLine,
               const InstallSettings& settings);
void ensureUpdaterService(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                          const CancellationCheck& isCancelled);
void ensureOnlineServices(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                          const CancellationCheck& isCancelled, const InstallSettings& settings);
void ensureWineMono(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                    const CancellationCheck& isCancelled, const InstallSettings& settings);

// --- Start and stop ----------------------------------------------------------------------------

struct LaunchOptions {
    LineHandler onLine;
    ShellRunOptions::ExitHandler onExit;
    bool allowDiagnostics = false;
    std::optional<std::string> installRequest;
    CancellationCheck isCancelled;
    LineHandler onPreparationProgress;
};

// Prepares the services, the browser setting and the graphics session, then starts the launcher
// and returns the running process. Diagnostics come from HALVORN_EPIC_DIAGNOSTIC and its companions
// in this process's environment, read only when the options allow them.
RunningProcess launch(const WineRuntime& runtime, const Bottle& bottle, const LaunchOptions& options,
                      const InstallSettings& settings);
// Ends the launcher and its children, stops the bottle's wineserver and waits for it. Never throws.
void shutdown(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine = {});

} // namespace EpicGamesLauncher
} // namespace kw
