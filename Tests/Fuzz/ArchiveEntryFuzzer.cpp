// Archive listings come from downloaded archives: the listing parser must read back exactly what
// tar writes, and what the entry checker lets through must be safe names and relative links.
#include "Bottles/RuntimeInstaller.hpp"
#include "Foundation/ArchiveEntryChecker.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include "FuzzSupport.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ArchiveEntryFuzzer {

namespace {

using kw::GraphicsComponentStore::isSafeArchiveEntry;

// The cast matters where char is signed: byte 0xC3 would be -61 there and count as a control
// character. With it, bytes from 0x80 up pass as ordinary text.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool hasControl(const std::string& text) { return std::any_of(text.begin(), text.end(), isControl); }

// Keeps empty parts: "a//b" gives "a", "", "b", and an empty path gives one empty part, so
// parts.back() is valid from the start.
std::vector<std::string> split(const std::string& path, bool eitherSlash) {
    std::vector<std::string> parts(1);
    for (char c : path) {
        if (c == '/' || (eitherSlash && c == '\\')) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

// What the entry check promises, written out separately.
void checkSafeEntry(const std::string& path) {
    // Tests one direction only: a refused path ends here without a failure, so callers that need
    // acceptance must check for it themselves.
    if (!isSafeArchiveEntry(path)) return;
    KW_FUZZ_CHECK(!path.empty() && path[0] != '/' && path[0] != '\\');
    KW_FUZZ_CHECK(!hasControl(path));
    KW_FUZZ_CHECK(!(path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))));
    // Only a whole part counts, so "a..b" may pass while "a\..\b" may not; backslashes separate
    // too, as they do for Windows programs.
    for (const auto& part : split(path, true)) KW_FUZZ_CHECK(part != "..");
}

// C quoting as GNU tar writes it: quotes, backslashes and every byte outside printable ASCII escaped.
std::string cQuoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Always three octal digits, so a digit that follows in the name cannot be read as
            // part of the escape. Byte 0xC3 (195) gives 3, 0, 3, written \303. The unsigned loop
            // variable keeps the first digit within 0 to 3.
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    return out + "\"";
}

kw::ArchiveEntry entryFrom(FuzzedDataProvider& input) {
    static const kw::ArchiveEntry::Type types[] = {kw::ArchiveEntry::Type::regularFile, kw::ArchiveEntry::Type::directory,
                                                   kw::ArchiveEntry::Type::symbolicLink, kw::ArchiveEntry::Type::hardLink,
                                                   kw::ArchiveEntry::Type::other};
    kw::ArchiveEntry entry;
    entry.type = input.PickValueInArray(types);
    entry.path = input.ConsumeRandomLengthString(48);
    // Other types keep the default target: their listing line has no place for one, so it would be
    // lost and the read-back comparison would fail.
    if (entry.type == kw::ArchiveEntry::Type::symbolicLink || entry.type == kw::ArchiveEntry::Type::hardLink)
        entry.linkTarget = input.ConsumeRandomLengthString(48);
    return entry;
}

std::string listingLine(const kw::ArchiveEntry& entry) {
    using Type = kw::ArchiveEntry::Type;
    const char type = entry.type == Type::regularFile ? '-' : entry.type == Type::directory ? 'd'
                      : entry.type == Type::symbolicLink ? 'l' : entry.type == Type::hardLink ? 'h' : 'p';
    // Mode, owner, size and date are fixed; just type, name and target vary. Quoting turns a line
    // feed into \012, so an entry stays on one line.
    std::string line = std::string(1, type) + "rwxr-xr-x 0/0               0 2026-01-05 10:20 " + cQuoted(entry.path);
    if (entry.type == Type::symbolicLink) line += " -> " + cQuoted(entry.linkTarget);
    if (entry.type == Type::hardLink) line += " link to " + cQuoted(entry.linkTarget);
    return line;
}

} // namespace

KW_FUZZ_TARGET(ArchiveEntryFuzzer) {
    // The order of the reads below decides what each input byte means, so changing it gives saved
    // inputs another meaning.
    FuzzedDataProvider input(data, size);
    const std::string single = input.ConsumeRandomLengthString(64);
    kwfuzz::note("path", single);
    checkSafeEntry(single);
    if (kw::RuntimeInstaller::isPlainFileName(single)) {
        KW_FUZZ_CHECK(!single.empty() && single != "." && single != "..");
        KW_FUZZ_CHECK(single.find_first_of("/\\") == std::string::npos);
        KW_FUZZ_CHECK(!hasControl(single));
    }

    // Free-form lines: the parser must never take more than the line holds.
    kw::ArchiveEntryChecker freeForm;
    for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i) {
        const std::string line = input.ConsumeRandomLengthString(96);
        kwfuzz::note("line", line);
        freeForm.addListingLine(line);
    }
    // The answer is dropped, since arbitrary text has no expected result; this part can fail only
    // by a crash, an escaping exception or a sanitizer report.
    freeForm.finish();

    const int strip = input.ConsumeIntegralInRange(0, 1);
    std::vector<kw::ArchiveEntry> entries;
    for (int i = input.ConsumeIntegralInRange(0, 6); i > 0; --i) entries.push_back(entryFrom(input));
    kw::ArchiveEntryChecker streamed(strip);
    for (const auto& entry : entries) {
        kwfuzz::note("entry", listingLine(entry));
        // Every entry reads back from its listing line exactly as it was.
        const auto parsed = kw::ArchiveEntryChecker::parseListingLine(listingLine(entry));
        // Testing parsed first makes a refused line fail the check instead of dereferencing an
        // empty optional.
        KW_FUZZ_CHECK(parsed && *parsed == entry);
        streamed.addListingLine(listingLine(entry));
    }
    // Takes the entries directly, while the streamed checker got them as text; both need the same
    // strip value for their answers to be comparable.
    const auto unsafe = kw::ArchiveEntryChecker::firstUnsafeEntry(entries, strip);
    // Both forms agree.
    KW_FUZZ_CHECK(streamed.finish() == unsafe);
    if (unsafe) return 0;
    for (const auto& entry : entries) {
        checkSafeEntry(entry.path);
        // Needed besides the call above, which returns silently for a name that isSafeArchiveEntry
        // refuses.
        KW_FUZZ_CHECK(isSafeArchiveEntry(entry.path));
        KW_FUZZ_CHECK(entry.type != kw::ArchiveEntry::Type::other);
        // A target such as "../lib" passes here, unlike in an entry name; emptiness is tested
        // before the first character is read.
        if (entry.type == kw::ArchiveEntry::Type::symbolicLink)
            KW_FUZZ_CHECK(!entry.linkTarget.empty() && entry.linkTarget[0] != '/' && !hasControl(entry.linkTarget));
        if (entry.type == kw::ArchiveEntry::Type::hardLink) checkSafeEntry(entry.linkTarget);
    }
    return 0;
}

} // namespace ArchiveEntryFuzzer
