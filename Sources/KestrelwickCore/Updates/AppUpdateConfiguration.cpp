/*
 * Checks a bundle's update settings against the release policy in one ordered pass and copies them
 * into a configuration only once all of them have passed. Both public entry points run that same
 * pass, readInto, and differ only in how a refusal leaves: the constructor throws it, read hands
 * it back as a value. The pass stops at the first broken rule, so a caller learns of one problem
 * at a time and the order of the checks decides which one.
 */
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
    // The switch has no default label, so a compiler can warn when a new Kind lacks its sentence;
    // this return covers a value outside the enumerators.
    return {};
}

// The pointer leads into the dictionary itself, so it is good only while that lives unchanged. An
// absent key gives null, which booleanOf and integerOf read as nothing.
const InfoValue* find(const InfoDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(std::string_view(key));
    return found == dictionary.end() ? nullptr : &found->second;
}

// A Boolean, else a number's truth value; text (even "YES") reads as nothing.
std::optional<bool> booleanOf(const InfoValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(value)) return *flag;
    if (const auto* whole = std::get_if<int64_t>(value)) return *whole != 0;
    // Nonzero is enough here: 0.5 counts as true, although integerOf would cut it to 0.
    if (const auto* real = std::get_if<double>(value)) return *real != 0;
    return std::nullopt;
}

// An integer, else a real's integer part (when it has one in range); nothing for other kinds.
std::optional<int64_t> integerOf(const InfoValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* whole = std::get_if<int64_t>(value)) return *whole;
    if (const auto* real = std::get_if<double>(value)) {
        // The bounds are 2^63 and -2^63. The upper one is refused because int64_t ends at 2^63 -
        // 1, the lower one is accepted because it fits exactly. Casting a real outside that range,
        // or a NaN, would be undefined behaviour, so this test must stay ahead of the cast.
        if (!std::isfinite(*real) || *real >= 9.2233720368547758e18 || *real < -9.2233720368547758e18)
            return std::nullopt;
        // The cast cuts toward zero: 3600.9 becomes 3600 and -0.5 becomes 0.
        return static_cast<int64_t>(*real);
    }
    return std::nullopt;
}

// Fills `configuration` from the dictionary; the first rule of the policy it breaks, in the
// policy's order, else none.
std::optional<Kind> readInto(AppUpdateConfiguration& configuration, const InfoDictionary& info) {
    using K = AppUpdateConfiguration::Keys;
    // The emptiness test ignores surrounding blanks; the address itself is parsed as stored.
    const auto feed = platform::infoString(info, K::feedURL);
    if (!feed || trimmingWhitespaceAndNewlines(*feed).empty()) return Kind::missingFeedURL;
    const auto address = UpdateAddress::parse(*feed);
    // The empty optional is tested first because the other two conditions read through it. An
    // address that does not parse or has no host gets the same refusal as one with another scheme.
    if (!address || !asciiEqualIgnoringCase(address->scheme, "https") || address->host.empty())
        return Kind::insecureFeedURL;

    // The trimmed text is both what is checked and what is stored, unlike the feed address, which
    // is kept as it stands in the dictionary.
    const std::string key = trimmingWhitespaceAndNewlines(platform::infoString(info, K::publicKey).value_or(""));
    if (!ed25519::rawPublicKey(key)) return Kind::invalidPublicKey;

    const auto buildText = platform::infoString(info, K::buildNumber);
    // A missing or unreadable number reads as 0, which the check refuses.
    const int64_t build = (buildText ? parseDecimalInteger(*buildText) : std::nullopt).value_or(0);
    if (build < 1) return Kind::invalidBuildNumber;

    // An empty optional also compares unequal to true, so a missing flag or one stored as text is
    // refused just like an explicit false. None of these five flags has a default.
    if (booleanOf(find(info, K::automaticChecks)) != true) return Kind::automaticChecksDisabled;
    if (booleanOf(find(info, K::automaticInstallation)) != true) return Kind::automaticInstallationDisabled;
    if (booleanOf(find(info, K::allowsAutomaticUpdates)) != true) return Kind::automaticUpdatesDisallowed;
    if (booleanOf(find(info, K::verifyBeforeExtraction)) != true) return Kind::verificationBeforeExtractionDisabled;
    if (booleanOf(find(info, K::requireSignedFeed)) != true) return Kind::signedFeedNotRequired;
    // The value must match exactly: 1,728,000 seconds, which is 20 days of 86,400. A longer,
    // shorter or missing interval is refused.
    if (integerOf(find(info, K::signedFeedFailureExpiration)) !=
        AppUpdateConfiguration::signedFeedFailureExpirationInterval)
        return Kind::invalidSignedFeedFailureExpirationInterval;
    // A missing interval reads as 0, which falls below the 3600 minimum and is refused by the next
    // line.
    const int64_t check = integerOf(find(info, K::checkInterval)).value_or(0);
    if (check < AppUpdateConfiguration::minimumCheckInterval) return Kind::invalidCheckInterval;
    const int64_t impatient = integerOf(find(info, K::impatientCheckInterval)).value_or(0);
    // Equal intervals are refused too: with a check interval of 3600 the reminder needs at least
    // 3601. Since check is at least 3600 by now, a missing reminder interval, read as 0, fails
    // here as well.
    if (impatient <= check) return Kind::invalidImpatientCheckInterval;

    // Nothing is assigned before this point, so a refused configuration still holds its default
    // values.
    configuration.feedURL = *feed;
    configuration.publicKey = key;
    configuration.buildNumber = build;
    configuration.checkInterval = check;
    configuration.impatientCheckInterval = impatient;
    configuration.signedFeedFailureExpiration = AppUpdateConfiguration::signedFeedFailureExpirationInterval;
    return std::nullopt;
}

} // namespace

AppUpdateConfigurationError::AppUpdateConfigurationError(Kind kind) : Error(describe(kind)), kind_(kind) {}

// The default member initializers have run before the body, so readInto fills a fully formed
// object. When it throws, no object comes into being for the caller.
AppUpdateConfiguration::AppUpdateConfiguration(const InfoDictionary& info) {
    if (const auto refusal = readInto(*this, info)) throw AppUpdateConfigurationError(*refusal);
}

std::variant<AppUpdateConfiguration, AppUpdateConfigurationError> AppUpdateConfiguration::read(const InfoDictionary& info) {
    AppUpdateConfiguration configuration;
    // The local starts from the private default constructor, which a member function may use; on
    // refusal it is dropped and only the error is returned.
    if (const auto refusal = readInto(configuration, info)) return AppUpdateConfigurationError(*refusal);
    return configuration;
}

} // namespace kw
