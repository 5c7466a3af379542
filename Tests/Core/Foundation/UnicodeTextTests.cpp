#include "Foundation/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kw::test {
namespace {

// The one strict UTF-8 check that records, launcher files, INI drops and Steam's files go through.
TEST(UnicodeText, ValidUTF8IsStrict) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"Pok\xC3\xA9mon Caf\xC3\xA9", true},  // two-byte forms
        {"\xE2\x82\xAC", true},                 // U+20AC, three bytes
        {"\xF0\x9F\x8E\xAE", true},             // U+1F3AE, four bytes
        {"\xF4\x8F\xBF\xBF", true},             // U+10FFFF, the last code point
        {"\xC0\xAF", false},                    // overlong "/"
        {"\xE0\x80\xAF", false},                // overlong "/" in three bytes
        {"\xF0\x80\x80\xAF", false},            // overlong "/" in four bytes
        {"\xED\xA0\x80", false},                // U+D800, a surrogate
        {"\xF4\x90\x80\x80", false},            // past U+10FFFF
        {"\xC3", false},                        // cut short
        {"a\xE2\x82", false},                   // cut short at the end
        {"\x80", false},                        // a lone continuation byte
        {"\xC3\x28", false},                    // a lead byte without its continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode::isValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
}

} // namespace
} // namespace kw::test
