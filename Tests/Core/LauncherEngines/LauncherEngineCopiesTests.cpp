/*
 * Builds engine copies on fixture trees and checks what is published, what is refused and what is
 * left behind. The base copy is cloned from the managed engine; the notification and filesystem
 * engines are then made by cloning a verified engine, overlaying the bundle's modules, verifying
 * the clone and publishing it under its final name. An engine that is already published is checked
 * against its pins and not rebuilt. Tests step into the build through named boundaries, and
 * compare folder listings to show that a failed build leaves no target and no staging folder. The
 * last tests cover the pin tables, the errors that count as an outage, and the engine archive a
 * build ships.
 */
#include "Engine/EngineProvisioner.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UUID.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LauncherEngineFixtures.hpp"
#include "Support/LockHolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::LauncherEngineFixture;

// Returns the text of a LauncherWorkspaceError, or an empty string if the body ran through. Other
// exceptions pass on and fail the test, so an expected text also proves the error's type.
std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const LauncherWorkspaceError& error) {
        return error.text();
    }
    return "";
}

// Lists the names directly below Runtime, hidden ones included, so a forgotten staging folder
// would show. They are sorted because directory iteration has no fixed order.
std::vector<std::string> runtimeEntries(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "Runtime")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A failed ASSERT returns from this helper only and marks the test as failed; the calling test
// goes on.
void chmodFile(const fs::path& file, mode_t mode) { ASSERT_EQ(::chmod(file.c_str(), mode), 0); }

// The first call clones and reports three progress lines; the second finds a verified copy and
// does nothing.
TEST(LauncherBaseEngineCopy, IsClonedFromTheManagedEngineOnceAndThenOnlyChecked) {
    LauncherEngineFixture fixture;
    const fs::path managed = fixture.writeManagedEngine();
    // A component beside the managed engine comes along; one already in place stays as it is.
    fixture.dir().write("Runtime/Components/dxvk/3.0.1/x64/d3d11.dll", "dxvk");
    const auto copies = fixture.copies();
    std::vector<std::string> lines;
    copies.prepareInstalledRuntime([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"Verifying Wine 11 CP28…", "Preparing the launcher engine…",
                                               "The launcher engine is ready."}));
    // Compares the trees as wholes, which also covers files that no pin mentions.
    EXPECT_EQ(test::treeSnapshot(copies.runtimeRoot()), test::treeSnapshot(managed));
    EXPECT_EQ(runtimeEntries(fixture.root()),
              (std::vector<std::string>{"Components", "HalvornRuntime-2.0", "LauncherRuntime-11-cp28"}));

    // Verified: nothing else happens, not even the lock.
    lines.clear();
    // Another holder has the operation lock. A call that tried to take it would be refused as
    // busy, so a quiet success shows that the check alone needs no lock.
    const test::LockHolder holder(fixture.root() / LauncherWorkspace::lockFileName);
    copies.prepareInstalledRuntime([&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(lines.empty());
}

// Each case prepares a tree that must not become a launcher engine. The two toolkit cases have a
// fully valid engine around one forbidden name, written "libD3DMetal.dylib" in one and "Gptk" in
// the other, so matching pins alone are not enough to pass.
TEST(LauncherBaseEngineCopy, RefusesWhatItMustNotCopyAndLeavesNoStaging) {
    struct Case {
        std::string name;
        std::function<void(const LauncherEngineFixture&)> arrange;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"altered copy",
         [](const LauncherEngineFixture& f) {
             // The managed engine is intact here. The refusal must come from the existing copy,
             // which is not silently rebuilt over the change.
             f.writeManagedEngine();
             LauncherEngineFixture::writeEngine(f.root() / "Runtime/LauncherRuntime-11-cp28");
             f.dir().write("Runtime/LauncherRuntime-11-cp28/bin/wine", "#!/bin/sh\necho changed\n");
             // Keeps the file executable, so its contents are the only thing wrong with it.
             chmodFile(f.root() / "Runtime/LauncherRuntime-11-cp28/bin/wine", 0755);
         },
         "The engine does not match the verified Wine 11 CP28 build: bin/wine"},
        {"linked managed engine",
         [](const LauncherEngineFixture& f) {
             // The engine behind the link is complete and would pass by itself; being reached
             // through a symbolic link is what rules it out.
             LauncherEngineFixture::writeEngine(f.root() / "Runtime/elsewhere");
             fs::create_directory_symlink(f.root() / "Runtime/elsewhere", f.root() / "Runtime/HalvornRuntime-2.0");
         },
         "The installed engine is missing or damaged. Repair the Halvorn engine, then try again."},
        {"no engine", [](const LauncherEngineFixture&) {},
         "The installed engine is missing or damaged. Repair the Halvorn engine, then try again."},
        {"toolkit file",
         [](const LauncherEngineFixture& f) { f.dir().write("Runtime/HalvornRuntime-2.0/lib/External/libD3DMetal.dylib", "x"), f.writeManagedEngine(); },
         "Halvorn cannot copy Apple GPTK or D3DMetal into the launcher engine."},
        {"toolkit folder",
         [](const LauncherEngineFixture& f) { f.dir().write("Runtime/HalvornRuntime-2.0/share/Gptk/readme", "x"), f.writeManagedEngine(); },
         "Halvorn cannot copy Apple GPTK or D3DMetal into the launcher engine."},
    };
    for (const auto& c : cases) {
        LauncherEngineFixture fixture;
        c.arrange(fixture);
        // Taken after the case is arranged. An equal snapshot afterwards shows that the refusal
        // left no staging folder and did not touch the altered or linked engine.
        const auto before = test::treeSnapshot(fixture.root() / "Runtime");
        EXPECT_EQ(refusal([&] { fixture.copies().prepareInstalledRuntime({}); }), c.expected) << c.name;
        EXPECT_EQ(test::treeSnapshot(fixture.root() / "Runtime"), before) << c.name;
    }
}

