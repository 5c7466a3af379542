/*
 * Feeds literal strings to the decoders behind the Epic bridge and to the executable header
 * checks, and compares what comes back. Refusals of pasted codes and status output must arrive as
 * EpicNativeBridgeError, while the header checks and isAuthenticated answer with a bool. The tests
 * share no state and can run in any order.
 */
#include "Publishers/EpicNativeBridge.hpp"

#include "Platform/NativeExecutable.hpp"

#include <gtest/gtest.h>

namespace kw::test {
namespace {

namespace ENB = EpicNativeBridge;

TEST(EpicNativeBridgeTests, AuthorizationCodesTable) {
    const std::string code = "0123456789abcdef0123456789abcdef";
    struct Row {
        std::string pasted;
        std::string code; // empty: refused
    };
    // Accepted forms are the bare code, the code in quotes and whitespace, and an object with an
    // authorizationCode key, whose upper-case digits come back in lower case. The length rows hold
    // 31 and 33 characters; the "g" row has 32, but one is not a hex digit. An array is refused
    // even though it contains a valid code.
    const Row rows[] = {
        {code, code},
        {"  \"" + code + "\"\n", code},
        {" {\"redirectUrl\":\"x\",\"authorizationCode\":\"0123456789ABCDEF0123456789ABCDEF\",\"sid\":null} ", code},
        {"{\"authorizationCode\":null}", ""},
        {"{\"other\":\"" + code + "\"}", ""},
        {code.substr(1), ""},
        {code + "0", ""},
        {code.substr(1) + "g", ""},
        {"", ""},
        {"[\"" + code + "\"]", ""},
    };
    for (const auto& row : rows) {
        if (row.code.empty()) {
            EXPECT_THROW(ENB::normalizedAuthorizationCode(row.pasted), EpicNativeBridgeError) << row.pasted;
        } else {
            EXPECT_EQ(ENB::normalizedAuthorizationCode(row.pasted), row.code) << row.pasted;
        }
    }
}

TEST(EpicNativeBridgeTests, TheLastDecodableJSONLineWins) {
    const std::string first = R"({"account":"first","games_available":1,"games_installed":0,"egl_sync_enabled":false})";
    const std::string second = R"({"account":"second","games_available":2,"games_installed":1,"egl_sync_enabled":true})";
    EXPECT_EQ(ENB::decodeStatus("[cli] INFO: x\n" + first + "\n[cli] INFO: after\n").account, "first");
    EXPECT_EQ(ENB::decodeStatus(first + "\n" + second + "\n").account, "second");
    // The last line is valid JSON but lacks the counts, so decoding falls back to the earlier
    // complete line.
    EXPECT_EQ(ENB::decodeStatus(first + "\n{\"account\":\"partial\"}\n").account, "first");
    EXPECT_EQ(ENB::decodeStatus(first + "\n\n\n").gamesAvailable, 1);
    EXPECT_THROW(ENB::decodeStatus("[cli] INFO: only logs\n"), EpicNativeBridgeError);
    // A quoted "1" is not converted to a number, and with no other line to fall back to the decode
    // throws.
    EXPECT_THROW(ENB::decodeStatus(R"({"account":"x","games_available":"1","games_installed":0,"egl_sync_enabled":false})"),
                 EpicNativeBridgeError);
    // The status object comes last here, yet the array line is the one decoded, and its extra key
    // "x" is ignored.
    const auto games = ENB::decodeGames("log\n[{\"app_name\":\"a\",\"app_title\":\"A\",\"x\":1}]\n" + first + "\n");
    EXPECT_EQ(games, (std::vector<EpicNativeGame>{{"a", "A"}}));
    // The inner parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_FALSE((EpicNativeStatus{"<not logged in>", 0, 0, false}.isAuthenticated()));
    EXPECT_FALSE((EpicNativeStatus{"", 0, 0, false}.isAuthenticated()));
    EXPECT_TRUE((EpicNativeStatus{"someone", 0, 0, false}.isAuthenticated()));
}

TEST(EpicNativeBridgeTests, ExecutableHeaderRules) {
    // The length is given because the bytes contain zeros: built from a plain C string, this would
    // stop after five bytes.
    const std::string machO("\xCF\xFA\xED\xFE\x0C\x00\x00\x01\x00\x00\x00\x00", 12);
    EXPECT_TRUE(platform::isAppleSiliconMachOHeader(machO));
    EXPECT_TRUE(platform::isAppleSiliconMachOHeader(machO.substr(0, 8)));
    EXPECT_FALSE(platform::isAppleSiliconMachOHeader(machO.substr(0, 7))) << "too short";
    EXPECT_FALSE(platform::isAppleSiliconMachOHeader(std::string("\xCF\xFA\xED\xFE\x07\x00\x00\x01", 8))) << "x86-64";
    EXPECT_FALSE(platform::isAppleSiliconMachOHeader(std::string("\xCE\xFA\xED\xFE\x0C\x00\x00\x01", 8))) << "32-bit";
    EXPECT_FALSE(platform::isAppleSiliconMachOHeader(std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x02", 8))) << "universal";
    EXPECT_FALSE(platform::isHostELF64Header(machO));
    // The literal is split because "\x7FELF" would take the E as a third hex digit.
    EXPECT_FALSE(platform::isHostELF64Header("\x7F" "ELF"));
}

} // namespace
} // namespace kw::test
