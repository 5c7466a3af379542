/*
 * Exercises the Windows versions that a launch plan sets per executable: deriving routes from the
 * roles' file names, writing them as Version values under Wine's AppDefaults keys, and comparing
 * them with what the registry holds. A route pairs a lower-case file name with a version id such
 * as win10. The registry lives in memory, counts its operations and has a hook that can make a
 * chosen write fail. Together the preparing tests fix an order: validate the routes, read, call
 * the guard once if something differs, write, read back, and undo the writes on failure.
 */
#include "Launchers/ManagedWindowsVersions.hpp"

#include "Compatibility/LaunchPlan.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/InMemoryRegistryBackend.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kw {
namespace {

using Routes = ManagedWindowsVersions::Routes;
using test::InMemoryRegistryBackend;

// An executable's key is this prefix plus its bare file name. The trailing backslash belongs to
// the prefix, so the tests append the name directly.
const std::string appDefaults = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\";

LaunchRolePlan role(std::optional<std::string> executable, WindowsVersion version) {
    LaunchRolePlan plan;
    plan.executable = std::move(executable);
    plan.windowsVersion = version;
    return plan;
}

LaunchPlan versionsPlanOf(std::vector<LaunchRolePlan> roles) {
    LaunchPlan plan;
    plan.roles = std::move(roles);
    return plan;
}

// Gives the text of a LauncherWorkspaceError, or an empty string when the body finishes. Other
// exception types pass through and fail the calling test, so an empty result means that nothing
// was thrown.
std::string versionsRefusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const LauncherWorkspaceError& error) {
        return error.text();
    }
    return "";
}

TEST(ManagedWindowsVersionsTests, RoutesComeFromTheRolesFileNames) {
    using V = WindowsVersion;
    // A role without an executable has no file name to make a key from, so it yields no route even
    // though it carries a version.
    EXPECT_TRUE(ManagedWindowsVersions::windowsVersionRoutes(versionsPlanOf({role(std::nullopt, V::windows7)})).empty());
    // Three roles give two routes: Game.EXE and game.exe fold to the same lower-case name and
    // agree on windows10, so they merge. Slash and backslash both separate the pieces of a path.
    EXPECT_EQ(ManagedWindowsVersions::windowsVersionRoutes(
                  versionsPlanOf({role("C:\\Games\\Foo\\Game.EXE", V::windows10), role("games/bar/game.exe", V::windows10),
                          role("Tools\\Helper.exe\\", V::windows7)})),
              (Routes{{"game.exe", "win10"}, {"helper.exe", "win7"}}))
        << "a trailing separator keeps the last non-empty piece";
}

