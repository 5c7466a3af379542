/*
 * Reads the headers of a Windows PE image and lists the DLLs named in its import and delay-import
 * tables, with the architecture its process gets. Both scan() overloads test the limits and the
 * size, wrap the input in a ByteSource (a memory span, or a file loaded block by block) and hand
 * it to a Parser. The parser goes through the headers in order, since later steps use what earlier
 * ones stored: sections and SizeOfHeaders turn RVAs into file offsets, the image base converts old
 * delay-import names. The first broken rule throws, so a caller gets a full result or none.
 */
#include "Foundation/PEImportScanner.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/ReadOnlyFile.hpp"
#include "Foundation/WindowsExecutableHeader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

namespace kw {

// Private, so errors are made through the four factories, which keep kind, values and text in
// step. Fields that a kind does not use stay 0 or empty, which operator== relies on when it
// compares them.
PEImportScannerError::PEImportScannerError(Kind kind, int64_t maximumBytes, std::string detail,
                                           const std::string& description)
    : Error(description), kind_(kind), maximumBytes_(maximumBytes), detail_(std::move(detail)) {}

PEImportScannerError PEImportScannerError::fileTooLarge(int64_t maximumBytes) {
    return {Kind::fileTooLarge, maximumBytes, {},
            "PE file exceeds the configured " + std::to_string(maximumBytes) + "-byte limit"};
}

PEImportScannerError PEImportScannerError::malformed(std::string detail) {
    // The text is built before `detail` is moved from. Written inline as the last argument it
    // would be evaluated after the move and could lose the detail.
    std::string description = "Malformed PE file: " + detail;
    return {Kind::malformed, 0, std::move(detail), description};
}

PEImportScannerError PEImportScannerError::resourceLimit(std::string detail) {
    std::string description = "PE resource limit exceeded: " + detail;
    return {Kind::resourceLimit, 0, std::move(detail), description};
}

PEImportScannerError PEImportScannerError::invalidLimits() {
    return {Kind::invalidLimits, 0, {}, "PE scanner limits must all be positive"};
}

namespace PEImportScanner {

namespace {

// One past the highest 32-bit RVA. An address must be below it, while the exclusive end of a
// directory may equal it.
constexpr uint64_t rvaSpace = uint64_t{1} << 32;

// Later code counts on positive limits: the in-memory scan casts maximumFileSize to unsigned,
// where a negative value would become a huge cap, and a name length of 0 would refuse any name as
// too long.
bool limitsArePositive(const Limits& limits) {
    return limits.maximumFileSize >= 1 && limits.maximumSections >= 1 && limits.maximumImportedDLLs >= 1 &&
           limits.maximumDLLNameLength >= 1 && limits.maximumDirectorySize >= 1;
}

// This and resourceLimit below end the caller's path by throwing. Callers use them as a final
// branch with no return after them, so neither may ever return.
[[noreturn]] void malformed(std::string detail) { throw PEImportScannerError::malformed(std::move(detail)); }
[[noreturn]] void resourceLimit(std::string detail) { throw PEImportScannerError::resourceLimit(std::move(detail)); }

// Pads to at least four digits: 0x1C0 becomes "0x01C0". The longest result, "0xFFFFFFFF", is ten
// characters and fits the buffer with its terminating zero.
std::string hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The image's bytes as the parser sees them. `bytes` is called only for a range that
// requireRange has accepted, and the pointer is valid until the next call.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t size() const = 0;
    virtual const uint8_t* bytes(int64_t offset, int64_t length) const = 0;
};

// Borrows the caller's bytes without copying them, so they must outlive the scan. The length is
// ignored because the whole range is already in memory.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
    int64_t size() const override { return static_cast<int64_t>(data_.size()); }
    const uint8_t* bytes(int64_t offset, int64_t) const override { return data_.data() + offset; }

private:
    std::span<const uint8_t> data_;
};

// One scan of one buffer. Every offset is signed 64-bit and every sum or product is tested,
// so no value read from the image can make an access leave the buffer.
class Parser {
public:
    struct Section {
        uint32_t virtualAddress;
        uint32_t virtualSize;
        uint32_t rawOffset; // PointerToRawData
        uint32_t rawSize;   // SizeOfRawData
    };

    struct Directory {
        uint32_t rva;
        uint32_t size;
    };

    Parser(const ByteSource& data, const Limits& limits) : data_(data), limits_(limits) {}

