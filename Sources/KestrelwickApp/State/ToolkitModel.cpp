// The user's Apple toolkit: its check, import and removal, and the engine preference.

#include "State/ToolkitModel.hpp"

#include "Foundation/ISO8601.hpp"
#include "State/ActivityLog.hpp"
#include "State/ErrorText.hpp"

namespace kw::app {

// The starting preference goes straight into state_ and not through update(), so building the
// model neither persists it again nor emits changed().
ToolkitModel::ToolkitModel(Executors executors, std::shared_ptr<GraphicsServices> graphics, ActivityLog& log,
                           EngineOverride engineOverride, std::function<void(EngineOverride)> persistEngineOverride,
                           QObject* parent)
    : QObject(parent), hop_(executors), graphics_(std::move(graphics)), log_(log),
      persistEngineOverride_(std::move(persistEngineOverride)) {
    state_.engineOverride = engineOverride;
}

ToolkitModel::~ToolkitModel() = default;

// The preference is compared across the mutation, so a change that leaves it alone, such as a
// check landing, persists nothing. changed() goes out before the new preference is handed to the
// callback.
void ToolkitModel::update(const std::function<void(ToolkitState&)>& mutate) {
    const EngineOverride before = state_.engineOverride;
    if (publishChange(state_, mutate)) Q_EMIT changed();
    if (state_.engineOverride != before) persistEngineOverride_(state_.engineOverride);
}

// One worker pass takes all three readings and they land in a single update. The import and the
// removal both end here, so the state settles on what the services report.
void ToolkitModel::refreshGPTK() {
    auto graphics = graphics_;
    struct Toolkit {
        std::optional<GPTKDetector::Installation> installation;
        std::optional<GPTKImporter::GPTKImport> imported;
        bool ready = false;
    };
    async(
        hop_, this, toolkitChecks_.start(),
        [graphics] {
            return Toolkit{graphics->detectToolkit(), graphics->currentImport(), graphics->importRouteValidates()};
        },
        [this](Outcome<Toolkit> outcome) {
            // A failed check is only logged; the values of the last good one stay.
            if (!outcome) return log_.append("Game Porting Toolkit check failed: " + errorText(outcome.error()));
            update([&](ToolkitState& s) {
                s.gptk = outcome->installation;
                s.gptkImport = outcome->imported;
                s.d3dMetalImportRouteReady = outcome->ready;
            });
        });
}

void ToolkitModel::importGPTK(const std::filesystem::path& dmg,
                              std::chrono::system_clock::time_point licenseAcceptedAt) {
    if (state_.isImportingGPTK || removingGPTK_) return;
    // The flag goes up before the work is handed over, so a second call meanwhile stops at the
    // guard above.
    update([](ToolkitState& s) {
        s.isImportingGPTK = true;
        s.gptkImportError.reset();
    });
    const std::string accepted = iso8601::format(licenseAcceptedAt);
    auto graphics = graphics_;
    auto log = log_.sink();
    struct Import {
        std::optional<GPTKImporter::GPTKImport> imported;
        std::optional<std::string> failure;
    };
    async(
        hop_, this,
        [graphics, log, dmg, accepted] {
            Import result;
            // The exception is caught on the worker because a failed import has two things to
            // report: the reason, and the import that is still in place. Left to escape, it would
            // bring back only the error.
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
            update([&](ToolkitState& s) {
                s.isImportingGPTK = false;
                s.gptkRemovalError.reset();  // a refusal while importing no longer holds
                if (outcome) {
                    s.gptkImportError = outcome->failure;
                    s.gptkImport = outcome->imported;
                } else {
                    // Reached when the worker itself threw, for instance when currentImport()
                    // fails after a failed import. gptkImport is then left as it was.
                    s.gptkImportError = errorText(outcome.error());
                }
            });
            // Also fills in what the import does not return: the detected installation and whether
            // the import route is ready.
            refreshGPTK();
        });
}

void ToolkitModel::removeGPTK() {
    // The import writes into the toolkit folder on a worker: deleting the folder under it breaks
    // the copy, or leaves the record the import writes last naming files that are gone.
    if (state_.isImportingGPTK) {
        update([](ToolkitState& s) {
            s.gptkRemovalError = "The Game Porting Toolkit is still being imported. Remove it after the import finishes.";
        });
        return;
    }
    if (removingGPTK_) return;
    // The deletion runs on the worker; an import asked for meanwhile is ignored, as one asked for
    // during another import is.
    removingGPTK_ = true;
    auto graphics = graphics_;
    async(
        hop_, this, [graphics] { graphics->removeImport(); },
        [this](Outcome<void> removed) {
            // Lowered on success and failure alike; left up after a failure, it would block every
            // later import and removal.
            removingGPTK_ = false;
            if (!removed) {
                const std::string reason = errorText(removed.error());
                update([&](ToolkitState& s) { s.gptkRemovalError = reason; });
            } else {
                update([](ToolkitState& s) {
                    s.gptkRemovalError.reset();
                    s.gptkImport.reset();
                    s.d3dMetalImportRouteReady = false;
                    // The d3dmetal choice depends on the toolkit just removed, so it falls back to
                    // automatic, and update() persists that. Another choice stays and nothing is
                    // persisted.
                    if (s.engineOverride == EngineOverride::d3dmetal) s.engineOverride = EngineOverride::automatic;
                });
            }
            refreshGPTK();
        });
}

}  // namespace kw::app
