#include "LauncherDiagnostics/SupportLogSanitizer.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

namespace kw {

namespace {

// "$1<redacted>" for every step: the captured part (key, separator, opening quote mark) stays.
// Each keyed step is compiled once per key ("KEYS"/"KEYFIELD"/"KEYQUOTED" stand for it, "SEP" for
// the separators, "GAP" for what may stand between a key and its separator, "SPACE" for the white
// space after a separator, "LINE" for a value that runs to the end of its line, "ESCAPE" for a JSON
// escape that stands for white space) and runs only over a text that holds the key. A key may be
// written with JSON \u escapes ("\u0070assword"), and may stand in quote marks, also escaped ones
// (JSON carried inside a JSON string, at any depth). The quoted forms are separate patterns: one
// pattern with all forms as alternatives keeps backtracking state for every character of a value
// and gives up on far shorter values.
struct Step {
    const char* source;
    const char* needs = ""; // a text without this (letter case aside) cannot match
};
constexpr Step keyedSteps[] = {
    // A query parameter, also URL-encoded (%3Fcode%3D…) or with JSON-escaped separators
    // (\u0026code=…); the value ends at the next parameter, white space (also escaped) or quote
    // mark. An escaped backslash belongs to the value.
    {R"((?i)((?:[?&]|%3F|%26|\\u0026|\\u003F)KEYS(?:=|%3D|\\u003D))(?:[^&\s"'%\\]|%(?!26)|\\\\|\\(?!u0026|"|ESCAPE))+)"},
    // A quoted value after a separator: a JSON string up to its real closing quote mark (an
    // escaped quote belongs to the value), a single-quoted value, an array. The string forms are
    // unrolled so that the engine's stack does not grow with the length of the value.
    {R"((?i)(KEYFIELDGAPSEPSPACE*")[^"\\]*(?:\\.[^"\\]*)*)"},
    // A JSON string inside a JSON string, at any depth: its opening quote mark stands behind k
    // backslashes (1 one level down, 3 two levels down, 7 three). A quote mark of the value itself
    // stands behind 2k+1 backslashes, and 2k+2 more for each backslash of the value before it; a
    // quote mark behind k backslashes (after the value's own) closes the value.
    {R"deep((?i)(KEYFIELDGAPSEPSPACE*(\\+)")(?:[^"\\]++|\\++(?!")|(?:\2\2\\\\)*+\2\2\\"|(?:\2\2\\\\)++(?=\2"))*+)deep", R"(\")"},
    {R"((?i)(KEYFIELDGAPSEPSPACE*')[^'\\]*(?:\\.[^'\\]*)*)"},
    {R"((?i)(KEYFIELDGAPSEPSPACE*\[)[^\]\r\n]*)"},
    // A JSON member's number or literal, which ends at the member's end.
    {R"((?i)(KEYQUOTEDGAPSEPSPACE*)(?:-?[0-9][0-9A-Za-z.+\-]*|true|false|null)(?=[^\S\r\n]*(?:[,}\]\r\n]|$)))"},
    // Any other value runs to the end of its line: a password of several words, an HTTP
    // authentication scheme and its token. White space around the separator may hold line breaks
    // on either side (a key wrapped onto its own line, a value on the next line that holds
    // anything: YAML's indented value, a folded header); the line breaks stay. A value already
    // redacted is not redacted again (a query parameter's, which ends at the next parameter).
    {R"((?i)(KEYFIELDGAPSEPSPACE*+)(?!["'\[]|\\+"|<redacted>)LINE)"},
};

// An HTTP header whose whole value is the secret ("Authorization: Digest username=…, response=…",
// "Cookie: a=1; b=2"): the rest of the line, or of the next line when the value is folded onto it
// (or the name was wrapped before its colon).
constexpr const char* headerStep =
    R"((?i)(ALONEGAP[:\x{FF1A}]SPACE*+)(?!["'\[]|\\")LINE)";

// Forms that do not hang on a key: the password of a URL (scheme://user:password@host) and the
// response of HTTP digest authentication.
constexpr Step otherSteps[] = {
    {R"((?i)(\b[a-z][a-z0-9+.\-]*://[^\s/?#@:"'\\]*:)[^\s/?#@"'\\]+(?=@))", "://"},
    {R"((?i)(\bdigest\b[^\r\n]*?\bresponse\s*=\s*\\?")[^"\\\r\n]*)", "digest"},
};

