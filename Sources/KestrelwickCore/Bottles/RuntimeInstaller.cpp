/*
 * Installs a Wine runtime by one of two routes and returns the one that discovery finds
 * afterwards. The tarball route goes from release listing to chosen asset, digest-checked
 * download, judged listing and extraction into a scratch folder, and only then renames or
 * exchanges that folder into place. The Homebrew route leaves the work to brew and looks for the
 * result once it ends. Refusals decided here leave as RuntimeInstallerError, which carries the raw
 * values beside the message. Services supplies the tools, feed, transport and probes; the shorter
 * overloads pass a default one.
 */
#include "Bottles/RuntimeInstaller.hpp"

#include "Foundation/FileSystem.hpp"
#include "Foundation/UUID.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/ArchiveEntryChecker.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/LineCollector.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/SystemInfo.hpp"
#include "Platform/AtomicSwap.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kw {

// --- RuntimeInstallerError --------------------------------------------------------------------

RuntimeInstallerError::RuntimeInstallerError(Kind kind, const std::string& description)
    : Error(description), kind_(kind) {}

// The text completes a sentence, so it can be more than an asset name: the tarball route passes
// "<channel> (release <tag>)" when nothing matches, and a phrase holding the address when that is
// malformed.
RuntimeInstallerError RuntimeInstallerError::assetNotFound(const std::string& text) {
    RuntimeInstallerError error(Kind::assetNotFound, "Could not find a downloadable asset for " + text + ".");
    error.text_ = text;
    return error;
}

// Serves both tar passes, the listing and the unpacking. The message says the cached download is
// gone, so a caller has to discard it before throwing this.
RuntimeInstallerError RuntimeInstallerError::extractionFailed(const std::string& asset, int32_t code,
                                                              const std::string& tail) {
    RuntimeInstallerError error(Kind::extractionFailed,
                                "Extraction of " + asset + " failed (tar exit " + std::to_string(code) +
                                    "). The cached download was discarded \u2014 please retry. Output:\n" + tail);
    error.asset_ = asset;
    error.code_ = code;
    error.tail_ = tail;
    return error;
}

RuntimeInstallerError RuntimeInstallerError::brewMissing() {
    return RuntimeInstallerError(Kind::brewMissing, "Homebrew is required for this install method (https://brew.sh).");
}

// Ends either route when the install steps passed but discovery offers no matching runtime; what
// was installed stays on disk.
RuntimeInstallerError RuntimeInstallerError::installFailedAfterSetup() {
    return RuntimeInstallerError(Kind::installFailedAfterSetup,
                                 "Install finished but no Wine runtime was found afterwards.");
}

// Names the refused part ("channel", "tag" or "asset name") in the message only; text_ keeps the
// value alone.
RuntimeInstallerError RuntimeInstallerError::unsafeReleaseName(const std::string& field, const std::string& value) {
    RuntimeInstallerError error(Kind::unsafeReleaseName, "The release's " + field + " '" + value +
                                                             "' is not a plain file name. Nothing was installed.");
    error.text_ = value;
    return error;
}

// Covers a digest that is absent and one that sha256::normalized cannot use; the caller does not
// tell them apart.
RuntimeInstallerError RuntimeInstallerError::missingDigest(const std::string& asset) {
    RuntimeInstallerError error(Kind::missingDigest,
                                "The release gives no SHA-256 digest for " + asset +
                                    ", so it cannot be verified. Nothing was installed.");
    error.asset_ = asset;
    return error;
}

RuntimeInstallerError RuntimeInstallerError::digestMismatch(const std::string& asset) {
    RuntimeInstallerError error(Kind::digestMismatch,
                                "The download of " + asset +
                                    " does not match the SHA-256 digest its release gives. It was discarded \u2014 "
                                    "please retry. Nothing was installed.");
    error.asset_ = asset;
    return error;
}

// The entry comes either from the archive's listing or from the unpacked folder. As with a failed
// extraction, the cache must be discarded before this is thrown.
RuntimeInstallerError RuntimeInstallerError::unsafeArchiveEntry(const std::string& asset, const std::string& entry) {
    RuntimeInstallerError error(Kind::unsafeArchiveEntry,
                                "The archive " + asset + " holds an unsafe entry (" + entry +
                                    "). The cached download was discarded. Nothing was installed.");
    error.asset_ = asset;
    error.text_ = entry;
    return error;
}

