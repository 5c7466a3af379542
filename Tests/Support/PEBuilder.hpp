#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw::test {

// A built image and where its parts lie, so that a test can damage one field and no other.
struct PEImage {
    std::vector<uint8_t> bytes;

    // File offsets.
    uint32_t peOffset = 0;          // "PE\0\0"
    uint32_t optionalHeader = 0;    // first byte of the optional header (its magic)
    uint32_t dataDirectories = 0;   // data-directory entry 0
    uint32_t sectionTable = 0;      // section header 0
    uint32_t importDescriptors = 0; // import descriptor 0 (0 when there are no imports)
    uint32_t delayDescriptors = 0;  // delay-import descriptor 0 (0 when there are none)
    std::vector<uint32_t> importNames; // each import's name string, in the order given
    uint32_t runtimeHeader = 0;     // the .NET runtime (COR20) header (0 when there is none)
    std::vector<uint32_t> delayNames;

    // The one section that holds descriptors and names.
    uint32_t sectionRVA = 0;
    uint32_t sectionRawOffset = 0;
    uint32_t sectionRawSize = 0;
    uint32_t sizeOfHeaders = 0;

    void put16(size_t at, uint16_t value);
    void put32(size_t at, uint32_t value);
    void put64(size_t at, uint64_t value);
    uint32_t get32(size_t at) const;
    // The file offset of a data-directory entry's RVA (its size is 4 bytes later).
    uint32_t directoryEntry(int index) const { return dataDirectories + 8 * static_cast<uint32_t>(index); }

    // Writes the bytes to `file` (creating its folder) and returns it.
    std::filesystem::path writeTo(const std::filesystem::path& file) const;
};

// Lays out a small, valid PE image byte by byte: DOS header, PE signature, COFF header, a PE32 or
// PE32+ optional header with 16 data directories, a section table, and one section holding the
// import and delay-import descriptors and the DLL names. Names are written as given (any bytes).
struct PEBuilder {
    uint16_t machine = 0x8664;
    bool pe32Plus = true;             // magic 0x20B; false gives PE32 (0x10B)
    uint64_t imageBase = 0x140000000; // written as 32 bits in a PE32 header
    uint32_t peOffset = 0x80;
    uint32_t numberOfRvaAndSizes = 16;
    uint32_t extraSections = 0;       // empty sections after the import section
    uint32_t virtualTail = 0;         // virtual size of the import section beyond its raw data
    std::vector<std::string> imports;
    std::vector<std::string> delayImports;
    bool delayNamesAsVA = false;      // old-form delay descriptors: attributes 0, name as a VA
    // A .NET image: a 72-byte runtime (COR20) header with these flags after the names, named by
    // data directory 14.
    std::optional<uint32_t> runtimeFlags;

    PEImage build() const;

    // Common shapes.
    static PEBuilder x64(std::vector<std::string> imports = {});
    static PEBuilder x86(std::vector<std::string> imports = {}); // PE32, machine 0x014C
    static PEBuilder arm64(std::vector<std::string> imports = {});
    // PE32, machine 0x014C, importing mscoree.dll as a compiler writes a .NET program.
    static PEBuilder dotNet(uint32_t runtimeFlags);
};

} // namespace kw::test
