/*
 * Finds, installs and maintains the Windows Steam client inside a bottle, keeping no state of its
 * own: each answer is read again from the bottle's files, the port or the Wine session.
 * Installation resolves the signing roots, fetches and checks the installer, runs it, waits for
 * the wineserver and then looks for steam.exe. The web-helper methods share one file convention in
 * each CEF folder: steamwebhelper.exe is what Steam starts, and steamwebhelper_real.exe is the
 * copy kept beside it. Installing the wrapper and restoring Valve's helper both work on that pair
 * and tell the two programs apart by size and content. The remaining methods clear the way for a
 * start by removing browser locks, freeing a port and ending the old Wine session.
 */
#include "Steam/SteamInstaller.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/AuthenticodeSignature.hpp"
#include "Foundation/DownloadError.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/LineCollector.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"
#include "Platform/NativeSteam.hpp"
#include "Steam/SteamClientFiles.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Wine/WineProcess.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

namespace kw {

namespace fs = std::filesystem;

namespace {

using steam_client_files::report;

// The web helper sizes: 1 to 999,999 bytes is the wrapper's, 1,000,000 or more Valve's; an
// empty or unreadable file is neither.
constexpr uintmax_t valveHelperMinimum = 1000000;
// Valve's web helper is a few MiB; the wrapper it is compared with far less.
constexpr std::size_t webhelperLimitBytes = 64 * 1024 * 1024;
// Steam's own small text files: login users, app manifests, its developer configuration.
constexpr std::size_t steamTextLimitBytes = 4 * 1024 * 1024;

std::optional<uintmax_t> sizeOf(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

bool isSmall(const fs::path& path) {
    const auto size = sizeOf(path);
    return size && *size > 0 && *size < valveHelperMinimum;
}

bool isLarge(const fs::path& path) {
    const auto size = sizeOf(path);
    return size && *size >= valveHelperMinimum;
}

// Two files count as equal only when both could be read; a missing or unreadable one makes the
// answer false, even if both are missing. Callers therefore treat an unreadable helper as "not the
// wrapper".
bool sameContents(const fs::path& a, const fs::path& b) {
    const auto left = readFileIfReadable(a, webhelperLimitBytes);
    const auto right = readFileIfReadable(b, webhelperLimitBytes);
    return left && right && *left == *right;
}

bool copyFile(const fs::path& from, const fs::path& to, std::error_code& ec) {
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// A root given in the services wins over the shipped resource, and it is not replaced by the
// shipped one when it turns out not to be a regular file: that case throws too. Falling back
// silently would check the signature against roots the caller did not choose.
fs::path trustedRootFor(const SteamInstaller::Services& services) {
    std::optional<fs::path> root = services.trustedRoot;
    if (!root) root = KWResources::url(SteamInstaller::installerRootCertificateResource);
    std::error_code ec;
    if (root && fs::is_regular_file(*root, ec)) return *root;
    throw SteamError::installerFailed(std::string("the certificates that vouch for Valve's installer (") +
                                      SteamInstaller::installerRootCertificateResource +
                                      ") are missing from this installation, so the installer was not run. "
                                      "Reinstall Halvorn Duro.");
}

} // namespace

// The text is built once and the reference stays valid for the rest of the program.
// writeDownloadFix compares the file with it byte for byte, so a changed blank or an added final
// line feed makes existing files count as outdated and be rewritten.
const std::string& SteamInstaller::downloadConfiguration() {
    static const std::string text =
        "@nClientDownloadEnableHTTP2PlatformWin 0\n@fDownloadRateImprovementToAddAnotherConnection 1.0";
    return text;
}

fs::path SteamInstaller::steamDirectory(const Bottle& bottle) {
    return bottle.prefix / "drive_c" / "Program Files (x86)" / "Steam";
}

fs::path SteamInstaller::steamExe(const Bottle& bottle) { return steamDirectory(bottle) / "steam.exe"; }

// Looks only for steam.exe, and a file-system error reads as "not installed". install asks this
// both before doing anything and as its final test of success.
bool SteamInstaller::isInstalled(const Bottle& bottle) {
    std::error_code ec;
    return fs::exists(steamExe(bottle), ec);
}

// A folder set aside by disableWin64Cef does not count, because cefDirs skips it; a bottle whose
// only helper folder is disabled reads as not bootstrapped.
bool SteamInstaller::isBootstrapped(const Bottle& bottle) { return !cefDirs(bottle).empty(); }

// This is a plain text search, not a parse of the file. It shows that an account has been
// recorded, not that its login is still accepted.
bool SteamInstaller::isLoggedIn(const Bottle& bottle) {
    const auto text = readFileIfReadable(steamDirectory(bottle) / "config" / "loginusers.vdf", steamTextLimitBytes);
    return text && text->find("\"AccountName\"") != std::string::npos;
}

// Scans the manifest line by line instead of parsing it. The first line that yields an installdir
// value decides: if its folder does not exist the answer is none, and later lines are not tried.
std::optional<fs::path> SteamInstaller::installDir(int64_t appID, const Bottle& bottle) {
    const fs::path steamapps = steamDirectory(bottle) / "steamapps";
    const auto text = readFileIfReadable(steamapps / ("appmanifest_" + std::to_string(appID) + ".acf"), steamTextLimitBytes);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.find("\"installdir\"") == std::string::npos) continue;
        // Cutting the line at its quotes leaves key, blanks and value as separate pieces, and the
        // last piece that is not blank is the value. For a line holding "installdir", two tabs and
        // "My Game", the pieces are blanks, installdir, blanks and My Game, so last ends as My
        // Game.
        std::optional<std::string> last;
        std::istringstream pieces(line);
        for (std::string piece; std::getline(pieces, piece, '"');) {
            const auto first = piece.find_first_not_of(" \t");
            if (first == std::string::npos) continue;
            const auto end = piece.find_last_not_of(" \t");
            last = piece.substr(first, end - first + 1);
        }
        if (!last) continue;
        std::error_code ec;
        const fs::path folder = steamapps / "common" / *last;
        if (fs::exists(folder, ec)) return folder;
        return std::nullopt;
    }
    return std::nullopt;
}

void SteamInstaller::install(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine) {
    install(runtime, bottle, onLine, Services{});
}

void SteamInstaller::install(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                             const Services& services) {
    // Checked before any folder is made or anything is downloaded, so calling install on a
    // finished bottle costs one file lookup.
    if (isInstalled(bottle)) {
        report(onLine, "Steam is already installed in bottle '" + bottle.name + "'.");
        return;
    }
    KWPaths::ensureAll();
    // Resolved ahead of the download, so missing certificates end the installation before the
    // installer is fetched.
    const fs::path trustedRoot = trustedRootFor(services);
    const fs::path installer = KWPaths::downloads() / "SteamSetup.exe";
    // A cached installer is run only after the same checks as a fresh download: anything in the
    // Downloads folder may have been replaced since it was fetched.
    const auto validator = [&](const fs::path& file) {
        // The format and minimum size, 262144 bytes or 256 KiB, are checked before the signature,
        // so a truncated file or an error page is refused without starting the external signature
        // tool.
        Downloader::validatePortableExecutable(file, installerMinimumByteCount);
        AuthenticodeSignature::verify(file, trustedRoot, services.signatureTool, services.signatureCheckTimeoutSeconds,
                                      services.signerOrganization);
    };
    // A redirect away from https is told as every launcher installer tells it, not in the transport's words.
    try {
        Downloader::fetch(services.installerURL, installer, true, validator, onLine, services.transport,
                          LauncherInstallerDownload::insecureRedirectMessage, services.isCancelled);
    } catch (const DownloadError& error) {
        // Only download errors are reworded to name the Steam installer; exceptions of unrelated
        // types, such as a cancellation, leave this function as they were thrown.
        throw error.about("the Steam installer");
    }

    report(onLine, "==> Running SteamSetup.exe /S (silent NSIS install)");
    const WineProcess process(runtime, bottle);
    const auto result = process.run({installer.string(), "/S"}, {.logName = "steam-setup-" + bottle.name,
                                                                  .onLine = onLine,
                                                                  .drainGraceSeconds = 1,
                                                                  .timeoutSeconds = services.installerTimeoutSeconds,
                                                                  .isCancelled = services.isCancelled});
    // The installer's own process can end while other Wine processes of the session are still
    // working. Looking for steam.exe before the session settles could report a failure too early.
    process.waitForWineserver(services.settleTimeoutSeconds, onLine, services.isCancelled);
    // Success is judged by the presence of steam.exe, not by the exit code, which is used only in
    // the failure message below.
    if (isInstalled(bottle)) {
        report(onLine, "==> Steam installed: " + steamExe(bottle).string());
        return;
    }
    // The cached file has passed the checks, so a retry would accept it again. Discarding it makes
    // the next attempt start from a new download.
    Downloader::discardCache(installer);
    throw SteamError::installerFailed("steam.exe missing after setup (exit " + std::to_string(result.exitCode) +
                                      "). The cached installer was discarded \u2014 just retry. Log tail:\n" +
                                      LineCollector::lastCharacters(result.output, 800));
}

bool SteamInstaller::writeDownloadFix(const Bottle& bottle, const LineHandler& onLine) {
    const fs::path file = steamDirectory(bottle) / "steam_dev.cfg";
    // A missing or unreadable file yields no value, which never equals the expected text, so it
    // leads to a write just as different contents do.
    if (readFileIfReadable(file, steamTextLimitBytes) == downloadConfiguration()) return true;
    try {
        // Any standard exception from the write becomes a report line and false, so a caller can
        // go on without this file.
        writeFileAtomically(file, downloadConfiguration());
    } catch (const std::exception& error) {
        report(onLine, std::string("==> Could not write steam_dev.cfg: ") + error.what());
        return false;
    }
    report(onLine, "==> Wrote steam_dev.cfg (HTTP/2 downloads off \u2014 fixes chunk corruption under Wine)");
    return true;
}

std::vector<fs::path> SteamInstaller::cefDirs(const Bottle& bottle) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(steamDirectory(bottle) / "bin" / "cef", ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        const std::string name = it->path().filename().string();
        // Comparing at position 0 makes this a prefix test. A name such as cef.win64.disabled
        // passes it and is dropped by the suffix test below, whose size check keeps the
        // subtraction from wrapping around on short names.
        if (name.rfind("cef.win", 0) != 0) continue;
        if (name.size() >= 9 && name.compare(name.size() - 9, 9, ".disabled") == 0) continue;
        std::error_code exists;
        if (fs::exists(it->path() / "steamwebhelper.exe", exists)) out.push_back(it->path());
    }
    return out;
}

