/*
 * Pins down how the kw::files calls report trouble and what they count as trouble. A table runs
 * each failing call against one prepared tree and compares the path and the whole sentence of the
 * resulting FileError, using sentences rebuilt from the system's own error text. Further tests
 * cover how a sentence is ended and which outcomes, such as a missing file, are ordinary answers.
 * The last test changes TMPDIR for the whole process and therefore puts it back before it ends.
 */
#include "Foundation/FileError.hpp"
#include "Foundation/FileSystem.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace files = kw::files;
using kw::FileError;
using kw::test::TempDir;

namespace {

// The fixture every failure row works in; the tests run as root, so a denied permission fails
// nothing: each row fails on the shape of the tree instead.
struct FailureTree {
    // Has to stay the first member: the initialisers below write through it, and members are
    // initialised in the order of their declaration.
    TempDir dir;
    fs::path file = dir.write("file", "bytes");
    fs::path otherFile = dir.write("other", "more bytes");
    // Writing a file inside and taking its parent gives a folder that is never empty, which the
    // remove row needs to get ENOTEMPTY.
    fs::path folder = dir.write("folder/inside", "x").parent_path();
    fs::path missing = dir / "missing";
    // Longer than the 255 bytes that common file systems allow for one name, so merely looking it
    // up fails. Nothing is created here.
    fs::path tooLong = dir / std::string(300, 'n');
    fs::path loop = dir / "loop-a";

    // Each target is relative to the folder of its link, so the two links point at each other and
    // any walk through them ends in ELOOP.
    FailureTree() {
        fs::create_symlink("loop-b", dir / "loop-a");
        fs::create_symlink("loop-a", dir / "loop-b");
    }
};

struct FailureRow {
    const char* name;
    // The rows capture the test's locals by reference, so a row can be called only while the tree
    // and the derived paths are alive.
    std::function<void()> call;
    fs::path path;        // the path the error names
    std::string sentence; // exactly what a person reads
};

// Asks the system for the text instead of spelling it out, so the expected sentence follows the
// platform's wording. The copy into a string matters because strerror may reuse its buffer.
std::string reason(int errorNumber) { return std::strerror(errorNumber); }

// For example, action "list", path /t/file and ENOTDIR give "Could not list /t/file: Not a
// directory." on Linux.
std::string onePath(const std::string& action, const fs::path& path, int errorNumber) {
    return "Could not " + action + " " + path.string() + ": " + reason(errorNumber) + ".";
}

// Only the sentence holds both paths; in the move and copy rows the error's path() is expected to
// be the source.
std::string twoPaths(const std::string& action, const fs::path& from, const fs::path& to, int errorNumber) {
    return "Could not " + action + " " + from.string() + " to " + to.string() + ": " + reason(errorNumber) + ".";
}

TEST(FileSystem, EachFailureIsAFileErrorNamingThePath) {
    // All rows share this tree and run in order. That works because a failing call leaves it as it
    // was; a row that succeeded, say by removing the folder, would upset the rows after it.
    const FailureTree t;
    const fs::path underFile = t.file / "child";
    // The loop sits in the middle of this path, so even symlinkStatus, which does not follow the
    // last name, has to walk through it and fails.
    const fs::path inLoop = t.loop / "child";
    // The expected path is the one handed to the call, not the piece at fault: creating tooLong/x
    // reports tooLong/x although the name above it is what is too long.
    const std::vector<FailureRow> rows = {
        {"folders beneath a file", [&] { files::createFolders(underFile / "deeper"); }, underFile / "deeper",
         onePath("create", underFile / "deeper", ENOTDIR)},
        {"folders where a file is", [&] { files::createFolders(t.file); }, t.file,
         onePath("create", t.file, ENOTDIR)},
        {"folders with a name too long", [&] { files::createFolders(t.tooLong / "x"); }, t.tooLong / "x",
         onePath("create", t.tooLong / "x", ENAMETOOLONG)},
        {"folder with a missing parent", [&] { files::createFolder(t.missing / "child"); }, t.missing / "child",
         onePath("create", t.missing / "child", ENOENT)},
        {"remove beneath a file", [&] { files::remove(underFile); }, underFile, onePath("remove", underFile, ENOTDIR)},
        {"remove a folder that is not empty", [&] { files::remove(t.folder); }, t.folder,
         onePath("remove", t.folder, ENOTEMPTY)},
        {"remove a tree with a name too long", [&] { files::removeAll(t.tooLong); }, t.tooLong,
         onePath("remove", t.tooLong, ENAMETOOLONG)},
        {"move a missing file", [&] { files::rename(t.missing, t.dir / "to"); }, t.missing,
         twoPaths("move", t.missing, t.dir / "to", ENOENT)},
        {"move a folder over a file", [&] { files::rename(t.folder, t.file); }, t.folder,
         twoPaths("move", t.folder, t.file, ENOTDIR)},
        {"copy a missing file", [&] { files::copyFile(t.missing, t.dir / "copy"); }, t.missing,
         twoPaths("copy", t.missing, t.dir / "copy", ENOENT)},
        {"copy over a file without leave to", [&] { files::copyFile(t.file, t.otherFile); }, t.file,
         twoPaths("copy", t.file, t.otherFile, EEXIST)},
        {"permissions of a missing file", [&] { files::setPermissions(t.missing, fs::perms::owner_all); }, t.missing,
         onePath("change the permissions of", t.missing, ENOENT)},
        {"status with a name too long", [&] { files::status(t.tooLong); }, t.tooLong,
         onePath("read the attributes of", t.tooLong, ENAMETOOLONG)},
        {"status through a link loop", [&] { files::symlinkStatus(inLoop); }, inLoop,
         onePath("read the attributes of", inLoop, ELOOP)},
        {"exists through a link loop", [&] { files::exists(inLoop); }, inLoop,
         onePath("read the attributes of", inLoop, ELOOP)},
        {"regular file with a name too long", [&] { files::isRegularFile(t.tooLong); }, t.tooLong,
         onePath("read the attributes of", t.tooLong, ENAMETOOLONG)},
        {"link test with a name too long", [&] { files::isSymlink(t.tooLong); }, t.tooLong,
         onePath("read the attributes of", t.tooLong, ENAMETOOLONG)},
        {"size of a folder", [&] { files::fileSize(t.folder); }, t.folder,
         onePath("read the size of", t.folder, EISDIR)},
        {"size of a missing file", [&] { files::fileSize(t.missing); }, t.missing,
         onePath("read the size of", t.missing, ENOENT)},
        {"link target of a file", [&] { files::readSymlink(t.file); }, t.file, onePath("read the link", t.file, EINVAL)},
        {"canonical form of a missing path", [&] { files::canonical(t.missing / "x"); }, t.missing / "x",
         onePath("resolve", t.missing / "x", ENOENT)},
        {"listing of a file", [&] { files::folderEntries(t.file); }, t.file, onePath("list", t.file, ENOTDIR)},
        {"listing of a missing folder", [&] { files::folderEntries(t.missing); }, t.missing,
         onePath("list", t.missing, ENOENT)},
    };
    for (const auto& row : rows) {
        try {
            row.call();
            ADD_FAILURE() << row.name << ": no error";
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), row.path) << row.name;
            EXPECT_EQ(std::string(error.what()), row.sentence) << row.name;
        } catch (const std::exception& other) {
            // Catches, for instance, a std::filesystem error that slipped through unwrapped.
            // Handlers are tried in order, so the FileError handler has to stand before this
            // general one.
            ADD_FAILURE() << row.name << ": not a FileError: " << other.what();
        }
    }
}

