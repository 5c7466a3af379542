#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kw::sha256 {

// Lower-case hex SHA-256 of bytes in memory.
std::string hex(std::string_view bytes);

// Lower-case hex SHA-256 of a file, read in 1 MiB blocks. Throws kw::FileError when the
// file cannot be opened or read.
std::string hexOfFile(const std::filesystem::path& file);

// SHA-256 over "key=value" lines, each ended by "\n", in the order given.
template <typename Pairs>
std::string fingerprint(const Pairs& keyValues) {
    std::string text;
    for (const auto& [key, value] : keyValues) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    return hex(text);
}

// True when `text` is exactly 64 hexadecimal digits (either case).
bool isHexDigest(std::string_view text);

// Canonical form of a digest written by a person, a server or an older receipt: 64 hex
// digits in any case, optionally after one "sha256:" (any case), with surrounding white
// space. None for anything else.
std::optional<std::string> normalized(std::string_view text);

} // namespace kw::sha256
