/*
 * Exercises the step that turns an imported toolkit and a list of executable names into a route
 * holding paths, environment variables, file digests and a fingerprint. The fixture first writes a
 * complete toolkit tree and a current.json record under a temporary support root; resolve then
 * gets only the names, so the tests steer it by editing the record or the files on disk. Refusals
 * arrive as thrown RouteError values, which failure() catches so that they can be compared with
 * ==. A route taken before an edit is kept in some tests to show that isCurrent notices the
 * change.
 */
#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/UserD3DMetalRoute.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kw {
namespace {

namespace fs = std::filesystem;
using RouteError = UserD3DMetalRoute::RouteError;

struct UserD3DMetalRouteTest : ::testing::Test {
    test::TempSupportRoot root;
    // Built from root, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path lib = root / "GPTK/3.0/lib";

    void SetUp() override {
        // Each file holds its own relative path as content, so all digests differ and a test can
        // compute the expected one from the path alone.
        for (const auto& relative : UserD3DMetalRoute::verifiedFiles()) root.dir().write("GPTK/3.0/lib/" + relative, "bytes of " + relative);
        writeRecord(lib);
    }
    // Replaces the record without creating libDir or checking it, which lets tests point the
    // record at foreign, linked or nonexistent folders.
    void writeRecord(const fs::path& libDir) {
        const nlohmann::json json{{"version", "3.0"},           {"importedAt", "2026-01-05T10:20:30Z"},
                                  {"licenseAcceptedAt", "now"}, {"sourceDMGName", "gptk.dmg"},
                                  {"libDir", libDir.string()},  {"hasWindowsDLLs", true}};
        root.dir().write("GPTK/current.json", json.dump());
    }
    RouteError failure(const std::vector<std::string>& names) {
        try {
            UserD3DMetalRoute::resolve(names);
        } catch (const RouteError& error) {
            return error;
        }
        // FAIL() returns void and cannot be used in a function with a result. The value returned
        // below is only a filler; the recorded failure still fails a test that expected
        // notImported.
        ADD_FAILURE() << "resolved";
        return RouteError::notImported();
    }
    RouteError missing(const std::string& relative) {
        return RouteError::invalidImport(relative + " is missing, empty, or escapes the imported toolkit");
    }
};

TEST_F(UserD3DMetalRouteTest, ResolvesTheImportIntoEnvironmentDigestsAndFingerprint) {
    // Surrounding whitespace is trimmed, including U+3000 before launcher.EXE and U+00A0 after it.
    // GAME.exe equals Game.exe when case is ignored, so it is dropped and the first spelling
    // stays.
    const auto route = UserD3DMetalRoute::resolve({"  Game.exe\n", "\xE3\x80\x80launcher.EXE\xC2\xA0", "GAME.exe"});
    EXPECT_EQ(route.version, "3.0");
    EXPECT_EQ(route.executables, (std::vector<std::string>{"Game.exe", "launcher.EXE"}));
    EXPECT_EQ(route.importedLib, lib);
    EXPECT_EQ(route.trustedLibraryPaths, std::vector<fs::path>{lib / "external"});
    EXPECT_EQ(route.trustedEnvironment,
              (std::map<std::string, std::string>{
                  {"HALVORN_D3DMETAL_DLL_PATH", (lib / "wine").string()},
                  {"HALVORN_D3DMETAL_EXES", "Game.exe,launcher.EXE"},
                  {"CX_APPLEGPTK_LIBD3DSHARED_PATH", (lib / "external/libd3dshared.dylib").string()},
                  {"D3DMETAL_FRAMEWORK_PATH", (lib / "external/D3DMetal.framework/D3DMetal").string()},
                  {"ROSETTA_ADVERTISE_AVX", "1"},
              }));
    ASSERT_EQ(route.fileHashes.size(), 10u);
    EXPECT_EQ(route.fileHashes.at("wine/x86_64-unix/dxgi.so"), sha256::hex("bytes of wine/x86_64-unix/dxgi.so"));

    // The fingerprint covers schema, version, library, names and every digest, in key order.
    std::string lines = "schema=1\nversion=3.0\nlib=" + lib.string() + "\nexecutables=Game.exe,launcher.EXE";
    // Written out in the byte order of the keys, since the digest depends on it: D3DMetal precedes
    // libd3dshared because 'D' sorts before 'l', and unix precedes windows.
    for (const char* file : {"external/D3DMetal.framework/D3DMetal", "external/libd3dshared.dylib",
                             "wine/x86_64-unix/d3d10.so", "wine/x86_64-unix/d3d11.so", "wine/x86_64-unix/d3d12.so",
                             "wine/x86_64-unix/dxgi.so", "wine/x86_64-windows/d3d10.dll", "wine/x86_64-windows/d3d11.dll",
                             "wine/x86_64-windows/d3d12.dll", "wine/x86_64-windows/dxgi.dll"})
        lines += std::string("\nfile=") + file + ":" + sha256::hex(std::string("bytes of ") + file);
    EXPECT_EQ(route.fingerprint, sha256::hex(lines));

    EXPECT_EQ(UserD3DMetalRoute::resolve({"GAME.exe", "launcher.EXE"}).executables, (std::vector<std::string>{"GAME.exe", "launcher.EXE"}));
    // Whole routes are compared, so the padding and the dropped duplicate leave no trace in the
    // fingerprint either.
    EXPECT_EQ(UserD3DMetalRoute::resolve({"  Game.exe\n", "launcher.EXE"}), route);
    EXPECT_TRUE(route.isCurrent());
}

TEST_F(UserD3DMetalRouteTest, NamesSortCaseInsensitivelyWithPunctuationBeforeLetters) {
    // Plain byte order would put '-' before '_' and capitals first. Here '_' precedes '-', so
    // z-a.exe comes last, after Z_b.exe, and the space in "a b.exe" sorts before the b of Ab.exe.
    const auto route = UserD3DMetalRoute::resolve({"b.exe", "Z_b.exe", "Ab.exe", "z-a.exe", "9.exe", "a b.exe", "z_a.exe"});
    EXPECT_EQ(route.executables,
              (std::vector<std::string>{"9.exe", "a b.exe", "Ab.exe", "b.exe", "z_a.exe", "Z_b.exe", "z-a.exe"}));
    EXPECT_EQ(route.trustedEnvironment.at("HALVORN_D3DMETAL_EXES"), "9.exe,a b.exe,Ab.exe,b.exe,z_a.exe,Z_b.exe,z-a.exe");
}

TEST_F(UserD3DMetalRouteTest, RefusesUnsafeNamesAsGiven) {
    EXPECT_EQ(failure({}), RouteError::invalidExecutable("<missing>"));
    EXPECT_STREQ(failure({}).what(), "D3DMetal needs an exact executable basename; '<missing>' is not safe.");
    // One bad name refuses the whole list even beside fine.exe, and the error carries the name
    // untrimmed: "   " is reported as three spaces.
    for (const std::string name : {"bin/game.exe", "bin\\game.exe", "C:game.exe", "g\xC3\xA4me.exe", "game.bat",
                                   "game.exe.txt", "a..b.exe", "..exe", "   ", "", ".exe\t\x01", "\xC2\xA0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure({"fine.exe", name}), RouteError::invalidExecutable(name));
    }
}

TEST_F(UserD3DMetalRouteTest, MissingImportIsNotImported) {
    fs::remove(root / "GPTK/current.json");
    EXPECT_EQ(failure({"game.exe"}), RouteError::notImported());
    EXPECT_STREQ(failure({"game.exe"}).what(),
                 "Apple D3DMetal is not imported. Import your own Game Porting Toolkit DMG in Halvorn settings first.");
    writeRecord(lib);
    // With the record back in place, the absent dylib alone gives notImported, whereas a missing
    // file under wine/ is reported as invalidImport further down.
    fs::remove(lib / "external/libd3dshared.dylib");
    EXPECT_EQ(failure({"game.exe"}), RouteError::notImported());
}

TEST_F(UserD3DMetalRouteTest, LibraryMustLieInsideTheImportFolder) {
    // A complete toolkit elsewhere, reached directly or through a link inside GPTK.
    test::TempDir elsewhere;
    // All verified files exist here, so the location is the only reason left for a refusal.
    for (const auto& relative : UserD3DMetalRoute::verifiedFiles()) elsewhere.write("lib/" + relative, "x");
    const auto outside = RouteError::invalidImport("the recorded library directory is outside Halvorn's GPTK import folder");

    writeRecord(elsewhere / "lib");
    EXPECT_EQ(failure({"game.exe"}), outside);
    // The link's own path lies inside GPTK, so only following it to its target reveals that the
    // library is outside.
    fs::create_directory_symlink(elsewhere / "lib", root / "GPTK/linked");
    writeRecord(root / "GPTK/linked");
    EXPECT_EQ(failure({"game.exe"}), outside);
    // Three steps up from lib reach the support root, so this names GPTK-not/lib, a sibling whose
    // name merely begins with GPTK.
    writeRecord(root / "GPTK/3.0/lib/../../../GPTK-not/lib");
    EXPECT_EQ(failure({"game.exe"}), RouteError::notImported()); // no such library at all
    writeRecord("GPTK/3.0/lib");                                  // relative: not a place
    EXPECT_EQ(failure({"game.exe"}), RouteError::notImported());
}

TEST_F(UserD3DMetalRouteTest, EveryVerifiedFileMustBePresentNonEmptyAndInside) {
    const auto good = UserD3DMetalRoute::resolve({"game.exe"});

    // A link to another file inside the library is followed and its target hashed.
    fs::remove(lib / "wine/x86_64-unix/d3d12.so");
    fs::create_symlink(lib / "wine/x86_64-unix/d3d11.so", lib / "wine/x86_64-unix/d3d12.so");
    EXPECT_EQ(UserD3DMetalRoute::resolve({"game.exe"}).fileHashes.at("wine/x86_64-unix/d3d12.so"),
              sha256::hex("bytes of wine/x86_64-unix/d3d11.so"));
    EXPECT_FALSE(good.isCurrent());

    test::TempDir elsewhere;
    // The target is not empty, so the refusal can only come from the link leaving the library.
    const auto foreign = elsewhere.write("d3d12.so", "foreign");
    fs::remove(lib / "wine/x86_64-unix/d3d12.so");
    fs::create_symlink(foreign, lib / "wine/x86_64-unix/d3d12.so");
    EXPECT_EQ(failure({"game.exe"}), missing("wine/x86_64-unix/d3d12.so"));

    root.dir().write("GPTK/3.0/lib/wine/x86_64-unix/d3d12.so", "back");
    // Removes the link itself and not its target, so the next write leaves a regular file and the
    // empty dxgi.so is the only defect.
    fs::remove(lib / "wine/x86_64-unix/d3d12.so");
    root.dir().write("GPTK/3.0/lib/wine/x86_64-unix/d3d12.so", "back");
    root.dir().write("GPTK/3.0/lib/wine/x86_64-unix/dxgi.so", "");
    EXPECT_EQ(failure({"game.exe"}), missing("wine/x86_64-unix/dxgi.so"));
    EXPECT_STREQ(failure({"game.exe"}).what(), "The imported Apple D3DMetal files failed verification: "
                                               "wine/x86_64-unix/dxgi.so is missing, empty, or escapes the imported toolkit");

    root.dir().write("GPTK/3.0/lib/wine/x86_64-unix/dxgi.so", "again");
    fs::remove(lib / "wine/x86_64-windows/d3d11.dll");
    fs::create_directory(lib / "wine/x86_64-windows/d3d11.dll"); // a folder is not a file
    EXPECT_EQ(failure({"game.exe"}), missing("wine/x86_64-windows/d3d11.dll"));
    fs::remove(lib / "wine/x86_64-windows/d3d11.dll");
    EXPECT_EQ(failure({"game.exe"}), missing("wine/x86_64-windows/d3d11.dll"));
}

TEST_F(UserD3DMetalRouteTest, TheGivenExistenceTestIsAsked) {
    std::vector<fs::path> asked;
    const auto route = UserD3DMetalRoute::resolve({"game.exe"}, [&](const fs::path& file) {
        asked.push_back(file);
        return true;
    });
    ASSERT_EQ(asked.size(), 10u);
    // The first question concerns a Windows DLL, so files are not asked about in the key order
    // that the fingerprint uses.
    EXPECT_EQ(asked.front(), lib / "wine/x86_64-windows/d3d10.dll");
    try {
        // dxgi.dll does exist on disk; the refusal shows that the predicate's answer counts.
        UserD3DMetalRoute::resolve({"game.exe"}, [](const fs::path& file) { return file.filename() != "dxgi.dll"; });
        FAIL() << "resolved";
    } catch (const RouteError& error) {
        EXPECT_EQ(error, missing("wine/x86_64-windows/dxgi.dll"));
    }
}

TEST_F(UserD3DMetalRouteTest, ChangingOneByteMakesAnEarlierRouteStale) {
    const auto first = UserD3DMetalRoute::resolve({"game.exe"});
    EXPECT_TRUE(first.isCurrent());
    // Only the last letter changes, from l to L, so the size stays equal and just the content
    // digest can tell the two apart.
    root.dir().write("GPTK/3.0/lib/external/D3DMetal.framework/D3DMetal", "bytes of external/D3DMetal.framework/D3DMetaL");
    const auto second = UserD3DMetalRoute::resolve({"game.exe"});
    EXPECT_NE(second.fingerprint, first.fingerprint);
    EXPECT_FALSE(first.isCurrent());
    EXPECT_TRUE(second.isCurrent());
    // Without a record a fresh resolve would throw, yet isCurrent answers false.
    fs::remove(root / "GPTK/current.json");
    EXPECT_FALSE(second.isCurrent());
}

} // namespace
} // namespace kw
