// cefshim under Wine: the command line it hands to Steam's web helper, the exit code it passes
// back, its failures and its optional trace.

#include "WrapperHarness.hpp"

#include <gtest/gtest.h>

namespace kw::test::windows {
namespace {

const std::string kFlags = "--no-sandbox --in-process-gpu --disable-gpu";

// The suite passes itself as the template argument, so the base reads layout() from it without a
// virtual call; layout() is public for that reason, while the log helpers below serve the tests
// alone.
class CefshimTest : public WrapperSuite<CefshimTest> {
public:
    static WrapperLayout layout() {
        return {"cefshim.exe", "Steam Files/bin/cef/cef.win7x64", "steamwebhelper.exe", "steamwebhelper_real.exe",
                kFlags};
    }

protected:
    // The log sits beside the installed wrapper and is appended to, so runs that share an install
    // share this file.
    static fs::path logFile(const WrapperInstall& where) { return where.folder / "wrapper-debug.log"; }

    // The trace of one run that reached the helper, with the C runtime's CR LF line ends.
    static std::string trace(const WrapperInstall& where, const std::string& tail, const std::string& invoking,
                             uint32_t exitCode) {
        // An empty tail still leaves a "forwarded args=" line. The exit code is printed as
        // unsigned decimal: 0xC0000005 would read 3221225477, not a negative number.
        return "[wrapper] self=" + windowsPath(where.wrapper) + "\r\n" + "[wrapper] real=" + windowsPath(where.helper) +
               "\r\n" + "[wrapper] forwarded args=" + tail + "\r\n" + "[wrapper] invoking: " + invoking + "\r\n" +
               "[wrapper] child exited with " + std::to_string(exitCode) + "\r\n";
    }
};

TEST_F(CefshimTest, PutsTheFlagsInFrontOfItsArguments) {
    // Only a space outside quotes ends the program name, and the run of spaces after it is
    // dropped. In "steamwebhelper.exe\t--type=gpu --x" the name therefore reaches up to the space
    // before --x, and --type=gpu is lost with it.
    expectCommandLines({
        {"no arguments: one space after the flags", "\"{self}\"", "\"{child}\" {flags} "},
        {"quoted path with spaces, quoted argument with spaces", "\"{self}\" --type=renderer \"--lang=en US\"",
         "\"{child}\" {flags} --type=renderer \"--lang=en US\""},
        {"spaces after the name skipped, the rest kept", "\"{self}\"    a  \tb ", "\"{child}\" {flags} a  \tb "},
        {"a tab does not end the name", "steamwebhelper.exe\t--type=gpu", "\"{child}\" {flags} "},
        {"a later space does", "steamwebhelper.exe\t--type=gpu --x", "\"{child}\" {flags} --x"},
        {"spaces inside quotes belong to the name", "\"C:\\a b\\steamwebhelper.exe\" x", "\"{child}\" {flags} x"},
        {"a flag already present stands twice", "\"{self}\" --disable-gpu", "\"{child}\" {flags} --disable-gpu"},
        {"format directives are plain text", "\"{self}\" %ls %n 100%", "\"{child}\" {flags} %ls %n 100%"},
    });
}

TEST_F(CefshimTest, EndsWithTheHelpersExitCodeUnchanged) {
    // 256 and 300 would come back as 0 and 44 if the code were cut to eight bits; 0xC0000005 has
    // the top bit set and would show a signed conversion.
    expectExitCodesPassedOn({0u, 1u, 255u, 256u, 300u, 0xC0000005u});
}

TEST_F(CefshimTest, TracesOnlyWhenAskedAndAppendsEachRun) {
    const auto where = install();
    // Unset, then set to an empty value: no log file.
    EXPECT_EQ(runWrapper(*session, where, expand("\"{self}\" a", where)).exitCode, 0u);
    EXPECT_EQ(runWrapper(*session, where, expand("\"{self}\" a", where), 0, {"--env", "CEFSHIM_DEBUG="}).exitCode, 0u);
    // This check has to precede the traced runs below, which create the file in the same install.
    EXPECT_FALSE(fs::exists(logFile(where)));

    const auto first = runWrapper(*session, where, expand("\"{self}\" --a \"b c\"", where), 5,
                                  {"--env", "CEFSHIM_DEBUG=1"});
    const auto second = runWrapper(*session, where, expand("\"{self}\"", where), 300, {"--env", "CEFSHIM_DEBUG=yes"});
    EXPECT_EQ(first.exitCode, 5u);
    EXPECT_EQ(second.exitCode, 300u);
    // Comparing the whole file proves that the second run appended, and that neither run wrote an
    // extra line.
    EXPECT_EQ(slurp(logFile(where)),
              trace(where, "--a \"b c\"", expand("\"{child}\" {flags} --a \"b c\"", where), 5) +
                  trace(where, "", expand("\"{child}\" {flags} ", where), 300));
}

TEST_F(CefshimTest, EveryOwnFailureEndsWithOne) {
    const auto where = install(programPath("cefshim.exe"), false);
    const auto run = runWrapper(*session, where, expand("\"{self}\" a", where), 0, {"--env", "CEFSHIM_DEBUG=1"});
    EXPECT_EQ(run.exitCode, 1u) << run.runner.err;
    const std::string log = slurp(logFile(where));
    EXPECT_NE(log.find("[wrapper] invoking: "), std::string::npos) << log;
    // 2 is ERROR_FILE_NOT_FOUND. The line ends on both sides make the match a complete line, so a
    // code such as 203 would not pass.
    EXPECT_NE(log.find("\r\n[wrapper] CreateProcessW failed: 2\r\n"), std::string::npos) << log;
}

// A build of cefshim whose chosen system call fails on request (see fault_seam.h). A helper
// that ended with 0 must not be reported when its end could not be confirmed.
TEST_F(CefshimTest, AFailedWaitOrExitCodeReadIsAFailure) {
    struct Case {
        const char* fault;
        uint32_t expected;
        const char* lastTrace;
    };
    // The empty fault is the control: the same build must pass on 0 when nothing fails, which ties
    // each 1 to its fault.
    const std::vector<Case> cases = {
        {"", 0, "[wrapper] child exited with 0\r\n"},
        {"wait", 1, "[wrapper] WaitForSingleObject failed: 6\r\n"},
        {"exitcode", 1, "[wrapper] GetExitCodeProcess failed: 5\r\n"},
    };
    const auto where = install(fixturePath("cefshim-faults.exe"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The cases share one install, so an old trace would otherwise stay in front of the new
        // one. Removing a file that is absent, as on the first pass, is no error.
        fs::remove(logFile(where));
        const auto run = runWrapper(*session, where, expand("\"{self}\" a", where), 0, {"--env", "CEFSHIM_DEBUG=1"},
                                    {{"KW_FAULT", c.fault}});
        EXPECT_EQ(run.exitCode, c.expected) << run.runner.err;
        const std::string log = slurp(logFile(where));
        const std::string last = c.lastTrace;
        // Guards the unsigned subtraction below: with a log shorter than the expected line it
        // would wrap, and substr would throw.
        ASSERT_GE(log.size(), last.size());
        EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    }
}

} // namespace
} // namespace kw::test::windows