// Only the folder with the developer build's name exists. The copy must still be made under the
// usual launcher name and meet the same pins.
TEST(LauncherBaseEngineCopy, TheDeveloperEngineServesWhenNoManagedEngineExists) {
    LauncherEngineFixture fixture;
    LauncherEngineFixture::writeEngine(fixture.root() / "Runtime/halvorn-wine11-msync-11.0-cp28");
    fixture.copies().prepareInstalledRuntime({});
    EXPECT_NO_THROW(fixture.workspace().verifiedRuntime(fixture.root() / "Runtime/LauncherRuntime-11-cp28",
                                                        fixture.runtimePins));
}

// There are two ways in: one overload takes the operation lock itself, the other accepts the lock
// its caller already holds. Mixing them up inside a locked body is reported as std::logic_error.
TEST(LauncherBaseEngineCopy, IsBuiltUnderTheLockItsCallerHolds) {
    LauncherEngineFixture fixture;
    fixture.writeManagedEngine();
    const auto copies = fixture.copies();
    // A locked body that takes the lock again is a mistake in the code, not a busy library.
    EXPECT_THROW(fixture.workspace().withMutation([&](const WorkspaceLock&) { copies.prepareInstalledRuntime({}); }),
                 std::logic_error);
    // The mistaken call must fail before it creates anything.
    EXPECT_FALSE(fs::exists(copies.runtimeRoot()));
    // The same body, now passing its lock on, builds the copy.
    fixture.workspace().withMutation([&](const WorkspaceLock& lock) { copies.prepareInstalledRuntime(lock, {}); });
    EXPECT_TRUE(fs::exists(copies.runtimeRoot() / "bin/wine"));
    // Without the caller's lock, another holder still stops it.
    LauncherEngineFixture other;
    // A second root is needed, because the first now has a verified copy and would return without
    // trying the lock.
    other.writeManagedEngine();
    const test::LockHolder holder(other.root() / LauncherWorkspace::lockFileName);
    EXPECT_EQ(refusal([&] { other.copies().prepareInstalledRuntime({}); }), LauncherWorkspace::busyMessage);
}