TEST(ManagedWindowsVersionsTests, RoutesRefuseBadNamesAndConflicts) {
    using V = WindowsVersion;
    const std::string invalid = "The game settings contain an invalid executable name.";
    struct Case {
        const char* what;
        LaunchPlan plan;
        std::string expected;
    };
    // The first four rows each break one rule for names; 257 letters and the four characters of
    // .exe make 261. In the last row the folders and the case differ, but both paths lead to the
    // key game.exe, so two versions cannot both hold. The message uses the second role's spelling.
    const std::vector<Case> cases = {
        {"another extension", versionsPlanOf({role("C:\\Game.bat", V::windows10)}), invalid},
        {"261 characters", versionsPlanOf({role(std::string(257, 'a') + ".exe", V::windows10)}), invalid},
        {"a colon", versionsPlanOf({role("x/a:b.exe", V::windows10)}), invalid},
        {"a control character", versionsPlanOf({role("a\tb.exe", V::windows10)}), invalid},
        {"a separator alone", versionsPlanOf({role("C:\\Games\\Launcher.exe\\", V::windows10)}), ""},
        {"two versions for one file", versionsPlanOf({role("C:\\A\\game.exe", V::windows10), role("B/Game.exe", V::windows11)}),
         "Two settings rules select different Windows versions for Game.exe."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(versionsRefusal([&] { ManagedWindowsVersions::windowsVersionRoutes(c.plan); }), c.expected) << c.what;
    // 256 letters and .exe make exactly 260, the longest name accepted; with the 261 row above,
    // this pins both sides of the limit.
    EXPECT_EQ(versionsRefusal([] { ManagedWindowsVersions::windowsVersionRoutes(versionsPlanOf({role(std::string(256, 'a') + ".exe", V::windows7)})); }), "")
        << "260 characters pass";
}

TEST(ManagedWindowsVersionsTests, PrepareWritesOnlyDifferencesTogetherBehindTheGuard) {
    InMemoryRegistryBackend registry;
    // The odd case of the value name must not matter, while the data is compared exactly. So
    // kept.exe needs no write, and changed.exe (WIN7 against win7) and new.exe (no key yet) need
    // one each, which makes the two writes counted below.
    registry.put(appDefaults + "kept.exe", {{"VERSION", "win10"}});
    registry.put(appDefaults + "changed.exe", {{"version", "WIN7"}});
    int guards = 0;
    ManagedWindowsVersions::prepareRegistry({{"kept.exe", "win10"}, {"changed.exe", "win7"}, {"new.exe", "win11"}}, registry,
                                            [&] { ++guards; });
    EXPECT_EQ(guards, 1) << "the changed values are written together, behind one guard";
    EXPECT_EQ(registry.count("setString"), 2u) << "data differing only in case is rewritten; a matching value is not";
    EXPECT_TRUE(ManagedWindowsVersions::registryMatches({{"kept.exe", "win10"}, {"changed.exe", "win7"}, {"new.exe", "win11"}},
                                                        registry));

    InMemoryRegistryBackend same;
    same.put(appDefaults + "kept.exe", {{"Version", "win10"}});
    // FAIL marks the test as failed even from inside the guard, so a needless guard call is caught
    // although nothing is returned from it.
    ManagedWindowsVersions::prepareRegistry({{"kept.exe", "win10"}}, same, [] { FAIL() << "guard called with nothing to write"; });
    EXPECT_EQ(same.count("setString"), 0u);

    // With no routes the registry is not even read, and an empty set of routes counts as matching.
    InMemoryRegistryBackend empty;
    ManagedWindowsVersions::prepareRegistry({}, empty, [] { FAIL() << "guard called for nothing"; });
    EXPECT_EQ(empty.count("keyExists") + empty.count("stringValues") + empty.count("setString"), 0u);
    EXPECT_TRUE(ManagedWindowsVersions::registryMatches({}, empty));
}

TEST(ManagedWindowsVersionsTests, PrepareRefusesInvalidRoutesBeforeReading) {
    // Each set has one fault: a version id in the wrong case, a backslash, a slash, a quotation
    // mark, or an extension other than .exe. prepareRegistry checks its routes itself and does not
    // rely on their coming from windowsVersionRoutes.
    for (const Routes& routes : std::vector<Routes>{{{"game.exe", "Win10"}},
                                                    {{"dir\\game.exe", "win10"}},
                                                    {{"dir/game.exe", "win10"}},
                                                    {{"game.exe\"", "win10"}},
                                                    {{"game.com", "win10"}}}) {
        InMemoryRegistryBackend registry;
        EXPECT_EQ(versionsRefusal([&] { ManagedWindowsVersions::prepareRegistry(routes, registry, {}); }),
                  "The per-executable Windows version settings are invalid.");
        EXPECT_EQ(registry.count("keyExists") + registry.count("stringValues"), 0u);
    }
}

TEST(ManagedWindowsVersionsTests, AFailedStepRollsBackEveryWriteMade) {
    // All three routes need a write, but their undo differs: a.exe starts with win7, which must be
    // put back, while b.exe and c.exe start without a value, so theirs must be removed.
    const Routes routes = {{"a.exe", "win10"}, {"b.exe", "win10"}, {"c.exe", "win10"}};
    struct Case {
        const char* what;
        std::function<void(InMemoryRegistryBackend&)> arm;
        std::string expected; // the sentence, or "" for the backend's own error
    };
    const std::vector<Case> cases = {
        {"second write fails",
         [](InMemoryRegistryBackend& r) {
             int writes = 0;
             // The counter is captured by value because arm returns before the hook runs, and a
             // reference would then dangle; mutable lets the copy count. Failing only write 2
             // leaves later writes working, so a.exe can be restored. Failing from write 2 onwards
             // also stops that restoring write.
             r.beforeOperation = [writes](const std::string& op) mutable {
                 if (op == "setString" && ++writes == 2) throw std::runtime_error("reg add failed");
             };
         },
         ""},
        {"undo fails as well",
         [](InMemoryRegistryBackend& r) {
             int writes = 0;
             r.beforeOperation = [writes](const std::string& op) mutable {
                 if (op == "setString" && ++writes >= 2) throw std::runtime_error("reg add failed");
             };
         },
         "The game's compatibility settings could not be restored completely. Check its environment before retrying."},
    };
    for (const auto& c : cases) {
        InMemoryRegistryBackend registry;
        registry.put(appDefaults + "a.exe", {{"Version", "win7"}});
        c.arm(registry);
        std::string said;
        try {
            // An empty guard is accepted: the writes go ahead, as the failing second one shows.
            ManagedWindowsVersions::prepareRegistry(routes, registry, {});
            ADD_FAILURE() << c.what << ": succeeded";
        } catch (const LauncherWorkspaceError& error) {
            said = error.text();
        } catch (const std::runtime_error& error) {
            said = "";
            // When the undo succeeds, the backend's own error reaches the caller unchanged; only a
            // failed undo replaces it with a sentence.
            EXPECT_STREQ(error.what(), "reg add failed") << c.what;
        }
        EXPECT_EQ(said, c.expected) << c.what;
        registry.beforeOperation = {};
        // After a failed undo the contents of the registry are not pinned, so only the message is
        // checked.
        if (c.expected.rfind("The game's compatibility settings could not", 0) == 0) continue;
        EXPECT_EQ(registry.values(appDefaults + "a.exe"), (RegistryStringValues{{"Version", "win7"}})) << c.what;
        // A missing key and a key without Version both count as undone, since the write may have
        // created the key and the undo need not delete it.
        const auto b = registry.values(appDefaults + "b.exe");
        EXPECT_TRUE(!b || !b->count("Version")) << c.what << ": b.exe's new value stayed";
    }
}

// Keeps every value except that c.exe's Version reads back as another id, as a registry that
// did not retain a write would.
struct ForgetfulRegistry : InMemoryRegistryBackend {
    // The altered write succeeds, so no error comes from the backend and only reading the value
    // back can reveal that win8 stands where win10 was asked for.
    void setString(const std::string& data, const std::string& name, const std::string& key) override {
        InMemoryRegistryBackend::setString(key == appDefaults + "c.exe" && data == "win10" ? "win8" : data, name, key);
    }
};

// The mismatch is in c.exe, yet a.exe and b.exe, which were stored correctly, must be undone as
// well: the routes hold together or not at all.
TEST(ManagedWindowsVersionsTests, AReadBackMismatchRollsBack) {
    ForgetfulRegistry registry;
    registry.put(appDefaults + "a.exe", {{"Version", "win7"}});
    EXPECT_EQ(versionsRefusal([&] {
                  ManagedWindowsVersions::prepareRegistry({{"a.exe", "win10"}, {"b.exe", "win10"}, {"c.exe", "win10"}},
                                                          registry, {});
              }),
              "Wine did not retain this game's Windows compatibility settings.");
    EXPECT_EQ(registry.values(appDefaults + "a.exe"), (RegistryStringValues{{"Version", "win7"}}));
    for (const char* exe : {"b.exe", "c.exe"}) {
        const auto values = registry.values(appDefaults + exe);
        EXPECT_TRUE(!values || !values->count("Version")) << exe;
    }
}

TEST(ManagedWindowsVersionsTests, AGuardErrorPassesAfterRollback) {
    InMemoryRegistryBackend registry;
    int calls = 0;
    try {
        // Only the first call throws. A second guard call would be let through, and the writes
        // after it would show in the checks below.
        ManagedWindowsVersions::prepareRegistry({{"a.exe", "win10"}, {"b.exe", "win7"}}, registry, [&] {
            if (++calls == 1) throw std::logic_error("binding changed");
        });
        ADD_FAILURE() << "guard error swallowed";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "binding changed");
    }
    // The guard stands before the one write: nothing of either route was written.
    for (const char* exe : {"a.exe", "b.exe"}) {
        const auto values = registry.values(appDefaults + exe);
        EXPECT_TRUE(!values || !values->count("Version")) << exe;
    }
    EXPECT_EQ(registry.count("setString"), 0u);
}

TEST(ManagedWindowsVersionsTests, MatchesNeedsEveryVersionExactly) {
    InMemoryRegistryBackend registry;
    registry.put(appDefaults + "a.exe", {{"vErSiOn", "win10"}});
    EXPECT_TRUE(ManagedWindowsVersions::registryMatches({{"a.exe", "win10"}}, registry));
    // Exact comparison holds in this direction too: a route asking for WIN10 does not match a
    // stored win10.
    EXPECT_FALSE(ManagedWindowsVersions::registryMatches({{"a.exe", "WIN10"}}, registry));
    EXPECT_FALSE(ManagedWindowsVersions::registryMatches({{"a.exe", "win10"}, {"missing.exe", "win10"}}, registry))
        << "a key that cannot be read is a mismatch";
}

} // namespace
} // namespace kw