RuntimeInstallerError RuntimeInstallerError::brewFailed(int32_t code, const std::string& tail) {
    RuntimeInstallerError error(Kind::brewFailed, "brew exited with code " + std::to_string(code) +
                                                      " while installing the Game Porting Toolkit. Output:\n" + tail);
    error.code_ = code;
    error.tail_ = tail;
    return error;
}

// Promises that nothing was changed, so it may only be thrown before the new folder is put in
// place.
RuntimeInstallerError RuntimeInstallerError::runtimeInUse(const std::string& runtimeFolder,
                                                          const std::string& bottleName) {
    RuntimeInstallerError error(Kind::runtimeInUse,
                                "The Wine runtime " + runtimeFolder + " is in use by bottle '" + bottleName +
                                    "'. Quit its Windows programs before reinstalling it; nothing was changed.");
    error.bottleName_ = bottleName;
    error.text_ = runtimeFolder;
    return error;
}

// --- helpers ------------------------------------------------------------------------------------

namespace {

using LineHandler = RuntimeInstaller::LineHandler;

// The handler may be empty, and calling an empty std::function would throw, so progress lines go
// through here.
void say(const LineHandler& onLine, const std::string& line) {
    if (onLine) onLine(line);
}


// A download address we are willing to hand to the downloader: http(s), a host, no blanks.
bool isWellFormedAddress(const std::string& text) {
    std::string rest;
    if (text.rfind("https://", 0) == 0)
        rest = text.substr(8);
    else if (text.rfind("http://", 0) == 0)
        rest = text.substr(7);
    else
        return false;
    if (rest.empty() || rest[0] == '/') return false;
    // Scans the whole text, scheme included. The unsigned type matters: as negative values, bytes
    // above 0x7F would count as blanks.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

struct ReleaseAsset {
    std::string name;
    std::string browserDownloadURL;
    std::optional<std::string> digest;
};

// Assets keep the order of the listing, which decides the pick when several match.
struct Release {
    std::string tagName;
    std::vector<ReleaseAsset> assets;
};

// Unknown keys are ignored; a missing key or a wrong type throws DecodingError naming the key.
Release decodeRelease(const std::string& body) {
    using namespace jsoncoding;
    const json document = parseDocument(body);
    expectObject(document, "");
    Release release;
    release.tagName = requiredString(document, "tag_name");
    const json& assets = requiredValue(document, "assets");
    if (!assets.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, "assets", "an array");
    for (const auto& item : assets) {
        // One item of the wrong shape fails the whole listing, even if it is not the asset that
        // would be chosen.
        expectObject(item, "assets");
        ReleaseAsset asset;
        asset.name = requiredString(item, "name");
        asset.browserDownloadURL = requiredString(item, "browser_download_url");
        // May be missing here without an error; only the chosen asset is later required to have
        // one.
        asset.digest = optionalString(item, "digest");
        release.assets.push_back(std::move(asset));
    }
    return release;
}

// The size test has to come first, since the subtraction would wrap around for a text shorter than
// the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Compares both paths with links resolved, so a runtime reached through a symbolic link still
// counts as inside. weakly_canonical also accepts a path whose last parts do not exist.
bool pathLiesInside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const std::string candidate = fs::weakly_canonical(path, ec).lexically_normal().string();
    const std::string base = fs::weakly_canonical(root, ec).lexically_normal().string();
    // A root that cannot be resolved comes back empty; nothing counts as inside it, and
    // base.back() below needs at least one character.
    if (base.empty()) return false;
    // A shared prefix is not enough: with base "/r/wine-9", the path "/r/wine-9.1/bin" matches the
    // prefix but is rejected because the next character is "." and not "/".
    return candidate == base ||
           (candidate.size() > base.size() && candidate.compare(0, base.size(), base) == 0 &&
            (base.back() == '/' || candidate[base.size()] == '/'));
}

// Refuses the replacement while a bottle bound to anything inside `installed` runs programs.
// A binding that cannot be read counts as bound: the busy bottle is then refused too.
void ensureNoBusyBottle(const fs::path& installed, const RuntimeInstaller::Services& services) {
    // With nothing at the path there is no earlier build for a bottle to be running on.
    if (!files::exists(installed)) return;
    const BottleManager store{WineRuntime{}};
    for (const auto& bottle : store.list()) {
        bool bound = true;
        try {
            const auto runtime = store.boundRuntime(bottle);
            // A bottle without a bound runtime gives an empty result and is passed over; only a
            // throw leaves `bound` at true.
            bound = runtime && pathLiesInside(runtime->wineBinary, installed);
        } catch (const std::exception&) {
        }
        if (!bound) continue;
        // The default probe answers true when the process table cannot be read, so an unreadable
        // table blocks the replacement as a running program would.
        const bool active =
            services.isBottleActive ? services.isBottleActive(bottle) : LauncherUninstallActivity::isActive(bottle);
        if (active) throw RuntimeInstallerError::runtimeInUse(installed.filename().string(), bottle.name);
    }
}

// Uses the non-throwing overload because it runs while another error is on its way out, which a
// failed clean-up must not replace. A missing path is no error.
void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

} // namespace

