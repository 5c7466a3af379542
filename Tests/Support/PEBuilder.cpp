/*
 * Turns a PEBuilder's settings into the bytes of a PE image and a record of where each part
 * landed. build() first computes every offset, then allocates a zeroed buffer of the final size
 * and writes headers, descriptors and names into it through the little-endian put helpers. Offsets
 * kept in PEImage are file offsets, except sectionRVA, while the fields inside the image mostly
 * hold RVAs. The static functions only preset a builder, so a test can still change its fields
 * before calling build().
 */
#include "Support/PEBuilder.hpp"

#include <fstream>
#include <stdexcept>

namespace kw::test {

// Writes the low byte first, as PE fields are little-endian. at() throws std::out_of_range past
// the end, so the buffer never grows.
void PEImage::put16(size_t at, uint16_t value) {
    bytes.at(at) = static_cast<uint8_t>(value);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void PEImage::put32(size_t at, uint32_t value) {
    put16(at, static_cast<uint16_t>(value));
    put16(at + 2, static_cast<uint16_t>(value >> 16));
}

void PEImage::put64(size_t at, uint64_t value) {
    put32(at, static_cast<uint32_t>(value));
    put32(at + 4, static_cast<uint32_t>(value >> 32));
}

// Each byte is widened to uint32_t before the shift; otherwise it would be promoted to int, and a
// top byte of 0x80 or more would reach the sign bit.
uint32_t PEImage::get32(size_t at) const {
    return uint32_t{bytes.at(at)} | (uint32_t{bytes.at(at + 1)} << 8) | (uint32_t{bytes.at(at + 2)} << 16) |
           (uint32_t{bytes.at(at + 3)} << 24);
}

std::filesystem::path PEImage::writeTo(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

namespace {

// Rounds up to a multiple of alignment: 432 with 512 gives 943 / 512 * 512 = 512. A value already
// aligned stays as it is.
uint32_t alignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

} // namespace

PEImage PEBuilder::build() const {
    constexpr uint32_t sectionAlignment = 0x1000;
    constexpr uint32_t fileAlignment = 0x200;

    PEImage image;
    // Room for all 16 directories is reserved whatever numberOfRvaAndSizes says, so changing that
    // field moves nothing else.
    const uint32_t optionalSize = (pe32Plus ? 112u : 96u) + 8u * 16u;
    const uint32_t sectionCount = 1 + extraSections;
    image.peOffset = peOffset;
    // The signature takes 4 bytes and the COFF header 20. With the defaults the optional header
    // starts at 152, the section table at 392 and the headers end at 432, which rounds up to 512.
    image.optionalHeader = peOffset + 24;
    image.dataDirectories = image.optionalHeader + (pe32Plus ? 112 : 96);
    image.sectionTable = image.optionalHeader + optionalSize;
    const uint32_t headersEnd = image.sectionTable + 40 * sectionCount;
    image.sizeOfHeaders = alignUp(std::max<uint32_t>(headersEnd, 64), fileAlignment);

    // The import section: descriptors first, then the names.
    image.sectionRVA = sectionAlignment;
    image.sectionRawOffset = image.sizeOfHeaders;
    // Each table has one entry more than there are names: the all-zero descriptor that ends it.
    // Two imports take 3 * 20 = 60 bytes.
    const uint32_t importTableSize = imports.empty() ? 0 : 20 * static_cast<uint32_t>(imports.size() + 1);
    const uint32_t delayTableSize = delayImports.empty() ? 0 : 32 * static_cast<uint32_t>(delayImports.size() + 1);
    // The cursor is an offset within the section. For dotNet(), one import gives a 40-byte table,
    // the name at 40 with its NUL up to 52, and the 72-byte runtime header from 52 to 124.
    uint32_t cursor = importTableSize + delayTableSize;
    std::vector<uint32_t> importNameAt;
    std::vector<uint32_t> delayNameAt;
    for (const auto& name : imports) {
        importNameAt.push_back(cursor);
        cursor += static_cast<uint32_t>(name.size()) + 1;
    }
    for (const auto& name : delayImports) {
        delayNameAt.push_back(cursor);
        cursor += static_cast<uint32_t>(name.size()) + 1;
    }
    std::optional<uint32_t> runtimeAt;
    if (runtimeFlags) {
        runtimeAt = alignUp(cursor, 4);
        cursor = *runtimeAt + 72;
    }
    // The minimum keeps the section from having no raw data: without any imports it still takes
    // 0x200 bytes.
    const uint32_t contentSize = std::max<uint32_t>(cursor, 16);
    image.sectionRawSize = alignUp(contentSize, fileAlignment);
    const uint32_t virtualSize = image.sectionRawSize + virtualTail;

    // The zero fill is relied on later: it supplies the table terminators, the NUL after each name
    // and every header field not set below.
    image.bytes.assign(image.sectionRawOffset + image.sectionRawSize, 0);

    // DOS header.
    image.put16(0, 0x5A4D);
    image.put32(0x3C, peOffset);
    if (peOffset + 24 > image.bytes.size()) throw std::logic_error("PE offset beyond the built image");

    // PE signature and COFF header.
    image.put32(peOffset, 0x4550);
    image.put16(peOffset + 4, machine);
    image.put16(peOffset + 6, static_cast<uint16_t>(sectionCount));
    // Readers find the section table by adding this size to the start of the optional header, so
    // it must match the layout above.
    image.put16(peOffset + 20, static_cast<uint16_t>(optionalSize));
    image.put16(peOffset + 22, 0x0022); // executable image, large-address aware

    // Optional header.
    const uint32_t opt = image.optionalHeader;
    image.put16(opt, pe32Plus ? 0x20B : 0x10B);
    // The two formats differ in the place and width of the image base and in where the directory
    // count lies; the fields from offset 32 to 68 written below are at the same offsets in both.
    if (pe32Plus) {
        image.put64(opt + 24, imageBase);
        image.put32(opt + 108, numberOfRvaAndSizes);
    } else {
        image.put32(opt + 28, static_cast<uint32_t>(imageBase));
        image.put32(opt + 92, numberOfRvaAndSizes);
    }
    image.put32(opt + 32, sectionAlignment);
    image.put32(opt + 36, fileAlignment);
    // With the defaults the import section ends at 0x1000 + 0x200 = 0x1200, which rounds up to
    // 0x2000; each extra section adds another 0x1000.
    image.put32(opt + 56, alignUp(image.sectionRVA + virtualSize, sectionAlignment) +
                              sectionAlignment * extraSections); // SizeOfImage
    image.put32(opt + 60, image.sizeOfHeaders);
    image.put16(opt + 68, 3); // console subsystem

    // Section headers: the import section, then empty ones.
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint32_t entry = image.sectionTable + 40 * i;
        const std::string name = i == 0 ? ".idata" : ".empty";
        for (size_t k = 0; k < name.size(); ++k) image.bytes[entry + k] = static_cast<uint8_t>(name[k]);
        if (i == 0) {
            image.put32(entry + 8, virtualSize);
            image.put32(entry + 12, image.sectionRVA);
            image.put32(entry + 16, image.sectionRawSize);
            image.put32(entry + 20, image.sectionRawOffset);
        } else {
            // An empty section has address space but no file data, so its raw size and offset stay
            // zero. By default the first lies at 0x2000 and the next at 0x3000.
            image.put32(entry + 8, sectionAlignment);
            image.put32(entry + 12, alignUp(image.sectionRVA + virtualSize, sectionAlignment) + sectionAlignment * (i - 1));
        }
        image.put32(entry + 36, 0xC0000040); // initialised data, read, write
    }

    const uint32_t base = image.sectionRawOffset;
    auto rvaOf = [&](uint32_t inSection) { return image.sectionRVA + inSection; };

    if (!imports.empty()) {
        image.importDescriptors = base;
        for (size_t i = 0; i < imports.size(); ++i) {
            image.put32(base + 20 * i + 12, rvaOf(importNameAt[i]));
            image.put32(base + 20 * i + 16, rvaOf(importNameAt[i])); // FirstThunk: anything non-zero
        }
        // The descriptors are written in any case; only the directory entry depends on the
        // declared count.
        if (numberOfRvaAndSizes > 1) {
            image.put32(image.directoryEntry(1), rvaOf(0));
            image.put32(image.directoryEntry(1) + 4, importTableSize);
        }
    }
    if (!delayImports.empty()) {
        image.delayDescriptors = base + importTableSize;
        for (size_t i = 0; i < delayImports.size(); ++i) {
            const uint32_t entry = image.delayDescriptors + 32 * static_cast<uint32_t>(i);
            const uint32_t nameRVA = rvaOf(delayNameAt[i]);
            // Attribute 1 marks the fields as RVAs, 0 as virtual addresses. The name field has 32
            // bits, so a virtual address fits whole only with a low image base: x86() with one
            // delay import gives 0x400000 + 0x1040 = 0x401040.
            image.put32(entry, delayNamesAsVA ? 0 : 1);
            image.put32(entry + 4, delayNamesAsVA ? static_cast<uint32_t>(imageBase + nameRVA) : nameRVA);
            image.put32(entry + 12, nameRVA);
        }
        if (numberOfRvaAndSizes > 13) {
            image.put32(image.directoryEntry(13), rvaOf(importTableSize));
            image.put32(image.directoryEntry(13) + 4, delayTableSize);
        }
    }
    if (runtimeAt) {
        image.runtimeHeader = base + *runtimeAt;
        image.put32(image.runtimeHeader, 72);          // cb
        image.put16(image.runtimeHeader + 4, 2);       // runtime version 2.5
        image.put16(image.runtimeHeader + 6, 5);
        image.put32(image.runtimeHeader + 16, *runtimeFlags);
        if (numberOfRvaAndSizes > 14) {
            image.put32(image.directoryEntry(14), rvaOf(*runtimeAt));
            image.put32(image.directoryEntry(14) + 4, 72);
        }
    }
    // The recorded positions are file offsets, unlike the RVAs in the descriptors. A name listed
    // twice gets a string of its own each time.
    for (size_t i = 0; i < imports.size(); ++i) {
        image.importNames.push_back(base + importNameAt[i]);
        for (size_t k = 0; k < imports[i].size(); ++k)
            image.bytes[base + importNameAt[i] + k] = static_cast<uint8_t>(imports[i][k]);
    }
    for (size_t i = 0; i < delayImports.size(); ++i) {
        image.delayNames.push_back(base + delayNameAt[i]);
        for (size_t k = 0; k < delayImports[i].size(); ++k)
            image.bytes[base + delayNameAt[i] + k] = static_cast<uint8_t>(delayImports[i][k]);
    }
    return image;
}

PEBuilder PEBuilder::x64(std::vector<std::string> imports) {
    PEBuilder builder;
    builder.imports = std::move(imports);
    return builder;
}

PEBuilder PEBuilder::x86(std::vector<std::string> imports) {
    PEBuilder builder;
    builder.machine = 0x014C;
    builder.pe32Plus = false;
    // A PE32 header holds only 32 bits of the image base, which the 64-bit default would not fit.
    builder.imageBase = 0x400000;
    builder.imports = std::move(imports);
    return builder;
}

PEBuilder PEBuilder::dotNet(uint32_t runtimeFlags) {
    PEBuilder builder = x86({"mscoree.dll"});
    builder.runtimeFlags = runtimeFlags;
    return builder;
}

PEBuilder PEBuilder::arm64(std::vector<std::string> imports) {
    PEBuilder builder;
    builder.machine = 0xAA64;
    builder.imports = std::move(imports);
    return builder;
}

} // namespace kw::test
