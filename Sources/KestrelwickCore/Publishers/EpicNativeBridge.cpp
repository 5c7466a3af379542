/*
 * Installs a pinned command-line connector for Epic accounts and runs it to sign in, read the
 * account's status and list its games. Each command goes through run(), which checks the installed
 * binary against the configured digest before starting it, so install() has to succeed first. The
 * connector's text output is then searched from the end for a line of JSON that decodes into the
 * expected type. Failures in verification, execution, sign-in and decoding become separate error
 * cases, and a sign-in code is removed from error text.
 */
#include "Publishers/EpicNativeBridge.hpp"

#include "Foundation/Downloader.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Foundation/UUID.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"
#include "Platform/NativeExecutable.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

extern char** environ;

namespace fs = std::filesystem;

namespace kw {

EpicNativeBridgeError EpicNativeBridgeError::invalidHelper(const std::string& detail) {
    return {Case::invalidHelper, detail, "The downloaded Epic connector failed verification: " + detail};
}
EpicNativeBridgeError EpicNativeBridgeError::helperFailed(const std::string& detail) {
    return {Case::helperFailed, detail, "Epic account connection failed: " + detail};
}
// Carries no detail, so neither the pasted code nor the connector's output reaches the message.
EpicNativeBridgeError EpicNativeBridgeError::invalidAuthorizationCode() {
    return {Case::invalidAuthorizationCode, "",
            "That Epic authorization code is incomplete, expired, or invalid. Open a fresh sign-in page and try again."};
}
EpicNativeBridgeError EpicNativeBridgeError::responseMissing() {
    return {Case::responseMissing, "", "The Epic connector returned no readable response."};
}

// Treats both an empty account and the connector's "<not logged in>" placeholder as signed out,
// since the status reply has an account field in either state.
bool EpicNativeStatus::isAuthenticated() const { return !account.empty() && account != "<not logged in>"; }

namespace EpicNativeBridge {

const Settings& defaultSettings() {
    // The release address and its digest are not known to this build: the connector is then
    // never downloaded, and nothing already on disk passes as verified.
    static const Settings settings{};
    return settings;
}

// The version is in both the folder and the cache name, so a new helperVersion looks in new places
// and does not pick up an older binary.
fs::path helperDirectory() { return KWPaths::runtime() / (std::string("legendary-") + helperVersion); }
fs::path helperExecutable() { return helperDirectory() / "legendary"; }
fs::path helperCache() { return KWPaths::downloads() / (std::string("legendary-") + helperVersion + "-macOS-arm64"); }
fs::path configDirectory() { return KWPaths::appSupport() / "Epic/legendary"; }

namespace {

// The last 2,000 characters, cut at a character boundary.
std::string tail(const std::string& text) {
    if (text.size() <= 2000) return text;
    // The limit counts bytes. If the cut falls inside a UTF-8 sequence, its remaining continuation
    // bytes are skipped: a cut at the second byte of a three-byte character drops two bytes and
    // leaves 1,998.
    std::size_t start = text.size() - 2000;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return text.substr(start);
}

// Replaces each occurrence of the argument at `index`. Without an index, or with one out of range
// or an empty argument, the text is returned unchanged; an empty search string would otherwise
// match at every position.
std::string redacted(std::string text, const std::vector<std::string>& arguments, std::optional<std::size_t> index) {
    if (!index || *index >= arguments.size() || arguments[*index].empty()) return text;
    const std::string& secret = arguments[*index];
    // The search resumes 10 characters on, the length of "<redacted>", so the replacement itself
    // is not scanned again.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10))
        text.replace(at, secret.size(), "<redacted>");
    return text;
}

std::map<std::string, std::string> connectorEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view pair = *entry;
        const auto equals = pair.find('=');
        // Entries without a name or without an equals sign are skipped. If a name occurs twice,
        // emplace keeps the first value.
        if (equals == std::string_view::npos || equals == 0) continue;
        environment.emplace(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
    }
    // Assigned after the copy so that these values win over inherited ones. LC_ALL takes
    // precedence over the other locale variables, so an inherited LC_ setting has no effect.
    environment["LEGENDARY_CONFIG_PATH"] = configDirectory().string();
    environment["LANG"] = "en_US.UTF-8";
    environment["LC_ALL"] = "en_US.UTF-8";
    return environment;
}

} // namespace

// The digest is checked before the file's format, and an empty configured digest fails just like a
// wrong one.
void validateHelper(const fs::path& file, const Settings& settings) {
    const std::string digest = sha256::hexOfFile(file);
    if (settings.helperSHA256.empty() || digest != settings.helperSHA256)
        throw EpicNativeBridgeError::invalidHelper("SHA-256 mismatch");
    std::string header(platform::nativeExecutableHeaderBytes, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    // Shrinks the buffer to what was really read, so a file shorter than the header is judged by
    // its own bytes and not by zero padding.
    header.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (!platform::isNativeExecutableHeader(header))
        throw EpicNativeBridgeError::invalidHelper("payload is not a 64-bit Apple Silicon executable");
}

// Hashes the binary on each call instead of remembering a result, so a file changed after
// installation no longer counts as installed. A read error counts as not installed.
bool isInstalled(const Settings& settings) {
    if (settings.helperSHA256.empty() || !isExecutableFile(helperExecutable())) return false;
    try {
        return sha256::hexOfFile(helperExecutable()) == settings.helperSHA256;
    } catch (const std::exception&) {
        return false;
    }
}

// Downloads to the cache, then copies under a temporary name, verifies the copy and renames it
// into place. A binary that already matches the digest is returned without any download.
fs::path install(const LineHandler& onLine, const Settings& settings) {
    if (isInstalled(settings)) return helperExecutable();
    if (settings.helperURL.empty() || settings.helperSHA256.empty())
        throw EpicNativeBridgeError::invalidHelper("no verified download of the connector is configured");
    const auto validator = [&settings](const fs::path& file) { validateHelper(file, settings); };
    files::createFolders(helperCache().parent_path());
    Downloader::fetch(settings.helperURL, helperCache(), true, validator, onLine, DownloadTransport::shared(),
                      LauncherInstallerDownload::insecureRedirectMessage);
    validateHelper(helperCache(), settings);
    files::createFolders(helperDirectory());

    // The unique name keeps parallel installations from writing to the same file. Being in the
    // destination folder, the copy can be renamed without crossing volumes.
    const fs::path copy = helperDirectory() / (".legendary-" + newUUIDString());
    try {
        files::copyFile(helperCache(), copy, fs::copy_options::overwrite_existing);
        files::setPermissions(copy, static_cast<fs::perms>(0755));
        // Checks the copied bytes themselves, before the existing executable is removed; a bad
        // copy therefore leaves the old one where it was.
        validateHelper(copy, settings);
        std::error_code ignored;
        fs::remove(helperExecutable(), ignored);
        files::rename(copy, helperExecutable());
    } catch (...) {
        // The error_code form keeps a failed cleanup from replacing the exception that is being
        // passed on.
        std::error_code ignored;
        fs::remove(copy, ignored);
        throw;
    }
    if (!isInstalled(settings)) throw EpicNativeBridgeError::invalidHelper("post-install verification failed");
    if (onLine) onLine(std::string("Epic connector ") + helperVersion + " installed and verified.");
    return helperExecutable();
}

// Returns the output only for exit code 0. `redactArgumentAt` is the position in `arguments` of a
// value that must not appear in error text; the output returned on success is not redacted.
std::string run(const std::vector<std::string>& arguments, double timeoutSeconds,
                std::optional<std::size_t> redactArgumentAt, const Settings& settings) {
    if (!isInstalled(settings)) throw EpicNativeBridgeError::invalidHelper("the verified helper is not installed");
    files::createFolders(configDirectory());
    ShellResult result;
    try {
        result = ShellRunner::run(helperExecutable(), arguments,
                                  {.environment = connectorEnvironment(),
                                   .drainGraceSeconds = 5,
                                   .timeoutSeconds = std::max(timeoutSeconds, 0.0),
                                   .killGraceSeconds = 1});
    } catch (const ShellError& error) {
        throw EpicNativeBridgeError::helperFailed(redacted(error.what(), arguments, redactArgumentAt));
    }
    // Redaction comes before shortening. The other way round, a cut through the secret would leave
    // a part that no longer matches and would be shown.
    if (result.exitCode != 0)
        throw EpicNativeBridgeError::helperFailed(tail(redacted(result.output, arguments, redactArgumentAt)));
    return result.output;
}

// Tries the non-empty lines from last to first and stops at the first that `decode` accepts, so
// log lines around the JSON do no harm. For "log", an empty line and "{}", only "{}" and then
// "log" would be tried. If none is accepted, responseMissing is thrown.
void decodeJSONLine(std::string_view output, const std::function<void(std::string_view line)>& decode) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= output.size()) {
        const auto end = std::min(output.find('\n', start), output.size());
        if (end > start) lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        try {
            decode(*it);
            return;
        } catch (const std::exception&) {
        }
    }
    throw EpicNativeBridgeError::responseMissing();
}

