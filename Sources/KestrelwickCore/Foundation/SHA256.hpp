#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::sha256 {

// Lower-case hex SHA-256 of bytes in memory.
std::string hex(std::string_view bytes);

// Lower-case hex SHA-256 of a regular file (links followed), read in 1 MiB blocks. Throws
// kw::FileError when the file cannot be opened or read, or is not a regular file: a FIFO or device
// is refused at once, never waited on.
std::string hexOfFile(const std::filesystem::path& file);

// hexOfFile for a file this program did not write itself (anything a bottle's programs can reach
// through their Z: drive): only a regular file is read, opened without blocking and without
// following a link at the path itself, so that a planted FIFO, device or link fails at once with
// kw::FileError instead of hanging the caller (and whatever lock it holds). With `expectedBytes`
// at most that many bytes plus one are read; a larger file fails without being read whole.
std::string hexOfForeignFile(const std::filesystem::path& file,
                             std::optional<std::uintmax_t> expectedBytes = std::nullopt);

// hexOfFile of each file, in their order, the larger files first on up to `maxThreads` threads
// side by side (forEachConcurrently). The first failing file in list order decides the error.
std::vector<std::string> hexOfFiles(const std::vector<std::filesystem::path>& files, std::size_t maxThreads);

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
