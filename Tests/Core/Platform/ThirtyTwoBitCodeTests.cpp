// Whether the kernel runs 32-bit code: a tiny i386 program run from memory. Its answer must match
// what the kernel does with the same program started from a file, on machines that can and that
// cannot; and the program must be what a capable kernel runs, or every machine would answer no.

#include "Platform/ThirtyTwoBitCode.hpp"

#include "Foundation/ShellRunner.hpp"

#include "Support/MissingTool.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(ThirtyTwoBitCode, TheProbeIsAStaticI386ProgramThatExitsWith42) {
    for (const char* tool : {"/usr/bin/readelf", "/usr/bin/objdump"})
        if (!fs::exists(tool)) KW_SKIP_FOR_MISSING_TOOL(std::string(tool) + " (binutils) is not installed");
    test::TempDir dir{"ia32"};
    const std::string bytes{platform::thirtyTwoBitProbeProgram()};
    const fs::path program = dir.write("probe", bytes);

    const ShellResult header = ShellRunner::run("/usr/bin/readelf", {"-h", "-l", "-W", program.string()});
    ASSERT_TRUE(header.succeeded()) << header.output;
    for (const char* expected : {"ELF32", "EXEC (Executable file)", "Intel 80386", "Entry point address:               0x8048054",
                                 "LOAD           0x000000 0x08048000 0x08048000 0x00060 0x00060 R E 0x1000"})
        EXPECT_NE(header.output.find(expected), std::string::npos) << expected << "\n" << header.output;
    EXPECT_EQ(header.output.find("INTERP"), std::string::npos) << "the probe must need no 32-bit loader";

    const ShellResult code = ShellRunner::run(
        "/usr/bin/objdump", {"-D", "-b", "binary", "-m", "i386", "--start-address=0x54", program.string()});
    ASSERT_TRUE(code.succeeded()) << code.output;
    for (const char* expected : {"mov    $0x1,%eax", "mov    $0x2a,%ebx", "int    $0x80"})
        EXPECT_NE(code.output.find(expected), std::string::npos) << expected << "\n" << code.output;
}

TEST(ThirtyTwoBitCode, TheProbeAnswersAsTheKernelDoesForTheSameProgramInAFile) {
    test::TempDir dir{"ia32"};
    const fs::path program = dir.write("probe", std::string{platform::thirtyTwoBitProbeProgram()});
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    bool kernelRanIt = false;
    try {
        kernelRanIt = ShellRunner::run(program, {}, {.timeoutSeconds = 10.0}).exitCode == 42;
    } catch (const ShellError& refused) {
        // A kernel without IA-32 emulation: "Exec format error".
        EXPECT_EQ(refused.kind(), ShellError::Kind::launchFailed) << refused.what();
    }
    EXPECT_EQ(platform::runThirtyTwoBitProbe(), kernelRanIt);
    EXPECT_EQ(platform::thirtyTwoBitCodeRuns(), kernelRanIt);
}

} // namespace
} // namespace kw
