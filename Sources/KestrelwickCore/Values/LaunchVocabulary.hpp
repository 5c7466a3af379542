#pragma once

// The closed vocabulary every launch setting is written in. Each enumeration's cases carry
// one fixed string id; the ids are the persisted form (profiles, schemes, overrides, plans)
// and an unknown id is refused, never mapped to a default. Each is held in a byte: schemes and
// rules carry several, in records held by the thousand.

#include "Foundation/BoxedOptional.hpp"
#include "Foundation/Vocabulary.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Graphics API of a game, profile or role.
enum class GraphicsAPI : std::uint8_t { automatic, direct3D9, direct3D10, direct3D11, direct3D12, vulkan, openGL };

// Graphics translation stack of a process.
enum class GraphicsStack : std::uint8_t { softwareCEF, dxmt, d3dMetalUser, dxvk, dxvkMacOS, vkd3d, wineD3D, moltenVK };

// Wine synchronization mode asked for.
enum class SyncMode : std::uint8_t { automatic, mSync, eSync, fSync, disabled };

// Windows version reported to a program; the id is also Wine's version token.
enum class WindowsVersion : std::uint8_t { windows7, windows10, windows11 };

// The Wine runtime family a launch asks for.
enum class RuntimePreference : std::uint8_t { automatic, upstreamWineHQ, managed, crossOverDerived, userInstalledGPTK };

enum class RayTracingMode : std::uint8_t { automatic, disabled, enabled };

// Role of a process in a game launch.
enum class LaunchRole : std::uint8_t { steamClient, launcher, game, helper };

// How a game is started.
enum class GameLaunchStrategy : std::uint8_t { steamAppLaunch, directWithSteam };

// Condition awaited before a role's process starts. Absence of a condition is an empty optional.
enum class PrelaunchReadiness : std::uint8_t { rockstarLauncherOnline };

// Load order of one Wine DLL override; the combined ids use Wine's own "a,b" notation.
enum class DLLOverrideMode : std::uint8_t { native, builtin, nativeThenBuiltin, builtinThenNative, disabled };

// Keyboard mapping of a game. Declared here so that schemes and overrides can use it;
// `CompatProfile::KeyboardInputMode` names the same type.
enum class KeyboardInputMode : std::uint8_t { currentLayout, usPhysical };

// Where MoltenVK comes from, and which version when one is pinned.
struct MoltenVKSelection {
    enum class Source : std::uint8_t { automatic, bundled, installed };

    Source source = Source::automatic;
    BoxedOptional<std::string> version;  // rarely pinned: a pointer's size in every scheme and rule without one

    static MoltenVKSelection automatic() { return {Source::automatic, std::nullopt}; }
    static MoltenVKSelection bundled() { return {Source::bundled, std::nullopt}; }
    static MoltenVKSelection installed(std::optional<std::string> version = std::nullopt) {
        return {Source::installed, std::move(version)};
    }

    bool operator==(const MoltenVKSelection&) const = default;
};

// ---- Id tables -------------------------------------------------------------------------
// Each vocabulary lists its ids in declaration order; the enumerator values are 0..N-1.

KW_VOCABULARY_TRAITS(GraphicsAPI, "GraphicsAPI", "auto", "d3d9", "d3d10", "d3d11", "d3d12",
                     "vulkan", "opengl")
KW_VOCABULARY_TRAITS(GraphicsStack, "GraphicsStack", "software-cef", "dxmt", "d3dmetal-user", "dxvk",
                     "dxvk-macos", "vkd3d", "wined3d", "moltenvk")
KW_VOCABULARY_TRAITS(SyncMode, "SyncMode", "auto", "msync", "esync", "fsync", "disabled")
KW_VOCABULARY_TRAITS(WindowsVersion, "WindowsVersion", "win7", "win10", "win11")
KW_VOCABULARY_TRAITS(RuntimePreference, "RuntimePreference", "auto", "winehq-upstream", "managed",
                     "crossover-derived", "user-installed-gptk")
KW_VOCABULARY_TRAITS(RayTracingMode, "RayTracingMode", "auto", "disabled", "enabled")
KW_VOCABULARY_TRAITS(MoltenVKSelection::Source, "MoltenVKSelection.Source", "auto", "bundled",
                     "installed")
KW_VOCABULARY_TRAITS(LaunchRole, "LaunchRole", "steam-client", "launcher", "game", "helper")
KW_VOCABULARY_TRAITS(GameLaunchStrategy, "GameLaunchStrategy", "steam-applaunch", "direct-with-steam")
KW_VOCABULARY_TRAITS(PrelaunchReadiness, "PrelaunchReadiness", "rockstar-launcher-online")
KW_VOCABULARY_TRAITS(DLLOverrideMode, "DLLOverrideMode", "native", "builtin", "native,builtin",
                     "builtin,native", "disabled")
KW_VOCABULARY_TRAITS(KeyboardInputMode, "CompatProfile.KeyboardInputMode", "current-layout",
                     "us-physical")

// ---- Properties ------------------------------------------------------------------------

// The runtime family a stack runs on when nothing else is chosen.
RuntimePreference defaultRuntimePreference(GraphicsStack stack);
// The API a stack is assumed to serve when nothing else is chosen.
GraphicsAPI defaultGraphicsAPIPreference(GraphicsStack stack);
// The stacks a user may pick for a game: every stack but "software-cef" and "dxvk-macos".
const std::vector<GraphicsStack>& gameSelectableGraphicsStacks();
// Whether the stack serves the API.
bool supports(GraphicsStack stack, GraphicsAPI api);
// Whether the stack may run on the runtime family.
bool supports(GraphicsStack stack, RuntimePreference runtime);
// Reads a profile's graphics backend text: exactly a stack id, no aliases, no trimming.
// Throws CompatibilityResolverError::unknownGraphicsBackend with the text unchanged.
GraphicsStack graphicsStackFromLegacyBackend(const std::string& backend);

// True for "auto" and "winehq-upstream" only.
bool isEligibleForPublicRuntimePicker(RuntimePreference runtime);
// "auto", then "winehq-upstream".
const std::vector<RuntimePreference>& publicRuntimePickerCases();

// The token that names the version to Wine ("win7", "win10", "win11").
const std::string& wineVersionToken(WindowsVersion version);

// ---- JSON ------------------------------------------------------------------------------
// Vocabulary values are bare id strings; a non-string is a type mismatch and an unknown id
// is data corrupted (both DecodingError). MoltenVKSelection is an object {"source", "version"?}.

KW_VOCABULARY_JSON(GraphicsAPI)
KW_VOCABULARY_JSON(GraphicsStack)
KW_VOCABULARY_JSON(SyncMode)
KW_VOCABULARY_JSON(WindowsVersion)
KW_VOCABULARY_JSON(RuntimePreference)
KW_VOCABULARY_JSON(RayTracingMode)
KW_VOCABULARY_JSON(LaunchRole)
KW_VOCABULARY_JSON(GameLaunchStrategy)
KW_VOCABULARY_JSON(PrelaunchReadiness)
KW_VOCABULARY_JSON(DLLOverrideMode)
KW_VOCABULARY_JSON(KeyboardInputMode)
KW_VOCABULARY_JSON(MoltenVKSelection::Source)
KW_VOCABULARY_JSON(MoltenVKSelection)

} // namespace kw
