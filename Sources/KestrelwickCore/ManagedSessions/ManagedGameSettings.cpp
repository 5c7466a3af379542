/*
 * Keeps per-game compatibility overrides for games that a launcher owns, and turns them into
 * launch plans and commands. Saving and launching share one path: context() rereads the launcher
 * record and rescans the installed games, resolve() merges the built-in profile with an override
 * and adds the launcher's own processes, and validateRendererSelection() checks the renderers
 * against the executables. save() writes JSON once those steps have passed, while the
 * command-building resolve() runs them on the stored override and then extends the launcher's
 * command. Nothing is cached between calls, and a failed check is thrown as an exception carrying
 * text for the user.
 */
#include "ManagedSessions/ManagedGameSettings.hpp"

#include "Compatibility/CompatibilityResolver.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/UUID.hpp"
#include "Foundation/WindowsExecutableHeader.hpp"
#include "GameExecutables/D3DMetalExecutableCompatibility.hpp"
#include "GameExecutables/GraphicsStackArchitecture.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsRendererCompatibility.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Launchers/LauncherKind.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Wine/WineRuntimeCapabilityProbe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace kw {

namespace fs = std::filesystem;

// The plan-building resolve() refuses a plan if a role, the launcher's own included, uses a stack
// outside this list.
std::vector<GraphicsStack> ManagedGameSettingsContext::supportedGraphicsStacks() const {
    return {GraphicsStack::dxmt, GraphicsStack::d3dMetalUser, GraphicsStack::dxvk,
            GraphicsStack::vkd3d, GraphicsStack::wineD3D,      GraphicsStack::moltenVK};
}