// A clone has to keep special mode bits and links, and the build also clears staging that a killed
// process left behind.
TEST(LauncherBaseEngineCopy, KeepsModesAndLinksAndSweepsAKilledBuildsStaging) {
    LauncherEngineFixture fixture;
    const fs::path managed = fixture.writeManagedEngine();
    fixture.dir().write("Runtime/HalvornRuntime-2.0/bin/helper", "#!/bin/sh\n");
    // Mode 04755 has the set-user-ID bit, which a copy that only carries over the rwx bits would
    // lose.
    chmodFile(managed / "bin/helper", 04755);
    fs::create_directories(managed / "share/shared-tmp");
    // Mode 01777 has the sticky bit, here on a folder, so folder modes are covered too.
    chmodFile(managed / "share/shared-tmp", 01777);
    fs::create_symlink("wine", managed / "bin/wine64");
    // Staging folders are named ".import-" plus a UUID. This one imitates a killed build; the
    // folder below has the prefix without a UUID and must be left alone.
    const fs::path stale = fixture.root() / "Runtime" / (".import-" + newUUIDString());
    fixture.dir().write(stale.filename() / "bin/wine", "half");
    fixture.dir().write("Runtime/.import-notauuid/keep", "kept: not ours");

    const auto copies = fixture.copies();
    copies.prepareInstalledRuntime({});
    const fs::path copy = copies.runtimeRoot();
    EXPECT_EQ(fs::status(copy / "bin/helper").permissions(), fs::status(managed / "bin/helper").permissions());
    // The comparison above would also hold if the bit were missing on both sides, so the bit is
    // checked by itself.
    EXPECT_NE(fs::status(copy / "bin/helper").permissions() & fs::perms::set_uid, fs::perms::none);
    EXPECT_NE(fs::status(copy / "share/shared-tmp").permissions() & fs::perms::sticky_bit, fs::perms::none);
    // is_symlink does not follow the link, so a copied file in its place would fail here.
    EXPECT_TRUE(fs::is_symlink(copy / "bin/wine64"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fixture.root() / "Runtime/.import-notauuid/keep"));
}

// Runs the payload check in a child without root's power to read anything, as a user would.
int payloadCheckAsUnprivileged(const LauncherEngineFixture& fixture, const fs::path& folder) {
    // The privileges are given up in a child because the parent could not get them back. The child
    // reports by exit code: 0 for passed, 1 for refused, 2 for another exception and 3 if the ids
    // could not be changed. It leaves through _exit, so it runs neither the parent's exit handlers
    // nor the fixture's cleanup.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group ids go first: once the user id is no longer root, the process may not change
        // them.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        try {
            fixture.copies().validateRuntimePayload(folder);
            ::_exit(0);
        } catch (const LauncherWorkspaceError&) {
            ::_exit(1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code; -1 keeps it apart from the four real results.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The check must fail if it cannot list a folder, since a forbidden file could be in there unseen.
TEST(LauncherBaseEngineCopy, AnEngineThatCannotBeWalkedFailsThePayloadCheck) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to drop to another user";
    // A world-traversable tree, so the unprivileged child reaches it.
    char pattern[] = "/tmp/kw-payload-XXXXXX";
    // mkdtemp makes the folder accessible to its owner only, which is why it is opened up just
    // below.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    chmodFile(base, 0755);
    LauncherEngineFixture fixture;
    const fs::path engine = base / "engine";
    LauncherEngineFixture::writeEngine(engine);
    fixture.dir().write("x", "");
    // Everything becomes readable and traversable, so the first check can succeed for the other
    // user.
    for (const auto& entry : fs::recursive_directory_iterator(engine))
        chmodFile(entry.path(), entry.is_directory() ? 0755 : 0755);
    chmodFile(engine, 0755);
    // The baseline: the unprivileged child can pass on this tree, so the later failures come from
    // the changed modes and not from the setup.
    EXPECT_EQ(payloadCheckAsUnprivileged(fixture, engine), 0);
    // The pinned files can still be hashed, but the walk cannot list what else is there.
    fs::create_directories(engine / "lib/External");
    fixture.dir().write("y", "");
    { std::ofstream(engine / "lib/External/libd3dmetal.dylib") << "x"; }
    // Mode 0711 allows passing through a folder to a known path but not listing it. The pinned
    // files stay reachable while the planted library cannot be seen.
    chmodFile(engine / "lib/External", 0711);
    chmodFile(engine, 0711);
    EXPECT_EQ(payloadCheckAsUnprivileged(fixture, engine), 1);
    // With the engine's top folder listable again, only lib/External stays hidden, and that one
    // folder must be enough to refuse.
    chmodFile(engine, 0755);
    EXPECT_EQ(payloadCheckAsUnprivileged(fixture, engine), 1); // the toolkit folder itself is unlisted
    // This tree lies outside the fixture, so it is removed here.
    fs::remove_all(base);
}

// A link is judged by where it leads. What matters is whether the target lies inside the engine,
// not whether it exists.
TEST(LauncherBaseEngineCopy, TheTreeWalkJudgesEveryKindOfLink) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& engine)> plant;
        bool passes;
    };
    // Relative targets count from the link's own folder. From share, "../../.." climbs to the
    // engine, to Runtime and then to the data root, so it leaves the engine, while "../lib" ends
    // in the engine's lib folder. The FIFO must pass without being opened for reading, as that
    // would block until a writer came.
    const std::vector<Case> cases = {
        {"absolute link out", [](const fs::path& e) { fs::create_symlink("/etc", e / "share/out"); }, false},
        {"relative link escaping", [](const fs::path& e) { fs::create_symlink("../../..", e / "share/up"); }, false},
        {"dangling inside", [](const fs::path& e) { fs::create_symlink("missing", e / "share/dangling"); }, true},
        {"link to a folder inside", [](const fs::path& e) { fs::create_directory_symlink("../lib", e / "share/lib"); }, true},
        {"FIFO", [](const fs::path& e) { ASSERT_EQ(::mkfifo((e / "share/pipe").c_str(), 0644), 0); }, true},
    };
    for (const auto& c : cases) {
        LauncherEngineFixture fixture;
        // Each case gets its own engine, so one planted entry cannot affect the verdict on the
        // next.
        const fs::path engine = fixture.writeManagedEngine();
        c.plant(engine);
        const std::string text = refusal([&] { fixture.copies().validateRuntimePayload(engine); });
        if (c.passes) EXPECT_EQ(text, "") << c.name;
        else EXPECT_EQ(text, LauncherWorkspace::leavesEnvironmentMessage) << c.name;
    }
}

