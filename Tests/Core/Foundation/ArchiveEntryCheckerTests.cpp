/*
 * Checks that an archive is refused when unpacking it would place or reach something outside its
 * target folder. Entries are judged in three ways: as a ready list, as tar listing lines fed one
 * at a time to a checker whose verdict comes from finish(), and as a tree already on disk. A
 * result is the name of the first offending item, or nullopt when there is none. Small builders
 * make the expected entries, and PackedTree runs real tar so that the parser meets true output.
 */
#include "Foundation/ArchiveEntryChecker.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Type = ArchiveEntry::Type;

ArchiveEntry dir(std::string path) { return {Type::directory, std::move(path), {}}; }
ArchiveEntry file(std::string path) { return {Type::regularFile, std::move(path), {}}; }
ArchiveEntry link(std::string path, std::string target) { return {Type::symbolicLink, std::move(path), std::move(target)}; }
// A hard link names its target from the archive's root, top folder included, while a symbolic
// link's target starts at the folder holding the link. So "top/bin/wine" is right here where
// link() takes "wine".
ArchiveEntry hard(std::string path, std::string target) { return {Type::hardLink, std::move(path), std::move(target)}; }

// Archives as runtimes come (top folder dropped on extraction), each with the first entry the
// checker must refuse, or none.
TEST(ArchiveEntryCheckerTests, TreeModelRefusesWhatWouldLeaveTheFolder) {
    // Links must be followed, not cancelled out as text. With "top/" stripped, "d/up" leads back
    // to the root, so "d/up/d/up/d/up/../../.." ends three levels above it, though as text it
    // shortens to "d/up/d". Order matters too: "l" to "d/s/../.." is harmless until "d/s" becomes
    // a link to "..", and then the earlier "top/l" is the one reported.
    const struct {
        const char* name;
        std::vector<ArchiveEntry> entries;
        // The name is expected exactly as the archive spells it, with the stripped part and any
        // trailing slash.
        std::optional<std::string> unsafe;
    } cases[] = {
        {"ordinary runtime",
         {dir("top/"), dir("top/bin/"), file("top/bin/wine"), link("top/bin/wine64", "wine"),
          link("top/lib/x", "../bin/wine"), hard("top/bin/wine2", "top/bin/wine"), file("top/bin/a b"),
          link("top/lib/dir", "../bin"), link("top/lib/through", "dir/../lib/x")},
         std::nullopt},
        {"leading ./ counts as the stripped part", {file("./top/x"), link("./top/l", "x")}, std::nullopt},
        {"the top folder alone is skipped", {dir("top"), dir("top/./")}, std::nullopt},
        {"link chain out through earlier links",
         {dir("top/d/"), link("top/d/up", ".."), link("top/root", "d/up/d/up/d/up/../../.."),
          link("top/bin/x", "../root/etc/passwd")},
         "top/root"},
        {"later link turns an earlier one outwards",
         {dir("top/d/"), link("top/l", "d/s/../.."), link("top/d/s", "..")}, "top/l"},
        {"entry written through an archive link",
         {dir("top/sub/"), link("top/lnk", "sub"), file("top/lnk/x")}, "top/lnk/x"},
        {"folder entry through a link", {link("top/a", "."), dir("top/a/b/")}, "top/a/b/"},
        {"link replacing a folder", {dir("top/a/"), file("top/a/x"), link("top/a", "b")}, "top/a"},
        {"link replaced by a file", {link("top/a", "b"), file("top/a")}, "top/a"},
        {"link loop", {link("top/a", "b"), link("top/b", "a"), link("top/c", "a/x")}, "top/b"},
        {"parent entry", {file("../x")}, "../x"},
        {"parent inside", {file("top/../../x")}, "top/../../x"},
        {"absolute entry", {file("/tmp/x")}, "/tmp/x"},
        {"link escaping", {link("top/bin/lnk", "../../etc")}, "top/bin/lnk"},
        {"link to the stripped top's parent", {link("top/lnk", "..")}, "top/lnk"},
        {"dot parts add no depth", {link("top/./sub/l1", "../../x")}, "top/./sub/l1"},
        {"dot parts inside stay inside", {link("top/./sub/l1", "../x")}, std::nullopt},
        {"absolute link", {link("top/bin/lnk", "/etc/passwd")}, "top/bin/lnk"},
        {"empty link", {link("top/bin/lnk", "")}, "top/bin/lnk"},
        {"hard link outside", {hard("top/h", "../x")}, "top/h"},
        {"hard link to nothing placed", {hard("top/h", "top/later"), file("top/later")}, "top/h"},
        {"hard link to a link", {link("top/d/l", "../x"), hard("top/h", "top/d/l")}, "top/h"},
        {"device", {{Type::other, "top/null", {}}}, "top/null"},
        {"control character", {file("top/a\nb")}, "top/a\nb"},
        {"file in place of the folder itself", {file("top/.")}, "top/."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArchiveEntryChecker::firstUnsafeEntry(c.entries, 1), c.unsafe);
    }
    // Without stripping, the first part is a folder of its own.
    EXPECT_EQ(ArchiveEntryChecker::firstUnsafeEntry({link("top", ".."), link("lib", "top")}), "top");
    // With nothing stripped, ".." from "pkg/l" only reaches the root, so "../other" stays inside;
    // with one part stripped the same link would leave.
    EXPECT_EQ(ArchiveEntryChecker::firstUnsafeEntry({dir("pkg/"), link("pkg/l", "../other")}), std::nullopt);
}

