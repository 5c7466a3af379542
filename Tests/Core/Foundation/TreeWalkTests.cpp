/*
 * Checks walkTree against real folder trees: which entries it reports, of what kind and in what
 * order, and how failures leave it. A small helper records a whole walk under paths relative to
 * the root, so the expectations do not depend on where the temporary folder lies. The failure
 * cases keep two sources apart, the walk's own TreeWalkError and whatever the visitor throws,
 * which must reach the caller unchanged.
 */
#include "Foundation/FileError.hpp"
#include "Foundation/TreeWalk.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kw::FileError;
using kw::TreeEntry;
using kw::walkTree;
using kw::test::TempDir;

namespace {

// Every entry with its kind, and sizes of the regular files, in the order the walk gave them.
struct Walked {
    std::vector<std::string> order;
    std::map<std::string, TreeEntry::Kind> kinds;
    std::map<std::string, std::uintmax_t> sizes;
};

// Runs a walk to its end and returns the record; an exception from walkTree passes through, and
// the partial record is lost.
Walked walk(const fs::path& root) {
    Walked walked;
    walkTree(root, [&](const TreeEntry& entry) {
        // Cuts the root and one separator: under /t/tree (7 characters), /t/tree/a/b becomes a/b.
        // The root must therefore be given without a trailing slash.
        const std::string relative = entry.path.substr(root.string().size() + 1);
        walked.order.push_back(relative);
        walked.kinds[relative] = entry.kind;
        if (entry.kind == TreeEntry::Kind::regular) walked.sizes[relative] = entry.size();
    });
    return walked;
}

// A name that is not found gives order.size(), which is past every real position. An absent second
// name would thus satisfy EXPECT_LT, so the kinds are compared before the order is.
std::size_t positionOf(const std::vector<std::string>& order, const std::string& name) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), name) - order.begin());
}

TEST(TreeWalkTests, TellsEveryEntryByItsOwnKindAndFollowsNoLink) {
    TempDir dir;
    const fs::path root = dir / "tree";
    dir.write("tree/a/b/deep.txt", "12345");
    dir.write("tree/top.bin", "xy");
    dir.write("outside/secret", "not to be walked");
    fs::create_directories(root / "empty");
    // The target holds a file, so a walk that followed this link would report a/folder-link/secret
    // and break the comparison of kinds.
    fs::create_symlink(dir / "outside", root / "a/folder-link");
    fs::create_symlink("top.bin", root / "file-link");
    fs::create_symlink("nowhere", root / "a/b/dangling");

    const Walked walked = walk(root);
    const std::map<std::string, TreeEntry::Kind> expected{
        {"a", TreeEntry::Kind::folder},         {"a/b", TreeEntry::Kind::folder},
        {"a/b/deep.txt", TreeEntry::Kind::regular}, {"a/b/dangling", TreeEntry::Kind::link},
        {"a/folder-link", TreeEntry::Kind::link}, {"empty", TreeEntry::Kind::folder},
        {"file-link", TreeEntry::Kind::link},   {"top.bin", TreeEntry::Kind::regular},
    };
    EXPECT_EQ(walked.kinds, expected);
    // The map merges repeated paths, so only the vector's length can show a second visit.
    EXPECT_EQ(walked.order.size(), expected.size()) << "an entry was visited twice";
    EXPECT_EQ(walked.sizes, (std::map<std::string, std::uintmax_t>{{"a/b/deep.txt", 5}, {"top.bin", 2}}));
    // A folder comes before what it holds.
    EXPECT_LT(positionOf(walked.order, "a"), positionOf(walked.order, "a/b"));
    EXPECT_LT(positionOf(walked.order, "a/b"), positionOf(walked.order, "a/b/deep.txt"));
}

TEST(TreeWalkTests, AMissingRootIsEmptyAndWhatCannotBeListedFails) {
    TempDir dir;
    EXPECT_TRUE(walk(dir / "missing").order.empty());

    // A file where a folder is expected cannot be listed: the walk says so, naming it.
    const fs::path file = dir.write("plain", "x");
    try {
        walk(file);
        ADD_FAILURE() << "a file was walked as a folder";
    } catch (const kw::TreeWalkError& error) {
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
        // ENOTDIR is the system's own error for listing something that is not a folder; the walk
        // has to keep the number and not only word it.
        EXPECT_EQ(error.errorNumber(), ENOTDIR);
        EXPECT_EQ(error.step(), TreeWalkError::Step::list);
    }

    // A file error of the visitor's own stays its own: callers word the walk's failures apart.
    dir.write("files/one", "1");
    try {
        walkTree(dir / "files", [](const TreeEntry& entry) { throw FileError(entry.path, "refused", "read"); });
        ADD_FAILURE() << "the visitor's error was lost";
    } catch (const kw::TreeWalkError&) {
        ADD_FAILURE() << "the visitor's error was taken for the walk's";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), dir / "files/one");
    }

    // What the visitor throws ends the walk there.
    dir.write("tree/one", "1");
    // Two files make the count meaningful: whichever is listed first, a walk that carried on after
    // the exception would reach the other and count 2.
    dir.write("tree/two", "2");
    int visited = 0;
    EXPECT_THROW(walkTree(dir / "tree",
                          [&](const TreeEntry&) {
                              ++visited;
                              throw std::runtime_error("enough");
                          }),
                 std::runtime_error);
    EXPECT_EQ(visited, 1);
}

} // namespace
