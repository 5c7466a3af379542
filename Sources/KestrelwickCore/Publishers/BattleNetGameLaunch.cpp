/*
 * Builds the start command of a Battle.net bottle. command checks the entry and the client's file
 * name, adds the game request when a game is asked for, and takes the client's flags and
 * environment from BattleNetCompatibility. When the scan lists the product "pro", it settles on
 * one graphics stack, builds graphicsPlan from it and has the router derive the routes the command
 * carries. The plan is only the router's input there and is not kept in the result.
 */
#include "Publishers/BattleNetGameLaunch.hpp"

#include "Foundation/UnicodeText.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsRendererCompatibility.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Publishers/BattleNetCompatibility.hpp"

#include <algorithm>

namespace kw::BattleNetGameLaunch {

namespace {

LaunchRolePlan role(const std::string& executable, LaunchRole kind, GraphicsStack stack) {
    LaunchRolePlan plan;
    plan.role = kind;
    plan.executable = executable;
    plan.graphicsAPI = GraphicsAPI::direct3D11;
    plan.graphicsStack = stack;
    plan.syncMode = SyncMode::automatic;
    plan.runtime = RuntimePreference::managed;
    plan.windowsVersion = WindowsVersion::windows10;
    plan.rayTracing = RayTracingMode::disabled;
    plan.moltenVK = MoltenVKSelection::automatic();
    return plan;
}

} // namespace

LaunchPlan graphicsPlan(GraphicsStack stack) {
    LaunchPlan plan;
    plan.steamAppID = 2357570;
    plan.title = "Overwatch (Battle.net)";
    plan.strategy = GameLaunchStrategy::steamAppLaunch;
    const CompatibilityScheme scheme(GraphicsAPI::direct3D11, stack, SyncMode::automatic, defaultRuntimePreference(stack),
                                     WindowsVersion::windows10, RayTracingMode::automatic,
                                     MoltenVKSelection::automatic(), false, false, KeyboardInputMode::currentLayout);
    plan.recommendedScheme = scheme;
    plan.effectiveScheme = scheme;
    // The helpers ignore the stack argument; only the game role added after them follows it.
    for (const char* helper :
         {"Battle.net.exe", "Battle.net Launcher.exe", "BlizzardBrowser.exe", "Agent.exe", "CrashMailer_64.exe"})
        plan.roles.push_back(role(helper, LaunchRole::helper, GraphicsStack::wineD3D));
    plan.roles.push_back(role("Overwatch.exe", LaunchRole::game, stack));
    return plan;
}

CustomCommandSpec command(const LauncherEntry& entry, const Bottle& bottle, const std::filesystem::path& client,
                          const std::vector<BattleNetLibrary::Installation>& installations,
                          const std::optional<BattleNetLibrary::Installation>& requested,
                          const std::optional<WineRuntime>& runtime,
                          const std::optional<GraphicsStack>& preparedGraphicsStack) {
    // These are the two names BattleNetCompatibility tests for, so past this check clientArguments
    // and clientEnvironment both take their client branch. The two lists must stay in step.
    const std::string clientName = unicode::lowercased(client.filename().string());
    if (entry.kind != LauncherKind::battlenet || (clientName != "battle.net.exe" && clientName != "battle.net launcher.exe"))
        throw LauncherWorkspaceError::message("Choose Battle.net's launcher executable first.");

    std::vector<std::string> options = entry.arguments;
    if (requested) {
        // The request must equal a record of the current scan, so a choice kept from an earlier
        // scan is refused once no such record is left.
        const bool current = std::find(installations.begin(), installations.end(), *requested) != installations.end();
        if (!current || requested->product != "pro" || requested->launchCode != "Pro")
            throw LauncherWorkspaceError::message("Overwatch is no longer installed in this Battle.net environment.");
        for (const auto& option : options) {
            // "--EXEC=x" is refused and "--execute" is not. Without a requested game this loop
            // does not run, and a custom --exec stays.
            const std::string lowered = unicode::lowercased(option);
            if (lowered == "--exec" || lowered.starts_with("--exec="))
                throw LauncherWorkspaceError::message(
                    "Remove the custom --exec option from Battle.net's launch options before choosing a game in "
                    "Halvorn.");
        }
        // Placed first so that it precedes any "--" in the entry's arguments. With the entry
        // arguments "--disable-gpu" and "--lang=de", the client gets its three flags, then the
        // game request, then "--lang=de".
        options.insert(options.begin(), gameRequestArgument);
    }

    CustomCommandSpec spec(bottle.name, client,
                           BattleNetCompatibility::clientArguments(LauncherKind::battlenet, client, options),
                           BattleNetCompatibility::clientEnvironment(LauncherKind::battlenet, client), entry.graphics,
                           MoltenVKSelection::automatic(), true);
    // Being installed decides, not being requested: a plain start of the client carries the game's
    // routes too.
    const bool overwatchInstalled = std::any_of(installations.begin(), installations.end(),
                                                [](const auto& installation) { return installation.product == "pro"; });
    if (!overwatchInstalled) return spec;

    // A stack already prepared for this start wins over the managed default, which is asked for
    // only without one.
    const GraphicsStack stack = preparedGraphicsStack
                                    ? *preparedGraphicsStack
                                    : GraphicsRendererCompatibility::managedDefault(GraphicsAPI::direct3D11,
                                                                                    GraphicsStack::dxvk, runtime);
    spec.graphicsStack = stack;
    const LaunchPlan plan = graphicsPlan(stack);
    // Both route fields come from this one result and the same stack, so they agree with
    // spec.graphicsStack.
    const auto routing = GraphicsExecutableRouter::derive(plan, stack, std::nullopt);
    spec.launcherGraphicsRouteExecutables = GraphicsExecutableRouter::loaderRouteExecutables(plan, routing, std::nullopt);
    spec.executableRoutingPlan = routing;
    return spec;
}

} // namespace kw::BattleNetGameLaunch
