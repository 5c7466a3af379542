/*
 * Runs the launcher fixes that a game's profile names against its bottle and reports each result.
 * The coordinator goes through the profile's list, hands the Rockstar recipe to the given
 * RockstarSignInRecipe, and translates its outcome into an action. The standard recipe holds no
 * state and forwards to RockstarSignInCompatibility.
 */
#include "LauncherEngines/LauncherCompatibility.hpp"

#include "Compatibility/CompatProfile.hpp"
#include "Foundation/JSONCoding.hpp"

#include <set>

namespace kw {

void to_json(nlohmann::json& json, const LauncherCompatibilityPreparation::Action& value) { json = toString(value); }

void from_json(const nlohmann::json& json, LauncherCompatibilityPreparation::Action& value) {
    value = jsoncoding::asId<LauncherCompatibilityPreparation::Action>(json, "");
}

namespace {

LauncherCompatibilityPreparation::Action action(RockstarSignInRecipe::Outcome outcome) {
    using Action = LauncherCompatibilityPreparation::Action;
    // A helper that is not installed yet counts as deferred, not as an error.
    switch (outcome) {
    case RockstarSignInRecipe::Outcome::helperNotInstalled: return Action::deferred;
    case RockstarSignInRecipe::Outcome::installed: return Action::installed;
    case RockstarSignInRecipe::Outcome::migrated: return Action::migrated;
    case RockstarSignInRecipe::Outcome::alreadyInstalled: return Action::alreadyPrepared;
    }
    // Reached only by a value outside the enumerators.
    return Action::deferred;
}

class StandardRockstar final : public RockstarSignInRecipe {
public:
    Outcome prepare(const Bottle& bottle, const std::function<void(const std::string&)>& onLine) const override {
        return RockstarSignInCompatibility::prepare(bottle, onLine);
    }
    LauncherHelperState inspect(const Bottle& bottle) const override {
        return RockstarSignInCompatibility::inspect(bottle);
    }
};

} // namespace

const RockstarSignInRecipe& RockstarSignInRecipe::standard() {
    static const StandardRockstar recipe;
    return recipe;
}

std::vector<LauncherCompatibilityPreparation>
LauncherCompatibilityCoordinator::prepare(const CompatProfile& profile, const Bottle& bottle,
                                          const std::function<void(const std::string&)>& onLine,
                                          const RockstarSignInRecipe& rockstar) {
    std::vector<LauncherCompatibilityPreparation> preparations;
    std::set<LauncherCompatibilityRecipeID> handled;
    for (const auto recipe : profile.effectiveLauncherCompatibility()) {
        // insert reports false for an id seen before, so a list naming the same recipe twice
        // prepares it once and yields one entry.
        if (!handled.insert(recipe).second) continue;
        switch (recipe) {
        case LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn: {
            const auto outcome = rockstar.prepare(bottle, onLine);
            // inspect runs after prepare has returned, so the state includes what prepare changed;
            // if either throws, no list is returned.
            preparations.push_back({recipe, action(outcome), rockstar.inspect(bottle)});
            break;
        }
        }
    }
    return preparations;
}

} // namespace kw