// --- Notification and filesystem engines --------------------------------------------------

struct BuiltEngines : ::testing::Test {
    // Must be declared before copies, whose initialiser calls it.
    LauncherEngineFixture fixture;
    LauncherEngineCopies copies = fixture.copies("https://127.0.0.1:9/engine/components/");
    std::vector<std::string> lines;
    // Holds `this` and adds to lines, so a test sees the progress of all its calls together.
    LauncherProgress onProgress = [this](const std::string& line) { lines.push_back(line); };

    // The base copy must exist before a notification or filesystem engine can be cloned from it.
    // The bundles are published here, so no test in this group depends on the loopback origin.
    void SetUp() override {
        fixture.writeManagedEngine();
        copies.prepareInstalledRuntime({});
        fixture.publishBundle(LauncherComponentBundles::notificationsFolder);
        fixture.publishBundle(LauncherComponentBundles::filesystemFolder);
    }
    // The hook is process-wide and may capture a test's locals. Clearing it here also covers tests
    // that stop early.
    void TearDown() override { StepBoundary::setHookForTesting({}); }
};

// Epic's filesystem engine stands on the notification engine, so one request builds both, in that
// order. Battle.net's stands directly on the base copy.
TEST_F(BuiltEngines, EpicFilesystemEngineBuildsTheNotificationEngineFirst) {
    const WineRuntime engine = copies.prepareFilesystemRuntime(LauncherKind::epic, {}, {}, onProgress);
    EXPECT_EQ(lines, (std::vector<std::string>{"Updating Epic installation support…",
                                               "Preparing launcher installation support…"}));
    EXPECT_EQ(engine.wineBinary, fixture.root() / "Runtime/LauncherRuntime-11-cp28-notify2-fs1/bin/wine");
    const fs::path fs1 = engine.binDirectory.parent_path();
    auto delivered = LauncherEngineFixture::delivered();
    // Both layers bring a 64-bit advapi32.dll. The filesystem one is overlaid last and is the one
    // that must remain.
    EXPECT_EQ(test::slurp(fs1 / "lib/wine/x86_64-windows/advapi32.dll"), delivered["x86_64-windows/advapi32.dll"]);
    EXPECT_EQ(test::slurp(fs1 / "lib/wine/i386-windows/advapi32.dll"), delivered["i386-windows/advapi32.dll"]);
    // The filesystem layer brings no wineserver, so the notification layer's must come through the
    // second clone.
    EXPECT_EQ(test::slurp(fs1 / "bin/wineserver"), delivered["wineserver"]);
    EXPECT_TRUE(fs::exists(copies.notificationRuntimeRoot()));
    // Battle.net's starts from the base copy.
    const WineRuntime battlenet = copies.prepareFilesystemRuntime(LauncherKind::battlenet, {}, {}, {});
    // The base copy's wineserver shows that no notification layer got into this engine.
    EXPECT_EQ(test::slurp(battlenet.binDirectory / "wineserver"), test::slurp(copies.runtimeRoot() / "bin/wineserver"));
    EXPECT_TRUE(test::entriesStartingWith(fixture.root() / "Runtime", ".").empty());
    // Kinds without a filesystem engine stop at once.
    for (auto kind : {LauncherKind::rockstar, LauncherKind::steam, LauncherKind::custom})
        EXPECT_EQ(refusal([&] { copies.prepareFilesystemRuntime(kind, {}, {}, {}); }),
                  "The launcher filesystem component manifest is incomplete.");
}

