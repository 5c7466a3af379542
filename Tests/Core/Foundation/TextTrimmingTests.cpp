#include "Foundation/TextTrimming.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextTrimming, TrimsUnicodeBlanksAndLineBreaksAtBothEndsOnly) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  wine-8.0 \n\n", "wine-8.0"},
        {"\u00A0\u2028wine\u3000\u0085", "wine"},      // no-break space, separators, ideographic space, NEL
        {"a \u00A0 b", "a \u00A0 b"},                  // inner blanks stay
        {"\u200Bx\u200B", "\u200Bx\u200B"},            // a zero-width space is no white space
        {std::string("\xC2\xA0") + "\xFF" + " ", "\xFF"}, // an invalid byte is kept as it is
        {std::string("\xC0\xA0") + "x", std::string("\xC0\xA0") + "x"}, // an overlong blank is no blank
    };
    for (const auto& c : cases) EXPECT_EQ(kw::trimmingWhitespaceAndNewlines(c.input), c.expected) << c.input;
}

TEST(TextTrimming, AsciiBlanksAndChosenCharactersOnly) {
    const std::pair<std::string, std::string> ascii[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\r\n C:\\Games\\x \t", "C:\\Games\\x"},
        {"\u00A0name\u3000", "\u00A0name\u3000"}, // non-ASCII spaces belong to the name
        {"a \n b", "a \n b"},
    };
    for (const auto& [input, expected] : ascii) EXPECT_EQ(kw::trimmingAsciiBlanks(input), expected) << input;
    EXPECT_EQ(kw::trimmingCharacters(" \"launcher.exe\" ", " \""), "launcher.exe");
    EXPECT_EQ(kw::trimmingCharacters("\"\"", "\""), "");
}

} // namespace
