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
    switch (outcome) {
    case RockstarSignInRecipe::Outcome::helperNotInstalled: return Action::deferred;
    case RockstarSignInRecipe::Outcome::installed: return Action::installed;
    case RockstarSignInRecipe::Outcome::migrated: return Action::migrated;
    case RockstarSignInRecipe::Outcome::alreadyInstalled: return Action::alreadyPrepared;
    }
    return Action::deferred;
}

} // namespace

std::vector<LauncherCompatibilityPreparation>
LauncherCompatibilityCoordinator::prepare(const CompatProfile& profile, const Bottle& bottle,
                                          const std::function<void(const std::string&)>& onLine,
                                          const RockstarSignInRecipe& rockstar) {
    std::vector<LauncherCompatibilityPreparation> preparations;
    std::set<LauncherCompatibilityRecipeID> handled;
    for (const auto recipe : profile.effectiveLauncherCompatibility()) {
        if (!handled.insert(recipe).second) continue;
        switch (recipe) {
        case LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn: {
            const auto outcome = rockstar.prepare(bottle, onLine);
            preparations.push_back({recipe, action(outcome), rockstar.inspect(bottle)});
            break;
        }
        }
    }
    return preparations;
}

} // namespace kw
