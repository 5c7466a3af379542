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

// The characters whose case folding gives only ASCII letters (sharp s, long s, capital sharp s,
// Kelvin sign, the Latin ligatures), in UTF-8.
constexpr std::string_view asciiFoldingCharacters[] = {"\xC3\x9F", "\xC5\xBF", "\xE1\xBA\x9E", "\xE2\x84\xAA",
                                                        "\xEF\xAC\x80", "\xEF\xAC\x81", "\xEF\xAC\x82",
                                                        "\xEF\xAC\x83", "\xEF\xAC\x84", "\xEF\xAC\x85",
                                                        "\xEF\xAC\x86"};

bool hasASCIIFoldingCharacter(std::string_view text) {
    for (const auto character : asciiFoldingCharacters)
        if (text.find(character) != std::string_view::npos) return true;
    return false;
}

// Whether a key can occur in the text at all, so that its three passes may be skipped. Letters
// are compared without case; a character whose case folding gives ASCII letters makes every key
// possible. Replacements never bring a key in, so the answer for the original text holds for
// every later pass.
class KeyPresence {
public:
    explicit KeyPresence(std::string_view text) : folding_(hasASCIIFoldingCharacter(text)) {
        if (folding_) return;
        lowered_.reserve(text.size());
        for (const char c : text) lowered_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    bool mayContain(const std::string& key) const {
        if (folding_) return true;
        std::string lowered = key;
        for (auto& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lowered_.find(lowered) != std::string::npos;
    }

private:
    bool folding_;
    std::string lowered_;
};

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
    const KeyPresence presence(text);
    const auto& keys = sensitiveKeys();
    const auto& compiled = patterns();
    for (std::size_t index = 0; index < compiled.size(); ++index) {
        const auto& pattern = compiled[index];
        if (!pattern || !presence.mayContain(keys[index / std::size(steps)])) continue;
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
