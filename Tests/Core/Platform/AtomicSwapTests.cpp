/*
 * Checks the two folder operations of AtomicSwap on real temporary folders, first where they
 * succeed and then where they must refuse. Each folder holds one file with its own letter, so
 * reading that file shows which folder now stands at a path.
 */
#include "Platform/AtomicSwap.hpp"

#include "Foundation/FileError.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::TempDir;

TEST(AtomicSwapTests, ExchangeAndExclusiveRenameMoveWholeFolders) {
    TempDir dir("swap");
    dir.write("a/file", "A");
    dir.write("b/file", "B");
    AtomicSwap::exchange(dir / "a", dir / "b");
    EXPECT_EQ(slurp(dir / "a/file"), "B");
    EXPECT_EQ(slurp(dir / "b/file"), "A");

    // After the exchange the folder at a holds B, so B is what must arrive at c.
    AtomicSwap::renameExclusive(dir / "a", dir / "c");
    EXPECT_EQ(slurp(dir / "c/file"), "B");
    EXPECT_FALSE(fs::exists(dir / "a"));
}

// Each refusal names the path it could not use, and changes nothing.
TEST(AtomicSwapTests, RefusalsAreFileErrorsNamingTheDestination) {
    TempDir dir("swap-refused");
    dir.write("a/file", "A");
    dir.write("b/file", "B");
    const fs::path a = dir / "a", b = dir / "b", missing = dir / "missing";
    struct Case {
        std::string label;
        std::function<void()> call;
        fs::path named;
        std::string text;
    };
    // The named path is the second argument each time, even where the first is the missing one.
    // The closures refer to the paths above, which outlive this list.
    const std::vector<Case> cases{
        {"exchange onto a missing path", [&] { AtomicSwap::exchange(a, missing); }, missing,
         "Could not exchange " + a.string() + " with " + missing.string() + ": No such file or directory."},
        {"exchange from a missing path", [&] { AtomicSwap::exchange(missing, b); }, b,
         "Could not exchange " + missing.string() + " with " + b.string() + ": No such file or directory."},
        {"rename onto an existing folder", [&] { AtomicSwap::renameExclusive(a, b); }, b,
         "Could not rename " + a.string() + " to " + b.string() + ": File exists."},
    };
    // The cases share the same two folders, so each relies on the refusals before it having
    // changed nothing.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        try {
            item.call();
            ADD_FAILURE() << "succeeded";
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), item.named);
            EXPECT_EQ(error.description(), item.text);
        }
        EXPECT_EQ(slurp(a / "file"), "A");
        EXPECT_EQ(slurp(b / "file"), "B");
        EXPECT_FALSE(fs::exists(missing));
    }
}

} // namespace
} // namespace kw
