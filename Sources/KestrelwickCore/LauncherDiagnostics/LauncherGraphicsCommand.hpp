#pragma once

#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "LauncherDiagnostics/PublisherClientRules.hpp"
#include "Launchers/CustomCommandSpec.hpp"
#include "Launchers/LauncherGameDiscoverySnapshot.hpp"
#include "ManagedSessions/ManagedGameSettings.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kw {

struct Bottle;
class LauncherWorkspace;

// What the per-game merge takes from the managed game settings and the game discovery, which
// stand above or beside this folder. Every member must be set.
struct LauncherGameGraphicsServices {
    // The environment's installed games (the workspace's game scan).
    std::function<LauncherGameDiscoverySnapshot(const LauncherEntry&)> scanInstalledGames;
    // The game's saved override; the empty override when it has no settings file. Throws.
    std::function<CompatibilityUserOverride(const LauncherGame&, const LauncherEntry&, const Bottle&)> storedOverride;
    // The game's context built, its plan resolved with `override` and the plan's renderer checked.
    std::function<LaunchPlan(const LauncherGame&, const LauncherEntry&, const Bottle&, const LauncherWorkspace&,
                             const CompatibilityUserOverride& override)>
        resolveGame;
    // The launcher's own process roles, used when no game role was merged.
    std::function<std::vector<LaunchRolePlan>(const LauncherEntry&)> publisherRoles;
    std::shared_ptr<const PublisherClientRules> publisherRules = standardPublisherClientRules();
};

// Turns a launcher client's command into one managed launch covering the saved graphics choices
// of the environment's games. Reads only; throws LauncherWorkspaceError or the failure of what it
// calls, with no partial result.
namespace LauncherGraphicsCommand {

// Whether the client's command needs the merge: a client graphics choice, or a considered game
// whose saved override makes a renderer choice.
bool hasSavedChoices(const LauncherEntry& entry, const Bottle& bottle, const LauncherWorkspace& workspace,
                     const LauncherGameGraphicsServices& services);

// The command with the games' role plans, session variables, launch plan and routes merged in;
// the command unchanged when it already carries a launch plan or there is nothing to merge.
CustomCommandSpec applying(const CustomCommandSpec& command, const LauncherEntry& entry, const Bottle& bottle,
                           const LauncherWorkspace& workspace, const LauncherGameGraphicsServices& services);

// The merge's services over the managed game settings: the scan of `settings.operations` (which
// the launcher operations provide) on `workspace`, the stored override, and the game's context
// resolved with the given override and its renderer checked. Empty members of `settings` take the
// client graphics' automatic stack and D3DMetal executables and Battle.net's client variables.
LauncherGameGraphicsServices managedGameGraphicsServices(const LauncherWorkspace& workspace,
                                                         ManagedGameSettingsServices settings);

// The override's renderer choices alone (with a bare game rule for `gameExecutable` in front
// when its remaining rules name no game).
CompatibilityUserOverride rendererOverride(const CompatibilityUserOverride& stored, const std::string& gameExecutable);

} // namespace LauncherGraphicsCommand

} // namespace kw
