/*
 * Collects entries in memory and turns them into a ustar archive only when bytes() is called, in
 * the order they were added. Names and link targets are checked for length alone, which is what
 * lets a test build archives with hostile paths. compressed() passes the same bytes through a
 * system program in a temporary folder.
 */
#include "Support/TarWriter.hpp"

#include "Foundation/ShellRunner.hpp"
#include "Support/TempDir.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kw::test {

namespace {

// A zero-padded octal number filling width - 1 characters, then NUL.
void octal(char* field, size_t width, unsigned long value) {
    // Fills from the right, three bits a digit: 0644 in a field of 8 becomes "0000644" and a NUL.
    // Bits beyond the field's digits are dropped.
    for (size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
    field[width - 1] = '\0';
}

// Writes no NUL of its own: shorter text ends at the zeros already in the header, and text of
// exactly the field's width fills it without one.
void put(char* field, size_t width, const std::string& text) {
    if (text.size() > width) throw std::invalid_argument("tar field too long: " + text);
    std::memcpy(field, text.data(), text.size());
}

} // namespace

TarWriter& TarWriter::file(const std::string& name, const std::string& content, unsigned mode) {
    entries_.push_back({name, '0', {}, content, mode});
    return *this;
}

TarWriter& TarWriter::folder(const std::string& name, unsigned mode) {
    entries_.push_back({name, '5', {}, {}, mode});
    return *this;
}

TarWriter& TarWriter::symlink(const std::string& name, const std::string& target) {
    entries_.push_back({name, '2', target, {}, 0777});
    return *this;
}

TarWriter& TarWriter::hardlink(const std::string& name, const std::string& target) {
    // A link entry has no content, so its size field is 0 and no data blocks follow its header.
    entries_.push_back({name, '1', target, {}, 0644});
    return *this;
}

TarWriter& TarWriter::characterDevice(const std::string& name, unsigned major, unsigned minor) {
    entries_.push_back({name, '3', {}, {}, 0666, major, minor});
    return *this;
}

TarWriter& TarWriter::fifo(const std::string& name) {
    entries_.push_back({name, '6', {}, {}, 0644});
    return *this;
}

std::string TarWriter::bytes() const {
    std::string archive;
    for (const auto& entry : entries_) {
        char header[512] = {};
        put(header, 100, entry.name);
        octal(header + 100, 8, entry.mode);
        octal(header + 108, 8, 0);
        octal(header + 116, 8, 0);
        octal(header + 124, 12, entry.content.size());
        // A fixed modification time keeps the archive's bytes the same from run to run.
        octal(header + 136, 12, 1767225600);
        // The checksum is defined over a header whose own checksum field holds spaces, so this
        // must come before the sum.
        std::memset(header + 148, ' ', 8);
        header[156] = entry.type;
        put(header + 157, 100, entry.linkName);
        // The literal is split because "\000" in one piece would be read as a single octal escape,
        // losing the version digits.
        std::memcpy(header + 257, "ustar\0" "00", 8);
        put(header + 265, 32, "root");
        put(header + 297, 32, "root");
        octal(header + 329, 8, entry.major);
        octal(header + 337, 8, entry.minor);
        unsigned sum = 0;
        for (const char c : header) sum += static_cast<unsigned char>(c);
        // Six digits and a NUL, then a space. The largest possible sum, 512 times 255, still fits.
        octal(header + 148, 7, sum);
        header[155] = ' ';
        archive.append(header, sizeof header);
        archive += entry.content;
        // Pads the content to whole 512-byte blocks: 513 bytes get 511 zeros, while 512 or 0 bytes
        // get none.
        archive.append((512 - entry.content.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of a tar archive.
    archive.append(1024, '\0');
    return archive;
}

std::string TarWriter::compressed(const std::string& compressor) const {
    if (compressor.empty()) return bytes();
    TempDir dir("tar");
    const auto plain = dir.write("archive.tar", bytes());
    const ShellResult result =
        ShellRunner::run("/usr/bin/" + compressor, {"-q", "-f", plain.string()}, {.timeoutSeconds = 60});
    // The programs put their output beside the input under these suffixes. It is read into the
    // result before the TempDir is removed.
    const std::string suffix = compressor == "gzip" ? ".gz" : compressor == "xz" ? ".xz" : ".zst";
    if (result.exitCode != 0) throw std::runtime_error(compressor + " failed: " + result.output);
    return slurp(plain.string() + suffix);
}

} // namespace kw::test
