// The Epic Games Launcher's installation, its Windows services, and its start and stop.

#include "Publishers/EpicGamesLauncher.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AuthenticodeSignature.hpp"
#include "Foundation/Downloader.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/FileSystemChecks.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/UnicodeText.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"
#include "Launchers/LauncherKind.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Wine/WineProcess.hpp"

#include <cstdlib>

namespace fs = std::filesystem;

namespace kw::EpicGamesLauncher {

namespace {

// An empty check means the work cannot be cancelled. Long steps such as process runs get the check
// itself; this call covers the gaps between them, so a cancel that arrives as one step ends stops
// the next from starting.
void checkCancellation(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

void report(const LineHandler& onLine, const std::string& line) {
    if (onLine) onLine(line);
}

// Builds a new process object on each call, because the environment is set at construction. Steps
// that need a DLL override pass it as `extra`, and it does not carry over to the next step.
WineProcess processFor(const WineRuntime& runtime, const Bottle& bottle, WineProcess::Environment extra = {}) {
    return WineProcess(runtime, bottle, std::move(extra));
}

// The Windows installer at `url`, cached at `cache`, accepted only when `validator` passes: a cached
// copy that fails is discarded and fetched once more; a fresh copy that fails is never kept or run.
// A redirect away from https is told in the words the launcher workspace uses for its installers,
// not the transport's.
fs::path verifiedDownload(const std::string& url, const fs::path& cache, const Downloader::Validator& validator,
                          const LineHandler& onLine) {
    // The cache's folder is created first, since nothing earlier on this path guarantees that it
    // exists.
    files::createFolders(cache.parent_path());
    return Downloader::fetch(url, cache, true, validator, onLine, DownloadTransport::shared(),
                             LauncherInstallerDownload::insecureRedirectMessage);
}

// Keeps an unset variable (nullopt) apart from one set to an empty string, which comes back as an
// empty value. Callers that need real content must test for both.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

} // namespace

// Values that cannot be found stay empty rather than raising an error here: without an address
// install() stops with its own message, but only once it really needs the download. The Visual C++
// step is not filled in here either, and install() refuses to continue while that is empty.
InstallSettings defaultInstallSettings() {
    InstallSettings settings;
    // Epic's public installer endpoint; Wine Mono's address and digest are not known to this build.
    settings.installerURL = installerURL(LauncherKind::epic).value_or("");
    // The root certificate and the organization belong together: both come from the same signer
    // entry, and without an entry neither is touched.
    if (const auto signer = installerSigner(LauncherKind::epic)) {
        settings.trustedRoot = KWResources::url(signer->rootCertificateResource).value_or(fs::path());
        settings.signerOrganization = signer->organization;
    }
    return settings;
}

fs::path installerCache() { return KWPaths::downloads() / "EpicGamesLauncherInstaller.msi"; }
// The version is part of the file name, so raising wineMonoVersion leads to a new cache entry
// instead of a check against the older MSI.
fs::path wineMonoInstallerCache() {
    return KWPaths::downloads() / (std::string("wine-mono-") + wineMonoVersion + "-x86.msi");
}

// Makes sure the DXMT component is installed. Once it is, the call returns without asking whether
// any bottle is busy, so a normal launch is not held up by other running bottles. Only a real
// installation requires all of them to be idle.
void prepareGraphics(const WineRuntime& runtime, const Bottle& bottle, const CancellationCheck& isCancelled,
                     const LineHandler& onProgress) {
    checkCancellation(isCancelled);
    const LauncherWorkspace workspace;
    workspace.validateComponentPaths(GraphicsComponentID::dxmt);
    if (GraphicsComponentStore::status(GraphicsComponentID::dxmt).isInstalled()) return;
    // Tests the given bottle as well as the listed ones, because install() calls this before its
    // bottle has been created and the list may not hold it. The component paths are validated
    // again here, since they may have changed since the first validation.
    const auto ready = [&] {
        bool busy = LauncherUninstallActivity::isActive(bottle);
        for (const auto& other : BottleManager(runtime).list()) busy = busy || LauncherUninstallActivity::isActive(other);
        if (busy) throw LauncherWorkspaceError::message(LauncherWorkspace::stopEnvironmentMessage);
        workspace.validateComponentPaths(GraphicsComponentID::dxmt);
    };
    // Run once directly so that a busy bottle fails before the installation begins, then handed to
    // the installation as its own readiness check.
    ready();
    GraphicsComponentStore::install(GraphicsComponentID::dxmt, LauncherComponentDelivery::Client{}, isCancelled, ready,
                                    [&onProgress](const GraphicsComponentInstallProgress& progress) {
                                        report(onProgress, progress.message);
                                    });
    checkCancellation(isCancelled);
}

namespace {

// The updater's service registered and verified; true when the updater was asked through Wine,
// whose session may still be running when this returns.
bool checkUpdaterService(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                         const CancellationCheck& isCancelled) {
    checkCancellation(isCancelled);
    // The updater has to be on disk already, so this step comes after the launcher's installation.
    // A missing file is an error here, not a reason to download anything.
    const auto updater = installedUpdaterExecutable(bottle);
    if (!updater) throw EpicGamesLauncherError::installationFailed("EpicGamesUpdater.exe is missing");
    checkCancellation(isCancelled);
    // The saved registry answers a registered service without a Wine session of its own. Only a
    // yes is taken from it: Wine saves the registry lazily, so a missing record may still be a
    // registration the updater knows of, and the updater is asked as before.
    if (registeredUpdaterService(bottle, *updater) == true) return false;
    const WineProcess process = processFor(runtime, bottle);
    // Runs the updater with one verb, from its own folder and for at most 60 seconds, and yields
    // only the exit code. Each call has its own log name, so the query, the registration and the
    // verification can be read separately.
    const auto runUpdater = [&](const char* verb, const char* logName) {
        return process
            .run({updater->string(), verb},
                 {.currentDirectory = updater->parent_path(),
                  .logName = logName,
                  .drainGraceSeconds = 2,
                  .timeoutSeconds = 60,
                  .isCancelled = isCancelled})
            .exitCode;
    };
    // An exit code of 0 means the service is registered. Otherwise it is registered and then
    // queried again, because the registration's own exit code is not taken as proof. Codes 1, 0, 0
    // therefore succeed after three runs, while a first 0 ends after one.
    if (runUpdater("queryinstallation", "epic-updater-query") != 0) {
        report(onLine, "==> Registering Epic Games Updater service");
        checkCancellation(isCancelled);
        if (const int code = runUpdater("install", "epic-updater-install"); code != 0)
            throw EpicGamesLauncherError::installationFailed("Epic updater service registration exited with code " +
                                                             std::to_string(code));
        checkCancellation(isCancelled);
        if (const int code = runUpdater("queryinstallation", "epic-updater-verify"); code != 0)
            throw EpicGamesLauncherError::installationFailed("Epic updater service verification exited with code " +
                                                             std::to_string(code));
    }
    // True even when the first query succeeded and nothing was registered: the query alone already
    // started a Wine session that the caller has to deal with.
    return true;
}

} // namespace

void ensureUpdaterService(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                          const CancellationCheck& isCancelled) {
    // Callers go on to programs of their own or to a check that the bottle is idle: the
    // updater's session ends first.
    if (checkUpdaterService(runtime, bottle, onLine, isCancelled))
        processFor(runtime, bottle).waitForWineserver(30, {}, isCancelled);
}

// Installs Wine Mono unless the bottle has it. Success is judged by the files found afterwards,
// not by the exit code of msiexec.
void ensureWineMono(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                    const CancellationCheck& isCancelled, const InstallSettings& settings) {
    checkCancellation(isCancelled);
    if (isWineMonoInstalled(bottle)) return;
    KWPaths::ensureAll();
    // Both the address and the digest are required, as a download without a digest could not be
    // verified. The test follows the installed check, so a bottle that already has Wine Mono needs
    // neither.
    if (settings.wineMonoURL.empty() || settings.wineMonoSHA256.empty())
        throw EpicGamesLauncherError::installationFailed("no verified Wine Mono download is configured");
    // Size and format are checked before the digest, so a truncated file or an error page is
    // reported as such and not as a mismatch. The digests are compared as plain text, so the
    // configured one must use the same letter case as sha256::hexOfFile.
    const auto validator = [&settings](const fs::path& file) {
        Downloader::validateWindowsInstaller(file, settings.wineMonoMinimumBytes);
        const std::string digest = sha256::hexOfFile(file);
        if (digest != settings.wineMonoSHA256)
            throw DownloadError::invalidContent(file.filename().string(), "SHA-256 mismatch (expected " +
                                                                              settings.wineMonoSHA256 + ", got " + digest + ")");
    };
    const fs::path msi = verifiedDownload(settings.wineMonoURL, wineMonoInstallerCache(), validator, onLine);
    report(onLine, std::string("==> Installing Wine Mono ") + wineMonoVersion + " for Epic Online Services");
    checkCancellation(isCancelled);
    // The value "b" makes Wine use its builtin mscoree for this run. The same override is used for
    // the online services installer and for the launcher itself.
    const WineProcess process = processFor(runtime, bottle, {{"WINEDLLOVERRIDES", "mscoree=b"}});
    const int code = process
                         .run({"msiexec.exe", "/i", msi.string(), "/qn", "/norestart"},
                              {.logName = "epic-wine-mono",
                               .drainGraceSeconds = 10,
                               .timeoutSeconds = 900,
                               .isCancelled = isCancelled})
                         .exitCode;
    // Processes started by msiexec can outlive it, so the session has to end before the files are
    // looked for; an earlier look could miss files still being written.
    process.waitForWineserver(180, {}, isCancelled);
    // The exit code only goes into the message: a non-zero code with the runtime in place counts
    // as success, and 0 without it is a failure. Discarding the MSI makes the next attempt
    // download it afresh instead of repeating the same file.
    if (!isWineMonoInstalled(bottle)) {
        Downloader::discardCache(msi);
        throw EpicGamesLauncherError::installationFailed("Wine Mono runtime is missing after msiexec exit " +
                                                         std::to_string(code) + "; the cached MSI was discarded");
    }
    report(onLine, "==> Wine Mono installed for the isolated Epic bottle");
}

// Has three outcomes: already installed, nothing to do; no installer in the bottle, a message and
// a normal return; installer present, Wine Mono first and then the installer. A normal return
// therefore does not prove that the online services are there.
void ensureOnlineServices(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                          const CancellationCheck& isCancelled, const InstallSettings& settings) {
    checkCancellation(isCancelled);
    if (isOnlineServicesInstalled(bottle)) return;
    const auto installer = installedOnlineServicesInstaller(bottle);
    if (!installer) {
        report(onLine, "==> Epic Online Services installer will be supplied by the launcher update");
        return;
    }
    // Has to precede the installer, which is run with Wine's builtin mscoree and relies on the
    // Mono runtime behind it. If it throws, the installer is not started.
    ensureWineMono(runtime, bottle, onLine, isCancelled, settings);
    report(onLine, "==> Installing Epic Online Services from Epic's launcher payload");
    checkCancellation(isCancelled);
    const WineProcess process = processFor(runtime, bottle, {{"WINEDLLOVERRIDES", "mscoree=b"}});
    const int code =
        process
            .run({installer->string(), "/upgrade", "productid=EpicGamesLauncher", "minversion=5.3.0", "/quiet", "/force"},
                 {.currentDirectory = installer->parent_path(),
                  .logName = "epic-online-services",
                  .drainGraceSeconds = 15,
                  .timeoutSeconds = 900,
                  .isCancelled = isCancelled})
            .exitCode;
    // The same rule as for Wine Mono: wait for the session to end, then let the files decide.
    // Nothing is discarded on failure, because the installer is part of the launcher's own files
    // and not a cached download.
    process.waitForWineserver(180, {}, isCancelled);
    if (!isOnlineServicesInstalled(bottle))
        throw EpicGamesLauncherError::installationFailed("Epic Online Services files are missing after installer exit " +
                                                         std::to_string(code));
    report(onLine, "==> Epic Online Services installed and registered");
}

// Can be repeated on an existing bottle: the graphics, runtime binding and Visual C++ steps run
// each time, the MSI only while the launcher is missing, and the service checks at the end of both
// paths. A second call thus also completes an installation that stopped halfway.
Bottle install(const WineRuntime& runtime, const CancellationCheck& isCancelled, const LineHandler& onLine,
               const InstallSettings& settings) {
    checkCancellation(isCancelled);
    KWPaths::ensureAll();
    Bottle target = bottle();
    // At this point the bottle may be no more than a description without a folder, so a supplied
    // preparation must not expect its files. A supplied one replaces the default entirely.
    if (settings.prepareGraphics) settings.prepareGraphics(runtime, target, isCancelled, onLine);
    else prepareGraphics(runtime, target, isCancelled, onLine);
    checkCancellation(isCancelled);

    const BottleManager bottles(runtime);
    // An existing bottle is kept and bound to the runtime in use; only a missing one is created.
    // `target` is then replaced by what create() returns, and the later steps work on that.
    if (target.exists()) {
        bottles.bindRuntime(runtime, target);
    } else {
        report(onLine, "==> Creating isolated Epic Games bottle");
        target = bottles.create(bottleName, "win10", onLine, isCancelled);
    }

    checkCancellation(isCancelled);
    if (!settings.installVCRedist)
        throw EpicGamesLauncherError::installationFailed("the Visual C++ runtime installer is not available");
    settings.installVCRedist(runtime, target, onLine);
    checkCancellation(isCancelled);

    // The shared ending of both paths. The updater's service comes first, and ensureUpdaterService
    // waits for its session, so the online services installer starts in a session of its own.
    const auto finish = [&](const char* line) {
        ensureUpdaterService(runtime, target, onLine, isCancelled);
        checkCancellation(isCancelled);
        ensureOnlineServices(runtime, target, onLine, isCancelled, settings);
        checkCancellation(isCancelled);
        report(onLine, line);
        return target;
    };
    if (isInstalled(target)) return finish("==> Epic Games Launcher is already installed");

    // Tested only now, so a bottle that already holds the launcher passes without any configured
    // address.
    if (settings.installerURL.empty())
        throw EpicGamesLauncherError::installationFailed("no download of Epic's installer is configured");
    // Size and format, then Epic's signature: a package nobody vouches for never reaches msiexec.
    const auto validator = [&settings](const fs::path& file) {
        Downloader::validateWindowsInstaller(file, settings.installerMinimumBytes);
        AuthenticodeSignature::verify(file, settings.trustedRoot, settings.signatureTool,
                                      settings.signatureTimeoutSeconds, settings.signerOrganization);
    };
    const fs::path msi = verifiedDownload(settings.installerURL, installerCache(), validator, onLine);
    report(onLine, "==> Installing Epic Games Launcher from Epic's official MSI");
    checkCancellation(isCancelled);
    const WineProcess process = processFor(runtime, target);
    const int code = process
                         .run({"msiexec.exe", "/i", msi.string(), "/qn", "/norestart"},
                              {.logName = "epic-installer",
                               .drainGraceSeconds = 15,
                               .timeoutSeconds = 900,
                               .isCancelled = isCancelled})
                         .exitCode;
    // Waits for the whole session, not just msiexec, before looking for the launcher. As with Wine
    // Mono, the executable decides, and a cached MSI that did not produce it is dropped.
    process.waitForWineserver(180, {}, isCancelled);
    if (!isInstalled(target)) {
        Downloader::discardCache(msi);
        throw EpicGamesLauncherError::installationFailed("launcher executable is missing after msiexec exit " +
                                                         std::to_string(code) + "; the cached MSI was discarded");
    }
    return finish("==> Epic Games Launcher installed in the Epic bottle");
}

// Prepares everything the launcher needs and then starts it without waiting for it to end. The
// order matters: graphics component, updater service, online services, browser settings, graphics
// route, and the process last, because its environment is derived from the choices before it.
RunningProcess launch(const WineRuntime& runtime, const Bottle& bottle, const LaunchOptions& options,
                      const InstallSettings& settings) {
    const LineHandler& onLine = options.onLine;
    checkCancellation(options.isCancelled);
    const auto executable = installedExecutable(bottle);
    if (!executable) throw EpicGamesLauncherError::launcherMissing();
    // Diagnostics need both the caller's permission and the variable set to exactly "1"; a value
    // such as "true" leaves them off.
    const bool diagnostics = options.allowDiagnostics && environmentValue("HALVORN_EPIC_DIAGNOSTIC") == "1";
    // Reads a diagnostic variable only while diagnostics are on. Otherwise the result is nullopt
    // whatever the environment holds, so leftover variables cannot alter a normal launch.
    const auto diagnostic = [diagnostics](const char* name) {
        return diagnostics ? environmentValue(name) : std::nullopt;
    };
    const GraphicsStack stack = graphicsStackForLaunch(diagnostics, diagnostic("HALVORN_EPIC_DIAGNOSTIC_GRAPHICS"));
    // The DXMT component is prepared only for the DXMT stack; another stack does not depend on it
    // being installed.
    if (stack == GraphicsStack::dxmt) {
        if (settings.prepareGraphics) settings.prepareGraphics(runtime, bottle, options.isCancelled, options.onPreparationProgress);
        else prepareGraphics(runtime, bottle, options.isCancelled, options.onPreparationProgress);
    }
    checkCancellation(options.isCancelled);
    // When the updater had to be asked, the launcher starts in its still-running Wine session
    // rather than in a cold one after waiting for it to end. Installers of the online services
    // still get a session of their own, and the route's preparation an idle bottle.
    bool updaterSession = checkUpdaterService(runtime, bottle, onLine, options.isCancelled);
    // Ends the updater's session at most once: the flag is cleared after the wait, so a later call
    // does nothing. It also does nothing when the saved registry had already answered and no
    // session was started.
    const auto endUpdaterSession = [&] {
        if (updaterSession) processFor(runtime, bottle).waitForWineserver(30, {}, options.isCancelled);
        updaterSession = false;
    };
    checkCancellation(options.isCancelled);
    // Repeats the two conditions under which ensureOnlineServices goes on to install. They must
    // stay in step with that function: if it ran its installer in a case not covered here, it
    // would share the updater's session.
    if (!isOnlineServicesInstalled(bottle) && installedOnlineServicesInstaller(bottle)) endUpdaterSession();
    ensureOnlineServices(runtime, bottle, onLine, options.isCancelled, settings);
    checkCancellation(options.isCancelled);

    const bool shared = diagnostic("HALVORN_EPIC_DIAGNOSTIC_DXMT_SHARED") == "1";
    const auto mode = cefRenderingModeForLaunch(diagnostics, stack, shared, diagnostic("HALVORN_EPIC_DIAGNOSTIC_CEF"));
    const auto gpu =
        cefGPUProcessModeForLaunch(diagnostics, stack, mode, shared, diagnostic("HALVORN_EPIC_DIAGNOSTIC_CEF_GPU"));
    if (ensureCEFRenderingConfiguration(bottle, mode, options.isCancelled))
        report(onLine, "==> Configured Epic's embedded browser for " + toString(mode) + " rendering");

    const auto routes = routeExecutablesForLaunch(diagnostics, stack, mode, gpu);
    const auto plan = GraphicsStackSessionPlan::resolve(stack, MoltenVKSelection::automatic(), routes);
    checkCancellation(options.isCancelled);
    // A prepared route needs no change, and the launcher can then join a running updater session.
    // Otherwise that session is ended first, because prepare() is given a check that the bottle is
    // not active.
    if (!plan.isPrepared(bottle)) {
        report(onLine, "==> Preparing Epic's " + toString(stack) + " launcher route");
        endUpdaterSession();
        plan.prepare(bottle, [](const Bottle& target) { return !LauncherUninstallActivity::isActive(target); });
    }
    report(onLine, "==> Starting Epic Games Launcher");

    auto environment = plan.applying({{"WINEDLLOVERRIDES", "mscoree=b"}});
    // Copies, because the plan is constant and the diagnostic branch may replace these values
    // before the process is built.
    auto libraryPaths = plan.trustedLibraryPaths;
    auto trustedEnvironment = plan.trustedEnvironment;
    if (diagnostics) {
        const auto root = diagnostic("HALVORN_EPIC_DIAGNOSTIC_DXMT_ROOT");
        if (stack == GraphicsStack::dxmt && root && !root->empty()) {
            const fs::path folder = resolved(standardized(*root));
            // Each of the four files is required before the folder is used, so an incomplete build
            // stops here with its path in the message instead of failing inside Wine.
            for (const char* file : {"x86_64-unix/winemetal.so", "x86_64-windows/d3d11.dll", "x86_64-windows/dxgi.dll",
                                     "x86_64-windows/winemetal.dll"})
                if (!existsAt(folder / file))
                    throw EpicGamesLauncherError::installationFailed("The diagnostic DXMT root is incomplete: " +
                                                                     folder.string());
            // Replaces the plan's library paths rather than adding to them, so the plan's own DXMT
            // build is not searched as well.
            libraryPaths = {folder / "x86_64-unix"};
            trustedEnvironment["HALVORN_DXMT_DLL_PATH"] = folder.string();
            // Joins the routed executables with commas and no trailing one: "a.exe" and "b.exe"
            // become "a.exe,b.exe", and no routes give an empty string.
            std::string names;
            for (const auto& name : routes) names += (names.empty() ? "" : ",") + name;
            trustedEnvironment["HALVORN_DXMT_EXES"] = names;
            report(onLine, "==> Using isolated diagnostic DXMT build at " + folder.string());
        }
        environment["WINEDEBUG"] = "+seh,+loaddll,+module";
        environment["DXVK_LOG_LEVEL"] = "debug";
        if (stack == GraphicsStack::dxmt && diagnostic("HALVORN_EPIC_DIAGNOSTIC_DXMT_LOG") == "1") {
            const fs::path logs = KWPaths::logs() / "Epic-DXMT-Diagnostic";
            // An existing folder is not an error for create_directories, so repeated diagnostic
            // runs reuse it. A real failure stops the launch.
            std::error_code error;
            fs::create_directories(logs, error);
            if (error) throw FileError(logs, error.message(), "create");
            environment["DXMT_LOG_LEVEL"] = "debug";
            environment["DXMT_LOG_PATH"] = logs.string();
            report(onLine, "==> Writing isolated DXMT diagnostics to " + logs.string());
        }
    }
    // Built only now because the environment, the library paths and the trusted environment are
    // all final; later changes to these variables would not be part of this call.
    const WineProcess process(runtime, bottle, environment, libraryPaths, trustedEnvironment, SyncMode::automatic);
    checkCancellation(options.isCancelled);
    // The executable comes first, then the arguments for the chosen browser modes, and an install
    // request, if there is one, last.
    std::vector<std::string> arguments{executable->string()};
    for (auto& argument : argumentsForLaunch(diagnostics, mode, gpu)) arguments.push_back(std::move(argument));
    if (options.installRequest) arguments.push_back(*options.installRequest);
    // Unlike the installer runs, this has neither a timeout nor the cancellation check: once
    // started, the launcher is followed through the returned process and onExit.
    return process.spawn(arguments, 16384,
                         {.currentDirectory = executable->parent_path(),
                          .logName = "epic-client",
                          .onLine = onLine,
                          .onExit = options.onExit});
}

// Stops the launcher as far as possible and reports no failure: standard exceptions are swallowed,
// so a normal return does not prove that everything has ended.
void shutdown(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine) {
    try {
        if (!bottle.exists()) return;
        const WineProcess process(runtime, bottle);
        if (LauncherUninstallActivity::isActive(bottle)) {
            report(onLine, "==> Shutting down Epic Games Launcher");
            // Has its own handler so that a failed or timed-out taskkill still leads on to
            // stopping wineserver. Without /F this asks the launcher to close, and /T includes its
            // child processes.
            try {
                process.run({"taskkill.exe", "/IM", "EpicGamesLauncher.exe", "/T"},
                            {.logName = "epic-shutdown", .drainGraceSeconds = 2, .timeoutSeconds = 15});
            } catch (const std::exception&) {
            }
        }
        // Also runs when the bottle did not count as active, so a leftover wineserver is stopped
        // too. The wait comes after it because the kill alone does not show that the session has
        // ended.
        process.killWineserver();
        process.waitForWineserver(20, onLine);
    } catch (const std::exception&) {
    }
}

} // namespace kw::EpicGamesLauncher
