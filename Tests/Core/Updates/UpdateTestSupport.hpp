#pragma once

// Shared set-up of the update tests: an information dictionary that meets the release policy.

#include "Platform/InfoDictionary.hpp"
#include "Updates/AppUpdateConfiguration.hpp"

#include <string>

namespace kw::test {

// Every entry valid; `publicKey` is the Base64 key of the update signer.
inline platform::InfoDictionary validUpdateInfo(const std::string& publicKey,
                                                const std::string& feedURL = "https://updates.example/feed.json",
                                                const std::string& build = "42") {
    using K = AppUpdateConfiguration::Keys;
    return {
        {K::feedURL, feedURL},
        {K::publicKey, publicKey},
        {K::buildNumber, build},
        {K::automaticChecks, true},
        {K::automaticInstallation, true},
        {K::allowsAutomaticUpdates, true},
        {K::verifyBeforeExtraction, true},
        {K::requireSignedFeed, true},
        {K::signedFeedFailureExpiration, int64_t{1'728'000}},
        {K::checkInterval, int64_t{3600}},
        {K::impatientCheckInterval, int64_t{7200}},
    };
}

// 32 bytes of Base64 that no test signs with.
inline constexpr char anyPublicKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

} // namespace kw::test
