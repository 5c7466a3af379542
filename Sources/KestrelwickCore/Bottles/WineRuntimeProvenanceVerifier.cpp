/*
 * Decides whether a Wine runtime on disk can be tied to upstream WineHQ 11 sources through the
 * JSON receipt beside its bin folder. classify first answers from the declared kind, path and
 * folder, then asks the process-wide cache, giving it a key that names the runtime and a signature
 * of its files. When the cache needs a fresh answer, verifyUpstreamWineHQ11 goes from cheap to
 * costly: preconditions, decoding, content rules, size and hash of the executables, and last the
 * run of wine --version. Refusals inside verification are thrown as Failure values, which the
 * classifying path turns into ineligible results.
 */
#include "Bottles/WineRuntimeProvenanceVerifier.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/PercentEncoding.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Wine/WineRuntime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <set>
#include <system_error>

namespace kw::WineRuntimeProvenanceVerifier {

namespace fs = std::filesystem;
using Failure = WineRuntimeProvenanceFailure;

namespace {

// Both hosts are in lower case because the URL checks lower-case the parsed host before comparing
// it with them.
constexpr const char* wineHQGitLabHost = "gitlab.winehq.org";
constexpr const char* wineHQDownloadHost = "dl.winehq.org";

// The bin folder may be given as "/r/bin/". parent_path() of that is "/r/bin", not "/r", so
// runtimeRoot would name the bin folder and the receipt would be looked for there. The size test
// keeps "/" itself from becoming empty.
fs::path withoutTrailingSlash(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

fs::path runtimeRoot(const WineRuntime& runtime) { return withoutTrailingSlash(runtime.binDirectory).parent_path(); }

// Accepts "wine-11.0", "wine-11.0-rc1" and "wine-11.10 (Staging)". Refuses "wine-11", which lacks
// the minor number, and "wine-11.0.1", as no second dot may follow the digits. Compiled once, on
// first use, since building a std::regex is costly.
const std::regex& wine11Pattern() {
    static const std::regex pattern(R"(^wine-11\.[0-9]+(?:-[0-9A-Za-z._+]+)?(?: \([^)]+\))?$)");
    return pattern;
}

bool matchesWine11(const std::string& text) {
    // The pattern has no line anchors in the middle: a second line never matches.
    return text.find('\n') == std::string::npos && std::regex_search(text, wine11Pattern());
}

// The parts of a URL that the checks below look at.
struct URLParts {
    // Scheme and host keep the case they were written in; callers lower-case them before
    // comparing.
    std::string scheme;
    // Set as soon as the authority holds an "@", even with nothing before it.
    bool hasUser = false;
    bool hasPassword = false;
    std::string host;
    std::string path; // percent-decoded
    bool hasQuery = false;
    bool hasFragment = false;
};

std::optional<URLParts> parseURL(const std::string& text) {
    URLParts parts;
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    parts.scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(parts.scheme[0]))) return std::nullopt;
    for (char c : parts.scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    std::string rest = text.substr(colon + 1);
    // The fragment is cut before the query, because a "?" after "#" belongs to the fragment and
    // must not count as a query.
    if (const auto hash = rest.find('#'); hash != std::string::npos) {
        parts.hasFragment = true;
        rest.resize(hash);
    }
    if (const auto question = rest.find('?'); question != std::string::npos) {
        parts.hasQuery = true;
        rest.resize(question);
    }
    if (rest.rfind("//", 0) == 0) {
        rest.erase(0, 2);
        // The authority ends at the first slash, so an "@" or ":" later in the path is not taken
        // for user info or a port. Without a slash, substr(0, npos) takes the whole rest and the
        // path becomes empty.
        const auto slash = rest.find('/');
        std::string authority = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        // The last "@" ends the user info: in "a@b@host" the host is "host", not "b@host".
        if (const auto at = authority.rfind('@'); at != std::string::npos) {
            const std::string userInfo = authority.substr(0, at);
            authority.erase(0, at + 1);
            const auto separator = userInfo.find(':');
            parts.hasUser = true;
            parts.hasPassword = separator != std::string::npos;
        }
        // An IPv6 literal such as "[::1]:443" has colons of its own, so it is cut after the
        // bracket. Other hosts end at the first colon, which drops the port.
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            parts.host = authority.substr(0, close == std::string::npos ? authority.size() : close + 1);
        } else {
            parts.host = authority.substr(0, authority.find(':'));
        }
        // Host and path are decoded after the splitting, so an escaped "%2F" or "%40" does not act
        // as a delimiter.
        parts.host = percentDecoded(parts.host);
    }
    parts.path = percentDecoded(rest);
    return parts;
}

// The first character must be a letter or digit, so "-x" and ".x" are refused, and the length may
// be 1 to 160 bytes.
bool isSafeIdentifier(const std::string& text) {
    static const std::regex pattern(R"(^[A-Za-z0-9][A-Za-z0-9._+-]*$)");
    return !text.empty() && text.size() <= 160 && std::regex_search(text, pattern);
}

// For free text that must stay on one line. The limit of 1024 counts bytes, not characters.
bool isSafeText(const std::string& text) {
    return !text.empty() && text.size() <= 1024 && text.find('\n') == std::string::npos &&
           text.find('\0') == std::string::npos;
}

// Both letter cases pass, so two hex texts must be lower-cased before they are compared, as
// validateRequiredFile does with the recorded hash.
bool isHex(const std::string& text, std::size_t count) {
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A query is allowed here, unlike in isOfficialWineHQRepository.
bool isPublicHTTPSURL(const std::string& text) {
    const auto url = parseURL(text);
    return url && asciiLowercased(url->scheme) == "https" && !url->host.empty() && !url->hasUser && !url->hasPassword &&
           !url->hasFragment;
}

bool isOfficialWineHQRepository(const std::string& text) {
    const auto url = parseURL(text);
    if (!url || asciiLowercased(url->scheme) != "https" || asciiLowercased(url->host) != wineHQGitLabHost) return false;
    if (url->hasUser || url->hasPassword || url->hasQuery || url->hasFragment) return false;
    // The view points into url, which lives until the return. Stripping slashes at both ends makes
    // "/wine/wine" and "/wine/wine/" equal; "/wine/wine.git" is still refused, and letter case in
    // the path counts.
    std::string_view path = url->path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path == "wine/wine";
}

// Expects reportedVersion to have matched wine11Pattern and commit to be 40 hex digits;
// validateMetadata tests both beforehand. An empty commit would be found in any path.
bool isOfficialWineHQArchive(const std::string& text, const std::string& commit, const std::string& reportedVersion) {
    if (!isPublicHTTPSURL(text)) return false;
    const auto url = parseURL(text);
    const std::string host = asciiLowercased(url->host);
    std::string version;
    // Index 5 skips "wine-", and the loop stops at the first character that is neither digit nor
    // dot: "wine-11.10 (Staging)" and "wine-11.10-rc1" both give "11.10".
    for (std::size_t i = 5; i < reportedVersion.size(); ++i) {
        const char c = reportedVersion[i];
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') break;
        version += c;
    }
    const std::string path = asciiLowercased(url->path);
    if (host == wineHQDownloadHost) {
        // For version "11.10" the folder may be 11.x or 11.10. The path must also hold
        // "wine-11.10", so an archive of wine-11.9 in the 11.x folder is refused.
        if (path.rfind("/wine/source/11.x/", 0) != 0 && path.rfind("/wine/source/" + version + "/", 0) != 0)
            return false;
        return path.find("wine-" + version) != std::string::npos;
    }
    if (host == wineHQGitLabHost) {
        if (path.rfind("/wine/wine/-/archive/", 0) != 0) return false;
        // path is already in lower case, so the commit has to be lowered too. Either the commit or
        // the version in the path is enough.
        if (path.find(asciiLowercased(commit)) != std::string::npos) return true;
        return path.find("wine-" + version) != std::string::npos;
    }
    return false;
}

WineRuntimeProvenanceClassification ineligible(WineRuntimeLineage lineage, Failure failure) {
    return {lineage, std::nullopt, WineRuntimePublicSelectionEligibility::ineligible(std::move(failure))};
}

// Legacy is tested before toolkit, so a runtime that fits both is reported as legacy. nullopt
// means that the receipt must decide. classify and cachedClassification both start here, so they
// answer these runtimes without touching the cache.
std::optional<WineRuntimeProvenanceClassification> intrinsicClassification(const WineRuntime& runtime) {
    if (const auto marker = legacyMarker(runtime))
        return ineligible(WineRuntimeLineage::legacyCrossOverDerived, Failure::legacyRuntimeMarker(*marker));
    if (isAppleGPTKRuntime(runtime)) return ineligible(WineRuntimeLineage::appleGPTK, Failure::appleGPTKRuntime());
    return std::nullopt;
}

// What verification refuses before it reads a receipt: a runtime of a legacy family, one whose
// wine cannot run, and (the usual case: a runtime we did not install) one without a receipt.
std::optional<Failure> failureBeforeReceipt(const WineRuntime& runtime) {
    if (const auto marker = legacyMarker(runtime)) return Failure::legacyRuntimeMarker(*marker);
    if (isAppleGPTKRuntime(runtime)) return Failure::appleGPTKRuntime();
    // Only the file name goes into the failure, not the full path of the runtime.
    if (!isExecutableFile(runtime.wineBinary)) return Failure::missingRuntimeFile(runtime.wineBinary.filename().string());
    std::error_code ec;
    // With an error code, exists() returns false instead of throwing, so a folder that cannot be
    // searched also counts as a missing receipt.
    if (!fs::exists(receiptURL(runtime), ec)) return Failure::receiptMissing();
    return std::nullopt;
}

// The work classify hands to the cache. A Failure keeps its own kind; another std::exception is
// reported as invalidReceipt with its message. Both end as an ineligible result with unknown
// lineage, so the caller gets an answer and not an exception.
WineRuntimeProvenanceClassification classifyUncachedReceiptBoundRuntime(const WineRuntime& runtime,
                                                                       const VersionCommandLimits& limits) {
    try {
        // Asked first: these are ordinary answers, not failures to unwind from.
        if (auto failure = failureBeforeReceipt(runtime))
            return ineligible(WineRuntimeLineage::unknown, std::move(*failure));
        auto receipt = verifyUpstreamWineHQ11(runtime, limits);
        return {WineRuntimeLineage::upstreamWineHQ, std::move(receipt), WineRuntimePublicSelectionEligibility::eligible()};
    } catch (const Failure& failure) {
        return ineligible(WineRuntimeLineage::unknown, failure);
    } catch (const std::exception& error) {
        return ineligible(WineRuntimeLineage::unknown, Failure::invalidReceipt(error.what()));
    }
}

// Checks one file in two stages. First as text: the path must lie below root, and its relative
// form must be listed in the receipt, so with root "/r" the file "/r/bin/wine" is looked up as
// "bin/wine". Then on disk: with links followed, the target must still be inside the root and have
// the recorded size and hash.
void validateRequiredFile(const fs::path& file, const fs::path& root, const WineRuntimeReceipt& receipt) {
    const std::string filePath = standardized(file);
    std::string rootPrefix = root.string();
    // The closing slash stops "/r2/bin/wine" from counting as inside "/r2"'s shorter neighbour
    // "/r".
    if (rootPrefix.empty() || rootPrefix.back() != '/') rootPrefix += '/';
    if (filePath.compare(0, rootPrefix.size(), rootPrefix) != 0 || filePath.size() <= rootPrefix.size())
        throw Failure::invalidReceipt("runtime file escapes runtime root");
    const std::string relative = filePath.substr(rootPrefix.size());
    const auto entry = std::find_if(receipt.files.begin(), receipt.files.end(),
                                    [&](const WineRuntimeFileReceipt& f) { return f.relativePath == relative; });
    if (entry == receipt.files.end()) throw Failure::missingRuntimeFile(relative);

    std::error_code rootError;
    std::error_code fileError;
    // The root is resolved too, since it may itself be reached through a link; a resolved file
    // compared with an unresolved root would then seem to lie outside. weakly_canonical accepts a
    // missing file, which fails at stat() below.
    const fs::path realRoot = fs::weakly_canonical(root, rootError);
    const fs::path realFile = fs::weakly_canonical(fs::path(filePath), fileError);
    if (rootError || fileError) throw Failure::runtimeFileMismatch(relative);
    const std::string resolvedRoot = standardized(realRoot);
    const std::string resolvedFile = standardized(realFile);
    if (resolvedFile != resolvedRoot && resolvedFile.compare(0, resolvedRoot.size() + 1, resolvedRoot + "/") != 0)
        throw Failure::runtimeFileMismatch(relative);

    // The size is compared before the hash, so a file of the wrong length is refused without being
    // read.
    struct stat info {};
    // Only a regular file: hashing a pipe or a device would never end.
    if (::stat(resolvedFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<int64_t>(info.st_size) != entry->byteCount)
        throw Failure::runtimeFileMismatch(relative);
    std::string digest;
    try {
        digest = sha256(resolvedFile);
    } catch (const std::exception&) {
        throw Failure::runtimeFileMismatch(relative);
    }
    if (digest != asciiLowercased(entry->sha256)) throw Failure::runtimeFileMismatch(relative);
}

// The trimmed output of `wine --version`. The program sees only a minimal environment (nothing
// of the application's own settings reaches it), is bounded by a time-out, and gets a drain
// grace so that a line still in the pipe at exit is not lost.
std::string versionOutput(const WineRuntime& runtime, const VersionCommandLimits& limits) {
    // LC_ALL=C fixes the locale and WINEDEBUG=-all turns off Wine's debug messages, whatever the
    // user has set for either.
    ShellRunner::Environment environment{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}, {"WINEDEBUG", "-all"}};
    // getenv returns null when HOME is unset, and a std::string must not be built from null, so
    // the entry is left out then.
    if (const char* home = std::getenv("HOME")) environment["HOME"] = home;
    ShellResult result;
    try {
        result = ShellRunner::run(runtime.wineBinary, {"--version"},
                                  {.environment = environment,
                                   .drainGraceSeconds = limits.drainGraceSeconds,
                                   .timeoutSeconds = limits.timeoutSeconds});
    } catch (const std::exception&) {
        throw Failure::versionCommandFailed(); // could not start, or never finished
    }
    if (result.exitCode != 0) throw Failure::versionCommandFailed();
    return std::string(trimmingAsciiBlanks(result.output));
}

} // namespace

bool isSafeRelativePath(std::string_view path) {
    using Rule = relativepath::Rule;
    // Colons and control characters pass, as both can occur in file names on Unix systems.
    return relativepath::isSafe(path, {.colon = Rule::Colon::allowed, .controls = Rule::Controls::allowed});
}

fs::path receiptURL(const WineRuntime& runtime) { return runtimeRoot(runtime) / receiptFileName; }

// Tries the declared kind, then the path, and last the bin folder. The path markers are in lower
// case because the path is lowered before the search; the first one in list order is returned.
std::optional<std::string> legacyMarker(const WineRuntime& runtime) {
    if (runtime.kind == WineRuntime::Kind::crossover) return "declared legacy kind";
    const std::string path = asciiLowercased(standardized(runtime.wineBinary));
    for (const char* marker : {"crossover.app", "winefrontend.app", "wswine.bundle", "sikarugir"})
        if (path.find(marker) != std::string::npos) return std::string(marker);
    if (WineRuntime::isCrossOverDerived(runtime.binDirectory)) return "cx helper binary";
    return std::nullopt;
}

bool isAppleGPTKRuntime(const WineRuntime& runtime) {
    return runtime.kind == WineRuntime::Kind::gptk ||
           asciiLowercased(runtime.wineBinary.string()).find("game porting toolkit") != std::string::npos;
}

// Throws at the first broken rule, so the order decides which failure is reported. The version is
// checked before the source block because isOfficialWineHQArchive cuts the version number out of
// it. No file is touched here; verifyUpstreamWineHQ11 does the comparison with the disk.
void validateMetadata(const WineRuntimeReceipt& receipt) {
    if (receipt.schemaVersion != WineRuntimeReceipt::currentSchemaVersion) throw Failure::invalidReceipt("unsupported schema");
    if (!isSafeIdentifier(receipt.runtimeIdentifier)) throw Failure::invalidReceipt("unsafe runtime identifier");
    if (!matchesWine11(receipt.reportedWineVersion)) throw Failure::unsupportedWineVersion(receipt.reportedWineVersion);
    if (receipt.licenseIdentifier != "LGPL-2.1-or-later")
        throw Failure::invalidReceipt("unexpected Wine license identifier");
    if (!isOfficialWineHQRepository(receipt.source.repositoryURL))
        throw Failure::invalidReceipt("source is not the official WineHQ repository");
    if (!isHex(receipt.source.commit, 40) ||
        !isOfficialWineHQArchive(receipt.source.archiveURL, receipt.source.commit, receipt.reportedWineVersion) ||
        !isHex(receipt.source.archiveSHA256, 64))
        throw Failure::invalidReceipt("incomplete source commit/archive provenance");

    const auto& build = receipt.build;
    if (!isPublicHTTPSURL(build.recipeURL) || !isHex(build.recipeCommit, 40) || !isHex(build.recipeSHA256, 64) ||
        !isSafeText(build.toolchainIdentifier) || !isSafeText(build.sdkIdentifier) ||
        build.configureArguments.empty() ||
        !std::all_of(build.configureArguments.begin(), build.configureArguments.end(), isSafeText))
        throw Failure::invalidReceipt("incomplete public build recipe");

    // An empty patch list passes here, but a source build may demand a minimum number further
    // down.
    for (const auto& patch : receipt.patches)
        if (!isSafeText(patch.name) || !isPublicHTTPSURL(patch.publicURL) || !isHex(patch.commit, 40) ||
            !isHex(patch.sha256, 64))
            throw Failure::invalidReceipt("invalid or non-public patch provenance");

    // Equal has_value() results mean that both origins are present or both are absent; either case
    // is refused.
    if (receipt.distribution.has_value() == receipt.sourceBuild.has_value())
        throw Failure::invalidReceipt("receipt must declare exactly one runtime artifact origin");

    if (const auto& d = receipt.distribution) {
        // The record must equal a catalog entry, so a new release needs an entry there before its
        // receipts validate. The field checks that follow thus test the entry as well: a malformed
        // one makes its own receipts fail.
        const auto& audited = WineRuntimeDistributionCatalog::audited();
        if (std::find(audited.begin(), audited.end(), *d) == audited.end())
            throw Failure::invalidReceipt("binary distribution is not in the audited release catalog");
        if (!isPublicHTTPSURL(d->repositoryURL) || !isPublicHTTPSURL(d->releaseURL) ||
            !isSafeIdentifier(d->providerIdentifier) || !isSafeText(d->releaseTag) || !isHex(d->releaseCommit, 40) ||
            !isPublicHTTPSURL(d->archiveURL) || !isHex(d->archiveSHA256, 64))
            throw Failure::invalidReceipt("incomplete binary distribution provenance");
    }
    if (const auto& s = receipt.sourceBuild) {
        const auto& audited = WineRuntimeSourceBuildCatalog::audited();
        if (std::find(audited.begin(), audited.end(), *s) == audited.end())
            throw Failure::invalidReceipt("source build base is not in the audited source catalog");
        // A set smaller than the list means that the list names a file twice.
        const std::set<std::string> distinct(s->requiredRuntimeFiles.begin(), s->requiredRuntimeFiles.end());
        const bool requiredOK = !s->requiredRuntimeFiles.empty() && distinct.size() == s->requiredRuntimeFiles.size() &&
                                std::all_of(s->requiredRuntimeFiles.begin(), s->requiredRuntimeFiles.end(),
                                            [](const std::string& p) { return isSafeRelativePath(p); });
        // The source build and the receipt must name the same WineHQ commit, in either letter
        // case. The patch minimum is held against the receipt's own list: a minimum of 1 fails
        // with no patches, as 1 > 0, and passes with one.
        if (!isSafeIdentifier(s->providerIdentifier) || !isPublicHTTPSURL(s->repositoryURL) ||
            !isPublicHTTPSURL(s->releaseURL) || !isSafeText(s->releaseTag) || !isHex(s->upstreamWineHQCommit, 40) ||
            asciiLowercased(s->upstreamWineHQCommit) != asciiLowercased(receipt.source.commit) ||
            !isPublicHTTPSURL(s->archiveURL) || !isHex(s->archiveSHA256, 64) || !requiredOK ||
            s->minimumAdditionalPublicPatchCount < 0 ||
            s->minimumAdditionalPublicPatchCount > static_cast<int64_t>(receipt.patches.size()))
            throw Failure::invalidReceipt("incomplete reproducible source build provenance");
    }

    if (receipt.files.empty()) throw Failure::invalidReceipt("empty file inventory");
    // insert().second is false for a path already present, which catches duplicates. The filled
    // set then serves the look-up of required files below.
    std::set<std::string> seen;
    for (const auto& file : receipt.files)
        if (!isSafeRelativePath(file.relativePath) || file.byteCount < 0 || !isHex(file.sha256, 64) ||
            !seen.insert(file.relativePath).second)
            throw Failure::invalidReceipt("invalid or duplicate file inventory entry");

    if (const auto& s = receipt.sourceBuild)
        for (const auto& required : s->requiredRuntimeFiles)
            if (!seen.count(required)) throw Failure::invalidReceipt("source build inventory omits a required runtime file");
}

// Decoding errors become receiptUnreadable, while a broken content rule leaves as the failure that
// validateMetadata threw.
WineRuntimeReceipt decodeAndValidateReceipt(std::string_view bytes) {
    WineRuntimeReceipt receipt;
    try {
        receipt = WineRuntimeReceipt::decode(bytes);
    } catch (const DecodingError&) {
        throw Failure::receiptUnreadable();
    }
    validateMetadata(receipt);
    return receipt;
}

// Asks failureBeforeReceipt itself, although the classifying path has already done so, because
// callers can also enter here directly.
WineRuntimeReceipt verifyUpstreamWineHQ11(const WineRuntime& runtime, const VersionCommandLimits& limits) {
    if (auto failure = failureBeforeReceipt(runtime)) throw std::move(*failure);

    const fs::path receiptPath = receiptURL(runtime);
    std::string bytes;
    try {
        bytes = readRecordFile(receiptPath);
    } catch (const std::exception&) {
        throw Failure::receiptUnreadable();
    }
    WineRuntimeReceipt receipt = decodeAndValidateReceipt(bytes);

    // The executables are checked against the receipt before any of them runs: verification
    // must never start code it has not yet verified.
    const fs::path root = fs::path(standardized(runtimeRoot(runtime)));
    const auto server = runtime.wineserverBinary();
    if (!server) throw Failure::missingRuntimeFile("bin/wineserver");
    // These two are checked for either origin. A source build adds its own list, so a file named
    // in both, such as bin/wine, is simply checked twice.
    validateRequiredFile(runtime.wineBinary, root, receipt);
    validateRequiredFile(*server, root, receipt);
    if (receipt.sourceBuild)
        for (const auto& required : receipt.sourceBuild->requiredRuntimeFiles)
            validateRequiredFile(root / required, root, receipt);

    const std::string output = versionOutput(runtime, limits);
    // The pattern is tested first, so "wine-10.0" is reported as unsupported, while "wine-11.9"
    // against a receipt for "wine-11.10" is a mismatch.
    if (!matchesWine11(output)) throw Failure::unsupportedWineVersion(output);
    if (output != receipt.reportedWineVersion) throw Failure::reportedVersionMismatch(receipt.reportedWineVersion, output);
    return receipt;
}

std::string sha256(const fs::path& file) { return kw::sha256::hexOfFile(file); }

WineRuntimeClassificationCacheKey classificationCacheKey(const WineRuntime& runtime) {
    return {kw::toString(runtime.kind), standardized(runtime.binDirectory), standardized(runtime.wineBinary)};
}

// Describes the files a classification depends on, without judging them. Failures to read or
// decode the receipt are swallowed, because the verification itself reports them.
WineRuntimeClassificationCacheSignature classificationCacheSignature(const WineRuntime& runtime) {
    WineRuntimeClassificationCacheSignature signature;
    const fs::path receiptPath = receiptURL(runtime);
    const fs::path root = runtimeRoot(runtime);
    // A runtime without a receipt (not one we installed) is the common case: asked, not thrown.
    bool receiptPresent = true;
    try {
        const auto bytes = readRecordFileIfPresent(receiptPath);
        receiptPresent = bytes.has_value();
        if (bytes) {
            const auto receipt = WineRuntimeReceipt::decode(*bytes);
            // The receipt is decoded but not validated at this point, so unsafe paths are skipped:
            // ".." appended to root would capture a file outside it. A receipt that does not
            // decode leaves this list empty.
            for (const auto& file : receipt.files)
                if (isSafeRelativePath(file.relativePath))
                    signature.receiptFiles.push_back(WineRuntimeFileState::capture(root / file.relativePath));
        }
    } catch (const std::exception&) {
    }
    signature.wine = WineRuntimeFileState::capture(runtime.wineBinary);
    signature.wineserver = WineRuntimeFileState::capture(runtime.wineserverBinary());
    signature.receipt = WineRuntimeFileState::capture(receiptPath);
    // receiptPresent stays true when reading or decoding threw, so a malformed receipt is hashed
    // too. If hashing fails as well, receiptSHA256 keeps its initial value.
    if (receiptPresent) {
        try {
            signature.receiptSHA256 = sha256(receiptPath);
        } catch (const std::exception&) {
        }
    }
    return signature;
}

// Built on first use, which the language makes thread-safe for a local static, and shared by all
// callers in the process.
WineRuntimeClassificationCache& classificationCache() {
    static WineRuntimeClassificationCache cache;
    return cache;
}

WineRuntimeProvenanceClassification classify(const WineRuntime& runtime, const VersionCommandLimits& limits) {
    if (auto intrinsic = intrinsicClassification(runtime)) return *intrinsic;
    const auto key = classificationCacheKey(runtime);
    // Taken before verification starts, so it describes the files as they were then. limits is in
    // neither the key nor the signature; it matters only when a verification runs.
    const auto signature = classificationCacheSignature(runtime);
    return classificationCache().value(key, signature,
                                       [&] { return classifyUncachedReceiptBoundRuntime(runtime, limits); });
}

// Builds the same key and signature as classify, so it still reads and hashes the receipt, but it
// does not run wine. nullopt tells the caller that classify is needed.
std::optional<WineRuntimeProvenanceClassification> cachedClassification(const WineRuntime& runtime) {
    if (auto intrinsic = intrinsicClassification(runtime)) return intrinsic;
    return classificationCache().cachedValue(classificationCacheKey(runtime), classificationCacheSignature(runtime));
}

} // namespace kw::WineRuntimeProvenanceVerifier
