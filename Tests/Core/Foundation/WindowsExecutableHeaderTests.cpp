/*
 * Checks how the processor architecture of a Windows program is read from its header, and that
 * doubtful headers are refused, not guessed at. Most cases build a well-formed image, damage a few
 * bytes or cut it short, write it to disk and read it back through the public functions.
 * architecture() answers for the machine the file declares, while processArchitecture() also
 * weighs the .NET runtime header. The remaining tests cover paths that are no regular file, links,
 * and the textual architecture ids.
 */
#include "Foundation/WindowsExecutableHeader.hpp"
#include "Foundation/PEImportScanner.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::PEBuilder;
using test::PEImage;
using Arch = WindowsExecutableArchitecture;
using Failure = WindowsExecutableHeader::Failure;

// One image and its expected answer. The builder is a function, so each case starts from a fresh
// image, and damage then edits the finished bytes, which allows headers that contradict their own
// contents.
struct Case {
    const char* name;
    std::function<PEBuilder()> builder;
    std::function<void(PEImage&)> damage;
    std::optional<Arch> expected; // none: the header must be refused
};

TEST(WindowsExecutableHeader, MachineAndMagicMustPair) {
    auto noDamage = [](PEImage&) {};
    auto x64 = [] { return PEBuilder::x64({"kernel32.dll"}); };
    auto x86 = [] { return PEBuilder::x86({"kernel32.dll"}); };
    // The builder contributes one section of its own, so 127 extra ones make the 128 that are
    // still accepted.
    auto withSections = [](uint32_t extra) {
        return [extra] {
            auto b = PEBuilder::x64();
            b.extraSections = extra;
            return b;
        };
    };
    // Skips the 4-byte PE signature to reach the machine field and leaves the optional header's
    // magic as it was. That is what produces the mismatched pairs.
    auto setMachine = [](uint16_t machine) { return [machine](PEImage& i) { i.put16(i.peOffset + 4, machine); }; };
    // Limits are tested from both sides where possible. A section header takes 40 bytes, so 128 of
    // them need 5120: a file ending exactly there passes and one byte less is refused. Counted
    // from the PE offset, 6 is the section count and 20 the optional header's size; 0x3C in the
    // file holds the PE offset itself.
    const std::vector<Case> cases{
        {"x86-64", x64, noDamage, Arch::x86_64},
        {"x86", x86, noDamage, Arch::x86},
        {"arm64", [] { return PEBuilder::arm64(); }, noDamage, Arch::arm64},
        {"x86 machine with PE32+", x64, setMachine(0x014C), std::nullopt},
        {"x86-64 machine with PE32", x86, setMachine(0x8664), std::nullopt},
        {"arm64 machine with PE32", x86, setMachine(0xAA64), std::nullopt},
        {"unknown machine", x64, setMachine(0x01C4), std::nullopt},
        {"ROM magic", x64, [](PEImage& i) { i.put16(i.optionalHeader, 0x107); }, std::nullopt},
        {"128 sections", withSections(127), noDamage, Arch::x86_64},
        {"129 sections", withSections(127), [](PEImage& i) { i.put16(i.peOffset + 6, 129); }, std::nullopt},
        {"no sections", x64, [](PEImage& i) { i.put16(i.peOffset + 6, 0); }, std::nullopt},
        {"section table cut short", withSections(127),
         [](PEImage& i) { i.bytes.resize(i.sectionTable + 40 * 128 - 1); }, std::nullopt},
        {"section table just fits", withSections(127), [](PEImage& i) { i.bytes.resize(i.sectionTable + 40 * 128); },
         Arch::x86_64},
        {"no MZ", x64, [](PEImage& i) { i.put16(0, 0x4D5A); }, std::nullopt},
        {"PE offset into the DOS header", x64, [](PEImage& i) { i.put32(0x3C, 60); }, std::nullopt},
        {"PE offset past the end", x64, [](PEImage& i) { i.put32(0x3C, 0xFFFFFFFF); }, std::nullopt},
        {"fewer than 26 bytes after the PE offset", x64,
         [](PEImage& i) {
             // Signature (4), file header (20) and magic (2) need 26 bytes. An offset of 175 in a
             // file of 200 leaves 25, one too few to read the magic.
             i.bytes.resize(200);
             i.put32(0x3C, 200 - 25);
         },
         std::nullopt},
        {"no PE signature", x64, [](PEImage& i) { i.put32(i.peOffset, 0x0000454E); }, std::nullopt},
        {"PE32 optional header of 95 bytes", x86, [](PEImage& i) { i.put16(i.peOffset + 20, 95); }, std::nullopt},
        {"PE32 optional header of 96 bytes", x86, [](PEImage& i) { i.put16(i.peOffset + 20, 96); }, Arch::x86},
        {"PE32+ optional header of 111 bytes", x64, [](PEImage& i) { i.put16(i.peOffset + 20, 111); }, std::nullopt},
        {"optional header of 4097 bytes", x64, [](PEImage& i) { i.put16(i.peOffset + 20, 4097); }, std::nullopt},
        {"63 bytes", x64, [](PEImage& i) { i.bytes.resize(63); }, std::nullopt},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = c.builder().build();
        c.damage(image);
        const auto file = image.writeTo(dir / "bin" / "Game.exe");
        if (c.expected) {
            EXPECT_EQ(WindowsExecutableHeader::architecture(file), *c.expected);
        } else {
            // Caught by hand because EXPECT_THROW would not let the failure's value and text be
            // compared.
            try {
                const auto found = WindowsExecutableHeader::architecture(file);
                ADD_FAILURE() << "accepted as " << toString(found);
            } catch (const Failure& failure) {
                // Whatever the damage was, the failure is the same, and it names the file without
                // its folder, bin.
                EXPECT_EQ(failure, Failure::invalid("Game.exe"));
                EXPECT_EQ(failure.description(),
                          "The architecture of Game.exe could not be verified from its Windows executable header.");
            }
        }
    }
}

