#include "LauncherDiagnostics/SupportLogSanitizer.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

TEST(SupportLogSanitizer, RedactsValuesAndKeepsKeys) {
    const Case cases[] = {
        // Nothing to redact.
        {"Steam started in 3.2 s; no tokens here", "Steam started in 3.2 s; no tokens here"},
        {"", ""},
        // Query parameters: the name and "=" stay, the next parameter is untouched.
        {"GET /cb?code=abc123&state=ok", "GET /cb?code=<redacted>&state=ok"},
        {"https://x/?a=1&accessToken=SECRET", "https://x/?a=1&accessToken=<redacted>"},
        {"?BranchAccessToken=zz'q", "?BranchAccessToken=<redacted>'q"},
        // A key inside a longer word is not a key.
        {"xtoken=abc", "xtoken=abc"},
        {"myaccessTokenX=abc", "myaccessTokenX=abc"},
        {"access_token=abc", "access_token=abc"},
        // JSON members, any letter case, empty values included.
        {R"({"password":"hunter2","user":"me"})", R"({"password":"<redacted>","user":"me"})"},
        {R"({"Password" : "x"})", R"({"Password" : "<redacted>"})"},
        {R"({"PASSWORD":""})", R"({"PASSWORD":"<redacted>"})"},
        {R"({"email": "a@b.c", "accountId": "123"})", R"({"email": "<redacted>", "accountId": "<redacted>"})"},
        // An escaped quote mark belongs to the value: nothing of it stays in clear.
        {R"({"password":"ab\"cd","next":1})", R"({"password":"<redacted>","next":1})"},
        {R"({"token":"a\\","x":"y"})", R"({"token":"<redacted>","x":"y"})"},
        // Whole-word keys with "=" or ":".
        {"Process exited with code: 259", "Process exited with code: <redacted>"},
        {"code=5, next", "code=<redacted>, next"},
        // The token after an authentication scheme is the secret, not the scheme.
        {"Authorization: Bearer abc.def", "Authorization: <redacted>"},
        {"authorization=basic dXNlcjpwdw==&next=1", "authorization=<redacted>&next=1"},
        {"token: bearerish", "token: <redacted>"},
        {"signature=deadbeef;rest", "signature=<redacted>;rest"},
        {"account_id = 42 done", "account_id = <redacted> done"},
        {"authToken:tok&x=1", "authToken:<redacted>&x=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(SupportLogSanitizer::sanitize(c.input), c.expected) << c.input;
}

TEST(SupportLogSanitizer, KeysMatchUnderUnicodeCaseFolding) {
    // KELVIN SIGN, LONG S and SHARP S fold to "k", "s" and "ss".
    EXPECT_EQ(SupportLogSanitizer::sanitize("to\u212Aen=abc"), "to\u212Aen=<redacted>");
    EXPECT_EQ(SupportLogSanitizer::sanitize("pa\u00DFword=abc"), "pa\u00DFword=<redacted>");
    EXPECT_EQ(SupportLogSanitizer::sanitize("{\"pa\u017F\u017Fword\":\"x\"}"), "{\"pa\u017F\u017Fword\":\"<redacted>\"}");
}

TEST(SupportLogSanitizer, KeepsUnicodeTextAroundMatches) {
    EXPECT_EQ(SupportLogSanitizer::sanitize("Benutzer \xc3\xa4 token=geheim \xe2\x80\x94 fertig"),
              "Benutzer \xc3\xa4 token=<redacted> \xe2\x80\x94 fertig");
}

} // namespace
} // namespace kw
