// The install folder's steps one by one, with real archives, real processes and real locks.

#include "AppUpdateFixtures.hpp"

#include "Updates/AppUpdateError.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

namespace {

fs::path writeArchive(const TempDir& work, const std::string& name, const TarWriter& tar) {
    const fs::path archive = work / name;
    std::ofstream(archive, std::ios::binary) << tar.compressed("gzip");
    return archive;
}

// Gone, or a zombie nobody reaps (a container without an init that waits).
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

// Only the program of the slot `current` names updates, and never into a slot that a program
// runs from: a copy started by hand from the other slot, or one a later switch left behind,
// would otherwise clear the tree it runs from.
TEST(AppSlotInstall, OnlyTheActiveSlotsProgramUpdatesAndNeverIntoARunningSlot) {
    TempDir work("slot-writers");
    const fs::path archive = writeArchive(work, "update-43.tar.gz", FixtureProgram{43, {}}.archive());
    struct Case {
        const char* name;
        std::optional<std::string> runningSlot;
        bool otherSlotRuns;
        bool updates;
        // A real program copied into the other slot runs from there without its lock, as one
        // of a build from before the locks does.
        bool otherSlotRunsWithoutLock = false;
    };
    const std::vector<Case> cases{
        {"a caller outside the slots", std::nullopt, false, true},
        {"the active slot's program", "a", false, true},
        {"the other slot's program, started by hand", "b", true, false},
        {"the active slot's program while a copy of the other slot runs", "a", true, false},
        {"the active slot's program while an older build of the other slot runs", "a", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFolder install;
        install.create(FixtureProgram{42, {}});
        FixtureProgram{41, {}}.install(AppSlotInstall::slotPath(install.path(), "b"));
        const fs::path unlockedProgram = AppSlotInstall::slotPath(install.path(), "b") / "bin/older-build";
        if (c.otherSlotRunsWithoutLock) fs::copy_file("/bin/sleep", unlockedProgram);
        const auto before = install.slotTree("b");
        std::optional<AppSlotInstall::SlotHold> other;
        if (c.otherSlotRuns) {
            other = AppSlotInstall::SlotHold::take(install.path(), "b");
            ASSERT_TRUE(other.has_value());
        }
        struct EndChild {
            pid_t pid = -1;
            ~EndChild() {
                if (pid <= 0) return;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } unlocked;
        if (c.otherSlotRunsWithoutLock) {
            unlocked.pid = ::fork();
            ASSERT_GE(unlocked.pid, 0);
            if (unlocked.pid == 0) {
                ::execl(unlockedProgram.c_str(), "older-build", "300", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            // Running the slot's copy once the exec is through.
            const fs::path image = "/proc/" + std::to_string(unlocked.pid) + "/exe";
            for (int attempt = 0; attempt < 1000 && fs::read_symlink(image).filename() != "older-build"; ++attempt)
                ::usleep(2000);
            ASSERT_EQ(fs::read_symlink(image).filename(), "older-build");
        }
        if (c.updates) {
            EXPECT_EQ(AppSlotInstall::prepare(install.path(), archive, 43, 10, c.runningSlot),
                      (AppSlotInstall::Prepared{"a", "b", 43}));
            EXPECT_NE(install.slotTree("b"), before);
        } else {
            EXPECT_THROW(AppSlotInstall::prepare(install.path(), archive, 43, 10, c.runningSlot), AppUpdateError);
            EXPECT_TRUE(install.slotTree("b") == before) << "the slot was written";
            EXPECT_FALSE(install.hasJournal());
        }
        EXPECT_EQ(install.active(), "a");
    }
}

// The starter hands its hold to the program it becomes through exec; the program keeps it as its
// own but does not pass it on to what it starts. Only a descriptor of the slot's own lock file is
// taken over.
TEST(AppSlotInstall, AProgramAdoptsOnlyTheHoldPassedForItsSlot) {
    InstallFolder install;
    install.create();
    TempDir work("slot-hold");
    work.write("other.lock", "");
    struct Case {
        const char* name;
        fs::path file;
        bool adopted;
    };
    const std::vector<Case> cases{
        {"its slot's lock", AppSlotInstall::slotLockPath(install.path(), "a"), true},
        {"the other slot's lock", AppSlotInstall::slotLockPath(install.path(), "b"), false},
        {"another file", work / "other.lock", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As exec leaves it: open, held, not closed on exec, named in the environment.
        const int fd = ::open(c.file.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_SH), 0);
        ::setenv(AppSlotInstall::slotHoldVariable, std::to_string(fd).c_str(), 1);
        {
            const auto hold = AppSlotInstall::SlotHold::adoptPassed(install.path(), "a");
            EXPECT_EQ(std::getenv(AppSlotInstall::slotHoldVariable), nullptr);
            EXPECT_EQ(hold.has_value(), c.adopted);
            if (hold) {
                EXPECT_EQ(hold->descriptor(), fd);
                EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            } else {
                EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
                ::close(fd);
            }
        }
        // However it ended, the hold is gone with it.
        EXPECT_NO_THROW({ const FileLock probe(c.file, FileLock::Mode::tryOnly); });
    }
}

// A release may carry a folder its owner cannot write; tar keeps the mode. Once such a tree sits
// in a slot, clearing that slot for a later update must still work for its unprivileged owner.
TEST(AppSlotInstall, AReadOnlyFolderInAReleaseDoesNotBlockLaterUpdatesOfItsSlot) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes entries of read-only folders anyway; run as another user";
    InstallFolder install;
    install.create(FixtureProgram{42, {}});
    TempDir work("slot-read-only");
    // A release that leaves its tree in the inactive slot: its self-check fails.
    const fs::path refused = writeArchive(
        work, "update-43-refused.tar.gz",
        FixtureProgram{43, "exit 3"}.archive().folder("share/locked", 0555).file("share/locked/data", "x"));
    try {
        AppSlotInstall::prepare(install.path(), refused, 43, 10, "a");
        FAIL() << "the failing self-check was accepted";
    } catch (const AppUpdateError& error) {
        EXPECT_EQ(error.kind(), AppUpdateError::Kind::healthCheckFailed) << error.description();
    }
    ASSERT_TRUE(fs::exists(AppSlotInstall::slotPath(install.path(), "b") / "share/locked/data"));

    const FixtureProgram next{43, {}};
    EXPECT_NO_THROW(AppSlotInstall::prepare(install.path(), writeArchive(work, "update-43.tar.gz", next.archive()), 43, 10, "a"));
    TempDir reference("slot-read-only-reference");
    next.install(reference / "b");
    EXPECT_EQ(install.slotTree("b"), treeOf(reference / "b"));
}

// A self-check that hangs is ended after its time-out together with whatever it started, so that
// no scheduled check leaves processes of the inactive slot behind.
TEST(AppSlotInstall, AHealthCheckThatHangsEndsWithWhatItStarted) {
    InstallFolder install;
    install.create(FixtureProgram{42, {}});
    TempDir work("slot-hanging-check");
    const fs::path pidFile = work / "helper.pid";
    const FixtureProgram hanging{43, "sleep 300 & echo $! > '" + pidFile.string() + "'; wait"};
    try {
        AppSlotInstall::prepare(install.path(), writeArchive(work, "update-43.tar.gz", hanging.archive()), 43, 1, "a");
        FAIL() << "the hanging self-check was accepted";
    } catch (const AppUpdateError& error) {
        EXPECT_EQ(error.kind(), AppUpdateError::Kind::healthCheckFailed) << error.description();
    }
    const pid_t helper = static_cast<pid_t>(std::stol(slurp(pidFile)));
    ASSERT_GT(helper, 0);
    bool gone = processGone(helper);
    for (int attempt = 0; attempt < 1000 && !gone; ++attempt) {
        ::usleep(10000);
        gone = processGone(helper);
    }
    EXPECT_TRUE(gone) << "the self-check's helper " << helper << " still runs";
    if (!gone) ::kill(helper, SIGKILL);
    EXPECT_FALSE(install.hasJournal());
    EXPECT_EQ(install.active(), "a");
}

// tar names each member as it unpacks it, and the install follows those names to start each
// file's writeback early. Names tar prints escaped or that look like something else must still
// land byte for byte, and only where the archive puts them.
TEST(AppSlotInstall, NamesTarPrintsEscapedUnpackExactly) {
    TempDir work("slot-names");
    TarWriter tar = FixtureProgram{43, {}}.archive();
    tar.folder("share/with space");
    tar.file("share/with space/a\\b.txt", "backslash\n");
    tar.file("share/caf\xC3\xA9.txt", "accent\n");
    tar.file("share/trailing ", "trailing space\n");
    tar.file("top-level", "root\n");
    const fs::path archive = writeArchive(work, "update-43.tar.gz", tar);
    InstallFolder install;
    install.create(FixtureProgram{42, {}});
    AppSlotInstall::prepare(install.path(), archive, 43, 10);
    const auto tree = install.slotTree("b");
    const std::map<std::string, std::string> expected{
        {"share/with space/a\\b.txt", "file:backslash\n"},
        {"share/caf\xC3\xA9.txt", "file:accent\n"},
        {"share/trailing ", "file:trailing space\n"},
        {"top-level", "file:root\n"},
    };
    for (const auto& [name, content] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tree.contains(name));
        EXPECT_EQ(tree.at(name), content);
    }
    EXPECT_EQ(tree.size(), 9U);
}
