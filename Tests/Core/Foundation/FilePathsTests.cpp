/*
 * Exercises path handling against real trees built in a TempDir: lexical clean-up, link
 * resolution, containment beneath a root, descriptor ownership and syncing, with two text helpers
 * at the end. Each test lays out files and links first, then compares answers in full, mostly
 * through tables of input and expected output. Expected paths are built from the canonical form of
 * the temporary folder, because resolved answers no longer contain links. Calls that must throw
 * are followed by an explicit failure, so a quiet return cannot pass.
 */
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/PercentEncoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using kw::FileError;
using kw::test::TempDir;

namespace {

TEST(FilePaths, StandardizedIsALexicalKey) {
    // None of these paths has to exist, since the key comes from the text alone. In the first row
    // ".." cancels "b" and "." drops out; a trailing slash goes, except where the slash is the
    // whole path, and a relative path stays relative.
    const std::pair<const char*, const char*> rows[] = {
        {"/a/b/../c/./wine", "/a/c/wine"}, {"/a/b/", "/a/b"}, {"/a//b///", "/a/b"}, {"/", "/"}, {"a/./b/..", "a"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(kw::standardized(in), out) << in;
}

TEST(FilePaths, ResolvedFollowsEveryLinkDanglingOnesIncluded) {
    TempDir dir;
    fs::create_directories(dir / "real/inner");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The target is relative to the folder holding the link: from real/, "../elsewhere/target"
    // lands in elsewhere/target beside real.
    fs::create_symlink("../elsewhere/target", dir / "real/dangling"); // points at nothing yet
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    // The temporary folder may itself lie beneath a link, so the expected paths start from its
    // canonical form.
    const std::string root = kw::standardized(fs::canonical(dir.path()));

    fs::create_directory_symlink("../real/inner", dir / "real/up-and-in"); // relative, through ".."
    fs::create_symlink("link", dir / "chain");                              // a link to a link
    std::ofstream(dir / "real/inner/file") << "x";
    fs::create_symlink("inner/file", dir / "real/file-link");

    // Paths that exist whole (the kernel's walk) and those that do not (ours) resolve alike: a
    // ".." after a link leaves the link's target, not the link.
    const std::pair<fs::path, std::string> rows[] = {
        {dir / "link/inner/", root + "/real/inner"},
        {dir / "chain/up-and-in", root + "/real/inner"},
        {dir / "chain/up-and-in/..", root + "/real"},
        {dir / "link/up-and-in/../../real/file-link", root + "/real/inner/file"},
        {dir / "link/file-link", root + "/real/inner/file"},
        {dir / "chain/up-and-in/missing/..", root + "/real/inner"},
        {dir / "link/inner/../missing/file", root + "/real/missing/file"},
        {dir / "chain/file-link/missing", root + "/real/inner/file/missing"},
    };
    // Traced for the fourth row: link leads to real, up-and-in to real/inner, the two ".." climb
    // to the root, and real/file-link then leads to real/inner/file. The last row shows that a
    // regular file in the middle of a path does not stop the resolution.
    for (const auto& [in, out] : rows) EXPECT_EQ(kw::resolved(in), fs::path(out)) << in;
    // A link to a place that does not exist yet still says where a write through it would go.
    EXPECT_EQ(kw::resolved(dir / "link/dangling/x"), fs::path(root + "/elsewhere/target/x"));

    // A relative path and a link loop are both refused, and the error carries the path exactly as
    // the caller gave it, not the piece where the walk stopped.
    for (const fs::path& bad : {fs::path("relative/path"), dir / "loop-a/x"}) {
        try {
            (void)kw::resolved(bad);
            ADD_FAILURE() << "resolved " << bad;
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), bad);
        }
    }
}

TEST(FilePaths, EntryExistsDoesNotFollowTheLastLink) {
    TempDir dir;
    const fs::path file = dir.write("file", "x");
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(kw::entryExists(file));
    EXPECT_TRUE(kw::entryExists(dir / "dangling")); // kw::existsAt says no: it follows the link
    EXPECT_FALSE(kw::entryExists(dir / "missing"));
    EXPECT_FALSE(kw::entryExists(file / "below")); // cannot be examined: reads as absent
}

TEST(FilePaths, BeneathComparesWholePieces) {
    using kw::Beneath;
    struct Row {
        const char* path;
        const char* root;
        // The two answers differ only when path and root are equal. "/ab" is not beneath "/a"
        // although the text starts alike, and an empty path or root matches in neither mode.
        bool strictly, orAtRoot;
    } rows[] = {
        {"/a/b", "/a", true, true}, {"/a", "/a", false, true}, {"/ab", "/a", false, false},
        {"/a", "/a/b", false, false}, {"/x", "/", true, true}, {"/", "/", false, true},
        {"", "/a", false, false},   {"/a", "", false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(kw::isBeneath(row.path, row.root, Beneath::strictly), row.strictly) << row.path << " " << row.root;
        EXPECT_EQ(kw::isBeneath(row.path, row.root, Beneath::orAtRoot), row.orAtRoot) << row.path << " " << row.root;
    }
}

TEST(FilePaths, ResolvedBeneathFollowsLinksOutOfTheRoot) {
    using kw::Beneath;
    using kw::Unresolvable;
    TempDir dir;
    fs::create_directories(dir / "root/inner");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "root/out");
    fs::create_directory_symlink("inner", dir / "root/in");
    fs::create_symlink("inner/not-yet", dir / "root/dangling");
    fs::create_symlink("loop-b", dir / "root/loop-a");
    fs::create_symlink("loop-a", dir / "root/loop-b");
    const fs::path root = dir / "root";
    // Answers come back resolved, so they are compared with the real root even though the calls
    // pass the root as spelled.
    const std::string real = kw::standardized(fs::canonical(root));

    EXPECT_EQ(kw::resolvedBeneath(root / "in/file", root, Beneath::strictly), fs::path(real + "/inner/file"));
    EXPECT_EQ(kw::resolvedBeneath(root / "dangling", root, Beneath::strictly), fs::path(real + "/inner/not-yet"));
    // Beneath the root as written, but the link leads to outside/file.
    EXPECT_EQ(kw::resolvedBeneath(root / "out/file", root, Beneath::strictly), std::nullopt);
    // "inner/.." resolves to the root itself, which is the one place where the two modes part.
    EXPECT_EQ(kw::resolvedBeneath(root / "inner/..", root, Beneath::strictly), std::nullopt);
    EXPECT_EQ(kw::resolvedBeneath(root / "inner/..", root, Beneath::orAtRoot), fs::path(real));
    // A link loop cannot be resolved: refused, or compared as written when the caller says so.
    EXPECT_EQ(kw::resolvedBeneath(root / "loop-a/x", root, Beneath::strictly), std::nullopt);
    // The answer here is the lexical form, so the expected path is built from the root as spelled
    // rather than from its canonical form.
    EXPECT_EQ(kw::resolvedBeneath(root / "loop-a/x", root, Beneath::strictly, Unresolvable::comparedAsWritten),
              fs::path(kw::standardized(root / "loop-a/x")));
    // A relative path is refused even though its text does lie beneath the relative root.
    EXPECT_EQ(kw::resolvedBeneath("relative/x", "relative", Beneath::strictly), std::nullopt);
}

TEST(FilePaths, ExecutableFileNeedsARunnableRegularFile) {
    TempDir dir;
    const fs::path script = dir.write("tool", "#!/bin/sh\n");
    const fs::path plain = dir.write("plain", "");
    // Only the script gets the execute bit; the plain file is just as regular, so the bit alone
    // decides between them.
    fs::permissions(script, fs::perms::owner_all);
    fs::create_symlink(script, dir / "via-link");
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(kw::isExecutableFile(script));
    EXPECT_TRUE(kw::isExecutableFile(dir / "via-link"));
    EXPECT_FALSE(kw::isExecutableFile(plain));
    EXPECT_FALSE(kw::isExecutableFile(dir.path())); // a folder is searchable, not runnable
    EXPECT_FALSE(kw::isExecutableFile(dir / "dangling"));
}

TEST(FileDescriptor, ClosesOnEveryWayOutAndReportsFailures) {
    TempDir dir;
    const fs::path file = dir.write("f", "x");
    // Declared outside the try block so that the number outlives the handle and can be probed
    // after unwinding.
    int raw = -1;
    try {
        const auto handle = kw::FileDescriptor::open(file, O_RDONLY);
        raw = handle.get();
        throw std::runtime_error("leave early");
    } catch (const std::runtime_error&) {
    }
    // Without this stop, a raw value still at -1 would make the next check pass for the wrong
    // reason, as fcntl also answers -1 for it.
    ASSERT_GE(raw, 0);
    // Nothing may open a descriptor between the throw and this probe, because the system hands out
    // the lowest free number again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1); // closed by the guard

    EXPECT_THROW(kw::FileDescriptor::open(dir / "missing", O_RDONLY), FileError);
    EXPECT_NO_THROW(kw::syncFolder(dir.path()));
    EXPECT_THROW(kw::syncFolder(dir / "missing"), FileError);
    EXPECT_THROW(kw::syncFolder(file), FileError); // not a folder

    // A tree that is not there, or not a folder, was not synced: the failure names its root.
    dir.write("tree/a/b", "x");
    EXPECT_NO_THROW(kw::syncTree(dir / "tree"));
    for (const fs::path& root : {dir / "missing", file}) {
        try {
            kw::syncTree(root);
            ADD_FAILURE() << root << " counted as synced";
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), root);
            EXPECT_TRUE(std::string(error.what()).starts_with("Could not read ")) << error.what();
        }
    }
}

TEST(TextHelpers, PercentDecodingAndComposition) {
    EXPECT_EQ(kw::percentDecoded("a%20b%2Fc"), "a b/c");
    EXPECT_EQ(kw::percentDecoded("100%"), "100%");
    // An escape without two hexadecimal digits is kept as written instead of being dropped or
    // refused.
    EXPECT_EQ(kw::percentDecoded("%zz%4"), "%zz%4");
    EXPECT_EQ(kw::unicode::composed("Cafe\xCC\x81"), "Caf\xC3\xA9"); // e + combining acute -> é
    EXPECT_EQ(kw::unicode::composed("plain"), "plain");
}

} // namespace
