// The main Steam client's graphics: its saved record, its verified engine, its picker and the
// client plan prepared in the main bottle before the client starts.

#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/StepBoundary.hpp"
#include "GameExecutables/D3DMetalExecutableCompatibility.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsActivation/GraphicsStackActivatorError.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Steam/SteamClientGraphicsPlan.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Wine/WineProcess.hpp"

#include <algorithm>
#include <mutex>

namespace kw::LauncherGraphicsSettings {

namespace fs = std::filesystem;

namespace {

constexpr const char* symbolicLinkMessage =
    "Steam's launcher settings must use their own folder and file, not symbolic links. The original settings were "
    "retained.";
constexpr const char* invalidPathMessage = "Steam's launcher settings path is invalid. The original settings were retained.";
constexpr const char* invalidRecordMessage = "Steam's launcher graphics record is invalid. Its saved settings were retained.";
constexpr const char* foreignBottleMessage = "The Steam client graphics choice belongs to its verified main environment.";
constexpr const char* changedMessage = "Steam's graphics choice or engine changed. Try launching again.";
constexpr const char* unverifiedEngineMessage =
    "Client graphics require Steam's verified managed engine. Your existing engine and settings were retained.";

// Being [[noreturn]], it can end a function that has to return a value, as the last line of
// mainSteamRuntime does.
[[noreturn]] void refuseMainSteam(const std::string& text) { throw LauncherWorkspaceError::message(text); }

// Just the root is supplied and the other members stay empty, because this code needs the
// workspace for its root validation and mutation lock.
LauncherWorkspace workspaceAt(const fs::path& root) { return LauncherWorkspace({root, {}, {}, std::nullopt, nullptr, {}}); }

bool isSelectable(GraphicsStack stack) {
    const auto& selectable = selectableStacks();
    return std::find(selectable.begin(), selectable.end(), stack) != selectable.end();
}

// Name and location must both match, so a bottle called "main" under another root is refused. Both
// paths are standardized first, so that spelling differences do not decide the result.
bool isMainBottle(const Bottle& bottle, const fs::path& root) {
    return bottle.name == "main" && standardized(bottle.prefix) == standardized(root / "Bottles" / "main");
}

std::shared_ptr<const MainSteamEngineForms> formsOf(const MainSteamServices& services) {
    return services.engineForms ? services.engineForms : defaultMainSteamEngineForms();
}

bool isIdle(const MainSteamServices& services, const Bottle& bottle) {
    return services.isBottleIdle ? services.isBottleIdle(bottle) : !LauncherUninstallActivity::isActive(bottle);
}

// The folder must be a folder and the file a file; neither may be a link.
void checkSettingsItem(const fs::path& path, bool folder) {
    // symlink_status looks at the item itself. Following the link would report the target's type,
    // and a linked folder or file would pass as a real one.
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // A missing item also sets the error code, so that one error is let through to the not_found
    // test below. Other failures are thrown, since an unreadable path must not be taken for an
    // absent record.
    if (ec && ec != std::errc::no_such_file_or_directory) throw FileError::fromErrno(path, ec.value(), "read the attributes of");
    if (status.type() == fs::file_type::symlink) refuseMainSteam(symbolicLinkMessage);
    // Absence is allowed: before the first save there is neither folder nor record, which means no
    // override.
    if (status.type() == fs::file_type::not_found) return;
    if (folder ? status.type() != fs::file_type::directory : status.type() != fs::file_type::regular)
        refuseMainSteam(invalidPathMessage);
}

// The launcher engines' checks of the managed engine's forms, always variant base; the manifests
// are the build's own.
class VerifiedEngineForms final : public MainSteamEngineForms {
public:
    // Two steps must both succeed: the clone is verified against the manifest, then its context is
    // authenticated under the same identity. The returned runtime is what mainSteamRuntime
    // compares with the bottle's recorded one.
    WineRuntime verifyControllerClone(const fs::path& clone, bool threadContext) const override {
        const auto& manifest = ControllerRuntime::current();
        if (!manifest) throw ControllerRuntimeError::unavailable();
        const ControllerRuntime::Identity identity{LauncherThreadContextRuntime::Variant::base, threadContext};
        WineRuntime verified = ControllerRuntime::verify(clone, identity, *manifest);
        ControllerRuntime::authenticateContext(clone, identity);
        return verified;
    }
    WineRuntime verifySource(const fs::path& folder) const override {
        return LauncherThreadContextRuntime::verifySource(folder, LauncherThreadContextRuntime::Variant::base);
    }
    WineRuntime verifyThreadContext(const fs::path& folder) const override {
        const auto& audited = LauncherThreadContextRuntime::Manifest::audited();
        return LauncherThreadContextRuntime::verify(folder, LauncherThreadContextRuntime::Variant::base, audited);
    }
};

// Adapts a ClientPlan to the interface the Steam start works with. It owns its copy of the plan,
// and graphics() returns a reference into that copy, valid while this object lives.
class SteamStartPlan final : public SteamClientGraphicsPlan {
public:
    explicit SteamStartPlan(ClientPlan plan) : plan_(std::move(plan)) {}
    void validateCurrent(const WineRuntime& runtime, const Bottle& bottle) const override {
        plan_.validateCurrent(runtime, bottle);
    }
    void prepare(const std::function<void(const std::string&)>& onLine) const override { plan_.prepare(onLine); }
    const GraphicsStackSessionPlan& graphics() const override { return plan_.graphics; }

private:
    ClientPlan plan_;
};

} // namespace

std::shared_ptr<const SteamClientGraphicsPlan> forSteamClientStart(ClientPlan plan) {
    return std::make_shared<const SteamStartPlan>(std::move(plan));
}

// The forms object holds no state, so one instance is shared by all callers. The language
// guarantees that the static is initialized once, even when threads arrive together.
std::shared_ptr<const MainSteamEngineForms> defaultMainSteamEngineForms() {
    static const auto forms = std::make_shared<const VerifiedEngineForms>();
    return forms;
}

Bottle mainSteamBottle(const fs::path& root) { return Bottle{"main", root / "Bottles" / "main"}; }

// An empty result has two meanings: there is no record, or the record names no choice.
// mainSteamClientPlan tells them apart with a separate existence test. An invalid record throws
// instead of counting as empty.
std::optional<GraphicsStack> mainSteamOverride(const fs::path& root) {
    const fs::path file = root / mainSteamRecordPath;
    workspaceAt(root).validateRoot();
    // The folder is checked before the file because a status query on the file resolves links in
    // its parent path, so a linked folder would go unnoticed there.
    checkSettingsItem(file.parent_path(), true);
    checkSettingsItem(file, false);
    const auto bytes = LibraryMetadataReader::data(file, mainSteamRecordLimitBytes, root);
    if (!bytes) return std::nullopt;
    return decodeMainSteamRecord(*bytes);
}

std::optional<GraphicsStack> decodeMainSteamRecord(std::string_view text) {
    const auto document = jsoncoding::parseDocument(text);
    jsoncoding::expectObject(document, "");
    // Both keys are read before the version is judged, so an error from these readers comes ahead
    // of the invalid-record message.
    const auto schemaVersion = jsoncoding::requiredInt64(document, "schemaVersion");
    const auto choice = jsoncoding::optionalId<GraphicsStack>(document, "clientGraphicsOverride");
    if (schemaVersion != 1) refuseMainSteam(invalidRecordMessage);
    if (!choice) return std::nullopt;
    // A stack can be a known id and still not be offered for selection. Refusing it here keeps a
    // hand-edited record from choosing a route the picker would not allow.
    if (!isSelectable(*choice)) refuseMainSteam(invalidRecordMessage);
    return choice;
}

// Without a choice the record holds just schemaVersion 1. It still exists on disk, and that makes
// mainSteamClientPlan prepare WineD3D rather than return nothing.
std::string encodeMainSteamRecord(std::optional<GraphicsStack> choice) {
    jsoncoding::json record = jsoncoding::json::object();
    record["schemaVersion"] = 1;
    if (choice) record["clientGraphicsOverride"] = toString(*choice);
    return jsoncoding::encodePrettySorted(record);
}

// Saves or resets the choice under the workspace mutation lock, which ClientPlan::prepare also
// takes, so the record is not rewritten through here while a preparation runs. Passing no value
// resets to automatic.
void saveMainSteamOverride(std::optional<GraphicsStack> choice, const fs::path& root, const MainSteamServices& services) {
    const LauncherWorkspace workspace = workspaceAt(root);
    const Bottle bottle = mainSteamBottle(root);
    workspace.withMutation([&](const WorkspaceLock&) {
        workspace.validateRoot();
        if (!isIdle(services, bottle)) refuseMainSteam(LauncherWorkspace::stopEnvironmentMessage);
        // A record that cannot be read is never overwritten.
        (void)mainSteamOverride(root);
        // A reset skips the engine and route checks, so a user whose engine no longer verifies can
        // still go back to automatic.
        if (choice) {
            const Snapshot options = mainSteamSnapshot(root, services);
            if (!options.canSelect(*choice))
                refuseMainSteam(options.reason(*choice).value_or("This Steam graphics route is unavailable."));
        }
        const fs::path folder = LauncherWorkspace::checked(root / "Settings", root);
        files::createFolders(folder);
        const fs::path file = LauncherWorkspace::checked(root / mainSteamRecordPath, root);
        // Asked a second time because Steam may have started while the engine was being verified.
        // The first test refuses early, this one guards the write.
        if (!isIdle(services, bottle)) refuseMainSteam(LauncherWorkspace::stopEnvironmentMessage);
        // The atomic write leaves either the old record or the new one, so a reader does not meet
        // half a record.
        writeFileAtomically(file, encodeMainSteamRecord(choice));
    });
}

// Finds the managed engine the bottle is bound to and proves it. The recorded Wine path picks the
// folder, that folder is verified in its own form, and the verified runtime must equal the
// recorded one. Throws when there is no binding, no folder matches or the result differs.
WineRuntime mainSteamRuntime(const fs::path& root, const Bottle& bottle, const MainSteamServices& services) {
    const auto recorded = BottleManager(WineRuntime{}).recordedRuntime(bottle);
    if (!recorded) refuseMainSteam("Steam's verified engine binding is unavailable.");
    const std::string recordedWine = standardized(recorded->wineBinary);
    const auto forms = formsOf(services);

    for (const std::string engine : {"HalvornRuntime-2.0", "halvorn-wine11-msync-11.0-cp28"}) {
        for (const bool threadContext : {false, true}) {
            // Each engine gives four candidates. With threadContext on, "HalvornRuntime-2.0" gives
            // the folder "HalvornRuntime-2.0-tc1" and the clone
            // "HalvornRuntime-2.0-tc1-controller1"; with it off, the "-tc1" part is absent.
            const fs::path folder = root / "Runtime" / (threadContext ? engine + "-tc1" : engine);
            const fs::path clone = fs::path(folder.string() + "-controller1");
            std::optional<WineRuntime> verified;
            // Paths are compared before anything is verified, so verification runs just for the
            // folder the bottle names.
            if (standardized(clone / "bin" / "wine") == recordedWine)
                verified = forms->verifyControllerClone(clone, threadContext);
            else if (standardized(folder / "bin" / "wine") == recordedWine)
                verified = threadContext ? forms->verifyThreadContext(folder) : forms->verifySource(folder);
            else
                continue;
            // The folder was matched by its Wine binary alone. Comparing the whole runtime also
            // catches a record whose other parts differ from the verified engine.
            if (*verified == *recorded) return *verified;
            // A matching folder that verifies as another engine ends this engine's candidates.
            break;
        }
    }
    refuseMainSteam(unverifiedEngineMessage);
}

// Turns an engine failure into an unavailable snapshot carrying the reason, so the picker has
// something to show. WineD3D is passed as the automatic stack in both outcomes.
Snapshot mainSteamSnapshot(const fs::path& root, const MainSteamServices& services) {
    const Bottle bottle = mainSteamBottle(root);
    WineRuntime runtime;
    try {
        runtime = mainSteamRuntime(root, bottle, services);
    } catch (const Error& error) {
        // Error is caught first so that its own description() is used; what() serves the other
        // exceptions.
        return unavailable(GraphicsStack::wineD3D, error.description());
    } catch (const std::exception& error) {
        return unavailable(GraphicsStack::wineD3D, error.what());
    }
    return snapshot(GraphicsStack::wineD3D, runtime, SteamInstaller::steamExe(bottle));
}

// Builds the part a client plan shares: recommended and effective scheme are identical, and roles
// stay empty for the caller to fill.
LaunchPlan clientLaunchPlan(const std::string& title, GraphicsStack stack) {
    LaunchPlan plan;
    plan.steamAppID = 0;
    plan.title = title;
    plan.strategy = GameLaunchStrategy::steamAppLaunch;
    CompatibilityScheme scheme;
    scheme.graphicsAPI = GraphicsAPI::automatic;
    scheme.graphicsStack = stack;
    scheme.syncMode = SyncMode::automatic;
    scheme.runtime = RuntimePreference::managed;
    scheme.windowsVersion = WindowsVersion::windows10;
    scheme.rayTracing = RayTracingMode::automatic;
    scheme.moltenVK = MoltenVKSelection::automatic();
    scheme.keyboardInputMode = KeyboardInputMode::currentLayout;
    plan.recommendedScheme = scheme;
    plan.effectiveScheme = scheme;
    return plan;
}

LaunchPlan mainSteamLaunchPlan(GraphicsStack stack) {
    LaunchPlan plan = clientLaunchPlan("Steam", stack);
    // The role repeats the scheme's values with one difference: ray tracing is disabled here,
    // while the scheme leaves it automatic.
    LaunchRolePlan role;
    role.role = LaunchRole::launcher;
    role.executable = "steam.exe";
    role.graphicsAPI = GraphicsAPI::automatic;
    role.graphicsStack = stack;
    role.syncMode = SyncMode::automatic;
    role.runtime = RuntimePreference::managed;
    role.windowsVersion = WindowsVersion::windows10;
    role.rayTracing = RayTracingMode::disabled;
    role.moltenVK = MoltenVKSelection::automatic();
    plan.roles = {role};
    return plan;
}

// Returns a changed copy and leaves the given plan alone. The stack is judged first, so an
// unselectable one throws even for a plan without a steamClient role; with a valid stack such a
// plan comes back unchanged.
LaunchPlan applyingClientOverride(GraphicsStack stack, const LaunchPlan& plan) {
    if (!isSelectable(stack)) refuseMainSteam("This graphics route cannot be selected for Steam's client.");
    if (!plan.rolePlan(LaunchRole::steamClient)) return plan;
    LaunchPlan out = plan;
    for (auto& role : out.roles) {
        if (role.role != LaunchRole::steamClient) continue;
        // Taken while the role still has its old fields and stored back at the end, so the client
        // keeps the environment it had before the stack was replaced.
        auto environment = role.wineEnvironment();
        role.executable = "steam.exe";
        role.graphicsAPI = GraphicsAPI::automatic;
        role.graphicsStack = stack;
        role.moltenVK = MoltenVKSelection::automatic();
        role.environment = std::move(environment);
    }
    return out;
}

LaunchPlan applyingMainSteamOverride(const LaunchPlan& plan, const fs::path& root) {
    const auto choice = mainSteamOverride(root);
    return choice ? applyingClientOverride(*choice, plan) : plan;
}

// Without a choice there is nothing to enforce, so a game using another engine is not held up.
// With one, the runtime must be the main bottle's verified engine, or the launch is refused.
void validateMainSteamOverride(const WineRuntime& runtime, const Bottle& bottle, const fs::path& root,
                               const MainSteamServices& services) {
    const auto choice = mainSteamOverride(root);
    if (!choice) return;
    // The bottle is compared first, so the engine is not verified for a foreign bottle.
    // mainSteamRuntime can also throw by itself, and then its own message is the one shown.
    if (!isMainBottle(bottle, root) || mainSteamRuntime(root, bottle, services) != runtime)
        refuseMainSteam("Steam's client graphics choice requires its verified managed engine. Reset the client choice to "
               "Automatic before using this game's other engine. Your saved game settings were retained.");
    EngineSwitcher::validateBackendAvailable(toString(*choice), "Steam", runtime);
    if (*choice == GraphicsStack::d3dMetalUser) D3DMetalExecutableCompatibility::validate(SteamInstaller::steamExe(bottle));
}

// Three outcomes: no record gives no plan, a record without a choice gives a WineD3D plan, and a
// record with a choice gives a plan for that stack. Nothing is changed on disk here; that is left
// to ClientPlan::prepare.
std::optional<ClientPlan> mainSteamClientPlan(const WineRuntime& runtime, const Bottle& bottle, const fs::path& root,
                                              const MainSteamServices& services) {
    const auto preference = mainSteamOverride(root);
    if (!preference && !LibraryMetadataReader::exists(root / mainSteamRecordPath)) return std::nullopt;
    const GraphicsStack stack = preference.value_or(GraphicsStack::wineD3D);
    if (!isMainBottle(bottle, root)) refuseMainSteam(foreignBottleMessage);
    if (mainSteamRuntime(root, bottle, services) != runtime) refuseMainSteam(foreignBottleMessage);
    EngineSwitcher::validateBackendAvailable(toString(stack), "Steam", runtime);
    if (stack == GraphicsStack::d3dMetalUser) D3DMetalExecutableCompatibility::validate(SteamInstaller::steamExe(bottle));

    ClientPlan plan;
    plan.graphics = GraphicsStackSessionPlan::resolve(stack, MoltenVKSelection::automatic(), {"steam.exe"});
    plan.launchPlan = mainSteamLaunchPlan(stack);
    plan.routing = GraphicsExecutableRouter::derive(plan.launchPlan, stack, std::string("steam.exe"));
    plan.runtime = runtime;
    plan.bottle = bottle;
    // The saved preference is kept, not the resolved stack. Going from no choice to an explicit
    // WineD3D therefore counts as a change in validateCurrent, although both resolve to the same
    // stack.
    plan.preference = preference;
    plan.root = root;
    plan.services = services;
    return plan;
}

// Reads the record and verifies the engine again, so a plan made earlier is refused once either
// has changed. The plain comparisons come first because they need no disk access.
void ClientPlan::validateCurrent(const WineRuntime& givenRuntime, const Bottle& givenBottle) const {
    if (givenRuntime != runtime || givenBottle != bottle) refuseMainSteam(changedMessage);
    if (mainSteamOverride(root) != preference) refuseMainSteam(changedMessage);
    if (mainSteamRuntime(root, bottle, services) != runtime) refuseMainSteam(changedMessage);
}

// Applies the plan to the bottle under the workspace lock. The order matters: Wine must have
// ended, an interrupted activation is recovered, the baseline is checked and migrated, then
// components and routes are put in place. A failure at any step throws, and later steps do not
// run.
void ClientPlan::prepare(const std::function<void(const std::string&)>& onLine) const {
    workspaceAt(root).withMutation([&](const WorkspaceLock&) {
        StepBoundary::reach("steamClientGraphics.locked");
        validateCurrent(runtime, bottle);
        // The bottle's metadata as it stood at the start. planGuard compares against this text, so
        // any rewrite of that file during preparation stops the work.
        const std::string reference = readRecordFile(bottle.metadataURL());
        const auto idle = [&](const Bottle& candidate) { return isIdle(services, candidate); };
        // Passed to recovery, migration and component preparation, and also called directly below.
        // It ignores its argument and checks the plan's own bottle.
        const auto planGuard = [&](const Bottle&) {
            validateCurrent(runtime, bottle);
            if (readRecordFile(bottle.metadataURL()) != reference)
                refuseMainSteam("Steam's environment changed during graphics preparation.");
        };
        const WineProcess wine(runtime, bottle, {}, {}, {}, launchPlan.sessionSyncMode());
        const auto wineserverEnded = [&] {
            return services.waitForWineserver ? services.waitForWineserver(runtime, bottle, 15)
                                              : wine.waitForWineserver(15);
        };
        // The wineserver wait comes first and the idle test follows, because the answer about
        // running processes means little until the server has gone.
        if (!wineserverEnded() || !idle(bottle))
            refuseMainSteam("Steam setup is still running. Close Steam and try again to apply its graphics choice.");
        const std::string stackID = toString(graphics.stack);
        if (!EngineSwitcher::selectedRuntimeIsBottleBinding(runtime, bottle))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                "Steam", stackID,
                "The bottle's recorded Wine/wineserver binding changed before graphics preflight. Halvorn refused to "
                "prepare or launch anything with a different runtime.");

        StepBoundary::reach("steamClientGraphics.recovery");
        {
            // The activation lock covers recovery alone and is released at the end of this block,
            // before migration begins. Idleness is asked again once the lock is held, since
            // waiting for it may have taken time.
            const std::lock_guard lock(GraphicsStackActivator::activationLock());
            if (!idle(bottle)) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
            GraphicsStackActivator::validateBottle(bottle);
            GraphicsStackActivator::recoverInterruptedTransactionIfNeeded(bottle, idle, planGuard);
        }
        // This check and the next come after recovery, so they judge the state it left, and before
        // migration, so a bottle with a missing or unproven baseline is refused before its
        // baseline is touched.
        if (EngineSwitcher::activeRendererIsMissingBaselineAfterRuntimeRebind(bottle))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                "Steam", stackID,
                "The bottle was rebound to a different Wine runtime and still has an active renderer receipt, but "
                "its immutable WineD3D rollback baseline is missing. Halvorn refused to reuse that renderer state "
                "because it could not be rolled back safely.");
        if (EngineSwitcher::restoredBaselineIsUnprovenAfterRuntimeRebind(runtime, bottle))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                "Steam", stackID,
                "The bottle was rebound to a different Wine runtime, but its restored WineD3D baseline has no "
                "matching migration receipt. Halvorn refused to launch rather than restore DLLs from an unproven "
                "Wine ABI.");

