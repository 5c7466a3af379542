/*
 * Connects the settings sheet to the running application. One half keeps a snapshot of the
 * AppState values the sheet reads, takes it again on three AppState signals and emits changed()
 * when the new snapshot differs; commands go straight through to AppState. The other half fills
 * GameSettingsChecks with lambdas over the core's functions, so the view model depends on the
 * struct and not on the core calls behind it.
 */
#include "GameSettings/GameSettingsPorts.hpp"

#include "Compatibility/CompatibilityResolver.hpp"
#include "GameExecutables/SteamD3DMetalExecutableSelection.hpp"
#include "GraphicsRouting/GraphicsRendererCompatibility.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "LauncherManagement/LauncherServices.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "State/AppState.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Wine/WineSynchronization.hpp"

#include <stdexcept>

namespace kw::app {

namespace {

// The application state's facts, gathered again whenever one of the roads it reads changes.
class AppStateGameSettings final : public GameSettingsApplication {
public:
    // Takes the first snapshot before connecting, so facts() is filled as soon as the object
    // exists and no changed() is sent for it. The AppState is held by reference and must outlive
    // this object. Passing `this` as the context ends the connections together with the object.
    explicit AppStateGameSettings(AppState& state) : state_(state) {
        gather();
        for (auto signal : {&AppState::toolkitChanged, &AppState::componentsChanged, &AppState::runtimeFactsChanged}) {
            connect(&state_, signal, this, [this] {
                // A signal that leaves the snapshot equal is dropped here, which spares the sheet
                // a redraw and another look at its checks.
                if (gather()) Q_EMIT changed();
            });
        }
    }

    const GameSettingsFacts& facts() const override { return facts_; }
    CompatibilityUserOverride compatibilityOverride(int64_t appID) const override {
        return state_.compatibilityOverride(appID);
    }
    void setCompatibilityOverride(const CompatibilityUserOverride& userOverride, int64_t appID) override {
        state_.setCompatibilityOverride(userOverride, appID);
    }
    // Nothing is returned: whatever these refreshes change reaches the sheet through the signals
    // connected in the constructor.
    void refreshForSettings() override {
        state_.refreshRuntimeInfo();
        state_.refreshGPTK();
        state_.refreshGraphicsComponentStatuses();
    }
    void installGraphicsComponents(const std::vector<GraphicsComponentID>& ids) override {
        state_.installGraphicsComponents(ids);
    }
    void showLogsFolder() override { state_.showLogsFolder(); }

private:
    // True when something the sheet reads changed.
    bool gather() {
        GameSettingsFacts next;
        next.verifiedRuntimeSelections = state_.runtimeFacts().verifiedRuntimeSelections;
        next.bottlePath = state_.runtimeFacts().bottlePath;
        next.d3dMetalManagedRuntimeReady = state_.runtimeFacts().d3dMetalManagedRuntimeReady;
        next.components = state_.components();
        next.gptkImport = state_.toolkit().gptkImport;
        next.isImportingGPTK = state_.toolkit().isImportingGPTK;
        next.d3dMetalImportRouteReady = state_.toolkit().d3dMetalImportRouteReady;
        // Without gathered_, a first snapshot equal to the default values would count as no
        // change.
        if (next == facts_ && gathered_) return false;
        facts_ = std::move(next);
        gathered_ = true;
        return true;
    }

    AppState& state_;
    GameSettingsFacts facts_;
    bool gathered_ = false;
};

// The managed settings' services as the launcher operations give them to the sessions.
ManagedGameSettingsServices gameSettingsServices() {
    // Kept for the life of the process, because the returned struct holds a pointer to it. Callers
    // run on the GUI thread (managedResolve) and on the worker; C++ initialises a local static
    // once even when two threads arrive together.
    static LauncherGameWorkspaceOperations operations;
    ManagedGameSettingsServices services;
    services.operations = &operations;
    services.automaticStack = [](const LauncherEntry& entry) { return LauncherGraphicsSettings::automaticStack(entry); };
    services.d3dMetalPublisherExecutables = [](const LauncherEntry& entry, const Bottle& bottle) {
        return LauncherGraphicsSettings::d3dMetalPublisherExecutables(entry, bottle);
    };
    return services;
}

}  // namespace

std::unique_ptr<GameSettingsApplication> GameSettingsApplication::over(AppState& state) {
    return std::make_unique<AppStateGameSettings>(state);
}

// The lambdas that need a workspace capture `launchers` by value, so it stays alive as long as a
// copy of the checks does. Built without launchers, the Steam checks still work, while
// managedContext and managedSave throw.
GameSettingsChecks GameSettingsChecks::standard(std::shared_ptr<LauncherServices> launchers) {
    GameSettingsChecks checks;
    checks.syncSupported = [](SyncMode mode, const WineRuntime& runtime) {
        return WineSynchronization::isSupported(mode, runtime);
    };
    checks.eSyncMigrationNotice = [](const WineRuntime& runtime) {
        return WineSynchronization::migrationNotice(SyncMode::eSync, runtime);
    };
    checks.rendererIncompatibility = [](GraphicsStack stack, const MoltenVKSelection& moltenVK) {
        return GraphicsRendererCompatibility::installedIncompatibilityReason(stack, moltenVK);
    };
    checks.steamD3DMetalReason = [](const CompatProfile& profile, const CompatibilityUserOverride& probe,
                                    const Bottle& bottle) -> std::optional<std::string> {
        // Turns a throw into an answer. Resolving runs first, so its message is the one returned
        // when both steps would fail. Exceptions not derived from std::exception pass through to
        // the caller.
        try {
            SteamD3DMetalExecutableSelection::validate(CompatibilityResolver::resolve(profile, probe), bottle);
            return std::nullopt;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    };
    checks.managedD3DMetalReason = [](const ManagedGameSettingsContext& context) {
        return ManagedGameSettings::d3dMetalUnavailabilityReason(context);
    };
    checks.managedArchitectureRefusal = [](GraphicsStack stack, const ManagedGameSettingsContext& context) {
        return ManagedGameSettings::architectureRefusal(stack, context);
    };
    checks.backendUnavailable = [](GraphicsStack stack, const WineRuntime& runtime) {
        return EngineSwitcher::backendUnavailableReason(stack, runtime);
    };
    checks.bundledMoltenVKAvailable = [](const WineRuntime& runtime) {
        return EngineSwitcher::bundledMoltenVKAvailable(runtime);
    };
    checks.managedResolve = [](const ManagedGameSettingsContext& context, const CompatibilityUserOverride& override) {
        return ManagedGameSettings::resolve(context, override, gameSettingsServices());
    };
    checks.managedContext = [launchers](const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle) {
        if (!launchers) throw std::logic_error("No launcher workspace for a managed game's settings");
        return ManagedGameSettings::context(game, entry, bottle, launchers->workspace(), gameSettingsServices());
    };
    checks.managedSave = [launchers](const CompatibilityUserOverride& override, const ManagedGameSettingsTarget& target) {
        // Throwing here makes the save's outcome a failure, whose text the view model keeps as its
        // save error.
        if (!launchers) throw std::logic_error("No launcher workspace for a managed game's settings");
        ManagedGameSettings::save(override, target.game, target.entry, launchers->workspace(), gameSettingsServices());
    };
    return checks;
}

}  // namespace kw::app
