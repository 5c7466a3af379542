#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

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
    EXPECT_EQ(LauncherWorkspace::checked(base / "./a/../b.exe", base / "."), base / "b.exe");
    EXPECT_EQ(LauncherWorkspace::checked(base / "b.exe", dir.path().string() + "/env/"), base / "b.exe");

    // A base reached through a link is compared with links resolved on both sides.
    fs::create_directory_symlink(base, dir / "alias");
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
    fs::create_symlink(dir / "elsewhere/real.exe", base / "file.exe");

    EXPECT_TRUE(refused(base, base));                     // the base itself
    EXPECT_TRUE(refused(base / "", base));                // the base with a slash
    EXPECT_TRUE(refused(base / "../elsewhere/x.exe", base));
    EXPECT_TRUE(refused(dir / "env2/x.exe", base));       // a sibling sharing the prefix
    EXPECT_TRUE(refused(base / "Out/x.exe", base));       // through a folder link
    EXPECT_TRUE(refused(base / "file.exe", base));        // a file link
    EXPECT_TRUE(refused("env/x.exe", base));              // relative
    EXPECT_TRUE(refused(fs::path(base.string() + std::string("/a\0b.exe", 7)), base));
}

} // namespace
} // namespace kw
