#include "LauncherDiagnostics/SupportLogSanitizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kw {
namespace {

// U+FF1A and U+FF1D in UTF-8.
#define FULLWIDTH_COLON "\xEF\xBC\x9A"
#define FULLWIDTH_EQUALS "\xEF\xBC\x9D"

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
        {"paccess_token=abc", "paccess_token=abc"},
        // JSON members, any letter case, empty values included.
        {R"({"password":"hunter2","user":"me"})", R"({"password":"<redacted>","user":"me"})"},
        {R"({"Password" : "x"})", R"({"Password" : "<redacted>"})"},
        {R"({"PASSWORD":""})", R"({"PASSWORD":"<redacted>"})"},
        {R"({"email": "a@b.c", "accountId": "123"})", R"({"email": "<redacted>", "accountId": "<redacted>"})"},
        // An escaped quote mark belongs to the value: nothing of it stays in clear.
        {R"({"password":"ab\"cd","next":1})", R"({"password":"<redacted>","next":1})"},
        {R"({"token":"a\\","x":"y"})", R"({"token":"<redacted>","x":"y"})"},
        // Whole-word keys with "=" or ":": a value that is not quoted runs to the end of its line,
        // so no word of a value of several stays in clear.
        {"Process exited with code: 259", "Process exited with code: <redacted>"},
        {"code=5, next", "code=<redacted>"},
        {"password: two WORDS\nnext line", "password: <redacted>\nnext line"},
        {"password=two WORDS\r\nnext", "password=<redacted>\r\nnext"},
        {"signature=deadbeef;rest", "signature=<redacted>"},
        {"account_id = 42 done", "account_id = <redacted>"},
        {"authToken:tok&x=1", "authToken:<redacted>"},
        {"token: bearerish", "token: <redacted>"},
        // The separator with nothing after it on its line: the value is on the next line that
        // holds anything (indented or not, after CR LF or blank lines); the line breaks stay.
        {"password:\nnext line", "password:\n<redacted>"},
        {"password:\n    hunter2\nuser: me", "password:\n    <redacted>\nuser: me"},
        {"password =\n x y\nnext", "password =\n <redacted>\nnext"},
        {"token:\r\n x\r\nnext", "token:\r\n <redacted>\r\nnext"},
        {"Authorization:\n Bearer abc.def\nHost: x", "Authorization:\n <redacted>\nHost: x"},
        {"Cookie:\r\n\tsid=abc; theme=dark", "Cookie:\r\n\t<redacted>"},
        {"client_secret:\n\n  s1", "client_secret:\n\n  <redacted>"},
        {"password:", "password:"},
        {"password: \n  ", "password: \n  "},
        // Line breaks before the separator too: a key wrapped onto a line of its own.
        {"password\n: hunter2", "password\n: <redacted>"},
        {"password\r\n= x\r\nuser=me", "password\r\n= <redacted>\r\nuser=me"},
        {"Authorization\n: Bearer abc", "Authorization\n: <redacted>"},
        {"token\n\n:\n\nabc", "token\n\n:\n\n<redacted>"},
        {"{\"password\"\n  :\n  \"x y\"}", "{\"password\"\n  :\n  \"<redacted>\"}"},
        // Quoted values, arrays and JSON members on the next line end where they end.
        {"password:\n  \"two WORDS\" user=me", "password:\n  \"<redacted>\" user=me"},
        {"{\"password\":\n  \"x\",\n  \"user\": \"me\"}", "{\"password\":\n  \"<redacted>\",\n  \"user\": \"me\"}"},
        {"{\"code\":\n  918273,\n  \"ok\": true}", "{\"code\":\n  <redacted>,\n  \"ok\": true}"},
        // The fullwidth colon and equals sign, as East Asian text writes them.
        {"password" FULLWIDTH_COLON "FW52", "password" FULLWIDTH_COLON "<redacted>"},
        {"\xE5\xAF\x86\xE7\xA0\x81 password " FULLWIDTH_COLON " FW52 x",
         "\xE5\xAF\x86\xE7\xA0\x81 password " FULLWIDTH_COLON " <redacted>"},
        {"token" FULLWIDTH_EQUALS "FW52&x", "token" FULLWIDTH_EQUALS "<redacted>"},
        {R"({"password")" FULLWIDTH_COLON R"("FW52","user":"me"})",
         R"({"password")" FULLWIDTH_COLON R"("<redacted>","user":"me"})"},
        {"Authorization" FULLWIDTH_COLON " Bearer abc", "Authorization" FULLWIDTH_COLON " <redacted>"},
        // A quoted value ends at its closing quote mark.
        {R"(password: "two WORDS" user=me)", R"(password: "<redacted>" user=me)"},
        // The token after an authentication scheme is the secret, and so is the scheme's line.
        {"Authorization: Bearer abc.def", "Authorization: <redacted>"},
        {"authorization=basic dXNlcjpwdw==&next=1", "authorization=<redacted>"},
    };
    for (const auto& c : cases) EXPECT_EQ(SupportLogSanitizer::sanitize(c.input), c.expected) << c.input;
}

