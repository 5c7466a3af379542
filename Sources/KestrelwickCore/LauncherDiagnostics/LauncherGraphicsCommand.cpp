/*
 * Merges the graphics choices saved for a launcher's games into the command that starts its
 * client, so that one launch covers them all. applying asks the services for each game's override
 * and resolved plan, collects roles, dependencies and session variables, and rebuilds a copy of
 * the command around the resulting LaunchPlan. Games that contradict each other end in refuse,
 * which throws, so the caller gets either a full merge or none. managedGameGraphicsServices
 * supplies those services from the managed game settings.
 */
#include "LauncherDiagnostics/LauncherGraphicsCommand.hpp"

#include "Foundation/AsciiText.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "LauncherDiagnostics/PublisherClientRules.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Publishers/BattleNetCompatibility.hpp"
#include "Steam/EngineSwitcher.hpp"

#include <algorithm>

namespace kw::LauncherGraphicsCommand {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& text) { throw LauncherWorkspaceError::message(text); }

// The four fields tested here and in hasRendererChoice must stay the ones rendererOverride copies;
// a field tested but not copied would start a merge that then loses the choice.
bool isRendererRule(const ExecutableRule& rule) {
    return rule.graphicsAPI || rule.graphicsStack || rule.rayTracing || rule.moltenVK;
}

bool hasRendererChoice(const CompatibilityUserOverride& value) {
    if (value.graphicsAPI || value.graphicsStack || value.rayTracing || value.moltenVK) return true;
    return value.executableRules &&
           std::any_of(value.executableRules->begin(), value.executableRules->end(), isRendererRule);
}

// Takes the last non-empty path component in lower case. Backslashes are turned into slashes first
// because the path may be a Windows one, so "C:\Games\Foo\Bar.EXE" gives "bar.exe"; a trailing
// separator is passed over, and an empty text gives an empty name.
std::string gameExecutableName(const std::string& executable) {
    std::string text = executable;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) last = text.substr(start, end - start);
        start = end + 1;
    }
    return asciiLowercased(last);
}

// A missing name stays apart from an empty one, so in the merge two roles without an executable
// match each other but no named role.
std::optional<std::string> lowered(const std::optional<std::string>& executable) {
    if (!executable) return std::nullopt;
    return asciiLowercased(*executable);
}

// One reported issue refuses the whole scan, with all issues joined line by line, since a partial
// list could silently drop a game's choice. Games that open in the launcher are left out of the
// merge.
std::vector<LauncherGame> consideredGames(const LauncherEntry& entry, const LauncherGameGraphicsServices& services) {
    const auto snapshot = services.scanInstalledGames(entry);
    if (!snapshot.issues.empty()) {
        std::string text;
        for (std::size_t i = 0; i < snapshot.issues.size(); ++i) text += (i ? "\n" : "") + snapshot.issues[i];
        refuse(text);
    }
    std::vector<LauncherGame> out;
    for (const auto& game : snapshot.games)
        if (!game.opensInLauncher) out.push_back(game);
    return out;
}

} // namespace

// Each rule is rebuilt from its executable, role and renderer fields instead of being copied, so
// its other settings cannot slip into the merge.
CompatibilityUserOverride rendererOverride(const CompatibilityUserOverride& stored, const std::string& gameExecutable) {
    std::vector<ExecutableRule> rules;
    if (stored.executableRules)
        for (const auto& rule : *stored.executableRules) {
            if (!isRendererRule(rule)) continue;
            ExecutableRule reduced;
            reduced.executable = rule.executable;
            reduced.role = rule.role;
            reduced.graphicsAPI = rule.graphicsAPI;
            reduced.graphicsStack = rule.graphicsStack;
            reduced.rayTracing = rule.rayTracing;
            reduced.moltenVK = rule.moltenVK;
            rules.push_back(std::move(reduced));
        }
    // A stored list with only a helper's rule becomes two rules, the bare game rule and then the
    // helper's. The bare one sets no renderer field of its own.
    if (!rules.empty() && std::none_of(rules.begin(), rules.end(), [](const ExecutableRule& rule) {
            return rule.role == LaunchRole::game;
        })) {
        ExecutableRule bare;
        bare.executable = gameExecutable;
        bare.role = LaunchRole::game;
        rules.insert(rules.begin(), std::move(bare));
    }
    CompatibilityUserOverride out;
    out.graphicsAPI = stored.graphicsAPI;
    out.graphicsStack = stored.graphicsStack;
    out.rayTracing = stored.rayTracing;
    out.moltenVK = stored.moltenVK;
    // When no rule is left the member stays unset, which keeps "no rules" distinct from an empty
    // list.
    if (!rules.empty()) out.executableRules = std::move(rules);
    return out;
}

