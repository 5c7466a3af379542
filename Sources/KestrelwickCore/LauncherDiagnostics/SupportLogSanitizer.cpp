#include "LauncherDiagnostics/SupportLogSanitizer.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace kw {

namespace {

struct Step {
    const char* prefix;
    const char* suffix;
};

// A query parameter; a JSON string member up to its real closing quote (an escaped quote mark
// belongs to the value); a whole-word key with "=" or ":", whose value may follow an HTTP
// authentication scheme ("Authorization: Bearer <token>" keeps no part of the token).
constexpr Step steps[] = {
    {R"((?i)([?&])", R"(=)[^&\s"']+)"},
    {"(?i)(\"", R"("\s*:\s*")(?:[^"\\]|\\.)*)"},
    {R"((?i)(\b)", R"(\b\s*[=:]\s*)(?:(?:bearer|basic)\s+)?[^&,;\s"']+)"},
};

std::string escapedLiteral(const std::string& key) {
    std::string out;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Compiled once; a RegexPattern may be shared between threads, each call makes its own matchers.
const std::vector<std::unique_ptr<icu::RegexPattern>>& patterns() {
    static const auto compiled = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> out;
        for (const auto& key : SupportLogSanitizer::sensitiveKeys())
            for (const auto& step : steps) {
                const std::string source = std::string(step.prefix) + escapedLiteral(key) + step.suffix;
                UErrorCode status = U_ZERO_ERROR;
                UParseError parseError{};
                std::unique_ptr<icu::RegexPattern> pattern(
                    icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), parseError, status));
                // A pattern that does not compile leaves the text alone for its step.
                out.push_back(U_SUCCESS(status) ? std::move(pattern) : nullptr);
            }
        return out;
    }();
    return compiled;
}

} // namespace

const std::vector<std::string>& SupportLogSanitizer::sensitiveKeys() {
    static const std::vector<std::string> keys = {"accessToken", "branchAccessToken", "token", "authToken",
                                                  "authorization", "signature", "code", "password",
                                                  "email", "accountId", "account_id"};
    return keys;
}

std::string SupportLogSanitizer::sanitize(std::string_view text) {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    static const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8("$1<redacted>");
    for (const auto& pattern : patterns()) {
        if (!pattern) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
        if (U_FAILURE(status)) continue;
        icu::UnicodeString replaced = matcher->replaceAll(replacement, status);
        matcher.reset();
        if (U_SUCCESS(status)) current = std::move(replaced);
    }
    std::string out;
    current.toUTF8String(out);
    return out;
}

} // namespace kw
