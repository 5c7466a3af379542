/*
 * Pins down which relative paths each caller's rule accepts, how a path is split into pieces, and
 * that two public checks follow their own rules. One fixed list of callers and rules feeds all
 * three tests: the first holds it against a table of verdicts, the others pick entries from it by
 * position. The order of that list is therefore part of the expectations.
 */
#include "Foundation/ArchiveEntryChecker.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "Foundation/RelativePathText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kw::relativepath::Rule;
using Backslash = Rule::Backslash;
using Colon = Rule::Colon;
using Controls = Rule::Controls;

// The rule each caller spells, in the columns of the table below. Where the sources of the paths
// differ (archives, downloads, profiles, launcher files, the bottle's own folders) the rules
// differ on purpose; this table pins every one of them.
struct Column {
    const char* caller;
    // Fields an entry does not name keep the defaults of Rule, so the entry written {} tests the
    // defaults themselves.
    Rule rule;
};
// Character i of each expected string belongs to entry i, and later tests use entries 1, 2, 4, 5
// and 10 directly. Inserting an entry in the middle shifts these; one added at the end still needs
// a new character in every row.
const std::vector<Column>& columns() {
    static const std::vector<Column> all{
        {"runtime provenance receipt", {.colon = Colon::allowed, .controls = Controls::allowed}},
        {"archive member",
         {.backslash = Backslash::separator, .colon = Colon::drivePrefixRefused, .controls = Controls::asciiRefused,
          .emptyPiecesRefused = false, .dotPiecesRefused = false}},
        {"delivered payload name", {}},
        {"delivery remote path", {.colon = Colon::allowed, .controls = Controls::nulRefused, .emptyPiecesRefused = false}},
        {"executable route, config drop", {.backslash = Backslash::separator, .controls = Controls::nulRefused}},
        {"prelaunch executable",
         {.backslash = Backslash::separator, .controls = Controls::nulRefused, .emptyPiecesRefused = false,
          .dotPiecesRefused = false}},
        {"launcher record executable, working folder",
         {.backslash = Backslash::separator, .controls = Controls::allowed, .emptyPiecesRefused = false,
          .dotPiecesRefused = false}},
        {"profile executable", {.backslash = Backslash::separator, .controls = Controls::allowed}},
        {"D3DMetal executable search", {.backslash = Backslash::separator}},
        {"D3DMetal executable choice",
         {.controls = Controls::allowed, .emptyPiecesRefused = false, .dotPiecesRefused = false}},
        {"bottle folder below its root",
         {.backslash = Backslash::ordinary, .colon = Colon::allowed, .controls = Controls::allowed,
          .emptyPiecesRefused = false}},
    };
    return all;
}

// An empty path and a leading slash are refused even where empty pieces are allowed: the last
// column takes a//b but not /a. Likewise drivePrefixRefused stops C:/a but lets a/b:c through.
TEST(RelativePathText, EachCallersRuleAcceptsAndRefusesAsItAlwaysHas) {
    // One character per column above: "+" accepted, "-" refused.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"a/b.exe", "+++++++++++"},
        {".hidden/b", "+++++++++++"},
        {"a/..b", "+++++++++++"},      // ".." only as a whole piece
        {"", "-----------"},
        {"/a", "-----------"},
        {"..", "-----------"},
        {"a/../b", "-----------"},
        {"a\\..\\b", "----------+"},    // a separator for most, a plain character in the bottle's names
        {"\\a", "----------+"},
        {"a\\b", "-+--+++++-+"},
        {"./a", "-+---++--+-"},
        {"a/./b", "-+---++--+-"},
        {"a//b", "-+-+-++--++"},
        {"a/", "-+-+-++--++"},
        {"C:/a", "+--+------+"},
        {"a/b:c", "++-+------+"},
        {std::string("a\0b", 3), "+-----++-++"},
        {"a\tb", "+--+++++-++"},
        {"a\x7F" "b", "+--+++++-++"},
        {"a\xC2\x85" "b", "++-+++++-++"}, // U+0085, a C1 control
        {"a\xC2\xA0" "b", "+++++++++++"}, // U+00A0 is no control
    };
    for (const auto& [path, expected] : rows) {
        // Has to end the test, not just record a failure: expected[i] below would run past the end
        // of a short row.
        ASSERT_EQ(expected.size(), columns().size()) << path;
        for (std::size_t i = 0; i < columns().size(); ++i)
            EXPECT_EQ(kw::relativepath::isSafe(path, columns()[i].rule), expected[i] == '+')
                << "\"" << path << "\" for the " << columns()[i].caller;
    }
}

TEST(RelativePathText, PublicChecksKeepTheirColumns) {
    for (const std::string path : {"a/b", "a\\b", "./a", "a//b", "C:/a", "a/b:c", "a\tb", "a\xC2\x85" "b", "..", ""}) {
        // Shows only that the check agrees with entry 1; the verdicts themselves rest on the table
        // above.
        EXPECT_EQ(kw::ArchiveEntryChecker::isSafeRelativePath(path), kw::relativepath::isSafe(path, columns()[1].rule))
            << path;
        // The path a\b tells the two checks apart: entry 1 accepts it, entry 2 refuses it.
        EXPECT_EQ(kw::LauncherComponentDelivery::Client::safeRelativePath(path),
                  kw::relativepath::isSafe(path, columns()[2].rule))
            << path;
    }
}

TEST(RelativePathText, PiecesLeaveOutEmptyOnesAndKeepDotsWhereAllowed) {
    using Pieces = std::vector<std::string>;
    // The doubled slash and the final one each leave an empty piece, which is dropped; the single
    // dot stays because entry 5 allows it.
    EXPECT_EQ(kw::relativepath::pieces("a\\b//./c/", columns()[5].rule), (Pieces{"a", "b", ".", "c"}));
    EXPECT_EQ(kw::relativepath::pieces("Games\\x.ini", columns()[4].rule), (Pieces{"Games", "x.ini"}));
    EXPECT_EQ(kw::relativepath::pieces("a\\b/c", columns()[10].rule), (Pieces{"a\\b", "c"}));
    // A refused path gives nullopt, not an empty list.
    EXPECT_EQ(kw::relativepath::pieces("a/../b", columns()[5].rule), std::nullopt);
}

} // namespace
