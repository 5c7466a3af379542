#pragma once

// The user's Epic account and owned games, read without the Epic Games Launcher through the
// legendary command-line client ("the Epic connector"): installed as a pinned, verified native
// executable, run with a private configuration folder, signed in with a one-time authorization
// code. Stateless; every call blocks on the caller's background thread.

#include "Foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class EpicNativeBridgeError : public Error {
public:
    enum class Case { invalidHelper, helperFailed, invalidAuthorizationCode, responseMissing };

    static EpicNativeBridgeError invalidHelper(const std::string& detail);
    static EpicNativeBridgeError helperFailed(const std::string& detail);
    static EpicNativeBridgeError invalidAuthorizationCode();
    static EpicNativeBridgeError responseMissing();

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    bool operator==(const EpicNativeBridgeError& other) const {
        return case_ == other.case_ && detail_ == other.detail_;
    }

private:
    EpicNativeBridgeError(Case errorCase, std::string detail, const std::string& description)
        : Error(description), case_(errorCase), detail_(std::move(detail)) {}
    Case case_;
    std::string detail_;
};

struct EpicNativeStatus {
    std::string account;     // "account"
    std::int64_t gamesAvailable = 0; // "games_available"
    std::int64_t gamesInstalled = 0; // "games_installed"
    bool eglSyncEnabled = false;     // "egl_sync_enabled"

    // An account other than empty or legendary's "<not logged in>".
    bool isAuthenticated() const;
    bool operator==(const EpicNativeStatus&) const = default;
};

struct EpicNativeGame {
    std::string appName;  // "app_name"
    std::string appTitle; // "app_title"
    bool operator==(const EpicNativeGame&) const = default;
};

namespace EpicNativeBridge {

inline constexpr char helperVersion[] = "0.20.43";

// Where the connector comes from. The release address, its digest and the sign-in page are
// configuration: with an empty address or digest nothing is downloaded and nothing passes.
struct Settings {
    std::string helperURL;
    std::string helperSHA256;
    std::string loginURL;
};
// The shipped settings.
const Settings& defaultSettings();

std::filesystem::path helperDirectory();  // <support>/Runtime/legendary-0.20.43
std::filesystem::path helperExecutable(); // …/legendary
std::filesystem::path helperCache();      // <support>/Downloads/legendary-0.20.43-macOS-arm64
std::filesystem::path configDirectory();  // <support>/Epic/legendary

using LineHandler = std::function<void(const std::string&)>;

// The installed connector is an executable file with the pinned digest.
bool isInstalled(const Settings& settings = defaultSettings());
// Downloads (or reuses a verified cache), verifies and installs the connector; returns its path.
std::filesystem::path install(const LineHandler& onLine = {}, const Settings& settings = defaultSettings());
// The pinned digest, then a native 64-bit executable header; throws invalidHelper.
void validateHelper(const std::filesystem::path& file, const Settings& settings = defaultSettings());

// Runs the connector with its private configuration; the whole output on exit 0. The argument at
// `redactArgumentAt` never appears in an error. Throws EpicNativeBridgeError.
std::string run(const std::vector<std::string>& arguments, double timeoutSeconds,
                std::optional<std::size_t> redactArgumentAt = std::nullopt,
                const Settings& settings = defaultSettings());

// The last line of `output` that `decode` accepts (it throws for a line it rejects); log lines
// around the JSON do not matter. Throws responseMissing when no line is accepted.
void decodeJSONLine(std::string_view output, const std::function<void(std::string_view line)>& decode);
EpicNativeStatus decodeStatus(std::string_view output);
std::vector<EpicNativeGame> decodeGames(std::string_view output);

// The 32-digit hexadecimal code in lower case, from the code alone (quotes allowed) or from the
// JSON text carrying it under "authorizationCode"; throws invalidAuthorizationCode.
std::string normalizedAuthorizationCode(std::string_view pasted);

EpicNativeStatus status(const Settings& settings = defaultSettings());
EpicNativeStatus authenticate(std::string_view authorizationCode, const Settings& settings = defaultSettings());
// Sorted by title, case ignored, under the user's locale; equal titles keep the connector's order.
std::vector<EpicNativeGame> library(bool forceRefresh, const Settings& settings = defaultSettings());

} // namespace EpicNativeBridge
} // namespace kw