    // Sections and SizeOfHeaders must be stored before either import table is read, since
    // fileOffset depends on both.
    PEImportScanResult parse() {
        // 64 bytes just cover the last field read here, the four-byte PE offset at 0x3C (0x3C + 4
        // = 64).
        if (count() < 64) malformed("truncated DOS header");
        if (uint16(0) != 0x5A4D) malformed("missing MZ signature");
        const int64_t peOffset = uint32(0x3C);
        // A PE header may not overlap the DOS header whose fields were just read.
        if (peOffset < 64) malformed("invalid PE header offset");
        // 24 bytes are the four-byte signature plus the 20-byte COFF header. This one test covers
        // the machine, section count and optional-header size read below.
        requireRange(peOffset, 24, "PE/COFF header");
        if (uint32(peOffset) != 0x4550) malformed("missing PE signature");

        const uint16_t machine = uint16(peOffset + 4);
        switch (machine) {
        case 0x014C: architecture_ = WindowsExecutableArchitecture::x86; break;
        case 0x8664: architecture_ = WindowsExecutableArchitecture::x86_64; break;
        case 0xAA64: architecture_ = WindowsExecutableArchitecture::arm64; break;
        default: malformed("unsupported COFF machine " + hex4(machine));
        }

        const int64_t sectionCount = uint16(peOffset + 6);
        if (sectionCount == 0) malformed("PE contains no sections");
        if (sectionCount > limits_.maximumSections)
            resourceLimit("section count " + std::to_string(sectionCount) + " exceeds " +
                          std::to_string(limits_.maximumSections));

        const int64_t optionalSize = uint16(peOffset + 20);
        // SizeOfHeaders, at offset 60 and four bytes long, needs the minimum of 64. The magic sets
        // a higher minimum below.
        if (optionalSize < 64 || optionalSize > 4096) malformed("invalid optional-header size");
        const int64_t optional = checkedAdd(peOffset, 24, "optional header");
        requireRange(optional, optionalSize, "optional header");

        int64_t rvaCount = 0;
        int64_t directories = 0;
        const uint16_t magic = uint16(optional);
        if (magic == 0x20B) {
            // The minimum is where the directory array begins: 112 here, 96 for PE32. Below it the
            // count field just before the array, or SizeOfHeaders, could be read from the section
            // table instead.
            if (optionalSize < 112) malformed("truncated PE32+ optional header");
            imageBase_ = uint64(optional + 24);
            rvaCount = uint32(optional + 108);
            directories = optional + 112;
        } else if (magic == 0x10B) {
            if (optionalSize < 96) malformed("truncated PE32 optional header");
            // PE32 holds a four-byte image base at 28, PE32+ an eight-byte one at 24. Mixing the
            // two layouts would shift every later field.
            imageBase_ = uint32(optional + 28);
            rvaCount = uint32(optional + 92);
            directories = optional + 96;
        } else {
            malformed("unsupported optional-header magic " + hex4(magic));
        }

        sizeOfHeaders_ = uint32(optional + 60);
        // fileOffset takes any RVA below this value as a plain file offset, so it may not reach
        // past the end of the file.
        if (sizeOfHeaders_ == 0 || count() == 0 || sizeOfHeaders_ > count()) malformed("invalid SizeOfHeaders");

        if (rvaCount > 16) malformed("data-directory count exceeds PE maximum");
        // Counts the whole eight-byte entries that fit after the fixed part. A PE32+ header of 240
        // bytes leaves 240 - 112 = 128, room for 16. directory() relies on this to stay inside the
        // optional header.
        if ((optional + optionalSize - directories) / 8 < rvaCount) malformed("data directories exceed optional header");

        // The section table starts where the declared optional-header size ends, not after the
        // last directory entry in use.
        const int64_t table = checkedAdd(optional, optionalSize, "section table");
        const int64_t tableSize = checkedMultiply(sectionCount, 40, "section table");
        requireRange(table, tableSize, "section table");
        sections_.reserve(static_cast<size_t>(sectionCount));
        for (int64_t i = 0; i < sectionCount; ++i) {
            const int64_t entry = table + 40 * i;
            // The initializer follows the order of the struct's fields, not that of the file:
            // virtualAddress (+12) comes before virtualSize (+8), and rawOffset (+20) before
            // rawSize (+16).
            Section section{uint32(entry + 12), uint32(entry + 8), uint32(entry + 20), uint32(entry + 16)};
            // A section without raw data may carry any raw offset, since fileOffset refuses to
            // read from it. The sum is taken in 64 bits, so two large 32-bit values cannot wrap
            // round.
            if (section.rawSize != 0 && int64_t{section.rawOffset} + int64_t{section.rawSize} > count())
                malformed("section " + std::to_string(i) + " raw data exceeds file");
            sections_.push_back(section);
        }

        // Entry 1 is the import directory and entry 13 the delay-import directory. Either may be
        // absent, and an image with neither gives an empty list.
        const auto imports = directory(1, rvaCount, directories);
        const auto delayImports = directory(13, rvaCount, directories);

        // Shared by both tables, so a DLL found in both is listed once and the cap on distinct
        // names applies to the two together. The set's order is the ascending order of the result.
        std::set<std::string> names;
        if (imports) parseImportDirectory(*imports, names);
        if (delayImports) parseDelayImportDirectory(*delayImports, names);
        // Runs last, so a malformed import table is reported before this second reader is asked.
        // Other machines keep the value set from the COFF header.
        if (architecture_ == WindowsExecutableArchitecture::x86) architecture_ = processArchitecture();
        return PEImportScanResult{architecture_, std::vector<std::string>(names.begin(), names.end())};
    }

private:
    int64_t count() const { return data_.size(); }

