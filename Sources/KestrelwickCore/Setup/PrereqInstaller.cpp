/*
 * Prepares one Wine bottle for Windows games by combining downloads, child Wine processes,
 * registry writes and file copies. The short forms of the public operations pass a default
 * Services to the full forms, which take their checks, timings and cancellation from it. Nothing
 * is kept between calls except what lands on disk: the cached installer, the bottle's files and
 * registry, and a marker file. The runtime and graphics operations pass the same idle gate before
 * their first write to the bottle, while the mouse migration also accepts a running Steam client.
 * Registry writes go through Wine's own reg program, so each one may itself start a Wine session.
 */
#include "Setup/PrereqInstaller.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/AuthenticodeSignature.hpp"
#include "Foundation/DownloadError.hpp"
#include "Foundation/FileSystemChecks.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/LineCollector.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Wine/WineProcess.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Steam/BottleProcessScan.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Steam/SteamLauncher.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace kw {

namespace {

using LineHandler = PrereqInstaller::LineHandler;

void say(const LineHandler& log, const std::string& line) {
    if (log) log(line);
}

// Returns a non-zero exit code to the caller instead of judging it. Without an isCancelled
// argument, as in the registry writes, cancellation is not passed to the run.
ShellResult runWine(const WineProcess& process, const std::vector<std::string>& arguments, const LineHandler& log,
                    const std::optional<std::string>& logName = std::nullopt, const CancellationCheck& isCancelled = {}) {
    return process.run(arguments, {.logName = logName, .onLine = log, .isCancelled = isCancelled});
}

// The pointer in Services is borrowed, so the table it names must outlive the operation.
ProcessFacts& processFacts(const PrereqInstaller::Services& services) {
    return services.processFacts ? *services.processFacts : ProcessFacts::system();
}

// A supplied isBottleActive replaces only this check; otherProgramRuns still reads the process
// table, so a test that fakes one usually has to fake both.
bool bottleActive(const Bottle& bottle, const PrereqInstaller::Services& services) {
    return services.isBottleActive ? services.isBottleActive(bottle)
                                   : LauncherUninstallActivity::isActive(bottle, processFacts(services));
}

bool steamClientRunning(const Bottle& bottle, const PrereqInstaller::Services& services) {
    return services.isSteamClientRunning ? services.isSteamClientRunning(bottle)
                                         : SteamLauncher::isClientRunning(bottle);
}

// True when a program other than Wine's own runs in the bottle: a user's, never the setup's own
// session on its way out. Processes of an ending session let go of their environment before they
// leave the table, so a bottle still in use with none of its processes to be seen is such a
// session too; a table that cannot be read is looked at again.
bool otherProgramRuns(const Bottle& bottle, const PrereqInstaller::Services& services) {
    const auto processes = bottleProcesses(bottle, processFacts(services));
    // A table that cannot be read gives no list and therefore false, which sends wineSessionEnds
    // round its loop again instead of refusing at once.
    return processes && std::any_of(processes->begin(), processes->end(), [](const BottleProcess& process) {
               return process.owner != BottleProcess::Owner::wine;
           });
}

// Whether a bottle found running only Wine's own processes comes to run nothing within the
// services' settle time: its server ends first, then the processes it served are seconds on their
// way out. False at once while any other program runs.
bool wineSessionEnds(const WineProcess& process, const PrereqInstaller::Services& services, const LineHandler& log) {
    const Bottle& bottle = process.bottle;
    // One deadline covers both the server wait and the polling after it. With 60 s allowed and a
    // server that takes 20 s to end, 40 s remain for the processes it served. The steady clock
    // keeps changes of the system time out of this.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(services.wineSessionSettleSeconds));
    const auto secondsLeft = [&] {
        return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    };
    bool serverGone = false;
    for (;;) {
        // Tested before the deadline, so an idle bottle passes even with a settle time of zero.
        if (!bottleActive(bottle, services)) return true;
        // The last of them may have gone between the two scans.
        if (otherProgramRuns(bottle, services)) return !bottleActive(bottle, services);
        if (secondsLeft() <= 0) return false;
        if (services.isCancelled && services.isCancelled()) throw CancellationError();
        // The server is waited for once; after that the loop polls the process table every 100 ms,
        // because the bottle can still count as active when the server has gone.
        if (!serverGone) {
            if (!process.waitForWineserver(secondsLeft(), log, services.isCancelled)) return false;
            serverGone = true;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Changes to a bottle are refused while its programs run: they would see files and registry
// values change underneath them, and a running wineserver may overwrite the registry on exit.
// A session of Wine's own processes alone is given time to end first.
void requireIdle(const WineProcess& process, SetupStep step, const std::string& change,
                 const PrereqInstaller::Services& services, const LineHandler& log) {
    // Callers place this directly before their first change to the bottle, since the answer holds
    // only for the moment it is given. It can block for the whole settle time and throws
    // CancellationError if cancelled during that wait.
    const Bottle& bottle = process.bottle;
    if (wineSessionEnds(process, services, log)) return;
    throw SetupError::stepFailed(step, "Bottle '" + bottle.name + "' is running Windows programs. Quit them before " +
                                           change + "; nothing was changed.");
}

fs::path vcRuntimeMarker(const Bottle& bottle) {
    return bottle.driveC() / "windows" / "system32" / "vcruntime140.dll";
}

// Every Wine prefix carries Wine's own stand-in vcruntime140.dll, marked in its DOS stub; only
// another file means Microsoft's runtime is in place.
bool vcRuntimeInstalled(const Bottle& bottle) {
    const fs::path dll = vcRuntimeMarker(bottle);
    if (!existsAt(dll)) return false;
    std::ifstream in(dll, std::ios::binary);
    // 0x60 bytes cover the 64-byte DOS header and the 32 bytes after it, where Wine writes its
    // mark.
    char stub[0x60] = {};
    // A file that does not yield 96 bytes cannot show the mark and counts as installed.
    if (!in.read(stub, sizeof stub)) return true;
    const std::string_view mark(stub + 0x40, 0x20);
    // rfind with position 0 tests only for a prefix, so the same words further into the stub do
    // not match.
    return mark.rfind("Wine builtin DLL", 0) != 0 && mark.rfind("Wine placeholder DLL", 0) != 0;
}

fs::path trustedRootFor(const PrereqInstaller::Services& services) {
    // A root given in Services is final: if it is not a regular file the call throws and does not
    // fall back to the shipped certificate.
    std::optional<fs::path> root = services.vcRedistTrustedRoot;
    if (!root) root = KWResources::url(PrereqInstaller::vcRedistRootCertificateResource);
    std::error_code ec;
    if (root && fs::is_regular_file(*root, ec)) return *root;
    throw SetupError::stepFailed(SetupStep::prereqs,
                                 std::string("The certificate that vouches for the Visual C++ installer (") +
                                     PrereqInstaller::vcRedistRootCertificateResource +
                                     ") is missing from this installation, so the installer was not run. "
                                     "Reinstall Halvorn Duro.");
}

} // namespace

std::vector<std::string> PrereqInstaller::RegistryStringSetting::addArguments() const {
    // "/f" overwrites an existing value without asking, which makes repeated runs harmless and
    // avoids a prompt that nobody could answer.
    return {"reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"};
}

const std::vector<std::string>& PrereqInstaller::vcRuntimeDLLs() {
    // Built on first use and kept until the program ends, so callers may hold the returned
    // reference; the other lists below work the same way.
    static const std::vector<std::string> names{"msvcp140",  "msvcp140_1", "msvcp140_2", "vcruntime140",
                                                "vcruntime140_1", "concrt140", "vccorlib140"};
    return names;
}

const std::vector<std::string>& PrereqInstaller::dxmtDLLs() {
    static const std::vector<std::string> names{"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"};
    return names;
}

const std::vector<std::string>& PrereqInstaller::dxmtOverrideModules() {
    // Override values are named by module, without ".dll". winemetal.dll is copied with the others
    // but gets no override.
    static const std::vector<std::string> names{"d3d11", "dxgi", "d3d10core"};
    return names;
}

const std::vector<PrereqInstaller::RegistryStringSetting>& PrereqInstaller::mouseCaptureRegistrySettings() {
    static const std::vector<RegistryStringSetting> settings{
        {"HKCU\\Software\\Wine\\DirectInput", "MouseWarpOverride", "force"},
        {"HKCU\\Software\\Wine\\X11 Driver", "GrabFullscreen", "Y"},
    };
    return settings;
}

void PrereqInstaller::setDllOverride(const WineProcess& process, const std::string& name, const std::string& value,
                                     SetupStep step, const LineHandler& log) {
    // No "/t" is given because reg add writes REG_SZ by default.
    const auto result = runWine(process, {"reg", "add", dllOverridesKey, "/v", name, "/d", value, "/f"}, log);
    if (result.exitCode != 0)
        throw SetupError::stepFailed(step, "DllOverrides " + name + "=" + value + " reg add exited " +
                                               std::to_string(result.exitCode) + ". Output tail:\n" +
                                               LineCollector::lastCharacters(result.output, 400));
}

void PrereqInstaller::verifyAuthenticodeSignature(const fs::path& file, const fs::path& trustedRoot,
                                                  const fs::path& tool, double timeoutSeconds) {
    AuthenticodeSignature::verify(file, trustedRoot, tool, timeoutSeconds);
}

void PrereqInstaller::installVCRedist(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log) {
    installVCRedist(runtime, bottle, log, Services{});
}

bool PrereqInstaller::applyMouseCaptureMigrationIfNeeded(const WineRuntime& runtime, const Bottle& bottle,
                                                         const LineHandler& log) {
    return applyMouseCaptureMigrationIfNeeded(runtime, bottle, log, Services{});
}

void PrereqInstaller::applyGraphicsSetup(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log) {
    applyGraphicsSetup(runtime, bottle, log, Services{});
}

void PrereqInstaller::installVCRedist(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log,
                                      const Services& services) {
    const WineProcess process(runtime, bottle);
    // The overrides are written on both paths, so a run that stopped after the installer but
    // before the last override is completed by the next call.
    if (vcRuntimeInstalled(bottle)) {
        say(log, "==> VC++ runtime already installed \u2014 ensuring DLL overrides");
        requireIdle(process, SetupStep::prereqs, "setting its DLL overrides", services, log);
    } else {
        KWPaths::ensureAll();
        // Resolved before the download, so a missing certificate fails at once and not after the
        // transfer.
        const fs::path trustedRoot = trustedRootFor(services);
        const fs::path installer = KWPaths::downloads() / "vc_redist.x64.exe";
        // A cached installer is run only after the same checks as a fresh download.
        const auto validator = [&](const fs::path& file) {
            // The cheap size and header check comes first; the external signature tool starts only
            // for a file that passes it.
            Downloader::validatePortableExecutable(file, vcRedistMinimumByteCount);
            verifyAuthenticodeSignature(file, trustedRoot, services.signatureTool,
                                        services.signatureCheckTimeoutSeconds);
        };
        try {
            Downloader::fetch(services.vcRedistURL, installer, true, validator, log, services.transport,
                              LauncherInstallerDownload::insecureRedirectMessage, services.isCancelled);
        } catch (const DownloadError& error) {
            throw error.about("the Visual C++ runtime installer");
        }
        // Checked after the download, which can take long enough for the user to start a program
        // in the bottle meanwhile.
        requireIdle(process, SetupStep::prereqs, "installing the Visual C++ runtime", services, log);

        say(log, "==> Running vc_redist.x64.exe /install /quiet /norestart");
        const auto result = runWine(process, {installer.string(), "/install", "/quiet", "/norestart"}, log,
                                    "vcredist-" + bottle.name, services.isCancelled);
        // Gives processes still at work in the session up to 180 s to finish before the DLL is
        // looked for. The result is not used, because the file check below decides.
        process.waitForWineserver(180, log, services.isCancelled);
        // Success is judged by the DLL in system32, not by the exit code, which is only quoted in
        // the error.
        if (!vcRuntimeInstalled(bottle)) {
            // Without this the next attempt could reuse the same file, since it has already passed
            // the validator.
            Downloader::discardCache(installer);
            throw SetupError::stepFailed(SetupStep::prereqs,
                                         "vcruntime140.dll missing after vc_redist.x64.exe (exit " +
                                             std::to_string(result.exitCode) +
                                             "). The cached installer was discarded \u2014 just retry. Log tail:\n" +
                                             LineCollector::lastCharacters(result.output, 400));
        }
        say(log, "==> VC++ 2015\u20132022 x64 runtime installed");
    }

    for (const auto& name : vcRuntimeDLLs()) {
        // Cancellation takes effect between two values: stopping after the third leaves three set,
        // and the next call writes all seven again.
        if (services.isCancelled && services.isCancelled()) throw CancellationError();
        setDllOverride(process, name, "native,builtin", SetupStep::prereqs, log);
    }
    say(log, "==> VC++ DLL overrides set (native,builtin)");
}

void PrereqInstaller::applyMouseFix(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log) {
    const WineProcess process(runtime, bottle);
    // Stops at the first failure; a value already written stays and is simply overwritten on a
    // retry.
    for (const auto& setting : mouseCaptureRegistrySettings()) {
        say(log, "==> Applying mouse capture setting (" + setting.name + "=" + setting.value + ")");
        const auto result = runWine(process, setting.addArguments(), log);
        if (result.exitCode != 0)
            throw SetupError::stepFailed(SetupStep::graphics, setting.name + " reg add exited " +
                                                                  std::to_string(result.exitCode) + ". Output tail:\n" +
                                                                  LineCollector::lastCharacters(result.output, 400));
    }
}

bool PrereqInstaller::applyMouseCaptureMigrationIfNeeded(const WineRuntime& runtime, const Bottle& bottle,
                                                         const LineHandler& log, const Services& services) {
    const fs::path marker = bottle.prefix / mouseCaptureMarkerName;
    if (existsAt(marker)) return false;

    const WineProcess process(runtime, bottle);
    // Read before the activity check: if Steam starts between the two, the bottle is active with
    // steamRunning false and has to pass the session check below.
    const bool steamRunning = steamClientRunning(bottle, services);
    bool active = bottleActive(bottle, services);
    // The session the setup's last step used may still be on its way out: not the user's apps.
    if (active && !steamRunning) {
        if (!wineSessionEnds(process, services, log)) throw GraphicsExecutableRouterError::bottleBusy(bottle.name);
        active = false;
    }

    // True when the registry writes have to start their own Wine session, which must then end
    // before this returns. With Steam already running the values go into its live session, and
    // waiting for that to end would last as long as the user plays.
    const bool wasIdle = !active;
    try {
        applyMouseFix(runtime, bottle, log);
    } catch (...) {
        // Let the temporary registry session end on its own before reporting; nothing is stopped.
        if (wasIdle && !steamClientRunning(bottle, services))
            process.waitForWineserver(services.wineSessionSettleSeconds, log, services.isCancelled);
        throw;
    }

    if (wasIdle) {
        const char* title = "Input configuration";
        const char* backend = "mouse capture";
        // Steam joining the session means its server will not end soon, so this is reported at
        // once instead of after a full wait. The marker is still unwritten, so the next call
        // applies the settings again.
        if (steamClientRunning(bottle, services))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                title, backend,
                "Steam started while Halvorn was checking the Wine registry. Nothing was killed; quit the new "
                "session and try again.");
        // The session check runs only if the server ended in time, and it starts a fresh deadline.
        // With the default of 60 s the two waits can therefore take up to 120 s together.
        if (!process.waitForWineserver(services.wineSessionSettleSeconds, log, services.isCancelled) ||
            !wineSessionEnds(process, services, log))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                title, backend,
                "The temporary Wine registry session did not settle naturally. Halvorn left every process untouched "
                "and refused to mutate graphics state or launch Steam while the bottle was still busy.");
    }

    // Written last, because its mere existence makes later calls return early; any failure above
    // leaves it absent and the settings are retried.
    writeFileAtomically(marker, "v2\n");
    say(log, "==> Mouse capture configuration is up to date");
    return true;
}

void PrereqInstaller::applyGraphicsSetup(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log,
                                         const Services& services) {
    requireIdle(WineProcess(runtime, bottle), SetupStep::graphics, "changing its graphics setup", services, log);
    // The modules sit beside the bin folder: for "/opt/engine/bin" the source is
    // "/opt/engine/lib/wine/x86_64-windows".
    const fs::path source = runtime.binDirectory.parent_path() / "lib" / "wine" / "x86_64-windows";
    const fs::path target = bottle.driveC() / "windows" / "system32";
    // The overrides follow only after all four modules are in place. A failure at the third leaves
    // two new modules in system32 and the overrides as they were; a retry copies all four again.
    for (const auto& name : dxmtDLLs()) {
        const fs::path from = source / name;
        if (!existsAt(from))
            throw SetupError::stepFailed(SetupStep::graphics, "DXMT dll missing in engine: " + from.string() +
                                                                  " \u2014 engine build lacks DXMT?");
        // Staged beside the old module, fsynced and renamed over it: a crash or a failed copy
        // leaves the old module or the new one whole, never neither.
        try {
            std::error_code ec;
            const fs::perms permissions = fs::status(from, ec).permissions() & fs::perms::mask;
            // The copy keeps the engine file's mode, for example 0755, and falls back to 0644 when
            // that mode cannot be read.
            writeFileAtomically(target / name, readFile(from), ec ? 0644u : static_cast<unsigned>(permissions));
        } catch (const FileError& error) {
            throw SetupError::stepFailed(SetupStep::graphics,
                                         "Could not copy " + name + " into system32: " + error.description());
        }
    }
    std::string joined;
    for (const auto& name : dxmtDLLs()) joined += (joined.empty() ? "" : ", ") + name;
    say(log, "==> Copied DXMT dlls into system32: " + joined);

    const WineProcess process(runtime, bottle);
    for (const auto& module : dxmtOverrideModules()) setDllOverride(process, module, "builtin", SetupStep::graphics, log);
    say(log, "==> DXMT DLL overrides set (d3d11, dxgi, d3d10core = builtin)");
}

} // namespace kw
