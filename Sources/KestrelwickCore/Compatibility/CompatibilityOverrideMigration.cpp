#include "Compatibility/CompatibilityOverrideMigration.hpp"

#include "Compatibility/CompatibilityResolver.hpp"
#include "Compatibility/CompatibilityResolverError.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "Compatibility/UnicodeText.hpp"

#include <string>
#include <vector>

namespace kw {

namespace {

constexpr const char* kMecchaDirectExecutable = "Chameleon/Binaries/Win64/PenguinHotel-Win64-Shipping.exe";
constexpr const char* kMarvelRivalsGameExecutable = "MarvelGame/Marvel/Binaries/Win64/Marvel-Win64-Shipping.exe";

// The override an earlier release stored for the first game before its DXMT profile shipped.
CompatibilityUserOverride staleMecchaOverride() {
    CompatibilityUserOverride stale;
    stale.graphicsAPI = GraphicsAPI::direct3D11;
    stale.graphicsStack = GraphicsStack::d3dMetalUser;
    stale.rayTracing = RayTracingMode::disabled;
    stale.moltenVK = MoltenVKSelection::automatic();
    return stale;
}

std::optional<LaunchPlan> resolvedWithoutOverride(const CompatProfile& profile) {
    try {
        return CompatibilityResolver::resolve(profile, CompatibilityUserOverride::none);
    } catch (const CompatibilityResolverError&) {
        return std::nullopt;
    }
}

bool isExactMecchaDXMTShippingProfile(const std::optional<CompatProfile>& profile) {
    if (!profile) return false;
    if (profile->steamAppID != CompatibilityOverrideMigration::mecchaAppID ||
        profile->status != CompatProfile::Status::playable)
        return false;
    if (profile->graphicsBackend != "dxmt") return false;
    if (profile->launchStrategy != std::optional<std::string>("direct")) return false;
    if (profile->directExe != std::optional<std::string>(kMecchaDirectExecutable)) return false;

    const auto plan = resolvedWithoutOverride(*profile);
    if (!plan || plan->strategy != GameLaunchStrategy::directWithSteam) return false;
    const auto game = plan->rolePlan(LaunchRole::game);
    return game && game->executable == std::optional<std::string>(kMecchaDirectExecutable) &&
           game->graphicsAPI == GraphicsAPI::direct3D11 && game->graphicsStack == GraphicsStack::dxmt &&
           game->runtime == RuntimePreference::managed && game->arguments == std::vector<std::string>{"Chameleon"};
}

// Backslashes to slashes, slashes removed at both ends, lower-cased; blanks are not trimmed.
std::string normalizedExecutable(const std::string& path) {
    std::string text = path;
    for (char& c : text)
        if (c == '\\') c = '/';
    const auto begin = text.find_first_not_of('/');
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of('/');
    return unicode::lowercased(text.substr(begin, end - begin + 1));
}

// The first role plan whose executable has the normal form of `executable` (only that one is judged).
const LaunchRolePlan* firstRolePlanFor(const LaunchPlan& plan, const std::string& executable) {
    const std::string wanted = normalizedExecutable(executable);
    for (const auto& role : plan.roles)
        if (role.executable && normalizedExecutable(*role.executable) == wanted) return &role;
    return nullptr;
}

bool isExactMarvelRivalsD3D12Profile(const std::optional<CompatProfile>& profile) {
    if (!profile) return false;
    if (profile->steamAppID != CompatibilityOverrideMigration::marvelRivalsAppID ||
        profile->status != CompatProfile::Status::tweaksRequired)
        return false;
    if (profile->graphicsBackend != "d3dmetal-user") return false;
    if (profile->launchStrategy != std::optional<std::string>("steam-applaunch")) return false;
    const auto& scheme = profile->compatibilityScheme;
    if (!scheme || scheme->graphicsAPI != GraphicsAPI::direct3D12 || scheme->graphicsStack != GraphicsStack::d3dMetalUser ||
        scheme->syncMode != SyncMode::msync || scheme->runtime != RuntimePreference::managed ||
        scheme->windowsVersion != WindowsVersion::windows10)
        return false;

    const auto plan = resolvedWithoutOverride(*profile);
    if (!plan || plan->strategy != GameLaunchStrategy::steamAppLaunch) return false;

    const auto* client = firstRolePlanFor(*plan, "steam.exe");
    if (!client || client->role != LaunchRole::steamClient || client->graphicsStack != GraphicsStack::wineD3D)
        return false;

    const auto* launcher = firstRolePlanFor(*plan, "MarvelRivals_Launcher.exe");
    if (!launcher || launcher->role != LaunchRole::launcher || launcher->graphicsAPI != GraphicsAPI::direct3D11 ||
        launcher->graphicsStack != GraphicsStack::d3dMetalUser || launcher->syncMode != SyncMode::msync ||
        launcher->runtime != RuntimePreference::managed || launcher->windowsVersion != WindowsVersion::windows10)
        return false;

    const auto* bootstrap = firstRolePlanFor(*plan, "MarvelRivals.exe");
    if (!bootstrap || bootstrap->graphicsAPI != GraphicsAPI::direct3D12 ||
        bootstrap->graphicsStack != GraphicsStack::d3dMetalUser || bootstrap->syncMode != SyncMode::msync ||
        bootstrap->runtime != RuntimePreference::managed)
        return false;

    const auto game = plan->rolePlan(LaunchRole::game);
    return game && game->executable == std::optional<std::string>(kMarvelRivalsGameExecutable) &&
           game->graphicsAPI == GraphicsAPI::direct3D12 && game->graphicsStack == GraphicsStack::d3dMetalUser &&
           game->syncMode == SyncMode::msync && game->runtime == RuntimePreference::managed &&
           game->windowsVersion == WindowsVersion::windows10;
}

} // namespace

CompatibilityOverrideMigration::Result CompatibilityOverrideMigration::evaluateMecchaDXMTShippingMigration(
    const Overrides& overrides, const std::optional<CompatProfile>& bundledProfile, bool primaryV2DecodedCleanly,
    bool markerAlreadySet) {
    if (!primaryV2DecodedCleanly || markerAlreadySet || !isExactMecchaDXMTShippingProfile(bundledProfile))
        return Result{overrides, false, false};
    const auto entry = overrides.find(mecchaAppID);
    if (entry != overrides.end() && entry->second == staleMecchaOverride()) {
        Overrides corrected = overrides;
        corrected.erase(mecchaAppID);
        return Result{std::move(corrected), true, true};
    }
    return Result{overrides, true, false};
}

CompatibilityOverrideMigration::GraphicsPairCorrectionResult
CompatibilityOverrideMigration::evaluateMarvelRivalsD3D12Migration(const Overrides& overrides,
                                                                   const std::optional<CompatProfile>& bundledProfile,
                                                                   bool primaryV2DecodedCleanly, bool markerAlreadySet) {
    if (!primaryV2DecodedCleanly || markerAlreadySet || !isExactMarvelRivalsD3D12Profile(bundledProfile))
        return GraphicsPairCorrectionResult{overrides, false, false};
    const auto entry = overrides.find(marvelRivalsAppID);
    if (entry == overrides.end() || entry->second.graphicsAPI != GraphicsAPI::direct3D11 ||
        entry->second.graphicsStack != GraphicsStack::wineD3D)
        return GraphicsPairCorrectionResult{overrides, true, false};

    CompatibilityUserOverride corrected = entry->second;
    corrected.graphicsAPI.reset();
    corrected.graphicsStack.reset();
    Overrides result = overrides;
    if (corrected.isEmpty()) result.erase(marvelRivalsAppID);
    else result[marvelRivalsAppID] = corrected;
    return GraphicsPairCorrectionResult{std::move(result), true, true};
}

} // namespace kw
