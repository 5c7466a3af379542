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
#include <clocale>
#include <cstdlib>
#include <cstring>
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

// The printable ASCII characters in the root collation's order at secondary strength, letters
// standing for both cases. Every one of them has a primary weight of its own (none is ignorable
// and none contracts with another), so comparing texts of them is comparing these ranks in turn.
constexpr std::string_view rootOrderOfASCII =
    " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$0123456789abcdefghijklmnopqrstuvwxyz";

// ICU takes a longer digit run as several numbers; such text is left to ICU.
constexpr std::size_t longestNumberRun = 200;

// Whether the collation of the locale ICU takes for the process by default orders printable ASCII
// as the root collation does. The locale's name is read as ICU reads it: the messages category,
// else LC_ALL, LC_MESSAGES and LANG. (A default set through ICU's own call is not seen; the
// program sets none.)
bool defaultCollationIsRootForASCII() {
    const auto unnamed = [](const char* name) {
        return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
    };
    const char* name = std::setlocale(LC_MESSAGES, nullptr);
    if (unnamed(name)) {
        name = std::getenv("LC_ALL");
        if (name == nullptr) name = std::getenv("LC_MESSAGES");
        if (name == nullptr) name = std::getenv("LANG");
    }
    return localeNameOrdersASCIIAsRoot(name);
}

bool defaultCollationIsRootForASCIIOnce() {
    static const bool root = defaultCollationIsRootForASCII();
    return root;
}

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

bool localeNameOrdersASCIIAsRoot(const char* name) {
    // No name, C and POSIX are ICU's en_US_POSIX, which secondaryCollator sorts by the root
    // collation; English has no collation of its own. Every other name is left to ICU: its
    // collation may order ASCII otherwise (Danish "aa", Lithuanian "y" …), and a variant may pick
    // another collation.
    if (name == nullptr) return true;
    std::string_view locale(name);
    if (locale.find('@') != std::string_view::npos) return false;
    locale = locale.substr(0, locale.find('.'));
    if (locale == "C" || locale == "POSIX" || locale == "en") return true;
    return locale.size() == 5 && locale.substr(0, 3) == "en_" && isAsciiUpper(locale[3]) && isAsciiUpper(locale[4]);
}

std::optional<std::string> rootCollationKeyOfASCII(std::string_view text, bool numericDigits) {
    // Each character is its rank, from 1. With digit runs by value, a run is the rank of "0" (the
    // digits' place in the order), the count of its digits without the leading zeros and those
    // digits: a longer number is the larger one, and numbers of one length compare digit by digit.
    // ICU ignores the leading zeros too ("007" and "7" collate equal).
    std::string key;
    key.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        if (numericDigits && isAsciiDigit(c)) {
            std::size_t end = i;
            while (end < text.size() && isAsciiDigit(text[end])) ++end;
            if (end - i > longestNumberRun) return std::nullopt;
            std::size_t first = i;
            while (first + 1 < end && text[first] == '0') ++first;
            key += static_cast<char>(rootOrderOfASCII.find('0') + 1);
            key += static_cast<char>(end - first);
            key.append(text.substr(first, end - first));
            i = end;
            continue;
        }
        key += static_cast<char>(rootOrderOfASCII.find(asciiLowercased(c)) + 1);
        ++i;
    }
    return key;
}

namespace {

// <0, 0 or >0 as the default locale's collator at secondary strength compares printable ASCII texts,
// without it; none when either text holds anything else or the locale orders ASCII otherwise.
std::optional<int> compareASCIIByDefaultCollation(std::string_view a, std::string_view b, bool numericDigits) {
    if (!defaultCollationIsRootForASCIIOnce()) return std::nullopt;
    const auto keyA = rootCollationKeyOfASCII(a, numericDigits);
    if (!keyA) return std::nullopt;
    const auto keyB = rootCollationKeyOfASCII(b, numericDigits);
    if (!keyB) return std::nullopt;
    const int order = keyA->compare(*keyB);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    // Titles are mostly ASCII: those are compared without making the collator at all.
    if (const auto order = compareASCIIByDefaultCollation(a, b, false)) return *order;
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
    int result = 0;
    if (const auto order = compareASCIIByDefaultCollation(a, b, true)) {
        result = *order;
    } else {
        std::call_once(once, [] { collator = secondaryCollator(true); });
        if (collator) {
            UErrorCode status = U_ZERO_ERROR;
            std::lock_guard<std::mutex> lock(mutex);
            result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                           icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
            if (U_FAILURE(status)) result = 0;
        }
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
