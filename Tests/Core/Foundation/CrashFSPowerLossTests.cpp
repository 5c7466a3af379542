// The power-loss file system's own model: what comes back after crash() is exactly what was made
// durable by fsync of files and folders, and nothing else. Each case runs a few calls on a fresh
// mount and compares the whole tree after the cut.

#include "Support/CrashFS.hpp"
#include "Support/TempDir.hpp"
#include "Support/Watchdog.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace fs = std::filesystem;
using namespace kw::test;

namespace {

using ModelTree = std::map<std::string, std::string>; // relative path -> bytes, "<folder>" for folders

ModelTree modelTreeOf(const fs::path& root) {
    ModelTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        tree[name] = entry.is_directory() ? "<folder>" : slurp(entry.path());
    }
    return tree;
}

void modelWrite(const fs::path& file, const std::string& bytes, bool sync) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (sync) {
        ASSERT_EQ(::fsync(fd), 0);
    }
    ::close(fd);
}

void modelSyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0) << folder;
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

struct ModelCase {
    const char* name;
    std::function<void(const fs::path&)> before; // then settled: durable
    std::function<void(const fs::path&)> cut;    // then the power goes
    ModelTree after;
};

} // namespace

TEST(CrashFSModel, KeepsExactlyWhatWasSynced) {
    KW_REQUIRE_CRASHFS();
    const std::vector<ModelCase> cases{
        {"a rename without the folder's fsync comes back under its old name",
         [](const fs::path& m) { modelWrite(m / "old", "x", true); },
         [](const fs::path& m) { fs::rename(m / "old", m / "new"); },
         {{"old", "x"}}},
        {"a rename with the folder's fsync keeps its new name",
         [](const fs::path& m) { modelWrite(m / "old", "x", true); },
         [](const fs::path& m) {
             fs::rename(m / "old", m / "new");
             modelSyncFolder(m);
         },
         {{"new", "x"}}},
        {"a file fsynced but never named by a synced folder is gone", nullptr,
         [](const fs::path& m) { modelWrite(m / "file", "bytes", true); },
         {}},
        {"a synced file keeps its bytes and loses a later unsynced write",
         [](const fs::path& m) { modelWrite(m / "file", "one", false); },
         [](const fs::path& m) { modelWrite(m / "file", "two", false); },
         {{"file", "one"}}},
        {"a rewrite synced with its file survives",
         [](const fs::path& m) { modelWrite(m / "file", "one", false); },
         [](const fs::path& m) { modelWrite(m / "file", "two", true); },
         {{"file", "two"}}},
        {"a name made durable before its bytes comes back empty", nullptr,
         [](const fs::path& m) {
             modelWrite(m / "file", "bytes", false);
             modelSyncFolder(m);
         },
         {{"file", ""}}},
        {"temp file renamed over a record without its own fsync leaves the record empty",
         [](const fs::path& m) { modelWrite(m / "record", "old", false); },
         [](const fs::path& m) {
             modelWrite(m / ".record.tmp", "new", false);
             fs::rename(m / ".record.tmp", m / "record");
             modelSyncFolder(m);
         },
         {{"record", ""}}},
        {"temp file synced, renamed and its folder synced is the new record",
         [](const fs::path& m) { modelWrite(m / "record", "old", false); },
         [](const fs::path& m) {
             modelWrite(m / ".record.tmp", "new", true);
             fs::rename(m / ".record.tmp", m / "record");
             modelSyncFolder(m);
         },
         {{"record", "new"}}},
        {"a removal without the folder's fsync comes back",
         [](const fs::path& m) { modelWrite(m / "file", "x", false); },
         [](const fs::path& m) { fs::remove(m / "file"); },
         {{"file", "x"}}},
        {"a new folder needs its parent synced too", nullptr,
         [](const fs::path& m) {
             fs::create_directory(m / "d");
             modelWrite(m / "d/file", "x", true);
             modelSyncFolder(m / "d");
         },
         {}},
        {"a new folder synced with its parent keeps its synced names", nullptr,
         [](const fs::path& m) {
             fs::create_directory(m / "d");
             modelWrite(m / "d/file", "x", true);
             modelWrite(m / "d/unnamed", "y", true);
             modelSyncFolder(m / "d");
             fs::rename(m / "d/unnamed", m / "d/renamed");
             modelSyncFolder(m);
         },
         {{"d", "<folder>"}, {"d/file", "x"}, {"d/unnamed", "y"}}},
        {"a move between folders lands whole once one of them is synced",
         [](const fs::path& m) {
             fs::create_directory(m / "a");
             fs::create_directory(m / "b");
             modelWrite(m / "a/file", "x", false);
         },
         [](const fs::path& m) {
             fs::rename(m / "a/file", m / "b/file");
             modelSyncFolder(m / "b");
         },
         {{"a", "<folder>"}, {"b", "<folder>"}, {"b/file", "x"}}},
        {"a hard link needs its folder synced",
         [](const fs::path& m) { modelWrite(m / "file", "x", false); },
         [](const fs::path& m) { fs::create_hard_link(m / "file", m / "link"); },
         {{"file", "x"}}},
        {"a new folder moved into another comes back a folder once the folder it left is synced",
         [](const fs::path& m) {
             fs::create_directory(m / "a");
             fs::create_directory(m / "b");
         },
         [](const fs::path& m) {
             fs::create_directory(m / "a/new");
             modelWrite(m / "a/new/file", "x", true);
             fs::rename(m / "a/new", m / "b/new");
             modelSyncFolder(m / "a");
         },
         {{"a", "<folder>"}, {"b", "<folder>"}, {"b/new", "<folder>"}}},
        {"a new folder moved into another comes back a folder once that one is synced",
         [](const fs::path& m) {
             fs::create_directory(m / "a");
             fs::create_directory(m / "b");
         },
         [](const fs::path& m) {
             fs::create_directory(m / "a/new");
             fs::rename(m / "a/new", m / "b/new");
             modelSyncFolder(m / "b");
         },
         {{"a", "<folder>"}, {"b", "<folder>"}, {"b/new", "<folder>"}}},
        {"a removed folder's synced tree comes back",
         [](const fs::path& m) {
             fs::create_directories(m / "d/e");
             modelWrite(m / "d/e/file", "x", false);
         },
         [](const fs::path& m) { fs::remove_all(m / "d"); },
         {{"d", "<folder>"}, {"d/e", "<folder>"}, {"d/e/file", "x"}}},
    };
    for (const auto& modelCase : cases) {
        SCOPED_TRACE(modelCase.name);
        CrashFS crashFs;
        const fs::path m = crashFs.mountPoint();
        if (modelCase.before) modelCase.before(m);
        crashFs.settle();
        modelCase.cut(m);
        crashFs.crash();
        EXPECT_EQ(modelTreeOf(m), modelCase.after);
    }
}