// --- RuntimeInstaller ------------------------------------------------------------------------------

std::string RuntimeInstaller::toString(Method method) { return kw::toString(method); }

std::optional<RuntimeInstaller::Method> RuntimeInstaller::method(std::string_view rawValue) {
    return tryParse<Method>(rawValue);
}

RuntimeInstaller::Method RuntimeInstaller::parseMethod(std::string_view rawValue) { return parse<Method>(rawValue); }

// Holds when the name stays one component after being joined to a folder: "9.0-rc1" passes and
// "../x" fails on its slash. The bare "." and ".." contain no slash, so they are refused by name.
bool RuntimeInstaller::isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

void RuntimeInstaller::installGPTKViaBrew(const LineHandler& onLine, const Services& services) {
    std::optional<fs::path> brew = services.brewPath;
    if (!brew) {
        if (const auto found = SystemInfo::findBrew(SystemInfo::brewCandidates())) brew = fs::path(*found);
    } else {
        // A supplied path replaces discovery outright: if it is not an executable regular file,
        // the install ends with brewMissing instead of looking elsewhere.
        std::error_code ec;
        if (!fs::is_regular_file(*brew, ec) || ::access(brew->c_str(), X_OK) != 0) brew.reset();
    }
    if (!brew) throw RuntimeInstallerError::brewMissing();

    say(onLine, "==> Tapping quenby/wine (idempotent)");
    // The exit code is not read either, so a tap that runs and fails is tolerated just like one
    // that cannot start.
    try {
        ShellRunner::run(*brew, {"tap", "quenby/wine"}, {.onLine = onLine});
    } catch (const ShellError&) {
        // The cask install below fails on its own when the tap is really missing.
    }

    say(onLine, "==> Installing Game Porting Toolkit cask (user-initiated, Apple license applies)");
    const auto result = ShellRunner::run(*brew, {"install", "--cask", "quenby/wine/game-porting-toolkit"}, {.logFile = KWPaths::logFile("gptk-install"), .onLine = onLine});
    if (result.exitCode != 0) {
        say(onLine, "brew exited with code " + std::to_string(result.exitCode));
        throw RuntimeInstallerError::brewFailed(result.exitCode, LineCollector::lastCharacters(result.output, 400));
    }

    // Best effort: brew has already reported success, so a missing attribute or application folder
    // does not turn the install into a failure.
    try {
        ShellRunner::run(services.xattrTool, {"-dr", "com.apple.quarantine", "/Applications/Game Porting Toolkit.app"});
    } catch (const ShellError&) {
    }
}

