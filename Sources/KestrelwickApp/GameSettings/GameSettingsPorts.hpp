#pragma once

// What the game settings sheet reaches outside itself: the application state it reads and asks
// (GameSettingsApplication, over AppState in the application, a fake in tests) and the core's
// checks and the managed save (GameSettingsChecks, each member called on the worker unless it
// says otherwise).

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "GameSettings/ManagedGameSettingsTarget.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "State/AppStateValues.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::app {

class AppState;
class LauncherServices;

// The published values of the application state that the sheet reads.
struct GameSettingsFacts {
    std::map<RuntimePreference, WineRuntime> verifiedRuntimeSelections;
    std::optional<std::string> bottlePath;
    ComponentsState components;
    std::optional<GPTKImporter::GPTKImport> gptkImport;
    bool isImportingGPTK = false;
    bool d3dMetalImportRouteReady = false;
    bool d3dMetalManagedRuntimeReady = false;
    bool operator==(const GameSettingsFacts&) const = default;
};

// The application state as the sheet sees it. GUI thread; every call returns at once.
class GameSettingsApplication : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~GameSettingsApplication() override = default;

    virtual const GameSettingsFacts& facts() const = 0;
    // The stored override of a Steam title (empty when none is stored).
    virtual CompatibilityUserOverride compatibilityOverride(int64_t appID) const = 0;
    // Stores a Steam title's override (an empty one removes the entry).
    virtual void setCompatibilityOverride(const CompatibilityUserOverride& userOverride, int64_t appID) = 0;
    // The background refreshes the sheet asks for when it comes on screen: runtime facts, the
    // imported toolkit and the component statuses.
    virtual void refreshForSettings() = 0;
    virtual void installGraphicsComponents(const std::vector<GraphicsComponentID>& ids) = 0;
    virtual void showLogsFolder() = 0;

    // The application state's own, over its published values and operations.
    static std::unique_ptr<GameSettingsApplication> over(AppState& state);

Q_SIGNALS:
    // facts() changed.
    void changed();
};

// The core behind the sheet's two background checks, the readiness answers and the managed
// save. Called on the worker unless a member says otherwise.
struct GameSettingsChecks {
    std::function<bool(SyncMode, const WineRuntime&)> syncSupported;
    std::function<std::optional<std::string>(const WineRuntime&)> eSyncMigrationNotice;
    // Why the installed components cannot serve the stack with this MoltenVK choice, if they cannot.
    std::function<std::optional<std::string>(GraphicsStack, const MoltenVKSelection&)> rendererIncompatibility;
    // A Steam title: the first failure of resolving the probe override and checking the plan's
    // executables for Apple D3DMetal in the main bottle; none when both pass.
    std::function<std::optional<std::string>(const CompatProfile&, const CompatibilityUserOverride&, const Bottle&)>
        steamD3DMetalReason;
    std::function<std::optional<std::string>(const ManagedGameSettingsContext&)> managedD3DMetalReason;
    // A launcher's game: why the stack cannot serve its executable's architecture (a 32-bit game
    // on a stack with no 32-bit half), none when it can. The save and the launch refuse the same.
    std::function<std::optional<std::string>(GraphicsStack, const ManagedGameSettingsContext&)> managedArchitectureRefusal;
    // Why a launch on the runtime refuses the stack, or none when it serves it without
    // substitution: the launch's own answer. Reads component receipts under the component
    // store's lock, so never on the GUI thread.
    std::function<std::optional<std::string>(GraphicsStack, const WineRuntime&)> backendUnavailable;
    std::function<bool(const WineRuntime&)> bundledMoltenVKAvailable;
    // GUI thread: the plan a managed game's settings resolve to (pure).
    std::function<LaunchPlan(const ManagedGameSettingsContext&, const CompatibilityUserOverride&)> managedResolve;
    // A managed game's settings context: its built-in profile, the stored override and the bottle's runtime.
    std::function<ManagedGameSettingsContext(const LauncherGame&, const LauncherEntry&, const Bottle&)> managedContext;
    // Validates and writes a managed game's override in its bottle, under the workspace's lock.
    std::function<void(const CompatibilityUserOverride&, const ManagedGameSettingsTarget&)> managedSave;

    // The real core. The managed members use `launchers`' workspace; without one they fail.
    static GameSettingsChecks standard(std::shared_ptr<LauncherServices> launchers = nullptr);
};

}  // namespace kw::app
