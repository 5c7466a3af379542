// quillshim under Wine: the command line it hands to the vendor's helper, the exit code it
// passes back, and its own failure codes.

#include "WrapperHarness.hpp"

#include <gtest/gtest.h>

namespace kw::test::windows {
namespace {

const std::string kWrapperFlags = "--rgsc-disable-windowless --disable-gpu --in-process-gpu";

class QuillshimTest : public WrapperSuite<QuillshimTest> {
public:
    static WrapperLayout layout() {
        return {"quillshim.exe", "Rockstar Games/Social Club", "SocialClubHelper.exe", "SocialClubHelper_real.exe",
                kWrapperFlags};
    }
};

TEST_F(QuillshimTest, PassesItsArgumentsOnFollowedByTheFlags) {
    expectCommandLines({
        {"no arguments", "\"{self}\"", "\"{child}\" {flags}"},
        {"quoted path with spaces, quoted argument", "\"{self}\" --a \"b c\"", "\"{child}\" --a \"b c\" {flags}"},
        {"spacing inside and after the tail kept", "\"{self}\"   x   y  ", "\"{child}\" x   y   {flags}"},
        {"only white space after the name", "\"{self}\" \t ", "\"{child}\" {flags}"},
        {"leading white space", " \t\"{self}\" a", "\"{child}\" a {flags}"},
        {"unquoted name ends at a tab", "SocialClubHelper.exe\t-a\t-b", "\"{child}\" -a\t-b {flags}"},
        {"unquoted name ends at a space", "SocialClubHelper.exe -a", "\"{child}\" -a {flags}"},
        {"argument right after the closing quote", "\"{self}\"x y", "\"{child}\" x y {flags}"},
        {"unterminated quote takes the rest", "\"{self} a b", "\"{child}\" {flags}"},
        {"a flag already present is added again", "\"{self}\" --disable-gpu", "\"{child}\" --disable-gpu {flags}"},
        {"format directives are plain text", "\"{self}\" %ls %n 100%", "\"{child}\" %ls %n 100% {flags}"},
    });
}

TEST_F(QuillshimTest, EndsWithTheHelpersExitCodeUnchanged) {
    expectExitCodesPassedOn({0u, 7u, 255u, 256u, 300u, 0xC0000005u});
}

TEST_F(QuillshimTest, OwnFailuresEndWithTheirErrorNumbers) {
    {
        SCOPED_TRACE("helper missing: the platform's file-not-found error, nothing started");
        const auto where = install(programPath("quillshim.exe"), false);
        const auto run = runWrapper(*session, where, expand("\"{self}\" a", where));
        EXPECT_EQ(run.exitCode, 2u) << run.runner.err;
        EXPECT_FALSE(where.recordedCommandLine());
    }

    // The helper's command line may hold at most 32 762 characters of path, tail and flags.
    const auto where = install();
    const std::string self = "\"" + windowsPath(where.wrapper) + "\" ";
    const size_t pathLength = windowsPath(where.helper).size();
    const size_t longestTail = 32762 - kWrapperFlags.size() - pathLength;
    {
        SCOPED_TRACE("longest tail");
        const std::string tail(longestTail, 'x');
        const auto run = runWrapper(*session, where, self + tail);
        EXPECT_EQ(run.exitCode, 0u) << run.runner.err;
        EXPECT_EQ(where.recordedCommandLine(), "\"" + windowsPath(where.helper) + "\" " + tail + " " + kWrapperFlags);
    }
    {
        SCOPED_TRACE("one character more: ERROR_FILENAME_EXCED_RANGE, nothing started");
        where.forgetRecord();
        const auto run = runWrapper(*session, where, self + std::string(longestTail + 1, 'x'));
        EXPECT_EQ(run.exitCode, 206u) << run.runner.err;
        EXPECT_FALSE(where.recordedCommandLine());
    }
}

// A build of quillshim whose chosen system call fails on request (see fault_seam.h).
TEST_F(QuillshimTest, FailedSystemCallsNeverReadAsSuccess) {
    struct Case {
        const char* fault;
        uint32_t expected;
        bool helperRuns;
    };
    const std::vector<Case> cases = {
        {"", 0, true},                 // the test build behaves when nothing fails
        {"wait", 1, true},             // the wait did not end with the helper signalled
        {"exitcode", 1, true},         // its exit code could not be read
        {"create-error-0", 1, false},  // a failure without an error number is still a failure
        {"create-error-300", 1, false} // error numbers above 255 become 1
    };
    const auto where = install(fixturePath("quillshim-faults.exe"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        where.forgetRecord();
        const auto run = runWrapper(*session, where, expand("\"{self}\" a", where), 0, {}, {{"KW_FAULT", c.fault}});
        EXPECT_EQ(run.exitCode, c.expected) << run.runner.err;
        EXPECT_EQ(where.recordedCommandLine().has_value(), c.helperRuns);
    }
}

} // namespace
} // namespace kw::test::windows