// Every form of the error ends its sentence once, whether the reason is the system's text or a
// caller's whole sentence; the wrappers above build their sentences through these same forms.
TEST(FileSystem, EveryFileErrorFormEndsItsSentenceOnce) {
    // Used as text only; neither path needs to exist.
    const fs::path a = "/tmp/a";
    const fs::path b = "/tmp/b";
    struct Row {
        const char* name;
        std::function<FileError(const std::string&)> make;
        std::string start;
    };
    const std::vector<Row> forms = {
        {"one path, default action", [&](const std::string& r) { return FileError(a, r); }, "Could not write /tmp/a: "},
        {"one path, named action", [&](const std::string& r) { return FileError(a, r, "create"); },
         "Could not create /tmp/a: "},
        {"two paths", [&](const std::string& r) { return FileError::between(a, b, r, "move"); },
         "Could not move /tmp/a to /tmp/b: "},
    };
    // Each pair holds the reason given and the ending expected. A missing full stop is added, one
    // that is there is not doubled, three shrink to one, a question mark is left alone, and a
    // trailing line feed goes.
    const std::vector<std::pair<std::string, std::string>> reasons = {
        {"No such file or directory", "No such file or directory."},
        {"The Trash folder is not a real folder.", "The Trash folder is not a real folder."},
        {"It is gone...", "It is gone."},
        {"Is it a folder?", "Is it a folder?"},
        {"It ended with a line feed.\n", "It ended with a line feed."},
    };
    // Every form meets every reason, so an ending handled in one constructor but not in another
    // shows up.
    for (const auto& form : forms) {
        for (const auto& [given, ending] : reasons) {
            EXPECT_EQ(std::string(form.make(given).what()), form.start + ending) << form.name << " / " << given;
        }
    }
    EXPECT_EQ(std::string(FileError::fromErrno(a, ENOENT, "read").what()),
              "Could not read /tmp/a: " + reason(ENOENT) + ".");
}

