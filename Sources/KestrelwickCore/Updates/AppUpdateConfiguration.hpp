#pragma once

#include "Foundation/Error.hpp"
#include "Platform/InfoDictionary.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace kw {

// Why a bundle's update settings do not meet the release policy. description() is the sentence
// the settings pane shows.
class AppUpdateConfigurationError : public Error {
public:
    enum class Kind {
        missingFeedURL,
        insecureFeedURL,
        invalidPublicKey,
        invalidBuildNumber,
        automaticChecksDisabled,
        automaticInstallationDisabled,
        automaticUpdatesDisallowed,
        verificationBeforeExtractionDisabled,
        signedFeedNotRequired,
        invalidSignedFeedFailureExpirationInterval,
        invalidCheckInterval,
        invalidImpatientCheckInterval,
    };

    explicit AppUpdateConfigurationError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const AppUpdateConfigurationError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// The application's update settings, read from the bundle's information dictionary and accepted
// only when every one meets the fixed release policy. The same key verifies the engine's updates.
// Immutable; any thread.
struct AppUpdateConfiguration {
    // The information dictionary's keys, one per setting.
    struct Keys {
        static constexpr char feedURL[] = "HalvornUpdateFeedURL";
        static constexpr char publicKey[] = "HalvornUpdatePublicEDKey";
        static constexpr char buildNumber[] = "CFBundleVersion";
        static constexpr char automaticChecks[] = "HalvornUpdateAutomaticChecks";
        static constexpr char automaticInstallation[] = "HalvornUpdateAutomaticInstallation";
        static constexpr char allowsAutomaticUpdates[] = "HalvornUpdateAllowsAutomaticUpdates";
        static constexpr char verifyBeforeExtraction[] = "HalvornUpdateVerifyBeforeExtraction";
        static constexpr char requireSignedFeed[] = "HalvornUpdateRequireSignedFeed";
        static constexpr char signedFeedFailureExpiration[] = "HalvornUpdateSignedFeedFailureExpiration";
        static constexpr char checkInterval[] = "HalvornUpdateCheckInterval";
        static constexpr char impatientCheckInterval[] = "HalvornUpdateReminderInterval";
    };

    static constexpr int64_t minimumCheckInterval = 3600;
    // How long the updater keeps trusting the last verified feed while newer feeds fail their
    // signature check (SlotAppUpdater: past it, the failure tells the user to reinstall).
    static constexpr int64_t signedFeedFailureExpirationInterval = 1'728'000;

    std::string feedURL;   // as stored: absolute, https (any letter case), with a host
    std::string publicKey; // Base64 of 32 bytes, trimmed
    int64_t buildNumber = 0;
    int64_t checkInterval = 0;          // seconds
    int64_t impatientCheckInterval = 0; // seconds, above checkInterval
    int64_t signedFeedFailureExpiration = signedFeedFailureExpirationInterval;

    // Throws the first AppUpdateConfigurationError in the policy's order. Pure.
    explicit AppUpdateConfiguration(const platform::InfoDictionary& infoDictionary);
    // The same reading with the refusal given back instead of thrown: a build without update
    // settings (a developer's, a test's) is an ordinary case, met at every start. Pure.
    static std::variant<AppUpdateConfiguration, AppUpdateConfigurationError>
    read(const platform::InfoDictionary& infoDictionary);

    bool operator==(const AppUpdateConfiguration&) const = default;

private:
    AppUpdateConfiguration() = default;
};

} // namespace kw
