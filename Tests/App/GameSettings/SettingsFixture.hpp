/*
 * Lets a test decide each answer the settings code gets and count each question it asks.
 * SettingsFixture fills `checks` with lambdas over its own maps, optionals and counters; a test
 * sets those, builds a model and calls drain() to let queued work run. A missing entry in a
 * refusal map means no objection, while a runtime missing from `syncModes` supports no sync mode.
 * The free functions build the values for this in memory and touch no files.
 */
#pragma once

// The game settings sheet's tests: an application state and core checks that record what the
// sheet asks, two manual executors the test runs by hand, and the profiles and targets the
// tables use.

#include "App/AppTesting.hpp"
#include "Concurrency/Executor.hpp"
#include "Compatibility/CompatibilityResolver.hpp"
#include "GameSettings/GameSettingsViewModel.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::app::settingstest {

namespace fs = std::filesystem;

// Holds the facts and the stored overrides in public members, so a test can prepare them before a
// model exists and read them afterwards.
class FakeSettingsApplication final : public GameSettingsApplication {
public:
    // Returns a reference to `current`, so a direct change to it is seen by the next reader, but
    // without the signal that edit() sends.
    const GameSettingsFacts& facts() const override { return current; }
    CompatibilityUserOverride compatibilityOverride(int64_t appID) const override {
        const auto found = stored.find(appID);
        return found == stored.end() ? CompatibilityUserOverride::none : found->second;
    }
    void setCompatibilityOverride(const CompatibilityUserOverride& userOverride, int64_t appID) override {
        // Counted before the ID is checked, so a save for app ID 0 raises the count yet stores
        // nothing.
        ++saves;
        if (appID < 1) return;
        // An empty override removes the entry, so the map never gains an empty one here. Saving
        // one for 620 and then clearing it leaves `saves` at 2 and `stored` without 620.
        if (userOverride.isEmpty())
            stored.erase(appID);
        else
            stored[appID] = userOverride;
    }
    void refreshForSettings() override { ++refreshes; }
    void installGraphicsComponents(const std::vector<GraphicsComponentID>& ids) override {
        // Appended in the order asked, repeats included, so a test can notice a component
        // requested twice.
        installs.insert(installs.end(), ids.begin(), ids.end());
    }
    void showLogsFolder() override { ++logsOpened; }

    // Changes the facts and tells the sheet, as the application state does.
    void edit(const std::function<void(GameSettingsFacts&)>& change) {
        // The change comes before the signal, so a listener that calls facts() in response reads
        // the new values.
        change(current);
        Q_EMIT changed();
    }

    GameSettingsFacts current;
    std::map<int64_t, CompatibilityUserOverride> stored;
    int saves = 0;
    int refreshes = 0;
    int logsOpened = 0;
    std::vector<GraphicsComponentID> installs;
};

// The root "/launcher-engine" gives the binary "/launcher-engine/bin/wine", which is also the key
// to use in `syncModes`.
inline WineRuntime runtimeAt(const std::string& root, WineRuntime::Kind kind = WineRuntime::Kind::wine) {
    return WineRuntime{kind, fs::path(root) / "bin", fs::path(root) / "bin/wine"};
}

// Only the version is filled in, and the payload path is a fixed text that need not exist on disk.
inline GraphicsComponentStatus installedComponent(const std::string& version) {
    GraphicsComponentReceipt receipt;
    receipt.version = version;
    return GraphicsComponentStatus::installed(receipt, "/payload");
}

// A scheme on the stack and API, every other field at its default.
inline CompatibilityScheme schemeOn(GraphicsStack stack, GraphicsAPI api = GraphicsAPI::automatic) {
    return CompatibilityScheme(api, stack, SyncMode::automatic, std::nullopt, WindowsVersion::windows10,
                               RayTracingMode::automatic, MoltenVKSelection::automatic(), false, false,
                               KeyboardInputMode::currentLayout);
}

// A profile whose recommended scheme is `scheme`.
inline CompatProfile profileWith(CompatibilityScheme scheme, int64_t appID = 620, std::string title = "Portal 2") {
    CompatProfile profile;
    profile.steamAppID = appID;
    profile.title = std::move(title);
    // Read from the scheme before the next line moves it away; in the other order this would read
    // a moved-from value.
    profile.graphicsBackend = toString(scheme.graphicsStack);
    profile.compatibilityScheme = std::move(scheme);
    return profile;
}

// A profile whose recommended scheme cannot be built.
inline CompatProfile brokenProfile(int64_t appID = 620) {
    CompatProfile profile;
    profile.steamAppID = appID;
    profile.title = "Broken";
    // The scheme is left unset and this text names no stack, so there is nothing to build a
    // recommendation from.
    profile.graphicsBackend = "not-a-stack";
    return profile;
}

// The game and the entry appear both in the target and in its context, and the context's are
// copied from the target's so the two cannot differ. The stored override is empty unless the
// caller passes one.
inline ManagedGameSettingsTarget managedTarget(CompatProfile profile, CompatibilityUserOverride stored = {},
                                               LauncherKind kind = LauncherKind::epic) {
    ManagedGameSettingsTarget target;
    target.game = LauncherGame{"4B0F6E3C-9D59-4C8D-8C0E-0D6A8A1B2C3D", "Game", "Games/Game/game.exe", false};
    target.entry = LauncherEntry("0C4F2B1E-7E0B-4E8A-9F65-2D1C3B4A5E6F", "Launcher", kind);
    target.context.game = target.game;
    target.context.entry = target.entry;
    target.context.bottle = Bottle{"launcher", "/bottles/launcher"};
    target.context.runtime = runtimeAt("/launcher-engine");
    target.context.profile = std::move(profile);
    target.context.override = std::move(stored);
    return target;
}

