/*
 * Exercises merging a profile's settings into INI files below LocalAppData: the text merge alone,
 * the write with its one-time backup, and the refusals. apply is called in two forms, with a
 * folder given directly or with a runtime and a bottle, where the folder is taken from what Wine
 * prints. For refusals, configDropError turns the exception into a value, and the files are then
 * checked to be unchanged. Tests that touch the disk work in a temporary folder of their own, so
 * they do not depend on each other.
 */
#include "Compatibility/ConfigDropApplier.hpp"

#include "Support/FakeWineRuntime.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;
using Sections = ConfigDropApplier::Sections;

// Root and format are fixed, so a test varies only path and sections. The path is handed over as
// spelled, because the refusals have to report that spelling.
CompatProfile::ConfigDrop drop(std::string relativePath, Sections sections) {
    return CompatProfile::ConfigDrop{CompatProfile::ConfigDrop::Root::localAppData, std::move(relativePath),
                                     CompatProfile::ConfigDrop::Format::ini, std::move(sections)};
}

// Runs the body and returns the ConfigDropError it throws; an exception of another type passes
// through and fails the test. If nothing is thrown, ADD_FAILURE records that but does not leave
// the function, so a placeholder has to be returned.
template <typename Body>
ConfigDropError configDropError(Body&& body) {
    try {
        body();
    } catch (const ConfigDropError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a ConfigDropError";
    return ConfigDropError::unsafeSetting("<none>");
}

TEST(ConfigDropApplierTests, MergeKeepsTheFileAndSetsOnlyTheNamedKeys) {
    struct Case {
        const char* name;
        std::string text;
        Sections sections;
        std::string expected;
    };
    // The expected texts follow from splitting at line feeds. "[S]\na=1\n" gives "[S]", "a=1" and
    // an empty last line; b=2 goes after that empty line, which yields "[S]\na=1\n\nb=2\n". A
    // replaced key takes the profile's spelling, while an existing header keeps its own. The CRLF
    // case sets a to the value it already has and still changes the text, because the one bare
    // line feed is converted.
    const Case cases[] = {
        {"empty file: header, then keys in sorted order, each line ended",
         "", {{"Engine", {{"b", "2"}, {"A", "1"}}}}, "[Engine]\nA=1\nb=2\n"},
        {"header in other case, indented key with spaces and a comment: whole line replaced",
         "[engine]\n   Quality = 3 ; old\n", {{"Engine", {{"quality", "5"}}}}, "[engine]\nquality=5\n"},
        {"comments, blank lines and lines without '=' are never matched",
         "[S]\n;k=1\n#k=2\nk", {{"S", {{"k", "9"}}}}, "[S]\n;k=1\n#k=2\nk\nk=9"},
        {"key added to the last section goes after the final empty line",
         "[S]\na=1\n", {{"S", {{"b", "2"}}}}, "[S]\na=1\n\nb=2\n"},
        {"key added before the next section's header, after the blank line",
         "[S]\na=1\n\n[T]\nc=3\n", {{"S", {{"b", "2"}}}}, "[S]\na=1\n\nb=2\n[T]\nc=3\n"},
        {"new section after exactly one empty line when the text ends with a line feed",
         "a=1\n", {{"S", {{"b", "2"}}}}, "a=1\n\n[S]\nb=2\n"},
        {"new section when the text does not end with a break: blank line inserted, still no break",
         "a=1", {{"S", {{"b", "2"}}}}, "a=1\n\n[S]\nb=2"},
        {"CRLF anywhere makes every line end CRLF",
         "[S]\r\na=1\nc=3\r\n", {{"S", {{"a", "1"}}}}, "[S]\r\na=1\r\nc=3\r\n"},
        {"a lone CR stays inside its line",
         "[S]\na=1\rb\n", {{"S", {{"a", "2"}}}}, "[S]\na=2\n"},
        {"sections are visited in case-insensitive order",
         "", {{"beta", {{"k", "1"}}}, {"Alpha", {{"k", "2"}}}}, "[Alpha]\nk=2\n\n[beta]\nk=1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConfigDropApplier::mergeINI(c.text, c.sections), c.expected) << c.name;

    // Already set: nothing changes (so nothing would be written).
    const std::string settled = "[S]\r\na=1\r\n";
    // The result must be equal byte for byte, since this comparison decides whether a file and its
    // backup are touched.
    EXPECT_EQ(ConfigDropApplier::mergeINI(settled, {{"S", {{"a", "1"}}}}), settled);
}

TEST(ConfigDropApplierTests, WritesOnlyOnChangeAndKeepsTheFirstBackup) {
    test::TempDir dir("configdrop");
    const fs::path local = dir / "Local";
    const fs::path file = local / "Game" / "Saved" / "Engine.ini";
    const fs::path backup = local / "Game" / "Saved" / "Engine.ini.halvorn-backup";

    // A new file is created with its folders, without a backup.
    ConfigDropApplier::apply({drop("Game\\Saved\\Engine.ini", {{"S", {{"a", "1"}}}})}, local);
    // Backslashes in the profile's path separate folders on the host too, and a new file gets
    // plain line feeds.
    EXPECT_EQ(test::slurp(file), "[S]\na=1\n");
    EXPECT_FALSE(fs::exists(backup));

    // Nothing to change: no write, no backup, same modification time.
    const auto before = fs::last_write_time(file);
    // Without the pause, a needless rewrite could fall into the same clock tick and leave the time
    // stamp equal, hiding the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Section "s" matches the existing "[S]" and the slashes name the same file, so the merged
    // text equals what is on disk.
    ConfigDropApplier::apply({drop("Game/Saved/Engine.ini", {{"s", {{"a", "1"}}}})}, local);
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_FALSE(fs::exists(backup));

    // First change: the backup holds the file as it was; the second change leaves it alone.
    ConfigDropApplier::apply({drop("Game/Saved/Engine.ini", {{"S", {{"a", "2"}}}})}, local);
    EXPECT_EQ(test::slurp(backup), "[S]\na=1\n");
    ConfigDropApplier::apply({drop("Game/Saved/Engine.ini", {{"S", {{"a", "3"}}}})}, local);
    EXPECT_EQ(test::slurp(file), "[S]\na=3\n");
    // Still a=1 and not a=2: the backup preserves the state before the first change, not the
    // previous one.
    EXPECT_EQ(test::slurp(backup), "[S]\na=1\n");
}

TEST(ConfigDropApplierTests, UnsafePathsAreRefusedWithTheProfilesOwnSpelling) {
    test::TempDir dir("configdrop");
    // Covers empty, absolute and drive paths, "..", "." and empty components, a trailing slash and
    // an embedded NUL. The last string needs its explicit length of 7, because construction from a
    // plain literal would stop at the NUL and test "a" instead.
    for (const std::string& path : std::vector<std::string>{"", "/etc/x.ini", "C:\\x.ini", "a\\..\\..\\x.ini", "./x.ini", "a//x.ini",
                                   "a/x.ini/", "a\\\\x.ini", std::string("a\0b.ini", 7)}) {
        const auto error = configDropError([&] { ConfigDropApplier::apply({drop(path, {{"S", {{"a", "1"}}}})}, dir / "Local"); });
        EXPECT_EQ(error.kind(), ConfigDropError::Kind::unsafeRelativePath) << path;
        // The detail is the raw text, including backslashes and NUL, so the user can find the
        // entry in the profile.
        EXPECT_EQ(error.detail(), path);
    }
    // A drop without sections has nothing to write, yet its path is checked all the same.
    EXPECT_EQ(configDropError([&] { ConfigDropApplier::apply({drop("..\\x.ini", {})}, dir / "Local"); }).description(),
              "The compatibility profile contains an unsafe LocalAppData path: ..\\x.ini");
    // A file where a folder is needed.
    dir.write("Local/Game", "not a folder");
    // The path itself is well-formed here. The refusal depends on what exists on disk, but it is
    // reported as the same kind.
    EXPECT_EQ(configDropError([&] {
                  ConfigDropApplier::apply({drop("Game/Engine.ini", {{"S", {{"a", "1"}}}})}, dir / "Local");
              }).kind(),
              ConfigDropError::Kind::unsafeRelativePath);
}

TEST(ConfigDropApplierTests, SymbolicLinksOnTheWayAreRefused) {
    test::TempDir dir("configdrop");
    // Most links below lead to this file or its folder, so a write that followed one would show up
    // as a changed a=0.
    const auto outside = dir.write("outside/Engine.ini", "[S]\na=0\n");
    // Expects a refusal on every call, which is why the dangling link further down, which is
    // accepted, calls the applier directly.
    const auto apply = [&](const fs::path& local, const std::string& relative) {
        return configDropError([&] { ConfigDropApplier::apply({drop(relative, {{"S", {{"a", "1"}}}})}, local); });
    };

    // The LocalAppData folder itself.
    fs::create_symlink(dir / "outside", dir / "LinkedLocal");
    auto error = apply(dir / "LinkedLocal", "Engine.ini");
    // The error names the link itself, not the file that was to be written.
    EXPECT_EQ(error, ConfigDropError::symlinkInDestination((dir / "LinkedLocal").string()));

    // A folder between it and the file.
    fs::create_directories(dir / "Local");
    fs::create_symlink(dir / "outside", dir / "Local" / "Game");
    error = apply(dir / "Local", "Game/Engine.ini");
    EXPECT_EQ(error, ConfigDropError::symlinkInDestination((dir / "Local" / "Game").string()));

    // The file itself, pointing to an existing file.
    fs::create_symlink(outside, dir / "Local" / "Engine.ini");
    error = apply(dir / "Local", "Engine.ini");
    EXPECT_EQ(error.kind(), ConfigDropError::Kind::symlinkInDestination);
    EXPECT_EQ(test::slurp(outside), "[S]\na=0\n");

    // A dangling link at the file is replaced by a regular file; its destination is never created.
    fs::create_symlink(dir / "nowhere.ini", dir / "Local" / "Dangling.ini");
    ConfigDropApplier::apply({drop("Dangling.ini", {{"S", {{"a", "1"}}}})}, dir / "Local");
    // is_symlink looks at the directory entry without following it, so it tells a replaced link
    // from one that was written through.
    EXPECT_FALSE(fs::is_symlink(dir / "Local" / "Dangling.ini"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.ini"));

    // A link at the backup's name, dangling or not, refuses the change: without a backup the old
    // content would be lost.
    dir.write("Local/Kept.ini", "[S]\na=0\n");
    for (const fs::path& linked : {dir / "nowhere-backup.ini", outside}) {
        SCOPED_TRACE(linked.string());
        const fs::path backup = dir / "Local" / "Kept.ini.halvorn-backup";
        // On the second pass the link of the first is still there, and create_symlink fails on an
        // existing name. remove deletes the link, not its target.
        fs::remove(backup);
        fs::create_symlink(linked, backup);
        // Kept.ini holds a=0 and the drop asks for a=1, so there is a change and a backup is due.
        error = apply(dir / "Local", "Kept.ini");
        EXPECT_EQ(error, ConfigDropError::symlinkInDestination(backup.string()));
        EXPECT_EQ(test::slurp(dir / "Local" / "Kept.ini"), "[S]\na=0\n");
        EXPECT_FALSE(fs::exists(dir / "nowhere-backup.ini"));
        EXPECT_EQ(test::slurp(outside), "[S]\na=0\n");
    }
}

TEST(ConfigDropApplierTests, SettingsThatWouldAddLinesOrSectionsAreRefusedBeforeAnyWrite) {
    // Key and value are judged together as well as alone: " [Injected" and "x]" would be joined to
    // " [Injected=x]", which reads as a section header once blanks are trimmed. The value with a
    // NUL needs its explicit length to keep that byte.
    const Sections unsafe[] = {
        {{"S", {{"a", "1\r\n[Injected]\r\nb=2"}}}},
        {{"S", {{"a", "1\nb=2"}}}},
        {{"S", {{"a", std::string("1\0", 2)}}}},
        {{"S]\n[T", {{"a", "1"}}}},
        {{"S]x", {{"a", "1"}}}},
        {{"S", {{"a=b", "1"}}}},
        {{"S", {{"a\rb", "1"}}}},
        {{"S", {{" [Injected", "x]"}}}},
        // Keys the reader would never find again, so every launch would add another copy.
        {{"S", {{"#", "1"}}}},
        {{"S", {{";a", "1"}}}},
        {{"S", {{"! ", "1"}}}},
        {{"S", {{"\ta", "1"}}}},
        {{"S", {{"", "1"}}}},
    };
    // A fresh folder for each case keeps files of an earlier one from affecting the existence
    // checks.
    for (const auto& sections : unsafe) {
        test::TempDir dir("configdrop");
        // The safe drop listed first is not written either.
        const auto error = configDropError([&] {
            // Settings of the whole list have to be checked before the first write. Checking each
            // drop just before writing it would leave First.ini behind when Second.ini is refused.
            ConfigDropApplier::apply({drop("First.ini", {{"S", {{"a", "1"}}}}), drop("Second.ini", sections)}, dir / "Local");
        });
        EXPECT_EQ(error.kind(), ConfigDropError::Kind::unsafeSetting) << sections.begin()->first;
        EXPECT_FALSE(fs::exists(dir / "Local" / "First.ini"));
        EXPECT_FALSE(fs::exists(dir / "Local" / "Second.ini"));
    }
}

TEST(ConfigDropApplierTests, FilesThatAreNotUTF8AreLeftUntouched) {
    // These strings contain NUL bytes, so the lengths are given: 2 bytes of BOM and 5 characters
    // of 2 bytes make 12, and without the BOM 10. In the second string every byte is plain ASCII
    // or NUL, which is valid UTF-8, so a validity check alone would let it through.
    const std::string utf16WithBOM("\xff\xfe[\0S\0]\0\r\0\n\0", 12);
    const std::string utf16WithoutBOM("[\0S\0]\0\r\0\n\0", 10);
    const std::string latin1 = "[S]\nname=Caf\xe9\n";
    for (const auto& bytes : {utf16WithBOM, utf16WithoutBOM, latin1}) {
        test::TempDir dir("configdrop");
        const auto file = dir.write("Local/Engine.ini", bytes);
        const auto error = configDropError([&] {
            ConfigDropApplier::apply({drop("Engine.ini", {{"S", {{"a", "1"}}}})}, dir / "Local");
        });
        EXPECT_EQ(error, ConfigDropError::unreadableExistingFile(file.string()));
        EXPECT_EQ(error.description(), "Refusing to rewrite a configuration file that is not UTF-8 text: " + file.string());
        // The refusal comes before the backup as well: the bytes are the same and no second file
        // appears.
        EXPECT_EQ(test::slurp(file), bytes);
        EXPECT_FALSE(fs::exists(dir / "Local" / "Engine.ini.halvorn-backup"));
    }
}

// Builds the least a prefix needs for translating a Windows path to a host path: a user folder and
// the drive link. Wine itself is a fake whose printed answer is scripted, and each test gets new
// members.
class ConfigDropApplierWineOutputTests : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bottle.prefix / "drive_c" / "users" / "steamuser" / "AppData" / "Local");
        fs::create_directories(bottle.prefix / "dosdevices");
        // The target is relative to dosdevices, so C: leads to drive_c of this prefix wherever the
        // temporary folder lies.
        fs::create_symlink("../drive_c", bottle.prefix / "dosdevices" / "c:");
    }

    // Scripts the exit code and printed text of the fake wine. Calling it again replaces the
    // earlier answer, which the loop over unusable answers relies on.
    void answer(int exitCode, const std::string& output) { wine.setWineAnswer({exitCode, output, 0}); }

    test::FakeWineRuntime wine;
    test::TempDir dir{"configdrop"};
    // Members are initialised in order of declaration, so dir has to stay above the bottle that
    // uses its path.
    Bottle bottle{"game", dir / "prefix"};
    std::vector<CompatProfile::ConfigDrop> drops{drop("Game/Engine.ini", {{"S", {{"a", "1"}}}})};
};

TEST_F(ConfigDropApplierWineOutputTests, AnEmptyListStartsNothing) {
    std::vector<std::string> lines;
    // The empty list must return before Wine is asked for the folder: no call is recorded and no
    // progress line is printed.
    ConfigDropApplier::apply({}, wine.runtime(), bottle, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(wine.calls("wine").empty());
    EXPECT_TRUE(lines.empty());
}

TEST_F(ConfigDropApplierWineOutputTests, UsesTheLastDriveLetterLineOfWinesAnswer) {
    // Two lines start with a drive letter and the later one wins, although noise follows it. The
    // carriage return at its end must not become part of the path.
    answer(0,
           "0024:fixme:something noisy\r\n"
           "C:\\users\\other\\AppData\\Local\r\n"
           "C:\\users\\steamuser\\AppData\\Local\r\n"
           "0028:err:more noise\r\n");
    std::vector<std::string> lines;
    ConfigDropApplier::apply(drops, wine.runtime(), bottle, [&](const std::string& line) { lines.push_back(line); });

    EXPECT_EQ(test::slurp(bottle.prefix / "drive_c/users/steamuser/AppData/Local/Game/Engine.ini"), "[S]\na=1\n");
    // No folder may be created for the candidate that was passed over.
    EXPECT_FALSE(fs::exists(bottle.prefix / "drive_c/users/other"));
    EXPECT_EQ(lines, std::vector<std::string>{"==> Applied 1 verified per-title config setting(s)."});
    const auto calls = wine.calls("wine");
    // ASSERT guards the access to calls[0] below.
    ASSERT_EQ(calls.size(), 1u);
    // cmd expands the variable inside the bottle, so the answer is the Windows user's folder and
    // not something from the host. /d keeps AutoRun commands from running, and /c ends cmd after
    // the echo.
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"cmd", "/d", "/s", "/c", "echo %LOCALAPPDATA%"}));
}