// A key as a pattern: the key as one literal (so that case folding across characters, "ss" for
// sharp s, still matches), or each letter, digit and "_" literally or as a JSON \u escape.
std::string keyPattern(const std::string& key, bool withEscapes) {
    static constexpr char hex[] = "0123456789abcdef";
    if (!withEscapes) return key;
    std::string out = "(?:" + key + "|";
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) {
            out += '\\';
            out += c;
            continue;
        }
        out += "(?:";
        out += c;
        const auto escape = [&](char letter) {
            const auto code = static_cast<unsigned char>(letter);
            out += "|\\\\u00";
            out += hex[code >> 4];
            out += hex[code & 0xF];
        };
        escape(c);
        if (c >= 'a' && c <= 'z') escape(static_cast<char>(c - 'a' + 'A'));
        if (c >= 'A' && c <= 'Z') escape(static_cast<char>(c - 'A' + 'a'));
        out += ')';
    }
    return out + ')';
}

std::string replacing(std::string source, std::initializer_list<std::pair<std::string, std::string>> placeholders) {
    for (const auto& [placeholder, text] : placeholders)
        for (auto at = source.find(placeholder); at != std::string::npos; at = source.find(placeholder, at + text.size()))
            source.replace(at, placeholder.size(), text);
    return source;
}

// A log line carried in a JSON string writes its white space as escapes: a backslash and "n",
// "r", "t" or "f", or a \u escape ("\u000a", "\u000D", "\u0009", "\u0020"). A key may follow one,
// one may stand between a key and its separator or after the separator, and a value that runs to
// the end of its line ends where an escaped line break begins, so that the rest of a JSON line
// stays. The escape is one only where its backslash is not itself escaped (an odd run of
// backslashes): "\\n" is a backslash and the letter n. The run is looked at behind a key that
// matched, not before every place a key might start, which would cost a look back at each; a run
// of more than seven backslashes counts as an escape, which redacts rather than leaves a value in
// clear.
//
// A text is read in one of three forms, the cheapest that can find everything it holds: a key
// alone as a word, which the engine finds fastest by its literal letters; the same key also behind
// an escape of white space; and, where the text holds JSON \u escapes, a key also written with them
// (which the engine can no longer find by its letters, nor the presence check), and the \u forms of
// white space.
enum class Form { plain, escapedBreaks, unicodeEscapes };
constexpr std::size_t formCount = 3;

std::string withKey(const std::string& source, const std::string& keys, Form form) {
    const bool breaks = form != Form::plain;
    const bool unicode = form == Form::unicodeEscapes;
    // What follows the backslash of an escape of white space, and of a line break; JSON writes the
    // letters in lower case and the digits in either.
    const std::string escape = unicode ? R"((?-i:[nrtf]|u00(?:0[9a-dA-D]|20)))" : R"((?-i:[nrtf]))";
    const std::string lineBreak = unicode ? R"((?-i:[nr]|u000[adAD]))" : R"((?-i:[nr]))";
    // A key is not part of a longer word; behind a word character it stands only after an escape
    // (a character that can end one, then the escape itself behind an odd run of backslashes).
    const std::string alone =
        breaks ? std::string(unicode ? R"((?-i:(?<![^\Wnrtf09a-dA-D])))" : R"((?-i:(?<![^\Wnrtf])))") + keys +
                     R"((?<=(?:^|\W))" + keys + R"(|(?:(?:^|[^\\])(?:\\\\){0,3}\\|\\{8}))" + escape + keys + ")"
               : R"((?<!\w))" + keys;
    const std::string space = breaks ? R"((?:\s|\\)" + escape + ")" : R"(\s)";
    const std::string gap = space + "*";
    // A value to the end of its line, or to an escaped line break; an escaped backslash belongs to
    // it. Unrolled, so that the engine's stack grows with the backslashes only.
    const std::string line =
        breaks ? R"((?:[^\r\n\\]|\\\\|\\(?!)" + lineBreak + R"())[^\r\n\\]*+(?:(?:\\\\|\\(?!)" + lineBreak +
                     R"())[^\r\n\\]*+)*+)"
               : R"([^\r\n]+)";
    // A key standing alone: not part of a longer word, perhaps followed by a (escaped) quote mark.
    // The match starts at the key itself, so that the engine looks for its first letter only.
    const std::string field = alone + R"((?!\w)(?:\\*["'])?)";
    const std::string quoted = alone + R"((?!\w)\\*["'])";
    // The separators: "=" and ":", also in their fullwidth forms, as East Asian text writes them.
    const std::string separator = R"([=:\x{FF1A}\x{FF1D}])";
    return replacing(source, {{"KEYFIELD", field}, {"KEYQUOTED", quoted}, {"KEYS", keys}, {"SEP", separator},
                              {"GAP", gap}, {"SPACE", space}, {"LINE", line}, {"ESCAPE", escape}, {"ALONE", alone}});
}

