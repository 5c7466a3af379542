// The starter program itself, as the desktop entry runs it from the install folder.

#include "AppUpdateFixtures.hpp"

#include "Updates/AppUpdateError.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;
using State = AppSlotInstall::Journal::State;

namespace {

fs::path installStarter(const InstallFolder& install) {
    const fs::path starter = install.path() / "starter";
    fs::copy_file(fs::path(KW_TEST_BINARY_DIR) / "Sources/KestrelwickStarter/kestrelwick-starter", starter);
    return starter;
}

fs::path archiveOf(const TempDir& work, const FixtureProgram& program) {
    const fs::path archive = work / ("update-" + std::to_string(program.build) + ".tar.gz");
    std::ofstream(archive, std::ios::binary) << program.archive().compressed("gzip");
    return archive;
}

// One start through the starter of a program that ends at once; its output.
std::string startOnce(const fs::path& starter) { return ShellRunner::run(starter, {}, {.timeoutSeconds = 10}).output; }

// A copy of the application the user has open, started through the starter: it keeps running
// until quit() (or the end of the test).
class OpenInstance {
public:
    OpenInstance(const fs::path& starter, const TempDir& work, const std::string& name)
        : quitFile_(work / (name + ".quit")) {
        process_ = ShellRunner::spawn(
            starter, {},
            {.environment = ShellRunner::Environment{{"PATH", "/usr/bin:/bin"}, {"KW_STAY_UNTIL", quitFile_.string()}},
             .onLine =
                 [this](const std::string& line) {
                     std::lock_guard lock(mutex_);
                     firstLine_ = firstLine_.value_or(line);
                     arrived_.notify_all();
                 },
             .timeoutSeconds = 120});
    }
    ~OpenInstance() { quit(); }

    // The first line it printed: the build it runs. Waits for it to come up.
    std::string firstLine() {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(30), [this] { return firstLine_.has_value(); });
        return firstLine_.value_or("<nothing within 30 seconds>");
    }

    void quit() {
        if (quitFile_.empty()) return;
        writeFileAtomically(quitFile_, "");
        process_.wait();
        // The reader thread is done with this object before it goes.
        process_.waitForOutput(30);
        quitFile_.clear();
    }

private:
    fs::path quitFile_;
    RunningProcess process_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<std::string> firstLine_;
};

} // namespace

TEST(AppStarter, SettlesThenBecomesTheActiveProgram) {
    InstallFolder install;
    install.create(FixtureProgram{42, {}});
    const fs::path starter = installStarter(install);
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

// The program that prepared an update may hold its install while a game runs. Opening the
// application again meanwhile starts the same build once more: the switch waits for the program
// that prepared it, and no program ever writes the slot it runs from.
TEST(AppStarter, TheSwitchWaitsForTheProgramThatPreparedIt) {
    InstallFolder install;
    install.create(FixtureProgram{42, {}});
    const fs::path starter = installStarter(install);
    TempDir work("starter-held");
    const fs::path update43 = archiveOf(work, FixtureProgram{43, {}});
    const fs::path update44 = archiveOf(work, FixtureProgram{44, {}});
    const auto oldTree = install.slotTree("a");

    OpenInstance first(starter, work, "first");
    ASSERT_EQ(first.firstLine(), "running build 42");
    // Its updater prepares the other slot; the install is held.
    const auto prepared = AppSlotInstall::prepare(install.path(), update43, 43, 10, "a");

    // The user opens the application again.
    EXPECT_EQ(startOnce(starter), "running build 42\n");
    EXPECT_EQ(install.active(), "a");
    ASSERT_TRUE(install.hasJournal());
    EXPECT_EQ(AppSlotInstall::readJournal(install.path())->state, State::switching);
    // What the second copy does on its start leaves the first one's slot alone.
    AppSlotInstall::confirmStart(install.path());
    EXPECT_THROW(AppSlotInstall::prepare(install.path(), update44, 44, 10, "a"), AppUpdateError);
    EXPECT_EQ(install.slotTree("a"), oldTree);

    // The game ends: the held install goes ahead and relaunches through the starter; the new
    // build confirms its start.
    AppSlotInstall::switchTo(install.path(), prepared);
    EXPECT_EQ(startOnce(starter), "running build 43\n");
    AppSlotInstall::confirmStart(install.path());
    EXPECT_FALSE(install.hasJournal());

    // The first copy has not quit yet: it updates nothing, and the new build does not write the
    // slot the first copy runs from.
    for (const char* runningSlot : {"a", "b"}) {
        EXPECT_THROW(AppSlotInstall::prepare(install.path(), update44, 44, 10, runningSlot), AppUpdateError)
            << runningSlot;
    }
    EXPECT_EQ(install.slotTree("a"), oldTree);
    EXPECT_FALSE(install.hasJournal());

    first.quit();
    AppSlotInstall::prepare(install.path(), update44, 44, 10, "b");
    EXPECT_EQ(startOnce(starter), "running build 44\n");
}

// A second start while the new build is still in its first start (a double click) starts the new
// build again rather than taking the unconfirmed trial for a failed one. Once that program has
// gone without confirming, the next start goes back.
TEST(AppStarter, ASecondStartDuringTheNewBuildsFirstStartKeepsIt) {
    InstallFolder install;
    install.create(FixtureProgram{42, {}});
    const fs::path starter = installStarter(install);
    TempDir work("starter-trial");
    const auto prepared = AppSlotInstall::prepare(install.path(), archiveOf(work, FixtureProgram{43, {}}), 43, 10, "a");
    AppSlotInstall::switchTo(install.path(), prepared);

    OpenInstance first(starter, work, "first");
    ASSERT_EQ(first.firstLine(), "running build 43");
    EXPECT_EQ(startOnce(starter), "running build 43\n");
    EXPECT_EQ(install.active(), "b");
    ASSERT_TRUE(install.hasJournal());
    EXPECT_EQ(AppSlotInstall::readJournal(install.path())->state, State::trial);

    first.quit();
    EXPECT_EQ(startOnce(starter), "running build 42\n");
    EXPECT_FALSE(install.hasJournal());
}
