// An optional on the heap behaves as a value: copies never share what they hold, absent and
// present compare as std::optional's do.

#include "Foundation/BoxedOptional.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

struct Note {
    std::string vendor;
    std::vector<std::string> lines;
    bool operator==(const Note&) const = default;
};

TEST(BoxedOptionalTest, CopiesAreDeepAndAssignmentsReplaceOrClear) {
    BoxedOptional<Note> original = Note{"vendor", {"one"}};
    BoxedOptional<Note> copy = original;
    copy->lines.push_back("two");
    EXPECT_EQ(original->lines, std::vector<std::string>{"one"}) << "a copy's change reaches the original";

    BoxedOptional<Note> assigned;
    assigned = original;
    assigned->vendor = "other";
    EXPECT_EQ(original->vendor, "vendor");

    BoxedOptional<Note> self = original;
    self = *&self;
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(*self, *original);

    BoxedOptional<Note> moved = std::move(copy);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->lines.size(), 2u);

    moved = std::nullopt;
    EXPECT_FALSE(moved.has_value());
    EXPECT_THROW((void)moved.value(), std::bad_optional_access);
    EXPECT_EQ(moved.value_or(Note{"instead", {}}).vendor, "instead");
    moved = Note{"again", {}};
    EXPECT_EQ(moved.value().vendor, "again");
    EXPECT_EQ(moved.value_or(Note{"instead", {}}).vendor, "again");
}

TEST(BoxedOptionalTest, ComparesAsAnOptional) {
    struct Case {
        BoxedOptional<Note> left;
        BoxedOptional<Note> right;
        bool equal;
    };
    const std::vector<Case> cases{
        {{}, {}, true},
        {{}, Note{}, false},  // present though empty is not absent
        {Note{"a", {}}, Note{"a", {}}, true},
        {Note{"a", {}}, Note{"a", {"x"}}, false},
        {Note{"a", {}}, std::nullopt, false},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(cases[index].left == cases[index].right, cases[index].equal);
        EXPECT_EQ(cases[index].right == cases[index].left, cases[index].equal);
    }
}

// A record's member changed from std::optional keeps its callers: it takes an optional and gives
// one, and compares with a bare value as an optional does.
TEST(BoxedOptionalTest, StandsInForAStdOptional) {
    const struct Case {
        std::optional<std::string> value;
        bool equalsGame;
    } cases[] = {{std::nullopt, false}, {std::string(), false}, {std::string("game.exe"), true}, {std::string("Game.exe"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(none)"));
        const BoxedOptional<std::string> boxed = c.value;
        EXPECT_EQ(boxed.has_value(), c.value.has_value());
        EXPECT_EQ(std::optional<std::string>(boxed), c.value);
        EXPECT_EQ(boxed == std::string("game.exe"), c.equalsGame);
        EXPECT_EQ(boxed == "game.exe", c.equalsGame);
        EXPECT_EQ(boxed != "game.exe", !c.equalsGame);
        EXPECT_TRUE(boxed == c.value);
        EXPECT_TRUE(c.value == boxed);
        EXPECT_EQ(boxed == std::optional<std::string>("game.exe"), c.equalsGame);
        EXPECT_EQ(std::optional<std::string>("game.exe") == boxed, c.equalsGame);
        EXPECT_EQ(boxed == std::nullopt, !c.value);
    }
    const BoxedOptional<std::string> fromLiteral = "game.exe";
    EXPECT_EQ(fromLiteral, std::string("game.exe"));
    // A copy made through the optional is its own.
    BoxedOptional<std::string> boxed = std::optional<std::string>("a");
    std::optional<std::string> out = boxed;
    *boxed += "b";
    EXPECT_EQ(out, "a");
}

}  // namespace
}  // namespace kw
