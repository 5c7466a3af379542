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
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, launch, cache] {
        auto candidates = launch->runtimeCandidates();
        std::optional<std::string> version;
        if (!candidates.empty()) version = launch->runtimeVersion(candidates.front());
        const Bottle bottle = mainBottle();
        std::optional<std::string> path;
        if (bottle.exists()) path = bottle.prefix.string();
        const bool steamInstalled = launch->isSteamInstalled(bottle);
        auto library = std::make_shared<LibraryProfiles>(LibraryProfiles::forBottle(bottle, *launch, *cache));
        std::optional<WineRuntime> recorded;
        if (!candidates.empty()) recorded = launch->recordedRuntime(candidates.front(), bottle);

        std::map<RuntimePreference, WineRuntime> selections;
        for (auto preference : {RuntimePreference::automatic, RuntimePreference::upstreamWineHQ,
                                RuntimePreference::managed, RuntimePreference::crossOverDerived,
                                RuntimePreference::userInstalledGPTK}) {
            try {
                selections.emplace(preference, launch->selectRuntime(preference, recorded, candidates));
            } catch (const std::exception&) {
            }
        }

        // The managed runtime can host the user's D3DMetal only as a plain Wine whose automatic
        // synchronisation is msync.
        bool ready = false;
        if (auto managed = selections.find(RuntimePreference::managed); managed != selections.end()) {
            const WineRuntime& runtime = managed->second;
            auto wineserver = runtime.wineserverBinary();
            if (runtime.kind == WineRuntime::Kind::wine && wineserver && ::access(wineserver->c_str(), X_OK) == 0) {
                auto environment = launch->automaticWineEnvironment(runtime, bottle);
                auto is = [&environment](const char* key, const char* value) {
                    auto found = environment.find(key);
                    return found != environment.end() && found->second == value;
                };
                ready = is("WINEMSYNC", "1") && is("WINEESYNC", "0") && is("WINEFSYNC", "0");
            }
        }

        gui->post([weak, version, path, steamInstalled, library, selections, ready] {
            if (!weak) return;
            weak->updateRuntimeFacts([&](RuntimeFacts& s) {
                s.engineVersion = version;
                s.bottlePath = path;
            });
            weak->updateSteam([&](SteamState& s) {
                s.isSteamInstalled = steamInstalled;
                s.hasLoadedSteamLibrary = true;
                s.curatedGames = library->profiles;
                s.installedAppIDs = library->installedIDs;
            });
            weak->updateRuntimeFacts([&](RuntimeFacts& s) {
                s.verifiedRuntimeSelections = selections;
                s.d3dMetalManagedRuntimeReady = ready;
            });
        });
    });
}

// --- Apple toolkit ----------------------------------------------------------------------------

void AppState::refreshGPTK() {
    auto graphics = services_.graphics;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, graphics] {
        auto installation = graphics->detectToolkit();
        auto imported = graphics->currentImport();
        const bool ready = graphics->importRouteValidates();
        gui->post([weak, installation, imported, ready] {
            if (!weak) return;
            weak->updateToolkit([&](ToolkitState& s) {
                s.gptk = installation;
                s.gptkImport = imported;
                s.d3dMetalImportRouteReady = ready;
            });
        });
    });
}

void AppState::importGPTK(const std::filesystem::path& dmg, std::chrono::system_clock::time_point licenseAcceptedAt) {
    if (toolkit_.isImportingGPTK) return;
    updateToolkit([](ToolkitState& s) {
        s.isImportingGPTK = true;
        s.gptkImportError.reset();
    });
    const std::string accepted = iso8601::format(licenseAcceptedAt);
    auto graphics = services_.graphics;
    auto log = logSink();
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, graphics, log, dmg, accepted] {
        std::optional<GPTKImporter::GPTKImport> imported;
        std::optional<std::string> failure;
        try {
            imported = graphics->importDMG(dmg, accepted, log);
        } catch (...) {
            failure = errorText(std::current_exception());
            // An earlier import left in place stays visible.
            imported = graphics->currentImport();
        }
        gui->post([weak, imported, failure] {
            if (!weak) return;
            weak->updateToolkit([&](ToolkitState& s) {
                s.isImportingGPTK = false;
                s.gptkRemovalError.reset();  // a refusal while importing no longer holds
                s.gptkImportError = failure;
                s.gptkImport = imported;
            });
            weak->refreshGPTK();
        });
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
    services_.graphics->removeImport();
    updateToolkit([](ToolkitState& s) {
        s.gptkRemovalError.reset();
        s.gptkImport.reset();
        s.d3dMetalImportRouteReady = false;
        if (s.engineOverride == EngineOverride::d3dmetal) s.engineOverride = EngineOverride::automatic;
    });
    refreshGPTK();
}

// --- Graphics components ----------------------------------------------------------------------

GraphicsComponentStatus AppState::graphicsComponentStatus(GraphicsComponentID id) const {
    auto found = components_.statuses.find(id);
    return found == components_.statuses.end() ? GraphicsComponentStatus::notInstalled() : found->second;
}

void AppState::refreshGraphicsComponentStatuses() {
    auto graphics = services_.graphics;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, graphics] {
        std::map<GraphicsComponentID, GraphicsComponentStatus> statuses;
        for (auto id : allGraphicsComponentIDs) statuses.insert_or_assign(id, graphics->componentStatus(id));
        gui->post([weak, statuses] {
            if (weak) weak->updateComponents([&](ComponentsState& s) { s.statuses = statuses; });
        });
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
        return;
    }
    const GraphicsComponentID id = ids[index];
    updateComponents([&](ComponentsState& s) { s.installing = id; });
    auto graphics = services_.graphics;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, graphics, ids = std::move(ids), index, id]() mutable {
        auto onProgress = [weak, gui](const GraphicsComponentInstallProgress& report) {
            gui->post([weak, report] {
                if (weak) weak->updateComponents([&](ComponentsState& s) { s.progress = report; });
            });
        };
        std::optional<std::string> failure;
        std::optional<GraphicsComponentStatus> status;
        try {
            graphics->installComponent(id, onProgress);
            status = graphics->componentStatus(id);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        gui->post([weak, ids = std::move(ids), index, id, failure, status]() mutable {
            if (!weak) return;
            if (failure) {
                weak->componentBatchRunning_ = false;
                weak->updateComponents([&](ComponentsState& s) {
                    s.installing.reset();
                    s.progress.reset();
                    s.installError = failure;
                });
                weak->refreshGraphicsComponentStatuses();
                return;
            }
            weak->updateComponents([&](ComponentsState& s) { s.statuses.insert_or_assign(id, *status); });
            weak->runComponentBatch(std::move(ids), index + 1);
        });
    });
}

}  // namespace kw::app
