/*
 * Checks how Wine installations are found, validated, compared and asked for their version.
 * Discovery first lists candidate bin folders, those under the support folder's Runtime folder
 * ahead of a fixed list, and then keeps the ones that hold a runnable Wine program; locate() gives
 * the first of these. The discovery tests therefore fix the order of the list as much as its
 * contents. Each of them works in a temporary support root, which has to exist before the
 * candidates are asked for, and the version tests run a fake Wine program that gives prepared
 * answers.
 */
#include "Foundation/Brand.hpp"
#include "Foundation/DecodingError.hpp"
#include "Wine/WineRuntime.hpp"

#include "Support/FakeWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;
using kw::WineRuntime;
using Kind = kw::WineRuntime::Kind;

namespace {

using Candidates = std::vector<std::pair<Kind, fs::path>>;

// The order is part of the expectation, since the callers compare whole vectors. HOME is read on
// every call, and without it the last path starts at the root folder.
Candidates fixedCandidates() {
    const char* home = std::getenv("HOME");
    return {
        {Kind::wine, "/Applications/Wine Devel.app/Contents/Resources/wine/bin"},
        {Kind::wine, "/Applications/Wine Staging.app/Contents/Resources/wine/bin"},
        {Kind::wine, "/Applications/Wine Stable.app/Contents/Resources/wine/bin"},
        {Kind::gptk, "/Applications/Game Porting Toolkit.app/Contents/Resources/wine/bin"},
        {Kind::crossover, fs::path(home ? home : "/") / "Library/Application Support/org.winefrontend.app/Libraries/Wine/bin"},
    };
}

// The candidates that come from the support folder's Runtime folder, as names relative to it.
std::vector<std::string> runtimeCandidates(const fs::path& runtimeFolder) {
    std::vector<std::string> out;
    for (const auto& [kind, dir] : WineRuntime::defaultCandidateBinDirs()) {
        // A path outside the Runtime folder, such as the ones under /Applications, comes out with
        // a leading ".." and is skipped; the order of the rest is kept.
        auto rel = dir.lexically_relative(runtimeFolder).string();
        if (rel.rfind("..", 0) == 0) continue;
        // X marks the crossover kind, W any other, so the short names still show which kind a
        // folder is listed under.
        out.push_back((kind == Kind::crossover ? "X " : "W ") + rel);
    }
    return out;
}

void makeExecutable(const fs::path& file, const std::string& body = "#!/bin/sh\nexit 0\n") {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the body is on disk before the
    // permissions change.
    std::ofstream(file) << body;
    fs::permissions(file, fs::perms::owner_all);
}

} // namespace

// Matching is exact: a different case, a trailing space or a shortened name is refused.
// wineRuntimeKindFromRawValue reports that with an empty optional, parseWineRuntimeKind by
// throwing.
TEST(WineRuntimeKind, RawValuesRoundTripAndUnknownTextIsRefused) {
    EXPECT_EQ(kw::toString(Kind::crossover), "Legacy compatibility runtime (user-installed)");
    EXPECT_EQ(kw::toString(Kind::gptk), "Game Porting Toolkit (user-installed)");
    EXPECT_EQ(kw::toString(Kind::wine), "Wine");
    for (Kind kind : {Kind::crossover, Kind::gptk, Kind::wine})
        EXPECT_EQ(kw::parseWineRuntimeKind(kw::toString(kind)), kind);
    for (const char* bad : {"wine", "Wine ", "", "Game Porting Toolkit"}) {
        EXPECT_FALSE(kw::wineRuntimeKindFromRawValue(bad).has_value()) << bad;
        EXPECT_THROW(kw::parseWineRuntimeKind(bad), kw::DecodingError) << bad;
    }
}

TEST(WineRuntimeDiscovery, WithoutRuntimeFolderOnlyTheFixedCandidates) {
    kw::test::TempSupportRoot root;
    EXPECT_EQ(WineRuntime::defaultCandidateBinDirs(), fixedCandidates());
}