std::optional<fs::path> SteamInstaller::wrapperURL() { return KWResources::url("cefshim.exe"); }

// Works in two steps whose order matters: first the cef.win64 folder gets its name back, then the
// helpers inside the listed folders are repaired. In the reverse order cefDirs would skip the
// disabled folder and its helper would stay unrepaired.
bool SteamInstaller::restoreValveWebhelpers(const Bottle& bottle, const LineHandler& onLine) {
    const fs::path cef = steamDirectory(bottle) / "bin" / "cef";
    std::error_code ec;
    // Renames only when cef.win64 is absent. If both folders exist, the active one stays and the
    // disabled one is left untouched.
    if (!fs::exists(cef / "cef.win64", ec) && fs::exists(cef / "cef.win64.disabled", ec)) {
        fs::rename(cef / "cef.win64.disabled", cef / "cef.win64", ec);
        if (ec) {
            report(onLine, "==> Could not restore cef.win64: " + ec.message());
            return false;
        }
    }
    int repaired = 0;
    for (const auto& dir : cefDirs(bottle)) {
        const fs::path helper = dir / "steamwebhelper.exe";
        const fs::path kept = dir / "steamwebhelper_real.exe";
        // Repairs only the clear case of a small helper beside a large kept copy. A helper of
        // 300,000 bytes next to a kept copy of 5,000,000 is replaced; a helper of 5,000,000 bytes
        // is taken as Valve's and left alone, whatever lies beside it.
        if (!isSmall(helper) || !isLarge(kept) || sameContents(helper, kept)) continue;
        std::error_code failure;
        fs::remove(helper, failure);
        if (!failure) copyFile(kept, helper, failure);
        if (failure) {
            report(onLine, "==> Could not restore Valve webhelper in " + dir.filename().string() + ": " +
                            failure.message());
            return false;
        }
        ++repaired;
    }
    // The result depends on cef.win64 alone. Repairs in other folders change the reported count
    // but cannot turn a missing cef.win64 helper into success.
    if (fs::exists(cef / "cef.win64" / "steamwebhelper.exe", ec)) {
        report(onLine, repaired == 0 ? std::string("==> Valve CEF binaries verified")
                                  : "==> Restored Valve CEF binaries (" + std::to_string(repaired) + " repaired)");
        return true;
    }
    report(onLine, "==> Valve's cef.win64 steamwebhelper is missing");
    return false;
}