// The changes in flight at a cut, kept in part: a prefix of them in the order they were made, or
// a set that keeps each file's own order, with what that leaves.
TEST(CrashFSModel, KeepsTheChosenChangesInFlight) {
    KW_REQUIRE_CRASHFS();
    CrashFS crashFs;
    const fs::path m = crashFs.mountPoint();
    modelWrite(m / "record", "old", false);
    crashFs.settle();
    // Made in this order, none synced: the temporary's name, its bytes, the rename over the record.
    modelWrite(m / ".record.tmp", "new", false);
    fs::rename(m / ".record.tmp", m / "record");
    crashFs.cut();
    ASSERT_EQ(crashFs.unsyncedChanges(), 3u);
    struct KeptCase {
        const char* name;
        CrashFS::Kept kept;
        ModelTree after;
    };
    const std::vector<KeptCase> cases{
        {"nothing kept", {}, {{"record", "old"}}},
        {"the first change: an empty temporary", {true}, {{".record.tmp", ""}, {"record", "old"}}},
        {"the first two", {true, true}, {{".record.tmp", "new"}, {"record", "old"}}},
        {"all three", {true, true, true}, {{"record", "new"}}},
        {"the rename without the bytes it names", {true, false, true}, {{"record", ""}}},
    };
    for (const auto& keptCase : cases) {
        SCOPED_TRACE(keptCase.name);
        crashFs.restore(keptCase.kept);
        EXPECT_EQ(modelTreeOf(m), keptCase.after);
        // A state is known by its digest before it is brought back.
        EXPECT_EQ(crashFs.stateAfter(keptCase.kept), crashFs.stateAfter(keptCase.kept));
    }
    EXPECT_NE(crashFs.stateAfter({}), crashFs.stateAfter({true, true, true}));
    // What the last restore brought back is durable: a cut now keeps it.
    crashFs.crash();
    EXPECT_EQ(modelTreeOf(m), (ModelTree{{"record", ""}}));
}