        StepBoundary::reach("steamClientGraphics.migration");
        (void)GraphicsStackActivator::migrateWineD3DBaseline(bottle, runtime, idle, planGuard);
        StepBoundary::reach("steamClientGraphics.sessionPlan");
        (void)graphics.prepare(bottle, idle, planGuard);
        // The result of prepare is discarded; what decides is this fresh look at the bottle.
        if (!graphics.isPrepared(bottle)) refuseMainSteam("Steam's selected graphics components could not be prepared.");
        // Checked once more before the routes are written, so they are not applied for a choice or
        // engine that has since changed.
        planGuard(bottle);
        if (onLine)
            onLine("==> Applying " + name(graphics.stack) +
                   " to Steam's client; browser helpers retain their compatibility settings.");
        StepBoundary::reach("steamClientGraphics.routes");
        (void)GraphicsExecutableRouter::apply(routing, wine, idle);
        // Applying routes goes through Wine, which can bring a wineserver up again. The client
        // must not start until that has ended and the routes are confirmed in the bottle.
        StepBoundary::reach("steamClientGraphics.settle");
        if (!wineserverEnded() || !idle(bottle) || !GraphicsExecutableRouter::isPrepared(routing, bottle))
            refuseMainSteam("Steam's client graphics preparation did not finish. Try again after the environment closes.");
        // The last check makes a normal return mean that record, engine and bottle metadata still
        // match the plan at the end.
        planGuard(bottle);
    });
}

} // namespace kw::LauncherGraphicsSettings
