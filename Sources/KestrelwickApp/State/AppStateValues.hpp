#pragma once

// The value structs the models of State/ publish (AppState forwards each). Each struct belongs to
// one model and has its one change signal; a view reads the struct it shows and re-renders when
// that signal fires. Plain values, compared field by field, so an assignment that changes nothing
// announces nothing.

#include "Compatibility/CompatProfileList.hpp"
#include "Engine/SetupError.hpp"
#include "Foundation/SystemInfo.hpp"
#include "GraphicsComponents/GPTKDetector.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"
#include "Services/EpicServices.hpp"
#include "State/AppIDSet.hpp"
#include "Values/Bottle.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw::app {

// The main bottle: "main" under the support folder's Bottles.
Bottle mainBottle();

// Applies `mutate` to a copy of `field` and keeps the copy when it differs; true when it changed
// (the model announces it then, and only then).
template <class Value, class Mutation>
bool publishChange(Value& field, Mutation&& mutate) {
    Value changed = field;
    mutate(changed);
    if (changed == field) return false;
    field = std::move(changed);
    return true;
}

// Which top-level flow the root view shows.
enum class AppPhase { onboarding, main };

// The user's global engine preference, stored under "engineOverride" as its raw value.
enum class EngineOverride { automatic, dxmt, d3dmetal };
std::string_view toString(EngineOverride value);  // "auto", "dxmt", "d3dmetal"
// Exact raw values only; anything else (other letter case included) is `automatic`.
EngineOverride engineOverrideFromStored(std::string_view text);

// The one-time setup and the top-level phase (SetupModel).
struct SetupState {
    AppPhase phase = AppPhase::onboarding;
    // Onboarding was entered from the main window to install Steam again and may return there.
    bool canReturnFromSteamSetup = false;
    std::optional<SetupProgress> setupProgress;  // last report of the running setup
    std::optional<std::string> setupError;       // last setup failure, a user sentence
    // Whether running the setup again can answer `setupError` otherwise; where not, the sentence
    // itself says what to do instead, and the setup offers no retry.
    bool setupRetryCanHelp = true;
    bool setupFinished = false;                  // the main bottle's one-time setup is complete
    bool isInstalling = false;                   // the setup runs
    SystemInfo systemInfo;                       // host facts (Rosetta 2 among them)
    bool isInstallingRosetta = false;
    bool operator==(const SetupState&) const = default;
};

// The Steam client and library of the main bottle (SteamLibraryModel).
struct SteamState {
    bool isSteamInstalled = false;
    bool isSteamRunning = false;
    bool bottleBusy = false;       // the main bottle shows Wine activity
    bool isStoppingSteam = false;
    bool steamBootstrapped = false;
    bool steamLoggedIn = false;
    bool hasLoadedSteamLibrary = false;  // library profiles loaded at least once
    AppIDSet installedAppIDs;            // installed games, tools excluded; shared with the library
    CompatProfileList curatedGames;  // library profiles, sorted by title; shared with the library
    bool operator==(const SteamState&) const = default;
};

// The current Steam start, game launch or Epic operation as one line (LaunchModel).
struct LaunchState {
    bool isLaunching = false;                // a Steam start or game launch runs
    std::optional<std::string> launchError;  // last refusal or failure, a user sentence
    std::optional<std::string> launchStage;  // where the current launch stands
    std::optional<int64_t> launchingAppID;   // the game the stage describes
    // A launcher environment's removal is prepared or runs (set by the launcher screens).
    bool isRemovingLauncher = false;
    bool operator==(const LaunchState&) const = default;
};

// The user's Apple toolkit and the engine preference (ToolkitModel).
struct ToolkitState {
    std::optional<GPTKDetector::Installation> gptk;
    std::optional<GPTKImporter::GPTKImport> gptkImport;
    bool d3dMetalImportRouteReady = false;
    bool isImportingGPTK = false;
    std::optional<std::string> gptkImportError;
    // Why the last removal was refused (an import ran); cleared by a removal and when the import ends.
    std::optional<std::string> gptkRemovalError;
    EngineOverride engineOverride = EngineOverride::automatic;
    bool operator==(const ToolkitState&) const = default;
};

// The downloadable graphics components (ComponentsModel).
struct ComponentsState {
    std::map<GraphicsComponentID, GraphicsComponentStatus> statuses;
    std::optional<GraphicsComponentID> installing;
    std::optional<GraphicsComponentInstallProgress> progress;
    std::optional<std::string> installError;
    bool operator==(const ComponentsState&) const = default;
};

// Engine, bottle and runtime facts of the last refresh (RuntimeFactsModel).
struct RuntimeFacts {
    std::optional<std::string> engineVersion;
    std::optional<std::string> bottlePath;
    std::map<RuntimePreference, WineRuntime> verifiedRuntimeSelections;
    bool d3dMetalManagedRuntimeReady = false;
    bool operator==(const RuntimeFacts&) const = default;
};

// The Epic account and launcher (EpicModel).
struct EpicState {
    bool isEpicInstalled = false;
    bool isEpicRunning = false;
    bool isInstallingEpic = false;
    bool isLaunchingEpic = false;
    std::optional<EpicNativeStatus> epicNativeStatus;
    std::vector<EpicNativeGame> epicNativeGames;
    bool isConnectingEpic = false;
    bool isRefreshingEpicLibrary = false;
    bool showEpicConnection = false;
    std::optional<std::string> epicConnectionError;
    // Someone is signed in: an account text neither empty nor "<not logged in>".
    bool isEpicConnected() const;
    bool operator==(const EpicState&) const = default;
};

}  // namespace kw::app