    // A .NET program's process may be 64-bit though its machine is x86: the header reader decides.
    // An image it cannot verify keeps its machine (this scan is the more forgiving reader).
    WindowsExecutableArchitecture processArchitecture() const {
        // Acts like a read at an offset: short at the end of the image and 0 outside it. For a
        // 1,000-byte image, 64 bytes asked at 980 give 20. The clamp stands in for requireRange,
        // so bytes() still gets a range within the image.
        const WindowsExecutableHeader::ImageReader read = [this](uint8_t* into, size_t length, int64_t offset) {
            if (offset < 0 || offset >= count()) return size_t{0};
            const int64_t held = std::min(static_cast<int64_t>(length), count() - offset);
            std::memcpy(into, data_.bytes(offset, held), static_cast<size_t>(held));
            return static_cast<size_t>(held);
        };
        try {
            return WindowsExecutableHeader::processArchitecture(read, count(), std::string());
        } catch (const WindowsExecutableHeader::Failure&) {
            // Still x86 here, because parse() makes this call for that machine alone. Exceptions
            // of other types are not caught and end the scan.
            return architecture_;
        }
    }

    void requireRange(int64_t offset, int64_t length, const std::string& context) const {
        // Compares the remaining space with the length instead of adding offset and length, which
        // could overflow. The subtraction is not negative because offset > count() is ruled out
        // first. An empty range exactly at the end is accepted.
        if (offset < 0 || length < 0 || offset > count() || count() - offset < length) malformed("truncated " + context);
    }

    // Little-endian: the bytes 4D 5A give 0x5A4D, the value parse() compares with. Reading byte by
    // byte also works at odd offsets and on any host.
    uint16_t uint16(int64_t at) const {
        requireRange(at, 2, "16-bit field");
        const auto* p = data_.bytes(at, 2);
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }

    uint32_t uint32(int64_t at) const {
        requireRange(at, 4, "32-bit field");
        const auto* p = data_.bytes(at, 4);
        // Each byte is widened to unsigned before the shift. As a plain int, a byte of 0x80 or
        // more shifted by 24 would not fit.
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }

    uint64_t uint64(int64_t at) const {
        requireRange(at, 8, "64-bit field");
        const auto* p = data_.bytes(at, 8);
        uint64_t value = 0;
        // Goes from the highest byte down, so the byte at the lowest address ends up in the lowest
        // eight bits.
        for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
        return value;
    }

    // A negative sum counts as an overflow too, because the results are used as file offsets.
    static int64_t checkedAdd(int64_t a, int64_t b, const std::string& context) {
        int64_t sum = 0;
        if (__builtin_add_overflow(a, b, &sum) || sum < 0) malformed(context + " offset overflows");
        return sum;
    }

    static int64_t checkedMultiply(int64_t a, int64_t b, const std::string& context) {
        int64_t product = 0;
        if (__builtin_mul_overflow(a, b, &product) || product < 0) malformed(context + " size overflows");
        return product;
    }

