// The Windows helper programs must run in any bottle: they may import only KERNEL32, USER32
// (paneprobe) and the C runtime, and must carry the subsystem they are meant for.

#include "WineSession.hpp"
#include "Support/MissingTool.hpp"

#include "Foundation/ShellRunner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace kw::test::windows {
namespace {

const fs::path kObjdump = "/usr/bin/x86_64-w64-mingw32-objdump";

// Filled from the text objdump prints. A field with no matching line stays empty, which then fails
// the checks in the test.
struct Headers {
    std::set<std::string> dlls; // lower case
    std::string subsystem;      // "Windows GUI" or "Windows CUI"
};

Headers readHeaders(const fs::path& program) {
    const auto result = ShellRunner::run(kObjdump, {"-p", program.string()}, {.timeoutSeconds = 60.0});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    Headers headers;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (const auto at = line.find("DLL Name: "); at != std::string::npos) {
            // "DLL Name: " is 10 characters long, so the name starts right after it.
            std::string name = line.substr(at + 10);
            // DLL names are not case-sensitive on Windows, so KERNEL32.dll and kernel32.dll must
            // count as one. The unsigned char parameter keeps tolower defined for bytes above 127.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            headers.dlls.insert(name);
        } else if (line.rfind("Subsystem", 0) == 0) {
            // Takes the text between the parentheses: a line ending in "(Windows CUI)" gives
            // "Windows CUI". Only lines that begin with "Subsystem" get here, so
            // MajorSubsystemVersion is not mistaken for it.
            const auto open = line.find('(');
            const auto close = line.find(')');
            if (open != std::string::npos && close != std::string::npos)
                headers.subsystem = line.substr(open + 1, close - open - 1);
        }
    }
    return headers;
}

// The C runtime is either msvcrt.dll or a set of DLLs sharing one prefix, so the second test looks
// only at the start of the name.
bool isCRuntime(const std::string& dll) { return dll == "msvcrt.dll" || dll.rfind("api-ms-win-crt-", 0) == 0; }

TEST(WindowsProgramImports, OnlyTheWindowsApiAndTheCRuntime) {
    if (auto why = unavailableReason(false))
        KW_SKIP_FOR_MISSING_TOOL(*why);
    if (!fs::exists(kObjdump))
        KW_SKIP_FOR_MISSING_TOOL("mingw-w64 binutils are not installed");

    struct Case {
        const char* program;
        bool user32;
        const char* subsystem;
    };
    for (const Case& c : {Case{"paneprobe.exe", true, "Windows CUI"}, Case{"quillshim.exe", false, "Windows GUI"},
                          Case{"cefshim.exe", false, "Windows GUI"}}) {
        SCOPED_TRACE(c.program);
        const auto headers = readHeaders(programPath(c.program));
        EXPECT_EQ(headers.subsystem, c.subsystem);
        EXPECT_TRUE(headers.dlls.count("kernel32.dll"));
        // Checks both directions: paneprobe must import USER32 and the two shims must not. The
        // loop below accepts USER32 for any program, so this line is what forbids it to the shims.
        EXPECT_EQ(headers.dlls.count("user32.dll") == 1, c.user32);
        EXPECT_TRUE(std::any_of(headers.dlls.begin(), headers.dlls.end(), isCRuntime));
        for (const auto& dll : headers.dlls)
            EXPECT_TRUE(dll == "kernel32.dll" || dll == "user32.dll" || isCRuntime(dll)) << dll;
    }
}

} // namespace
} // namespace kw::test::windows