// The forms credentials take in real launcher, browser and HTTP logs.
TEST(SupportLogSanitizer, RedactsCredentialsInEveryFormALogHolds) {
    const Case cases[] = {
        // JSON carried inside a JSON string, and a query inside a JSON string.
        {R"({"body":"{\"password\":\"x y\",\"user\":\"me\"}"})",
         R"({"body":"{\"password\":\"<redacted>\",\"user\":\"me\"}"})"},
        {R"({"body":"{\"token\":\"a\\\\\\\"b\"}"})", R"({"body":"{\"token\":\"<redacted>\"}"})"},
        {R"({"url":"https://x/cb?a=1\u0026code=abc\u0026state=ok"})",
         R"({"url":"https://x/cb?a=1\u0026code=<redacted>\u0026state=ok"})"},
        // Quoted values, spaces inside them.
        {R"(password = "correct horse battery" user=me)", R"(password = "<redacted>" user=me)"},
        {"password='correct horse' next", "password='<redacted>' next"},
        {"{'password': 'x y', 'user': 'me'}", "{'password': '<redacted>', 'user': 'me'}"},
        {R"({"password": "correct horse battery staple"})", R"({"password": "<redacted>"})"},
        // Values that are not strings.
        {R"({"code": 918273, "ok": true})", R"({"code": <redacted>, "ok": true})"},
        {R"({"accountId": 12345})", R"({"accountId": <redacted>})"},
        {R"({"accountId": [12, 34], "n": 1})", R"({"accountId": [<redacted>], "n": 1})"},
        // URL-encoded queries, as in a redirect parameter.
        {"redirect=https%3A%2F%2Fx%2Fcb%3Fcode%3DAbC%2B1%26state%3Dok",
         "redirect=https%3A%2F%2Fx%2Fcb%3Fcode%3D<redacted>%26state%3Dok"},
        {"u=%2Fcb%3Fa%3D1%26accessToken%3Dsecret", "u=%2Fcb%3Fa%3D1%26accessToken%3D<redacted>"},
        // Keys written with JSON \u escapes.
        {R"({"\u0070assword":"x"})", R"({"\u0070assword":"<redacted>"})"},
        {R"({"\u0074\u006F\u006B\u0065\u006E": "x"})", R"({"\u0074\u006F\u006B\u0065\u006E": "<redacted>"})"},
        // HTTP authentication schemes and cookies: the whole header value.
        {"Authorization: Token abc123", "Authorization: <redacted>"},
        {R"(> Authorization: Digest username="bob", realm="r", nonce="n", uri="/", response="6629fae4")",
         "> Authorization: <redacted>"},
        {R"(authorization=Digest username="bob", response="6629fae4")", "authorization=<redacted>"},
        {"Proxy-Authorization: Basic dXNlcjpwdw==", "Proxy-Authorization: <redacted>"},
        {"Cookie: sid=abc; theme=dark", "Cookie: <redacted>"},
        {"< Set-Cookie: sid=abc; Path=/; HttpOnly", "< Set-Cookie: <redacted>"},
        // Token and secret names of OAuth and HTTP APIs.
        {"GET /cb?access_token=abc&x=1", "GET /cb?access_token=<redacted>&x=1"},
        {R"({"refresh_token":"r1","refreshToken":"r2"})", R"({"refresh_token":"<redacted>","refreshToken":"<redacted>"})"},
        {"api_key=k1\nclient_secret: s1 s2", "api_key=<redacted>\nclient_secret: <redacted>"},
        // A log line inside a JSON string writes its line breaks and tabs as escapes: one before
        // the key or between the key and its separator hides neither. The unquoted value runs to
        // the end of the real line, or to an escaped line break.
        {R"({"log":"user=me\npassword: hunter2"})", R"({"log":"user=me\npassword: <redacted>)"},
        {R"({"log":"\tpassword=hunter2"})", R"({"log":"\tpassword=<redacted>)"},
        {R"({"log":"password\n: hunter2"})", R"({"log":"password\n: <redacted>)"},
        {R"({"log":"x\nCookie\t: sid=abc"})", R"({"log":"x\nCookie\t: <redacted>)"},
        {R"({"body":"{\n\"password\"\n: \"x y\",\n\"user\": \"me\"}"})",
         R"({"body":"{\n\"password\"\n: \"<redacted>\",\n\"user\": \"me\"}"})"},
        {R"({"body":"{\"code\"\n: 918273}"})", R"({"body":"{\"code\"\n: <redacted>}"})"},
        // An escaped backslash escapes nothing after it: "\\n" is a backslash and the letter n,
        // so "npassword" is a longer word and "\\n" no gap; three backslashes are one escape again.
        {R"({"log":"C:\\npassword=x"})", R"({"log":"C:\\npassword=x"})"},
        {R"({"log":"password\\n: x"})", R"({"log":"password\\n: x"})"},
        {R"({"log":"a\\\npassword: x"})", R"({"log":"a\\\npassword: <redacted>)"},
        {R"(ntoken=abc\n)", R"(ntoken=abc\n)"},
        // A password in a URL; the user name and host stay.
        {"fetch https://user:pa55w0rd@cdn.example/x", "fetch https://user:<redacted>@cdn.example/x"},
        {"ftp://anon@host/file", "ftp://anon@host/file"},
    };
    for (const auto& c : cases) EXPECT_EQ(SupportLogSanitizer::sanitize(c.input), c.expected) << c.input;
}

