#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include "Foundation/ArchiveEntryChecker.hpp"
#include "Foundation/SHA256.hpp"

#include <array>

namespace kw::GraphicsComponentStore {

namespace {

// White space and line breaks as Unicode counts them, in UTF-8.
constexpr std::array<std::string_view, 25> whitespace{
    " ", "\t", "\n", "\v", "\f", "\r",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::string_view trimmed(std::string_view text) {
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        for (std::string_view space : whitespace) {
            if (text.starts_with(space)) { text.remove_prefix(space.size()); changed = true; }
            if (text.ends_with(space)) { text.remove_suffix(space.size()); changed = true; }
        }
    }
    return text;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

} // namespace

std::string sha256(const std::filesystem::path& file) { return kw::sha256::hexOfFile(file); }

std::optional<std::string> normalizeSHA256(std::string_view text) {
    std::string lowered(trimmed(text));
    // Only ASCII letters can lower-case into a hex digit or the prefix, so ASCII folding suffices.
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view digits = lowered;
    if (digits.starts_with("sha256:")) digits = trimmed(digits.substr(7));
    if (digits.size() != 64) return std::nullopt;
    for (const char c : digits) {
        if (!isLowerHex(c)) return std::nullopt;
    }
    return std::string(digits);
}

std::string verifySHA256(const std::filesystem::path& file, const std::string& expected) {
    const auto normalized = normalizeSHA256(expected);
    if (!normalized) throw GraphicsComponentStoreError::invalidExpectedSHA256(expected);
    std::string actual = sha256(file);
    if (actual != *normalized) {
        throw GraphicsComponentStoreError::checksumMismatch(file.filename().string(), *normalized, actual);
    }
    return actual;
}

// One rule for every name taken from an archive, a receipt or a journal, shared with the
// archive-entry checker.
bool isSafeArchiveEntry(std::string_view path) { return ArchiveEntryChecker::isSafeRelativePath(path); }

} // namespace kw::GraphicsComponentStore
