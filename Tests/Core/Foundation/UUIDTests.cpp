#include "Foundation/UUID.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kw {
namespace {

// A new identifier is a random (version 4, RFC 4122 variant) UUID in the canonical upper-case form
// that parse() reads back, and no two are alike.
TEST(UUIDTests, NewIdentifiersAreCanonicalRandomAndDistinct) {
    std::set<std::string> seen;
    for (int index = 0; index < 64; ++index) {
        const std::string text = newUUIDString();
        ASSERT_EQ(canonicalUUIDString(text), text);
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        const auto parsed = UUID::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->uuidString(), text);
        EXPECT_TRUE(seen.insert(text).second) << "repeated: " << text;
    }
}

}  // namespace
}  // namespace kw
