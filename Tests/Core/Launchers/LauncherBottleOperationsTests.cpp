/*
 * Exercises what a launcher workspace does inside a bottle on disk: starting a cancellable
 * operation, listing the Windows programs found there, and handling symbolic links that lead out
 * of it. Each test builds real folders, files and links under its own temporary directory and then
 * looks at the result or the refusal text. Two tests share the subject of outward links:
 * isolateUserFolders replaces those among the user folders, while validateManagedFiles stops with
 * a message naming the link.
 */
#include "Foundation/AtomicFile.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Core/Launchers/LauncherTesting.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kw {
namespace {

using test::refusal;
using test::workspaceAt;

namespace fs = std::filesystem;

// Carries the id, kind and environment marker that together make a record the legacy Epic one; the
// link test below depends on that, since an ordinary bottle would lose its link.
LauncherEntry legacyEpic() {
    LauncherEntry entry(LauncherWorkspace::legacyEpicID, "Epic Games", LauncherKind::epic);
    entry.legacyEnvironment = LegacyLauncherEnvironment::epic;
    entry.legacyRuntimeBin = "/opt/old-engine/bin/wine";
    return entry;
}

TEST(LauncherBottleOperationsTests, AStopBeforeTheOperationDoesNotCancelIt) {
    test::TempDir dir("ops");
    const auto workspace = workspaceAt(dir.path());
    const Bottle bottle = workspace.bottle(LauncherEntry("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "E", LauncherKind::ea));
    // A cancel marker is already in the bottle before the operation begins, as an earlier stop
    // would leave it. beginOperation must not let it count, or the new operation would be
    // cancelled at its first check.
    dir.write("Bottles/" + bottle.name + "/.halvorn-launcher-cancelled", "");
    const fs::path marker = workspace.beginOperation(bottle);
    EXPECT_TRUE(fs::is_directory(bottle.prefix));
    const auto isCancelled = LauncherWorkspace::cancellationTest({}, marker);
    EXPECT_FALSE(isCancelled());
    // The same closure is asked again after the file appears, so it has to look at the disk on
    // each call and not remember its first answer.
    writeFileAtomically(marker, "");
    EXPECT_TRUE(isCancelled());
    fs::remove(marker);
    bool asked = false;
    // With the marker gone, only the caller's own check can cancel. The lambda assigns and returns
    // true, so asked also proves that it was called.
    EXPECT_TRUE(LauncherWorkspace::cancellationTest([&] { return asked = true; }, marker)());
    EXPECT_TRUE(asked);
}

TEST(LauncherBottleOperationsTests, DiscoversClientsFirstAndSkipsWhatIsNotTheLaunchers) {
    test::TempDir dir("ops");
    const auto workspace = workspaceAt(dir.path());
    const LauncherEntry epic("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Epic", LauncherKind::epic);
    const Bottle bottle = workspace.bottle(epic);
    // A bottle without any files yet gives an empty list, not an error.
    EXPECT_TRUE(workspace.discoverExecutables(epic).empty());
    const std::string c = "Bottles/" + bottle.name + "/drive_c/";
    // The mix covers each reason to keep or drop a file: app.EXE counts whatever the case of its
    // extension, readme.txt does not, and programs under windows, under Halvorn-Installers in
    // either spelling, or in a hidden folder are left out. Folder.exe is a directory, so only the
    // program inside it may be listed.
    for (const char* file : {"Program Files/App/app.EXE", "Program Files/App/readme.txt", "Games/game10.exe",
                             "Games/game9.exe", "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win32/EpicGamesLauncher.exe",
                             "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe",
                             "windows/system32/notepad.exe", "Halvorn-Installers/X/setup.exe", "HALVORN-INSTALLERS/y.exe",
                             ".hidden/secret.exe", "Folder.exe/inner.exe"})
        dir.write(c + file, "MZ");
    // The link points at a program that is itself listed, so its absence from the result shows
    // that links are skipped.
    fs::create_symlink(dir / (c + "Games/game9.exe"), dir / (c + "Games/link.exe"));
    // The launcher's own clients lead, Win64 before Win32, although other paths would sort ahead
    // of them. The rest follow in an order that compares digits as numbers, which puts game9
    // before game10.
    const std::vector<std::string> expected{
        "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe",
        "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win32/EpicGamesLauncher.exe",
        "Folder.exe/inner.exe",
        "Games/game9.exe",
        "Games/game10.exe",
        "Program Files/App/app.EXE",
    };
    EXPECT_EQ(workspace.discoverExecutables(epic), expected);
}

TEST(LauncherBottleOperationsTests, UserFoldersLeadingOutBecomeEmptyFolders) {
    test::TempDir dir("ops");
    const auto workspace = workspaceAt(dir.path());
    const Bottle bottle = workspace.bottle(LauncherEntry("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "G", LauncherKind::gog));
    const fs::path user = bottle.driveC() / "users/alice";
    fs::create_directories(user);
    fs::create_directories(dir / "home/Documents");
    dir.write("home/Documents/private.txt", "mine");
    fs::create_directories(bottle.driveC() / "Shared");
    // Documents leads out of the bottle and Inside stays within drive_c, so one call has to
    // replace the first and leave the second alone.
    fs::create_directory_symlink(dir / "home/Documents", user / "Documents");
    fs::create_directory_symlink(bottle.driveC() / "Shared", user / "Inside");
    workspace.isolateUserFolders(bottle);
    EXPECT_FALSE(fs::is_symlink(user / "Documents"));
    EXPECT_TRUE(fs::is_directory(user / "Documents"));
    EXPECT_TRUE(fs::is_empty(user / "Documents"));
    // Only the link may be removed: following it while emptying the folder would delete the user's
    // own files.
    EXPECT_TRUE(fs::exists(dir / "home/Documents/private.txt"));
    EXPECT_TRUE(fs::is_symlink(user / "Inside"));

    // The adopted legacy Epic bottle keeps its links.
    workspace.initialize();
    workspace.save(legacyEpic());
    const Bottle epic = workspace.bottle(legacyEpic());
    fs::create_directories(epic.driveC() / "users/alice");
    fs::create_directory_symlink(dir / "home/Documents", epic.driveC() / "users/alice/Documents");
    workspace.isolateUserFolders(epic);
    EXPECT_TRUE(fs::is_symlink(epic.driveC() / "users/alice/Documents"));
}

TEST(LauncherBottleOperationsTests, ManagedFilesRefuseLinksLeadingOut) {
    test::TempDir dir("ops");
    const auto workspace = workspaceAt(dir.path());
    const Bottle bottle = workspace.bottle(LauncherEntry("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "G", LauncherKind::gog));
    EXPECT_EQ(refusal([&] { workspace.validateManagedFiles(bottle, false); }), ""); // no drive_c yet
    fs::create_directories(bottle.driveC() / "users/alice");
    fs::create_directories(bottle.driveC() / "Games");
    // A relative target is resolved from the folder that holds the link, so this one means
    // users/Games inside drive_c. Nothing exists there, yet the link passes because it does not
    // lead out.
    fs::create_symlink("../Games", bottle.driveC() / "users/alice/Relative");
    EXPECT_EQ(refusal([&] { workspace.validateManagedFiles(bottle, false); }), "");
    // The refusal names the link as Windows programs see it and says what to do.
    fs::create_directory_symlink("/tmp", bottle.driveC() / "Games/tmp");
    // The host path drive_c/Games/tmp is reported as C:\Games\tmp.
    EXPECT_EQ(refusal([&] { workspace.validateManagedFiles(bottle, false); }),
              "The path leaves this launcher's environment. The operation was stopped. The link C:\\Games\\tmp "
              "leads out of it.");
    fs::remove(bottle.driveC() / "Games/tmp");

    fs::create_directories(dir / "home/Documents/Sub");
    fs::create_directory_symlink(dir / "home/Documents", bottle.driveC() / "users/alice/Documents");
    // The flag set to true tolerates an outward link that is itself a folder directly under the
    // user's folder; with false the same link is refused.
    EXPECT_EQ(refusal([&] { workspace.validateManagedFiles(bottle, true); }), "");
    EXPECT_EQ(refusal([&] { workspace.validateManagedFiles(bottle, false); }),
              LauncherWorkspace::linkLeavesEnvironmentMessage(bottle.driveC() / "users/alice/Documents", bottle.driveC()));
    // This removes the link and not its target. A real Documents folder then takes its place, so
    // that the next link lies one level deeper, where even true does not excuse it.
    fs::remove(bottle.driveC() / "users/alice/Documents");
    fs::create_directories(bottle.driveC() / "users/alice/Documents");
    fs::create_directory_symlink(dir / "home/Documents/Sub", bottle.driveC() / "users/alice/Documents/Sub");
    EXPECT_EQ(refusal([&] { workspace.validateManagedFiles(bottle, true); }),
              "The path leaves this launcher's environment. The operation was stopped. The link "
              "C:\\users\\alice\\Documents\\Sub leads out of it.");
}

} // namespace
} // namespace kw