// Returns "<channel>-<tag>" below the Runtime folder. Nothing at that path is touched until the
// rename or exchange near the end, so a throw before then leaves an earlier build as it was.
fs::path RuntimeInstaller::installWineTarball(const std::string& channel, const LineHandler& onLine,
                                              const Services& services) {
    // Checked before any network use, because the channel becomes the start of the installed
    // folder's name.
    if (!isPlainFileName(channel)) throw RuntimeInstallerError::unsafeReleaseName("channel", channel);
    say(onLine, "==> Resolving latest " + channel + " release from Quenby/macOS_Wine_builds");
    // A release listing is tens of kilobytes; one without end, or one that drips, ends here.
    constexpr FetchDataLimits releaseLimits{std::size_t{4} << 20, 60};
    const Release release =
        decodeRelease(Downloader::fetchData(services.releaseFeedURL, releaseLimits, services.transport));

    // Points into `release.assets`, so `release` must outlive it. The first match wins: for
    // "wine-devel", "wine-devel-9.0.tar.xz" fits, while "wine-devel-9.0.tar.xz.sha256" fails on
    // its ending.
    const ReleaseAsset* chosen = nullptr;
    for (const auto& asset : release.assets) {
        if (asset.name.find(channel) != std::string::npos && endsWith(asset.name, ".tar.xz")) {
            chosen = &asset;
            break;
        }
    }
    if (!chosen) throw RuntimeInstallerError::assetNotFound(channel + " (release " + release.tagName + ")");

    // Both become path components below Downloads and Runtime.
    if (!isPlainFileName(release.tagName)) throw RuntimeInstallerError::unsafeReleaseName("tag", release.tagName);
    if (!isPlainFileName(chosen->name)) throw RuntimeInstallerError::unsafeReleaseName("asset name", chosen->name);
    const std::string asset = chosen->name;

    say(onLine, "==> Latest: " + release.tagName + " \u2014 " + asset);
    if (!isWellFormedAddress(chosen->browserDownloadURL))
        throw RuntimeInstallerError::assetNotFound("malformed download URL for " + asset + ": " +
                                                   chosen->browserDownloadURL);
    // Settled before the download starts, so an asset that could not be verified costs no
    // transfer.
    const auto expected = chosen->digest ? sha256::normalized(*chosen->digest) : std::nullopt;
    if (!expected) throw RuntimeInstallerError::missingDigest(asset);

    const fs::path archive = KWPaths::downloads() / asset;
    // Reports a mismatch by throwing, so the error passes out through the fetch that runs the
    // check. It captures by reference and is only valid within this call.
    const auto matchesDigest = [&](const fs::path& file) {
        if (sha256::hexOfFile(file) != *expected) throw RuntimeInstallerError::digestMismatch(asset);
    };
    Downloader::fetch(chosen->browserDownloadURL, archive, true, matchesDigest, onLine, services.transport,
                      RuntimeInstallerError::insecureRedirectText);

    // Every entry is judged before anything is unpacked, line by line as tar lists them, so the
    // check never depends on how much of the listing the runner keeps. The top folder is dropped
    // on extraction, and the model drops it the same way.
    std::vector<std::string> listing{"-tJf", archive.string()};
    const auto& options = ArchiveEntryChecker::listingArguments();
    listing.insert(listing.end(), options.begin(), options.end());
    // The 1 must stay equal to the --strip-components value given to tar below; otherwise entries
    // would be judged at other paths than those they land on. With 1, "top/bin/wine" is judged as
    // "bin/wine".
    ArchiveEntryChecker checker(1);
    const auto listed = ShellRunner::run(services.tarTool, listing,
                                         {.onLine = [&checker](const std::string& line) { checker.addListingLine(line); }});
    // The exit code comes before the verdict: a listing that broke off has shown the checker only
    // part of the entries, so finish() is asked only after tar ended with 0.
    if (listed.exitCode != 0) {
        Downloader::discardCache(archive);
        throw RuntimeInstallerError::extractionFailed(asset, listed.exitCode,
                                                      LineCollector::lastCharacters(listed.output, 400));
    }
    if (const auto unsafe = checker.finish()) {
        Downloader::discardCache(archive);
        throw RuntimeInstallerError::unsafeArchiveEntry(asset, *unsafe);
    }

    // Lies beside the final folder because a rename cannot cross volumes, and the fresh UUID keeps
    // two installs from unpacking into the same place. The folder must exist before tar runs, as
    // -C does not create it.
    const fs::path extract = KWPaths::runtime() / (".extract-" + newUUIDString());
    files::createFolders(extract);
    say(onLine, "==> Extracting " + asset);
    const auto tar = ShellRunner::run(services.tarTool, {"-xJf", archive.string(), "-C", extract.string(),
                                                         "--strip-components", "1"}, {.onLine = onLine});
    // A failed run may leave some files behind, so the partial folder goes together with the
    // archive.
    if (tar.exitCode != 0) {
        removeQuietly(extract);
        Downloader::discardCache(archive);
        throw RuntimeInstallerError::extractionFailed(asset, tar.exitCode,
                                                      LineCollector::lastCharacters(tar.output, 400));
    }

    // What tar made is judged again before anyone can see it: a link that leads out of the folder
    // now would lead out of the runtime once published.
    if (const auto unsafe = ArchiveEntryChecker::firstItemLeaving(extract)) {
        removeQuietly(extract);
        Downloader::discardCache(archive);
        throw RuntimeInstallerError::unsafeArchiveEntry(asset, *unsafe);
    }

    // Publish by exchanging folders, so the runtime's path never names a half-written folder, and
    // never underneath a bottle that is running on the earlier build.
    const fs::path installed = KWPaths::runtime() / (channel + "-" + release.tagName);
    // Whatever throws in here, the unpacked folder is removed. The archive stays cached, since it
    // passed its checks and a busy bottle is no fault of the download.
    try {
        // Asked as late as possible, just before the swap, because a bottle may have been started
        // during the long download and extraction.
        ensureNoBusyBottle(installed, services);
        std::error_code ec;
        // Looks at the path itself without following links, so a dangling link counts as present
        // and is exchanged. A status that cannot be read is not `not_found` either and also takes
        // the exchange branch.
        if (fs::symlink_status(installed, ec).type() == fs::file_type::not_found) {
            AtomicSwap::renameExclusive(extract, installed);
        } else {
            AtomicSwap::exchange(extract, installed);
            removeQuietly(extract); // now the earlier build
        }
    } catch (...) {
        removeQuietly(extract);
        throw;
    }

    say(onLine, "==> Removing quarantine attributes");
    // Runs on the published folder, and its failure is ignored: the new build is in place by now
    // and is not rolled back.
    try {
        ShellRunner::run(services.xattrTool, {"-dr", "com.apple.quarantine", installed.string()});
    } catch (const ShellError&) {
    }
    return installed;
}