bool SteamInstaller::installWebhelperFix(const Bottle& bottle, const LineHandler& onLine) {
    return installWebhelperFix(bottle, onLine, wrapperURL());
}

bool SteamInstaller::installWebhelperFix(const Bottle& bottle, const LineHandler& onLine,
                                         const std::optional<fs::path>& wrapper) {
    if (!wrapper) {
        report(onLine, "==> cefshim not found (expected among the application's resources as cefshim.exe)");
        return false;
    }
    int installed = 0;
    for (const auto& dir : cefDirs(bottle)) {
        const fs::path helper = dir / "steamwebhelper.exe";
        const fs::path kept = dir / "steamwebhelper_real.exe";
        // A folder that already holds this exact wrapper counts as installed and is not touched,
        // which makes repeated calls harmless to the kept copy.
        if (sameContents(helper, *wrapper)) {
            ++installed;
            continue;
        }
        // A small helper that is not the wrapper beside a small kept copy holds no Valve helper at
        // all; saving it would make the wrapper start it. Leave such a folder alone.
        const auto keptSize = sizeOf(kept);
        if (isSmall(helper) && keptSize && *keptSize < valveHelperMinimum) continue;
        // A small helper beside a large kept copy is a different wrapper, so the kept copy must
        // survive: saving would overwrite Valve's helper with that wrapper. With a helper of
        // 200,000 bytes and a kept copy of 5,000,000, save is false. If a client update has put a
        // large helper back, save is true and the kept copy is refreshed from it.
        const bool save = !(isSmall(helper) && keptSize && *keptSize >= valveHelperMinimum);
        std::error_code ignored;
        if (save) {
            fs::remove(kept, ignored);
            copyFile(helper, kept, ignored);
        }
        // Without a kept copy the current helper must stay, since the wrapper would have nothing
        // to start and Valve's program would be gone from the folder.
        if (!fs::exists(kept, ignored)) continue;
        fs::remove(helper, ignored);
        std::error_code failure;
        if (copyFile(*wrapper, helper, failure) && !failure) ++installed;
    }
    if (installed == 0) return false;
    report(onLine, "==> Installed cefshim in " + std::to_string(installed) +
                    " CEF dir(s) \u2014 forces --disable-gpu (fixes black window)");
    return true;
}

