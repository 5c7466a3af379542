#include "Compatibility/CompatibilityResolver.hpp"
#include "Foundation/SHA256.hpp"

#include "Compatibility/ExecutablePath.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/TextTrimming.hpp"

#include <algorithm>
#include <set>

namespace kw {

namespace {

GameLaunchStrategy resolveStrategy(const CompatProfile& profile, GraphicsStack stack) {
    if (!profile.launchStrategy)
        return profile.directExe && stack == GraphicsStack::d3dMetalUser ? GameLaunchStrategy::directWithSteam
                                                                          : GameLaunchStrategy::steamAppLaunch;
    const std::string& strategy = *profile.launchStrategy;
    if (strategy == "direct") return GameLaunchStrategy::directWithSteam;
    if (strategy == "steam" || strategy == "steam-applaunch") return GameLaunchStrategy::steamAppLaunch;
    throw CompatibilityResolverError::unknownLaunchStrategy(strategy);
}

void validate(const std::vector<ExecutableRule>& rules) {
    std::set<std::string> seen;
    for (const auto& rule : rules) {
        if (!CompatibilityResolver::isSafeRelativeWindowsPath(rule.executable))
            throw CompatibilityResolverError::invalidExecutableRule(rule.executable);
        if (!seen.insert(toString(rule.role) + ":" + CompatibilityResolver::executableKey(rule.executable)).second)
            throw CompatibilityResolverError::duplicateExecutableRule(rule.executable);
    }
}

void validate(const std::vector<CompatibilityDependency>& dependencies) {
    std::set<std::string> seen;
    for (const auto& dependency : dependencies) {
        const std::string id = trimmingWhitespaceAndNewlines(dependency.id);
        if (id.empty()) throw CompatibilityResolverError::invalidDependency(dependency.id);
        if (!seen.insert(unicode::lowercased(id)).second)
            throw CompatibilityResolverError::duplicateDependency(dependency.id);
        if (dependency.sha256) {
            const auto& checksum = *dependency.sha256;
            if (!sha256::isHexDigest(checksum))
                throw CompatibilityResolverError::invalidDependencyChecksum(dependency.id, checksum);
        }
    }
}

std::optional<GraphicsAPI> graphicsAPISelectedByArgument(const std::string& argument) {
    const std::string text = unicode::lowercased(trimmingWhitespaceAndNewlines(argument));
    if (text == "-vulkan" || text == "--vulkan" || text == "/vulkan") return GraphicsAPI::vulkan;
    if (text == "-dx12" || text == "--dx12" || text == "-d3d12" || text == "--d3d12" || text == "/dx12" ||
        text == "/d3d12")
        return GraphicsAPI::direct3D12;
    if (text == "-dx11" || text == "--dx11" || text == "-d3d11" || text == "--d3d11" || text == "/dx11" ||
        text == "/d3d11")
        return GraphicsAPI::direct3D11;
    return std::nullopt;
}

// The runtime a newly chosen stack keeps, or the stack's own default when it cannot run there.
RuntimePreference runtimeFollowingStack(GraphicsStack stack, RuntimePreference runtime) {
    return supports(stack, runtime) ? runtime : defaultRuntimePreference(stack);
}

// The user's explicit choices outrank the profile's game rule for the launch vocabulary.
ExecutableRule applyingToGameRule(const CompatibilityUserOverride& o, const ExecutableRule& g,
                                  RuntimePreference schemeRuntime) {
    ExecutableRule out = g;
    out.graphicsStack = o.graphicsStack ? o.graphicsStack : g.graphicsStack;
    if (o.graphicsAPI)
        out.graphicsAPI = o.graphicsAPI;
    else if (!o.graphicsStack || !g.graphicsAPI)
        out.graphicsAPI = g.graphicsAPI;
    else
        out.graphicsAPI = supports(*o.graphicsStack, *g.graphicsAPI) ? *g.graphicsAPI
                                                                     : defaultGraphicsAPIPreference(*o.graphicsStack);
    if (o.runtime)
        out.runtime = o.runtime;
    else if (!o.graphicsStack)
        out.runtime = g.runtime;
    else
        out.runtime = runtimeFollowingStack(*o.graphicsStack, g.runtime.value_or(schemeRuntime));
    if (o.syncMode) out.syncMode = o.syncMode;
    if (o.windowsVersion) out.windowsVersion = o.windowsVersion;
    if (o.rayTracing) out.rayTracing = o.rayTracing;
    if (o.moltenVK) out.moltenVK = o.moltenVK;
    return out;
}

LaunchRolePlan makeRolePlan(LaunchRole role, const std::optional<std::string>& executable,
                            const CompatibilityScheme& scheme, const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment, const ExecutableRule* rule) {
    LaunchRolePlan plan;
    plan.role = role;
    plan.graphicsAPI = scheme.graphicsAPI;
    plan.graphicsStack = scheme.graphicsStack;
    plan.syncMode = scheme.syncMode;
    plan.runtime = scheme.runtime;
    plan.windowsVersion = scheme.windowsVersion;
    plan.rayTracing = scheme.rayTracing;
    plan.moltenVK = scheme.moltenVK;
    plan.metalHUD = scheme.metalHUD;
    plan.skipMediaDecoding = scheme.skipMediaDecoding;
    plan.environment = environment;
    if (!rule) {
        plan.executable = executable;
        plan.arguments = arguments;
    } else {
        if (rule->graphicsAPI) plan.graphicsAPI = *rule->graphicsAPI;
        if (rule->graphicsStack) plan.graphicsStack = *rule->graphicsStack;
        if (rule->syncMode) plan.syncMode = *rule->syncMode;
        if (rule->runtime)
            plan.runtime = *rule->runtime;
        else if (rule->graphicsStack)
            plan.runtime = defaultRuntimePreference(*rule->graphicsStack);
        if (rule->windowsVersion) plan.windowsVersion = *rule->windowsVersion;
        if (rule->rayTracing) plan.rayTracing = *rule->rayTracing;
        if (rule->moltenVK) plan.moltenVK = *rule->moltenVK;
        plan.executable = rule->executable;
        plan.arguments = rule->arguments ? *rule->arguments : arguments;
        for (const auto& [name, value] : rule->environment) plan.environment[name] = value;
        plan.workingDirectory = rule->workingDirectory;
        plan.requiredServices = rule->requiredServices;
        plan.prelaunchReadiness = rule->prelaunchReadiness;
        plan.dllOverrides = rule->dllOverrides;
    }
    if (role == LaunchRole::steamClient && plan.graphicsStack == GraphicsStack::softwareCEF &&
        std::find(plan.arguments.begin(), plan.arguments.end(), "-noservice") == plan.arguments.end())
        plan.arguments.push_back("-noservice");
    return plan;
}

// The Steam client runs the launcher's browser; it follows the game's runtime family.
CompatibilityScheme clientScheme(const CompatibilityScheme& e) {
    CompatibilityScheme client;
    if (e.runtime == RuntimePreference::upstreamWineHQ || e.graphicsStack == GraphicsStack::softwareCEF) {
        client.graphicsStack = GraphicsStack::softwareCEF;
        client.runtime = RuntimePreference::upstreamWineHQ;
    } else {
        client.graphicsStack = e.graphicsStack == GraphicsStack::wineD3D ? GraphicsStack::wineD3D : GraphicsStack::dxmt;
        client.runtime = e.runtime;
    }
    client.graphicsAPI = GraphicsAPI::automatic;
    client.syncMode = e.syncMode;
    client.windowsVersion = WindowsVersion::windows10;
    client.rayTracing = RayTracingMode::automatic;
    client.moltenVK = MoltenVKSelection::automatic();
    client.metalHUD = false;
    client.skipMediaDecoding = e.skipMediaDecoding;
    client.keyboardInputMode = KeyboardInputMode::currentLayout;
    client.dependencies = e.dependencies;
    return client;
}

} // namespace

CompatibilityScheme CompatProfile::recommendedScheme() const {
    if (compatibilityScheme) {
        CompatibilityScheme scheme = *compatibilityScheme;
        if (keyboardInputMode) scheme.keyboardInputMode = *keyboardInputMode;
        return scheme;
    }
    const GraphicsStack stack = graphicsStackFromLegacyBackend(graphicsBackend);
    CompatibilityScheme scheme(GraphicsAPI::automatic, stack, SyncMode::automatic, std::nullopt, WindowsVersion::windows10,
                               RayTracingMode::automatic, MoltenVKSelection::automatic(), false, false,
                               keyboardInputMode.value_or(KeyboardInputMode::currentLayout));
    if (directExe) {
        ExecutableRule rule;
        rule.executable = *directExe;
        rule.role = LaunchRole::game;
        scheme.executableRules.push_back(std::move(rule));
    }
    return scheme;
}

bool CompatibilityResolver::isSafeRelativeWindowsPath(const std::string& path) {
    return executablepath::isSafeRelative(path);
}

std::string CompatibilityResolver::executableKey(const std::string& path) {
    return executablepath::lookupKey(trimmingWhitespaceAndNewlines(executablepath::withForwardSlashes(path)));
}

CompatibilityScheme CompatibilityResolver::applying(const CompatibilityUserOverride& o, const CompatibilityScheme& s) {
    CompatibilityScheme e = s;
    if (o.graphicsStack) e.graphicsStack = *o.graphicsStack;
    if (o.graphicsAPI)
        e.graphicsAPI = *o.graphicsAPI;
    else if (o.graphicsStack && !supports(*o.graphicsStack, s.graphicsAPI))
        e.graphicsAPI = defaultGraphicsAPIPreference(*o.graphicsStack);
    if (o.runtime)
        e.runtime = *o.runtime;
    else if (o.graphicsStack)
        e.runtime = runtimeFollowingStack(*o.graphicsStack, s.runtime);
    if (o.syncMode) e.syncMode = *o.syncMode;
    if (o.windowsVersion) e.windowsVersion = *o.windowsVersion;
    if (o.rayTracing) e.rayTracing = *o.rayTracing;
    if (o.moltenVK) e.moltenVK = *o.moltenVK;
    if (o.metalHUD) e.metalHUD = *o.metalHUD;
    if (o.skipMediaDecoding) e.skipMediaDecoding = *o.skipMediaDecoding;
    if (o.keyboardInputMode) e.keyboardInputMode = *o.keyboardInputMode;
    if (o.executableRules) e.executableRules = *o.executableRules;
    if (o.dependencies) e.dependencies = *o.dependencies;
    return e;
}

LaunchPlan CompatibilityResolver::resolve(const CompatProfile& profile, const CompatibilityUserOverride& userOverride) {
    const CompatibilityScheme recommended = profile.recommendedScheme();
    const CompatibilityScheme effective = applying(userOverride, recommended);
    const GameLaunchStrategy strategy = resolveStrategy(profile, effective.graphicsStack);

    if (strategy == GameLaunchStrategy::directWithSteam && executableKey(profile.directExe.value_or("")).empty())
        throw CompatibilityResolverError::directExecutableRequired();
    if (profile.directExe && !isSafeRelativeWindowsPath(*profile.directExe))
        throw CompatibilityResolverError::invalidDirectExecutable(*profile.directExe);

    validate(effective.executableRules);
    validate(effective.dependencies);

    std::vector<const ExecutableRule*> clientRules, gameRules;
    for (const auto& rule : effective.executableRules) {
        if (rule.role == LaunchRole::steamClient) clientRules.push_back(&rule);
        if (rule.role == LaunchRole::game) gameRules.push_back(&rule);
    }
    if (clientRules.size() >= 2) throw CompatibilityResolverError::ambiguousPrimaryRole(LaunchRole::steamClient);
    if (gameRules.size() >= 2) throw CompatibilityResolverError::ambiguousPrimaryRole(LaunchRole::game);
    const ExecutableRule* clientRule = clientRules.empty() ? nullptr : clientRules.front();
    const ExecutableRule* gameRule = gameRules.empty() ? nullptr : gameRules.front();

    if (strategy == GameLaunchStrategy::directWithSteam) {
        if (profile.antiCheat && profile.antiCheat->level) {
            const std::string level = unicode::lowercased(trimmingWhitespaceAndNewlines(*profile.antiCheat->level));
            if (!level.empty() && level != "none" && level != "no") {
                const std::string vendor =
                    profile.antiCheat->vendor ? trimmingWhitespaceAndNewlines(*profile.antiCheat->vendor) : "";
                throw CompatibilityResolverError::directLaunchNotAllowedWithAntiCheat(vendor.empty() ? level : vendor);
            }
        }
        if (profile.directExe && gameRule && executableKey(gameRule->executable) != executableKey(*profile.directExe))
            throw CompatibilityResolverError::gameRuleDoesNotMatchDirectExecutable(gameRule->executable,
                                                                                   *profile.directExe);
    }

    const CompatibilityScheme client = clientScheme(effective);
    LaunchRolePlan clientPlan = makeRolePlan(LaunchRole::steamClient, std::nullopt, client, profile.steamClientArgs,
                                             profile.environment, clientRule);

    std::optional<ExecutableRule> adjustedGameRule;
    if (gameRule) adjustedGameRule = applyingToGameRule(userOverride, *gameRule, effective.runtime);

    const GraphicsAPI gameAPI =
        adjustedGameRule && adjustedGameRule->graphicsAPI ? *adjustedGameRule->graphicsAPI : effective.graphicsAPI;

    if (gameAPI != GraphicsAPI::automatic) {
        if (profile.graphicsAPILaunchArgs) {
            if (profile.graphicsAPILaunchArgs->find(toString(gameAPI)) == profile.graphicsAPILaunchArgs->end())
                throw CompatibilityResolverError::unsupportedGraphicsAPIForProfile(profile.title, gameAPI);
        } else {
            for (const auto& argument : profile.launchArgs) {
                const auto selected = graphicsAPISelectedByArgument(argument);
                if (selected && *selected != gameAPI)
                    throw CompatibilityResolverError::unsupportedGraphicsAPIForProfile(profile.title, gameAPI);
            }
        }
    }

    LaunchRolePlan gamePlan =
        makeRolePlan(LaunchRole::game, profile.directExe, effective, profile.launchArguments(gameAPI),
                     profile.environment, adjustedGameRule ? &*adjustedGameRule : nullptr);

    std::vector<LaunchRolePlan> roles;
    roles.reserve(effective.executableRules.size() + 2);
    roles.push_back(std::move(clientPlan));
    roles.push_back(std::move(gamePlan));
    for (const auto& rule : effective.executableRules) {
        if ((clientRule && rule == *clientRule) || (gameRule && rule == *gameRule)) continue;
        const auto& arguments = rule.role == LaunchRole::steamClient ? profile.steamClientArgs : profile.launchArgs;
        roles.push_back(makeRolePlan(rule.role, rule.executable, effective, arguments, profile.environment, &rule));
    }

    for (const auto& plan : roles) {
        const bool passes =
            plan.graphicsStack == GraphicsStack::softwareCEF
                ? plan.role == LaunchRole::steamClient && plan.graphicsAPI == GraphicsAPI::automatic &&
                      plan.runtime == RuntimePreference::upstreamWineHQ
                : supports(plan.graphicsStack, plan.graphicsAPI);
        if (!passes) throw CompatibilityResolverError::incompatibleGraphicsStack(plan.role, plan.graphicsAPI, plan.graphicsStack);
    }

    LaunchPlan plan;
    plan.steamAppID = profile.steamAppID;
    plan.title = profile.title;
    plan.strategy = strategy;
    plan.recommendedScheme = recommended;
    plan.effectiveScheme = effective;
    plan.dependencies = effective.dependencies;
    plan.roles = std::move(roles);
    return plan;
}

} // namespace kw
