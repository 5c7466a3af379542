// The application's own update and the starter's settling under power loss: cut at each step
// boundary and after they returned, on a file system that keeps only what was synced. After the
// starter settles, `current` must name a whole program, the old or the new.

#include "AppUpdateFixtures.hpp"

#include "Support/PowerLossSweep.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

TEST(AppSlotInstallPowerLoss, UpdateAndSettlingLeaveTheOldOrTheNewProgram) {
    KW_REQUIRE_CRASHFS();
    PowerLossMount mount;
    TempDir work{"slot-powerloss"};
    const FixtureProgram oldProgram{42, {}};
    const FixtureProgram newProgram{43, {}};
    const fs::path archive = work / "update-43.tar.gz";
    std::ofstream(archive, std::ios::binary) << newProgram.archive().compressed("gzip");
    TempDir reference("slot-reference");
    oldProgram.install(reference / "old");
    newProgram.install(reference / "new");
    const auto oldTree = treeOf(reference / "old");
    const auto newTree = treeOf(reference / "new");

    std::optional<InstallFolder> install;
    auto freshInstall = [&] {
        install.reset();
        install.emplace();
        install->create(oldProgram);
    };
    auto update = [&] {
        const auto prepared = AppSlotInstall::prepare(install->path(), archive, 43, 10);
        AppSlotInstall::switchTo(install->path(), prepared);
    };
    auto settle = [&] { AppSlotInstall::settle(install->path()); };
    // After the starter: a whole program in the slot `current` names, the running one untouched.
    auto judge = [&] {
        const std::string active = install->active();
        const auto tree = active == "<none>" ? std::map<std::string, std::string>{} : install->slotTree(active);
        EXPECT_EQ(install->slotTree("a"), oldTree) << "the running slot was written";
        if (active == "a" && tree == oldTree) return Survived::old;
        if (active == "b" && tree == newTree) {
            EXPECT_EQ(install->runProgram(), "running build 43\n");
            return Survived::fresh;
        }
        ADD_FAILURE() << "current names " << active << ", not a whole program";
        return Survived::other;
    };

    EXPECT_EQ(sweepPowerLoss(mount.crashFs(), {"application slot update", freshInstall, update, settle, judge}).other,
              0u);
    // The settling puts the new program on trial; a cut before it confirms its start sends the
    // next start back to the old one, as after any failed first start.
    EXPECT_EQ(sweepPowerLoss(mount.crashFs(), {"starter settling a finished slot",
                                               [&] {
                                                   freshInstall();
                                                   AppSlotInstall::prepare(install->path(), archive, 43, 10);
                                               },
                                               settle, settle, judge, /*durableOnReturn=*/false})
                  .other,
              0u);
    // A new program that never confirmed its start is taken back by the next settling.
    EXPECT_EQ(sweepPowerLoss(mount.crashFs(), {"starter taking back an unconfirmed program",
                                               [&] {
                                                   freshInstall();
                                                   update();
                                                   settle();
                                               },
                                               settle, settle,
                                               [&] {
                                                   // Here the program on trial is the state before.
                                                   const Survived survived = judge();
                                                   if (survived == Survived::other) return survived;
                                                   return survived == Survived::old ? Survived::fresh : Survived::old;
                                               }})
                  .other,
              0u);
}
