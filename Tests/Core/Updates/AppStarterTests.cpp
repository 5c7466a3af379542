// The starter program itself, as the desktop entry runs it from the install folder.

#include "AppUpdateFixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

TEST(AppStarter, SettlesThenBecomesTheActiveProgram) {
    InstallFolder install;
    install.create(FixtureProgram{42, {}});
    const fs::path starter = install.path() / "starter";
    fs::copy_file(fs::path(KW_TEST_BINARY_DIR) / "Sources/KestrelwickStarter/kestrelwick-starter", starter);
    const auto run = [&] { return ShellRunner::run(starter, {"--flag"}, {.timeoutSeconds = 10}).output; };
    EXPECT_EQ(run(), "running build 42\n");

    TempDir work("starter");
    const fs::path archive = work / "update.tar.gz";
    std::ofstream(archive, std::ios::binary) << FixtureProgram{43, {}}.archive().compressed("gzip");
    AppSlotInstall::prepare(install.path(), archive, 43, 10);
    // Switched by the starter, on trial until the program confirms.
    EXPECT_EQ(run(), "running build 43\n");
    EXPECT_EQ(AppSlotInstall::readJournal(install.path())->state, AppSlotInstall::Journal::State::trial);
    // It never confirmed: the next start goes back.
    EXPECT_EQ(run(), "running build 42\n");
    EXPECT_FALSE(install.hasJournal());
}
