/*
 * Tests the pieces that installing and updating an engine rest on: recognising a valid engine
 * folder, finding it in an unpacked archive, taking the exclusive lock, running the health check
 * and listing bottles in use. FakeEngine writes small stand-alone engines whose properties can be
 * spoiled one at a time, and kindOf() turns a thrown EngineUpdateError into values to compare. The
 * paths come from the sandbox's support root, so the sandbox is created first in each test.
 */
#include "EngineTestSupport.hpp"

#include "Foundation/KWPaths.hpp"
#include "Support/LockHolder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

namespace {

// Only EngineUpdateError is caught; another exception type passes through and fails the test. If
// nothing is thrown, the failure is recorded and a kind is returned that no caller here expects,
// so the comparison fails as well. The detail is written only when an error was caught.
EngineUpdateError::Kind kindOf(const std::function<void()>& body, std::string* detail = nullptr) {
    try {
        body();
    } catch (const EngineUpdateError& error) {
        if (detail) *detail = error.detail();
        return error.kind();
    }
    ADD_FAILURE() << "no EngineUpdateError";
    return EngineUpdateError::Kind::invalidSignature;
}

} // namespace

// With true as second argument runtimeLayoutIsValid() also demands an accepted marker; with false
// it looks at the files alone. The same engine with a blank marker therefore fails the first form
// and passes the second.
TEST(EngineSlots, LayoutAndMarker) {
    EngineSandbox sandbox;
    const fs::path root = sandbox.root / "engine";
    FakeEngine{}.write(root);
    EXPECT_TRUE(EngineProvisioner::runtimeLayoutIsValid(root, true));
    for (const std::string marker : {"  wine11-msync-cp28 \n", "wine11-msync-cp28"}) {
        writeFileAtomically(root / ".halvorn-engine-revision", marker);
        EXPECT_TRUE(EngineProvisioner::runtimeLayoutIsValid(root, true)) << marker;
    }
    writeFileAtomically(root / ".halvorn-engine-revision", " \n ");
    // A blank marker reads as an empty string, while the missing folder at the end reads as no
    // value. Callers can tell the two apart.
    EXPECT_EQ(EngineUpdateManager::revision(root), std::optional<std::string>(""));
    EXPECT_FALSE(EngineProvisioner::runtimeLayoutIsValid(root, true));
    EXPECT_TRUE(EngineProvisioner::runtimeLayoutIsValid(root, false));

    FakeEngine noShare;
    noShare.withShare = false;
    noShare.write(sandbox.root / "noshare");
    EXPECT_FALSE(EngineProvisioner::runtimeLayoutIsValid(sandbox.root / "noshare", false));
    FakeEngine plainServer;
    plainServer.wineserverExecutable = false;
    plainServer.write(sandbox.root / "noserver");
    EXPECT_FALSE(EngineProvisioner::runtimeLayoutIsValid(sandbox.root / "noserver", false));
    EXPECT_FALSE(EngineUpdateManager::revision(sandbox.root / "missing"));
}

// The expected folder name wins even with another engine and a stray file beside it. A folder of
// another name is accepted only as the sole entry, and a hidden file is enough to spoil that.
TEST(EngineSlots, ExtractedRootIsFoundWhereverTheArchivePutIt) {
    EngineSandbox sandbox;
    struct Case {
        std::string label;
        std::vector<std::string> engines; // folders (relative) holding an engine; "" is the top
        std::vector<std::string> extras;  // plain files beside them
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"named folder beside others", {"HalvornRuntime-2.0", "other"}, {"stray"}, "HalvornRuntime-2.0"},
        {"at the top", {""}, {}, ""},
        {"one folder of any name", {"wine-build-9"}, {}, "wine-build-9"},
        {"two folders", {"a", "b"}, {}, std::nullopt},
        {"folder and a stray file", {"a"}, {"README"}, std::nullopt},
        {"hidden entry counts", {"a"}, {".hidden"}, std::nullopt},
    };
    int index = 0;
    for (const Case& item : cases) {
        const fs::path folder = sandbox.root / ("extract-" + std::to_string(index++));
        fs::create_directories(folder);
        for (const auto& engine : item.engines) FakeEngine{}.write(engine.empty() ? folder : folder / engine);
        for (const auto& extra : item.extras) writeFileAtomically(folder / extra, "x");
        const auto found = EngineProvisioner::extractedRuntimeRoot(folder);
        if (!item.expected) {
            EXPECT_FALSE(found) << item.label;
        } else {
            ASSERT_TRUE(found) << item.label;
            // The empty string is handled apart because appending it to a path adds a trailing
            // separator, and the result would not compare equal to the folder itself.
            EXPECT_EQ(*found, item.expected->empty() ? folder : folder / *item.expected) << item.label;
        }
    }
}

TEST(EngineSlots, TheLockNeverWaitsAndExcludesOtherProcesses) {
    EngineSandbox sandbox;
    bool ran = false;
    EngineUpdateManager::withExclusiveLock([&] { ran = true; });
    EXPECT_TRUE(ran);
    // The lock file remains after the lock is released, with access for its owner only.
    EXPECT_EQ(fs::status(EngineUpdateManager::lockURL()).permissions() & fs::perms::all, fs::perms(0600));

    const LockHolder holder(EngineUpdateManager::lockURL());
    ran = false;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kindOf([&] { EngineUpdateManager::withExclusiveLock([&] { ran = true; }); }),
              EngineUpdateError::Kind::updateInProgress);
    // The body must not run when the lock is refused.
    EXPECT_FALSE(ran);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)); // a guard against waiting
    // Recovery and rollback are refused in the same way, so neither can touch the engine folders
    // during another operation.
    EXPECT_EQ(kindOf([] { EngineUpdateManager::recoverIfNeeded(quietLog); }), EngineUpdateError::Kind::updateInProgress);
    EXPECT_EQ(kindOf([] { EngineUpdateManager::rollback(quietLog); }), EngineUpdateError::Kind::updateInProgress);
}

