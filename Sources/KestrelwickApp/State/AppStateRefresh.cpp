// The background refreshes of runtime facts, the Apple toolkit and the graphics components, and
// the toolkit import and component installation.

#include "State/AppState.hpp"

#include "Foundation/ISO8601.hpp"
#include "State/ErrorText.hpp"

#include <unistd.h>

#include <algorithm>

namespace kw::app {

void AppState::refreshRuntimeInfo() {
    auto launch = services_.launch;
    auto cache = services_.profileCache;
    struct Facts {
        std::optional<std::string> version;
        std::optional<std::string> path;
        bool steamInstalled = false;
        LibraryProfiles library;
        std::map<RuntimePreference, WineRuntime> selections;
        bool ready = false;
    };
    // The Steam library read here stands only while no status poll started after it: a poll's
    // answer is as new or newer, and an uninstall of the main Steam environment drops both.
    const RequestKind::Revision steamRevision = steamPolls_.latest();
    async(
        hop(), this, runtimeRefreshes_.start(),
        [launch, cache] {
            Facts facts;
            auto candidates = launch->runtimeCandidates();
            if (!candidates.empty()) facts.version = launch->runtimeVersion(candidates.front());
            const Bottle bottle = mainBottle();
            if (bottle.exists()) facts.path = bottle.prefix.string();
            facts.steamInstalled = launch->isSteamInstalled(bottle);
            facts.library = LibraryProfiles::forBottle(bottle, *launch, *cache);
            std::optional<WineRuntime> recorded;
            if (!candidates.empty()) recorded = launch->recordedRuntime(candidates.front(), bottle);

            for (auto preference : {RuntimePreference::automatic, RuntimePreference::upstreamWineHQ,
                                    RuntimePreference::managed, RuntimePreference::crossOverDerived,
                                    RuntimePreference::userInstalledGPTK}) {
                try {
                    facts.selections.emplace(preference, launch->selectRuntime(preference, recorded, candidates));
                } catch (const std::exception&) {
                }
            }

            // The managed runtime can host the user's D3DMetal only as a plain Wine whose automatic
            // synchronisation is msync.
            if (auto managed = facts.selections.find(RuntimePreference::managed); managed != facts.selections.end()) {
                const WineRuntime& runtime = managed->second;
                auto wineserver = runtime.wineserverBinary();
                if (runtime.kind == WineRuntime::Kind::wine && wineserver && ::access(wineserver->c_str(), X_OK) == 0) {
                    auto environment = launch->automaticWineEnvironment(runtime, bottle);
                    auto is = [&environment](const char* key, const char* value) {
                        auto found = environment.find(key);
                        return found != environment.end() && found->second == value;
                    };
                    facts.ready = is("WINEMSYNC", "1") && is("WINEESYNC", "0") && is("WINEFSYNC", "0");
                }
            }
            return facts;
        },
        [this, steamRevision](Outcome<Facts> outcome) {
            // Facts that could not be read leave the last ones standing; the next refresh reads again.
            if (!outcome) return appendLog("Runtime check failed: " + errorText(outcome.error()));
            const Facts& facts = outcome.value();
            updateRuntimeFacts([&](RuntimeFacts& s) {
                s.engineVersion = facts.version;
                s.bottlePath = facts.path;
            });
            if (steamRevision.isNewest()) {
                updateSteam([&](SteamState& s) {
                    s.isSteamInstalled = facts.steamInstalled;
                    s.hasLoadedSteamLibrary = true;
                    s.curatedGames = facts.library.profiles;
                    s.installedAppIDs = facts.library.installedIDs;
                });
            }
            updateRuntimeFacts([&](RuntimeFacts& s) {
                s.verifiedRuntimeSelections = facts.selections;
                s.d3dMetalManagedRuntimeReady = facts.ready;
            });
        });
}

// --- Apple toolkit ----------------------------------------------------------------------------

void AppState::refreshGPTK() {
    auto graphics = services_.graphics;
    struct Toolkit {
        std::optional<GPTKDetector::Installation> installation;
        std::optional<GPTKImporter::GPTKImport> imported;
        bool ready = false;
    };
    async(
        hop(), this, toolkitChecks_.start(),
        [graphics] {
            return Toolkit{graphics->detectToolkit(), graphics->currentImport(), graphics->importRouteValidates()};
        },
        [this](Outcome<Toolkit> outcome) {
            if (!outcome) return appendLog("Game Porting Toolkit check failed: " + errorText(outcome.error()));
            updateToolkit([&](ToolkitState& s) {
                s.gptk = outcome->installation;
                s.gptkImport = outcome->imported;
                s.d3dMetalImportRouteReady = outcome->ready;
            });
        });
}

void AppState::importGPTK(const std::filesystem::path& dmg, std::chrono::system_clock::time_point licenseAcceptedAt) {
    if (toolkit_.isImportingGPTK || removingGPTK_) return;
    updateToolkit([](ToolkitState& s) {
        s.isImportingGPTK = true;
        s.gptkImportError.reset();
    });
    const std::string accepted = iso8601::format(licenseAcceptedAt);
    auto graphics = services_.graphics;
    auto log = logSink();
    struct Import {
        std::optional<GPTKImporter::GPTKImport> imported;
        std::optional<std::string> failure;
    };
    async(
        hop(), this,
        [graphics, log, dmg, accepted] {
            Import result;
            try {
                result.imported = graphics->importDMG(dmg, accepted, log);
            } catch (...) {
                result.failure = errorText(std::current_exception());
                // An earlier import left in place stays visible.
                result.imported = graphics->currentImport();
            }
            return result;
        },
        [this](Outcome<Import> outcome) {
            updateToolkit([&](ToolkitState& s) {
                s.isImportingGPTK = false;
                s.gptkRemovalError.reset();  // a refusal while importing no longer holds
                if (outcome) {
                    s.gptkImportError = outcome->failure;
                    s.gptkImport = outcome->imported;
                } else {
                    s.gptkImportError = errorText(outcome.error());
                }
            });
            refreshGPTK();
        });
}

void AppState::removeGPTK() {
    // The import writes into the toolkit folder on a worker: deleting the folder under it breaks
    // the copy, or leaves the record the import writes last naming files that are gone.
    if (toolkit_.isImportingGPTK) {
        updateToolkit([](ToolkitState& s) {
            s.gptkRemovalError = "The Game Porting Toolkit is still being imported. Remove it after the import finishes.";
        });
        return;
    }
    if (removingGPTK_) return;
    // The deletion runs on the worker; an import asked for meanwhile is ignored, as one asked for
    // during another import is.
    removingGPTK_ = true;
    auto graphics = services_.graphics;
    async(
        hop(), this, [graphics] { graphics->removeImport(); },
        [this](Outcome<void> removed) {
            removingGPTK_ = false;
            if (!removed) {
                const std::string reason = errorText(removed.error());
                updateToolkit([&](ToolkitState& s) { s.gptkRemovalError = reason; });
            } else {
                updateToolkit([](ToolkitState& s) {
                    s.gptkRemovalError.reset();
                    s.gptkImport.reset();
                    s.d3dMetalImportRouteReady = false;
                    if (s.engineOverride == EngineOverride::d3dmetal) s.engineOverride = EngineOverride::automatic;
                });
            }
            refreshGPTK();
        });
}

// --- Graphics components ----------------------------------------------------------------------

GraphicsComponentStatus AppState::graphicsComponentStatus(GraphicsComponentID id) const {
    auto found = components_.statuses.find(id);
    return found == components_.statuses.end() ? GraphicsComponentStatus::notInstalled() : found->second;
}

void AppState::refreshGraphicsComponentStatuses() {
    auto graphics = services_.graphics;
    using Statuses = std::map<GraphicsComponentID, GraphicsComponentStatus>;
    async(
        hop(), this, componentChecks_.start(),
        [graphics] {
            Statuses statuses;
            for (auto id : allGraphicsComponentIDs) statuses.insert_or_assign(id, graphics->componentStatus(id));
            return statuses;
        },
        [this](Outcome<Statuses> statuses) {
            if (!statuses) return appendLog("Graphics component check failed: " + errorText(statuses.error()));
            updateComponents([&](ComponentsState& s) { s.statuses = statuses.value(); });
        });
}

void AppState::installGraphicsComponents(const std::vector<GraphicsComponentID>& ids) {
    // A batch is busy from the moment it is accepted, so a second request before its first step
    // reaches the GUI thread is refused too.
    if (components_.installing || componentBatchRunning_) return;
    std::vector<GraphicsComponentID> unique;
    for (auto id : ids) {
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    }
    if (unique.empty()) return;
    componentBatchRunning_ = true;
    updateComponents([](ComponentsState& s) {
        s.installError.reset();
        s.progress.reset();
    });
    runComponentBatch(std::move(unique), 0);
}

void AppState::runComponentBatch(std::vector<GraphicsComponentID> ids, size_t index) {
    if (index == ids.size()) {
        componentBatchRunning_ = false;
        updateComponents([](ComponentsState& s) {
            s.installing.reset();
            s.progress.reset();
        });
        // Each step dropped the full checks that were out (they saw the components before the
        // install): read them all again.
        refreshGraphicsComponentStatuses();
        return;
    }
    const GraphicsComponentID id = ids[index];
    updateComponents([&](ComponentsState& s) { s.installing = id; });
    auto graphics = services_.graphics;
    auto onProgress = guiCallback(gui_, this, [this](const GraphicsComponentInstallProgress& report) {
        updateComponents([&](ComponentsState& s) { s.progress = report; });
    });
    async(
        hop(), this,
        [graphics, id, onProgress] {
            graphics->installComponent(id, onProgress);
            return graphics->componentStatus(id);
        },
        [this, ids = std::move(ids), index, id](Outcome<GraphicsComponentStatus> status) mutable {
            if (!status) {
                componentBatchRunning_ = false;
                updateComponents([&](ComponentsState& s) {
                    s.installing.reset();
                    s.progress.reset();
                    s.installError = errorText(status.error());
                });
                refreshGraphicsComponentStatuses();
                return;
            }
            // A full check begun before this step would bring back the component as it was.
            componentChecks_.invalidate();
            updateComponents([&](ComponentsState& s) { s.statuses.insert_or_assign(id, status.value()); });
            runComponentBatch(std::move(ids), index + 1);
        });
}

}  // namespace kw::app
