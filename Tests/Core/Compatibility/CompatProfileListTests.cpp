/*
 * Checks that a profile list shares its profiles when copied or rebuilt from entries, yet compares
 * by value. Sharing is proved by comparing the addresses of elements, equality by lists that were
 * built separately. Both tests use small profiles that differ only in id and title.
 */
#include "Compatibility/CompatProfileList.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kw;

namespace {

// All other fields keep their defaults, so two calls with the same arguments give equal but
// separate profiles.
CompatProfile named(std::int64_t id, const std::string& title) {
    CompatProfile profile;
    profile.steamAppID = id;
    profile.title = title;
    return profile;
}

std::vector<std::string> titles(const CompatProfileList& list) {
    std::vector<std::string> out;
    for (const CompatProfile& profile : list) out.push_back(profile.title);
    return out;
}

// A copy is the same profiles, not new ones; a list built from some of another's entries shares them.
TEST(CompatProfileList, CopiesAndSublistsShareTheProfiles) {
    const CompatProfileList list{named(1, "One"), named(2, "Two"), named(3, "Three")};
    const CompatProfileList copy = list;
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(&copy[1], &list[1]);
    EXPECT_EQ(titles(copy), (std::vector<std::string>{"One", "Two", "Three"}));

    // Copies the entries, not the profiles behind them, so other[0] below is the very object at
    // list[2].
    std::vector<CompatProfileList::Entry> reversed(list.entries().rbegin(), list.entries().rend());
    const CompatProfileList other(std::move(reversed));
    EXPECT_EQ(&other[0], &list[2]);
    EXPECT_EQ(titles(other), (std::vector<std::string>{"Three", "Two", "One"}));
    // The reversed order is 3, 2, 1, so id 2 is found at offset 1.
    EXPECT_EQ(std::find_if(other.begin(), other.end(), [](const CompatProfile& p) { return p.steamAppID == 2; }) -
                  other.begin(),
              1);
}

// Equal lists hold equal profiles in the same order, whether or not they share them.
TEST(CompatProfileList, EqualityComparesProfilesInOrder) {
    const CompatProfileList list{named(1, "One"), named(2, "Two")};
    struct Case {
        const char* what;
        CompatProfileList other;
        bool equal;
    };
    const std::vector<Case> cases{
        {"a copy", list, true},
        {"equal profiles of their own", CompatProfileList{named(1, "One"), named(2, "Two")}, true},
        {"another order", CompatProfileList{named(2, "Two"), named(1, "One")}, false},
        {"one profile changed", CompatProfileList{named(1, "One"), named(2, "Deux")}, false},
        {"one profile fewer", CompatProfileList{named(1, "One")}, false},
        {"none", CompatProfileList{}, false},
    };
    for (const auto& c : cases) {
        // Compared in both directions, so a shorter list must differ from a longer one whichever
        // side it is on.
        EXPECT_EQ(list == c.other, c.equal) << c.what;
        EXPECT_EQ(c.other == list, c.equal) << c.what;
    }
    EXPECT_EQ(CompatProfileList{}, CompatProfileList(std::vector<CompatProfile>{}));
    EXPECT_TRUE(CompatProfileList{}.empty());
}

} // namespace