// The counterpart of the rename in restoreValveWebhelpers. False covers both a failed rename and a
// bottle that has no cef.win64 to set aside; only the failure is reported.
bool SteamInstaller::disableWin64Cef(const Bottle& bottle, const LineHandler& onLine) {
    const fs::path cef = steamDirectory(bottle) / "bin" / "cef";
    std::error_code ec;
    if (!fs::exists(cef / "cef.win64", ec)) return false;
    std::error_code ignored;
    // A directory cannot be renamed onto one that is not empty, so a leftover disabled folder has
    // to go first. If its removal fails, the rename below shows the error.
    fs::remove_all(cef / "cef.win64.disabled", ignored);
    fs::rename(cef / "cef.win64", cef / "cef.win64.disabled", ec);
    if (ec) {
        report(onLine, "==> Could not disable cef.win64: " + ec.message());
        return false;
    }
    report(onLine, "==> Disabled cef.win64 (forces the working cef.win7x64 steamwebhelper)");
    return true;
}

void SteamInstaller::purgeChromiumLocks(const Bottle& bottle) {
    std::error_code ec;
    fs::directory_iterator users(bottle.prefix / "drive_c" / "users", ec);
    if (ec) return;
    for (; users != fs::directory_iterator(); users.increment(ec)) {
        if (ec) return;
        std::error_code listing;
        fs::directory_iterator cache(users->path() / "AppData" / "Local" / "Steam" / "htmlcache", listing);
        if (listing) continue;
        // Paths are collected first and removed after the listing, so the folder does not change
        // while it is being iterated.
        std::vector<fs::path> doomed;
        for (; cache != fs::directory_iterator(); cache.increment(listing)) {
            if (listing) break;
            const std::string name = cache->path().filename().string();
            // Files are picked by name alone, case-sensitively: SingletonLock by its prefix,
            // anything ending in .lock by its suffix. Whether a running browser still uses them is
            // not checked, so call this while the bottle's Steam is stopped.
            const bool lock = name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
            if (name.rfind("Singleton", 0) == 0 || lock || name.rfind("CrashpadMetrics", 0) == 0)
                doomed.push_back(cache->path());
        }
        for (const auto& path : doomed) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
}

bool SteamInstaller::portIsInUse(uint16_t port) { return platform::tcpPortIsListening(port); }

// The port is tested before the cancellation, so a port that is already free gives true even if
// the caller has cancelled.
bool SteamInstaller::waitForPortFree(uint16_t port, double timeoutSeconds, const CancellationCheck& isCancelled) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!portIsInUse(port)) return true;
        if (isCancelled && isCancelled()) throw CancellationError();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // One last look covers a port freed during the final sleep, and gives a timeout of zero or
    // less a single real check.
    return !portIsInUse(port);
}

