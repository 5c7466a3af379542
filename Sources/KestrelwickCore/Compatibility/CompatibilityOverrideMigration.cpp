/*
 * Judges whether a known stale override of either of two games may be corrected, and returns the
 * resulting map. Each evaluate function first asks a predicate whether the bundled profile has the
 * expected form, both in its own fields and in the plan the resolver makes of it, and only then
 * looks at the stored override. The outcome is a refusal with the map unchanged, a decision that
 * nothing needs changing, or a decision with the entry corrected; storing map and marker is left
 * to the caller.
 */
#include "Compatibility/CompatibilityOverrideMigration.hpp"

#include "Compatibility/CompatibilityResolver.hpp"
#include "Values/CompatibilityResolverError.hpp"
#include "Compatibility/LaunchPlan.hpp"

#include <string>
#include <vector>

namespace kw {

namespace {

constexpr const char* kMecchaDirectExecutable = "Chameleon/Binaries/Win64/PenguinHotel-Win64-Shipping.exe";
constexpr const char* kMarvelRivalsGameExecutable = "MarvelGame/Marvel/Binaries/Win64/Marvel-Win64-Shipping.exe";

// Resolves with no user override, so the verdict depends on the catalog's profile and not on the
// stored choice being judged. A profile the resolver rejects counts as not matching.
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
    // Comparing with an engaged optional makes an unset strategy fail as well, without a separate
    // test.
    if (profile->launchStrategy != std::optional<std::string>("direct")) return false;
    if (profile->directExe != std::optional<std::string>(kMecchaDirectExecutable)) return false;

    // The fields above are only the profile's input; the plan shows what they resolve to, and both
    // must agree with the expected form.
    const auto plan = resolvedWithoutOverride(*profile);
    if (!plan || plan->strategy != GameLaunchStrategy::directWithSteam) return false;
    const auto game = plan->rolePlan(LaunchRole::game);
    // The argument list must be exactly this one entry; an extra argument makes the profile not
    // match.
    return game && game->executable == std::optional<std::string>(kMecchaDirectExecutable) &&
           game->graphicsAPI == GraphicsAPI::direct3D11 && game->graphicsStack == GraphicsStack::dxmt &&
           game->runtime == RuntimePreference::managed && game->arguments == std::vector<std::string>{"Chameleon"};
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
        scheme->syncMode != SyncMode::mSync || scheme->runtime != RuntimePreference::managed ||
        scheme->windowsVersion != WindowsVersion::windows10)
        return false;

    const auto plan = resolvedWithoutOverride(*profile);
    if (!plan || plan->strategy != GameLaunchStrategy::steamAppLaunch) return false;

    // Each lookup judges only the first role plan whose executable names that file.
    const auto client = plan->rolePlan(std::string("steam.exe"));
    if (!client || client->role != LaunchRole::steamClient || client->graphicsStack != GraphicsStack::wineD3D)
        return false;

    const auto launcher = plan->rolePlan(std::string("MarvelRivals_Launcher.exe"));
    if (!launcher || launcher->role != LaunchRole::launcher || launcher->graphicsAPI != GraphicsAPI::direct3D11 ||
        launcher->graphicsStack != GraphicsStack::d3dMetalUser || launcher->syncMode != SyncMode::mSync ||
        launcher->runtime != RuntimePreference::managed || launcher->windowsVersion != WindowsVersion::windows10)
        return false;

    // Role and Windows version are left open for this executable, unlike for the launcher and the
    // game.
    const auto bootstrap = plan->rolePlan(std::string("MarvelRivals.exe"));
    if (!bootstrap || bootstrap->graphicsAPI != GraphicsAPI::direct3D12 ||
        bootstrap->graphicsStack != GraphicsStack::d3dMetalUser || bootstrap->syncMode != SyncMode::mSync ||
        bootstrap->runtime != RuntimePreference::managed)
        return false;

    const auto game = plan->rolePlan(LaunchRole::game);
    return game && game->executable == std::optional<std::string>(kMarvelRivalsGameExecutable) &&
           game->graphicsAPI == GraphicsAPI::direct3D12 && game->graphicsStack == GraphicsStack::d3dMetalUser &&
           game->syncMode == SyncMode::mSync && game->runtime == RuntimePreference::managed &&
           game->windowsVersion == WindowsVersion::windows10;
}

} // namespace

// Compared as a whole with the stored entry, so setting one more field here would change which
// overrides get removed.
CompatibilityUserOverride CompatibilityOverrideMigration::staleMecchaOverride() {
    CompatibilityUserOverride stale;
    stale.graphicsAPI = GraphicsAPI::direct3D11;
    stale.graphicsStack = GraphicsStack::d3dMetalUser;
    stale.rayTracing = RayTracingMode::disabled;
    stale.moltenVK = MoltenVKSelection::automatic();
    return stale;
}

CompatibilityOverrideMigration::Result CompatibilityOverrideMigration::evaluateMecchaDXMTShippingMigration(
    const Overrides& overrides, const std::optional<CompatProfile>& bundledProfile, bool primaryV2DecodedCleanly,
    bool markerAlreadySet) {
    // Any one of these declines without asking for the marker. The profile test comes last, so its
    // resolver run is skipped when a flag already settles the matter.
    if (!primaryV2DecodedCleanly || markerAlreadySet || !isExactMecchaDXMTShippingProfile(bundledProfile))
        return Result{overrides, false, false};
    const auto entry = overrides.find(mecchaAppID);
    // Full equality is required: an entry that differs in a single field is taken as the user's
    // own choice and kept.
    if (entry != overrides.end() && entry->second == CompatibilityOverrideMigration::staleMecchaOverride()) {
        Overrides corrected = overrides;
        corrected.erase(mecchaAppID);
        return Result{std::move(corrected), true, true};
    }
    // The marker is requested even though nothing was removed. From then on the migration
    // declines, so an identical override stored later stays.
    return Result{overrides, true, false};
}

CompatibilityOverrideMigration::GraphicsPairCorrectionResult
CompatibilityOverrideMigration::evaluateMarvelRivalsD3D12Migration(const Overrides& overrides,
                                                                   const std::optional<CompatProfile>& bundledProfile,
                                                                   bool primaryV2DecodedCleanly, bool markerAlreadySet) {
    if (!primaryV2DecodedCleanly || markerAlreadySet || !isExactMarvelRivalsD3D12Profile(bundledProfile))
        return GraphicsPairCorrectionResult{overrides, false, false};
    const auto entry = overrides.find(marvelRivalsAppID);
    // Only the pair is compared here, whatever the other fields hold. Direct3D 11 with another
    // stack, or WineD3D with another API, is left as it is, and the marker is still requested.
    if (entry == overrides.end() || entry->second.graphicsAPI != GraphicsAPI::direct3D11 ||
        entry->second.graphicsStack != GraphicsStack::wineD3D)
        return GraphicsPairCorrectionResult{overrides, true, false};

    CompatibilityUserOverride corrected = entry->second;
    // Both halves are cleared together, so neither outlives the pairing it belonged to.
    corrected.graphicsAPI.reset();
    corrected.graphicsStack.reset();
    Overrides result = overrides;
    // An override that held nothing but the pair is now empty and its entry goes; one that also
    // set ray tracing, say, stays with that field intact.
    if (corrected.isEmpty()) result.erase(marvelRivalsAppID);
    else result[marvelRivalsAppID] = corrected;
    return GraphicsPairCorrectionResult{std::move(result), true, true};
}

} // namespace kw