TEST_F(ConfigDropApplierWineOutputTests, UnusableAnswersAreReported) {
    const std::string prefix = "Could not resolve the active Windows user's LocalAppData: ";
    struct Case {
        int exitCode;
        std::string output;
        std::string expected;
    };
    // Drive Z: exists but leads out of the prefix, so its path can be translated and has to be
    // refused for its location.
    fs::create_symlink("/tmp", bottle.prefix / "dosdevices" / "z:");
    const Case cases[] = {
        {1, "  C:\\users\\steamuser\\AppData\\Local\n", prefix + "C:\\users\\steamuser\\AppData\\Local"},
        {0, "\n%LOCALAPPDATA%\n", prefix + "%LOCALAPPDATA%"},
        {0, "E:\\nowhere\n", prefix + "E:\\nowhere"},
        {0, "C:\\windows\n", prefix + "Wine returned a location outside the bottle's user directory."},
        {0, "Z:\\tmp\n", prefix + "Wine returned a location outside the bottle's user directory."},
        {0, "C:\\users\n", prefix + "Wine returned a location outside the bottle's user directory."},
    };
    for (const auto& c : cases) {
        answer(c.exitCode, c.output);
        EXPECT_EQ(configDropError([&] { ConfigDropApplier::apply(drops, wine.runtime(), bottle); }).description(),
                  c.expected)
            << c.output;
    }

    // A Wine that cannot start.
    WineRuntime missing = wine.runtime();
    // Only the binary is changed in the copy. The failure to start must arrive as a
    // ConfigDropError, the one type the helper catches.
    missing.wineBinary = dir / "no-such-wine";
    EXPECT_EQ(configDropError([&] { ConfigDropApplier::apply(drops, missing, bottle); }).kind(),
              ConfigDropError::Kind::localAppDataUnavailable);
}

} // namespace
} // namespace kw
