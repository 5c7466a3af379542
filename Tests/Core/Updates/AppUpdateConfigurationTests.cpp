/*
 * Checks which update settings from an information dictionary are accepted, which refusal a bad
 * one gives and in what words. The policy table starts each case from a dictionary that is valid
 * as it stands, spoils or varies it, and passes it to failureOf, which runs both the throwing
 * constructor and the non-throwing read and requires them to agree. The other two tests pin the
 * parsed field values and the exact text of four refusals.
 */
#include "UpdateTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace kw;
using namespace kw::test;
using K = AppUpdateConfiguration::Keys;
using Kind = AppUpdateConfigurationError::Kind;
using platform::InfoDictionary;
using platform::InfoOtherValue;

namespace {

// The constructor's refusal, checked against the one `read` gives back: the same kind and
// sentence, or, where both accept, the same configuration.
std::optional<Kind> failureOf(const InfoDictionary& info) {
    // Stays empty when the constructor throws, so a read that accepts the same dictionary then
    // compares unequal and fails the test.
    std::optional<AppUpdateConfiguration> constructed;
    std::optional<AppUpdateConfigurationError> thrown;
    try {
        constructed.emplace(info);
    } catch (const AppUpdateConfigurationError& error) {
        // Only the configuration error is caught; an exception of another type leaves this helper
        // and fails the test that called it.
        thrown = error;
    }
    const auto read = AppUpdateConfiguration::read(info);
    if (const auto* refusal = std::get_if<AppUpdateConfigurationError>(&read)) {
        // An empty optional never equals a value, so this also fails when the constructor accepted
        // what read refused.
        EXPECT_EQ(thrown, *refusal);
        // The check on thrown keeps a disagreement a plain test failure; without it an empty
        // optional would be dereferenced here.
        EXPECT_EQ(thrown ? thrown->description() : "", refusal->description());
    } else {
        EXPECT_EQ(constructed, std::get<AppUpdateConfiguration>(read));
    }
    // The constructor's outcome is what the table compares; read's has already been matched
    // against it above.
    return thrown ? std::optional(thrown->kind()) : std::nullopt;
}

struct Case {
    const char* name;
    // Edits a valid dictionary in place, so a row states only what differs from an accepted
    // configuration.
    std::function<void(InfoDictionary&)> change;
    std::optional<Kind> expected; // none: accepted
};

} // namespace

TEST(AppUpdateConfiguration, AValidDictionaryGivesEveryField) {
    // Blanks around the key are dropped: two spaces before and a newline after still give the bare
    // key below. The feed address gets no such leniency, as a row of the policy table shows.
    InfoDictionary info = validUpdateInfo(std::string("  ") + anyPublicKey + "\n");
    // The build number is text, and a leading plus sign is allowed: "+7" is read as 7.
    info[K::buildNumber] = std::string("+7");
    const AppUpdateConfiguration configuration(info);
    EXPECT_EQ(configuration.feedURL, "https://updates.example/feed.json");
    EXPECT_EQ(configuration.publicKey, anyPublicKey);
    EXPECT_EQ(configuration.buildNumber, 7);
    EXPECT_EQ(configuration.checkInterval, 3600);
    EXPECT_EQ(configuration.impatientCheckInterval, 7200);
    EXPECT_EQ(configuration.signedFeedFailureExpiration, 1'728'000);
    // The valid dictionary's check interval sits exactly on this minimum, so the bound is
    // inclusive: 3600 passes and 3599 is refused in the table.
    EXPECT_EQ(AppUpdateConfiguration::minimumCheckInterval, 3600);
}