    // The sign is tested before the cast, which would turn a negative offset into a huge one. With
    // RVA 0xFFFFFFF0 an offset of 15 gives 0xFFFFFFFF, while 16 reaches 2^32 and is refused rather
    // than wrapping to 0.
    static uint32_t addingRVA(uint32_t rva, int64_t offset, const std::string& context) {
        if (offset < 0) malformed("negative " + context + " offset");
        // rva < 2^32 and offset < 2^63: the sum fits in 64 bits.
        const uint64_t sum = uint64_t{rva} + static_cast<uint64_t>(offset);
        if (sum >= rvaSpace) malformed(context + " RVA overflows");
        return static_cast<uint32_t>(sum);
    }

    // Returns nothing for an entry beyond the declared count or one that is wholly zero; both mean
    // the table is absent. With a count of 10, entry 13 is not read at all. An entry with just one
    // of its two values set is an error, not an absence.
    std::optional<Directory> directory(int64_t index, int64_t rvaCount, int64_t directoryOffset) const {
        if (index >= rvaCount) return std::nullopt;
        const int64_t entry = directoryOffset + 8 * index;
        const Directory found{uint32(entry), uint32(entry + 4)};
        if (found.rva == 0 && found.size == 0) return std::nullopt;
        if (found.rva == 0 || found.size == 0)
            malformed("data directory " + std::to_string(index) + " has an incomplete RVA/size pair");
        if (int64_t{found.size} > limits_.maximumDirectorySize)
            resourceLimit("data directory " + std::to_string(index) + " exceeds size cap");
        if (uint64_t{found.rva} + uint64_t{found.size} > rvaSpace) malformed("data directory RVA overflows");
        return found;
    }

    // Turns an RVA into a file offset for `length` bytes that must lie wholly in the headers or
    // wholly in one section's raw data. With virtualAddress 0x1000, rawOffset 0x400 and rawSize
    // 0x200, RVA 0x1050 has delta 0x50 and gives 0x450.
    int64_t fileOffset(uint32_t rva, int64_t length, const std::string& context) const {
        if (length < 0) malformed("negative " + context + " length");
        // Headers are tried before the sections, so a section that claims the same addresses does
        // not hide them. There the RVA is the file offset itself.
        if (rva < sizeOfHeaders_) {
            requireRange(rva, length, context);
            if (int64_t{rva} + length > int64_t{sizeOfHeaders_}) malformed(context + " crosses PE headers");
            return rva;
        }
        const Section* found = nullptr;
        for (const auto& section : sections_) {
            // The larger size decides which section owns the address, so an address in a
            // zero-filled tail is reported as unbacked below rather than as unmapped. If sections
            // overlap, the first in table order wins.
            const uint64_t extent = std::max(section.virtualSize, section.rawSize);
            if (section.virtualAddress <= rva && uint64_t{rva} < uint64_t{section.virtualAddress} + extent) {
                found = &section;
                break;
            }
        }
        if (!found) malformed(context + " RVA is not mapped by a section");
        const int64_t delta = int64_t{rva} - int64_t{found->virtualAddress};
        // Memory beyond rawSize has no bytes in the file. Reading on would return whatever follows
        // the section there.
        if (delta + length > int64_t{found->rawSize}) malformed(context + " points into unbacked virtual section data");
        const int64_t offset = int64_t{found->rawOffset} + delta;
        if (offset + length > count()) malformed(context + " exceeds file bounds");
        return offset;
    }

    // A terminator must be zero throughout. A descriptor that is partly zero goes on to the checks
    // on its fields.
    bool allZero(int64_t offset, int64_t length) const {
        requireRange(offset, length, "descriptor");
        const auto* begin = data_.bytes(offset, length);
        return std::all_of(begin, begin + length, [](uint8_t byte) { return byte == 0; });
    }

    // Reads up to the terminating zero, then checks, trims and lower-cases, so " USER32.dll" and
    // "user32.DLL" both become "user32.dll" and count once. With the limit of 1,024, a name has at
    // most 1,023 characters, as the zero uses one step of the loop.
    std::string dllName(uint32_t rva) const {
        std::string name;
        bool terminated = false;
        for (int64_t k = 0; k < limits_.maximumDLLNameLength; ++k) {
            const uint32_t address = addingRVA(rva, k, "DLL name");
            // The name's length is unknown in advance, so each byte is mapped on its own. A name
            // that runs out of its section's raw data fails here instead of taking in unrelated
            // bytes.
            const uint8_t byte = *data_.bytes(fileOffset(address, 1, "DLL name"), 1);
            if (byte == 0) {
                terminated = true;
                break;
            }
            name.push_back(static_cast<char>(byte));
        }
        if (!terminated) resourceLimit("imported DLL name is too long");
        if (name.empty()) malformed("empty imported DLL name");
        for (char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte > 0x7E) malformed("non-ASCII imported DLL name");
        }
        // Only printable ASCII is left, so the space is the one white-space character to trim.
        const auto first = name.find_first_not_of(' ');
        // A name made of spaces passes the emptiness test above, so it is refused here, before
        // `first` is used as an index.
        if (first == std::string::npos) malformed("empty imported DLL name");
        const auto last = name.find_last_not_of(' ');
        name = name.substr(first, last - first + 1);
        return asciiLowercased(std::move(name));
    }

