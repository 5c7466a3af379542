#include "Foundation/Base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw {
namespace {

// The RFC 4648 vectors (every length modulo three) and bytes that are not text.
TEST(Base64, EncodesAndDecodesTheStandardForm) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\x80", 3), "AP+A"}, {std::string("\xfb\xff", 2), "+/8="},
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(base64::encode(bytes), text) << text;
        EXPECT_EQ(base64::decode(text), bytes) << text;
    }
}

// Anything but the canonical form is refused, never read as some other bytes.
TEST(Base64, RefusesEveryTextThatIsNotCanonical) {
    for (const std::string text : {"====", "Zm9v====", "===", "Zg=", "Zg", "Zm9", "Zg==Zg==", "Z===", "Zm=v",
                                   "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm9v ", "Zm-v", "Zm_v", "Zm9v\r\nYmFy"}) {
        EXPECT_EQ(base64::decode(text), std::nullopt) << text;
    }
    EXPECT_EQ(base64::decode(std::string("Zm\0v", 4)), std::nullopt);
}

} // namespace
} // namespace kw