EpicNativeStatus decodeStatus(std::string_view output) {
    EpicNativeStatus status;
    decodeJSONLine(output, [&status](std::string_view line) {
        const auto json = jsoncoding::parseDocument(line);
        jsoncoding::expectObject(json, "");
        // Filled in separately and moved out only when complete, so a line that fails on a later
        // field leaves nothing behind in the result.
        EpicNativeStatus decoded;
        decoded.account = jsoncoding::requiredString(json, "account");
        decoded.gamesAvailable = jsoncoding::requiredInt64(json, "games_available");
        decoded.gamesInstalled = jsoncoding::requiredInt64(json, "games_installed");
        decoded.eglSyncEnabled = jsoncoding::requiredBool(json, "egl_sync_enabled");
        status = std::move(decoded);
    });
    return status;
}

std::vector<EpicNativeGame> decodeGames(std::string_view output) {
    std::vector<EpicNativeGame> games;
    decodeJSONLine(output, [&games](std::string_view line) {
        const auto json = jsoncoding::parseDocument(line);
        if (!json.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, "", "an array");
        // One bad element rejects the whole line, not just that game: the list is handed over only
        // after all of its elements have decoded.
        std::vector<EpicNativeGame> decoded;
        for (const auto& element : json) {
            jsoncoding::expectObject(element, "");
            decoded.push_back({jsoncoding::requiredString(element, "app_name"),
                               jsoncoding::requiredString(element, "app_title")});
        }
        games = std::move(decoded);
    });
    return games;
}

