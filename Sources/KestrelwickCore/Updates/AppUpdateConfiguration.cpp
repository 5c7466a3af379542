#include "Updates/AppUpdateConfiguration.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/DecimalText.hpp"
#include "Foundation/Ed25519.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Updates/UpdateAddress.hpp"

#include <cmath>
#include <optional>
#include <variant>

namespace kw {

namespace {

using platform::InfoDictionary;
using platform::InfoValue;
using Kind = AppUpdateConfigurationError::Kind;

std::string describe(Kind kind) {
    switch (kind) {
    case Kind::missingFeedURL: return "The signed application update feed is missing.";
    case Kind::insecureFeedURL: return "The application update feed must use HTTPS.";
    case Kind::invalidPublicKey: return "The application update Ed25519 public key is missing or invalid.";
    case Kind::invalidBuildNumber: return "The application build number must be a positive integer.";
    case Kind::automaticChecksDisabled: return "Automatic application update checks are disabled.";
    case Kind::automaticInstallationDisabled: return "Automatic application update installation is disabled.";
    case Kind::automaticUpdatesDisallowed: return "The application does not allow automatic updates.";
    case Kind::verificationBeforeExtractionDisabled: return "Update verification before extraction is disabled.";
    case Kind::signedFeedNotRequired: return "The application update feed is not required to be signed.";
    case Kind::invalidSignedFeedFailureExpirationInterval:
        return "The signed-feed recovery interval does not match the release policy.";
    case Kind::invalidCheckInterval: return "The update interval must be at least one hour.";
    case Kind::invalidImpatientCheckInterval: return "The ready-update reminder interval must exceed the update interval.";
    }
    return {};
}

const InfoValue* find(const InfoDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(std::string_view(key));
    return found == dictionary.end() ? nullptr : &found->second;
}

// A Boolean, else a number's truth value; text (even "YES") reads as nothing.
std::optional<bool> booleanOf(const InfoValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(value)) return *flag;
    if (const auto* whole = std::get_if<int64_t>(value)) return *whole != 0;
    if (const auto* real = std::get_if<double>(value)) return *real != 0;
    return std::nullopt;
}

// An integer, else a real's integer part (when it has one in range); nothing for other kinds.
std::optional<int64_t> integerOf(const InfoValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* whole = std::get_if<int64_t>(value)) return *whole;
    if (const auto* real = std::get_if<double>(value)) {
        if (!std::isfinite(*real) || *real >= 9.2233720368547758e18 || *real < -9.2233720368547758e18)
            return std::nullopt;
        return static_cast<int64_t>(*real);
    }
    return std::nullopt;
}

void require(bool condition, Kind kind) {
    if (!condition) throw AppUpdateConfigurationError(kind);
}

} // namespace

AppUpdateConfigurationError::AppUpdateConfigurationError(Kind kind) : Error(describe(kind)), kind_(kind) {}

AppUpdateConfiguration::AppUpdateConfiguration(const InfoDictionary& info) {
    using K = Keys;
    // The emptiness test ignores surrounding blanks; the address itself is parsed as stored.
    const auto feed = platform::infoString(info, K::feedURL);
    require(feed && !trimmingWhitespaceAndNewlines(*feed).empty(), Kind::missingFeedURL);
    const auto address = UpdateAddress::parse(*feed);
    require(address.has_value(), Kind::insecureFeedURL);
    require(asciiEqualIgnoringCase(address->scheme, "https") && !address->host.empty(), Kind::insecureFeedURL);

    const std::string key = trimmingWhitespaceAndNewlines(platform::infoString(info, K::publicKey).value_or(""));
    require(ed25519::rawPublicKey(key).has_value(), Kind::invalidPublicKey);

    const auto buildText = platform::infoString(info, K::buildNumber);
    // A missing or unreadable number reads as 0, which the check refuses.
    const int64_t build = (buildText ? parseDecimalInteger(*buildText) : std::nullopt).value_or(0);
    require(build >= 1, Kind::invalidBuildNumber);

    require(booleanOf(find(info, K::automaticChecks)) == true, Kind::automaticChecksDisabled);
    require(booleanOf(find(info, K::automaticInstallation)) == true, Kind::automaticInstallationDisabled);
    require(booleanOf(find(info, K::allowsAutomaticUpdates)) == true, Kind::automaticUpdatesDisallowed);
    require(booleanOf(find(info, K::verifyBeforeExtraction)) == true, Kind::verificationBeforeExtractionDisabled);
    require(booleanOf(find(info, K::requireSignedFeed)) == true, Kind::signedFeedNotRequired);
    require(integerOf(find(info, K::signedFeedFailureExpiration)) == signedFeedFailureExpirationInterval,
            Kind::invalidSignedFeedFailureExpirationInterval);
    const int64_t check = integerOf(find(info, K::checkInterval)).value_or(0);
    require(check >= minimumCheckInterval, Kind::invalidCheckInterval);
    const int64_t impatient = integerOf(find(info, K::impatientCheckInterval)).value_or(0);
    require(impatient > check, Kind::invalidImpatientCheckInterval);

    feedURL = *feed;
    publicKey = key;
    buildNumber = build;
    checkInterval = check;
    impatientCheckInterval = impatient;
    signedFeedFailureExpiration = signedFeedFailureExpirationInterval;
}

} // namespace kw