    void insert(std::set<std::string>& names, std::string name) const {
        names.insert(std::move(name));
        // Tested after the insertion so that a repeated name, which leaves the size unchanged,
        // does not count towards the limit.
        if (static_cast<int64_t>(names.size()) > limits_.maximumImportedDLLs) resourceLimit("too many imported DLLs");
    }

    // Walks 20-byte descriptors until a zero one, which must lie inside the declared size. With
    // size 40, slot 0 can name a DLL and slot 1 must be the terminator; if it is not, slot 2 would
    // need 60 bytes and the table counts as unterminated.
    void parseImportDirectory(const Directory& directory, std::set<std::string>& names) const {
        constexpr int64_t stride = 20;
        if (directory.size < stride) malformed("truncated import directory");
        for (int64_t i = 0;; ++i) {
            if (stride * (i + 1) > int64_t{directory.size}) malformed("unterminated import directory");
            // The terminator needs a slot as well: with a limit of 4,096 it must come by index
            // 4,095, so at most 4,095 descriptors can name DLLs. This bounds the loop even when
            // the names repeat.
            if (i >= limits_.maximumImportedDLLs) resourceLimit("too many import descriptors");
            const uint32_t rva = addingRVA(directory.rva, stride * i, "import descriptor");
            // Mapped anew for each descriptor, so a table that leaves its section's raw data is
            // caught at the entry where it happens.
            const int64_t offset = fileOffset(rva, stride, "import descriptor");
            if (allZero(offset, stride)) return;
            const uint32_t nameRVA = uint32(offset + 12);
            if (nameRVA == 0) malformed("import descriptor has no DLL name");
            insert(names, dllName(nameRVA));
        }
    }

    // Same walk as parseImportDirectory with 32-byte descriptors, whose attributes field says how
    // the name is addressed: 1 means an RVA, 0 the older virtual address.
    void parseDelayImportDirectory(const Directory& directory, std::set<std::string>& names) const {
        constexpr int64_t stride = 32;
        if (directory.size < stride) malformed("truncated delay-import directory");
        for (int64_t i = 0;; ++i) {
            if (stride * (i + 1) > int64_t{directory.size}) malformed("unterminated delay-import directory");
            if (i >= limits_.maximumImportedDLLs) resourceLimit("too many import descriptors");
            const uint32_t rva = addingRVA(directory.rva, stride * i, "delay-import descriptor");
            const int64_t offset = fileOffset(rva, stride, "delay-import descriptor");
            if (allZero(offset, stride)) return;
            const uint32_t attributes = uint32(offset);
            if (attributes > 1) malformed("delay-import descriptor has unsupported attributes");
            const uint32_t nameField = uint32(offset + 4);
            uint32_t nameRVA = nameField;
            if (attributes == 0) {
                // The old form stores a virtual address, not an RVA.
                if (imageBase_ > nameField) malformed("invalid VA-based delay-import DLL name");
                // With image base 0x400000, a field of 0x405010 gives RVA 0x5010. The test above
                // keeps the difference from going below zero, and it cannot exceed the 32-bit
                // field, so the cast loses nothing. An image base of 2^32 or more rules this form
                // out.
                nameRVA = static_cast<uint32_t>(nameField - imageBase_);
            }
            if (nameRVA == 0) malformed("delay-import descriptor has no DLL name");
            insert(names, dllName(nameRVA));
        }
    }

    // A reference: the source must outlive the parser. Both scan() overloads keep it in a local
    // variable for the whole call.
    const ByteSource& data_;
    Limits limits_;
    std::vector<Section> sections_;
    uint32_t sizeOfHeaders_ = 0;
    uint64_t imageBase_ = 0;
    WindowsExecutableArchitecture architecture_ = WindowsExecutableArchitecture::x86_64;
};