// Every JSON escape that stands for white space hides no key: the \u forms in either letter case
// and \f too, before the key, between the key and its separator, and after the separator. A
// redacted value ends where an escaped line break begins, so the rest of a JSON line stays JSON.
// An escaped backslash escapes nothing after it. JSON carried in JSON carried in JSON is redacted
// at its own depth.
TEST(SupportLogSanitizer, RedactsBehindEveryEscapeOfWhiteSpaceAndKeepsTheRestOfTheLine) {
    const Case cases[] = {
        {R"({"msg":"a\u000atoken=S3CR3T"})", R"({"msg":"a\u000atoken=<redacted>)"},
        {R"({"msg":"a\u000Atoken=S3CR3T"})", R"({"msg":"a\u000Atoken=<redacted>)"},
        {R"({"msg":"a\u000dtoken=S3CR3T"})", R"({"msg":"a\u000dtoken=<redacted>)"},
        {R"({"msg":"a\u0009token=S3CR3T"})", R"({"msg":"a\u0009token=<redacted>)"},
        {R"({"msg":"a\ftoken=S3CR3T"})", R"({"msg":"a\ftoken=<redacted>)"},
        {R"({"msg":"a\u000D\u000Apassword\u0009:\u0020two words"})", R"({"msg":"a\u000D\u000Apassword\u0009:\u0020<redacted>)"},
        {R"({"msg":"token:\u000aS3CR3T\u000anext"})", R"({"msg":"token:\u000a<redacted>\u000anext"})"},
        // The value ends at the escaped line break; what follows it stays.
        {R"({"log":"password: hunter2\nuser=me"})", R"({"log":"password: <redacted>\nuser=me"})"},
        {R"({"msg":"a\u000atoken=S3CR3T\u000Anext"})", R"({"msg":"a\u000atoken=<redacted>\u000Anext"})"},
        {R"({"log":"token\t= abc\n"})", R"({"log":"token\t= <redacted>\n"})"},
        {R"({"log":"GET /\r\nAuthorization: Bearer abc\r\nHost: x"})", R"({"log":"GET /\r\nAuthorization: <redacted>\r\nHost: x"})"},
        {R"({"log":"Authorization:\n Bearer abc\nHost: x"})", R"({"log":"Authorization:\n <redacted>\nHost: x"})"},
        {R"({"log":"GET /cb?code=abc\nnext"})", R"({"log":"GET /cb?code=<redacted>\nnext"})"},
        {R"({"log":"GET /cb?code=abc\\"})", R"({"log":"GET /cb?code=<redacted>"})"},
        // An escaped backslash before "n" or "u000a" is a backslash and a letter: no break, no gap.
        {R"({"log":"password: a\\nb c\nnext"})", R"({"log":"password: <redacted>\nnext"})"},
        {R"({"log":"password: a\\u000ab c\u000anext"})", R"({"log":"password: <redacted>\u000anext"})"},
        {R"({"msg":"a\\u000atoken=S3CR3T"})", R"({"msg":"a\\u000atoken=S3CR3T"})"},
        {R"({"msg":"token\\u000a=S3CR3T"})", R"({"msg":"token\\u000a=S3CR3T"})"},
        {R"({"msg":"x\\\u000atoken=S3CR3T"})", R"({"msg":"x\\\u000atoken=<redacted>)"},
        // A word that only ends like an escape is a longer word.
        {R"({"msg":"a\u000a9token=S3CR3T"})", R"({"msg":"a\u000a9token=S3CR3T"})"},
        // Nested three levels deep: as objects, and as JSON in a JSON string in a JSON string, where
        // the value's own escaped quote marks and backslashes belong to it.
        {R"({"a":{"b":{"token":"S3CR3T","n":1}}})", R"({"a":{"b":{"token":"<redacted>","n":1}}})"},
        {R"({"a":"{\"b\":{\"c\":{\"token\":\"S3CR3T\"}}}"})", R"({"a":"{\"b\":{\"c\":{\"token\":\"<redacted>\"}}}"})"},
        {R"({"a":"{\"b\":\"{\\\"password\\\":\\\"S3 CR3T\\\",\\\"user\\\":\\\"me\\\"}\"}"})",
         R"({"a":"{\"b\":\"{\\\"password\\\":\\\"<redacted>\\\",\\\"user\\\":\\\"me\\\"}\"}"})"},
        {R"({"a":"{\"b\":\"{\\\"password\\\": \\\"ab\\\\\\\"cd\\\\\\\\\\\",\\\"user\\\":\\\"me\\\"}\"}"})",
         R"({"a":"{\"b\":\"{\\\"password\\\": \\\"<redacted>\\\",\\\"user\\\":\\\"me\\\"}\"}"})"},
        {R"({"a":"{\"b\":\"{\\\"code\\\":918273,\\\"ok\\\":true}\"}"})", R"({"a":"{\"b\":\"{\\\"code\\\":<redacted>,\\\"ok\\\":true}\"}"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(SupportLogSanitizer::sanitize(c.input), c.expected) << c.input;
}

// Values far longer than the regex engine's backtracking stack holds. A plain one is redacted as
// any other; where the engine gives up (300,000 escapes), nothing of the value stays in clear: its
// line is redacted whole, and the lines around it are still redacted key by key.
TEST(SupportLogSanitizer, RedactsValuesOfAnyLength) {
    const std::string plain(300'000, 'a');
    EXPECT_EQ(SupportLogSanitizer::sanitize("{\"password\":\"" + plain + "\"}\ncode=7"),
              "{\"password\":\"<redacted>\"}\ncode=<redacted>");
    EXPECT_EQ(SupportLogSanitizer::sanitize("password='" + plain + "' next"), "password='<redacted>' next");

    std::string escaped;
    for (int i = 0; i < 300'000; ++i) escaped += "\\u";
    for (const auto& value : {escaped, "x" + escaped + "y"}) {
        const std::string out =
            SupportLogSanitizer::sanitize("token=t1\n{\"token\":\"" + value + "SECRET\"}\n{\"password\":\"p1\"}");
        EXPECT_TRUE(out == "token=<redacted>\n<redacted>\n{\"password\":\"<redacted>\"}" ||
                    out == "token=<redacted>\n{\"token\":\"<redacted>\"}\n{\"password\":\"<redacted>\"}")
            << out.substr(0, 80) << " … " << out.substr(out.size() - std::min<std::size_t>(out.size(), 80));
    }
}

TEST(SupportLogSanitizer, KeysMatchUnderUnicodeCaseFolding) {
    // KELVIN SIGN, LONG S and SHARP S fold to "k", "s" and "ss".
    EXPECT_EQ(SupportLogSanitizer::sanitize("to\u212Aen=abc"), "to\u212Aen=<redacted>");
    EXPECT_EQ(SupportLogSanitizer::sanitize("pa\u00DFword=abc"), "pa\u00DFword=<redacted>");
    EXPECT_EQ(SupportLogSanitizer::sanitize("{\"pa\u017F\u017Fword\":\"x\"}"), "{\"pa\u017F\u017Fword\":\"<redacted>\"}");
}

TEST(SupportLogSanitizer, KeepsUnicodeTextAroundMatches) {
    EXPECT_EQ(SupportLogSanitizer::sanitize("Benutzer \xc3\xa4 token='geheim' \xe2\x80\x94 fertig"),
              "Benutzer \xc3\xa4 token='<redacted>' \xe2\x80\x94 fertig");
}

} // namespace
} // namespace kw

#undef FULLWIDTH_COLON
#undef FULLWIDTH_EQUALS
