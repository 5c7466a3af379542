/*
 * Finds out whether the server offers a newer engine and starts its installation. Manifest and
 * signature are fetched, the signature is checked over the raw bytes, and only then is the
 * manifest decoded and its fields validated. The resulting VerifiedEngineManifest carries the key
 * it was verified with, so each later step can confirm that it belongs to this manager. Validation
 * runs again before the download and before the install, and the folder changes happen under the
 * engine lock.
 */
#include "Engine/EngineUpdateManager.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/CurlLibrary.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/Downloader.hpp"
#include "Foundation/Ed25519.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"


#include <memory>

namespace fs = std::filesystem;

namespace kw {

namespace {

// The 32 raw bytes of a Base64 Ed25519 public key; none when it is not one.
std::optional<std::string> rawPublicKey(const std::string& publicKey) { return ed25519::rawPublicKey(publicKey); }

// Keeps two outcomes apart: `parsed` says whether the URL could be read, and an empty result with
// `parsed` true means that the part is absent. validateEndpoint needs this to tell a URL without a
// user from a broken one.
std::optional<std::string> urlPart(const std::string& url, CURLUPart which, bool& parsed) {
    CURLU* handle = curlLibrary().url();
    std::optional<std::string> value;
    // The flag lets libcurl parse schemes it does not support, so the caller's own scheme test
    // makes the decision.
    parsed = handle != nullptr && curlLibrary().url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    if (parsed) {
        char* text = nullptr;
        if (curlLibrary().url_get(handle, which, &text, 0) == CURLUE_OK && text != nullptr) {
            // libcurl allocates the text, so it is copied and then released with libcurl's own
            // free function.
            value = std::string(text);
            curlLibrary().free(text);
        }
    }
    curlLibrary().url_cleanup(handle);
    return value;
}

// Without a readable state the build is 0. Since validate refuses builds of 0 or less, any valid
// manifest then counts as newer.
int64_t installedBuild() {
    const auto state = EngineUpdateManager::currentState();
    return state ? state->active.build : 0;
}

} // namespace

void EngineUpdateManager::validateEndpoint(const std::string& url, const std::string& label) {
    bool parsed = false;
    const auto scheme = urlPart(url, CURLUPART_SCHEME, parsed);
    bool ok = parsed && scheme;
    if (ok) {
        bool hostParsed = false;
        bool userParsed = false;
        bool passwordParsed = false;
        const auto host = urlPart(url, CURLUPART_HOST, hostParsed);
        const auto user = urlPart(url, CURLUPART_USER, userParsed);
        const auto password = urlPart(url, CURLUPART_PASSWORD, passwordParsed);
        ok = asciiEqualIgnoringCase(*scheme, "https") && host && !host->empty() && !user && !password;
    }
    if (!ok) throw EngineUpdateError::invalidConfiguration("the " + label + " URL must be HTTPS and contain no credentials");
}

VerifiedEngineManifest EngineUpdateManager::verifyAndDecode(const std::string& manifestData,
                                                            const std::string& signatureData,
                                                            const std::string& publicKey) {
    const auto keyBytes = rawPublicKey(publicKey);
    const auto signature = ed25519::signatureBytes(signatureData);
    if (!keyBytes || !signature) {
        throw EngineUpdateError::invalidConfiguration("invalid Ed25519 key or signature encoding");
    }
    // Checked before decoding, so the JSON decoder never sees data that the key did not sign.
    const bool valid = ed25519::verify(*keyBytes, *signature, manifestData);
    if (!valid) throw EngineUpdateError::invalidSignature();
    try {
        return VerifiedEngineManifest(EngineUpdateManifest::decode(manifestData), *keyBytes);
    } catch (const DecodingError& error) {
        throw EngineUpdateError::invalidManifest(error.description());
    } catch (const std::exception& error) {
        throw EngineUpdateError::invalidManifest(std::string("The data couldn't be read because it isn't in the "
                                                             "correct format. (") +
                                                 error.what() + ")");
    }
}

void EngineUpdateManager::validate(const VerifiedEngineManifest& verified, bool allowLocalArchiveURL,
                                   bool requiresNewerBuild) const {
    // A manifest verified under any other key than this manager's was not signed by its server.
    const auto ownKey = rawPublicKey(publicKey);
    if (!ownKey) throw EngineUpdateError::invalidConfiguration("invalid Ed25519 public key");
    if (verified.key_ != *ownKey) throw EngineUpdateError::invalidSignature();
    const EngineUpdateManifest& manifest = verified.manifest();
    if (manifest.schemaVersion != 1) throw EngineUpdateError::invalidManifest("unsupported schema version");
    if (manifest.channel != "stable" || manifest.build <= 0 || manifest.version.empty() || manifest.revision.empty() ||
        manifest.compressedSize <= 0 || !sha256::normalized(manifest.sha256)) {
        throw EngineUpdateError::invalidManifest("missing or malformed fields");
    }
    // With minimumAppBuild 120, app build 119 is refused and 120 is accepted.
    if (currentAppBuild < manifest.minimumAppBuild) {
        throw EngineUpdateError::incompatibleApp(manifest.minimumAppBuild, currentAppBuild);
    }
    if (!allowLocalArchiveURL) validateEndpoint(manifest.url, "archive");
    if (requiresNewerBuild) {
        const int64_t installed = installedBuild();
        // An equal build is refused too: with 12 installed, a manifest for 12 throws and one for
        // 13 passes.
        if (installed >= manifest.build) throw EngineUpdateError::notNewer(manifest.build, installed);
    }
}

std::optional<VerifiedEngineManifest> EngineUpdateManager::checkForUpdate() const {
    validateEndpoint(manifestURL, "manifest");
    validateEndpoint(signatureURL, "signature");
    // A manifest and its signature are a few kilobytes: a body without end, or one that drips,
    // ends the check instead of filling the memory or holding it for ever.
    constexpr FetchDataLimits limits{std::size_t{1} << 20, 30};
    const std::string manifestData = Downloader::fetchData(manifestURL, limits);
    const std::string signatureData = Downloader::fetchData(signatureURL, limits);
    VerifiedEngineManifest verified = verifyAndDecode(manifestData, signatureData, publicKey);
    // The newer-build test is switched off here because being up to date is an ordinary result of
    // a check: it returns none below instead of throwing.
    validate(verified, false, false);
    if (installedBuild() >= verified->build) return std::nullopt;
    const auto marker = activeRevision();
    // Covers a state that is missing or behind: if the active engine already carries this
    // revision, there is nothing to offer.
    if (marker && *marker == verified->revision) return std::nullopt;
    return verified;
}

void EngineUpdateManager::downloadAndInstall(const VerifiedEngineManifest& manifest, const Log& log) const {
    // The manifest may have been obtained a while ago, so the installed build is compared again
    // before a large download begins.
    validate(manifest, false, true);
    KWPaths::ensureAll();
    const fs::path destination = KWPaths::updates() / ("engine-" + std::to_string(manifest->build) + ".tar.xz");
    log("Downloading engine " + manifest->version + "\u2026");
    // The callback captures its own copy, so it does not depend on the lifetime of the caller's
    // manifest.
    const EngineUpdateManifest plain = manifest.manifest();
    Downloader::fetch(
        manifest->url, destination, true, [plain](const fs::path& file) { verifyArchiveFile(file, plain); }, log);
    installArchive(destination, manifest, log);
}

void EngineUpdateManager::installArchive(const fs::path& archive, const VerifiedEngineManifest& manifest,
                                         const Log& log) const {
    // A path is always a local archive here, so the manifest's own address is not examined again.
    validate(manifest, true, true);
    withExclusiveLock([&] { installTransaction(archive, manifest.manifest(), log); });
}

} // namespace kw