// A .NET program's machine is x86 whatever it runs as; its runtime header says which process it
// gets. The import scanner reads the same answer.
TEST(WindowsExecutableHeader, ADotNetProgramRunsAsItsRuntimeHeaderAsks) {
    struct DotNetCase {
        const char* name;
        PEBuilder builder;
        std::function<void(PEImage&)> damage;
        Arch machine;
        std::optional<Arch> process; // none: refused
    };
    auto noDamage = [](PEImage&) {};
    // Points directory 14, the .NET runtime header, to a chosen place and size. The header's file
    // offset is turned into an address: with section data at file offset 0x400 loaded at 0x1000, a
    // header at 0x600 lies at 0x1200. The argument is then added, so 0x10000 pushes it out of the
    // section.
    auto directory = [](uint32_t rvaPastHeader, uint32_t size) {
        return [=](PEImage& i) {
            i.put32(i.directoryEntry(14), i.sectionRVA + (i.runtimeHeader - i.sectionRawOffset) + rvaPastHeader);
            i.put32(i.directoryEntry(14) + 4, size);
        };
    };
    auto x64 = PEBuilder::x64({"mscoree.dll"});
    x64.runtimeFlags = 0x1;
    // An x86 image becomes a 64-bit process only if flag 0x1 (IL only) is set and 0x2 (32-bit
    // required) is clear. So 0x20003 stays x86, while 0x20001 gives x86_64 because the preference
    // alone does not count. An absent directory, or one of size 0, means an ordinary x86 program;
    // one that is present but unreadable is refused. A count of 14 covers entries 0 to 13, which
    // leaves entry 14 out.
    const std::vector<DotNetCase> cases{
        {"AnyCPU: IL only", PEBuilder::dotNet(0x1), noDamage, Arch::x86, Arch::x86_64},
        {"IL only, 32-bit required", PEBuilder::dotNet(0x3), noDamage, Arch::x86, Arch::x86},
        {"prefer 32-bit: required and preferred", PEBuilder::dotNet(0x20003), noDamage, Arch::x86, Arch::x86},
        {"preferred alone", PEBuilder::dotNet(0x20001), noDamage, Arch::x86, Arch::x86_64},
        {"mixed code with IL (not IL only)", PEBuilder::dotNet(0x10), noDamage, Arch::x86, Arch::x86},
        {"no runtime header", PEBuilder::x86({"kernel32.dll"}), noDamage, Arch::x86, Arch::x86},
        {"64-bit .NET program", x64, noDamage, Arch::x86_64, Arch::x86_64},
        {"only 14 directories counted", PEBuilder::dotNet(0x1),
         [](PEImage& i) { i.put32(i.optionalHeader + 92, 14); }, Arch::x86, Arch::x86},
        {"directory with no size", PEBuilder::dotNet(0x1), [](PEImage& i) { i.put32(i.directoryEntry(14) + 4, 0); },
         Arch::x86, Arch::x86},
        {"runtime header shorter than 72 bytes", PEBuilder::dotNet(0x1), directory(0, 71), Arch::x86, std::nullopt},
        {"runtime header in no section", PEBuilder::dotNet(0x1), directory(0x10000, 72), Arch::x86, std::nullopt},
        {"flags past the section's file data", PEBuilder::dotNet(0x1),
         [](PEImage& i) {
             // The flags sit 16 bytes into the runtime header. Starting it 8 bytes before the end
             // of the section's data puts them 8 bytes past that end.
             i.put32(i.directoryEntry(14), i.sectionRVA + i.sectionRawSize - 8);
         },
         Arch::x86, std::nullopt},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = c.builder.build();
        c.damage(image);
        const auto file = image.writeTo(dir / "Tool.exe");
        // Must succeed even where the process architecture is refused, since a broken runtime
        // header does not change the declared machine.
        EXPECT_EQ(WindowsExecutableHeader::architecture(file), c.machine);
        if (c.process) {
            EXPECT_EQ(WindowsExecutableHeader::processArchitecture(file), *c.process);
            EXPECT_EQ(PEImportScanner::scan(file).architecture, *c.process);
        } else {
            EXPECT_THROW(WindowsExecutableHeader::processArchitecture(file), Failure);
        }
    }
}

