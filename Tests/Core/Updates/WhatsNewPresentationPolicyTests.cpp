/*
 * Checks which release notes are due for a running installation, and how the builds seen and the
 * notes acknowledged are kept in the preferences. In the policy, pendingRelease decides and
 * records the highest build observed, while acknowledge adds the release id to the same stored
 * dictionary. The fixture puts the policy and its own direct reads and writes on one defaults
 * object over a temporary folder, so a test can plant a history, call the policy and read back
 * what it left. Parsing of version and build text is tested apart from that fixture.
 */
#include "Updates/WhatsNewPresentationPolicy.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace kw;
using namespace kw::test;
using nlohmann::json;

namespace {

class WhatsNewHistory : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the folder must exist before the
    // defaults that take its path, and the defaults before the policy that takes them.
    TempDir folder{"whatsnew"};
    UserDefaults defaults{"org.halvorn.tests", folder.path()};
    WhatsNewPresentationPolicy policy{defaults};
    const DictionaryPreferenceKey key{WhatsNewPresentationPolicy::defaultHistoryKey};
    const WhatsNewRelease current = WhatsNewRelease::current;

    std::optional<json> stored() const { return defaults.dictionary(key); }
    // Writes past the policy, so a test can plant histories that the policy itself would not
    // produce, such as a negative build.
    void store(const json& value) { defaults.setDictionary(key, value); }
    // Fills the fields directly rather than through make, so no validation happens here.
    static WhatsNewInstallation installation(const std::string& version, int64_t build) { return {version, build}; }
};

} // namespace

TEST(WhatsNewInstallation, VersionsAndBuilds) {
    struct Case {
        std::optional<std::string> version;
        std::optional<std::string> build;
        bool accepted;
    };
    // A version needs three numeric parts, optionally followed by a hyphen and non-empty parts
    // split by dots. A build is plain digits from 1 up to 9223372036854775807, the largest
    // int64_t; one more is refused rather than wrapped.
    const std::vector<Case> cases = {
        {"2.0.0-duro.29", "2000072", true},
        {"2.0.0", "1", true},
        {"10.20.30-rc-1.b2", "9223372036854775807", true},
        {std::nullopt, "1", false},
        {"2.0.0", std::nullopt, false},
        {"2.0", "1", false},
        {"v2.0.0", "1", false},
        {"2.0.0-", "1", false},
        {"2.0.0-beta..29", "1", false},
        {"2.0.0-beta.", "1", false},
        {"2.0.0-bêta", "1", false},
        {"2.0.0 ", "1", false},
        {"2.0.0-" + std::string(94, 'a'), "1", true},  // 100 characters
        {"2.0.0-" + std::string(95, 'a'), "1", false}, // 101 characters
        {"2.0.0", "", false},
        {"2.0.0", "0", false},
        {"2.0.0", "+1", false},
        {"2.0.0", "-1", false},
        {"2.0.0", " 1", false},
        {"2.0.0", "1a", false},
        {"2.0.0", "9223372036854775808", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.value_or("<none>") + " / " + c.build.value_or("<none>"));
        EXPECT_EQ(WhatsNewInstallation::make(c.version, c.build).has_value(), c.accepted);
    }
    // Acceptance alone would not show that the text was kept and the build converted to the right
    // number.
    EXPECT_EQ(WhatsNewInstallation::make("2.0.0-duro.29", "2000072"),
              (WhatsNewInstallation{"2.0.0-duro.29", 2000072}));
}

TEST_F(WhatsNewHistory, FirstRunShowsTheNotesAndRecordsTheBuild) {
    EXPECT_EQ(policy.pendingRelease(installation("2.0.0-duro.29", 2000072), current), current);
    // Asking is enough to store the build; the id list stays empty until acknowledge, so notes
    // that were shown but not acknowledged remain due.
    EXPECT_EQ(stored(), (json{{"highestObservedBuild", 2000072}, {"acknowledgedReleaseIDs", json::array()}}));

    policy.acknowledge(current, installation("2.0.0-duro.29", 2000072));
    EXPECT_EQ(stored(), (json{{"highestObservedBuild", 2000072},
                              {"acknowledgedReleaseIDs", {"halvorn-2.0.0-duro.29-controller-support"}}}));
    EXPECT_FALSE(policy.pendingRelease(installation("2.0.0-duro.29", 2000072), current));
    // The acknowledgement goes by release id, so a later build of the same version does not bring
    // the notes back.
    EXPECT_FALSE(policy.pendingRelease(installation("2.0.0-duro.29", 2000090), current));
}