// The wrappers change how a failure reads, never what counts as one.
TEST(FileSystem, KeepsTheStandardMeaningOfSuccess) {
    // The steps build on one another: folders made early are listed, then partly removed, and the
    // count at the end depends on what is left.
    TempDir dir;
    const fs::path file = dir.write("file", "12345");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    files::createFolders(dir / "a/b/c");
    files::createFolders(dir / "a/b/c"); // already there: not an error
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    // False means the folder was already there, which is not a failure; true means this call made
    // it.
    EXPECT_FALSE(files::createFolder(dir / "a"));
    EXPECT_TRUE(files::createFolder(dir / "a/d"));

    // Missing, or missing because a file stands where a folder would be: absent, not a failure.
    for (const fs::path& absent : {dir / "missing", file / "below"}) {
        EXPECT_EQ(files::status(absent).type(), fs::file_type::not_found) << absent;
        EXPECT_FALSE(files::exists(absent)) << absent;
    }
    EXPECT_FALSE(files::remove(dir / "missing"));
    EXPECT_EQ(files::removeAll(dir / "missing"), 0u);
    // A dangling link is there as a link and absent through it.
    EXPECT_TRUE(files::isSymlink(dir / "dangling"));
    EXPECT_FALSE(files::exists(dir / "dangling"));
    EXPECT_TRUE(files::isRegularFile(file));
    EXPECT_FALSE(files::isRegularFile(dir / "a"));
    EXPECT_EQ(files::fileSize(file), 5u);
    EXPECT_EQ(files::readSymlink(dir / "dangling"), dir / "nowhere");
    // The expected side is spelled through the TempDir, so that folder's own path has to be free
    // of links for the two to match.
    EXPECT_EQ(files::canonical(dir / "a/b/../d"), dir / "a/d");
    EXPECT_EQ(files::absolute(dir / "a"), dir / "a");

    std::vector<std::string> names;
    // Only direct children are listed, so "c" inside "b" does not appear. The order of a directory
    // listing is unspecified, hence the sort before comparing.
    for (const auto& entry : files::folderEntries(dir / "a")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "d"}));
    EXPECT_TRUE(files::folderEntries(dir / "a/d").empty());

    files::copyFile(file, dir / "copy");
    dir.write("other", "old");
    // The target exists, so without this option the copy would fail with EEXIST, as in the failure
    // table.
    files::copyFile(file, dir / "other", fs::copy_options::overwrite_existing);
    EXPECT_EQ(kw::test::slurp(dir / "other"), "12345");
    files::rename(dir / "copy", dir / "other"); // replaces the file there
    EXPECT_FALSE(fs::exists(dir / "copy"));
    // Sets the whole permission set rather than adding to it: afterwards the owner's read bit is
    // the only one left.
    files::setPermissions(dir / "other", fs::perms::owner_read);
    EXPECT_EQ(fs::status(dir / "other").permissions(), fs::perms::owner_read);

    EXPECT_TRUE(files::remove(dir / "dangling")); // the link, not its target
    EXPECT_TRUE(files::remove(dir / "a/d"));
    // The count includes the folder itself. With a/d still in place it would be 4, so the removal
    // just above has to come first.
    EXPECT_EQ(files::removeAll(dir / "a"), 3u); // a, a/b, a/b/c
    EXPECT_FALSE(fs::exists(dir / "a"));
}

// TMPDIR names the temporary folder; one that is not a folder is reported by its path.
TEST(FileSystem, TemporaryFolderComesFromTheEnvironment) {
    TempDir dir;
    const fs::path file = dir.write("not-a-folder", "x");
    const char* previous = std::getenv("TMPDIR");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv calls below.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;

    setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(files::temporaryFolder(), dir.path());
    setenv("TMPDIR", file.c_str(), 1);
    try {
        (void)files::temporaryFolder();
        ADD_FAILURE() << "a file was taken for the temporary folder";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), file);
        EXPECT_EQ(std::string(error.what()), onePath("use the temporary folder", file, ENOTDIR));
    }

    // A variable that was absent is removed again rather than set to empty text, since the two are
    // different states for whatever reads it next.
    if (saved) setenv("TMPDIR", saved->c_str(), 1);
    else unsetenv("TMPDIR");
}

} // namespace
