/*
 * Tests how a user's Game Porting Toolkit disk image is imported and how an installed toolkit is
 * found. The import tests build real images from small library trees, import them into a temporary
 * support folder and check the copied files, the stored record and the messages. Detection prefers
 * such an import and otherwise walks an ordered list of installation roots, which the tests
 * replace with folders of their own. Failed imports must leave existing support data as it was and
 * must not leave a disk image open. Smaller tests cover the folder search, the limits on space and
 * names, and the parsing of the attach output.
 */
#include "GraphicsComponents/GPTKDetector.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "GraphicsComponents/UserD3DMetalRoute.hpp"
#include "Platform/DiskImage.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/ToolkitImage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

namespace kw {
namespace {

namespace fs = std::filesystem;
using ImportError = GPTKImporter::ImportError;

// Disk images opened by the image layer live in the temporary folder until closed; each test
// gets a temporary folder of its own so that it can tell whether its images were all closed.
struct GPTKImportTest : ::testing::Test {
    // These folders are made before SetUp redirects TMPDIR, so none of them lies inside temporary,
    // which has to be empty at the end.
    test::TempSupportRoot root{"gptk"};
    test::TempDir work{"gptk-image"};
    test::TempDir temporary{"gptk-tmp"};
    // Stays empty when TMPDIR was not set at all, so that TearDown can unset it again and not
    // leave it as an empty text.
    std::optional<std::string> previousTMPDIR;

    void SetUp() override {
        // Copies the value into a string at once, because the pointer from getenv may become
        // invalid with the setenv that follows.
        if (const char* value = std::getenv("TMPDIR")) previousTMPDIR = value;
        ::setenv("TMPDIR", temporary.path().c_str(), 1);
    }
    // Puts the environment back before the check, so a failed expectation cannot leave later tests
    // with this test's folder.
    void TearDown() override {
        if (previousTMPDIR) ::setenv("TMPDIR", previousTMPDIR->c_str(), 1);
        else ::unsetenv("TMPDIR");
        EXPECT_TRUE(fs::is_empty(temporary.path())) << "an import left a disk image open";
    }

    // Apple's layout: the outer image holds only the evaluation-environment image, which holds
    // the toolkit's redist/lib somewhere below its top.
    fs::path nestedImage(const std::optional<std::string>& version, const std::string& name = "Toolkit.dmg") {
        // Built from the inside out: the library tree becomes the inner image, which is the only
        // thing placed in the outer folder before that is packed too. Without a version the
        // framework carries none.
        test::writeToolkitLibrary(work / "inner/Evaluation environment/redist/lib", version);
        test::makeDiskImage(work / "inner", work / "outer/Evaluation environment for Windows games.dmg");
        test::makeDiskImage(work / "outer", work / name);
        return work / name;
    }