// The tests run from cheap to costly: the client's own choice, the settings folder, then the game
// scan, which may refuse. The first hit ends the search.
bool hasSavedChoices(const LauncherEntry& entry, const Bottle& bottle, const LauncherWorkspace& workspace,
                     const LauncherGameGraphicsServices& services) {
    (void)workspace;
    if (entry.clientGraphicsOverride) return true;
    const fs::path folder = LauncherWorkspace::checked(bottle.prefix / "halvorn-game-settings", bottle.prefix);
    std::error_code ec;
    // Only a definite "not found" skips the scan. symlink_status does not follow links, so a
    // dangling link counts as present, and other errors yield a different type and go on to the
    // games.
    if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return false;
    for (const auto& game : consideredGames(entry, services))
        if (hasRendererChoice(services.storedOverride(game, entry, bottle))) return true;
    return false;
}

CustomCommandSpec applying(const CustomCommandSpec& command, const LauncherEntry& entry, const Bottle& bottle,
                           const LauncherWorkspace& workspace, const LauncherGameGraphicsServices& services) {
    // Tested before anything is read. As the result below carries a launch plan too, applying a
    // second time returns it unchanged.
    if (command.managedLaunchPlan) return command;
    if (!hasSavedChoices(entry, bottle, workspace, services)) return command;

    const WineRuntime runtime = workspace.boundRuntime(bottle);
    const GraphicsStack clientStack = LauncherGraphicsSettings::effectiveStack(entry);
    LauncherGraphicsSettings::validateD3DMetalPublisher(entry, bottle);
    if (clientStack == GraphicsStack::d3dMetalUser)
        EngineSwitcher::validateBackendAvailable("d3dmetal-user", entry.name, runtime);

    std::map<std::string, std::string> sessionVariables;
    const auto games = consideredGames(entry, services);
    // Executables the command already routes for a game, in lower case to compare with
    // gameExecutableName's answer.
    std::vector<std::string> routedGames;
    if (command.executableRoutingPlan)
        for (const auto& route : command.executableRoutingPlan->routes)
            if (std::find(route.roles.begin(), route.roles.end(), LaunchRole::game) != route.roles.end())
                routedGames.push_back(asciiLowercased(route.executable));

    std::vector<LaunchRolePlan> merged;
    std::vector<CompatibilityDependency> dependencies;
    for (const auto& game : games) {
        const CompatibilityUserOverride stored = services.storedOverride(game, entry, bottle);
        const std::string executable = gameExecutableName(game.executable);
        CompatibilityUserOverride override;
        if (hasRendererChoice(stored)) {
            override = rendererOverride(stored, executable);
        } else {
            // A game without a saved choice joins only when the command already routes it. It is
            // then resolved with the command's stack, because the routing plan is derived anew
            // below and would otherwise lose that game.
            if (std::find(routedGames.begin(), routedGames.end(), executable) == routedGames.end()) continue;
            override.graphicsStack = command.graphicsStack;
        }
        const LaunchPlan plan = services.resolveGame(game, entry, bottle, workspace, override);

        for (const auto& dependency : plan.dependencies)
            if (std::find(dependencies.begin(), dependencies.end(), dependency) == dependencies.end())
                dependencies.push_back(dependency);
        for (const auto& role : plan.roles) {
            // Roles are matched by executable name without regard to letter case. If two games
            // both bring helper.exe, equal role plans collapse into one, while any difference
            // refuses the launch, as one name cannot carry two settings.
            const auto same = std::find_if(merged.begin(), merged.end(), [&](const LaunchRolePlan& other) {
                return lowered(other.executable) == lowered(role.executable);
            });
            if (same == merged.end())
                merged.push_back(role);
            else if (!(*same == role))
                refuse("These games need different settings for the same executable. Start the selected game from "
                       "Halvorn.");
            if (role.role != LaunchRole::game) continue;
            for (const auto& [name, value] : role.wineEnvironment()) {
                // DLL overrides stay out of the shared session, so games that differ only in them
                // can still be merged. The command's own value remains unless the publisher rules
                // replace it.
                if (asciiUppercased(name) == "WINEDLLOVERRIDES") continue;
                // emplace keeps the first value and points to it: two games that both ask for "1"
                // pass, but "1" and then "0" is refused.
                const auto [at, inserted] = sessionVariables.emplace(name, value);
                if (!inserted && at->second != value)
                    refuse("These games need different session settings. Start the selected game from Halvorn.");
            }
        }
    }
    // Reached when only the client has a graphics choice, or when no game contributed a role.
    if (merged.empty()) merged = services.publisherRoles(entry);

    // Later writes win: the command's variables, then the games', then the publisher's for this
    // client, which therefore have the last word.
    std::map<std::string, std::string> environment = command.environment;
    for (const auto& [name, value] : sessionVariables) environment[name] = value;
    for (const auto& [name, value] : services.publisherRules->clientEnvironment(entry.kind, command.executable))
        environment[name] = value;

    // The first game role in merge order sets the stack of the whole command. With a DXMT game
    // ahead of a D3DMetal one, native is DXMT and the other role keeps its own stack in the plan;
    // without a game role the client's stack stands.
    GraphicsStack native = clientStack;
    for (const auto& role : merged)
        if (role.role == LaunchRole::game) {
            native = role.graphicsStack;
            break;
        }

    LaunchPlan plan = LauncherGraphicsSettings::clientLaunchPlan(entry.name, native);
    plan.dependencies = std::move(dependencies);
    plan.roles = std::move(merged);
    // Checked only once the merged roles and dependencies are in place, so the blocker is judged
    // on the plan that will be launched.
    if (const auto blocker = plan.executionBlocker(runtime)) refuse(*blocker);

    CustomCommandSpec out = command;
    out.graphicsStack = native;
    out.environment = std::move(environment);
    out.executableRoutingPlan =
        GraphicsExecutableRouter::derive(plan, native, command.executable.filename().string());
    // The plan is moved last because derive above still reads it.
    out.managedLaunchPlan = std::move(plan);
    return out;
}

