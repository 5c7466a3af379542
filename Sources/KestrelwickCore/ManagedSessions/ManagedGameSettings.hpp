#pragma once

// The per-game compatibility settings of games a publisher launcher owns in its environment:
// one small JSON file per game in the bottle, a built-in profile per game, and the plan they
// resolve to, held to what a launcher environment can serve. Stateless; every context is read
// again from disk. Every call blocks on the caller's thread.

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "Launchers/CustomCommandSpec.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "ManagedSessions/ManagedGameLaunchAcknowledgement.hpp"
#include "Publishers/BattleNetCompatibility.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

struct ManagedGameSettingsContext {
    LauncherGame game;   // as the fresh scan reports it
    LauncherEntry entry; // as read again from its file
    Bottle bottle;
    WineRuntime runtime; // the bottle's bound launcher engine
    CompatProfile profile;
    CompatibilityUserOverride override;

    std::vector<GraphicsStack> supportedGraphicsStacks() const;
    std::vector<RuntimePreference> supportedRuntimes() const { return {RuntimePreference::managed}; }
};

// What the settings need of the floors above: the installed-game scan, the launcher client's
// graphics choices and the publisher environment. Passed in by the launcher operations.
struct ManagedGameSettingsServices {
    ManagedGameWorkspaceOperations* operations = nullptr;
    // A launcher kind's automatic client renderer (the record's `graphics` for the plain kinds).
    std::function<GraphicsStack(const LauncherEntry&)> automaticStack{};
    // The launcher's own executables that Apple D3DMetal would serve.
    std::function<std::vector<std::filesystem::path>(const LauncherEntry&, const Bottle&)> d3dMetalPublisherExecutables{};
    // The publisher's environment for a client or game executable (Battle.net's).
    std::function<std::map<std::string, std::string>(LauncherKind, const std::filesystem::path&)> clientEnvironment{
        BattleNetCompatibility::clientEnvironment};
};

namespace ManagedGameSettings {

inline constexpr const char* folderName = "halvorn-game-settings";
inline constexpr std::uintmax_t fileLimitBytes = 1'048'576;

// The stored record.
struct Record {
    int version = 1;
    std::string launcherID;
    std::string gameID;
    CompatibilityUserOverride settings;

    // All four keys required, others ignored. Throws DecodingError.
    static Record decode(std::string_view text);
};

std::filesystem::path location(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle);
CompatibilityUserOverride storedOverride(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle);
CompatibilityUserOverride override(const LauncherGame& game, const LauncherEntry& entry);
CompatProfile profile(const LauncherGame& game, const LauncherEntry& entry, const std::optional<WineRuntime>& runtime);
std::vector<LaunchRolePlan> publisherRoles(const LauncherEntry& entry, const ManagedGameSettingsServices& services);

ManagedGameSettingsContext context(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                                   const LauncherWorkspace& workspace, const ManagedGameSettingsServices& services);
LaunchPlan resolve(const ManagedGameSettingsContext& context, const CompatibilityUserOverride& override,
                   const ManagedGameSettingsServices& services);
void validateRendererSelection(const LaunchPlan& plan, const ManagedGameSettingsContext& context,
                               const ManagedGameSettingsServices& services);
std::optional<std::string> d3dMetalUnavailabilityReason(const ManagedGameSettingsContext& context);
// Why `stack` cannot serve the game's executable, by the architecture its PE header names (a
// 32-bit game on a stack without a 32-bit half); none when it can, or when the file is not there
// or is no Windows program (its start names that). Blocking; the worker.
std::optional<std::string> architectureRefusal(GraphicsStack stack, const ManagedGameSettingsContext& context);
// Under the workspace's operation lock; a refused override is never written.
void save(const CompatibilityUserOverride& override, const LauncherGame& game, const LauncherEntry& entry,
          const LauncherWorkspace& workspace, const ManagedGameSettingsServices& services);
// The game's launch command built on the launcher's.
CustomCommandSpec resolve(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                          const CustomCommandSpec& baseCommand, const LauncherWorkspace& workspace,
                          const ManagedGameSettingsServices& services);

// The file name of a drive_c-relative or Windows path: the last piece after "\" or "/".
std::string executableFileName(const std::string& path);

} // namespace ManagedGameSettings

} // namespace kw