    // Returns the error so that a test can look at its kind and text. If the import succeeds, the
    // test is marked as failed and the returned error is only a filler that lets the caller go on.
    ImportError importFailure(const fs::path& image) {
        try {
            GPTKImporter::importDMG(image, "2026-01-05T10:19:00Z");
        } catch (const ImportError& error) {
            return error;
        }
        ADD_FAILURE() << "imported";
        return ImportError::redistNotFound();
    }
};

TEST_F(GPTKImportTest, ImportsFromANestedImageWithABinaryInfoPlistAndTheRouteFollowsTheFiles) {
    // The upper-case extension is deliberate: it must be accepted like ".dmg" and be kept as it is
    // in the record and messages.
    const fs::path image = nestedImage("3.0b2", "Game_Porting_Toolkit_3.0.DMG");
    std::vector<std::string> lines;
    const auto record = GPTKImporter::importDMG(image, "2026-01-05T10:19:00Z", [&](const auto& l) { lines.push_back(l); });

    // The version read from the framework becomes the folder name, so "3.0b2" ends up in
    // GPTK/3.0b2/lib.
    const fs::path lib = root / "GPTK/3.0b2/lib";
    EXPECT_EQ(record.version, "3.0b2");
    EXPECT_EQ(record.libDir, lib.string());
    EXPECT_EQ(record.sourceDMGName, "Game_Porting_Toolkit_3.0.DMG");
    EXPECT_EQ(record.licenseAcceptedAt, "2026-01-05T10:19:00Z");
    EXPECT_TRUE(record.hasWindowsDLLs);
    // Reads the record back from disk, which shows that what was stored equals what the import
    // returned.
    EXPECT_EQ(GPTKImporter::currentImport(), record);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "==> Opening Game_Porting_Toolkit_3.0.DMG\u2026",
                         "==> Opening the evaluation-environment image\u2026",
                         "==> Copying your Game Porting Toolkit (D3DMetal 3.0b2) into Halvorn's local folder\u2026",
                         "==> Imported your D3DMetal 3.0b2 components. Halvorn will enable the per-game option only "
                         "after a compatible executable runtime is present and validated."}));
    const auto json = nlohmann::json::parse(test::slurp(GPTKImporter::metadataURL()));
    // Pins the stored format to six fields; the detector test below writes the same six by hand.
    EXPECT_EQ(json.size(), 6u);

    // Detection prefers the import; the route resolves over the copied files and goes stale
    // when one of them changes.
    const auto detected = GPTKDetector::detect();
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->source, "Imported (your Apple GPTK)");
    EXPECT_EQ(detected->externalDir, lib / "external");
    EXPECT_EQ(detected->windowsDLLDir, lib / "wine/x86_64-windows");
    EXPECT_EQ(detected->version, "3.0b2");
    // An import brings libraries but no Wine binary, so it cannot serve as an engine by itself.
    EXPECT_FALSE(detected->wineBinary);

    const auto route = UserD3DMetalRoute::resolve({"Game.exe"});
    EXPECT_EQ(route.importedLib, lib);
    // Resolving twice over unchanged files has to give the same fingerprint, otherwise a route
    // would look stale for no reason.
    EXPECT_EQ(UserD3DMetalRoute::resolve({"Game.exe"}).fingerprint, route.fingerprint);
    EXPECT_TRUE(route.isCurrent());
    // Appending is enough to change the file. The stream is a temporary that closes at the end of
    // the statement, so the bytes are on disk before isCurrent looks.
    std::ofstream(lib / "wine/x86_64-unix/d3d12.so", std::ios::app) << "changed";
    EXPECT_FALSE(route.isCurrent());

    // Importing the same version again replaces the library and the record.
    std::ofstream(lib / "stray-file") << "from the old copy";
    GPTKImporter::importDMG(image, "later");
    EXPECT_FALSE(fs::exists(lib / "stray-file"));
    EXPECT_EQ(GPTKImporter::currentImport()->licenseAcceptedAt, "later");
    // Copies are staged under names beginning with ".partial-", and none may remain after a
    // successful import.
    EXPECT_TRUE(test::entriesStartingWith(root / "GPTK", ".partial-").empty());

    GPTKImporter::removeImport();
    EXPECT_FALSE(fs::exists(root / "GPTK"));
    EXPECT_FALSE(GPTKImporter::currentImport());
    GPTKImporter::removeImport(); // nothing there: nothing happens
}

