/*
 * Checks which paths a launcher workspace accepts, from a single path against a base folder up to
 * the root, the bottles and the executables in them. The tests build real folders and links in a
 * temporary directory, because the checks resolve links on disk as well as reading the path's
 * text. Refusals are compared by their full sentence, which tells apart a path that is badly
 * written, one that leads out of the environment and an identity that does not fit.
 */
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Core/Launchers/LauncherTesting.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kw {
namespace {

using test::refusal;
using test::workspaceAt;

namespace fs = std::filesystem;

// Tells whether checked() refuses the path, and on refusal also checks that text() and what()
// carry the same sentence. An exception of another type is not caught and fails the calling test.
bool refused(const fs::path& candidate, const fs::path& base) {
    try {
        LauncherWorkspace::checked(candidate, base);
    } catch (const LauncherWorkspaceError& error) {
        EXPECT_EQ(error.text(), "The path leaves this launcher's environment. The operation was stopped.");
        EXPECT_STREQ(error.what(), LauncherWorkspace::leavesEnvironmentMessage);
        return true;
    }
    return false;
}

TEST(LauncherWorkspace, AcceptsPathsStrictlyBeneathTheBase) {
    test::TempDir dir;
    const auto base = dir / "env";
    fs::create_directories(base / "Program Files");
    EXPECT_EQ(LauncherWorkspace::checked(base / "Program Files/Launcher/launcher.exe", base),
              base / "Program Files/Launcher/launcher.exe"); // need not exist
    // Both sides are normalised before they are compared: a/.. cancels out although a does not
    // exist, and the trailing dot of the base is dropped.
    EXPECT_EQ(LauncherWorkspace::checked(base / "./a/../b.exe", base / "."), base / "b.exe");
    EXPECT_EQ(LauncherWorkspace::checked(base / "b.exe", dir.path().string() + "/env/"), base / "b.exe");

    // A base reached through a link is compared with links resolved on both sides.
    fs::create_directory_symlink(base, dir / "alias");
    // Links are resolved only for the comparison; the returned path keeps the spelling it was
    // given.
    EXPECT_EQ(LauncherWorkspace::checked(dir / "alias/x.exe", dir / "alias"), dir / "alias/x.exe");
    // An internal link that stays inside is fine.
    fs::create_directory_symlink(base / "Program Files", base / "Short");
    EXPECT_EQ(LauncherWorkspace::checked(base / "Short/x.exe", base), base / "Short/x.exe");
}

TEST(LauncherWorkspace, RefusesWhatLeavesTheBase) {
    test::TempDir dir;
    const auto base = dir / "env";
    fs::create_directories(base);
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", base / "Out");
    // real.exe is never created, so this link dangles, and it must be refused all the same.
    fs::create_symlink(dir / "elsewhere/real.exe", base / "file.exe");

    EXPECT_TRUE(refused(base, base));                     // the base itself
    EXPECT_TRUE(refused(base / "", base));                // the base with a slash
    EXPECT_TRUE(refused(base / "../elsewhere/x.exe", base));
    EXPECT_TRUE(refused(dir / "env2/x.exe", base));       // a sibling sharing the prefix
    EXPECT_TRUE(refused(base / "Out/x.exe", base));       // through a folder link
    EXPECT_TRUE(refused(base / "file.exe", base));        // a file link
    EXPECT_TRUE(refused("env/x.exe", base));              // relative
    // The explicit length keeps the NUL inside the path. A plain C string would end after /a,
    // which is an acceptable path beneath the base.
    EXPECT_TRUE(refused(fs::path(base.string() + std::string("/a\0b.exe", 7)), base));
}

TEST(LauncherWorkspace, RootMustBeALocalFolder) {
    test::TempDir dir;
    const std::string sentence = "The launcher data directory must be a local folder, not a symbolic link.";
    // A root that does not exist yet is accepted, since initialize creates it later.
    EXPECT_EQ(refusal([&] { workspaceAt(dir / "not-yet").validateRoot(); }), "");
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    EXPECT_EQ(refusal([&] { workspaceAt(dir / "alias").validateRoot(); }), sentence);
    EXPECT_EQ(refusal([&] { workspaceAt("relative/root").validateRoot(); }), sentence);
    EXPECT_EQ(refusal([&] { workspaceAt(dir / "alias").initialize(); }), sentence);
    workspaceAt(dir / "real").initialize();
    for (const char* folder : {"Launchers", "Bottles", "Runtime", "Downloads", "Logs"})
        EXPECT_TRUE(fs::is_directory(dir / "real" / folder)) << folder;
}

TEST(LauncherWorkspace, BottlesAndExecutablesStayInTheirEnvironment) {
    test::TempDir dir;
    const auto workspace = workspaceAt(dir.path());
    LauncherEntry entry("0b1c2d3e-4f50-4617-8899-aabbccddeeff", "GOG", LauncherKind::gog);
    const Bottle bottle = workspace.bottle(entry);
    EXPECT_EQ(bottle.name, "launcher-0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF");
    EXPECT_EQ(bottle.prefix, dir / "Bottles" / bottle.name);
    EXPECT_FALSE(fs::exists(bottle.prefix)); // nothing is created

    LauncherEntry legacy(LauncherWorkspace::legacyEpicID, "Epic", LauncherKind::epic);
    legacy.legacyEnvironment = LegacyLauncherEnvironment::epic;
    EXPECT_EQ(workspace.bottle(legacy).name, "epic");
    // Id, kind and marker must agree. Here the kind is wrong for the legacy id, and below the
    // marker sits on an ordinary id.
    legacy.kind = LauncherKind::steam;
    EXPECT_EQ(refusal([&] { workspace.bottle(legacy); }), "The legacy launcher identity is invalid.");
    LauncherEntry marked = entry;
    marked.legacyEnvironment = LegacyLauncherEnvironment::epic;
    EXPECT_EQ(refusal([&] { workspace.bottle(marked); }), "The legacy launcher identity is invalid.");

    const std::string choose = "Choose an .exe file inside this Windows environment.";
    const std::string leaves = LauncherWorkspace::leavesEnvironmentMessage;
    struct Row {
        const char* path;
        std::string sentence;
    };
    // The extension is matched in any letter case, and ..App.exe is a plain file name.
    // Apps/../App.exe would stay inside drive_c but is refused for its parent step. An empty
    // sentence means the path is accepted.
    for (const Row& row : std::vector<Row>{{"Program Files/App/App.EXE", ""},
                                           {"Apps/..App.exe", ""},
                                           {"Apps/./App.exe", ""},
                                           {"/App.exe", choose},
                                           {"Apps\\App.exe", choose},
                                           {"Apps/../App.exe", choose},
                                           {"..", choose},
                                           {"App.exe.lnk", choose},
                                           {"", choose}}) {
        EXPECT_EQ(refusal([&] { workspace.executableURL(row.path, entry); }), row.sentence) << row.path;
    }
    EXPECT_EQ(workspace.executableURL("Apps/./App.exe", entry), bottle.driveC() / "Apps/App.exe");

    // Links at the bottle and at each of its files and folders that lead out.
    fs::create_directories(dir / "outside");
    fs::create_directories(bottle.prefix);
    for (const char* item : {"drive_c", "system.reg", "user.reg", "userdef.reg", "kestrelwick.json", "dosdevices"}) {
        fs::create_symlink(dir / "outside", bottle.prefix / item);
        EXPECT_EQ(refusal([&] { workspace.bottle(entry); }), leaves) << item;
        // Each link is removed again, so every round tests one item alone in an otherwise empty
        // prefix.
        fs::remove(bottle.prefix / item);
    }
    fs::create_directories(bottle.driveC() / "Games");
    fs::create_directory_symlink(dir / "outside", bottle.driveC() / "Games/Out");
    EXPECT_EQ(refusal([&] { workspace.executableURL("Games/Out/game.exe", entry); }), leaves);
    // remove_all deletes the Out link itself and not the folder it points to; the prefix has to be
    // gone before a link can take its place.
    fs::remove_all(bottle.prefix);
    fs::create_directory_symlink(dir / "outside", bottle.prefix);
    EXPECT_EQ(refusal([&] { workspace.bottle(entry); }), "A Windows environment cannot link to another environment.");
    // Without this the write below would go through the link into the outside folder.
    fs::remove(bottle.prefix);

    // Installed: a readable regular file, never a link or a folder.
    entry.executable = "Apps/App.exe";
    EXPECT_FALSE(workspace.isInstalled(entry));
    dir.write("Bottles/" + bottle.name + "/drive_c/Apps/App.exe", "MZ");
    EXPECT_TRUE(workspace.isInstalled(entry));
    fs::create_directories(bottle.driveC() / "Folder.exe");
    fs::create_symlink(bottle.driveC() / "Apps/App.exe", bottle.driveC() / "Link.exe");
    EXPECT_FALSE(workspace.hasInstalledExecutable("Folder.exe", entry));
    EXPECT_FALSE(workspace.hasInstalledExecutable("Link.exe", entry));
    // A badly written path gives false here, while executableURL throws for the same text.
    EXPECT_FALSE(workspace.hasInstalledExecutable("/App.exe", entry));
}

TEST(LauncherWorkspace, RecognisesOnlyWinesPersonalFolderLinks) {
    test::TempDir dir;
    const auto workspace = workspaceAt(dir.path());
    const Bottle bottle{"b", dir / "Bottles/b"};
    const fs::path user = bottle.driveC() / "users/alice";
    fs::create_directories(user / "Documents");
    EXPECT_TRUE(workspace.isLegacyPersonalFolderLink(user / "Documents", bottle));
    // My Music was never created, so the answer rests on the path's shape: a known folder name
    // directly beneath one user's folder.
    EXPECT_TRUE(workspace.isLegacyPersonalFolderLink(user / "My Music", bottle));
    EXPECT_FALSE(workspace.isLegacyPersonalFolderLink(user / "Documents/Sub", bottle));
    EXPECT_FALSE(workspace.isLegacyPersonalFolderLink(user / "AppData", bottle));
    // Here the folder name stands where the user's name belongs, and the next path lies outside
    // the bottle's drive_c.
    EXPECT_FALSE(workspace.isLegacyPersonalFolderLink(bottle.driveC() / "users/Documents", bottle));
    EXPECT_FALSE(workspace.isLegacyPersonalFolderLink(dir / "users/alice/Documents", bottle));
}

} // namespace
} // namespace kw