// The gaps in settings are filled before the lambdas capture it by value; a default set afterwards
// would not reach their copies. The scan also holds its own copy of the workspace, so the caller's
// may go away.
LauncherGameGraphicsServices managedGameGraphicsServices(const LauncherWorkspace& workspace,
                                                         ManagedGameSettingsServices settings) {
    if (!settings.automaticStack) settings.automaticStack = LauncherGraphicsSettings::automaticStack;
    if (!settings.d3dMetalPublisherExecutables)
        settings.d3dMetalPublisherExecutables = LauncherGraphicsSettings::d3dMetalPublisherExecutables;
    if (!settings.clientEnvironment) settings.clientEnvironment = BattleNetCompatibility::clientEnvironment;

    LauncherGameGraphicsServices services;
    services.scanInstalledGames = [workspace, operations = settings.operations](const LauncherEntry& entry) {
        // A missing operations member is refused when a scan is asked for, not when the services
        // are built, so a launch that never scans is unaffected.
        if (!operations) refuse("The environment's installed games cannot be read.");
        return operations->scanInstalledGames(workspace, entry);
    };
    services.storedOverride = [](const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle) {
        return ManagedGameSettings::storedOverride(game, entry, bottle);
    };
    // The workspace used here is the one handed to the call, not the one the scan captured.
    // Validation follows resolve because it judges the finished plan; if it throws, that game's
    // plan never reaches the merge.
    services.resolveGame = [settings](const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                                      const LauncherWorkspace& workspace, const CompatibilityUserOverride& override) {
        const auto context = ManagedGameSettings::context(game, entry, bottle, workspace, settings);
        LaunchPlan plan = ManagedGameSettings::resolve(context, override, settings);
        ManagedGameSettings::validateRendererSelection(plan, context, settings);
        return plan;
    };
    services.publisherRoles = [settings](const LauncherEntry& entry) {
        return ManagedGameSettings::publisherRoles(entry, settings);
    };
    return services;
}

} // namespace kw::LauncherGraphicsCommand