TEST(WineRuntimeDiscovery, OrdersEntriesBundlesFirstThenEachEntryWithItsApplications) {
    kw::test::TempSupportRoot root;
    const fs::path rt = root / "Runtime";
    fs::create_directories(rt / "engine-a");
    fs::create_directories(rt / "engine-b/Runner.app");
    // Neither this file nor the .staging folder below may show up in the list, as names with a
    // leading dot are passed over.
    root.dir().write("Runtime/.lock", "");
    fs::create_directories(rt / ".staging");

    EXPECT_EQ(runtimeCandidates(rt), (std::vector<std::string>{
                                         "X engine-b/wswine.bundle/bin",
                                         "X engine-a/wswine.bundle/bin",
                                         "W engine-b/bin",
                                         "W engine-b/Contents/Resources/wine/bin",
                                         "W engine-b/Runner.app/Contents/Resources/wine/bin",
                                         "W engine-a/bin",
                                         "W engine-a/Contents/Resources/wine/bin",
                                     }));
    auto all = WineRuntime::defaultCandidateBinDirs();
    // Two bundle paths, three paths for engine-b with its application, two for engine-a and the
    // five fixed ones make 12.
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(Candidates(all.end() - 5, all.end()), fixedCandidates());
}

// Lower-case letters have higher byte values than capitals, so the descending order of entries
// puts alpha before Zeta, and the ascending order of applications puts B.app and Caps.APP before
// a.app. The .app ending is matched in any case.
TEST(WineRuntimeDiscovery, NameOrderIsByteOrderDescendingAndApplicationsAscending) {
    kw::test::TempSupportRoot root;
    const fs::path rt = root / "Runtime";
    fs::create_directories(rt / "Zeta");
    fs::create_directories(rt / "alpha/B.app");
    fs::create_directories(rt / "alpha/a.app");
    fs::create_directories(rt / "alpha/Caps.APP");
    // Inside an entry only real folders count as applications: this file and the link made below
    // are both missing from the expected list.
    root.dir().write("Runtime/alpha/file.app", "not a folder");
    fs::create_directories(rt / "elsewhere.app");
    fs::create_directory_symlink(rt / "elsewhere.app", rt / "alpha/link.app");
    root.dir().write("Runtime/plain-file", "entries need not be folders");

    EXPECT_EQ(runtimeCandidates(rt), (std::vector<std::string>{
                                         "X plain-file/wswine.bundle/bin",
                                         "X elsewhere.app/wswine.bundle/bin",
                                         "X alpha/wswine.bundle/bin",
                                         "X Zeta/wswine.bundle/bin",
                                         "W plain-file/bin",
                                         "W plain-file/Contents/Resources/wine/bin",
                                         "W elsewhere.app/bin",
                                         "W elsewhere.app/Contents/Resources/wine/bin",
                                         "W alpha/bin",
                                         "W alpha/Contents/Resources/wine/bin",
                                         "W alpha/B.app/Contents/Resources/wine/bin",
                                         "W alpha/Caps.APP/Contents/Resources/wine/bin",
                                         "W alpha/a.app/Contents/Resources/wine/bin",
                                         "W Zeta/bin",
                                         "W Zeta/Contents/Resources/wine/bin",
                                     }));
}

// The raw bytes would sort the other way: the decomposed name starts with e (0x65), below z
// (0x7A), and would come second in descending order. Composed, it starts with 0xC3 and comes
// first. The path handed back keeps the spelling found on disk.
TEST(WineRuntimeDiscovery, NamesCompareInComposedForm) {
    kw::test::TempSupportRoot root;
    const fs::path rt = root / "Runtime";
    const std::string decomposed = "e\xCC\x81x"; // "éx" as e + combining acute: U+00E9 once composed
    fs::create_directories(rt / "z");
    fs::create_directories(rt / decomposed);
    auto names = runtimeCandidates(rt);
    // Each of the two entries gives one bundle path and two plain ones.
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], "X " + decomposed + "/wswine.bundle/bin");
    EXPECT_EQ(names[1], "X z/wswine.bundle/bin");
}

