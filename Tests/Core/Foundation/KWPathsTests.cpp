/*
 * Checks where the support root comes from, which folders hang off it, and how logs are named and
 * pruned. The root is looked up on each access: an override wins, then HALVORN_SUPPORT_ROOT, then
 * a default beneath XDG_DATA_HOME. Both the override and the environment belong to the whole
 * process, so the tests change them only through scope guards that put the old state back. Naming
 * a path creates nothing; only ensureAll makes folders.
 */
#include "Foundation/KWPaths.hpp"
#include "Foundation/FileError.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;

namespace {

// Sets (or unsets) an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied before the new one is set, as the setenv call may invalidate the
    // pointer from getenv. An absent variable leaves previous_ empty.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        set(value);
    }
    // With previous_ empty this unsets the variable, so one that did not exist before does not
    // linger as empty text.
    ~ScopedEnv() { set(previous_); }
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Not a copy: the text has to outlive the guard, because the destructor uses it again. The
    // tests pass string literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// The default root while XDG_DATA_HOME points at `dataHome`.
fs::path defaultRootUnder(const fs::path& dataHome) { return dataHome / "Kestrelwick"; }

// Sets access and modification time alike, and on a link itself rather than its target. The ASSERT
// needs a void function and ends only this helper, not the test that called it.
void setModified(const fs::path& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(KWPaths, DiagnosticRootAcceptsOnlyAbsolutePathsWithoutNul) {
    struct Case {
        std::string value;
        std::optional<fs::path> root;
    };
    // White space is trimmed first, and only at the ends, so the blank in "halvorn root" stays;
    // then the path must be absolute. The last value needs its explicit length of 8: without it
    // the string would stop at the NUL and become the acceptable "/tmp/a".
    std::vector<Case> cases{
        {"  /tmp/halvorn root\n", fs::path("/tmp/halvorn root")},
        {"\t/tmp/x/\r\n", fs::path("/tmp/x")},
        {"\xC2\xA0/tmp/y\xE3\x80\x80", fs::path("/tmp/y")}, // Unicode spaces trim too
        {"/tmp/a/../b", fs::path("/tmp/b")},
        {"/tmp/./c//d/", fs::path("/tmp/c/d")},
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
        {"relative/path", std::nullopt},
        {"~/support", std::nullopt},
        {std::string("/tmp/a\0b", 8), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KWPaths::diagnosticRoot({{"HALVORN_SUPPORT_ROOT", c.value}}), c.root) << "value: " << c.value;
    EXPECT_EQ(KWPaths::diagnosticRoot({{"OTHER", "/tmp/x"}}), std::nullopt);
}

TEST(KWPaths, RootComesFromOverrideThenEnvironmentThenApplicationSupport) {
    test::TempDir dataHome;
    // Points the default at a temporary folder, so the fallback is predictable and stays away from
    // the user's own data.
    ScopedEnv xdg("XDG_DATA_HOME", dataHome.path().string());
    ScopedEnv root("HALVORN_SUPPORT_ROOT", std::nullopt);
    // An override left in place would win over every environment value below, so the test stops
    // here rather than fail in confusing ways.
    ASSERT_FALSE(KWPaths::rootOverride()) << "another test left an override behind";

    EXPECT_EQ(KWPaths::appSupport(), defaultRootUnder(dataHome.path()));
    EXPECT_FALSE(fs::exists(KWPaths::appSupport())) << "reading the root must not create it";

    // Each access reads the environment again.
    root.set(" /tmp/from-env\n");
    EXPECT_EQ(KWPaths::appSupport(), fs::path("/tmp/from-env"));
    root.set("/tmp/a/../b");
    EXPECT_EQ(KWPaths::appSupport(), fs::path("/tmp/b"));
    // An unusable value counts as not set: the lookup moves on to the default instead of failing.
    for (std::string ignored : {"", "   ", "relative", "~/x"}) {
        root.set(ignored);
        EXPECT_EQ(KWPaths::appSupport(), defaultRootUnder(dataHome.path())) << ignored;
    }

    // The override wins over the environment.
    root.set("/tmp/from-env");
    {
        test::TempSupportRoot support;
        EXPECT_EQ(KWPaths::appSupport(), support.path());
        EXPECT_EQ(KWPaths::rootOverride(), support.path());
    }
    EXPECT_FALSE(KWPaths::rootOverride()) << "the guard restores the previous override";
    EXPECT_EQ(KWPaths::appSupport(), fs::path("/tmp/from-env"));
}

TEST(KWPaths, FoldersHangOffTheRoot) {
    test::TempSupportRoot support;
    const fs::path& root = support.path();
    EXPECT_EQ(KWPaths::bottles(), root / "Bottles");
    EXPECT_EQ(KWPaths::runtime(), root / "Runtime");
    EXPECT_EQ(KWPaths::downloads(), root / "Downloads");
    EXPECT_EQ(KWPaths::updates(), root / "Updates");
    EXPECT_EQ(KWPaths::logs(), root / "Logs");
    EXPECT_EQ(KWPaths::profiles(), root / "Profiles");
    EXPECT_EQ(KWPaths::gptk(), root / "GPTK");
}

TEST(KWPaths, EnsureAllCreatesTheTreeInOrderAndIsRepeatable) {
    test::TempSupportRoot support;
    // Neither "nested" nor "root" exists yet, so ensureAll has to create the missing parents as
    // well.
    fs::path root = support / "nested" / "root";
    KWPaths::setRootOverride(root);
    std::vector<fs::path> expected{root};
    for (const char* name : {"Bottles", "Runtime", "Downloads", "Updates", "Logs", "Profiles", "GPTK"})
        expected.push_back(root / name);

    EXPECT_EQ(KWPaths::ensureAll(), expected);
    for (const auto& folder : expected) EXPECT_TRUE(fs::is_directory(folder)) << folder;
    // The second run creates nothing, yet answers the same full list: it reports the folders that
    // are in place, not the ones just made.
    EXPECT_EQ(KWPaths::ensureAll(), expected);
}

TEST(KWPaths, EnsureAllStopsAtTheFirstFailure) {
    test::TempSupportRoot support;
    // Logs stands fifth in the order after the root, so the folders up to Updates succeed and
    // Profiles and GPTK are never reached.
    support.dir().write("Logs", "a file where a folder belongs");
    try {
        KWPaths::ensureAll();
        ADD_FAILURE() << "created a folder over a file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), support / "Logs");
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the system's reason open.
        EXPECT_EQ(error.description().rfind("Could not create " + (support / "Logs").string() + ": ", 0), 0u)
            << error.description();
    }
    // Folders made before the failure stay; nothing is rolled back.
    EXPECT_TRUE(fs::is_directory(support / "Updates"));
    EXPECT_FALSE(fs::exists(support / "Profiles"));
    EXPECT_FALSE(fs::exists(support / "GPTK"));
}

TEST(KWPaths, LogFileNamesCarryAColonFreeUTCStamp) {
    test::TempSupportRoot support;
    fs::path log = KWPaths::logFile("main");
    EXPECT_EQ(log.parent_path(), support / "Logs");
    // The pattern fits a name like main-2026-01-05T10-20-30Z.log, with dashes where the time would
    // have colons.
    EXPECT_TRUE(std::regex_match(log.filename().string(),
                                 std::regex(R"(main-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.log)")))
        << log;
    EXPECT_FALSE(fs::exists(support / "Logs")) << "naming a log creates nothing";

    // A name cannot lead the log out of the Logs folder.
    fs::path hostile = KWPaths::logFile("../../etc/evil");
    EXPECT_EQ(hostile.parent_path(), support / "Logs");
    // The slashes become underscores, so the dots are ordinary characters in one file name and no
    // longer climb.
    EXPECT_TRUE(hostile.filename().string().starts_with(".._.._etc_evil-"));
}

TEST(KWPaths, PruneLogsKeepsTheNewestLogEntriesOnly) {
    test::TempSupportRoot support;
    const test::TempDir& dir = support.dir();
    struct Entry {
        std::string name;
        time_t modified;
    };
    std::vector<Entry> entries{
        {"old.log", 1000},   {"newest.log", 5000}, {"middle.log", 3000}, {".hidden.log", 100},
        {"notes.txt", 100},  {"UPPER.LOG", 100},   {"folder.log", 2000},
    };
    for (const auto& entry : entries) {
        fs::path path = entry.name == "folder.log" ? (fs::create_directories(dir / "Logs" / entry.name / "inner"),
                                                      dir / "Logs" / entry.name)
                                                   : dir.write("Logs/" + entry.name, "x");
        // Set after the folder's content exists, because creating "inner" changes the modification
        // time of folder.log.
        setModified(path, entry.modified);
    }

    // Four entries qualify: newest, middle, folder.log and old, by falling time. The first two
    // stay, and folder.log goes with its content. Hidden names, other endings and the upper-case
    // ".LOG" do not qualify, so they survive although they are older.
    KWPaths::pruneLogs(2);
    EXPECT_EQ(namesIn(dir / "Logs"),
              (std::vector<std::string>{".hidden.log", "UPPER.LOG", "middle.log", "newest.log", "notes.txt"}));

    // A negative count acts like zero: the two logs kept before go as well, and the entries that
    // never qualified remain.
    KWPaths::pruneLogs(-5);
    EXPECT_EQ(namesIn(dir / "Logs"), (std::vector<std::string>{".hidden.log", "UPPER.LOG", "notes.txt"}));
}

TEST(KWPaths, PruneLogsWithoutALogsFolderDoesNothing) {
    test::TempSupportRoot support;
    // A missing folder is no error, and pruning does not create it.
    KWPaths::pruneLogs(0);
    EXPECT_FALSE(fs::exists(support / "Logs"));
}