// The checks capture `this` and look up the members at each call, so a test may change an answer
// after the model was built.
class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture() {
        // Comes first because Qt needs an application object before any widget is created.
        test::application();
        checks.syncSupported = [this](SyncMode mode, const WineRuntime& runtime) {
            ++syncAsks;
            // Looked up by the path of the wine binary, so two runtimes with the same root get the
            // same answer. An unknown path answers false.
            const auto found = syncModes.find(runtime.wineBinary.string());
            return found != syncModes.end() && found->second.count(mode) > 0;
        };
        checks.eSyncMigrationNotice = [this](const WineRuntime&) { return eSyncNotice; };
        checks.rendererIncompatibility = [this](GraphicsStack stack, const MoltenVKSelection&) {
            const auto found = incompatibilities.find(stack);
            return found == incompatibilities.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        checks.steamD3DMetalReason = [this](const CompatProfile&, const CompatibilityUserOverride& probe,
                                            const Bottle& bottle) {
            // The override and the bottle are stored in the same call, so equal positions in
            // `probes` and `bottles` belong together.
            probes.push_back(probe);
            bottles.push_back(bottle);
            return d3dMetalReason;
        };
        // Shares its reason with the Steam check above, but records nothing.
        checks.managedD3DMetalReason = [this](const ManagedGameSettingsContext&) { return d3dMetalReason; };
        checks.backendUnavailable = [this](GraphicsStack stack, const WineRuntime&) {
            ++backendChecks;
            const auto found = refusedStacks.find(stack);
            return found == refusedStacks.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        checks.managedArchitectureRefusal = [this](GraphicsStack stack, const ManagedGameSettingsContext&) {
            const auto found = architectureRefusals.find(stack);
            return found == architectureRefusals.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        checks.bundledMoltenVKAvailable = [this](const WineRuntime&) { return bundledMoltenVK; };
        // Lays the override over the profile's recommended scheme and fills in only the plan's
        // effective scheme. A set `managedResolveError` is thrown before any of that.
        checks.managedResolve = [this](const ManagedGameSettingsContext& context,
                                       const CompatibilityUserOverride& override) {
            if (managedResolveError) throw LauncherWorkspaceError::message(*managedResolveError);
            LaunchPlan plan;
            plan.effectiveScheme = CompatibilityResolver::applying(override, context.profile.recommendedScheme());
            return plan;
        };
        checks.managedSave = [this](const CompatibilityUserOverride& override, const ManagedGameSettingsTarget&) {
            // Stored before the throw, so a failed save is still listed; its presence does not
            // prove that the save succeeded.
            managedSaves.push_back(override);
            if (managedSaveError) throw LauncherWorkspaceError::message(*managedSaveError);
        };
    }

    // The model is built but not presented, for tests that need to act before its checks start.
    std::unique_ptr<GameSettingsViewModel> makeModel(CompatProfile profile,
                                                     std::optional<ManagedGameSettingsTarget> target = std::nullopt) {
        return std::make_unique<GameSettingsViewModel>(Executors{gui, worker}, app, checks, std::move(profile),
                                                       std::move(target));
    }
    // A model presented and with both checks answered.
    std::unique_ptr<GameSettingsViewModel> presented(CompatProfile profile,
                                                     std::optional<ManagedGameSettingsTarget> target = std::nullopt) {
        auto model = makeModel(std::move(profile), std::move(target));
        model->present();
        drain();
        return model;
    }
    void drain() {
        // The sum makes both executors run on every pass, where a logical "or" could skip the
        // second. Work on one may queue work on the other, so the loop stops only after a pass in
        // which neither ran anything. Tasks that keep queuing new ones would keep it from ending.
        while (gui.runReady() + worker.runReady() > 0) {
        }
    }
    // Verified runtimes for the Steam title's preferences.
    void verify(std::map<RuntimePreference, WineRuntime> selections) {
        // Sends no changed() signal, so a model that is already listening is not told; use
        // app.edit() for that.
        app.current.verifiedRuntimeSelections = std::move(selections);
    }

    ManualExecutor gui;
    ManualExecutor worker;
    FakeSettingsApplication app;
    GameSettingsChecks checks;

    std::map<std::string, std::set<SyncMode>> syncModes; // by wine executable
    std::optional<std::string> eSyncNotice;
    std::map<GraphicsStack, std::string> incompatibilities;
    // While unset, neither the Steam check nor the managed one gives a reason against D3DMetal.
    std::optional<std::string> d3dMetalReason;
    // What a launch on the runtime refuses, with its sentence.
    std::map<GraphicsStack, std::string> refusedStacks;
    std::map<GraphicsStack, std::string> architectureRefusals; // a launcher's game's executable
    bool bundledMoltenVK = false;
    std::optional<std::string> managedResolveError;
    std::optional<std::string> managedSaveError;

    // Counts the questions whatever the answer was, so a test can tell whether the model asked
    // again.
    int syncAsks = 0;
    int backendChecks = 0;
    std::vector<CompatibilityUserOverride> probes;
    std::vector<Bottle> bottles;
    std::vector<CompatibilityUserOverride> managedSaves;
};

}  // namespace kw::app::settingstest