// Plain descending order would put the longer name with .previous ahead of the engine's own, so
// the current engine needs a rule of its own to come first.
TEST(WineRuntimeDiscovery, CurrentEngineWinsOverItsRollbackSlot) {
    kw::test::TempSupportRoot root;
    const fs::path rt = root / "Runtime";
    const std::string engine = kw::Brand::engineName;
    makeExecutable(rt / engine / "bin/wine");
    makeExecutable(rt / (engine + ".previous") / "bin/wine");
    fs::create_directories(rt / "Aaa");

    auto names = runtimeCandidates(rt);
    ASSERT_EQ(names.size(), 9u);
    // Indexes 0 to 2 are the bundle paths of the three entries; after them each entry takes two
    // places, which puts their bin folders at 3, 5 and 7.
    EXPECT_EQ(names[3], "W " + engine + "/bin");
    EXPECT_EQ(names[5], "W " + engine + ".previous/bin");
    EXPECT_EQ(names[7], "W Aaa/bin");

    // The bundle paths come earlier in the list but hold no program, so locate() passes over them.
    auto located = WineRuntime::locate();
    ASSERT_TRUE(located.has_value());
    EXPECT_EQ(located->binDirectory, rt / engine / "bin");
    EXPECT_EQ(located->kind, Kind::wine);

    // With only the rollback slot left, it is still found.
    fs::remove_all(rt / engine);
    ASSERT_TRUE(WineRuntime::locate().has_value());
    EXPECT_EQ(WineRuntime::locate()->binDirectory, rt / (engine + ".previous") / "bin");
}

// Although aa sorts after zz, its bundle is listed before any plain bin folder and so wins.
TEST(WineRuntimeDiscovery, WswineBundleOfAnyEntryWinsAndDuplicatesAreKept) {
    kw::test::TempSupportRoot root;
    const fs::path rt = root / "Runtime";
    makeExecutable(rt / "zz/bin/wine");
    makeExecutable(rt / "aa/wswine.bundle/bin/wine64");
    // A linked folder directly under Runtime is used as an entry, unlike a linked application
    // inside one. Its longer name sorts first in descending order.
    fs::create_directory_symlink(rt / "zz", rt / "zz-link");

    auto all = WineRuntime::allCandidates();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (WineRuntime{Kind::crossover, rt / "aa/wswine.bundle/bin", rt / "aa/wswine.bundle/bin/wine64"}));
    // The same installation through a link is a different runtime value.
    EXPECT_EQ(all[1].binDirectory, rt / "zz-link/bin");
    EXPECT_EQ(all[2].binDirectory, rt / "zz/bin");
    EXPECT_NE(all[1], all[2]);
    EXPECT_EQ(WineRuntime::locate(), all[0]);
}

// The steps build on one bin folder, each changing one thing: no folder, a wine that cannot be
// executed, a usable wine, then wine64 beside it. The kind is not detected here but taken over
// from the caller.
TEST(WineRuntime, RuntimeInBinDirPrefersWine64AndNeedsAnExecutable) {
    kw::test::TempDir dir;
    const fs::path bin = dir / "bin";
    EXPECT_FALSE(WineRuntime::runtime(bin, Kind::wine).has_value());

    dir.write("bin/wine", "#!/bin/sh\n"); // not executable
    EXPECT_FALSE(WineRuntime::runtime(bin, Kind::wine).has_value());

    fs::permissions(bin / "wine", fs::perms::owner_all);
    EXPECT_EQ(WineRuntime::runtime(bin, Kind::gptk), (WineRuntime{Kind::gptk, bin, bin / "wine"}));

    // Folders usually carry execute bits too, so a check of the permission alone would accept this
    // one.
    fs::create_directories(bin / "wine64"); // a folder is not a program
    EXPECT_EQ(WineRuntime::runtime(bin, Kind::wine)->wineBinary, bin / "wine");
    // The folder must be removed before makeExecutable can write a file of that name.
    fs::remove(bin / "wine64");
    makeExecutable(bin / "wine64");
    EXPECT_EQ(WineRuntime::runtime(bin, Kind::wine)->wineBinary, bin / "wine64");

    // A missing wineserver does not stop the runtime from being found; only wineserverBinary()
    // comes back empty, and it stays so until the file is executable.
    EXPECT_FALSE(WineRuntime::runtime(bin, Kind::wine)->wineserverBinary().has_value());
    dir.write("bin/wineserver", "");
    EXPECT_FALSE(WineRuntime::runtime(bin, Kind::wine)->wineserverBinary().has_value());
    fs::permissions(bin / "wineserver", fs::perms::owner_all);
    EXPECT_EQ(WineRuntime::runtime(bin, Kind::wine)->wineserverBinary(), bin / "wineserver");
}