TEST_F(GPTKImportTest, RefusalsTouchNothing) {
    struct Case {
        const char* name;
        // A function and not a path, so each image is built only when its case runs.
        std::function<fs::path()> image;
        ImportError::Kind kind;
        const char* text;
    };
    const std::vector<Case> cases{
        {"not a dmg", [&] { return work.write("toolkit.iso", "x"); }, ImportError::Kind::notADMG,
         "toolkit.iso is not a .dmg file. Pick the Game Porting Toolkit disk image you downloaded from Apple."},
        {"not an image", [&] { return work.write("broken.dmg", "not a disk image"); }, ImportError::Kind::mountFailed,
         "Could not open the disk image (broken.dmg). Make sure it is the unmodified file you downloaded from Apple."},
        {"no toolkit",
         [&] {
             work.write("empty/readme.txt", "nothing here");
             test::makeDiskImage(work / "empty", work / "empty.dmg");
             return work / "empty.dmg";
         },
         ImportError::Kind::redistNotFound,
         "This disk image doesn't contain the Game Porting Toolkit graphics libraries (D3DMetal). Pick Apple's Game "
         "Porting Toolkit DMG."},
        {"no libd3dshared",
         [&] {
             // Starts from a complete library and removes one file, so that file is the only
             // possible reason for the refusal.
             test::writeToolkitLibrary(work / "partial/redist/lib", "1.0");
             fs::remove(work / "partial/redist/lib/external/libd3dshared.dylib");
             test::makeDiskImage(work / "partial", work / "partial.dmg");
             return work / "partial.dmg";
         },
         ImportError::Kind::incompleteRedist,
         "The Game Porting Toolkit files are incomplete (libd3dshared.dylib missing). Re-download the DMG from Apple."},
        // The version names a folder that the import replaces: "../../Bottles" would reach out.
        {"version climbing out",
         [&] {
             // The library is otherwise complete, so the import gets as far as the version and
             // must refuse it before using it as a folder name.
             test::writeToolkitLibrary(work / "hostile/redist/lib", "../../Bottles/main");
             test::makeDiskImage(work / "hostile", work / "hostile.dmg");
             return work / "hostile.dmg";
         },
         ImportError::Kind::stageFailed,
         "Could not copy the Game Porting Toolkit files: the D3DMetal version in this disk image is not a usable "
         "folder name"},
    };
    // Gives the support folder a bottle with content, so the snapshots have something that a bad
    // import could damage.
    root.dir().write("Bottles/main/drive_c/keep.txt", "bottle");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = test::treeSnapshot(root.path());
        const ImportError error = importFailure(c.image());
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_STREQ(error.what(), c.text);
        // A wrong extension is refused before anything is created, so there the trees must be
        // identical. The other cases get further and may add folders, but no files.
        if (c.kind != ImportError::Kind::notADMG) {
            // Only the support folders that every import creates may have appeared.
            auto after = test::treeSnapshot(root.path());
            // Indexing after with a lost path adds an empty entry, which differs from the old kind
            // and so reports the loss.
            for (const auto& [path, kind] : before) EXPECT_EQ(after[path], kind) << path;
            for (const auto& [path, kind] : after) EXPECT_TRUE(before.contains(path) || kind == "d") << path;
        } else {
            EXPECT_EQ(test::treeSnapshot(root.path()), before);
        }
    }
    EXPECT_EQ(test::slurp(root / "Bottles/main/drive_c/keep.txt"), "bottle");
}

// Neither gap is an error. A missing version turns into "unknown" in both the record and the
// folder name, and a missing d3d12.dll only clears hasWindowsDLLs, although the x86_64-windows
// folder is still there.
TEST_F(GPTKImportTest, AFrameworkWithoutVersionImportsAsUnknownAndWithoutD3D12AsNoWindowsModules) {
    test::writeToolkitLibrary(work / "plain/redist/lib", std::nullopt);
    fs::remove(work / "plain/redist/lib/wine/x86_64-windows/d3d12.dll");
    test::makeDiskImage(work / "plain", work / "plain.dmg");
    const auto record = GPTKImporter::importDMG(work / "plain.dmg", "t");
    EXPECT_EQ(record.version, "unknown");
    EXPECT_EQ(record.libDir, (root / "GPTK/unknown/lib").string());
    EXPECT_FALSE(record.hasWindowsDLLs);
    // The detector agrees with the record and offers no folder of Windows modules.
    EXPECT_FALSE(GPTKDetector::detect()->windowsDLLDir);
}