TEST(EngineSlots, HealthCheckTable) {
    EngineSandbox sandbox;
    // This setting outlives the sandbox, so the test sets it again at its end. The short limit
    // keeps the hanging case quick.
    EngineUpdateManager::setHealthCheckTimeoutSeconds(0.5);
    struct Case {
        std::string label;
        FakeEngine engine;
        std::string expected;
        std::optional<std::string> detail; // none: passes
    };
    // Each of these engines differs from a healthy one in a single property, so the expected
    // detail shows which check caught it.
    FakeEngine failingServer;
    failingServer.wineserverExit = 1;
    FakeEngine silentWine;
    silentWine.wineOutput = "";
    FakeEngine hanging;
    hanging.hangSeconds = 30;
    FakeEngine noShare;
    noShare.withShare = false;
    const std::vector<Case> cases{
        {"healthy", FakeEngine{}, "wine11-msync-cp28", std::nullopt},
        {"wineserver fails", failingServer, "wine11-msync-cp28", "wineserver --version did not complete successfully"},
        {"wine prints nothing", silentWine, "wine11-msync-cp28", "wine --version did not complete successfully"},
        {"missing share", noShare, "wine11-msync-cp28", "required runtime files are missing"},
        {"other revision", FakeEngine{}, "r9", "revision marker does not match"},
    };
    int index = 0;
    for (const Case& item : cases) {
        const fs::path root = sandbox.root / ("engine-" + std::to_string(index++));
        item.engine.write(root);
        if (!item.detail) {
            EXPECT_NO_THROW(EngineUpdateManager::healthCheck(root, item.expected)) << item.label;
            continue;
        }
        std::string detail;
        EXPECT_EQ(kindOf([&] { EngineUpdateManager::healthCheck(root, item.expected); }, &detail),
                  EngineUpdateError::Kind::healthCheckFailed)
            << item.label;
        EXPECT_EQ(detail, *item.detail) << item.label;
    }
    // Kept out of the table because its message is matched by prefix and its duration is measured.
    const fs::path root = sandbox.root / "hanging";
    hanging.write(root);
    std::string detail;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kindOf([&] { EngineUpdateManager::healthCheck(root, "wine11-msync-cp28"); }, &detail),
              EngineUpdateError::Kind::healthCheckFailed);
    EXPECT_EQ(detail.rfind("wine did not start: wine --version timed out after 0.5 seconds.", 0), 0u) << detail;
    // The fake engine hangs for 30 seconds, so finishing in under 5 shows that the check gave up
    // at its 0.5 second limit and did not wait for the program to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EngineUpdateManager::setHealthCheckTimeoutSeconds(15);
}

TEST(EngineSlots, BottlesInUseAreListedSortedAndAnUnreadableFolderFailsClosed) {
    EngineSandbox sandbox;
    EXPECT_TRUE(EngineUpdateManager::runningBottleNames().empty()); // no Bottles folder at all

    // "idle" is complete but gets no process, and "unfinished" gets a process but has no
    // system.reg. Neither may be listed, which leaves "main" and "zeta".
    for (const std::string name : {"zeta", "main", "idle", "unfinished"}) {
        fs::create_directories(KWPaths::bottles() / name / "drive_c");
        if (name != "unfinished") writeFileAtomically(KWPaths::bottles() / name / "system.reg", "");
    }
    // A Wine-named process whose environment names a bottle's prefix.
    const fs::path fakeWine = sandbox.root / "tools/wine64";
    fs::create_directories(fakeWine.parent_path());
    // The copy makes sleep run under a Wine name, so a long-lived process can be had without Wine.
    fs::copy_file("/bin/sleep", fakeWine);
    std::vector<pid_t> children;
    for (const std::string name : {"zeta", "main", "unfinished"}) {
        const std::string prefix = "WINEPREFIX=" + (KWPaths::bottles() / name).string();
        std::string program = fakeWine.string();
        std::string seconds = "30";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        std::string path = "PATH=/usr/bin:/bin";
        // This replaces the whole environment, so a WINEPREFIX set for the test run cannot leak
        // into the child.
        char* envp[] = {const_cast<char*>(prefix.c_str()), path.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp), 0);
        children.push_back(pid);
    }
    // Gives the new processes a moment to become visible before they are looked up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto names = EngineUpdateManager::runningBottleNames();
    // The children are ended and reaped before the result is checked, so a failed comparison
    // leaves none running.
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // "zeta" was started before "main", so this order shows the list is sorted and does not follow
    // start order.
    EXPECT_EQ(names, (std::vector<std::string>{"main", "zeta"}));

    // A Bottles entry that cannot be listed might hide a running game.
    fs::remove_all(KWPaths::bottles());
    // A plain file in place of the folder must raise an error, unlike the absent folder at the
    // start of the test, which simply means no bottles.
    writeFileAtomically(KWPaths::bottles(), "not a folder");
    std::string detail;
    EXPECT_EQ(kindOf([] { EngineUpdateManager::runningBottleNames(); }, &detail),
              EngineUpdateError::Kind::transactionFailed);
    EXPECT_EQ(detail.rfind("could not check whether bottles are in use", 0), 0u) << detail;
}
