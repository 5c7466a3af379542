/*
 * Checks host detection: finding Homebrew, counting free space, parsing version strings and
 * probing whether x86-64 code runs. Rules that can be isolated get fixed inputs, with small shell
 * scripts in a temporary folder standing in for the real tools. SystemInfo::current() and
 * rosettaAvailable() read the real machine, so their results are held against uname, a pattern or
 * a second call.
 */
#include "Setup/SetupPipeline.hpp"
#include "Foundation/SystemInfo.hpp"
#include "Platform/HostTranslation.hpp"
#include "Platform/OperatingSystemVersion.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <regex>

namespace fs = std::filesystem;
using namespace kw;

namespace {

// Sets the mode explicitly after writing, so a case can hold a valid script that differs from a
// usable one only by its missing execute bits.
fs::path script(const test::TempDir& dir, const std::string& name, const std::string& body, bool executable = true) {
    fs::path path = dir.write(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
    return path;
}

} // namespace

TEST(SystemInfo, BrewIsTheFirstExecutableCandidate) {
    test::TempDir dir;
    fs::path opt = script(dir, "opt/brew", "exit 0");
    fs::path usr = script(dir, "usr/brew", "exit 0");
    fs::path plain = script(dir, "plain/brew", "exit 0", false);
    fs::create_directories(dir / "folder" / "brew");
    fs::path missing = dir / "missing" / "brew";

    struct Case {
        std::vector<fs::path> candidates;
        std::optional<std::string> found;
    };
    std::vector<Case> cases{
        {{opt, usr}, opt.string()},
        {{plain, usr}, usr.string()},
        {{missing, dir / "folder" / "brew", usr}, usr.string()},
        {{missing, plain}, std::nullopt},
    };
    // List order decides among usable candidates. A folder named brew must be passed over although
    // folders normally carry execute bits, so looking at permissions alone is not enough.
    for (const Case& c : cases) EXPECT_EQ(SystemInfo::findBrew(c.candidates), c.found);
    EXPECT_EQ(SystemInfo::brewCandidates(),
              (std::vector<fs::path>{"/opt/homebrew/bin/brew", "/usr/local/bin/brew"}));
}

TEST(SystemInfo, FreeSpaceIsCountedInWholeGiB) {
    struct Case {
        std::optional<uint64_t> bytes;
        int64_t gib;
    };
    // Partial units are dropped, not rounded: 5'368'709'119 is one byte short of 5 GiB and gives
    // 4. An unknown size counts as 0.
    for (const Case& c : std::vector<Case>{{1'073'741'823, 0}, {1'073'741'824, 1}, {5'368'709'119, 4}, {std::nullopt, 0},
                                           {0, 0}})
        EXPECT_EQ(SystemInfo::wholeGiB(c.bytes), c.gib);
}

TEST(SystemInfo, VersionsAlwaysHaveThreeNumbers) {
    using V = platform::OperatingSystemVersion;
    struct Case {
        std::string text;
        std::optional<V> version;
    };
    // Absent parts become 0 and a suffix after the numbers is ignored, but text that does not
    // start with a number gives no version.
    std::vector<Case> cases{
        {"14.0", V{14, 0, 0}},         {"14", V{14, 0, 0}},      {"14.2.1", V{14, 2, 1}},
        {"6.1.0-13-amd64", V{6, 1, 0}}, {"6.18.44-fc", V{6, 18, 44}}, {"5.", V{5, 0, 0}},
        {"", std::nullopt},             {"abc", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::parseOperatingSystemVersion(c.text), c.version) << c.text;
}

TEST(SystemInfo, CurrentDescribesThisHost) {
    utsname name{};
    ASSERT_EQ(::uname(&name), 0);
    SystemInfo info = SystemInfo::current();
    EXPECT_EQ(info.architecture, name.machine);
    EXPECT_EQ(info.isAppleSilicon, info.architecture == "arm64");
    EXPECT_TRUE(std::regex_match(info.macOSVersion, std::regex(R"(\d+\.\d+\.\d+)"))) << info.macOSVersion;
    EXPECT_EQ(info.rosettaInstalled, info.architecture == "x86_64"); // x86-64 code runs natively here
    EXPECT_GE(info.freeDiskGB, 0);
}

TEST(HostTranslation, RosettaProbeIsTheArchToolsExitStatus) {
    test::TempDir dir;
    // The fake tool checks that it was asked to run true as x86-64.
    fs::path works = script(dir, "arch-ok", "[ \"$1\" = -x86_64 ] && [ \"$2\" = /usr/bin/true ] && exec \"$2\"; exit 9");
    fs::path fails = script(dir, "arch-fail", "echo 'Bad CPU type in executable'; exit 1");
    // On the right arguments the script's exec replaces the shell, so the probe sees the status of
    // true, 0; with others it falls through to exit 9.
    EXPECT_TRUE(platform::translationProbeSucceeds(works));
    EXPECT_FALSE(platform::translationProbeSucceeds(fails));
    // A tool that cannot be started must count as a plain "no", not as an exception.
    EXPECT_FALSE(platform::translationProbeSucceeds(dir / "absent-arch"));
    EXPECT_EQ(SetupPipeline::rosettaAvailable(), platform::x86_64CodeRuns());
}
