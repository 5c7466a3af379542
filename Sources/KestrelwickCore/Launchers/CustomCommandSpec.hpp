#pragma once

// One Windows command to run inside a bottle: what the custom command screen, the launcher
// client command, the publisher game commands and the per-game settings build, and what the
// custom command runner executes. A plain value; the runner holds the behaviour.

#include "Compatibility/LaunchPlan.hpp"
#include "Compatibility/LaunchRolePlan.hpp"
#include "Foundation/Error.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"
#include "Values/LaunchVocabulary.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

struct CustomCommandSpec {
    CustomCommandSpec(std::string bottleName, std::filesystem::path executable, std::vector<std::string> arguments,
                      std::map<std::string, std::string> environment, GraphicsStack graphicsStack,
                      MoltenVKSelection moltenVK, bool createLog);

    std::string bottleName;
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    GraphicsStack graphicsStack;
    MoltenVKSelection moltenVK;
    bool createLog;
    // Set afterwards by the builders that need them; absent for a plain command.
    std::optional<GraphicsExecutableRoutingPlan> executableRoutingPlan;
    std::optional<LaunchPlan> managedLaunchPlan;
    std::optional<SyncMode> inheritedSessionSynchronization;
    std::optional<std::vector<LaunchRolePlan>> inheritedGraphicsRoles;
    std::optional<std::vector<std::string>> inheritedRouteExecutables;
    std::optional<std::vector<std::string>> launcherGraphicsRouteExecutables;

    // The executable names the command's graphics stack is routed to, computed on each call:
    // the inherited names as they stand; else the managed plan's roles on this stack (file names,
    // distinct, sorted); else the launcher client's names; else the executable's own file name.
    std::vector<std::string> graphicsRouteExecutables() const;

    bool operator==(const CustomCommandSpec&) const = default;
};

// A game's graphics can only be prepared by restarting its launcher.
class LauncherGameRestartRequired : public Error {
public:
    LauncherGameRestartRequired() : Error("Restart the launcher to prepare this game's graphics.") {}
    bool operator==(const LauncherGameRestartRequired&) const { return true; }
};

}  // namespace kw
