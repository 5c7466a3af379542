#pragma once

#include "Values/Bottle.hpp"
#include "Engine/SetupError.hpp"
#include "Foundation/Downloader.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

class ProcessFacts;
struct WineProcess;

// The Windows prerequisites of one bottle: the Visual C++ 2015-2022 x64 runtime with its DLL
// overrides, the one-time mouse-capture settings and the DXMT placement into system32.
// Every operation is static, blocks the caller's background thread and throws. The line callback
// gets one line per call and may be called from the process runner's reading thread.
// No process is ever stopped here: a busy bottle is refused and left alone.
class PrereqInstaller {
public:
    using LineHandler = std::function<void(const std::string&)>;
    using BottleCheck = std::function<bool(const Bottle&)>;

    // One Wine registry string value.
    struct RegistryStringSetting {
        std::string key;   // full key path, "HKCU\Software\Wine\DirectInput"
        std::string name;  // value name
        std::string value; // data

        // "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"
        std::vector<std::string> addArguments() const;
        bool operator==(const RegistryStringSetting&) const = default;
    };

    // Microsoft's permanent address of the current x64 redistributable.
    static constexpr const char* vcRedistURL = "https://aka.ms/vs/17/release/vc_redist.x64.exe";
    // The installer is refused below this size (and without a Windows executable header).
    static constexpr int64_t vcRedistMinimumByteCount = 262144;
    // The trust anchor of the installer's Authenticode signature, looked up among the shipped
    // resources: Microsoft's root certificate authorities 2011 (code signing) and 2010 (time
    // stamping), PEM.
    static constexpr const char* vcRedistRootCertificateResource = "MicrosoftCodeSigningRoots.pem";
    static constexpr const char* mouseCaptureMarkerName = ".halvorn-mouse-capture-v2";
    static constexpr const char* dllOverridesKey = "HKCU\\Software\\Wine\\DllOverrides";
    // How long a bottle found running only Wine's own processes (a session on its way out, or
    // the one a change started) is given to end before a change to it is refused. The wait ends
    // as the session does, in seconds natively; on a loaded machine whose Wine runs translated or
    // emulated, its services were seen to take longer than 15 s to wind down.
    static constexpr double wineSessionSettleSeconds = 60;

    // "msvcp140", "msvcp140_1", "msvcp140_2", "vcruntime140", "vcruntime140_1", "concrt140", "vccorlib140"
    static const std::vector<std::string>& vcRuntimeDLLs();
    // "d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"
    static const std::vector<std::string>& dxmtDLLs();
    // "d3d11", "dxgi", "d3d10core": set to "builtin" after the DXMT placement
    static const std::vector<std::string>& dxmtOverrideModules();
    // MouseWarpOverride=force (DirectInput), then GrabFullscreen=Y (X11 Driver)
    static const std::vector<RegistryStringSetting>& mouseCaptureRegistrySettings();

    // What the operations reach outside the bottle. The defaults are the real ones; tests point
    // them at a local server, a throw-away trust anchor or fake process checks.
    struct Services {
        std::string vcRedistURL = PrereqInstaller::vcRedistURL;
        DownloadTransport transport = DownloadTransport::shared();
        // PEM file of the root the installer's signature must chain to. None: the shipped
        // resource vcRedistRootCertificateResource (its absence refuses the installer).
        std::optional<std::filesystem::path> vcRedistTrustedRoot;
        std::filesystem::path signatureTool = "/usr/bin/osslsigncode";
        double signatureCheckTimeoutSeconds = 120;
        // Whether any Windows program of the bottle runs (default: LauncherUninstallActivity::isActive).
        BottleCheck isBottleActive;
        // The process table the in-use check and the session check read (none: the system's).
        ProcessFacts* processFacts = nullptr;
        // Whether the Steam client runs in the bottle (default: SteamLauncher::isClientRunning).
        BottleCheck isSteamClientRunning;
        // Asked by the download, the installer's run and every wait: true stops the operation
        // with CancellationError.
        CancellationCheck isCancelled;
        // How long a bottle running only Wine's own processes is given to end.
        double wineSessionSettleSeconds = PrereqInstaller::wineSessionSettleSeconds;
    };

    // Installs the runtime when <prefix>/drive_c/windows/system32/vcruntime140.dll is missing or
    // is Wine's own stand-in (marked "Wine builtin DLL" in its DOS stub) (download to Downloads/vc_redist.x64.exe, reused while it passes the format check; its
    // Authenticode signature is verified before it runs), then writes the seven overrides
    // "native,builtin". Refused with SetupError(prereqs) while the bottle is in use.
    // Throws DownloadError, SetupError, ShellError or a file-system error.
    static void installVCRedist(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log);
    static void installVCRedist(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log,
                                const Services& services);

    // Writes the mouse-capture values once per bottle and records <prefix>/.halvorn-mouse-capture-v2.
    // True when this call applied them, false when the marker was already there (nothing run).
    // Refused with GraphicsExecutableRouterError::bottleBusy while a program other than the Steam
    // client runs in the bottle; EngineSwitcher::SwitchError when the session did not settle.
    static bool applyMouseCaptureMigrationIfNeeded(const WineRuntime& runtime, const Bottle& bottle,
                                                   const LineHandler& log);
    static bool applyMouseCaptureMigrationIfNeeded(const WineRuntime& runtime, const Bottle& bottle,
                                                   const LineHandler& log, const Services& services);

    // Writes the two mouse-capture values; no marker, no in-use check. Throws SetupError(graphics).
    static void applyMouseFix(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log);

    // Copies the engine's four DXMT modules into system32 and sets d3d11, dxgi and d3d10core to
    // "builtin". Refused with SetupError(graphics) while the bottle is in use.
    static void applyGraphicsSetup(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log);
    static void applyGraphicsSetup(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log,
                                   const Services& services);

    // One "HKCU\Software\Wine\DllOverrides" value through `process`; a non-zero exit throws
    // SetupError::stepFailed(step, ...).
    static void setDllOverride(const WineProcess& process, const std::string& name, const std::string& value,
                               SetupStep step, const LineHandler& log);

    // Checks the installer's Authenticode signature with `tool` ("osslsigncode verify"): the
    // signature must be intact, match the file, and chain to `trustedRoot` (also for its time
    // stamp). Throws DownloadError::invalidContent when it does not or cannot be checked.
    static void verifyAuthenticodeSignature(const std::filesystem::path& file, const std::filesystem::path& trustedRoot,
                                            const std::filesystem::path& tool, double timeoutSeconds = 120);
};

} // namespace kw
