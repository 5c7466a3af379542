// Crash safety of the application's own update: the update runs in a child process that is
// SIGKILLed at each of its step boundaries in turn (every journal write, slot change, link and
// rename); then the program is started as the starter starts it. `current` must always name a
// complete slot (the old one or the checked new one), the journal must settle, and the slot that
// was running is never written.

#include "AppUpdateFixtures.hpp"

#include "Support/KillAtStep.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;
using Settlement = AppSlotInstall::Settlement;

namespace {

class SlotCrash : public ::testing::Test {
protected:
    TempDir work{"slot-crash"};
    const FixtureProgram oldProgram{42, {}};
    const FixtureProgram newProgram{43, {}};
    std::optional<InstallFolder> install;
    fs::path archive = work / "update-43.tar.gz";
    std::map<std::string, std::string> oldTree;
    std::map<std::string, std::string> newTree;

    void SetUp() override {
        std::ofstream(archive, std::ios::binary) << newProgram.archive().compressed("gzip");
        TempDir reference("slot-reference");
        oldProgram.install(reference / "old");
        newProgram.install(reference / "new");
        oldTree = treeOf(reference / "old");
        newTree = treeOf(reference / "new");
    }

    void freshInstall() {
        install.reset();
        install.emplace();
        install->create(oldProgram);
    }

    void update() const {
        const auto prepared = AppSlotInstall::prepare(install->path(), archive, 43, 10);
        AppSlotInstall::switchTo(install->path(), prepared);
    }

    // What `current` names must be a whole program, the old or the new.
    void expectCompleteCurrent() const {
        const std::string active = install->active();
        ASSERT_NE(active, "<none>");
        const auto tree = install->slotTree(active);
        EXPECT_TRUE((active == "a" && tree == oldTree) || (active == "b" && tree == newTree)) << active;
    }

    // Starts the program as the starter does; the new one confirms its start. Gives the build it ran.
    std::string startProgram() const {
        const Settlement settlement = AppSlotInstall::settle(install->path());
        expectCompleteCurrent();
        const std::string output = install->runProgram();
        if (settlement == Settlement::startingNew) AppSlotInstall::confirmStart(install->path());
        EXPECT_FALSE(install->hasJournal());
        return output;
    }

    std::vector<std::string> boundariesOf(const std::function<void()>& setUp, const std::function<void()>& work) {
        setUp();
        const auto outcome = runKilledAtStep(work, -1);
        EXPECT_EQ(outcome.end, ChildEnd::finished);
        return outcome.boundaries;
    }
};

} // namespace

TEST_F(SlotCrash, AnUpdateKilledAtEveryStepLeavesTheOldOrTheNewProgram) {
    const auto boundaries = boundariesOf([&] { freshInstall(); }, [&] { update(); });
    ASSERT_GE(boundaries.size(), 12u);
    int oldOutcomes = 0;
    int newOutcomes = 0;
    for (size_t i = 0; i < boundaries.size(); ++i) {
        SCOPED_TRACE("killed at " + boundaries[i] + " (" + std::to_string(i) + ")");
        freshInstall();
        const auto outcome = runKilledAtStep([&] { update(); }, static_cast<long>(i));
        ASSERT_TRUE(outcome.killed());
        EXPECT_EQ(outcome.boundaries.back(), boundaries[i]);
        // Before the starter has run, and after.
        expectCompleteCurrent();
        const std::string ran = startProgram();
        EXPECT_EQ(install->slotTree("a"), oldTree) << "the running slot was written";
        if (ran == "running build 43\n") {
            ++newOutcomes;
        } else {
            EXPECT_EQ(ran, "running build 42\n");
            ++oldOutcomes;
        }
        // The next update works from whatever was left.
        if (install->active() == "a") {
            update();
            EXPECT_EQ(startProgram(), "running build 43\n");
        }
    }
    EXPECT_GT(oldOutcomes, 0);
    EXPECT_GT(newOutcomes, 0);
    std::cout << "kill points covered: " << boundaries.size() << " (" << oldOutcomes << " old, " << newOutcomes
              << " new)\n";
}

TEST_F(SlotCrash, TheStarterKilledWhileItSettlesSettlesNextTime) {
    // Two journals the starter acts on: a finished slot waiting for the switch, and a new program
    // that never confirmed (which the starter takes back).
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string finalBuild;
    };
    const std::vector<Case> cases = {
        {"switching",
         [&] {
             freshInstall();
             AppSlotInstall::prepare(install->path(), archive, 43, 10);
         },
         "running build 43\n"},
        {"trial",
         [&] {
             freshInstall();
             update();
             AppSlotInstall::settle(install->path());
         },
         "running build 42\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto boundaries = boundariesOf(c.setUp, [&] { AppSlotInstall::settle(install->path()); });
        ASSERT_FALSE(boundaries.empty());
        for (size_t i = 0; i < boundaries.size(); ++i) {
            SCOPED_TRACE("killed at " + boundaries[i]);
            c.setUp();
            const auto outcome = runKilledAtStep([&] { AppSlotInstall::settle(install->path()); }, static_cast<long>(i));
            ASSERT_TRUE(outcome.killed());
            expectCompleteCurrent();
            // Killed once the new program was on trial but before it ran: it never confirmed, so
            // the next start goes back to the old one, as after any failed first start.
            const bool trialStarted = std::string(c.name) == "switching" && boundaries[i] == "appupdate.journal-trial-written";
            EXPECT_EQ(startProgram(), trialStarted ? "running build 42\n" : c.finalBuild);
            EXPECT_EQ(install->slotTree("a"), oldTree);
        }
        std::cout << c.name << ": " << boundaries.size() << " kill points\n";
    }
}