TEST(CrashFSModel, OrderedSetsKeepEachFilesOwnOrder) {
    KW_REQUIRE_CRASHFS();
    CrashFS crashFs;
    const fs::path m = crashFs.mountPoint();
    fs::create_directory(m / "d");
    crashFs.settle();
    // Two writes to one file, a folder made and named, a file in it, a rename of another file.
    modelWrite(m / "a", "one", false);
    {
        const int fd = ::open((m / "a").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "two", 3), 3);
        ::close(fd);
    }
    fs::create_directory(m / "d/e");
    modelWrite(m / "d/e/f", "x", false);
    modelWrite(m / "b", "b", false);
    fs::rename(m / "b", m / "d/b");
    crashFs.cut();
    std::mt19937_64 random(7);
    std::set<ModelTree> seen;
    for (int draw = 0; draw < 60; ++draw) {
        const CrashFS::Kept kept = crashFs.orderedSubset(random);
        const ModelTree tree = [&] {
            // The digest comes from the model alone, without bringing the state back.
            const auto digest = crashFs.stateAfter(kept);
            crashFs.restore(kept);
            EXPECT_EQ(crashFs.stateAfter(kept), digest);
            return modelTreeOf(m);
        }();
        seen.insert(tree);
        SCOPED_TRACE(::testing::PrintToString(tree));
        // The file's own writes in order: never the second without the first.
        if (tree.count("a")) {
            EXPECT_TRUE(tree.at("a") == "" || tree.at("a") == "one" || tree.at("a") == "onetwo");
        }
        // A name in a folder is kept only with the names made before it in that folder.
        if (tree.count("d/b")) {
            EXPECT_TRUE(tree.count("d/e"));
        }
        // Nothing is both moved and left behind.
        EXPECT_FALSE(tree.count("b") && tree.count("d/b"));
        if (tree.count("d/e/f")) {
            EXPECT_TRUE(tree.at("d/e/f") == "" || tree.at("d/e/f") == "x");
        }
    }
    // The orders of different files do vary: the rename is met both with the bytes it names and without.
    EXPECT_GT(seen.size(), 6u);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const ModelTree& tree) {
        return tree.count("d/b") && tree.at("d/b").empty();
    }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const ModelTree& tree) {
        return tree.count("d/b") && tree.at("d/b") == "b";
    }));
}

TEST(CrashFSModel, PassesCallsThroughAndSurvivesRepeatedCuts) {
    KW_REQUIRE_CRASHFS();
    CrashFS crashFs;
    const fs::path m = crashFs.mountPoint();
    fs::create_directories(m / "a/b");
    modelWrite(m / "a/b/file", "bytes", false);
    fs::create_symlink("b/file", m / "a/link");
    fs::permissions(m / "a/b/file", fs::perms::owner_all);
    EXPECT_EQ(slurp(m / "a/link"), "bytes");
    crashFs.settle();
    for (int cut = 0; cut < 3; ++cut) {
        modelWrite(m / "a/b/file", "lost " + std::to_string(cut), false);
        crashFs.crash();
        EXPECT_EQ(slurp(m / "a/link"), "bytes");
        EXPECT_EQ(fs::status(m / "a/b/file").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    }
}

// A mount namespace made while the file system is mounted (an emulated test run, a confined child)
// holds a copy of the mount that outlives our unmount; a cut must end all the same.
TEST(CrashFSModel, ACutEndsWhileAnotherMountNamespaceHoldsTheMount) {
    KW_REQUIRE_CRASHFS();
    const int code = exitCodeUnderWatchdog(
        [] {
            CrashFS crashFs;
            modelWrite(crashFs.mountPoint() / "kept", "bytes", false);
            crashFs.settle();
            int ready[2], release[2];
            if (::pipe(ready) != 0 || ::pipe(release) != 0) return 3;
            const pid_t holder = ::fork();
            if (holder == 0) {
                ::close(release[1]);
                const char answer = ::unshare(CLONE_NEWNS) == 0 ? 'y' : 'n';
                [[maybe_unused]] const auto told = ::write(ready[1], &answer, 1);
                char byte;
                [[maybe_unused]] const auto waited = ::read(release[0], &byte, 1);
                ::_exit(0);
            }
            ::close(release[0]);
            char answer = 'n';
            if (holder < 0 || ::read(ready[0], &answer, 1) != 1) return 3;
            if (answer != 'y') return 4;
            crashFs.crash();
            const bool kept = slurp(crashFs.mountPoint() / "kept") == "bytes";
            ::close(release[1]);
            ::waitpid(holder, nullptr, 0);
            return kept ? 0 : 5;
        },
        60);
    if (code == 4) GTEST_SKIP() << "no right to make a mount namespace here";
    EXPECT_EQ(code, 0) << "-1: the cut did not end within a minute";
}
