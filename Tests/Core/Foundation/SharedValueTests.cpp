// A shared immutable container behaves as the value it holds: copies read the same buffer until
// one is replaced, an empty one holds none, and comparisons are by value.

#include "Foundation/SharedText.hpp"
#include "Foundation/SharedValue.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kw {
namespace {

using Arguments = SharedValue<std::vector<std::string>>;
using Variables = SharedValue<std::map<std::string, std::string>>;

TEST(SharedValueTest, CopiesShareTheBufferAndAReplacementIsItsOwn) {
    Arguments original = {"-high", "-windowed"};
    const Arguments copy = original;
    EXPECT_EQ(&copy.get(), &original.get());

    Arguments replaced = original;
    replaced = {"-low"};
    EXPECT_EQ(original, (std::vector<std::string>{"-high", "-windowed"}));
    EXPECT_EQ(copy, (std::vector<std::string>{"-high", "-windowed"}));
    EXPECT_EQ(replaced, std::vector<std::string>{"-low"});

    const Arguments& itself = original;
    original = itself;  // a value given itself keeps it
    EXPECT_EQ(original.size(), 2u);
    EXPECT_EQ(original[1], "-windowed");

    Arguments moved = std::move(replaced);
    EXPECT_EQ(moved, std::vector<std::string>{"-low"});
    replaced = copy;  // a moved-from value takes a new one
    EXPECT_EQ(&replaced.get(), &copy.get());

    // The last copy keeps the buffer alive after the others are gone.
    auto survivor = std::make_unique<Arguments>(copy);
    original = {};
    replaced = {};
    EXPECT_EQ((*survivor)[0], "-high");
}

TEST(SharedValueTest, ComparesByValueAndAnEmptyOneHoldsNothing) {
    struct Case {
        Variables left;
        Variables right;
        bool equal;
    };
    const std::vector<Case> cases{
        {{}, {}, true},
        {{}, std::map<std::string, std::string>{}, true},  // an empty map made explicitly
        {{{"A", "1"}}, {{"A", "1"}}, true},                // two buffers of one value
        {{{"A", "1"}}, {{"A", "2"}}, false},
        {{{"A", "1"}}, {}, false},
        {{{"A", "1"}}, {{"A", "1"}, {"B", "2"}}, false},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& c = cases[index];
        EXPECT_EQ(c.left == c.right, c.equal);
        EXPECT_EQ(c.right == c.left, c.equal);
        EXPECT_EQ(c.left == c.right.get(), c.equal);
        EXPECT_EQ(c.right.get() == c.left, c.equal);
    }
    const Variables emptied = std::map<std::string, std::string>{};
    EXPECT_TRUE(emptied.empty());
    EXPECT_TRUE(emptied.begin() == emptied.end());
}

// A reference, pointer or iterator into the held value comes from a value that outlives it, never
// from a temporary, whose buffer goes at the end of its line: `const std::map<…>& read =
// Variables{…};` does not compile, nor does taking get(), *, ->, [], begin() or end() of one. A
// shared text is read as a std::string the same way.
using Map = std::map<std::string, std::string>;
template <typename Value>
concept GetsItsValue = requires(Value&& value) { std::forward<Value>(value).get(); };
template <typename Value>
concept DereferencesToItsValue = requires(Value&& value) { *std::forward<Value>(value); };
template <typename Value>
concept PointsIntoItsValue = requires(Value&& value) { std::forward<Value>(value)->size(); };
template <typename Value>
concept IndexesItsValue = requires(Value&& value) { std::forward<Value>(value)[0]; };
template <typename Value>
concept IteratesItsValue = requires(Value&& value) { std::forward<Value>(value).begin(); };
template <typename Value>
concept EndsItsValue = requires(Value&& value) { std::forward<Value>(value).end(); };
static_assert(std::is_convertible_v<const Variables&, const Map&> && GetsItsValue<const Variables&> &&
              DereferencesToItsValue<const Variables&> && PointsIntoItsValue<const Variables&> &&
              IteratesItsValue<const Variables&> && EndsItsValue<const Variables&>);
static_assert(IndexesItsValue<const Arguments&> && PointsIntoItsValue<Arguments&> && IteratesItsValue<Arguments&>);
static_assert(!std::is_convertible_v<Variables, const Map&> && !std::is_convertible_v<const Variables&&, const Map&>);
static_assert(!GetsItsValue<Variables> && !DereferencesToItsValue<Variables>);
static_assert(!PointsIntoItsValue<Variables> && !PointsIntoItsValue<const Arguments&&>);
static_assert(!IndexesItsValue<Arguments> && !IndexesItsValue<const Arguments&&>);
static_assert(!IteratesItsValue<Arguments> && !EndsItsValue<Arguments> && !IteratesItsValue<const Variables&&> &&
              !EndsItsValue<const Variables&&>);
static_assert(std::is_convertible_v<const SharedText&, const std::string&> &&
              std::is_convertible_v<SharedText&, const std::string&>);
static_assert(!std::is_convertible_v<SharedText, const std::string&> &&
              !std::is_convertible_v<const SharedText&&, const std::string&>);

// Copies made and dropped on several threads at once leave the count right: the value is freed
// once, after the last of them (the sanitizer builds see a miscount).
TEST(SharedValueTest, CopiesOnSeveralThreadsKeepOneCount) {
    const Arguments shared = {"-one", "-two", "-three"};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&] {
            for (int round = 0; round < 10000; ++round) {
                Arguments copy = shared;
                Arguments another = copy;
                if (another.size() != 3) std::abort();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared[2], "-three");
}

}  // namespace
}  // namespace kw
