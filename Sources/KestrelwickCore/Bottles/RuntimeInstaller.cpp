#include "Bottles/RuntimeInstaller.hpp"

#include "Foundation/UUID.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/LineCollector.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/SystemInfo.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Platform/AtomicSwap.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <openssl/rand.h>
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

RuntimeInstallerError RuntimeInstallerError::assetNotFound(const std::string& text) {
    RuntimeInstallerError error(Kind::assetNotFound, "Could not find a downloadable asset for " + text + ".");
    error.text_ = text;
    return error;
}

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

RuntimeInstallerError RuntimeInstallerError::installFailedAfterSetup() {
    return RuntimeInstallerError(Kind::installFailedAfterSetup,
                                 "Install finished but no Wine runtime was found afterwards.");
}

RuntimeInstallerError RuntimeInstallerError::unsafeReleaseName(const std::string& field, const std::string& value) {
    RuntimeInstallerError error(Kind::unsafeReleaseName, "The release's " + field + " '" + value +
                                                             "' is not a plain file name. Nothing was installed.");
    error.text_ = value;
    return error;
}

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

void say(const LineHandler& onLine, const std::string& line) {
    if (onLine) onLine(line);
}


std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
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
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

struct ReleaseAsset {
    std::string name;
    std::string browserDownloadURL;
    std::optional<std::string> digest;
};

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
        expectObject(item, "assets");
        ReleaseAsset asset;
        asset.name = requiredString(item, "name");
        asset.browserDownloadURL = requiredString(item, "browser_download_url");
        asset.digest = optionalString(item, "digest");
        release.assets.push_back(std::move(asset));
    }
    return release;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// "a//b/./c/" as "a/b/c": the form used to compare entry paths.
std::string pathComponentsJoined(const std::string& path) {
    std::string joined;
    for (const auto& part : pathComponents(path)) {
        if (part == ".") continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined;
}

// Whether a symbolic link at `entry` (archive path) pointing at `target` resolves inside the
// folder the archive's top-level folder becomes once stripped.
bool linkStaysInside(const std::string& entry, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    auto base = pathComponents(entry);
    if (base.empty()) return false;
    base.pop_back(); // the link's own name
    // Depth below the stripped top-level folder. "." parts name no folder, so they must not count:
    // "top/./sub/link -> ../../x" lies one level down, not two.
    long depth = static_cast<long>(std::count_if(base.begin(), base.end(), [](const std::string& p) { return p != "."; })) - 1;
    if (depth < 0) return false;
    for (const auto& part : pathComponents(target)) {
        if (part == ".") continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return false;
    }
    return true;
}

bool pathLiesInside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const std::string candidate = fs::weakly_canonical(path, ec).lexically_normal().string();
    const std::string base = fs::weakly_canonical(root, ec).lexically_normal().string();
    if (base.empty()) return false;
    return candidate == base ||
           (candidate.size() > base.size() && candidate.compare(0, base.size(), base) == 0 &&
            (base.back() == '/' || candidate[base.size()] == '/'));
}

// Refuses the replacement while a bottle bound to anything inside `installed` runs programs.
// A binding that cannot be read counts as bound: the busy bottle is then refused too.
void ensureNoBusyBottle(const fs::path& installed, const RuntimeInstaller::Services& services) {
    if (!fs::exists(installed)) return;
    const BottleManager store{WineRuntime{}};
    for (const auto& bottle : store.list()) {
        bool bound = true;
        try {
            const auto runtime = store.boundRuntime(bottle);
            bound = runtime && pathLiesInside(runtime->wineBinary, installed);
        } catch (const std::exception&) {
        }
        if (!bound) continue;
        const bool active =
            services.isBottleActive ? services.isBottleActive(bottle) : LauncherUninstallActivity::isActive(bottle);
        if (active) throw RuntimeInstallerError::runtimeInUse(installed.filename().string(), bottle.name);
    }
}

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

bool RuntimeInstaller::isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::vector<std::string> RuntimeInstaller::unsafeArchiveEntries(const std::vector<std::string>& names,
                                                                const std::vector<std::string>& verboseListing) {
    std::vector<std::string> unsafe;
    if (names.size() != verboseListing.size()) {
        unsafe.push_back("listing could not be read");
        return unsafe;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        // With escaped quoting a backslash stands for a control character or a backslash.
        std::string path = name;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (name.find('\\') != std::string::npos || !GraphicsComponentStore::isSafeArchiveEntry(path)) {
            unsafe.push_back(name);
            continue;
        }
        // "<mode> <uid>/<gid> <size> <date> <time> <name>[ -> target | link to target]"
        const std::string& line = verboseListing[i];
        std::size_t at = 0;
        bool readable = true;
        for (int field = 0; field < 5; ++field) {
            at = line.find_first_not_of(' ', at);
            if (at == std::string::npos) {
                readable = false;
                break;
            }
            at = line.find(' ', at);
            if (at == std::string::npos) {
                readable = false;
                break;
            }
        }
        if (!readable || line.compare(at + 1, name.size(), name) != 0) {
            unsafe.push_back(name);
            continue;
        }
        const std::string rest = line.substr(at + 1 + name.size());
        switch (line[0]) {
        case '-':
        case 'd':
            if (!rest.empty()) unsafe.push_back(name);
            break;
        case 'l':
            if (rest.rfind(" -> ", 0) != 0 || rest.find('\\') != std::string::npos ||
                !linkStaysInside(path, rest.substr(4)))
                unsafe.push_back(name);
            break;
        case 'h':
            if (rest.rfind(" link to ", 0) != 0 || rest.find('\\') != std::string::npos ||
                !GraphicsComponentStore::isSafeArchiveEntry(rest.substr(9)))
                unsafe.push_back(name);
            break;
        default: // devices, fifos and the like never belong in a runtime
            unsafe.push_back(name);
        }
    }
    // A link is judged from where it is listed; an entry placed through a link could land anywhere.
    std::vector<std::string> links;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!verboseListing[i].empty() && verboseListing[i][0] == 'l') links.push_back(pathComponentsJoined(names[i]));
    for (const auto& name : names) {
        const std::string path = pathComponentsJoined(name);
        for (const auto& link : links)
            if (path.size() > link.size() && path.compare(0, link.size(), link) == 0 && path[link.size()] == '/') {
                unsafe.push_back(name);
                break;
            }
    }
    return unsafe;
}

