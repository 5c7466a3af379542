/*
 * Checks how the launcher compatibility coordinator turns a profile into recipe runs and reports
 * their results. Most cases hand it a recording fake, whose call list shows that a requested
 * recipe is prepared and then inspected, and whose settable outcome and state show what reaches
 * the result. The final test leaves the fake out and works on a helper file in a temporary folder,
 * where a refusal must leave the file's bytes unchanged.
 */
#include "Compatibility/CompatProfile.hpp"
#include "LauncherEngines/LauncherCompatibility.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kw {
namespace {

using Recipe = LauncherCompatibilityRecipeID;
using Action = LauncherCompatibilityPreparation::Action;

// Records every call and answers as told.
class RecordingRockstar final : public RockstarSignInRecipe {
public:
    Outcome outcome = Outcome::installed;
    LauncherHelperState state{Recipe::rockstarSocialClubVisibleSignIn, LauncherHelperStateKind::currentManaged,
                              std::string(64, 'a'), std::string(64, 'b')};
    bool failInspect = false;
    // Mutable because prepare and inspect are const in the interface yet have to record their
    // calls.
    mutable std::vector<std::string> calls;

    Outcome prepare(const Bottle& bottle, const std::function<void(const std::string&)>& onLine) const override {
        calls.push_back("prepare " + bottle.name);
        // Calling an empty std::function throws bad_function_call, and some tests pass {} here, so
        // the check is needed.
        if (onLine) onLine("helper line");
        return outcome;
    }
    LauncherHelperState inspect(const Bottle& bottle) const override {
        // Recorded before the possible throw, so a failing inspection still appears in calls.
        calls.push_back("inspect " + bottle.name);
        if (failInspect) throw std::runtime_error("inspect failed");
        return state;
    }
};

// The fake reads only the name, so the folder does not have to exist.
const Bottle bottle{"game", "/nonexistent/game"};

TEST(LauncherCompatibilityCoordinator, RecipesComeFromTheProfileOncePerRecipe) {
    struct Case {
        std::optional<std::vector<Recipe>> list;
        std::optional<bool> rockstarFlag;
        // Expected number of recipe runs, which also fixes the number of calls and of output
        // lines.
        size_t preparations;
    };
    const Recipe rockstar = Recipe::rockstarSocialClubVisibleSignIn;
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 0}, // nothing asked: the bottle is not looked at
        {std::vector<Recipe>{}, false, 0},
        {std::nullopt, true, 1},                    // the older switch alone
        {std::vector<Recipe>{rockstar, rockstar}, std::nullopt, 1}, // named twice, run once
        {std::vector<Recipe>{rockstar}, true, 1},   // the flag adds nothing to a list
    };
    for (const auto& c : cases) {
        CompatProfile profile;
        profile.launcherCompatibility = c.list;
        profile.rockstarWindowedSignIn = c.rockstarFlag;
        RecordingRockstar fake;
        std::vector<std::string> lines;
        const auto result = LauncherCompatibilityCoordinator::prepare(
            profile, bottle, [&](const std::string& line) { lines.push_back(line); }, fake);
        // Fatal on a mismatch, because result[0] is read below and would be out of range in an
        // empty list.
        ASSERT_EQ(result.size(), c.preparations);
        // One run makes two calls, prepare and then inspect, so 1 preparation gives 2 calls and 0
        // gives none.
        EXPECT_EQ(fake.calls.size(), 2 * c.preparations);
        EXPECT_EQ(lines.size(), c.preparations);
        if (c.preparations == 1) {
            EXPECT_EQ(fake.calls, (std::vector<std::string>{"prepare game", "inspect game"}));
            // The reported state is the one inspect returned after prepare, while the action is
            // derived from prepare's outcome.
            EXPECT_EQ(result[0], (LauncherCompatibilityPreparation{rockstar, Action::installed, fake.state}));
        }
    }
}

TEST(LauncherCompatibilityCoordinator, EachOutcomeGivesItsActionAndErrorsPassThrough) {
    const std::vector<std::pair<RockstarSignInRecipe::Outcome, Action>> table = {
        {RockstarSignInRecipe::Outcome::helperNotInstalled, Action::deferred},
        {RockstarSignInRecipe::Outcome::installed, Action::installed},
        {RockstarSignInRecipe::Outcome::migrated, Action::migrated},
        {RockstarSignInRecipe::Outcome::alreadyInstalled, Action::alreadyPrepared},
    };
    CompatProfile profile;
    profile.rockstarWindowedSignIn = true;
    for (const auto& [outcome, expected] : table) {
        RecordingRockstar fake;
        fake.outcome = outcome;
        // The empty callback shows that output lines are optional. If no preparation came back,
        // at(0) would throw instead of reading past the end.
        EXPECT_EQ(LauncherCompatibilityCoordinator::prepare(profile, bottle, {}, fake).at(0).action, expected);
    }
    RecordingRockstar failing;
    // Here prepare succeeds and only the inspection after it throws; the coordinator has to let
    // that error out rather than return a partial result.
    failing.failInspect = true;
    EXPECT_THROW(LauncherCompatibilityCoordinator::prepare(profile, bottle, {}, failing), std::runtime_error);
    // Pins the serialized spelling, which differs from the enumerator's name.
    EXPECT_EQ(nlohmann::json(Action::alreadyPrepared), "already-prepared");
}

// Without a recipe given, the coordinator asks the real replacement: it reads the bottle's helper
// and refuses one it does not know, leaving it in place.
TEST(LauncherCompatibilityCoordinator, TheStandardRecipeIsTheRealReplacement) {
    const test::TempDir dir("rockstar-standard");
    const Bottle real{"game", dir.path() / "prefix"};
    const auto helper = RockstarSignInCompatibility::socialClubFolder(real) / "SocialClubHelper.exe";
    // Nothing has been created under the prefix yet, so a missing folder has to read as
    // notInstalled and not as an error.
    EXPECT_EQ(RockstarSignInRecipe::standard().inspect(real).kind, LauncherHelperStateKind::notInstalled);
    // TempDir's write is given a path relative to its own root, so the absolute helper path is
    // converted first.
    dir.write(std::filesystem::relative(helper, dir.path()), "MZ an unverified helper");
    EXPECT_EQ(RockstarSignInRecipe::standard().inspect(real).kind, LauncherHelperStateKind::unknown);
    CompatProfile profile;
    profile.rockstarWindowedSignIn = true;
    // Omitting the fourth argument selects the standard recipe, and the unknown helper written
    // above makes it throw.
    EXPECT_THROW(LauncherCompatibilityCoordinator::prepare(profile, real, {}),
                 RockstarSignInCompatibility::CompatibilityError);
    EXPECT_EQ(test::slurp(helper), "MZ an unverified helper");
}

} // namespace
} // namespace kw
