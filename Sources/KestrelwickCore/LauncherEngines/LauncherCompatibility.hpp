#pragma once

// Launcher compatibility recipes: fixes applied to a publisher launcher that runs in a game's
// bottle (today the Rockstar sign-in helper), asked for by the game's profile by name.

#include "Foundation/Vocabulary.hpp"
#include "Publishers/RockstarSignInCompatibility.hpp"
#include "Values/Bottle.hpp"
#include "Values/LauncherCompatibilityRecipeID.hpp"
#include "Values/LauncherHelperState.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kw {

struct CompatProfile;

// The Rockstar sign-in helper replacement as the recipes need it: prepare the bottle's helper and
// read its state with the replacement's own pins. Both block and throw the replacement's errors.
class RockstarSignInRecipe {
public:
    using Outcome = RockstarSignInCompatibility::Outcome;

    virtual ~RockstarSignInRecipe() = default;
    virtual Outcome prepare(const Bottle& bottle, const std::function<void(const std::string&)>& onLine) const = 0;
    virtual LauncherHelperState inspect(const Bottle& bottle) const = 0;

    // The replacement itself: RockstarSignInCompatibility with its shipped wrapper and pins.
    static const RockstarSignInRecipe& standard();
};

struct LauncherCompatibilityPreparation {
    enum class Action { deferred, installed, migrated, alreadyPrepared };

    LauncherCompatibilityRecipeID recipe = LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn;
    Action action = Action::deferred;
    LauncherHelperState state;

    bool operator==(const LauncherCompatibilityPreparation&) const = default;
};

KW_VOCABULARY_TRAITS(LauncherCompatibilityPreparation::Action, "LauncherCompatibilityPreparation.Action", "deferred",
                     "installed", "migrated", "already-prepared")

void to_json(nlohmann::json& json, const LauncherCompatibilityPreparation::Action& value);
void from_json(const nlohmann::json& json, LauncherCompatibilityPreparation::Action& value);

namespace LauncherCompatibilityCoordinator {

// Applies each recipe the profile asks for once, in the profile's order, and reports what it did
// and the helper's state afterwards. An empty list looks at nothing. The first error ends the call
// unchanged. Blocking; the caller's background thread.
std::vector<LauncherCompatibilityPreparation> prepare(const CompatProfile& profile, const Bottle& bottle,
                                                      const std::function<void(const std::string&)>& onLine,
                                                      const RockstarSignInRecipe& rockstar = RockstarSignInRecipe::standard());

} // namespace LauncherCompatibilityCoordinator

} // namespace kw