// Once published, an engine is never repaired in passing: a file that no longer meets its pin
// stops the launch, and the message names the file.
TEST_F(BuiltEngines, APublishedEngineIsOnlyVerified) {
    copies.prepareNotificationRuntime({}, {}, {});
    // The superseded notification advapi32.dll in the published engine is a change, not a rebuild.
    fixture.dir().write("Runtime/LauncherRuntime-11-cp28-notify2/lib/wine/x86_64-windows/advapi32.dll", "older");
    EXPECT_EQ(refusal([&] { copies.prepareNotificationRuntime({}, {}, {}); }),
              "The launcher engine changed. Launch was stopped: lib/wine/x86_64-windows/advapi32.dll");
}

TEST_F(BuiltEngines, TheOverlayMakesTheNotificationServerExecutable) {
    // The bundle file loses its execute bit, so the mode of the result must come from the overlay
    // and not from the source file.
    chmodFile(fixture.root() / "Runtime/LauncherNotifications-2/wineserver", 0644);
    const WineRuntime engine = copies.prepareNotificationRuntime({}, {}, {});
    // The mask takes in all permission bits, so exactly 0755 is required, without extra special
    // bits.
    EXPECT_EQ(fs::status(engine.binDirectory / "wineserver").permissions() & fs::perms::mask, fs::perms(0755));
}

TEST_F(BuiltEngines, ABundleFileOffItsEnginePinStopsBeforeAnyClone) {
    // The bundle verifies against the delivery table, but the engine's own pin for the i386 module
    // is another build's.
    auto pins = fixture.filesystemPins;
    // Only a local copy of the pins is changed; the published bundle and its delivery table still
    // agree with each other.
    pins["lib/wine/i386-windows/advapi32.dll"] = test::sha("another build");
    const LauncherWorkspace other({fixture.root(), fixture.runtimePins, fixture.notificationPins, pins, nullptr, {}});
    LauncherEngineCopies::Configuration configuration;
    configuration.bundles = fixture.tables();
    configuration.componentPins = fixture.componentPins();
    const LauncherEngineCopies mismatched(other, configuration);
    EXPECT_EQ(refusal([&] { mismatched.prepareFilesystemRuntime(LauncherKind::battlenet, {}, {}, {}); }),
              "The launcher filesystem component is damaged. Its previous engine was retained.");
    EXPECT_FALSE(fs::exists(copies.filesystemRuntimeRoot(LauncherKind::battlenet)));
    // The mismatch is found before cloning starts, so there is not even a staging folder to
    // remove.
    EXPECT_TRUE(test::entriesStartingWith(fixture.root() / "Runtime", ".filesystem-").empty());
}