TEST(GPTKImporterSteps, SearchTheLibraryFolderBreadthFirst) {
    test::TempDir dir("gptk-search");
    // Found directly at redist/lib, or at a named "lib" root, or any qualifying folder in the walk.
    test::writeToolkitLibrary(dir / "a/redist/lib", "1");
    // The second argument limits the depth of the walk. With 0 just the given folder is
    // considered, which is enough for redist/lib below it or for a root that is itself the
    // library.
    EXPECT_EQ(GPTKImporter::findRedistLib(dir / "a", 0), dir / "a/redist/lib");
    test::writeToolkitLibrary(dir / "b/lib", "1");
    EXPECT_EQ(GPTKImporter::findRedistLib(dir / "b/lib", 0), dir / "b/lib");
    test::writeToolkitLibrary(dir / "c/1/2/3/toolkit", "1");
    // The toolkit folder lies four levels below c (1, 2, 3, toolkit), so a limit of 4 finds it and
    // a limit of 3 does not.
    EXPECT_EQ(GPTKImporter::findRedistLib(dir / "c", 4), dir / "c/1/2/3/toolkit");
    EXPECT_EQ(GPTKImporter::findRedistLib(dir / "c", 3), std::nullopt);
    // A library folder without wine/x86_64-windows does not qualify.
    test::writeToolkitLibrary(dir / "d/redist/lib", "1");
    fs::remove_all(dir / "d/redist/lib/wine/x86_64-windows");
    EXPECT_EQ(GPTKImporter::findRedistLib(dir / "d", 4), std::nullopt);

    // The limit is inclusive and counts decimal megabytes: 400,000,000 bytes are enough and one
    // byte less is not. Unknown free space does not block an import.
    EXPECT_TRUE(GPTKImporter::hasRoomForImport(400'000'000));
    EXPECT_FALSE(GPTKImporter::hasRoomForImport(399'999'999));
    EXPECT_TRUE(GPTKImporter::hasRoomForImport(std::nullopt));
    EXPECT_STREQ(ImportError::insufficientSpace(400).what(), "Not enough free disk space to import (need about 400 MB).");
    // Rejects whatever could leave the folder or break a line, and also the ".partial-" prefix,
    // which would clash with the staging folders.
    for (const char* bad : {"", ".", "..", "../x", "a/b", ".partial-x", "a\nb"}) EXPECT_FALSE(GPTKImporter::isPlainVersionName(bad)) << bad;
    // Two dots inside a longer name are harmless, as in "v 1..2"; only the complete name ".."
    // means the parent folder.
    for (const char* good : {"3.0", "2.1b1", "unknown", "v 1..2"}) EXPECT_TRUE(GPTKImporter::isPlainVersionName(good)) << good;
}

TEST(DiskImageAttachOutput, TakesTheFirstMountPointString) {
    // The first key is followed by an integer and the second by an empty string, so both are
    // passed over. The third has a real path after some white space and wins over the later one.
    const std::string output = "<dict>\n<key>mount-point</key>\n  <integer>1</integer>\n<key>mount-point</key>\n"
                               "\t<string></string>\n<key>mount-point</key>\n\t <string>/tmp/dmg.Ab12</string>\n"
                               "<key>mount-point</key>\n<string>/tmp/second</string>\n";
    EXPECT_EQ(platform::DiskImage::mountPointFromAttachOutput(output), fs::path("/tmp/dmg.Ab12"));
    // A key with no value after it gives no mount point and must not read past the end.
    EXPECT_EQ(platform::DiskImage::mountPointFromAttachOutput("<key>mount-point</key>"), std::nullopt);
}

struct GPTKDetectorTest : ::testing::Test {
    test::TempSupportRoot root{"gptk-detect"};
    test::TempDir system{"gptk-system"};
    void SetUp() override {
        // Puts five numbered folders in place of the built-in roots, so the result does not depend
        // on what is installed on the machine. The labels "root 1" to "root 5" tell which one was
        // found.
        std::vector<GPTKDetector::Root> roots;
        for (int i = 1; i <= 5; ++i) roots.push_back({system / std::to_string(i), "root " + std::to_string(i)});
        GPTKDetector::replaceCandidateWineRoots(roots);
    }
    // The replacement outlives the fixture, so it has to be taken back here; the test of the
    // built-in list below depends on that.
    void TearDown() override { GPTKDetector::replaceCandidateWineRoots(std::nullopt); }
    // Writes a stub script and sets its mode, so a test can have a Wine binary that exists but may
    // not be run.
    void executable(const fs::path& file, bool runnable = true) {
        system.write(fs::relative(file, system.path()), "#!/bin/sh\n");
        fs::permissions(file, runnable ? fs::perms::owner_all : fs::perms::owner_read);
    }
};

