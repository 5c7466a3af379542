/*
 * Answers questions about a finished launch plan and converts it to and from JSON. The public
 * executionBlocker overloads lead to one private check that walks the roles, the sync modes and
 * the rules of the effective scheme, and returns the text of the first conflict, or nothing when
 * none is found. Its later part depends on the strategy: a direct start measures roles against the
 * game's, a Steam start against the client's. Executable names are compared and checked through
 * the executablepath helpers.
 */
#include "Compatibility/LaunchPlan.hpp"

#include "Wine/WineRuntimeCapabilityProbe.hpp"
#include "Compatibility/ExecutablePath.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Wine/WineSynchronization.hpp"

#include <algorithm>
#include <set>

namespace kw {

using namespace jsoncoding;

namespace {

// The distinct synchronization modes the roles ask for, "auto" left out.
std::set<SyncMode> requestedSyncModes(const std::vector<LaunchRolePlan>& roles) {
    // A set, so ten roles asking for the same mode count as one request; its size tells none,
    // agreed and conflicting apart.
    std::set<SyncMode> modes;
    for (const auto& role : roles)
        if (role.syncMode != SyncMode::automatic) modes.insert(role.syncMode);
    return modes;
}

// Stacks that executionBlocker ties to a CrossOver bottle when the role also asks for the
// crossOverDerived runtime.
bool isLegacyRuntimeStack(GraphicsStack stack) {
    switch (stack) {
    case GraphicsStack::dxmt:
    case GraphicsStack::dxvk:
    case GraphicsStack::vkd3d:
    case GraphicsStack::wineD3D:
    case GraphicsStack::moltenVK:
        return true;
    default:
        return false;
    }
}

// Stacks that, under Steam applaunch, need a usable .exe path on the role as soon as they differ
// from the client's stack.
bool isRoutedNativeStack(GraphicsStack stack) {
    switch (stack) {
    case GraphicsStack::dxmt:
    case GraphicsStack::d3dMetalUser:
    case GraphicsStack::dxvk:
    case GraphicsStack::dxvkMacOS:
    case GraphicsStack::vkd3d:
        return true;
    default:
        return false;
    }
}

bool isLauncherOrHelper(LaunchRole role) { return role == LaunchRole::launcher || role == LaunchRole::helper; }

} // namespace

// Returns a copy of the first plan with this role; further plans of the same role are not seen.
std::optional<LaunchRolePlan> LaunchPlan::rolePlan(LaunchRole role) const {
    for (const auto& plan : roles)
        if (plan.role == role) return plan;
    return std::nullopt;
}

std::optional<LaunchRolePlan> LaunchPlan::rolePlan(const std::string& executable) const {
    // Compared by lookup key, so "Bin\Game.exe" finds a plan written as "bin/game.exe". Roles
    // without an executable are passed over.
    const auto wanted = executablepath::lookupKey(executable);
    for (const auto& plan : roles)
        if (plan.executable && executablepath::lookupKey(*plan.executable) == wanted) return plan;
    return std::nullopt;
}

SyncMode LaunchPlan::sessionSyncMode() const {
    const auto modes = requestedSyncModes(roles);
    // One explicit mode wins over any number of automatic roles. Two different modes also give
    // automatic here; executionBlocker is what reports that conflict.
    return modes.size() == 1 ? *modes.begin() : SyncMode::automatic;
}

// Missing and unsafe paths give false before the ending is looked at. The path is trimmed again
// here because isSafeRelative trims only its own copy.
bool LaunchPlan::hasSafeAppDefaultsExecutable(const std::optional<std::string>& executable) {
    if (!executable || !executablepath::isSafeRelative(*executable)) return false;
    const std::string path = executablepath::withForwardSlashes(trimmingWhitespaceAndNewlines(*executable));
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole text is taken as
    // the file name. "Bin\Game.EXE" is tested as "game.exe" and passes.
    return unicode::lowercased(std::string_view(path).substr(path.rfind('/') + 1)).ends_with(".exe");
}

std::optional<std::string> LaunchPlan::executionBlocker(WineRuntime::Kind managedRuntimeKind) const {
    // With only the kind known, the sync mode is judged by a fixed rule per kind.
    return executionBlocker(managedRuntimeKind, std::nullopt);
}

std::optional<std::string> LaunchPlan::executionBlocker(const WineRuntime& managedRuntime) const {
    // With the runtime at hand, the sync mode is judged by what the probe finds in it.
    return executionBlocker(managedRuntime.kind, managedRuntime);
}

std::optional<std::string>
LaunchPlan::executionBlocker(WineRuntime::Kind kind, const std::optional<WineRuntime>& synchronizationRuntime) const {
    // 1-3: each role in turn.
    for (const auto& plan : roles) {
        const auto stack = plan.graphicsStack;
        const auto runtime = plan.runtime;
        // The stack's own runtime table decides which pairs can be activated.
        if (!supports(stack, runtime))
            return "The " + toString(plan.role) + " role requests " + toString(runtime) + " with " + toString(stack) +
                   ". That runtime/stack pair cannot be activated safely.";
        // Reached only for pairs that supports() accepts; what remains to check is whether the
        // bottle's own runtime is of the CrossOver kind.
        if (isLegacyRuntimeStack(stack) && runtime == RuntimePreference::crossOverDerived &&
            kind != WineRuntime::Kind::crossover)
            return "The " + toString(plan.role) +
                   " role requires a legacy compatibility runtime, but this bottle is bound to " + kw::toString(kind) +
                   ".";
        if (plan.rayTracing == RayTracingMode::enabled && stack != GraphicsStack::d3dMetalUser)
            return "Ray tracing was enabled for " + toString(stack) +
                   ", but this Duro can only apply and verify that switch for user-provided D3DMetal.";
    }

    // 4-5: one wineserver, one synchronization mode, and one the runtime can establish.
    const auto modes = requestedSyncModes(roles);
    // Automatic roles are not in the set, so mSync together with automatic is no conflict, while
    // mSync together with eSync is.
    if (modes.size() >= 2)
        return std::string("This profile asks one Wine session to mix multiple sync modes. A wineserver can use only "
                           "one; use a separate bottle or one shared mode.");
    if (modes.size() == 1) {
        const SyncMode mode = *modes.begin();
        if (!synchronizationRuntime) {
            // Exactly one explicit mode passes per kind: mSync for crossover, eSync for the
            // others. A request for eSync on a crossover bottle is therefore blocked here.
            const SyncMode establishable = kind == WineRuntime::Kind::crossover ? SyncMode::mSync : SyncMode::eSync;
            if (mode != establishable)
                return "The profile requests " + toString(mode) + ", but the installed runtime can safely establish only " +
                       toString(establishable) + ". Halvorn refused to silently use another sync mode.";
        } else {
            // Inspects the given runtime itself, so the answer may differ from the fixed rule
            // above for the same kind.
            const auto capabilities = WineRuntimeCapabilityProbe::inspect(*synchronizationRuntime);
            if (!WineSynchronization::canResolve(mode, capabilities))
                return "The profile requests " + toString(mode) +
                       ", but the selected Wine runtime does not contain the validated implementation required for "
                       "that session. Halvorn refused to silently use another sync mode.";
        }
    }

    // 6
    if (effectiveScheme.skipMediaDecoding)
        return std::string("Skip media decoding has no universal Wine switch. It must be implemented as a verified "
                           "per-title codec or launch rule before this profile can be launched.");

    // 7
    for (const auto& plan : roles)
        if (!plan.dllOverrides.empty() && !hasSafeAppDefaultsExecutable(plan.executable))
            return "DLL overrides for the " + toString(plan.role) +
                   " role require a safe explicit .exe basename or relative path so the transactional Wine "
                   "AppDefaults router can scope them.";

    // 8-9: the executable rules of the effective scheme.
    const auto& rules = effectiveScheme.executableRules;
    // An arguments value blocks even when it is an empty list, because has_value() asks only
    // whether the rule sets it; the environment blocks only when it has entries.
    for (const auto& rule : rules)
        if (isLauncherOrHelper(rule.role) &&
            (rule.arguments.has_value() || !rule.environment.empty() || rule.workingDirectory.has_value()))
            return "The " + toString(rule.role) + " rule for " + rule.executable +
                   " contains process-specific arguments, environment or working directory that Wine AppDefaults "
                   "cannot scope.";
    // Arguments and environment are not refused for the Steam client, in contrast to launchers and
    // helpers. DLL overrides pass when the rule's executable is a safe .exe path.
    for (const auto& rule : rules)
        if (rule.role == LaunchRole::steamClient &&
            (rule.workingDirectory.has_value() || !rule.requiredServices.empty() ||
             (!rule.dllOverrides.empty() && !hasSafeAppDefaultsExecutable(rule.executable))))
            return "The Steam client rule for " + rule.executable +
                   " requests a working directory, service or per-executable DLL policy that the session launcher "
                   "cannot scope safely.";

    // 10: a direct start runs its children in the game's runtime.
    if (strategy == GameLaunchStrategy::directWithSteam) {
        const auto game = rolePlan(LaunchRole::game);
        // Without a game role there is no runtime to compare the children with.
        if (!game) return std::nullopt;
        for (const auto& plan : roles) {
            if (!isLauncherOrHelper(plan.role)) continue;
            // Automatic on either side is compatible with anything; only two different explicit
            // runtimes block.
            if (plan.runtime != game->runtime && plan.runtime != RuntimePreference::automatic &&
                game->runtime != RuntimePreference::automatic)
                return "The " + toString(plan.role) + " role requests " + toString(plan.runtime) +
                       ", but a child of the direct game runs in the game's " + toString(game->runtime) +
                       " Wine runtime. AppDefaults can route DLLs, not a second Wine runtime.";
        }
        // Ends the direct case, so the Steam applaunch checks below do not apply to it.
        return std::nullopt;
    }

    // 11-15: Steam applaunch runs everything inside the client's session.
    for (const auto& rule : rules)
        if (rule.role == LaunchRole::game && (!rule.environment.empty() || rule.workingDirectory.has_value()))
            return "The game rule for " + rule.executable +
                   " contains process-specific environment or working directory that Steam applaunch and Wine "
                   "AppDefaults cannot scope to the game process.";

    // The client is the reference for the remaining checks; without one they are skipped.
    const auto client = rolePlan(LaunchRole::steamClient);
    if (!client) return std::nullopt;

    // Stricter than the direct case: automatic is no wildcard here, so an automatic client and a
    // crossOverDerived role are a conflict.
    for (const auto& plan : roles)
        if (plan.role != LaunchRole::steamClient && plan.runtime != client->runtime)
            return "Steam applaunch runs the " + toString(plan.role) + " role inside the client's " +
                   toString(client->runtime) + " Wine session, but the role requests " + toString(plan.runtime) +
                   ". One wineserver session cannot mix runtime families.";

    // A role with the client's own stack needs no routing and passes without a path. A dxvk role
    // under a dxmt client needs one.
    for (const auto& plan : roles)
        if (plan.role != LaunchRole::steamClient && plan.graphicsStack != client->graphicsStack &&
            isRoutedNativeStack(plan.graphicsStack) && !hasSafeAppDefaultsExecutable(plan.executable))
            return "Steam applaunch can route " + toString(plan.graphicsStack) + " to the " + toString(plan.role) +
                   " role only when it has a safe explicit .exe basename or relative path for transactional Wine "
                   "AppDefaults.";

    // These pairs are refused even with a usable .exe path. Other differing stacks pass: a wineD3D
    // role under a dxvk client is caught neither here nor by the check above.
    for (const auto& plan : roles)
        if (plan.role != LaunchRole::steamClient && plan.graphicsStack != client->graphicsStack &&
            (plan.graphicsStack == GraphicsStack::softwareCEF ||
             (plan.graphicsStack == GraphicsStack::moltenVK && client->graphicsStack == GraphicsStack::d3dMetalUser)))
            return "Steam applaunch cannot route " + toString(plan.graphicsStack) + " to the " + toString(plan.role) +
                   " role while the client uses " + toString(client->graphicsStack) + ".";

    return std::nullopt;
}

// The key names must match those read in from_json, which requires all seven.
void to_json(json& out, const LaunchPlan& plan) {
    out = json::object();
    out["steamAppID"] = plan.steamAppID;
    out["title"] = plan.title;
    out["strategy"] = toString(plan.strategy);
    out["recommendedScheme"] = plan.recommendedScheme;
    out["effectiveScheme"] = plan.effectiveScheme;
    out["dependencies"] = plan.dependencies;
    out["roles"] = plan.roles;
}

void from_json(const json& in, LaunchPlan& plan) {
    // The empty key stands for the top level, where no key name exists to put in the error.
    expectObject(in, "");
    // Decoded into a local plan and moved over at the end, so a missing or mistyped field throws
    // and leaves the caller's plan unchanged.
    LaunchPlan out;
    out.steamAppID = asInt64(requiredValue(in, "steamAppID"), "steamAppID");
    out.title = asString(requiredValue(in, "title"), "title");
    out.strategy = asId<GameLaunchStrategy>(requiredValue(in, "strategy"), "strategy");
    out.recommendedScheme = asRecord<CompatibilityScheme>(requiredValue(in, "recommendedScheme"), "recommendedScheme");
    out.effectiveScheme = asRecord<CompatibilityScheme>(requiredValue(in, "effectiveScheme"), "effectiveScheme");
    out.dependencies = asRecordList<CompatibilityDependency>(requiredValue(in, "dependencies"), "dependencies");
    out.roles = asRecordList<LaunchRolePlan>(requiredValue(in, "roles"), "roles");
    plan = std::move(out);
}

} // namespace kw