TEST(WindowsExecutableHeader, NotARegularFileIsInvalid) {
    test::TempDir dir;
    fs::create_directories(dir / "Folder.exe");
    EXPECT_THROW(WindowsExecutableHeader::architecture(dir / "Folder.exe"), Failure);
    EXPECT_THROW(WindowsExecutableHeader::architecture(dir / "Missing.exe"), Failure);
    ASSERT_EQ(::mkfifo((dir / "Pipe.exe").c_str(), 0600), 0); // must not wait for a writer
    EXPECT_THROW(WindowsExecutableHeader::architecture(dir / "Pipe.exe"), Failure);

    // A link to a good executable reads as the executable.
    const auto real = PEBuilder::x64().build().writeTo(dir / "real.exe");
    fs::create_symlink(real, dir / "link.exe");
    EXPECT_EQ(WindowsExecutableHeader::architecture(dir / "link.exe"), Arch::x86_64);
}

TEST(WindowsExecutableArchitecture, IdsAreExact) {
    // Going through the full list makes a newly listed architecture fail here until its id can be
    // parsed back.
    for (auto architecture : allWindowsExecutableArchitectures)
        EXPECT_EQ(parseWindowsExecutableArchitecture(toString(architecture)), architecture);
    EXPECT_EQ(toString(Arch::x86_64), "x86_64");
    // Ids match by exact spelling: other letter case, common synonyms and a hyphen for the
    // underscore are all rejected.
    for (const char* unknown : {"X86", "amd64", "x86-64", ""})
        EXPECT_THROW(parseWindowsExecutableArchitecture(unknown), WindowsExecutableArchitectureError);
}

} // namespace
} // namespace kw
