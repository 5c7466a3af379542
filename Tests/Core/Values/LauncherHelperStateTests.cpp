#include "Foundation/DecodingError.hpp"
#include "Values/LauncherHelperState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kw {
namespace {

using Recipe = LauncherCompatibilityRecipeID;

TEST(LauncherHelperState, CodingKeepsAbsentDigestsAbsentAndRefusesUnknownIds) {
    const LauncherHelperState bare{Recipe::rockstarSocialClubVisibleSignIn, LauncherHelperStateKind::notInstalled, {}, {}};
    const nlohmann::json encoded = bare;
    EXPECT_EQ(encoded, nlohmann::json::parse(
                           R"({"recipe":"rockstar-social-club-visible-sign-in-v2","kind":"not-installed"})"));
    EXPECT_EQ(encoded.get<LauncherHelperState>(), bare);

    const LauncherHelperState full{Recipe::rockstarSocialClubVisibleSignIn, LauncherHelperStateKind::legacyManaged,
                                   std::string(64, 'c'), std::string(64, 'd')};
    EXPECT_EQ(nlohmann::json(full).get<LauncherHelperState>(), full);
    EXPECT_NE(full, (LauncherHelperState{full.recipe, full.kind, full.activeSHA256, std::nullopt}));

    for (const char* text : {R"({"recipe":"rockstar-v1","kind":"unknown"})",
                             R"({"recipe":"rockstar-social-club-visible-sign-in-v2","kind":"gone"})",
                             R"({"kind":"unknown"})", R"({"recipe":"rockstar-social-club-visible-sign-in-v2"})"})
        EXPECT_THROW(nlohmann::json::parse(text).get<LauncherHelperState>(), DecodingError) << text;
}

} // namespace
} // namespace kw