TEST(ArchiveEntryCheckerTests, ListingLinesAreReadExactly) {
    // The four columns between mode and quoted name: owner, size, date and time. A device shows
    // "1,3" in place of the size, which still makes four; the case with only two is refused.
    const std::string fields = " 0/0               0 2026-12-13 22:52 ";
    const struct {
        std::string line;
        // The entry with its escapes undone, so \303\251 becomes the two bytes C3 A9; nullopt when
        // the line does not parse to its very end.
        std::optional<ArchiveEntry> entry;
    } cases[] = {
        {"drwxr-xr-x" + fields + "\"top/\"", dir("top/")},
        {"-rw-r--r--" + fields + "\"top/n\\nl\"", file("top/n\nl")},
        {"-rw-r--r--" + fields + "\"top/q\\\"x \\\\ \\303\\251\"", file("top/q\"x \\ \xC3\xA9")},
        {"lrwxrwxrwx" + fields + "\"top/l -> z\" -> \"x -> y\"", link("top/l -> z", "x -> y")},
        {"hrw-r--r--" + fields + "\"top/f\" link to \"top/h a\"", hard("top/f", "top/h a")},
        {"prw-r--r--" + fields + "\"top/p\"", ArchiveEntry{Type::other, "top/p", {}}},
        {"crw-rw-rw- 0/0 1,3 2026-12-13 22:52 \"top/null\"", ArchiveEntry{Type::other, "top/null", {}}},
        {"/usr/bin/tar: Removing leading `/' from member names", std::nullopt},
        {"-rw-r--r--" + fields + "top/unquoted", std::nullopt},
        {"-rw-r--r--" + fields + "\"top/unterminated", std::nullopt},
        {"-rw-r--r--" + fields + "\"top/a\" trailing", std::nullopt},
        {"-rw-r--r-- 0/0 0 \"top/too-few-fields\"", std::nullopt},
        {"lrwxrwxrwx" + fields + "\"top/l\" => \"x\"", std::nullopt},
        {"-rw-r--r--" + fields + "\"top/bad\\q\"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ArchiveEntryChecker::parseListingLine(c.line), c.entry) << c.line;

    // A line that is not an entry refuses the archive, naming the line.
    ArchiveEntryChecker checker;
    EXPECT_TRUE(checker.addListingLine("drwxr-xr-x" + fields + "\"top/\""));
    EXPECT_TRUE(checker.addListingLine(""));
    EXPECT_FALSE(checker.addListingLine("garbage"));
    EXPECT_EQ(checker.finish(), "garbage");
    // Three lines went in and two are counted, so this is not a plain count of lines.
    EXPECT_EQ(checker.entryCount(), 2u);
}

// A tree as tar would make it on disk, packed by the real tar and fed line by line.
struct PackedTree {
    TempDir dir{"archive-check"};

    // Returns the checker before finish(), so the caller can ask for both the verdict and the
    // count. The checks inside are EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    ArchiveEntryChecker check(int strip) const {
        std::vector<std::string> arguments = ArchiveEntryChecker::listingArguments();
        const fs::path out = dir / "out.tar";
        // The archive lies beside "top", not in it, so it never packs itself, and -C makes the
        // member names start with "top".
        EXPECT_EQ(ShellRunner::run("/usr/bin/tar", {"-cf", out.string(), "-C", dir.path().string(), "top"}).exitCode, 0);
        arguments.insert(arguments.end(), {"-f", out.string()});
        ArchiveEntryChecker checker(strip);
        // The result of addListingLine is dropped here: tar lists to its end even after a refusal,
        // which finish() still reports.
        const auto result = ShellRunner::run("/usr/bin/tar", arguments,
                                             {.onLine = [&](const std::string& line) { checker.addListingLine(line); }});
        EXPECT_EQ(result.exitCode, 0);
        return checker;
    }
};

TEST(ArchiveEntryCheckerTests, RealListingsAreJudgedAsTheyStream) {
    PackedTree safe;
    safe.dir.write("top/bin/wine", "x");
    safe.dir.write("top/odd/name with \" and -> and \\", "x");
    fs::create_symlink("../bin/wine", safe.dir / "top/odd/wine");
    fs::create_hard_link(safe.dir / "top/bin/wine", safe.dir / "top/bin/wine2");
    auto checker = safe.check(1);
    EXPECT_EQ(checker.finish(), std::nullopt);
    // Three folders, the two names of wine, the oddly named file and the symbolic link.
    EXPECT_EQ(checker.entryCount(), 7u);

    // A name with a line break arrives as one line and is refused by name.
    safe.dir.write("top/odd/new\nlrwxrwxrwx 0 0 2026-12-13 22:52 \"x\" -> \"..\"", "x");
    // The rest of the name imitates a listing line for a link to "..". Were the line break not
    // escaped, it would be read as an entry of its own.
    EXPECT_EQ(safe.check(1).finish(), "top/odd/new\nlrwxrwxrwx 0 0 2026-12-13 22:52 \"x\" -> \"..\"");

    PackedTree chain;
    fs::create_directories(chain.dir / "top/d");
    fs::create_symlink("..", chain.dir / "top/d/up");
    // Both "d/up" lead back to "top", so the two ".." climb out of it. The folder order tar meets
    // does not matter: whichever link is listed first, "top/root" is the one named.
    fs::create_symlink("d/up/d/up/../..", chain.dir / "top/root");
    auto refused = chain.check(1);
    EXPECT_EQ(refused.finish(), "top/root");
}

TEST(ArchiveEntryCheckerTests, UnpackedTreeIsWalkedForLinksLeavingIt) {
    TempDir dir("unpacked");
    dir.write("root/bin/wine", "x");
    fs::create_directories(dir / "root/d");
    fs::create_symlink("../bin/wine", dir / "root/d/wine");
    fs::create_symlink("..", dir / "root/d/up");
    fs::create_symlink("d/up/bin", dir / "root/bin2");
    // A target that does not exist is no reason to refuse, as long as its path stays inside.
    fs::create_symlink("missing/../bin", dir / "root/dangling");
    EXPECT_EQ(ArchiveEntryChecker::firstItemLeaving(dir / "root"), std::nullopt);

    fs::create_symlink("d/up/d/up/../../..", dir / "root/out");
    EXPECT_EQ(ArchiveEntryChecker::firstItemLeaving(dir / "root"), "out");
    // Removes the link itself, not what it points to. Only the first offender is returned, so each
    // must go before the next is tried.
    fs::remove(dir / "root/out");

    // Refused for being absolute, even though it points inside the tree.
    fs::create_symlink(dir / "root/bin", dir / "root/d/absolute");
    EXPECT_EQ(ArchiveEntryChecker::firstItemLeaving(dir / "root"), "d/absolute");
    fs::remove(dir / "root/d/absolute");

    // Neither a file, a folder nor a link, so it is refused without leading anywhere.
    ASSERT_EQ(::mkfifo((dir / "root/pipe").c_str(), 0600), 0);
    EXPECT_EQ(ArchiveEntryChecker::firstItemLeaving(dir / "root"), "pipe");
    fs::remove(dir / "root/pipe");

    // The folder to be walked must not itself be a link; "." stands for that folder.
    fs::create_symlink(dir / "root", dir / "link-to-root");
    EXPECT_EQ(ArchiveEntryChecker::firstItemLeaving(dir / "link-to-root"), ".");
}

} // namespace
} // namespace kw