void RuntimeInstaller::installGPTKViaBrew(const LineHandler& onLine, const Services& services) {
    std::optional<fs::path> brew = services.brewPath;
    if (!brew) {
        if (const auto found = SystemInfo::findBrew(SystemInfo::brewCandidates())) brew = fs::path(*found);
    } else {
        std::error_code ec;
        if (!fs::is_regular_file(*brew, ec) || ::access(brew->c_str(), X_OK) != 0) brew.reset();
    }
    if (!brew) throw RuntimeInstallerError::brewMissing();

    say(onLine, "==> Tapping quenby/wine (idempotent)");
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

    try {
        ShellRunner::run(services.xattrTool, {"-dr", "com.apple.quarantine", "/Applications/Game Porting Toolkit.app"});
    } catch (const ShellError&) {
    }
}

fs::path RuntimeInstaller::installWineTarball(const std::string& channel, const LineHandler& onLine,
                                              const Services& services) {
    if (!isPlainFileName(channel)) throw RuntimeInstallerError::unsafeReleaseName("channel", channel);
    say(onLine, "==> Resolving latest " + channel + " release from Quenby/macOS_Wine_builds");
    const Release release = decodeRelease(Downloader::fetchData(services.releaseFeedURL, services.transport));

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
    const auto expected = chosen->digest ? GraphicsComponentStore::normalizeSHA256(*chosen->digest) : std::nullopt;
    if (!expected) throw RuntimeInstallerError::missingDigest(asset);

    const fs::path archive = KWPaths::downloads() / asset;
    const auto matchesDigest = [&](const fs::path& file) {
        if (sha256::hexOfFile(file) != *expected) throw RuntimeInstallerError::digestMismatch(asset);
    };
    Downloader::fetch(chosen->browserDownloadURL, archive, true, matchesDigest, onLine, services.transport);

    // Every entry is judged before anything is unpacked. Names are listed exactly as stored
    // (-P: no stripping, no warnings mixed into the listing), control characters escaped and
    // owners numeric so that no stored text can pose as a listing field.
    const auto names =
        ShellRunner::run(services.tarTool, {"-tJf", archive.string(), "-P", "--quoting-style=escape"});
    const auto verbose = ShellRunner::run(
        services.tarTool, {"-tvJf", archive.string(), "-P", "--quoting-style=escape", "--numeric-owner"});
    if (names.exitCode != 0 || verbose.exitCode != 0) {
        Downloader::discardCache(archive);
        const auto& failed = names.exitCode != 0 ? names : verbose;
        throw RuntimeInstallerError::extractionFailed(asset, failed.exitCode,
                                                      LineCollector::lastCharacters(failed.output, 400));
    }
    const auto unsafe = unsafeArchiveEntries(outputLines(names.output), outputLines(verbose.output));
    if (!unsafe.empty()) {
        Downloader::discardCache(archive);
        throw RuntimeInstallerError::unsafeArchiveEntry(asset, unsafe.front());
    }

    const fs::path extract = KWPaths::runtime() / (".extract-" + newUUIDString());
    fs::create_directories(extract);
    say(onLine, "==> Extracting " + asset);
    const auto tar = ShellRunner::run(services.tarTool, {"-xJf", archive.string(), "-C", extract.string(),
                                                         "--strip-components", "1"}, {.onLine = onLine});
    if (tar.exitCode != 0) {
        removeQuietly(extract);
        Downloader::discardCache(archive);
        throw RuntimeInstallerError::extractionFailed(asset, tar.exitCode,
                                                      LineCollector::lastCharacters(tar.output, 400));
    }

    // Publish by exchanging folders, so the runtime's path never names a half-written folder, and
    // never underneath a bottle that is running on the earlier build.
    const fs::path installed = KWPaths::runtime() / (channel + "-" + release.tagName);
    try {
        ensureNoBusyBottle(installed, services);
        std::error_code ec;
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
    if (services.toolkitCandidates) {
        candidates = services.toolkitCandidates();
    } else {
        for (auto& runtime : WineRuntime::allCandidates())
            if (runtime.kind == WineRuntime::Kind::gptk) candidates.push_back(runtime);
    }
    for (const auto& runtime : candidates)
        if (runtime.kind == WineRuntime::Kind::gptk) return runtime;
    throw RuntimeInstallerError::installFailedAfterSetup();
}

} // namespace kw