// Puts both kinds of engine through two late failures: a clone altered after its overlay, and a
// caller's check that throws. In each, neither the target nor the staging may remain.
TEST_F(BuiltEngines, ACallerVetoOrAChangedCloneBeforeThePublishLeavesNothing) {
    struct Case {
        std::string name;
        std::function<WineRuntime()> build;
        std::string boundary;
        fs::path target;
    };
    const std::vector<Case> cases = {
        {"notification", [&] { return copies.prepareNotificationRuntime({}, {}, {}); },
         "launcherEngines.notifications.overlaid", copies.notificationRuntimeRoot()},
        {"filesystem", [&] { return copies.prepareFilesystemRuntime(LauncherKind::battlenet, {}, {}, {}); },
         "launcherEngines.filesystem.overlaid", copies.filesystemRuntimeRoot(LauncherKind::battlenet)},
    };
    for (const auto& c : cases) {
        // The clone changes between its overlay and its verification.
        StepBoundary::setHookForTesting([&](std::string_view boundary) {
            if (boundary != c.boundary) return;
            // The test does not know the random staging name, so it picks hidden entries with a
            // dash, and skips the operation lock, whose name has both too. Opening the stream
            // empties bin/wine before "swapped" is written.
            for (const auto& name : test::entriesStartingWith(fixture.root() / "Runtime", "."))
                if (name.find('-') != std::string::npos && name != ".launcher-operation.lock")
                    std::ofstream(fixture.root() / "Runtime" / name / "bin/wine") << "swapped";
        });
        EXPECT_EQ(refusal([&] { c.build(); }), "The launcher engine changed. Launch was stopped: bin/wine") << c.name;
        // Without this the hook would alter the next clone as well, and the veto below would not
        // be what stops the build.
        StepBoundary::setHookForTesting({});
        EXPECT_FALSE(fs::exists(c.target)) << c.name;

        // The caller's veto right before the publish.
        int calls = 0;
        // The caller's check runs more than once during a build. The counter lets the first call
        // pass and throws on the second, when the clone is already there to be cleaned up.
        const auto vetoed = [&] {
            if (c.name == "notification")
                copies.prepareNotificationRuntime({}, [&] { if (++calls == 2) throw LauncherWorkspaceError::message("busy"); }, {});
            else
                copies.prepareFilesystemRuntime(LauncherKind::battlenet, {}, [&] { if (++calls == 2) throw LauncherWorkspaceError::message("busy"); }, {});
        };
        EXPECT_EQ(refusal(vetoed), "busy") << c.name;
        EXPECT_FALSE(fs::exists(c.target)) << c.name;
        EXPECT_EQ(test::entriesStartingWith(fixture.root() / "Runtime", ".notifications-").size() +
                      test::entriesStartingWith(fixture.root() / "Runtime", ".filesystem-").size(),
                  0u)
            << c.name;
    }
}

// Both processes clone the same engine before either may publish. One publish must win and the
// other must fail with a FileError, without mixing the two trees.
TEST_F(BuiltEngines, OfTwoProcessesRacingOneEngineExactlyOnePublishes) {
    const fs::path published = fixture.root() / "published-count";
    const fs::path gate = fixture.root() / "gate";
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            StepBoundary::setHookForTesting([&](std::string_view boundary) {
                // Each child leaves a gate file named after its process id, then waits until two
                // exist, for at most 200 steps of 20 ms, about 4 seconds. If one lock covered the
                // whole build, the second child could never arrive in that time.
                if (boundary == "launcherEngines.notifications.cloned") {
                    // Both have cloned before either publishes.
                    std::ofstream(gate.string() + std::to_string(::getpid())) << "";
                    for (int n = 0; n < 200 && test::entriesStartingWith(fixture.root(), "gate").size() < 2; ++n)
                        ::usleep(20'000);
                }
                // Written in append mode, so two publishes would leave "xx".
                if (boundary == "launcherEngines.notifications.published")
                    std::ofstream(published, std::ios::app) << "x";
            });
            try {
                copies.prepareNotificationRuntime({}, {}, {});
                ::_exit(0);
            } catch (const FileError&) {
                ::_exit(1);
            } catch (...) {
                ::_exit(2);
            }
        }
        children.push_back(pid);
    }
    std::vector<int> exits;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The children report by exit code: 0 for the one that published, 1 for a FileError and 2
        // for anything else.
        exits.push_back(WEXITSTATUS(status));
    }
    // Either child may win the race, so the codes are sorted before they are compared.
    std::sort(exits.begin(), exits.end());
    EXPECT_EQ(exits, (std::vector<int>{0, 1}));
    EXPECT_EQ(test::slurp(published), "x");
    // The winner's engine must still meet its pins after the loser has failed.
    EXPECT_NO_THROW(copies.prepareNotificationRuntime({}, {}, {}));
    EXPECT_TRUE(test::entriesStartingWith(fixture.root() / "Runtime", ".notifications-").empty());
}

