/*
 * Checks the JSON form of the launcher helper state: optional digests are left out when unset, a
 * written state reads back equal, and missing or unknown ids are refused.
 */
#include "Values/LauncherHelperState.hpp"

#include "Foundation/DecodingError.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(LauncherHelperStateTests, DigestsAreWrittenOnlyWhenPresent) {
    LauncherHelperState bare;
    bare.kind = LauncherHelperStateKind::incomplete;
    // Just the kind was set, so the recipe id in this text is the default of a new state.
    EXPECT_EQ(nlohmann::json(bare).dump(),
              R"({"kind":"incomplete","recipe":"rockstar-social-club-visible-sign-in-v2"})");
    LauncherHelperState full{LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn,
                             LauncherHelperStateKind::currentManaged, std::string(64, 'a'), std::string(64, 'b')};
    EXPECT_EQ(jsoncoding::decodeDocument<LauncherHelperState>(nlohmann::json(full).dump()), full);
    EXPECT_EQ(jsoncoding::decodeDocument<LauncherHelperState>(nlohmann::json(bare).dump()), bare);
}

// The rows fail for an unknown recipe version, a kind in another letter case, a missing kind and a
// missing recipe; the default recipe does not stand in when reading.
TEST(LauncherHelperStateTests, UnknownOrMissingIdsFail) {
    for (const char* text : {R"({"recipe":"rockstar-social-club-visible-sign-in-v1","kind":"unknown"})",
                             R"({"recipe":"rockstar-social-club-visible-sign-in-v2","kind":"Unknown"})",
                             R"({"recipe":"rockstar-social-club-visible-sign-in-v2"})", R"({"kind":"unknown"})"}) {
        EXPECT_THROW(jsoncoding::decodeDocument<LauncherHelperState>(text), DecodingError) << text;
    }
}

} // namespace
} // namespace kw
