#include "Foundation/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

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

// ASCII texts get their root collation order without ICU's collator: checked against the collator
// itself, every pair of a set of texts that holds each printable character alone, the cases where
// case, punctuation, leading zeros and digit runs meet, and seeded random texts.
TEST(UnicodeText, RootCollationKeysOfASCIIOrderAsTheRootCollator) {
    std::vector<std::string> texts = {
        "", "Game 2", "Game 10", "game 10", "GAME 010", "Game 0", "Game 00", "Game", "007", "7", "0", "00", "9", "10",
        "a-b", "ab", "a b", "A_b", "a.b", "x1y", "x01y", "x1", "x", "Half-Life 2", "HALF-LIFE 2", "Half Life 2",
        "Half-Life 2: Episode One", "1 2", "12", "1.5", "1,5", "$5", "~", "Zeta", "alpha centauri",
        std::string(150, '9'), "1" + std::string(149, '0'), std::string(5, '0') + "12"};
    for (char c = 0x20; c < 0x7F; ++c) texts.emplace_back(1, c);
    std::mt19937 random(20261216);
    const std::string alphabet = "aAbBzZ09 0 1 2 -_.:'!~$()";
    for (int n = 0; n < 250; ++n) {
        std::string text;
        for (int length = int(random() % 7); length > 0; --length) text += alphabet[random() % alphabet.size()];
        texts.push_back(text);
    }

    for (const bool numeric : {false, true}) {
        SCOPED_TRACE(numeric ? "digit runs by value" : "digit by digit");
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        ASSERT_TRUE(U_SUCCESS(status) && collator);
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, status);
        std::vector<std::string> keys;
        for (const auto& text : texts) {
            const auto key = unicode::rootCollationKeyOfASCII(text, numeric);
            ASSERT_TRUE(key) << text;
            keys.push_back(*key);
        }
        int mismatches = 0;
        for (size_t a = 0; a < texts.size() && mismatches < 10; ++a) {
            for (size_t b = 0; b < texts.size() && mismatches < 10; ++b) {
                const int expected = collator->compareUTF8(texts[a], texts[b], status);
                const int order = keys[a].compare(keys[b]);
                const int got = order < 0 ? -1 : (order > 0 ? 1 : 0);
                if (got != expected) {
                    ++mismatches;
                    ADD_FAILURE() << "\"" << texts[a] << "\" vs \"" << texts[b] << "\": " << got << ", ICU " << expected;
                }
            }
        }
    }
}

// Text the keys cannot stand for is left to ICU.
TEST(UnicodeText, RootCollationKeysRefuseWhatTheyCannotOrder) {
    const struct {
        std::string text;
        bool numeric;
    } cases[] = {
        {"Caf\xC3\xA9", false},            // not ASCII
        {"tab\there", false},              // a control character
        {"del\x7F", true},
        {std::string("nul\0", 4), false},
        {std::string(201, '1'), true},     // a run ICU would cut into several numbers
    };
    for (const auto& c : cases)
        EXPECT_FALSE(unicode::rootCollationKeyOfASCII(c.text, c.numeric)) << testing::PrintToString(c.text);
    EXPECT_TRUE(unicode::rootCollationKeyOfASCII(std::string(201, '1'), false));
}

// Only locales known to sort ASCII as the root collation does take the keys' way.
TEST(UnicodeText, LocalesKnownToOrderASCIIAsRoot) {
    const struct {
        const char* name;
        bool root;
    } cases[] = {
        {nullptr, true},        {"C", true},           {"POSIX", true},    {"C.UTF-8", true},
        {"en", true},           {"en_US.UTF-8", true}, {"en_GB", true},    {"en_US_POSIX", false},
        {"en_US@euro", false},  {"da_DK.UTF-8", false}, {"lt_LT", false},  {"sv_SE.UTF-8", false},
        {"", false},            {"english", false},    {"C@x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unicode::localeNameOrdersASCIIAsRoot(c.name), c.root) << (c.name ? c.name : "none");
}

// The locale-aware comparisons answer ASCII texts as the collator does, with digit runs by value
// where asked, whichever way they take.
TEST(UnicodeText, LocalizedComparisonsOfASCII) {
    const struct {
        std::string a, b;
        int caseInsensitive, standard;
    } cases[] = {
        {"Game 2", "Game 10", 1, -1},
        {"alpha", "ALPHA", 0, 1},   // equal to the collation; the standard order still tells them apart
        {"Half-Life", "Half Life", 1, 1},
        {"x", "x", 0, 0},
        {"007", "7", -1, -1},       // one number to the standard order: the bytes decide
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::localizedCaseInsensitiveCompare(c.a, c.b), c.caseInsensitive) << c.a << " / " << c.b;
        EXPECT_EQ(unicode::localizedStandardCompare(c.a, c.b), c.standard) << c.a << " / " << c.b;
    }
}

} // namespace
} // namespace kw::test