WineRuntime RuntimeInstaller::install(Method method, const LineHandler& onLine) {
    return install(method, onLine, Services{});
}

void RuntimeInstaller::installGPTKViaBrew(const LineHandler& onLine) { installGPTKViaBrew(onLine, Services{}); }

fs::path RuntimeInstaller::installWineTarball(const std::string& channel, const LineHandler& onLine) {
    return installWineTarball(channel, onLine, Services{});
}

// Either route must end in a runtime that discovery recognises; finished install steps alone are
// not enough.
WineRuntime RuntimeInstaller::install(Method method, const LineHandler& onLine, const Services& services) {
    if (method == Method::wineTarball) {
        const fs::path installed = installWineTarball("wine-devel", onLine, services);
        // The runtime discovery finds in the folder just installed (a bare bin folder or an
        // application bundle's), not whatever runtime happens to come first on the machine.
        for (const auto& runtime : WineRuntime::allCandidates())
            if (pathLiesInside(runtime.binDirectory, installed)) return runtime;
        throw RuntimeInstallerError::installFailedAfterSetup();
    }
    installGPTKViaBrew(onLine, services);
    std::vector<WineRuntime> candidates;
    // A supplied list replaces the search of the machine completely, even when it is empty.
    if (services.toolkitCandidates) {
        candidates = services.toolkitCandidates();
    } else {
        for (auto& runtime : WineRuntime::allCandidates())
            if (runtime.kind == WineRuntime::Kind::gptk) candidates.push_back(runtime);
    }
    // Filters by kind again because a supplied list may hold other kinds; the first toolkit
    // runtime in its order is returned.
    for (const auto& runtime : candidates)
        if (runtime.kind == WineRuntime::Kind::gptk) return runtime;
    throw RuntimeInstallerError::installFailedAfterSetup();
}

} // namespace kw