bool SteamInstaller::quitNativeSteam(const LineHandler& onLine, uint16_t port, double waitSeconds,
                                     const CancellationCheck& isCancelled) {
    const std::string number = std::to_string(port);
    // In the diagnostic mode this only observes: the state is reported and returned, and neither a
    // quit request nor a wait follows.
    if (SteamLauncher::diagnosticNoKillEnabled()) {
        const bool taken = portIsInUse(port);
        report(onLine, taken ? "==> DIAGNOSTIC NO-KILL: native Steam owns port " + number + "; left it running"
                          : "==> DIAGNOSTIC NO-KILL: native Steam is not using port " + number);
        return !taken;
    }
    if (!portIsInUse(port)) return true;
    report(onLine, "==> Native Steam.app is holding port " + number +
                    " \u2014 asking it to quit (it and the bottle's Steam cannot run at once)");
    platform::requestNativeSteamQuit();
    if (waitForPortFree(port, waitSeconds, isCancelled)) {
        report(onLine, "==> Port " + number + " is free \u2014 safe to launch the bottle's Steam");
        return true;
    }
    report(onLine, "==> WARNING: port " + number + " still in use; Steam may hit 0x3008. Quit any other Steam manually.");
    return false;
}

void SteamInstaller::killExisting(const WineRuntime& runtime, const Bottle& bottle,
                                  const std::vector<fs::path>& trustedLibraryPaths, const LineHandler& onLine,
                                  const CancellationCheck& isCancelled) {
    if (SteamLauncher::diagnosticNoKillEnabled()) {
        report(onLine, "==> DIAGNOSTIC NO-KILL: skipped pre-launch wineserver termination");
        return;
    }
    // Must come before the kill: ending the wineserver ends every program in the bottle, so a
    // foreign program has to stop the launch by exception while it is still running.
    SteamLauncher::requireNoForeignWinePrograms(bottle, "Steam cannot be started");
    const WineProcess process(runtime, bottle, {}, trustedLibraryPaths);
    process.killWineserver();
    process.waitForWineserver(8, onLine, isCancelled);
}

} // namespace kw
