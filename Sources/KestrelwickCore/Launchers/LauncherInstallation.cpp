#include "Launchers/LauncherInstallation.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/AuthenticodeSignature.hpp"
#include "Foundation/DecimalText.hpp"
#include "Foundation/DownloadError.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/UUID.hpp"
#include "Foundation/WindowsPathText.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Platform/DiskSpace.hpp"
#include "Wine/WineProcess.hpp"

#include <system_error>

namespace kw::LauncherInstaller {

namespace fs = std::filesystem;

namespace {

constexpr const char* startedStage = "Installation started";
constexpr const char* incompleteStage = "Installation incomplete; run the installer again.";
constexpr const char* stoppedStage = "Installation stopped; the environment may be incomplete.";
constexpr uint64_t requiredFreeBytes = 4'294'967'296;
constexpr const char* notInitializedMessage =
    "The Windows environment could not be initialized. Details are in the local log.";
// How long an installation waits for its Wine session to end after the installer.
constexpr double installerSessionEndSeconds = 15;

LauncherWorkspaceError refusal(const std::string& text) { return LauncherWorkspaceError::message(text); }

void step(const LauncherInstallServices& services, const char* name) {
    if (services.onStep) services.onStep(name);
}

void throwIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

void say(const LineHandler& onProgress, const std::string& line) {
    if (onProgress) onProgress(line);
}

WineProcess wineIn(const WineRuntime& runtime, const Bottle& bottle, WineProcess::Environment extra = {}) {
    return WineProcess(runtime, bottle, std::move(extra));
}

// Runs an installer and gives its whole Windows exit code. Wine's own exit status keeps only the
// low 8 bits (3010, "restart required", would read as 194), so the shipped relay starts the
// installer inside the bottle and writes the whole code to a file; without the relay, or when it
// wrote nothing, the 8-bit status stands.
ShellResult runInstaller(const WineRuntime& runtime, const Bottle& bottle, WineProcess::Environment extra,
                         std::vector<std::string> arguments, const WineRunOptions& options) {
    const std::optional<fs::path> relay = KWResources::url("exitrelay.exe");
    if (!relay) return wineIn(runtime, bottle, std::move(extra)).run(arguments, options);

    const fs::path result = files::temporaryFolder() / ("halvorn-installer-exit-" + newUUIDString());
    extra["KW_EXIT_RELAY_RESULT"] = windowspath::onDriveZ(result.string());
    // The installer's own path in the form Wine would have given it on a direct start: on drive C,
    // where its copy lies. Its drive-Z form from deep in a bottle can pass MAX_PATH, and Wine then
    // starts no 32-bit program from it (the relay's start fails with "path not found").
    if (!arguments.empty() && !arguments.front().empty() && arguments.front().front() == '/') {
        arguments.front() = WineProcess::windowsPath(bottle, arguments.front());
    }
    arguments.insert(arguments.begin(), relay->string());
    ShellResult shell = wineIn(runtime, bottle, std::move(extra)).run(arguments, options);
    // The relay writes the code in decimal and a line feed; anything else leaves the 8-bit status.
    if (const auto text = readFileIfReadable(result, 32); text && text->ends_with('\n')) {
        const auto code = parseDecimalInteger(std::string_view(*text).substr(0, text->size() - 1));
        if (code && *code >= 0 && *code <= 0xFFFFFFFF) shell.exitCode = static_cast<int32_t>(static_cast<uint32_t>(*code));
    }
    std::error_code ignored;
    fs::remove(result, ignored);
    fs::remove(result.string() + ".partial", ignored);
    return shell;
}

// The isolation and managed-file check of bottle preparation.
void secureBottle(const LauncherWorkspace& workspace, const Bottle& bottle) {
    workspace.isolateUserFolders(bottle);
    workspace.validateManagedFiles(bottle, workspace.retainedLegacyRuntime(bottle).has_value());
}

Bottle prepareBottle(const LauncherWorkspace& workspace, const WorkspaceLock& lock, const LauncherEntry& entry,
                     const CancellationCheck& isCancelled, const LineHandler& progress,
                     const LauncherInstallServices& services) {
    const Bottle bottle = workspace.bottle(entry);
    const WineRuntime runtime = workspace.prepareRuntime(lock, entry, nullptr, isCancelled, progress);
    if (LauncherUninstallActivity::isActive(bottle)) throw refusal(LauncherWorkspace::stopEnvironmentMessage);
    if (entry.kind == LauncherKind::epic) {
        workspace.validateComponentPaths(GraphicsComponentID::dxmt);
        if (services.prepareEpicGraphics) services.prepareEpicGraphics(runtime, bottle, isCancelled, progress);
    }
    secureBottle(workspace, bottle);
    BottleManager(runtime).bindRuntime(runtime, bottle);
    (void)workspace.boundRuntime(bottle);
    throwIfCancelled(isCancelled);

    const WineProcess wine = wineIn(runtime, bottle);
    if (!bottle.exists()) {
        const auto free = services.freeDiskSpaceBytes ? services.freeDiskSpaceBytes(workspace.root())
                                                      : platform::freeDiskSpaceBytes(workspace.root());
        if (!free || *free < requiredFreeBytes) {
            throw refusal("Free at least 4 GB before creating a Windows environment. Launcher updates also need "
                          "available space.");
        }
        say(progress, "Creating the Windows environment\u2026");
        throwIfCancelled(isCancelled);
        // The prefix is made without Wine's own windows (its update notice names the full path).
        // It is not a bottle until the creation's session has ended (Wine's setup goes on after
        // wineboot, for minutes where an emulator runs its 32-bit half): the marker keeps one
        // that failed or was stopped from passing for made, so the next attempt boots it again,
        // and the installer starts in a session of its own.
        const WineProcess quiet = wine.withoutWindows();
        writeFileAtomically(bottle.creationMarkerURL(), "launcher installation\n");
        // A step that could not start or ran past its bound is a creation that failed: its log
        // holds the command, the bound and the output, and the person reads only where to look.
        // What the step had started in the bottle ends with it.
        const auto creationStep = [&](const std::vector<std::string>& arguments, const WineRunOptions& options) {
            try {
                return quiet.run(arguments, options);
            } catch (const ShellError&) {
                quiet.killWineserver();
                quiet.waitForWineserver(15, nullptr, isCancelled);
                throw refusal(notInitializedMessage);
            }
        };
        const ShellResult boot = creationStep(
            {"wineboot", "--init"},
            {.logName = "launcher-wineboot", .drainGraceSeconds = 5, .timeoutSeconds = services.bootSeconds});
        throwIfCancelled(isCancelled);
        // The version is set in wineboot's session, as the bottle store does.
        creationStep({"winecfg", "-v", "win10"},
                     {.logName = "launcher-windows-version", .drainGraceSeconds = 5, .timeoutSeconds = 60});
        if (!BottleManager::awaitCreationSession(quiet, services.creationSessionSeconds, nullptr, isCancelled)) {
            throw refusal("The Windows environment could not be initialized: Wine was still setting it up after " +
                          std::to_string(static_cast<long>(services.creationSessionSeconds)) +
                          " s, and was stopped. Try the installation again.");
        }
        // The server writes the registry as the session ends.
        if (!bottle.hasWineFiles() || boot.exitCode != 0) throw refusal(notInitializedMessage);
        files::remove(bottle.creationMarkerURL());
    } else {
        // A bottle made before the engine had its 32-bit half gets it before an installer runs.
        BottleThirtyTwoBitHalf::fillIfNeeded(runtime, bottle, progress, isCancelled);
    }
    secureBottle(workspace, bottle);
    throwIfCancelled(isCancelled);
    return bottle;
}

// The arguments passed to Wine and the line announcing the run, by installer type, kind and source.
std::pair<std::vector<std::string>, std::string> runPlan(const LauncherEntry& entry, const fs::path& copy,
                                                        bool official) {
    const bool msi = copy.extension() == ".msi";
    const std::string installing = "Installing " + entry.name + "\u2026";
    const std::string opened = "Installer opened. Complete its steps to finish installing " + entry.name + ".";
    const bool silentKind = entry.kind == LauncherKind::steam || entry.kind == LauncherKind::rockstar;
    if (msi) {
        if (entry.kind == LauncherKind::epic) return {{"msiexec.exe", "/i", copy.string(), "/qn", "/norestart"}, installing};
        return {{"msiexec.exe", "/i", copy.string()}, official && silentKind ? installing : opened};
    }
    if (entry.kind == LauncherKind::epic) return {{copy.string()}, installing};
    if (official && entry.kind == LauncherKind::rockstar) return {{copy.string(), "/s", "/f"}, installing};
    if (official && entry.kind == LauncherKind::steam) return {{copy.string(), "/S"}, installing};
    return {{copy.string()}, opened};
}

fs::path trustedRoot(const LauncherInstallServices& services, const LauncherInstallerSigner& signer) {
    if (services.trustedRoot) return *services.trustedRoot;
    if (const auto shipped = KWResources::url(signer.rootCertificateResource)) return *shipped;
    throw DownloadError::invalidContent(signer.rootCertificateResource, "the trusted certificates are missing");
}

} // namespace

bool installerStarted(const LauncherEntry& entry) {
    return entry.pendingInstallerStarted || entry.lastAction != preparingStage;
}

void validateInstaller(const fs::path& installer) {
    const std::string extension = asciiLowercased(installer.extension().string());
    if (extension == ".msi") {
        Downloader::validateWindowsInstaller(installer, 512);
    } else if (extension == ".exe") {
        Downloader::validatePortableExecutable(installer, 128);
    } else {
        throw refusal("The installer must be an .exe or .msi file.");
    }
}

LauncherInstallation install(const LauncherWorkspace& workspace, const std::string& id,
                             const std::optional<fs::path>& installer, const CancellationCheck& isCancelled,
                             const DownloadProgressHandler& onDownloadProgress, const LineHandler& onProgress,
                             const LauncherInstallServices& services) {
    return workspace.withMutation([&](const WorkspaceLock& lock) -> LauncherInstallation {
        step(services, "locked");
        throwIfCancelled(isCancelled);
        LauncherEntry entry = workspace.entry(id);

        const Bottle bottle = workspace.bottle(entry);
        if (LauncherUninstallActivity::isActive(bottle)) throw refusal(LauncherWorkspace::stopEnvironmentMessage);
        const CancellationCheck cancelled =
            LauncherWorkspace::cancellationTest(isCancelled, workspace.beginOperation(bottle));
        throwIfCancelled(cancelled);

        // The stage says where this attempt stands; whether an installer already started for the
        // installation still unfinished is kept beside it, as this attempt may never start its own.
        entry.pendingInstallerStarted = entry.installationPending && installerStarted(entry);
        entry.installationPending = true;
        entry.lastAction = preparingStage;
        workspace.save(entry);
        step(services, "preparing-saved");

        prepareBottle(workspace, lock, entry, cancelled, onProgress, services);
        const WineRuntime runtime = workspace.boundRuntime(bottle);
        step(services, "bottle-prepared");

        const bool official = !installer.has_value();
        // A failure of the official installer's download or checks names it as the person knows
        // it (its address or file name says little: "4vxt9", "gog-installer.exe").
        const auto asOfficialInstaller = [&](auto&& body) {
            if (!official) return body();
            try {
                return body();
            } catch (const DownloadError& error) {
                throw error.about("the " + title(entry.kind) + " installer");
            }
        };
        fs::path chosen;
        // The vendor's signature, for an official download: checked on the download before it
        // takes its name in Downloads, and again on the copy that will run.
        Downloader::Validator signatureCheck;
        if (official) {
            const auto fileName = installerFileName(entry.kind);
            const auto listed = services.installerURLs.find(entry.kind);
            const auto url = listed != services.installerURLs.end() ? std::optional(listed->second) : installerURL(entry.kind);
            if (!fileName || !url) throw refusal("Choose a Windows installer for this custom launcher.");
            const fs::path destination = LauncherWorkspace::checked(workspace.root() / "Downloads" / *fileName, workspace.root());
            const auto signer = installerSigner(entry.kind);
            if (!signer) throw DownloadError::invalidContent(*fileName, "no signer is known for it");
            const fs::path root = trustedRoot(services, *signer);
            signatureCheck = [&services, root, organization = signer->organization](const fs::path& file) {
                AuthenticodeSignature::verify(file, root, services.signatureTool, services.signatureCheckTimeoutSeconds,
                                              organization);
            };
            say(onProgress, "Downloading the official installer: " + title(entry.kind) + "\u2026");
            struct EndOfDownload {
                const DownloadProgressHandler& handler;
                ~EndOfDownload() {
                    if (handler) handler(std::nullopt);
                }
            } endOfDownload{onDownloadProgress};
            chosen = asOfficialInstaller([&] {
                return LauncherInstallerDownload::fetch(*url, destination, services.transport, cancelled,
                                                        [&](const LauncherDownloadProgress& progress) {
                                                            if (onDownloadProgress) onDownloadProgress(progress);
                                                        },
                                                        signatureCheck);
            });
            step(services, "downloaded");
        } else {
            chosen = *installer;
            const std::string extension = asciiLowercased(chosen.extension().string());
            if (!chosen.is_absolute() || (extension != ".exe" && extension != ".msi"))
                throw refusal("Choose a local .exe or .msi installer.");
        }
        throwIfCancelled(cancelled);

        say(onProgress, "Checking the Windows installer\u2026");
        asOfficialInstaller([&] { validateInstaller(chosen); });

        const fs::path folder = LauncherWorkspace::checked(
            bottle.driveC() / "Halvorn-Installers" / newUUIDString(), bottle.driveC());
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) throw FileError(folder, error.message(), "create");
        const fs::path copy = folder / ("setup" + asciiLowercased(chosen.extension().string()));
        fs::copy_file(chosen, copy, fs::copy_options::overwrite_existing, error);
        if (error) throw FileError(copy, error.message(), "copy");
        step(services, "copied");
        if (signatureCheck) {
            try {
                asOfficialInstaller([&] { signatureCheck(copy); });
            } catch (...) {
                // The download changed after its check. Neither it nor its copy may stay where
                // the user could later pick it as a local installer and run it unchecked.
                fs::remove_all(folder, error);
                Downloader::discardCache(chosen);
                throw;
            }
            step(services, "verified");
        }
        const std::string digest = sha256::hexOfFile(copy);

        entry.installerSHA256 = digest;
        entry.installerExitCode.reset();
        entry.installationPending = true;
        entry.pendingInstallerStarted = true;
        entry.lastAction = startedStage;
        workspace.save(entry);
        step(services, "started-saved");

        // From here on a failure leaves the record marked for a retry.
        auto failing = [&](auto&& body) {
            try {
                return body();
            } catch (...) {
                entry.installationPending = true;
                entry.lastAction = incompleteStage;
                try {
                    workspace.save(entry);
                } catch (...) {
                }
                throw;
            }
        };
        return failing([&]() -> LauncherInstallation {
            throwIfCancelled(cancelled);
            if (entry.kind == LauncherKind::epic) {
                say(onProgress, "Installing Visual C++ for Epic\u2026");
                if (!services.installVisualCpp) throw refusal("The Visual C++ runtime for Epic could not be installed.");
                services.installVisualCpp(runtime, bottle);
                throwIfCancelled(cancelled);
                step(services, "visual-cpp");
            }
            const auto [arguments, line] = runPlan(entry, copy, official);
            say(onProgress, line);
            throwIfCancelled(cancelled);

            WineProcess::Environment extra;
            if (entry.kind == LauncherKind::battlenet) extra["WINE_SIMULATE_WRITECOPY"] = "1";
            const ShellResult result = runInstaller(
                runtime, bottle, extra, arguments, {.currentDirectory = folder,
                            .logName = "launcher-" + toString(entry.kind) + "-installer",
                            .drainGraceSeconds = 3,
                            .timeoutSeconds = 900});
            // The run ends with the installer while Wine's own processes of its session are
            // still winding down. Whatever comes next (the user's next step, the screen's
            // running test, a retry) must find the environment idle when only those remained;
            // a launcher the installer left running keeps it busy, and the wait then ends.
            (void)wineIn(runtime, bottle).waitForWineserver(installerSessionEndSeconds);
            step(services, "installer-ran");

            entry.installerExitCode = result.exitCode;
            const std::vector<std::string> executables = workspace.discoverExecutables(entry);
            for (const auto& path : executables) {
                const std::string lowered = asciiLowercased(path);
                bool matched = false;
                for (const auto& preferred : LauncherWorkspace::preferredClientPaths(entry.kind)) {
                    if (lowered.ends_with(asciiLowercased(preferred))) {
                        entry.executable = path;
                        matched = true;
                        break;
                    }
                }
                if (matched) break;
            }

            const std::string exitText = "Installer exited with code " + std::to_string(result.exitCode) + ".";
            if (cancelled && cancelled()) {
                entry.installationPending = true;
                entry.lastAction = stoppedStage;
                workspace.save(entry);
                throw refusal("Installation stopped. You can run the installer again in this environment.");
            }
            const bool succeeded = result.exitCode == 0 || result.exitCode == 3010;
            entry.installationPending = !succeeded;
            entry.pendingInstallerStarted = !succeeded;
            entry.lastAction = exitText;
            workspace.save(entry);
            step(services, "finished-saved");
            if (!succeeded) {
                throw refusal("Installer exited with code " + std::to_string(result.exitCode) +
                              ". The partial installation is preserved; try the installer again.");
            }
            return LauncherInstallation{entry, result.exitCode, executables};
        });
    });
}

} // namespace kw::LauncherInstaller