// The pins of a filesystem engine are those of the engine below it with the filesystem modules'
// rows merged in. So bin/wineserver has the notification pin for Epic and the base pin for
// Battle.net.
TEST(LauncherFilesystemEngine, PinsAndComponentsMergeTheWorkspaceTables) {
    LauncherEngineFixture fixture;
    const auto copies = fixture.copies();
    const auto epic = copies.filesystemRuntimePins(LauncherKind::epic);
    EXPECT_EQ(epic.at("lib/wine/x86_64-windows/advapi32.dll"), fixture.filesystemPins.at("lib/wine/x86_64-windows/advapi32.dll"));
    EXPECT_EQ(epic.at("bin/wineserver"), fixture.notificationPins.at("bin/wineserver"));
    const auto battlenet = copies.filesystemRuntimePins(LauncherKind::battlenet);
    EXPECT_EQ(battlenet.at("bin/wineserver"), fixture.runtimePins.at("bin/wineserver"));
    // The exact count catches extra rows that the lookups by name would miss.
    EXPECT_EQ(battlenet.size(), 5u);
    const auto rows = copies.filesystemComponents();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].architecture, "i386-windows");
    // The notification engine's advapi32.dll counts as a known module, so a bottle that holds it
    // can still move on to the filesystem module.
    EXPECT_TRUE(rows[1].recognized.contains(fixture.notificationPins.at("lib/wine/x86_64-windows/advapi32.dll")));
}

// This verdict decides between falling back to the installed engine and reporting an error. It
// must be true only if the service or the network is down.
TEST(LauncherComponentUnavailable, OnlyTheServiceOrTheNetworkBeingDownCounts) {
    using LauncherComponentDelivery::DeliveryError;
    using LauncherComponentDelivery::TransferError;
    // The generic parameter keeps each error's own type when it is stored in the exception_ptr, so
    // the judge can tell delivery errors from transfer errors.
    const auto judge = [](auto error) { return LauncherEngineCopies::isComponentUnavailable(std::make_exception_ptr(error)); };
    for (int status : {404, 408, 429, 500, 502, 503, 504}) EXPECT_TRUE(judge(DeliveryError::http(status))) << status;
    // These statuses are answers from a working service, or a refusal, so they must surface as
    // errors. Note that 501 is not treated like its neighbours 500 and 502.
    for (int status : {401, 403, 410, 501}) EXPECT_FALSE(judge(DeliveryError::http(status))) << status;
    // A busy lock is a local matter, and a wrong hash means that something was delivered but is
    // not the expected file; neither is an outage.
    EXPECT_FALSE(judge(DeliveryError::lockBusy()));
    EXPECT_FALSE(judge(DeliveryError::invalidHash("x")));
    EXPECT_TRUE(judge(TransferError(TransferError::Code::networkConnectionLost, "")));
    EXPECT_TRUE(judge(TransferError(TransferError::Code::cannotConnectToHost, "")));
    // A failed secure connection is reported, not passed over as if the host were down.
    EXPECT_FALSE(judge(TransferError(TransferError::Code::secureConnectionFailed, "")));
    EXPECT_FALSE(judge(LauncherWorkspaceError::message("x")));
}

} // namespace
} // namespace kw

namespace kw {
namespace {

// Ties the pins compiled into the program to the archive shipped with it: if one is changed
// without the other, this fails before a user's engine is refused.
TEST(LauncherEngineBuildPins, TheShippedEngineArchiveMatchesTheCompiledPins) {
    const auto archive = EngineProvisioner::shippedArchive();
    if (!archive) GTEST_SKIP() << "this build ships no engine archive";
    test::TempDir dir("shipped-engine");
    fs::create_directories(dir / "Runtime");
    // Unpacks the real archive into Runtime, where the engine is expected. The folder name
    // HalvornRuntime-2.0 used below has to come from the archive itself.
    ASSERT_EQ(ShellRunner::run("/bin/tar", {"-xJf", archive->string(), "-C", (dir / "Runtime").string()},
                               {.timeoutSeconds = 120})
                  .exitCode,
              0);
    // The workspace only serves to verify, so it gets the runtime pins and leaves the other tables
    // and services empty.
    const LauncherWorkspace workspace({dir.path(), LauncherEngineCopies::runtimePins(), {}, std::nullopt, nullptr, {}});
    EXPECT_NO_THROW(workspace.verifiedRuntime(dir / "Runtime/HalvornRuntime-2.0", LauncherEngineCopies::runtimePins()));
    // A SHA-256 digest is 32 bytes, so 64 hex digits; a cut-off pin would show here with its path.
    for (const auto& [path, digest] : LauncherEngineCopies::runtimePins()) EXPECT_EQ(digest.size(), 64u) << path;
}

} // namespace
} // namespace kw