TEST(AppUpdateConfiguration, TheReleasePolicyCaseByCase) {
    // By their case names these keys are one of 31 bytes and one of 33. Both must be refused, so a
    // check for only a minimum or only a maximum length would not do. They are declared before the
    // table because its lambdas hold them by reference.
    const std::string key31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
    const std::string key33 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";
    // The type of a stored value matters as much as its amount, hence the spelled-out int64_t and
    // std::string. The expiration passes as the real 1728000.0 but not as the text "1728000"; a
    // switch passes as 1 or 0.5 but not as "YES"; the build number passes as text but not as the
    // integer 42. The overflowing build is one above the largest signed 64-bit value,
    // 9223372036854775807.
    const std::vector<Case> cases = {
        {"feed absent", [](auto& i) { i.erase(K::feedURL); }, Kind::missingFeedURL},
        {"feed of blanks", [](auto& i) { i[K::feedURL] = std::string(" \n\t"); }, Kind::missingFeedURL},
        {"feed not text", [](auto& i) { i[K::feedURL] = int64_t{1}; }, Kind::missingFeedURL},
        {"feed with blanks around", [](auto& i) { i[K::feedURL] = std::string(" https://u.example/f "); },
         Kind::insecureFeedURL},
        {"feed upper-case scheme", [](auto& i) { i[K::feedURL] = std::string("HTTPS://u.example/f"); }, std::nullopt},
        {"feed http", [](auto& i) { i[K::feedURL] = std::string("http://u.example/f"); }, Kind::insecureFeedURL},
        {"feed without host", [](auto& i) { i[K::feedURL] = std::string("https:///feed"); }, Kind::insecureFeedURL},
        {"feed relative", [](auto& i) { i[K::feedURL] = std::string("feed.json"); }, Kind::insecureFeedURL},
        {"key absent", [](auto& i) { i.erase(K::publicKey); }, Kind::invalidPublicKey},
        {"key of 31 bytes", [&](auto& i) { i[K::publicKey] = key31; }, Kind::invalidPublicKey},
        {"key of 33 bytes", [&](auto& i) { i[K::publicKey] = key33; }, Kind::invalidPublicKey},
        {"key not Base64", [](auto& i) { i[K::publicKey] = std::string("not a key!"); }, Kind::invalidPublicKey},
        {"build 0", [](auto& i) { i[K::buildNumber] = std::string("0"); }, Kind::invalidBuildNumber},
        {"build -5", [](auto& i) { i[K::buildNumber] = std::string("-5"); }, Kind::invalidBuildNumber},
        {"build 12a", [](auto& i) { i[K::buildNumber] = std::string("12a"); }, Kind::invalidBuildNumber},
        {"build 1.2", [](auto& i) { i[K::buildNumber] = std::string("1.2"); }, Kind::invalidBuildNumber},
        {"build empty", [](auto& i) { i[K::buildNumber] = std::string(); }, Kind::invalidBuildNumber},
        {"build as a number", [](auto& i) { i[K::buildNumber] = int64_t{42}; }, Kind::invalidBuildNumber},
        {"build overflowing", [](auto& i) { i[K::buildNumber] = std::string("9223372036854775808"); },
         Kind::invalidBuildNumber},
        {"checks as YES", [](auto& i) { i[K::automaticChecks] = std::string("YES"); }, Kind::automaticChecksDisabled},
        {"checks as 1", [](auto& i) { i[K::automaticChecks] = int64_t{1}; }, std::nullopt},
        {"checks as 0.5", [](auto& i) { i[K::automaticChecks] = 0.5; }, std::nullopt},
        {"checks false", [](auto& i) { i[K::automaticChecks] = false; }, Kind::automaticChecksDisabled},
        {"installation absent", [](auto& i) { i.erase(K::automaticInstallation); },
         Kind::automaticInstallationDisabled},
        {"updates allowed 0", [](auto& i) { i[K::allowsAutomaticUpdates] = int64_t{0}; },
         Kind::automaticUpdatesDisallowed},
        {"verify an array", [](auto& i) { i[K::verifyBeforeExtraction] = InfoOtherValue{}; },
         Kind::verificationBeforeExtractionDisabled},
        {"signed feed false", [](auto& i) { i[K::requireSignedFeed] = false; }, Kind::signedFeedNotRequired},
        {"expiration 1727999", [](auto& i) { i[K::signedFeedFailureExpiration] = int64_t{1'727'999}; },
         Kind::invalidSignedFeedFailureExpirationInterval},
        {"expiration absent", [](auto& i) { i.erase(K::signedFeedFailureExpiration); },
         Kind::invalidSignedFeedFailureExpirationInterval},
        {"expiration as a real", [](auto& i) { i[K::signedFeedFailureExpiration] = 1'728'000.0; }, std::nullopt},
        {"expiration as text", [](auto& i) { i[K::signedFeedFailureExpiration] = std::string("1728000"); },
         Kind::invalidSignedFeedFailureExpirationInterval},
        {"check 3599", [](auto& i) { i[K::checkInterval] = int64_t{3599}; }, Kind::invalidCheckInterval},
        {"check absent", [](auto& i) { i.erase(K::checkInterval); }, Kind::invalidCheckInterval},
        {"reminder equal", [](auto& i) { i[K::impatientCheckInterval] = int64_t{3600}; },
         Kind::invalidImpatientCheckInterval},
        {"reminder one more", [](auto& i) { i[K::impatientCheckInterval] = int64_t{3601}; }, std::nullopt},
        {"reminder absent", [](auto& i) { i.erase(K::impatientCheckInterval); }, Kind::invalidImpatientCheckInterval},
        {"several wrong: the first in order",
         [](auto& i) {
             // Each of these three edits is refused on its own with a different kind. The build
             // number is reported although it is set second here, so the order of the checks
             // decides, not the order of the edits.
             i[K::requireSignedFeed] = false;
             i[K::buildNumber] = std::string("0");
             i[K::checkInterval] = int64_t{1};
         },
         Kind::invalidBuildNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one row's edit cannot reach the next.
        InfoDictionary info = validUpdateInfo(anyPublicKey);
        c.change(info);
        // Two empty optionals are equal, which is how an accepted case passes.
        EXPECT_EQ(failureOf(info), c.expected);
    }
}

TEST(AppUpdateConfiguration, MessagesAreThePolicySentences) {
    // The error is built from its kind alone, so the sentence cannot name the offending value.
    // Comparing whole strings means a change of wording has to be made here too.
    EXPECT_EQ(AppUpdateConfigurationError(Kind::missingFeedURL).description(),
              "The signed application update feed is missing.");
    EXPECT_EQ(AppUpdateConfigurationError(Kind::insecureFeedURL).description(),
              "The application update feed must use HTTPS.");
    EXPECT_EQ(AppUpdateConfigurationError(Kind::invalidSignedFeedFailureExpirationInterval).description(),
              "The signed-feed recovery interval does not match the release policy.");
    // "Exceed" is meant strictly: with a check interval of 3600, the table refuses a reminder of
    // 3600 and accepts 3601.
    EXPECT_EQ(AppUpdateConfigurationError(Kind::invalidImpatientCheckInterval).description(),
              "The ready-update reminder interval must exceed the update interval.");
}