namespace ManagedGameSettings {

namespace {

// Being noreturn lets canonicalID() end in a call to it without a return value, and lets callers
// dereference an optional right after the check that refuses.
[[noreturn]] void refuse(const std::string& text) { throw LauncherWorkspaceError::message(text); }

const char* noD3DMetalRouting = "This launcher's installed Wine runtime does not support per-game Apple D3DMetal routing. "
                                "Importing GPTK alone cannot add that support.";

// Executables are matched by bare file name without regard to case, so "C:\Games\Foo.EXE" and
// "foo.exe" count as the same program.
std::string lowerName(const std::string& path) { return unicode::lowercased(executableFileName(path)); }

// lstat examines the entry itself, where stat would follow the link and report its target. A path
// that does not exist yields false, so a first save is not blocked.
bool isLink(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Both the id and the executable must match. A game whose executable has moved since the caller
// read it therefore counts as not found, and the caller has to reload it. The returned copy comes
// from the scan, not from the argument.
std::optional<LauncherGame> scannedGame(const LauncherGameDiscoverySnapshot& snapshot, const LauncherGame& game) {
    for (const auto& found : snapshot.games)
        if (found.id == game.id && found.executable == game.executable) return found;
    return std::nullopt;
}

// Builds the fixed plan for one of the launcher's own processes. The executable is always set,
// which the callers of publisherRoles() rely on when they dereference it unchecked, and the
// managed runtime passes the runtime check in resolve().
LaunchRolePlan publisherRole(const std::string& executable, LaunchRole role, GraphicsStack stack) {
    LaunchRolePlan plan;
    plan.role = role;
    plan.executable = executable;
    plan.graphicsAPI = GraphicsAPI::automatic;
    plan.graphicsStack = stack;
    plan.syncMode = SyncMode::automatic;
    plan.runtime = RuntimePreference::managed;
    plan.windowsVersion = WindowsVersion::windows10;
    plan.rayTracing = RayTracingMode::disabled;
    plan.moltenVK = MoltenVKSelection::automatic();
    return plan;
}

// Assignment makes the overlay win on a shared key; map::insert would keep the old value instead.
void mergeInto(std::map<std::string, std::string>& environment, const std::map<std::string, std::string>& overlay) {
    for (const auto& [key, value] : overlay) environment[key] = value;
}

// The upper-case canonical form of a UUID; anything else is no name for a settings file.
std::string canonicalID(const std::string& id) {
    // The id becomes a file name, so text such as "../other" has to stop here. The canonical form
    // also gives one file per game whatever the letter case of the id.
    if (auto canonical = canonicalUUIDString(id)) return *canonical;
    refuse(LauncherWorkspace::leavesEnvironmentMessage);
}

} // namespace

// Backslashes are turned into slashes first, so mixed paths work: "Games\Foo/bar.exe" gives
// "bar.exe". A name without a separator comes back whole, and a path ending in one gives an empty
// string.
std::string executableFileName(const std::string& path) {
    std::string text = path;
    std::replace(text.begin(), text.end(), '\\', '/');
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The path depends on the bottle and the game id alone, which is why the launcher entry is
// unnamed. Whether the file belongs to that launcher is decided in storedOverride(), from the ids
// inside it.
fs::path location(const LauncherGame& game, const LauncherEntry&, const Bottle& bottle) {
    const auto id = canonicalID(game.id);
    const fs::path folder = bottle.prefix / folderName;
    const fs::path file = folder / (id + ".json");
    // The folder is tested as well as the file, because a linked folder would carry an
    // ordinary-looking file name out of the bottle.
    for (const auto& item : {folder, file}) {
        LauncherWorkspace::checked(item, bottle.prefix);
        if (isLink(item)) refuse("Game settings cannot be stored in a symbolic link.");
    }
    return file;
}

// Separates "nothing saved" from "saved but unusable". A missing file gives the empty override,
// while a wrong file type, an oversized file, malformed JSON or foreign ids throw, so damaged
// settings are not silently treated as defaults.
CompatibilityUserOverride storedOverride(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle) {
    const fs::path file = location(game, entry, bottle);
    std::error_code error;
    // symlink_status does not follow links, so a link put here after location() looked is still
    // seen as a link and fails the regular-file test below.
    const auto status = fs::symlink_status(file, error);
    if (error || !fs::exists(status)) return CompatibilityUserOverride::none;
    const std::string unreadable = "The saved game settings are unreadable. No settings were changed.";
    if (!fs::is_regular_file(status)) refuse(unreadable);
    const auto size = fs::file_size(file, error);
    // A file of exactly 1,048,576 bytes passes and one byte more is refused. The same limit goes
    // to the reader, since the file can grow in between.
    if (error || size > fileLimitBytes) refuse(unreadable);
    std::optional<std::string> bytes;
    try {
        bytes = LibraryMetadataReader::data(file, fileLimitBytes, bottle.prefix);
    } catch (const LibraryMetadataReader::Failure&) {
        refuse(unreadable); // replaced by another kind of file or grown since the size was read
    }
    // The reader can also come back without data; that is treated like a file that was never
    // there.
    if (!bytes) return CompatibilityUserOverride::none;

    const Record record = Record::decode(*bytes);
    // Ids are compared in canonical form, so letter case does not matter. The separate tests for a
    // valid id are needed because two empty optionals compare equal: without them, two malformed
    // ids would pass as a match.
    if (record.version != 1 || !canonicalUUIDString(record.launcherID) ||
        canonicalUUIDString(record.launcherID) != canonicalUUIDString(entry.id) || !canonicalUUIDString(record.gameID) ||
        canonicalUUIDString(record.gameID) != canonicalUUIDString(game.id))
        refuse("The saved settings belong to another game or a newer version of Halvorn.");
    return record.settings;
}

Record Record::decode(std::string_view text) {
    using namespace jsoncoding;
    const json document = parseDocument(text);
    expectObject(document, "");
    Record record;
    // Any 32-bit version number decodes. Turning away versions other than 1 is left to
    // storedOverride(), which can word the refusal for the user.
    record.version = static_cast<int>(asInt32(requiredValue(document, "version"), "version"));
    record.launcherID = requiredString(document, "launcherID");
    record.gameID = requiredString(document, "gameID");
    record.settings = requiredRecord<CompatibilityUserOverride>(document, "settings");
    return record;
}

// A plain read of the stored file through a default workspace. It does not rescan the games or
// validate the launcher record as context() does.
CompatibilityUserOverride override(const LauncherGame& game, const LauncherEntry& entry) {
    const LauncherWorkspace workspace;
    return storedOverride(game, entry, workspace.bottle(entry));
}

// Builds the profile that an override is applied to. It carries exactly one game rule, naming the
// game's own executable, because resolve() refuses a plan without exactly one matching game role.
CompatProfile profile(const LauncherGame& game, const LauncherEntry& entry, const std::optional<WineRuntime>& runtime) {
    const std::string file = executableFileName(game.executable);
    // The launcher kind is tested along with the file name, so an "Overwatch.exe" under another
    // launcher gets the general defaults.
    const bool overwatch = entry.kind == LauncherKind::battlenet && unicode::lowercased(file) == "overwatch.exe";
    const GraphicsAPI api = overwatch ? GraphicsAPI::direct3D11 : GraphicsAPI::automatic;
    // Overwatch asks for the Direct3D 11 default with DXVK passed in; other games leave the API
    // automatic and pass the launcher's recorded graphics choice.
    const GraphicsStack stack = overwatch ? GraphicsRendererCompatibility::managedDefault(GraphicsAPI::direct3D11,
                                                                                          GraphicsStack::dxvk, runtime)
                                          : GraphicsRendererCompatibility::managedDefault(GraphicsAPI::automatic,
                                                                                          entry.graphics, runtime);
    CompatProfile out;
    out.steamAppID = 0;
    out.title = game.name;
    out.status = CompatProfile::Status::tweaksRequired;
    out.graphicsBackend = toString(stack);
    if (overwatch) out.requiresMicrophone = true;
    out.directExe = file;
    // The profile uses the Steam strategy with app id 0. The plan-building resolve() drops any
    // steamClient role that results, as the publisher's launcher takes that place.
    out.launchStrategy = "steam";
    CompatibilityScheme scheme(api, stack, SyncMode::automatic, RuntimePreference::managed, WindowsVersion::windows10,
                               RayTracingMode::automatic, MoltenVKSelection::automatic(), false, false,
                               KeyboardInputMode::currentLayout);
    ExecutableRule rule;
    rule.executable = file;
    rule.role = LaunchRole::game;
    scheme.executableRules = {rule};
    out.compatibilityScheme = scheme;
    return out;
}

// Lists the launcher's own processes, which run beside the game and need renderers of their own.
// The client gets the chosen renderer, while the listed helpers stay on WineD3D whatever that
// choice is.
std::vector<LaunchRolePlan> publisherRoles(const LauncherEntry& entry, const ManagedGameSettingsServices& services) {
    // Precedence runs from the user's explicit client override, through the automatic choice when
    // that service is supplied, to the graphics value in the record.
    const GraphicsStack renderer = entry.clientGraphicsOverride
                                       ? *entry.clientGraphicsOverride
                                       : (services.automaticStack ? services.automaticStack(entry) : entry.graphics);
    const std::optional<std::string> client =
        entry.executable ? std::optional(executableFileName(*entry.executable)) : std::nullopt;
    switch (entry.kind) {
    case LauncherKind::epic:
        return {publisherRole(client.value_or("EpicGamesLauncher.exe"), LaunchRole::launcher, renderer),
                publisherRole("EpicWebHelper.exe", LaunchRole::helper, GraphicsStack::wineD3D)};
    case LauncherKind::battlenet:
        return {publisherRole("Battle.net.exe", LaunchRole::launcher, renderer),
                publisherRole("Battle.net Launcher.exe", LaunchRole::launcher, renderer),
                publisherRole("BlizzardBrowser.exe", LaunchRole::helper, GraphicsStack::wineD3D),
                publisherRole("Agent.exe", LaunchRole::helper, GraphicsStack::wineD3D),
                publisherRole("CrashMailer_64.exe", LaunchRole::helper, GraphicsStack::wineD3D)};
    default:
        // Other launchers contribute their client alone, or no role at all when the record names
        // no executable.
        if (client) return {publisherRole(*client, LaunchRole::launcher, renderer)};
        return {};
    }
}

// Gathers everything a decision needs from current state. The caller's game and entry serve to
// identify what is meant; the result holds the scanned game and the reread record instead, so
// stale fields in the arguments do not reach the plan.
ManagedGameSettingsContext context(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                                   const LauncherWorkspace& workspace, const ManagedGameSettingsServices& services) {
    workspace.validateRoot();
    const LauncherEntry record = workspace.entry(entry.id);
    if (record.id != entry.id) refuse("The launcher identity does not match.");
    workspace.validate(record);
    const Bottle own = workspace.bottle(record);
    // Prefixes are standardized before comparison, so two spellings of one folder are not mistaken
    // for different environments.
    if (own.name != bottle.name || standardized(own.prefix) != standardized(bottle.prefix))
        refuse("This game belongs to a different launcher environment.");
    if (!services.operations) refuse("This game's installation changed. Reopen its settings from the library.");
    const auto snapshot = services.operations->scanInstalledGames(workspace, record);
    const auto scanned = scannedGame(snapshot, game);
    // A scan that met problems may have missed the game because of them, so its first issue is
    // shown in place of the general message.
    if (!scanned)
        refuse(snapshot.issues.empty() ? "This game's installation changed. Reopen its settings from the library."
                                       : snapshot.issues.front());
    const WineRuntime runtime = workspace.boundRuntime(bottle);
    // The returned path is not used; the call is made for the check on the scanned executable.
    workspace.executableURL(scanned->executable, record);
    // A game that opens inside its launcher has no process of its own to attach a rule to, so
    // settings need a concrete .exe. The suffix test accepts "GAME.EXE" too.
    if (scanned->opensInLauncher || !asciiHasSuffixIgnoringCase(scanned->executable, ".exe"))
        refuse("Choose this game's executable before changing its compatibility settings.");
    // The values are matched to the struct's fields by position, so reordering the fields of
    // ManagedGameSettingsContext means reordering this list.
    return {*scanned, record, bottle, runtime, profile(*scanned, record, runtime), storedOverride(*scanned, record, bottle)};
}

// Produces the combined plan of game and launcher roles, or throws with the first rule it breaks.
// It writes nothing, so save() can use it to test an override before touching the disk.
LaunchPlan resolve(const ManagedGameSettingsContext& context, const CompatibilityUserOverride& override,
                   const ManagedGameSettingsServices& services) {
    const LaunchPlan resolved = CompatibilityResolver::resolve(context.profile, override);
    std::vector<LaunchRolePlan> kept;
    for (const auto& role : resolved.roles)
        if (role.role != LaunchRole::steamClient) kept.push_back(role);

    const std::string wanted = lowerName(context.game.executable);
    const auto games = std::count_if(kept.begin(), kept.end(), [](const auto& r) { return r.role == LaunchRole::game; });
    const auto game = std::find_if(kept.begin(), kept.end(), [](const auto& r) { return r.role == LaunchRole::game; });
    // The count is tested first, and that protects the dereference: with no game role, find_if
    // returns end(). Two game roles are refused as well, since the plan could not say which one
    // describes this game.
    if (games != 1 || !game->executable || lowerName(*game->executable) != wanted)
        refuse("The game rule must target this installed game's executable.");
    if (resolved.effectiveScheme.keyboardInputMode == KeyboardInputMode::usPhysical)
        refuse("Automatic keyboard-layout switching is not available for publisher-launched games yet.");

    const auto publishers = publisherRoles(context.entry, services);
    std::set<std::string> publisherNames;
    for (const auto& role : publishers) publisherNames.insert(unicode::lowercased(*role.executable));
    // An override may not carry a rule for a launcher process. With Epic, for example, a rule for
    // "epicwebhelper.exe" matches "EpicWebHelper.exe" after lowercasing and is refused. The test
    // must run before the launcher's roles are appended, or they would collide with themselves.
    for (const auto& role : kept)
        if (role.executable && publisherNames.count(lowerName(*role.executable)))
            refuse(title(context.entry.kind) + "'s browser settings are managed separately from the game.");

    LaunchPlan plan;
    plan.steamAppID = 0;
    plan.title = context.game.name;
    plan.strategy = GameLaunchStrategy::steamAppLaunch;
    plan.recommendedScheme = resolved.recommendedScheme;
    plan.effectiveScheme = resolved.effectiveScheme;
    plan.dependencies = resolved.dependencies;
    plan.roles = kept;
    plan.roles.insert(plan.roles.end(), publishers.begin(), publishers.end());

    const auto selectable = context.supportedGraphicsStacks();
    // Both loops run over the combined list, so a client renderer chosen outside the game's
    // settings can also cause a refusal here.
    for (const auto& role : plan.roles)
        if (role.runtime != RuntimePreference::automatic && role.runtime != RuntimePreference::managed)
            refuse("This game uses its launcher's installed runtime. Changing runtime families requires a separate "
                   "environment.");
    for (const auto& role : plan.roles)
        if (std::find(selectable.begin(), selectable.end(), role.graphicsStack) == selectable.end())
            refuse("This graphics component is not supported by the launcher's installed runtime.");
    if (auto blocker = plan.executionBlocker(context.runtime)) refuse(*blocker);
    // The dereference below relies on the earlier test that exactly one game role was kept.
    const auto gameRole = plan.rolePlan(LaunchRole::game);
    // The routing result is not kept; the command-building resolve() derives it again from the
    // finished plan. Running it here means that an exception from it stops a save as well as a
    // launch.
    GraphicsExecutableRouter::derive(plan, gameRole->graphicsStack,
                                     context.entry.executable ? std::optional(executableFileName(*context.entry.executable))
                                                              : std::nullopt);
    return plan;
}

// Checks a resolved plan against what is installed, from general to specific: each distinct
// renderer, then the game's architecture, then the stricter demands of Apple D3DMetal. It returns
// nothing; a failure is thrown.
void validateRendererSelection(const LaunchPlan& plan, const ManagedGameSettingsContext& context,
                               const ManagedGameSettingsServices& services) {
    std::set<std::string> checked;
    for (const auto& role : plan.roles) {
        // Roles sharing a stack and a MoltenVK choice need one check between them. Battle.net's
        // three WineD3D helpers, for instance, produce the same key, so the second and third are
        // skipped.
        const std::string key = toString(role.graphicsStack) + ":" + toString(role.moltenVK.source) + ":" +
                                role.moltenVK.version.value_or("auto");
        if (!checked.insert(key).second) continue;
        if (auto reason = GraphicsRendererCompatibility::installedIncompatibilityReason(role.graphicsStack, role.moltenVK))
            throw GraphicsStackSessionPlanError::incompatibleRenderer(*reason);
    }
    // D3DMetal is left out because the game's executable goes through its own validation at the
    // end of this method.
    for (const auto& role : plan.roles)
        if (role.role == LaunchRole::game && role.graphicsStack != GraphicsStack::d3dMetalUser)
            if (auto reason = architectureRefusal(role.graphicsStack, context)) refuse(*reason);
    // The pointers refer into plan.roles, which stays unchanged for the length of this call.
    std::vector<const LaunchRolePlan*> d3dMetal;
    for (const auto& role : plan.roles)
        if (role.graphicsStack == GraphicsStack::d3dMetalUser) d3dMetal.push_back(&role);
    if (d3dMetal.empty()) return;

    std::set<std::string> publisherNames;
    for (const auto& role : publisherRoles(context.entry, services)) publisherNames.insert(unicode::lowercased(*role.executable));
    const auto isPublisher = [&](const LaunchRolePlan& role) {
        return publisherNames.count(unicode::lowercased(role.executable.value_or("")));
    };
    std::vector<fs::path> executables;
    bool publisherAdded = false;
    for (const auto* role : d3dMetal) {
        // Battle.net has two launcher roles, but the service returns the launcher's executables as
        // one set, so the flag keeps them from being added twice.
        if (role->role == LaunchRole::launcher && isPublisher(*role) && !publisherAdded) {
            publisherAdded = true;
            if (!services.d3dMetalPublisherExecutables) refuse(noD3DMetalRouting);
            const auto found = services.d3dMetalPublisherExecutables(context.entry, context.bottle);
            executables.insert(executables.end(), found.begin(), found.end());
        }
    }
    for (const auto* role : d3dMetal) {
        // Launcher roles were covered by the loop above. What remains is either the game, whose
        // file is known, or a rule with just a name and no verified file behind it, which is
        // refused.
        if (role->role == LaunchRole::launcher && isPublisher(*role)) continue;
        if (role->role == LaunchRole::game) {
            executables.push_back(D3DMetalExecutableCompatibility::checkedExecutable(context.game.executable, context.bottle));
            continue;
        }
        refuse("Apple graphics need a verified installed executable for each process. The " +
               role->executable.value_or("helper") +
               " rule does not identify one; choose another renderer for that helper.");
    }
    // The runtime must be able to load D3DMetal before the collected executables are worth
    // validating; they are then checked together.
    if (!WineRuntimeCapabilityProbe::inspect(context.runtime).supportsD3DMetalLoader) refuse(noD3DMetalRouting);
    D3DMetalExecutableCompatibility::validate(executables);
}

std::optional<std::string> architectureRefusal(GraphicsStack stack, const ManagedGameSettingsContext& context) {
    // This branch sits outside the try block, so a failure to find or read the game's file reaches
    // the caller as an exception instead of becoming "no refusal".
    if (stack == GraphicsStack::d3dMetalUser)
        return GraphicsStackArchitecture::refusal(
            stack, D3DMetalExecutableCompatibility::checkedExecutable(context.game.executable, context.bottle));
    // A game whose file is not there (yet, or any longer), lies outside drive_c or is no Windows
    // program is refused by its start, which names it; only Apple D3DMetal's route is refused for
    // any doubt.
    try {
        const auto executable = D3DMetalExecutableCompatibility::checkedExecutable(context.game.executable, context.bottle);
        std::error_code error;
        if (!fs::is_regular_file(executable, error)) return std::nullopt;
        return GraphicsStackArchitecture::refusal(stack, executable);
    } catch (const WindowsExecutableHeader::Failure&) {
        return std::nullopt;
    } catch (const LauncherWorkspaceError&) {
        return std::nullopt;
    }
}

// Gives the answer as text instead of an exception: an empty optional means the game can use
// D3DMetal, and a thrown error becomes its message. It looks at the game's executable and the
// runtime, not at the launcher's own executables, which validateRendererSelection() adds.
std::optional<std::string> d3dMetalUnavailabilityReason(const ManagedGameSettingsContext& context) {
    try {
        const auto executable = D3DMetalExecutableCompatibility::checkedExecutable(context.game.executable, context.bottle);
        if (!WineRuntimeCapabilityProbe::inspect(context.runtime).supportsD3DMetalLoader) return std::string(noD3DMetalRouting);
        D3DMetalExecutableCompatibility::validate(executable);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// Everything that can refuse the override runs before the first write, so a refused save leaves
// the previous settings in place.
void save(const CompatibilityUserOverride& override, const LauncherGame& game, const LauncherEntry& entry,
          const LauncherWorkspace& workspace, const ManagedGameSettingsServices& services) {
    // The checks and the write share one mutation, so the state that was checked is the state the
    // file is written for.
    workspace.withMutation([&](const WorkspaceLock&) {
        const Bottle bottle = workspace.bottle(entry);
        const auto current = context(game, entry, bottle, workspace, services);
        const auto plan = resolve(current, override, services);
        validateRendererSelection(plan, current, services);
        // Called for its link and boundary checks, which have to pass before the folder is
        // created.
        location(current.game, current.entry, bottle);
        storedOverride(current.game, current.entry, bottle); // a foreign or damaged file blocks the save
        StepBoundary::reach("game-settings.checked");
        files::createFolders(bottle.prefix / folderName);
        StepBoundary::reach("game-settings.folder");
        // The path is checked again because the folder may have just come into being or been
        // replaced since the first look.
        const fs::path file = location(current.game, current.entry, bottle);
        nlohmann::json record = nlohmann::json::object();
        record["version"] = 1;
        // The ids come from the reread record and the fresh scan. They are stored as they stand,
        // and storedOverride() canonicalizes both sides when it compares them.
        record["launcherID"] = current.entry.id;
        record["gameID"] = current.game.id;
        record["settings"] = override;
        writeFileAtomically(file, record.dump());
        StepBoundary::reach("game-settings.written");
    });
}

// Turns the launcher's command into one that also carries the game's settings. The saved override
// goes through the same checks as in save(), since the runtime, the renderers or the game may have
// changed after it was stored.
CustomCommandSpec resolve(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                          const CustomCommandSpec& baseCommand, const LauncherWorkspace& workspace,
                          const ManagedGameSettingsServices& services) {
    // Such a game has no executable of its own to configure, so the launcher's command is returned
    // untouched.
    if (game.opensInLauncher) return baseCommand;
    const auto current = context(game, entry, bottle, workspace, services);
    const auto plan = resolve(current, current.override, services);
    validateRendererSelection(plan, current, services);
    const auto gameRole = plan.rolePlan(LaunchRole::game);
    if (!gameRole) refuse("The game's compatibility plan is incomplete.");

    CustomCommandSpec command = baseCommand;
    command.graphicsStack = gameRole->graphicsStack;
    command.moltenVK = gameRole->moltenVK;
    command.managedLaunchPlan = plan;
    command.executableRoutingPlan = GraphicsExecutableRouter::derive(
        plan, gameRole->graphicsStack,
        entry.executable ? std::optional(executableFileName(*entry.executable)) : std::nullopt);
    // Arguments can be added only if this command starts the game itself. If it starts the
    // launcher, they would reach the wrong program, so a game role with arguments is refused,
    // while one without simply continues.
    if (gameRole->executable &&
        unicode::lowercased(*gameRole->executable) == unicode::lowercased(command.executable.filename().string()))
        command.arguments.insert(command.arguments.end(), gameRole->arguments.begin(), gameRole->arguments.end());
    else if (!gameRole->arguments.empty())
        refuse("Set game launch arguments inside the publisher launcher for this game.");
    // Order decides who wins: the game's values replace those of the base command, and for
    // Battle.net the publisher's values then replace both.
    mergeInto(command.environment, gameRole->wineEnvironment());
    if (entry.kind == LauncherKind::battlenet && services.clientEnvironment)
        mergeInto(command.environment, services.clientEnvironment(LauncherKind::battlenet, command.executable));
    return command;
}

} // namespace ManagedGameSettings

} // namespace kw