TEST(WineRuntime, EqualityComparesKindAndTextOfBothPaths) {
    WineRuntime a{Kind::wine, "/r/bin", "/r/bin/wine"};
    EXPECT_EQ(a, (WineRuntime{Kind::wine, "/r/bin", "/r/bin/wine"}));
    EXPECT_NE(a, (WineRuntime{Kind::crossover, "/r/bin", "/r/bin/wine"}));
    EXPECT_NE(a, (WineRuntime{Kind::wine, "/r/bin/", "/r/bin/wine"}));
    // std::filesystem::path treats /r//bin and /r/bin as equal, so this holds only because the
    // text of the paths is compared.
    EXPECT_NE(a, (WineRuntime{Kind::wine, "/r//bin", "/r/bin/wine"}));
    EXPECT_NE(a, (WineRuntime{Kind::wine, "/r/bin", "/r/bin/wine64"}));
}

TEST(WineRuntime, CrossOverDerivedMarkers) {
    kw::test::TempDir dir;
    EXPECT_FALSE(WineRuntime::isCrossOverDerived(dir / "missing"));
    EXPECT_FALSE(WineRuntime::isCrossOverDerived(dir.path()));
    dir.write("wine", "");
    EXPECT_FALSE(WineRuntime::isCrossOverDerived(dir.path()));
    for (const char* marker : {"cxbottle", "cxntlm_auth", "cxps2pdf", "wineloader"}) {
        // A fresh folder for each marker shows that any single one is enough.
        kw::test::TempDir one;
        one.write(marker, ""); // not executable: presence is enough
        EXPECT_TRUE(WineRuntime::isCrossOverDerived(one.path())) << marker;
    }
    kw::test::TempDir folder;
    // The marker may even be a folder, since only the name has to exist.
    fs::create_directories(folder / "cxbottle");
    EXPECT_TRUE(WineRuntime::isCrossOverDerived(folder.path()));
}

// Whitespace is cut from both ends, carriage returns included, and the exit status is ignored: the
// second case ends with 3 and still gives wine-9.1. Empty output gives an empty version, not
// "unknown".
TEST(WineRuntimeVersion, TrimmedOutputWhateverTheExitStatus) {
    kw::test::FakeWineRuntime fake;
    struct Case {
        std::string output;
        int exitCode;
        std::string expected;
    } cases[] = {
        {"wine-8.0 (Debian 8.0~repack-4)\n\n\n", 0, "wine-8.0 (Debian 8.0~repack-4)"},
        {"  \n wine-9.1\r\n", 3, "wine-9.1"},
        {"", 0, ""},
        {"\n\n", 1, ""},
    };
    for (const auto& c : cases) {
        fake.setWineAnswer({c.exitCode, c.output, 0});
        EXPECT_EQ(fake.runtime().version(), c.expected) << c.output;
    }
    // The one fake answers all the cases and records its calls, so the last record belongs to the
    // last case.
    auto calls = fake.calls("wine");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().arguments, std::vector<std::string>{"--version"});
    // The application's own environment: no Wine prefix is set up for this run.
    EXPECT_EQ(calls.back().environment.count("WINEPREFIX"), std::getenv("WINEPREFIX") ? 1u : 0u);
    EXPECT_EQ(calls.back().environment.count("WINEDLLOVERRIDES"), std::getenv("WINEDLLOVERRIDES") ? 1u : 0u);
}

TEST(WineRuntimeVersion, UnknownWhenTheProgramCannotStartOrHangs) {
    WineRuntime missing{Kind::wine, "/nonexistent/bin", "/nonexistent/bin/wine"};
    EXPECT_EQ(missing.version(), "unknown");

    kw::test::FakeWineRuntime fake;
    // The prepared answer holds a proper version line and exit code 0, but it is held back past
    // the limit of 0.3 given to version(), so none of it is used.
    fake.setWineAnswer({0, "wine-1.0\n", 30});
    EXPECT_EQ(fake.runtime().version(0.3), "unknown");
}
