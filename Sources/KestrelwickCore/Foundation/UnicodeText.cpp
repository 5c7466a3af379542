#include "Foundation/UnicodeText.hpp"

#include "Foundation/AsciiText.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace kw::unicode {

namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Length of the horizontal space (U+0009 or a Unicode space separator) at `text[i]`, or 0.
size_t spaceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned b0 = byte(0);
    if (b0 == ' ' || b0 == '\t') return 1;
    if (b0 == 0xC2 && byte(1) == 0xA0) return 2;                                  // U+00A0
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;               // U+1680
    if (b0 == 0xE2 && byte(1) == 0x80 && ((byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xAF))
        return 3;                                                                  // U+2000...U+200A, U+202F
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;               // U+205F
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;               // U+3000
    return 0;
}

} // namespace

std::string lowercased(std::string_view text) {
    if (isASCII(text)) return asciiLowercased(std::string(text));
    auto unicodeText = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicodeText.toLower(icu::Locale::getRoot());
    std::string out;
    unicodeText.toUTF8String(out);
    return out;
}

std::string uppercased(std::string_view text) {
    if (isASCII(text)) return asciiUppercased(std::string(text));
    auto unicodeText = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicodeText.toUpper(icu::Locale::getRoot());
    std::string out;
    unicodeText.toUTF8String(out);
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) { return a == b || lowercased(a) == lowercased(b); }

std::string slug(std::string_view title) {
    const std::string lower = lowercased(title);
    auto unicodeText =
        icu::UnicodeString::fromUTF8(icu::StringPiece(lower.data(), static_cast<int32_t>(lower.size())));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < unicodeText.length();) {
        const UChar32 c = unicodeText.char32At(i);
        i += U16_LENGTH(c);
        if (c == 0x20 || c == '-')
            kept.append(static_cast<UChar32>('-'));
        else if (u_isalpha(c) || (u_charType(c) == U_DECIMAL_DIGIT_NUMBER || u_charType(c) == U_LETTER_NUMBER ||
                                  u_charType(c) == U_OTHER_NUMBER))
            kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

std::string trimmingSpaces(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t n = spaceLength(text, begin);
        if (n == 0) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        // Walk back to the first byte of the last character, then measure it.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const size_t n = spaceLength(text, start);
        if (n == 0 || start + n != end) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

namespace {

// A collator for the current locale at secondary strength, so that letter case does not count
// (accents still do); none when ICU cannot make one.
std::unique_ptr<icu::Collator> secondaryCollator(bool numericDigits) {
    UErrorCode status = U_ZERO_ERROR;
    // A "C"/POSIX environment maps to en_US_POSIX, whose collation orders by code point;
    // the root collation is what a user without a locale expects.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setStrength(icu::Collator::SECONDARY);
    if (numericDigits) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

} // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    // One collator per process.
    static std::once_flag once;
    static std::unique_ptr<icu::Collator> collator;
    static std::mutex mutex;
    std::call_once(once, [] { collator = secondaryCollator(false); });
    if (!collator) {
        const std::string la = lowercased(a), lb = lowercased(b);
        return la.compare(lb);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::lock_guard<std::mutex> lock(mutex); // Collator::compare is not documented as thread-safe
    const auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return lowercased(a).compare(lowercased(b));
    return static_cast<int>(result);
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    // As the Finder sorts: the user's locale, letter case ignored, runs of digits by their value;
    // texts the collation finds equal still get one fixed order.
    static std::once_flag once;
    static std::unique_ptr<icu::Collator> collator;
    static std::mutex mutex;
    std::call_once(once, [] { collator = secondaryCollator(true); });
    int result = 0;
    if (collator) {
        UErrorCode status = U_ZERO_ERROR;
        std::lock_guard<std::mutex> lock(mutex);
        result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                       icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_FAILURE(status)) result = 0;
    }
    if (result == 0) result = lowercased(a).compare(lowercased(b));
    if (result == 0) result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

std::string composed(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return std::string(text);
    const icu::UnicodeString normal =
        nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                       status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

bool containsControlOrFormat(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return true;
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

namespace {

bool isLetterMarkOrNumber(UChar32 c) {
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Calls `each` with every character and the range of its bytes; false at the first invalid one.
template <class Each> bool forEachCharacter(std::string_view text, Each each) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX) || !isValidUTF8(text)) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
        each(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return true;
}

} // namespace

bool consistsOfAlphanumerics(std::string_view text, std::string_view alsoAllowed) {
    bool all = true;
    const bool valid = forEachCharacter(text, [&](UChar32 c, std::string_view) {
        if (!isLetterMarkOrNumber(c) && !(c < 0x80 && alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos))
            all = false;
    });
    return valid && all;
}

std::optional<std::string> percentEncodedKeepingAlphanumerics(std::string_view text, std::string_view unescaped) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    const bool valid = forEachCharacter(text, [&](UChar32 c, std::string_view bytes) {
        if (isLetterMarkOrNumber(c) || (c < 0x80 && unescaped.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += bytes;
            return;
        }
        for (const char byte : bytes) {
            const auto value = static_cast<unsigned char>(byte);
            out += '%';
            out += hex[value >> 4];
            out += hex[value & 0x0F];
        }
    });
    if (!valid) return std::nullopt;
    return out;
}

std::size_t characterCount(std::string_view text, std::size_t limit) {
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
    characters->setText(unicode);
    std::size_t count = 0;
    for (int32_t at = characters->next(); at != icu::BreakIterator::DONE && count <= limit; at = characters->next()) ++count;
    return count;
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, low = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) length = 3;
        else if (c == 0xED) length = 3, high = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) length = 3;
        else if (c == 0xF0) length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) length = 4, high = 0x8F;
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

} // namespace kw::unicode