// Accepts a bare code, a quoted one, or the whole JSON object with an "authorizationCode" field.
// The result is 32 lowercase hexadecimal digits; anything else throws.
std::string normalizedAuthorizationCode(std::string_view pasted) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(pasted);
    std::string candidate(trimmingCharacters(trimmed, "\""));
    // Text that fails to parse or lacks the field is not reported here: the candidate stays as
    // pasted, and the length and digit test below rejects it.
    if (trimmed.starts_with('{') || trimmed.starts_with('[')) {
        try {
            const auto json = jsoncoding::parseDocument(trimmed);
            if (json.is_object()) {
                const auto code = json.find("authorizationCode");
                if (code != json.end() && code->is_string()) candidate = code->get<std::string>();
            }
        } catch (const std::exception&) {
        }
    }
    if (candidate.size() != 32 ||
        !std::all_of(candidate.begin(), candidate.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        throw EpicNativeBridgeError::invalidAuthorizationCode();
    std::transform(candidate.begin(), candidate.end(), candidate.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return candidate;
}

EpicNativeStatus status(const Settings& settings) { return decodeStatus(run({"status", "--json"}, 30, std::nullopt, settings)); }

EpicNativeStatus authenticate(std::string_view authorizationCode, const Settings& settings) {
    const std::string code = normalizedAuthorizationCode(authorizationCode);
    // The 2 is the position of the code in this argument list; it must move with the code if
    // arguments are added before it.
    const std::string output = run({"auth", "--code", code}, 45, 2, settings);
    const std::string lowered = unicode::lowercased(output);
    // Looks for a refusal in the output of a run that exited with 0; a non-zero exit has already
    // thrown helperFailed in run().
    if (lowered.find("login attempt failed") != std::string::npos ||
        lowered.find("authorization_code_not_found") != std::string::npos)
        throw EpicNativeBridgeError::invalidAuthorizationCode();
    // Sign-in counts only when a separate status call names an account, so output without a known
    // refusal is not enough.
    const EpicNativeStatus signedIn = status(settings);
    if (!signedIn.isAuthenticated()) throw EpicNativeBridgeError::invalidAuthorizationCode();
    return signedIn;
}

std::vector<EpicNativeGame> library(bool forceRefresh, const Settings& settings) {
    std::vector<std::string> arguments{"list", "--platform", "Windows", "--json"};
    if (forceRefresh) arguments.push_back("--force-refresh");
    auto games = decodeGames(run(arguments, 120, std::nullopt, settings));
    // Sorts by title without regard to case. The stable sort keeps games with equal titles in the
    // order the connector listed them.
    std::stable_sort(games.begin(), games.end(), [](const EpicNativeGame& a, const EpicNativeGame& b) {
        return unicode::localizedCaseInsensitiveCompare(a.appTitle, b.appTitle) < 0;
    });
    return games;
}

} // namespace EpicNativeBridge
} // namespace kw