// A regular file of known size, read in small blocks only where the parser looks: the headers,
// the section table, the descriptors and the names are a few KiB of a file that may be hundreds
// of MiB. The parser sees exactly the bytes a whole read would give; never more than the file's
// size is read. The buffer is allocated uninitialised, so untouched blocks cost no memory.
class FileSource final : public ByteSource {
public:
    static constexpr int64_t blockSize = 16'384;

    // The block count is rounded up: 40,000 bytes need three blocks, the last one 7,232 bytes
    // long. The file is held by reference and must stay open while this object is in use.
    FileSource(const ReadOnlyFile& file, int64_t size)
        : file_(file), size_(size), buffer_(new uint8_t[static_cast<size_t>(size)]),
          loaded_(static_cast<size_t>((size + blockSize - 1) / blockSize), false) {}

    int64_t size() const override { return size_; }

    // Loads the blocks the range touches: offset 16,380 with length 8 needs blocks 0 and 1. Both
    // lie in one buffer at their file positions, so a range that crosses a block border is still
    // contiguous.
    const uint8_t* bytes(int64_t offset, int64_t length) const override {
        // For an empty range there is no last byte, so the block arithmetic below would not hold.
        if (length > 0) {
            for (int64_t block = offset / blockSize; block <= (offset + length - 1) / blockSize; ++block) load(block);
        }
        return buffer_.get() + offset;
    }

private:
    // Fills one block and marks it loaded once it is complete, so a failed read leaves it
    // unmarked. It changes the buffer and loaded_ from const methods without a lock, so one
    // FileSource must not be shared between threads.
    void load(int64_t block) const {
        if (loaded_[static_cast<size_t>(block)]) return;
        const int64_t start = block * blockSize;
        const int64_t length = std::min(blockSize, size_ - start);
        int64_t held = 0;
        // pread may return fewer bytes than asked, so the loop goes on from what is held.
        while (held < length) {
            const ssize_t got = retryingOnInterrupt([&] {
                return ::pread(file_.descriptor(), buffer_.get() + start + held, static_cast<size_t>(length - held),
                               static_cast<off_t>(start + held));
            });
            if (got < 0) file_.throwSystemError("read");
            // Going on would let the parser see uninitialised buffer bytes as part of the image.
            if (got == 0) throw FileError(file_.path(), "the file became shorter while it was read", "read");
            held += got;
        }
        loaded_[static_cast<size_t>(block)] = true;
    }

    const ReadOnlyFile& file_;
    int64_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    mutable std::vector<bool> loaded_;
};

} // namespace

PEImportScanResult scan(const std::filesystem::path& fileURL, const Limits& limits) {
    // Tested before the file is opened, so bad limits are reported even when the path is bad too.
    if (!limitsArePositive(limits)) throw PEImportScannerError::invalidLimits();
    if (fileURL.empty()) malformed("input URL is not a local file");

    const ReadOnlyFile file(fileURL);
    struct stat info {};
    // Asks the open descriptor rather than the path, so type and size belong to the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat(file.descriptor(), &info) != 0) file.throwSystemError("read");
    // Only a regular file has an end that is known in advance; a pipe or a device could block
    // a scan for ever or feed it without end.
    if (!S_ISREG(info.st_mode)) throw FileError(fileURL, "not a regular file", "read");
    // The error a whole bounded read would end with, without reading the file.
    if (info.st_size > limits.maximumFileSize) throw PEImportScannerError::fileTooLarge(limits.maximumFileSize);
    // The size found above holds for the whole scan: bytes appended later are not seen. `file` is
    // declared before `source`, so it is destroyed after it.
    const FileSource source(file, info.st_size);
    return Parser(source, limits).parse();
}

PEImportScanResult scan(std::span<const uint8_t> data, const Limits& limits) {
    if (!limitsArePositive(limits)) throw PEImportScannerError::invalidLimits();
    // Compared as unsigned, which is sound because the limits are already known to be positive. A
    // size equal to the limit is accepted.
    if (static_cast<uint64_t>(data.size()) > static_cast<uint64_t>(limits.maximumFileSize))
        throw PEImportScannerError::fileTooLarge(limits.maximumFileSize);
    const MemorySource source(data);
    return Parser(source, limits).parse();
}

} // namespace PEImportScanner

} // namespace kw