TEST_F(GPTKDetectorTest, TheFirstCompleteRootWinsAndOnlyItsWineCounts) {
    // None of the five folders has been created yet, and missing roots simply count as not found.
    EXPECT_EQ(GPTKDetector::detect(), std::nullopt);
    // Root 1: the framework but no libd3dshared, skipped.
    test::writeToolkitLibrary(system / "1/lib", "1.0");
    fs::remove(system / "1/lib/external/libd3dshared.dylib");
    // Root 2: complete, no d3d12, no wine: found, but not engine-capable even though root 3 is.
    test::writeToolkitLibrary(system / "2/lib", std::nullopt);
    fs::remove(system / "2/lib/wine/x86_64-windows/d3d12.dll");
    test::writeToolkitLibrary(system / "3/lib", "2.0");
    executable(system / "3/bin/wine");

    const auto found = GPTKDetector::detect();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, "root 2");
    EXPECT_EQ(found->externalDir, system / "2/lib/external");
    EXPECT_EQ(found->windowsDLLDir, std::nullopt);
    EXPECT_EQ(found->version, std::nullopt);
    // Only the first complete root is judged. Root 2 has no Wine, so the answer is empty, and the
    // search does not go on to root 3.
    EXPECT_EQ(GPTKDetector::detectEngineCapable(), std::nullopt);

    // With root 2 gone, root 3 becomes the first complete one, and its Wine now counts.
    fs::remove_all(system / "2");
    const auto capable = GPTKDetector::detectEngineCapable();
    ASSERT_TRUE(capable);
    EXPECT_EQ(capable->wineBinary, system / "3/bin/wine");
    EXPECT_EQ(capable->version, "2.0");
    EXPECT_EQ(capable->windowsDLLDir, system / "3/lib/wine/x86_64-windows");

    // wine64 wins over wine only when it is executable.
    executable(system / "3/bin/wine64", false);
    EXPECT_EQ(GPTKDetector::findWineBinary(system / "3"), system / "3/bin/wine");
    executable(system / "3/bin/wine64");
    EXPECT_EQ(GPTKDetector::findWineBinary(system / "3"), system / "3/bin/wine64");

    // An import whose libd3dshared went missing is no import: detection falls through.
    test::writeToolkitLibrary(root / "GPTK/9/lib", "9");
    // Written by hand and not by an import, so the test controls which files stand behind the
    // record.
    const nlohmann::json record{{"version", "9"},   {"importedAt", "t"}, {"licenseAcceptedAt", "t"}, {"sourceDMGName", "x.dmg"},
                                {"libDir", (root / "GPTK/9/lib").string()}, {"hasWindowsDLLs", true}};
    root.dir().write("GPTK/current.json", record.dump());
    EXPECT_EQ(GPTKDetector::detect()->source, "Imported (your Apple GPTK)");
    // The import wins in detect but has no Wine binary, so the engine lookup passes it over and
    // takes root 3.
    EXPECT_EQ(GPTKDetector::detectEngineCapable()->source, "root 3");
    // The record still exists after this, which shows that detection checks the files and does not
    // rely on the record alone.
    fs::remove(root / "GPTK/9/lib/external/libd3dshared.dylib");
    EXPECT_EQ(GPTKDetector::detect()->source, "root 3");
}

// Uses no fixture, so it sees the built-in list. The order matters because the first complete root
// wins.
TEST(GPTKDetectorRoots, FiveFixedRootsInOrder) {
    const auto roots = GPTKDetector::candidateWineRoots();
    ASSERT_EQ(roots.size(), 5u);
    EXPECT_EQ(roots[0], (GPTKDetector::Root{"/Applications/Game Porting Toolkit.app/Contents/Resources/wine",
                                            "Game Porting Toolkit.app"}));
    EXPECT_EQ(roots[1].second, "Homebrew (game-porting-toolkit)");
    EXPECT_EQ(roots[2].second, "Homebrew Intel (game-porting-toolkit)");
    // Only the end of this path is compared, so the test does not fix the folder in front of it.
    EXPECT_TRUE(roots[3].first.string().ends_with("/Libraries/Wine"));
    EXPECT_EQ(roots[4], (GPTKDetector::Root{"/opt/local/libexec/game-porting-toolkit/wine", "MacPorts"}));
}

} // namespace
} // namespace kw
