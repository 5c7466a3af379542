// The installed games' IDs as the library and the Steam state hold them: read as the std::set they
// replaced (in order, once each), and a copy is the same set.

#include "State/AppIDSet.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kw::app::test {
namespace {

TEST(AppIDSetTests, ReadsAsAnOrderedSetOfEachIDOnce) {
    const struct Case {
        std::vector<int64_t> given;
        std::vector<int64_t> read;
    } cases[] = {
        {{}, {}},
        {{10}, {10}},
        {{30, 10, 20}, {10, 20, 30}},
        {{20, 10, 20, 10, 10}, {10, 20}},
        {{-5, 0, 1'000'000'000'000}, {-5, 0, 1'000'000'000'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.given));
        const AppIDSet ids(c.given);
        EXPECT_EQ(std::vector<int64_t>(ids.begin(), ids.end()), c.read);
        EXPECT_EQ(ids.size(), c.read.size());
        EXPECT_EQ(ids.empty(), c.read.empty());
        for (const int64_t id : c.given) EXPECT_TRUE(ids.contains(id)) << id;
        EXPECT_FALSE(ids.contains(15));
        EXPECT_EQ(ids.count(15), 0u);
        EXPECT_EQ(ids, AppIDSet(std::set<int64_t>(c.given.begin(), c.given.end())));
    }
    EXPECT_NE(AppIDSet({10, 20}), AppIDSet({10}));
    EXPECT_NE(AppIDSet({10}), AppIDSet());
    const AppIDSet original{1, 2};
    const AppIDSet copy = original;
    EXPECT_EQ(copy, original);
}

}  // namespace
}  // namespace kw::app::test
