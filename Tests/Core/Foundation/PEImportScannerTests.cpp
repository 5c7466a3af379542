/*
 * Checks how PE images are reduced to an architecture and a set of imported DLL names, and how
 * those names become graphics API hints. The scanner tests mostly describe an image with
 * PEBuilder, build it into a PEImage, and scan its bytes in memory, from a temporary file or both.
 * Since the built image records the offsets of its own headers, descriptors and names, a test can
 * overwrite one field and expect one exact error. Hint tests feed name lists straight to
 * GraphicsAPIFingerprint, with no image involved. The last test needs installed tools: it takes
 * objdump's output for Wine's modules as the expected answer and skips itself when either is
 * absent.
 */
#include "Foundation/AtomicFile.hpp"
#include "Foundation/GraphicsAPIFingerprint.hpp"
#include "Foundation/PEImportScanner.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/MissingTool.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace kw {
namespace {

using test::PEBuilder;
using test::PEImage;
using Limits = PEImportScanner::Limits;
using Kind = PEImportScannerError::Kind;
using API = GraphicsAPIFingerprint::API;
using Confidence = GraphicsAPIFingerprint::Confidence;

// Building the span explicitly selects the in-memory form of scan, while other tests pass a path
// to reach the form that reads a file.
PEImportScanResult scanBytes(const std::vector<uint8_t>& bytes, const Limits& limits = Limits::default_) {
    return PEImportScanner::scan(std::span<const uint8_t>(bytes), limits);
}

// The error a scan throws, or none when it succeeds.
std::optional<PEImportScannerError> scanError(const std::vector<uint8_t>& bytes, const Limits& limits = Limits::default_) {
    // Only the scanner's own error type is caught. Anything else, such as a FileError, leaves this
    // helper and fails the calling test instead of being mistaken for a parse error.
    try {
        scanBytes(bytes, limits);
    } catch (const PEImportScannerError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(PEImportScanner, ReadsBothDirectoriesIntoOneSortedCaseInsensitiveSet) {
    // Six entries must become four names. The two spellings of kernel32 collapse within the import
    // table, and " D3D11.DLL " matches the delayed "d3d11.dll" only after its spaces are trimmed
    // and its case folded.
    auto builder = PEBuilder::x64({"KERNEL32.dll", " D3D11.DLL ", "DXGI.DLL", "kernel32.DLL"});
    builder.delayImports = {"user32.dll", "d3d11.dll"};
    const auto image = builder.build();

    const auto result = scanBytes(image.bytes);
    EXPECT_EQ(result.architecture, WindowsExecutableArchitecture::x86_64);
    EXPECT_EQ(result.importedDLLs, (std::vector<std::string>{"d3d11.dll", "dxgi.dll", "kernel32.dll", "user32.dll"}));

    const auto fingerprint = result.graphicsFingerprint();
    // Of the four names only two give hints, and dxgi.dll is rated lower than d3d11.dll. Medium is
    // the strongest rating here, and even that leaves the fingerprint inconclusive.
    EXPECT_EQ(fingerprint.hints, (std::vector<GraphicsAPIFingerprint::Hint>{{API::direct3D11, "d3d11.dll", Confidence::medium},
                                                                             {API::dxgi, "dxgi.dll", Confidence::low}}));
    EXPECT_FALSE(fingerprint.isConclusive());
}

TEST(PEImportScanner, ArchitectureComesFromTheMachineAlone) {
    struct Case {
        const char* name;
        PEBuilder builder;
        WindowsExecutableArchitecture expected;
    };
    // Changing only the machine keeps the PE32+ layout, so a scanner that inferred the
    // architecture from the optional-header format would answer x86_64 here. The builder is copied
    // into the table below, so the change has to come first.
    auto pe32PlusWithX86Machine = PEBuilder::x64({"a.dll"});
    pe32PlusWithX86Machine.machine = 0x014C;
    const std::vector<Case> cases{
        {"PE32 x86", PEBuilder::x86({"a.dll"}), WindowsExecutableArchitecture::x86},
        {"PE32+ x86-64", PEBuilder::x64({"a.dll"}), WindowsExecutableArchitecture::x86_64},
        {"PE32+ arm64", PEBuilder::arm64({"a.dll"}), WindowsExecutableArchitecture::arm64},
        {"PE32+ with an x86 machine", pe32PlusWithX86Machine, WindowsExecutableArchitecture::x86},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = scanBytes(c.builder.build().bytes);
        EXPECT_EQ(result.architecture, c.expected);
        EXPECT_EQ(result.importedDLLs, std::vector<std::string>{"a.dll"});
    }
}

// Having no imports is a successful scan with an empty list, not an error, and the fingerprint
// made from it has no hints.
TEST(PEImportScanner, ImageWithoutImportsHasNoNames) {
    const auto result = scanBytes(PEBuilder::x64().build().bytes);
    EXPECT_TRUE(result.importedDLLs.empty());
    EXPECT_TRUE(result.graphicsFingerprint().hints.empty());
}

TEST(PEImportScanner, OldFormDelayDescriptorNamesAVirtualAddress) {
    auto builder = PEBuilder::x86();
    builder.imageBase = 0x400000;
    builder.delayImports = {"OpenGL32.dll"};
    builder.delayNamesAsVA = true;
    const auto image = builder.build();
    // A delay descriptor takes 32 bytes, so one descriptor and its terminator end 64 bytes into
    // the section. That offset holds only because this image has no ordinary imports placed ahead
    // of them.
    const uint32_t nameRVA = image.sectionRVA + 64; // after the descriptor and the terminator
    // These two assertions check the fixture itself: attributes of 0 mark the old form, and the
    // name field holds image base plus RVA. Were the builder to write a plain RVA, the scan below
    // could succeed without the base ever being subtracted.
    ASSERT_EQ(image.get32(image.delayDescriptors), 0u);
    ASSERT_EQ(image.get32(image.delayDescriptors + 4), 0x400000 + nameRVA);
    EXPECT_EQ(scanBytes(image.bytes).importedDLLs, std::vector<std::string>{"opengl32.dll"});
}

TEST(PEImportScanner, DirectoriesBeyondTheDataDirectoryCountAreAbsent) {
    auto builder = PEBuilder::x64({"a.dll"});
    builder.delayImports = {"b.dll"};
    const auto full = builder.build();
    EXPECT_EQ(scanBytes(full.bytes).importedDLLs, (std::vector<std::string>{"a.dll", "b.dll"}));

    // Entry 1 is the import table, so a count of 2 keeps it and drops entry 13 without error;
    // a count of 1 drops both, even though their bytes are still in the header.
    auto image = full;
    // Offset 108 is the directory count only in a PE32+ optional header. In PE32 the count is at
    // 92, and 108 falls on the size of entry 1, so this patch cannot be reused on an x86 image.
    image.put32(image.optionalHeader + 108, 2);
    EXPECT_EQ(scanBytes(image.bytes).importedDLLs, std::vector<std::string>{"a.dll"});
    image.put32(image.optionalHeader + 108, 1);
    EXPECT_TRUE(scanBytes(image.bytes).importedDLLs.empty());
}

TEST(PEImportScanner, DescriptorAndNameLimitsAreExact) {
    // The generated names are all distinct, so 4,095 descriptors must also give 4,095 results. The
    // default limit on imported DLLs therefore has to allow at least that many, or the descriptor
    // limit could not be reached first.
    auto namesOf = [](int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back("m" + std::to_string(i) + ".dll");
        return names;
    };
    // 4,095 descriptors and the terminator fill the 4,096 slots exactly.
    EXPECT_EQ(scanBytes(PEBuilder::x64(namesOf(4095)).build().bytes).importedDLLs.size(), 4095u);
    const auto over = scanError(PEBuilder::x64(namesOf(4096)).build().bytes);
    ASSERT_TRUE(over);
    EXPECT_EQ(*over, PEImportScannerError::resourceLimit("too many import descriptors"));

    // Distinct names are counted across both directories.
    auto builder = PEBuilder::x64({"a.dll", "b.dll"});
    // "A.DLL" folds onto "a.dll", so four descriptors yield three names and fit a limit of three.
    // Replacing it with "d.dll" below makes the fourth name distinct and crosses the limit.
    builder.delayImports = {"c.dll", "A.DLL"};
    Limits three = Limits::default_;
    three.maximumImportedDLLs = 3;
    EXPECT_EQ(scanBytes(builder.build().bytes, three).importedDLLs.size(), 3u);
    builder.delayImports = {"c.dll", "d.dll"};
    // An empty optional is unequal to any error value, so this comparison also fails if the scan
    // wrongly succeeds.
    EXPECT_EQ(scanError(builder.build().bytes, three), PEImportScannerError::resourceLimit("too many imported DLLs"));

    // A name of 1,023 characters plus its zero fits 1,024 bytes; one more does not.
    const std::string longest(1023, 'n');
    // The name has no ".dll" ending, which shows that the scanner does not require an extension.
    EXPECT_EQ(scanBytes(PEBuilder::x64({longest}).build().bytes).importedDLLs, std::vector<std::string>{longest});
    EXPECT_EQ(scanError(PEBuilder::x64({longest + "n"}).build().bytes),
              PEImportScannerError::resourceLimit("imported DLL name is too long"));
}

TEST(PEImportScanner, LimitsAreCheckedBeforeAnyByte) {
    // Each entry spoils one field and leaves the others at their defaults, so a limit left out of
    // the check shows up as its own failing index. Zero and negative values are both represented.
    const std::vector<std::function<void(Limits&)>> spoil{
        [](Limits& l) { l.maximumFileSize = 0; },      [](Limits& l) { l.maximumSections = -1; },
        [](Limits& l) { l.maximumImportedDLLs = 0; },  [](Limits& l) { l.maximumDLLNameLength = 0; },
        [](Limits& l) { l.maximumDirectorySize = -5; },
    };
    test::TempDir dir;
    // This file is never created. A scan that tried to open it would throw FileError, as a later
    // test shows, and not the scanner's own error type.
    const auto missing = dir / "missing.exe";
    for (size_t i = 0; i < spoil.size(); ++i) {
        SCOPED_TRACE(i);
        Limits limits = Limits::default_;
        spoil[i](limits);
        // An empty image would normally be reported as a truncated DOS header. Getting
        // invalidLimits instead proves that the limits are looked at first.
        const auto error = scanError({}, limits);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::invalidLimits);
        EXPECT_STREQ(error->what(), "PE scanner limits must all be positive");
        // Even a file that does not exist is not opened.
        EXPECT_THROW(PEImportScanner::scan(missing, limits), PEImportScannerError);
    }
}

TEST(PEImportScanner, SizeLimitAcceptsExactlyTheMaximumInMemoryAndOnDisk) {
    const auto image = PEBuilder::x64({"a.dll"}).build();
    test::TempDir dir;
    const auto file = image.writeTo(dir / "image.exe");
    const auto size = static_cast<int64_t>(image.bytes.size());

    Limits exact = Limits::default_;
    exact.maximumFileSize = size;
    EXPECT_EQ(scanBytes(image.bytes, exact).importedDLLs, std::vector<std::string>{"a.dll"});
    // Comparing whole results, not just names, requires the file reader and the in-memory reader
    // to agree on everything the result's equality covers.
    EXPECT_EQ(PEImportScanner::scan(file, exact), scanBytes(image.bytes));

    Limits tight = Limits::default_;
    tight.maximumFileSize = size - 1;
    // The error carries the configured limit, not the size of the image: for an image of n bytes
    // it says n - 1, which is also the number in the sentence checked below.
    EXPECT_EQ(scanError(image.bytes, tight), PEImportScannerError::fileTooLarge(size - 1));
    try {
        PEImportScanner::scan(file, tight);
        FAIL() << "accepted a file over the limit";
    } catch (const PEImportScannerError& error) {
        EXPECT_EQ(error, PEImportScannerError::fileTooLarge(size - 1));
        EXPECT_EQ(error.description(), "PE file exceeds the configured " + std::to_string(size - 1) + "-byte limit");
    }
    // The number is 512 * 1024 * 1024, so this line pins the default size limit as well as the
    // wording. Changing the default means changing this text.
    EXPECT_EQ(PEImportScannerError::fileTooLarge(Limits::default_.maximumFileSize).description(),
              "PE file exceeds the configured 536870912-byte limit");
}

TEST(PEImportScanner, PlatformErrorsPassThrough) {
    test::TempDir dir;
    // Failures to open or read stay FileError and are not wrapped in PEImportScannerError, so
    // callers can tell an unreadable file from a malformed one.
    EXPECT_THROW(PEImportScanner::scan(dir / "missing.exe"), FileError);
    EXPECT_THROW(PEImportScanner::scan(dir.path()), FileError); // a folder cannot be read

    // A FIFO nobody writes to must not block the scan, nor may a device without an end.
    ASSERT_EQ(::mkfifo((dir / "stream.exe").c_str(), 0600), 0);
    EXPECT_THROW(PEImportScanner::scan(dir / "stream.exe"), FileError);
    EXPECT_THROW(PEImportScanner::scan(std::filesystem::path("/dev/zero")), FileError);
}

// One defect per row: what is damaged and the exact error it must give.
struct Defect {
    const char* name;
    // Runs on a freshly built image, so it may use the recorded offsets and need not undo its
    // changes.
    std::function<void(PEImage&)> damage;
    PEImportScannerError expected;
    // Rows that omit the builder get this PE32+ image, and their hard-coded offsets depend on
    // that. The second name is exactly eight characters, so the row that overwrites it with eight
    // spaces leaves its terminating zero in place.
    std::function<PEBuilder()> builder = [] { return PEBuilder::x64({"kernel32.dll", "d3d9.dll"}); };
};

// The error kind is part of the comparison. These two short forms keep apart an image that breaks
// the format and one that merely exceeds a configured bound, even if the detail text were the
// same.
PEImportScannerError bad(const std::string& detail) { return PEImportScannerError::malformed(detail); }
PEImportScannerError limit(const std::string& detail) { return PEImportScannerError::resourceLimit(detail); }

// Each damaged image must fail the same way in memory and on disk (the file reader only reads
// the blocks the parser looks at, so it is checked separately).
void expectDefects(const std::vector<Defect>& defects) {
    // All rows reuse one path in this folder, so each write must replace the whole previous image,
    // including when the new one is shorter.
    test::TempDir dir;
    for (const auto& defect : defects) {
        SCOPED_TRACE(defect.name);
        auto image = defect.builder().build();
        defect.damage(image);
        const auto error = scanError(image.bytes);
        // ASSERT_TRUE returns from this function, so a scan that wrongly succeeds in memory ends
        // the table at that row. The file check below uses a non-fatal failure and goes on to the
        // next row.
        ASSERT_TRUE(error) << "scan succeeded";
        EXPECT_EQ(*error, defect.expected) << error->what();
        try {
            PEImportScanner::scan(image.writeTo(dir / "image.exe"));
            ADD_FAILURE() << "file scan succeeded";
        } catch (const PEImportScannerError& fileError) {
            EXPECT_EQ(fileError, defect.expected) << fileError.what();
        }
    }
}

TEST(PEImportScanner, EachDefectGivesItsTypedError) {
    // Values sit just beyond the boundary they test, so nearby checks still pass. Writing 0x4D5A
    // little-endian stores the two signature letters swapped. An e_lfanew of 0x3C is 60, inside
    // the 64-byte DOS header. With 0xFFFFFFF0, adding the 24 bytes of signature and COFF header in
    // 32 bits would wrap to 8 and look valid, so the end must be computed in a wider type or
    // compared by subtraction.
    const std::vector<Defect> defects{
        {"63 bytes", [](PEImage& i) { i.bytes.resize(63); }, bad("truncated DOS header")},
        {"no MZ", [](PEImage& i) { i.put16(0, 0x4D5A); }, bad("missing MZ signature")},
        {"e_lfanew inside the DOS header", [](PEImage& i) { i.put32(0x3C, 0x3C); }, bad("invalid PE header offset")},
        {"e_lfanew past the end", [](PEImage& i) { i.put32(0x3C, static_cast<uint32_t>(i.bytes.size()) - 10); },
         bad("truncated PE/COFF header")},
        {"huge e_lfanew", [](PEImage& i) { i.put32(0x3C, 0xFFFFFFF0); }, bad("truncated PE/COFF header")},
        {"no PE signature", [](PEImage& i) { i.put32(i.peOffset, 0x4551); }, bad("missing PE signature")},
        {"unknown machine", [](PEImage& i) { i.put16(i.peOffset + 4, 0x01c4); }, bad("unsupported COFF machine 0x01C4")},
        {"no sections", [](PEImage& i) { i.put16(i.peOffset + 6, 0); }, bad("PE contains no sections")},
        {"129 sections", [](PEImage& i) { i.put16(i.peOffset + 6, 129); }, limit("section count 129 exceeds 128")},
        {"optional header of 63 bytes", [](PEImage& i) { i.put16(i.peOffset + 20, 63); },
         bad("invalid optional-header size")},
        {"optional header of 4097 bytes", [](PEImage& i) { i.put16(i.peOffset + 20, 4097); },
         bad("invalid optional-header size")},
        {"optional header past the end",
         [](PEImage& i) {
             // 4096 is the largest optional-header size that passes the range check, as the
             // previous row rejects 4097. The failure must therefore come from comparing the
             // header's end with the file size.
             i.put16(i.peOffset + 20, 4096);
         },
         bad("truncated optional header")},
        {"short PE32+ optional header", [](PEImage& i) { i.put16(i.peOffset + 20, 111); },
         bad("truncated PE32+ optional header")},
        {"short PE32 optional header", [](PEImage& i) { i.put16(i.peOffset + 20, 95); },
         bad("truncated PE32 optional header"), [] { return PEBuilder::x86({"a.dll"}); }},
        {"ROM magic", [](PEImage& i) { i.put16(i.optionalHeader, 0x107); }, bad("unsupported optional-header magic 0x0107")},
        {"SizeOfHeaders 0", [](PEImage& i) { i.put32(i.optionalHeader + 60, 0); }, bad("invalid SizeOfHeaders")},
        {"SizeOfHeaders past the end",
         [](PEImage& i) { i.put32(i.optionalHeader + 60, static_cast<uint32_t>(i.bytes.size()) + 1); },
         bad("invalid SizeOfHeaders")},
        {"17 data directories", [](PEImage& i) { i.put32(i.optionalHeader + 108, 17); },
         bad("data-directory count exceeds PE maximum")},
        {"directories beyond the optional header", [](PEImage& i) { i.put16(i.peOffset + 20, 112 + 8 * 15); },
         bad("data directories exceed optional header")},
        {"section table past the end", [](PEImage& i) { i.put16(i.peOffset + 6, 100); }, bad("truncated section table")},
        {"section raw data past the end", [](PEImage& i) { i.put32(i.sectionTable + 16, 0x10000); },
         bad("section 0 raw data exceeds file")},
        {"import RVA without size", [](PEImage& i) { i.put32(i.directoryEntry(1) + 4, 0); },
         bad("data directory 1 has an incomplete RVA/size pair")},
        {"delay size without RVA", [](PEImage& i) { i.put32(i.directoryEntry(13) + 4, 64); },
         bad("data directory 13 has an incomplete RVA/size pair")},
        {"import directory over the cap", [](PEImage& i) { i.put32(i.directoryEntry(1) + 4, 16'777'217); },
         limit("data directory 1 exceeds size cap")},
        {"directory past 2^32",
         [](PEImage& i) {
             // 0xFFFFF000 + 0x1001 is 0x100000001, one byte beyond the 32-bit address space. In
             // 32-bit arithmetic the end would wrap to 1 and seem smaller than the start.
             i.put32(i.directoryEntry(1), 0xFFFFF000);
             i.put32(i.directoryEntry(1) + 4, 0x1001);
         },
         bad("data directory RVA overflows")},
        {"directory ending exactly at 2^32 is walked",
         [](PEImage& i) {
             // 0xFFFFF000 + 0x1000 is exactly 0x100000000. An exclusive end may equal that value,
             // so the overflow check lets it through and the walk then fails because no section
             // covers the first descriptor.
             i.put32(i.directoryEntry(1), 0xFFFFF000);
             i.put32(i.directoryEntry(1) + 4, 0x1000);
         },
         bad("import descriptor RVA is not mapped by a section")},
        {"both directories checked before either is walked",
         [](PEImage& i) {
             // Both directories are damaged. Nineteen bytes cannot hold a 20-byte import
             // descriptor, which a walk would report, but entry 13 now has an address and no size.
             // Expecting the error for 13 fixes the order: both address and size pairs are checked
             // before any descriptor is read.
             i.put32(i.directoryEntry(1) + 4, 19);
             i.put32(i.directoryEntry(13), 0x5000);
         },
         bad("data directory 13 has an incomplete RVA/size pair")},
        {"import directory under one descriptor", [](PEImage& i) { i.put32(i.directoryEntry(1) + 4, 19); },
         bad("truncated import directory")},
        {"no terminator inside the directory", [](PEImage& i) { i.put32(i.directoryEntry(1) + 4, 40); },
         bad("unterminated import directory")},
        {"descriptor outside every section", [](PEImage& i) { i.put32(i.directoryEntry(1), 0x9000); },
         bad("import descriptor RVA is not mapped by a section")},
        {"descriptor crossing the headers' end", [](PEImage& i) { i.put32(i.directoryEntry(1), i.sizeOfHeaders - 10); },
         bad("import descriptor crosses PE headers")},
        {"descriptor without a name", [](PEImage& i) { i.put32(i.importDescriptors + 12, 0); },
         bad("import descriptor has no DLL name")},
        {"name outside every section", [](PEImage& i) { i.put32(i.importDescriptors + 12, 0x7000); },
         bad("DLL name RVA is not mapped by a section")},
        {"name in the section's virtual tail",
         [](PEImage& i) { i.put32(i.importDescriptors + 12, i.sectionRVA + i.sectionRawSize + 8); },
         bad("DLL name points into unbacked virtual section data"),
         [] {
             // The tail makes the section larger in memory than in the file. An address 8 bytes
             // past the raw data then belongs to the section but has no file bytes behind it,
             // which must be told apart from an address no section covers.
             auto b = PEBuilder::x64({"a.dll"});
             b.virtualTail = 0x1000;
             return b;
         }},
        {"name running past the last RVA",
         [](PEImage& i) {
             // Move the section to the top of the address space; the name starts at its last byte.
             const uint32_t top = 0x100000000ull - i.sectionRawSize;
             // The section address, the import directory and the name field must move together.
             // Without the first two changes the scan would stop at an unmapped address before
             // reaching the name.
             i.put32(i.sectionTable + 12, top);
             i.put32(i.directoryEntry(1), top);
             i.put32(i.importDescriptors + 12, 0xFFFFFFFF);
             // A zero in this byte would end the name at once and give the empty-name error. With
             // a letter there, the reader needs the next character, whose address would be
             // 0x100000000.
             i.bytes[i.sectionRawOffset + i.sectionRawSize - 1] = 'x';
         },
         bad("DLL name RVA overflows")},
        {"non-ASCII name", [](PEImage& i) { i.bytes[i.importNames[1] + 1] = 0x80; }, bad("non-ASCII imported DLL name")},
        {"control character in a name", [](PEImage& i) { i.bytes[i.importNames[1] + 1] = '\t'; },
         bad("non-ASCII imported DLL name")},
        {"empty name", [](PEImage& i) { i.bytes[i.importNames[0]] = 0; }, bad("empty imported DLL name")},
        {"name of spaces", [](PEImage& i) { std::fill_n(i.bytes.begin() + i.importNames[1], 8, ' '); },
         bad("empty imported DLL name")},
    };
    expectDefects(defects);
}

TEST(PEImportScanner, DelayImportDefects) {
    auto builder = [] {
        // The ordinary import stays valid so that its table is walked without error and the
        // failure can only come from the delay table. A PE32 image is used because the rows with
        // attributes 0 store a 32-bit virtual address.
        auto b = PEBuilder::x86({"kernel32.dll"});
        b.delayImports = {"d3d9.dll"};
        return b;
    };
    // The directory sizes in the later rows follow from the 32-byte descriptor: 31 cannot hold
    // even one, while 32 holds the single real descriptor and leaves no room for the terminator.
    const std::vector<Defect> defects{
        {"attributes 2", [](PEImage& i) { i.put32(i.delayDescriptors, 2); },
         bad("delay-import descriptor has unsupported attributes"), builder},
        {"VA below the image base",
         [](PEImage& i) {
             // Attributes of 0 make the name a virtual address, from which the image base is
             // subtracted. 0x1000 lies below the base of 0x400000, so an unchecked unsigned
             // subtraction would wrap to a large RVA.
             i.put32(i.delayDescriptors, 0);
             i.put32(i.delayDescriptors + 4, 0x1000);
         },
         bad("invalid VA-based delay-import DLL name"), builder},
        {"VA equal to the image base",
         [](PEImage& i) {
             // 0x400000 minus the image base is RVA 0, which must count as a missing name exactly
             // as a zero name field does in the newer form. The zero test therefore has to follow
             // the subtraction.
             i.put32(i.delayDescriptors, 0);
             i.put32(i.delayDescriptors + 4, 0x400000);
         },
         bad("delay-import descriptor has no DLL name"), builder},
        {"no name", [](PEImage& i) { i.put32(i.delayDescriptors + 4, 0); }, bad("delay-import descriptor has no DLL name"),
         builder},
        {"under one descriptor", [](PEImage& i) { i.put32(i.directoryEntry(13) + 4, 31); },
         bad("truncated delay-import directory"), builder},
        {"unterminated", [](PEImage& i) { i.put32(i.directoryEntry(13) + 4, 32); },
         bad("unterminated delay-import directory"), builder},
        {"outside every section", [](PEImage& i) { i.put32(i.directoryEntry(13), 0x8000); },
         bad("delay-import descriptor RVA is not mapped by a section"), builder},
    };
    expectDefects(defects);
}

TEST(PEImportScanner, ErrorSentences) {
    // The factories take only the detail, and what() puts a sentence for the kind in front of it.
    // The defect tables can therefore list bare details and leave the full wording to this test.
    EXPECT_STREQ(PEImportScannerError::malformed("missing MZ signature").what(), "Malformed PE file: missing MZ signature");
    EXPECT_STREQ(PEImportScannerError::resourceLimit("too many imported DLLs").what(),
                 "PE resource limit exceeded: too many imported DLLs");
}

TEST(GraphicsAPIFingerprint, HintsFollowTheTableWhateverTheInput) {
    struct Case {
        std::vector<std::string> imports;
        std::vector<GraphicsAPIFingerprint::Hint> hints;
    };
    // Input is reduced to its last path component, with either slash as separator and trailing
    // slashes ignored, so "lib/opengl32.dll/" matches while "///" and "" leave nothing to match.
    // The whole component must then equal a known name: "d3d11.dll.mui" and "xd3d9.dll" contain
    // one but give no hint. Repeated names give one hint, and the order is fixed, with Vulkan
    // before OpenGL, however the input is arranged.
    const std::vector<Case> cases{
        {{}, {}},
        {{"kernel32.dll", "user32.dll"}, {}},
        {{"C:\\Windows\\System32\\D3D11.DLL", "d3d11.dll", "DXGI.DLL", "advapi32.dll"},
         {{API::direct3D11, "d3d11.dll", Confidence::medium}, {API::dxgi, "dxgi.dll", Confidence::low}}},
        {{"vulkan-1.dll", "d3d9.dll"},
         {{API::direct3D9, "d3d9.dll", Confidence::medium}, {API::vulkan, "vulkan-1.dll", Confidence::medium}}},
        {{"C:\\Games\\bin\\D3D9.DLL"}, {{API::direct3D9, "d3d9.dll", Confidence::medium}}},
        {{"lib/opengl32.dll/", "///", ""}, {{API::openGL, "opengl32.dll", Confidence::medium}}},
        {{"d3d12.dll", "d3d10.dll", "d3d8.dll", "opengl32.dll", "dxgi.dll", "vulkan-1.dll", "d3d9.dll", "d3d11.dll"},
         {{API::direct3D8, "d3d8.dll", Confidence::medium},
          {API::direct3D9, "d3d9.dll", Confidence::medium},
          {API::direct3D10, "d3d10.dll", Confidence::medium},
          {API::direct3D11, "d3d11.dll", Confidence::medium},
          {API::direct3D12, "d3d12.dll", Confidence::medium},
          {API::dxgi, "dxgi.dll", Confidence::low},
          {API::vulkan, "vulkan-1.dll", Confidence::medium},
          {API::openGL, "opengl32.dll", Confidence::medium}}},
        {{"d3d11.dll.mui", "xd3d9.dll", "vulkan.dll", "opengl.dll"}, {}},
        // The Kelvin sign lower-cases to "k" under the full mapping.
        {{"C:\\Windows\\VUL\u212AAN-1.DLL"}, {{API::vulkan, "vulkan-1.dll", Confidence::medium}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const GraphicsAPIFingerprint fingerprint(cases[i].imports);
        EXPECT_EQ(fingerprint.hints, cases[i].hints);
        // Holds even for the row that imports all eight known libraries: more hints do not add up
        // to certainty.
        EXPECT_FALSE(fingerprint.isConclusive());
    }
    EXPECT_EQ(GraphicsAPIFingerprint::disclaimer,
              "PE imports are compatibility hints only; confirm the active graphics API at runtime.");
}

TEST(GraphicsAPIFingerprint, IdsRoundTripAndUnknownIdsAreRefused) {
    // Converting each listed API to text and back catches a value that has an id on one side only.
    for (auto api : GraphicsAPIFingerprint::allAPIs) EXPECT_EQ(parseGraphicsAPI(toString(api)), api);
    EXPECT_EQ(toString(API::vulkan), "vulkan-1");
    EXPECT_EQ(toString(API::openGL), "opengl32");
    // Ids are the DLL names without their extension and are matched exactly, so the everyday name
    // "vulkan", an upper-case "D3D11" and the empty string all throw instead of falling back to a
    // default.
    for (const char* unknown : {"vulkan", "opengl", "D3D11", ""}) EXPECT_THROW(parseGraphicsAPI(unknown), GraphicsAPIFingerprintError);
    EXPECT_EQ(parseGraphicsAPIConfidence("low"), Confidence::low);
    EXPECT_EQ(parseGraphicsAPIConfidence("medium"), Confidence::medium);
    EXPECT_THROW(parseGraphicsAPIConfidence("high"), GraphicsAPIFingerprintError);
}

// ---- Agreement with binutils on Wine's own PE modules ---------------------------------------

const std::filesystem::path wineModules = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
const std::filesystem::path objdump = "/usr/bin/x86_64-w64-mingw32-objdump";

// "DLL Name:" lines of `objdump -p` per file, lower-cased and trimmed as the scanner does.
std::map<std::string, std::set<std::string>> objdumpImports(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> arguments{"-p"};
    for (const auto& file : files) arguments.push_back(file.string());
    // The collected output keeps only a tail of long output, so take every line as it comes.
    std::vector<std::string> lines;
    // The callback fills a local vector by reference, which works because run returns its result
    // only after the process has finished. The time limit covers one whole batch, so a larger
    // batch has to fit into the same 120 seconds.
    const auto result = ShellRunner::run(objdump, arguments, {.onLine = [&](const std::string& line) { lines.push_back(line); }, .timeoutSeconds = 120.0});
    EXPECT_EQ(result.exitCode, 0);
    std::map<std::string, std::set<std::string>> imports;
    std::string current;
    for (const auto& line : lines) {
        // objdump starts each file's report with its path followed by this text. The path is
        // repeated as it was given on the command line, which is why the caller can look results
        // up by file.string().
        const auto format = line.find(":     file format ");
        if (format != std::string::npos) {
            current = line.substr(0, format);
            // Indexing creates an empty set at once. A module without imports is thus recorded as
            // having none, and stays distinct from a file objdump did not describe.
            imports[current];
            continue;
        }
        const auto tag = line.find("DLL Name: ");
        if (tag == std::string::npos || current.empty()) continue;
        // The tag is 10 characters long including its trailing space, so the name starts right
        // after it.
        std::string name = line.substr(tag + 10);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
        // Taking unsigned char matters: passing a negative char to tolower is undefined behaviour.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        imports[current].insert(name);
    }
    return imports;
}

TEST(PEImportScanner, AgreesWithObjdumpOnWineModules) {
    std::error_code error;
    // The error_code form returns false for a missing folder instead of throwing, so a machine
    // without Wine reaches the skip.
    if (!std::filesystem::is_directory(wineModules, error) || ::access(objdump.c_str(), X_OK) != 0)
        KW_SKIP_FOR_MISSING_TOOL("Wine's PE modules or mingw objdump are not installed");

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(wineModules))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no specified order. Sorting keeps the batches the same from run to
    // run, so a failure can be reproduced.
    std::sort(files.begin(), files.end());
    // An empty folder would let the loops below pass without comparing anything.
    ASSERT_FALSE(files.empty());

    // Every module is within the default limits (the largest is tens of MiB, well under 512 MiB;
    // import counts are small), so every module must scan and agree.
    size_t compared = 0;
    // Batches bound both the command line's length and the work done under one timeout. With 320
    // files the slices are 0 to 150, 150 to 300 and 300 to 320, the last cut short by std::min.
    for (size_t start = 0; start < files.size(); start += 150) {
        const std::vector<std::filesystem::path> batch(files.begin() + static_cast<std::ptrdiff_t>(start),
                                                       files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), start + 150)));
        const auto expected = objdumpImports(batch);
        for (const auto& file : batch) {
            SCOPED_TRACE(file.string());
            const auto found = expected.find(file.string());
            ASSERT_NE(found, expected.end()) << "objdump did not describe the file";
            const auto result = PEImportScanner::scan(file);
            // Converting to a set discards order, so the sorted order that the scanner promises is
            // checked separately on the original list.
            EXPECT_EQ(std::set<std::string>(result.importedDLLs.begin(), result.importedDLLs.end()), found->second);
            EXPECT_TRUE(std::is_sorted(result.importedDLLs.begin(), result.importedDLLs.end()));
            EXPECT_EQ(result.architecture, WindowsExecutableArchitecture::x86_64);
            ++compared;
        }
    }
    // A mistake in the slicing that left files out would not fail any comparison above, but it
    // would leave this count short.
    EXPECT_EQ(compared, files.size());
}

} // namespace
} // namespace kw
