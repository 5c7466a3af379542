/*
 * Checks the texts of the install methods, the rule for plain file names and the Homebrew route,
 * without a real Homebrew. BrewFixture writes a shell script and passes it as brewPath; the script
 * logs its arguments and ends with the exit codes given to the constructor. The tests then compare
 * the log, the reported lines and the returned runtime or error. What counts as installed
 * afterwards comes from the toolkitCandidates callback, so a test can let brew succeed and still
 * find no toolkit.
 */
#include "Bottles/RuntimeInstaller.hpp"
#include "Foundation/DecodingError.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(RuntimeInstallerTests, MethodTexts) {
    EXPECT_EQ(RuntimeInstaller::toString(RuntimeInstaller::Method::gptk), "gptk");
    EXPECT_EQ(RuntimeInstaller::toString(RuntimeInstaller::Method::wineTarball), "wine-devel");
    EXPECT_EQ(RuntimeInstaller::method("wine-devel"), RuntimeInstaller::Method::wineTarball);
    EXPECT_EQ(RuntimeInstaller::method("gptk"), RuntimeInstaller::Method::gptk);
    // Matching is exact. For an unknown text method() gives an empty optional, while parseMethod()
    // throws, even for a known name in other letter case.
    EXPECT_EQ(RuntimeInstaller::method("wine-stable"), std::nullopt);
    EXPECT_THROW(RuntimeInstaller::parseMethod("GPTK"), DecodingError);
}

TEST(RuntimeInstallerTests, OnlyPlainFileNamesAreAccepted) {
    // The string with a NUL is built with its length, 3, because a plain literal would end at the
    // NUL and become "a", which is a valid name. The last two rows cover control characters: a
    // line feed and DEL.
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"wine-devel-9.9-osx64.tar.xz", true}, {"v9.9", true}, {"9.9 (beta)", true},
        {"", false}, {".", false}, {"..", false}, {"../x", false}, {"a/b", false}, {"/etc", false},
        {"a\\b", false}, {std::string("a\0b", 3), false}, {"a\nb", false}, {"a\x7f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RuntimeInstaller::isPlainFileName(c.name), c.plain) << c.name;
}

// Homebrew stand-in: records its arguments and exits with the codes the test chose.
struct BrewFixture {
    test::TempSupportRoot support{"brew"};
    TempDir dir{"brew"};
    RuntimeInstaller::Services services;
    std::vector<std::string> lines;
    RuntimeInstaller::LineHandler onLine = [this](const std::string& line) { lines.push_back(line); };
    // The tests create nothing at this path; it is a value that the install is expected to hand
    // back unchanged.
    WineRuntime toolkit{WineRuntime::Kind::gptk, "/Applications/Game Porting Toolkit.app/Contents/Resources/wine/bin",
                        "/Applications/Game Porting Toolkit.app/Contents/Resources/wine/bin/wine64"};

    BrewFixture(int tapCode, int installCode) {
        const fs::path brew = dir / "brew";
        // The script appends one line per call, so the log keeps the order of the commands. The
        // temporary stream closes at the end of the statement, before the script can be run.
        std::ofstream(brew) << "#!/bin/sh\necho \"$*\" >> '" << (dir / "calls").string() << "'\n"
                            << "case \"$1\" in\n  tap) echo 'tap output'; exit " << tapCode << " ;;\n"
                            << "  install) echo 'install output'; exit " << installCode << " ;;\nesac\n";
        fs::permissions(brew, fs::perms::owner_all);
        services.brewPath = brew;
        services.xattrTool = dir / "no-xattr-here";
        services.toolkitCandidates = [this] { return std::vector<WineRuntime>{toolkit}; };
    }
    std::string calls() const { return test::slurp(dir / "calls"); }
    // Compares whole lines, so a text that is only part of a reported line does not count.
    bool said(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST(RuntimeInstallerTests, BrewRouteReturnsTheToolkitItInstalled) {
    BrewFixture f(1, 0); // a failed tap does not stop the install on its own
    EXPECT_EQ(RuntimeInstaller::install(RuntimeInstaller::Method::gptk, f.onLine, f.services), f.toolkit);
    // The log proves the order as well as the arguments: the tap comes first, and the install
    // follows although the tap exited with 1.
    EXPECT_EQ(f.calls(), "tap quenby/wine\ninstall --cask quenby/wine/game-porting-toolkit\n");
    EXPECT_TRUE(f.said("==> Installing Game Porting Toolkit cask (user-initiated, Apple license applies)"));
    EXPECT_TRUE(f.said("install output"));
    bool logged = false;
    // The rest of the log's name is not known here, so each entry is tested for its prefix; rfind
    // with position 0 can match only at the start.
    for (const auto& entry : fs::directory_iterator(f.support / "Logs"))
        logged |= entry.path().filename().string().rfind("gptk-install-", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST(RuntimeInstallerTests, FailedCaskInstallIsAFailure) {
    BrewFixture f(0, 1);
    try {
        RuntimeInstaller::install(RuntimeInstaller::Method::gptk, f.onLine, f.services);
        FAIL() << "a failed brew install counted as success";
    } catch (const RuntimeInstallerError& error) {
        EXPECT_EQ(error.kind(), RuntimeInstallerError::Kind::brewFailed);
        EXPECT_EQ(error.code(), 1);
        // Only the install step's output is quoted; the script's "tap output" must not appear.
        EXPECT_EQ(error.description(),
                  "brew exited with code 1 while installing the Game Porting Toolkit. Output:\ninstall output\n");
    }
    EXPECT_TRUE(f.said("brew exited with code 1"));
}

TEST(RuntimeInstallerTests, BrewRouteWithoutTheToolkitAfterwardsFails) {
    BrewFixture f(0, 0);
    // Both brew commands succeed, but the one candidate is of kind wine. A clean exit is not
    // enough: a runtime of kind gptk has to be there afterwards.
    f.services.toolkitCandidates = [] {
        return std::vector<WineRuntime>{{WineRuntime::Kind::wine, "/opt/wine/bin", "/opt/wine/bin/wine"}};
    };
    try {
        RuntimeInstaller::install(RuntimeInstaller::Method::gptk, f.onLine, f.services);
        FAIL() << "returned a runtime it did not install";
    } catch (const RuntimeInstallerError& error) {
        EXPECT_EQ(error.description(), "Install finished but no Wine runtime was found afterwards.");
    }
}

TEST(RuntimeInstallerTests, NoHomebrewRunsNothing) {
    BrewFixture f(0, 0);
    f.services.brewPath = f.dir / "absent-brew";
    try {
        RuntimeInstaller::installGPTKViaBrew(f.onLine, f.services);
        FAIL() << "expected brewMissing";
    } catch (const RuntimeInstallerError& error) {
        EXPECT_EQ(error.kind(), RuntimeInstallerError::Kind::brewMissing);
        EXPECT_EQ(error.description(), "Homebrew is required for this install method (https://brew.sh).");
    }
    EXPECT_TRUE(f.lines.empty());
    // The working script still lies in the same folder and creates this file on its first call, so
    // its absence shows that it was not run in place of the absent one.
    EXPECT_FALSE(fs::exists(f.dir / "calls"));
}

} // namespace
} // namespace kw