TEST_F(WhatsNewHistory, DecisionsByInstallation) {
    struct Case {
        const char* name;
        std::optional<json> history;
        std::optional<WhatsNewInstallation> running;
        bool due;
        std::optional<int64_t> highestAfter; // none: nothing stored afterwards
    };
    const json empty = json{{"highestObservedBuild", 0}, {"acknowledgedReleaseIDs", json::array()}};
    // The notes need version 2.0.0-duro.29 and at least build 2000072. Build 2000071 is therefore
    // not due, yet it is still recorded as observed. Malformed fields fall back to 0 or an empty
    // list: the text "2000090" read as a number would make 2000072 a downgrade, but read as 0 it
    // leaves the notes due.
    const std::vector<Case> cases = {
        {"no installation", std::nullopt, std::nullopt, false, std::nullopt},
        {"build below the notes", std::nullopt, installation("2.0.0-duro.29", 2000071), false, 2000071},
        {"another version", std::nullopt, installation("2.0.0-duro.30", 2000100), false, 2000100},
        {"a downgrade", json{{"highestObservedBuild", 2000080}, {"acknowledgedReleaseIDs", json::array()}},
         installation("2.0.0-duro.29", 2000072), false, 2000080},
        {"a negative stored build reads as 0", json{{"highestObservedBuild", -5}, {"acknowledgedReleaseIDs", {}}},
         installation("2.0.0-duro.29", 2000072), true, 2000072},
        {"ids as a single string read as none",
         json{{"highestObservedBuild", 1}, {"acknowledgedReleaseIDs", "halvorn-2.0.0-duro.29-controller-support"}},
         installation("2.0.0-duro.29", 2000072), true, 2000072},
        {"ids with a number read as none",
         json{{"highestObservedBuild", 1},
              {"acknowledgedReleaseIDs", json::array({"halvorn-2.0.0-duro.29-controller-support", 3})}},
         installation("2.0.0-duro.29", 2000072), true, 2000072},
        {"a build stored as text reads as 0", json{{"highestObservedBuild", "2000090"}},
         installation("2.0.0-duro.29", 2000072), true, 2000072},
        {"an empty history", empty, installation("2.0.0-duro.29", 2000073), true, 2000073},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left. One policy serves all rows, so it has to read the
        // stored history afresh on each call.
        defaults.remove(key.name);
        if (c.history) store(*c.history);
        EXPECT_EQ(policy.pendingRelease(c.running, current).has_value(), c.due);
        const auto after = stored();
        if (!c.highestAfter) {
            EXPECT_EQ(after, c.history);
        } else {
            // Stops the test before an empty optional is dereferenced below.
            ASSERT_TRUE(after);
            EXPECT_EQ(after->at("highestObservedBuild"), *c.highestAfter);
        }
    }
}

// Compares the whole dictionary, not just the highest build: with 2000080 stored, running 2000072
// must neither lower that number nor add an id.
TEST_F(WhatsNewHistory, ADowngradeWritesNothing) {
    const json history = {{"highestObservedBuild", 2000080}, {"acknowledgedReleaseIDs", json::array()}};
    store(history);
    EXPECT_FALSE(policy.pendingRelease(installation("2.0.0-duro.29", 2000072), current));
    policy.acknowledge(current, installation("2.0.0-duro.29", 2000072));
    EXPECT_EQ(stored(), history);
}

TEST_F(WhatsNewHistory, AcknowledgementsThatChangeNothingWriteNothing) {
    // Releases that can never be due are never recorded.
    policy.acknowledge({"", "2.0.0-duro.29", 2000072}, installation("2.0.0-duro.29", 2000072));
    policy.acknowledge({"x", "2.0.0-duro.29", 0}, installation("2.0.0-duro.29", 2000072));
    // Here the release is usable but the installation does not qualify: first the version differs,
    // then build 2000071 is one below the required 2000072.
    policy.acknowledge(current, installation("2.0.0-duro.30", 2000072));
    policy.acknowledge(current, installation("2.0.0-duro.29", 2000071));
    // Unlike pendingRelease, a refused acknowledge does not even record the observed build.
    EXPECT_FALSE(stored());

    policy.acknowledge(current, installation("2.0.0-duro.29", 2000072));
    // Equal bytes alone would not reveal a rewrite of the same content, so the modification time
    // is compared as well.
    const auto modified = std::filesystem::last_write_time(defaults.file());
    const auto bytes = slurp(defaults.file());
    policy.acknowledge(current, installation("2.0.0-duro.29", 2000072));
    EXPECT_EQ(slurp(defaults.file()), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(defaults.file()), modified);

    // Ids accumulate, sorted.
    policy.acknowledge({"a-earlier", "2.0.0-duro.29", 1}, installation("2.0.0-duro.29", 2000073));
    // The second acknowledgement raises the highest build from 2000072 to 2000073 and keeps the
    // earlier id; "a-earlier" comes first although it was added last.
    EXPECT_EQ(stored(), (json{{"highestObservedBuild", 2000073},
                              {"acknowledgedReleaseIDs", {"a-earlier", "halvorn-2.0.0-duro.29-controller-support"}}}));
}

TEST_F(WhatsNewHistory, UnusableReleasesAreNeverDue) {
    EXPECT_FALSE(policy.pendingRelease(installation("2.0.0-duro.29", 2000072), {"", "2.0.0-duro.29", 1}));
    // A release build of 0 is unusable in itself, even though the running build is above it.
    EXPECT_FALSE(policy.pendingRelease(installation("2.0.0-duro.29", 2000072), {"x", "2.0.0-duro.29", 0}));
    // Versions are compared with letter case, so DURO does not match duro.
    EXPECT_FALSE(policy.pendingRelease(installation("2.0.0-duro.29", 2000072), {"x", "2.0.0-DURO.29", 1}));
}
