#pragma once

// A Battle.net environment always starts through its client, optionally asked to start Overwatch
// at once. With Overwatch installed, the command carries the game's per-executable graphics
// routes, so the game gets its own Direct3D translation and the client's processes keep Wine's.

#include "Compatibility/LaunchPlan.hpp"
#include "Launchers/CustomCommandSpec.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Publishers/BattleNetLibrary.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace kw::BattleNetGameLaunch {

inline constexpr char gameRequestArgument[] = "--exec=launch Pro";

// `installations`: the current scan; `requested`: the game to start, which must be one of them and
// Overwatch; `runtime`: the engine the environment runs on; `preparedGraphicsStack`: the game
// stack already prepared for this start. Throws LauncherWorkspaceError or the router's error.
CustomCommandSpec command(const LauncherEntry& entry, const Bottle& bottle, const std::filesystem::path& client,
                          const std::vector<BattleNetLibrary::Installation>& installations,
                          const std::optional<BattleNetLibrary::Installation>& requested,
                          const std::optional<WineRuntime>& runtime,
                          const std::optional<GraphicsStack>& preparedGraphicsStack);

// Overwatch's launch plan on `stack`, the client's helpers on WineD3D.
LaunchPlan graphicsPlan(GraphicsStack stack);

} // namespace kw::BattleNetGameLaunch