struct CompiledStep {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::vector<std::string> needs; // a text without one of these (letter case aside) cannot match
};

// Compiled once per form, on first use; a RegexPattern may be shared between threads, each call
// makes its own matchers. Every key has its own patterns, so that a log is read only for the keys
// it holds.
std::vector<CompiledStep> compile(Form form) {
    std::vector<CompiledStep> out;
    const auto add = [&](const std::string& source, std::vector<std::string> needs) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), parseError, status));
        // A pattern that does not compile leaves the text alone for its step.
        out.push_back({U_SUCCESS(status) ? std::move(pattern) : nullptr, std::move(needs)});
    };
    // The digest step first: it finds the response by the scheme's name, which a keyed step may
    // replace.
    for (const auto& step : otherSteps) add(step.source, {step.needs});
    // The header step before the keyed ones, which would end its value at the first space.
    add(withKey(headerStep, "(?:authorization|cookie)", form), {});
    const bool escapedKeys = form == Form::unicodeEscapes;
    for (const auto& key : SupportLogSanitizer::sensitiveKeys())
        for (const auto& step : keyedSteps)
            add(withKey(step.source, keyPattern(key, escapedKeys), form), {escapedKeys ? "" : key, step.needs});
    return out;
}

const std::vector<CompiledStep>& patterns(Form form) {
    static std::once_flag once[formCount];
    static std::vector<CompiledStep> compiled[formCount];
    const auto index = static_cast<std::size_t>(form);
    std::call_once(once[index], [&] { compiled[index] = compile(form); });
    return compiled[index];
}

const icu::UnicodeString& redactedLine() {
    static const icu::UnicodeString text = icu::UnicodeString::fromUTF8("<redacted>");
    return text;
}

// One step over the text. When the engine gives up (its backtracking stack or time limit), what it
// produced is not trusted: the step runs again line by line, and a line it gives up on is replaced
// whole, so that no value it could not delimit stays in clear.
icu::UnicodeString replaceAllOrRedactLines(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                           const icu::UnicodeString& replacement) {
    // Not RegexMatcher::replaceAll: its search drops the engine's failure, ending the replacements
    // early as if there were no more matches. find(status) reports it.
    const auto replaceIn = [&](const icu::UnicodeString& part, UErrorCode& status) {
        icu::UnicodeString out;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(part, status));
        while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status))
            matcher->appendReplacement(out, replacement, status);
        if (U_SUCCESS(status)) matcher->appendTail(out);
        return out;
    };
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString whole = replaceIn(text, status);
    if (U_SUCCESS(status)) return whole;
    icu::UnicodeString out;
    int32_t start = 0;
    while (start <= text.length()) {
        int32_t end = text.indexOf(u'\n', start);
        if (end < 0) end = text.length();
        const icu::UnicodeString line(text, start, end - start);
        UErrorCode lineStatus = U_ZERO_ERROR;
        icu::UnicodeString replaced = replaceIn(line, lineStatus);
        out += U_SUCCESS(lineStatus) ? replaced : (line.isEmpty() ? line : redactedLine());
        if (end < text.length()) out += u'\n';
        start = end + 1;
    }
    return out;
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
                                                  "email", "accountId", "account_id", "access_token",
                                                  "refresh_token", "refreshToken", "api_key", "client_secret",
                                                  "cookie"};
    return keys;
}

std::string SupportLogSanitizer::sanitize(std::string_view text) {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    static const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8("$1<redacted>");
    const KeyPresence presence(text);
    const Form form = presence.mayContain("\\u00") ? Form::unicodeEscapes
                      : presence.mayContain("\\n") || presence.mayContain("\\r") || presence.mayContain("\\t") ||
                              presence.mayContain("\\f")
                          ? Form::escapedBreaks
                          : Form::plain;
    for (const auto& step : patterns(form)) {
        if (!step.pattern ||
            !std::all_of(step.needs.begin(), step.needs.end(), [&](const auto& part) { return presence.mayContain(part); }))
            continue;
        current = replaceAllOrRedactLines(*step.pattern, current, replacement);
    }
    std::string out;
    current.toUTF8String(out);
    return out;
}

} // namespace kw
