#pragma once

#include "Values/Bottle.hpp"
#include "Foundation/Downloader.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Where the Windows Steam client lives in a bottle, its installation from Valve's signed
// installer, the client files put right before each start (download configuration, web-helper
// wrapper, browser locks) and the port the host's own Steam must let go of. Stateless; every
// operation blocks the caller's background thread. Line callbacks get one line per call and may
// be called from the process runner's reader thread.
class SteamInstaller {
public:
    using LineHandler = std::function<void(const std::string&)>;

    // Valve's official installer.
    static constexpr const char* installerURL = "https://cdn.cloudflare.steamstatic.com/client/installer/SteamSetup.exe";
    static constexpr int64_t installerMinimumByteCount = 262144;
    // The roots Valve's code-signing certificates and their time stamps chain to (PEM, shipped).
    static constexpr const char* installerRootCertificateResource = "SteamCodeSigningRoots.pem";
    // The organisation Valve's signing certificate names.
    static constexpr const char* installerSignerOrganization = "Valve Corp.";
    // "C:\Program Files (x86)\Steam\steam.exe"
    static constexpr const char* steamWindowsPath = "C:\\Program Files (x86)\\Steam\\steam.exe";
    // The two lines of steam_dev.cfg, joined by one line feed, none after the second.
    static const std::string& downloadConfiguration();
    // The TCP port the host's own Steam listens on; the bottle's client needs it free.
    static constexpr uint16_t nativeSteamPort = 27060;

    // What the installation reaches outside the bottle. The defaults are the real ones; tests point
    // them at a local server and a throw-away signing root.
    struct Services {
        std::string installerURL = SteamInstaller::installerURL;
        DownloadTransport transport = DownloadTransport::shared();
        // PEM file of the roots the installer's signature must chain to. None: the shipped
        // resource installerRootCertificateResource (its absence refuses the installer).
        std::optional<std::filesystem::path> trustedRoot;
        std::string signerOrganization = installerSignerOrganization;
        std::filesystem::path signatureTool = "/usr/bin/osslsigncode";
        double signatureCheckTimeoutSeconds = 120;
        // The silent installer is stopped past this.
        double installerTimeoutSeconds = 900;
        // The wineserver settle after the installer.
        double settleTimeoutSeconds = 60;
        // Asked by the download, the installer's run and the settle: true stops the installation
        // with CancellationError (a download cut short leaves no file behind).
        CancellationCheck isCancelled{};
    };

    // --- Paths and state questions (never fail) ------------------------------------------------

    // <prefix>/drive_c/Program Files (x86)/Steam/steam.exe; not checked to exist.
    static std::filesystem::path steamExe(const Bottle& bottle);
    // The folder of steamExe.
    static std::filesystem::path steamDirectory(const Bottle& bottle);
    static bool isInstalled(const Bottle& bottle);
    // True when the client has web-helper folders (the modern client was downloaded).
    static bool isBootstrapped(const Bottle& bottle);
    // True when config/loginusers.vdf reads as UTF-8 and holds "AccountName" with its quotes.
    static bool isLoggedIn(const Bottle& bottle);
    // steamapps/common/<installdir> of the app's manifest in the default library, when it exists.
    static std::optional<std::filesystem::path> installDir(int64_t appID, const Bottle& bottle);

    // --- Installation ----------------------------------------------------------------------------

    // Installs the client unless steam.exe exists: downloads the installer to
    // Downloads/SteamSetup.exe (a cached copy is reused only when it passes the same checks),
    // verifies it is a Windows executable of at least 256 KiB whose Authenticode signature
    // chains to the shipped roots and names Valve as its signer, and only then runs it with "/S".
    // Throws a file-system error, DownloadError (a refused signature is invalidContent and the
    // installer never runs), ShellError, WineProcessError, SteamError::installerFailed or
    // CancellationError.
    static void install(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine);
    static void install(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                        const Services& services);

    // Writes steam_dev.cfg unless it already holds exactly the configuration. True when it holds
    // it afterwards; a failure is a line and false.
    static bool writeDownloadFix(const Bottle& bottle, const LineHandler& onLine);

    // --- Web helper and embedded browser --------------------------------------------------------

    // Entries of bin/cef named "cef.win…" (not "….disabled") that hold steamwebhelper.exe, in
    // listing order; empty when bin/cef cannot be listed.
    static std::vector<std::filesystem::path> cefDirs(const Bottle& bottle);
    // The wrapper shipped among the application's resources as "cefshim.exe", or none. Nothing
    // outside the resources is ever taken: a file in the writable support folder could be
    // anyone's program, and it would run as Steam's helper.
    static std::optional<std::filesystem::path> wrapperURL();
    // Puts Valve's helper back wherever the wrapper replaced it (and cef.win64 back from
    // cef.win64.disabled). True when cef.win64/steamwebhelper.exe exists afterwards.
    static bool restoreValveWebhelpers(const Bottle& bottle, const LineHandler& onLine);
    // Installs the wrapper in every web-helper folder, keeping Valve's helper as
    // steamwebhelper_real.exe. True when at least one folder holds it afterwards.
    static bool installWebhelperFix(const Bottle& bottle, const LineHandler& onLine);
    static bool installWebhelperFix(const Bottle& bottle, const LineHandler& onLine,
                                    const std::optional<std::filesystem::path>& wrapper);
    // Sets cef.win64 aside as cef.win64.disabled. True when it was.
    static bool disableWin64Cef(const Bottle& bottle, const LineHandler& onLine);
    // Removes the browser's stale lock files from every user's htmlcache folder.
    static void purgeChromiumLocks(const Bottle& bottle);

    // --- The host's own Steam and the pre-launch sweep -------------------------------------------

    // True when some process listens on TCP `port`.
    static bool portIsInUse(uint16_t port);
    // Polls every 0.2 s; true when the port became free within `timeoutSeconds`. CancellationError
    // once `isCancelled` answers true.
    static bool waitForPortFree(uint16_t port, double timeoutSeconds, const CancellationCheck& isCancelled = {});
    // Asks the host's own Steam to let go of `port` (on Linux nothing is asked) and waits up to
    // `waitSeconds`. Kills nothing. True when the port is free afterwards (or was never taken).
    // CancellationError once `isCancelled` answers true during the wait.
    static bool quitNativeSteam(const LineHandler& onLine, uint16_t port = nativeSteamPort, double waitSeconds = 7,
                                const CancellationCheck& isCancelled = {});

    // The pre-launch sweep: ends the bottle's Wine session (`wineserver -k`) and waits up to 8 s
    // for it (CancellationError once `isCancelled` answers true). Refused with
    // SteamError::launchFailed, naming the program, while a Windows program other than the Steam
    // client and Wine's own services runs in the bottle.
    static void killExisting(const WineRuntime& runtime, const Bottle& bottle,
                             const std::vector<std::filesystem::path>& trustedLibraryPaths, const LineHandler& onLine,
                             const CancellationCheck& isCancelled = {});
};

} // namespace kw
