// The graphics components: their statuses and their installation one after another.

#include "State/ComponentsModel.hpp"

#include "State/ActivityLog.hpp"
#include "State/ErrorText.hpp"

#include <algorithm>

namespace kw::app {

ComponentsModel::ComponentsModel(Executors executors, std::shared_ptr<GraphicsServices> graphics, ActivityLog& log,
                                 QObject* parent)
    : QObject(parent), hop_(executors), graphics_(std::move(graphics)), log_(log) {}

ComponentsModel::~ComponentsModel() = default;

GraphicsComponentStatus ComponentsModel::graphicsComponentStatus(GraphicsComponentID id) const {
    auto found = state_.statuses.find(id);
    return found == state_.statuses.end() ? GraphicsComponentStatus::notInstalled() : found->second;
}

void ComponentsModel::refreshGraphicsComponentStatuses() {
    auto graphics = graphics_;
    using Statuses = std::map<GraphicsComponentID, GraphicsComponentStatus>;
    async(
        hop_, this, componentChecks_.start(),
        [graphics] {
            Statuses statuses;
            for (auto id : allGraphicsComponentIDs) statuses.insert_or_assign(id, graphics->componentStatus(id));
            return statuses;
        },
        [this](Outcome<Statuses> statuses) {
            if (!statuses) return log_.append("Graphics component check failed: " + errorText(statuses.error()));
            update([&](ComponentsState& s) { s.statuses = statuses.value(); });
        });
}

void ComponentsModel::installGraphicsComponents(const std::vector<GraphicsComponentID>& ids) {
    // A batch is busy from the moment it is accepted, so a second request before its first step
    // reaches the GUI thread is refused too.
    if (state_.installing || componentBatchRunning_) return;
    std::vector<GraphicsComponentID> unique;
    for (auto id : ids) {
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    }
    if (unique.empty()) return;
    componentBatchRunning_ = true;
    update([](ComponentsState& s) {
        s.installError.reset();
        s.progress.reset();
    });
    runComponentBatch(std::move(unique), 0);
}

void ComponentsModel::runComponentBatch(std::vector<GraphicsComponentID> ids, size_t index) {
    if (index == ids.size()) {
        componentBatchRunning_ = false;
        update([](ComponentsState& s) {
            s.installing.reset();
            s.progress.reset();
        });
        // Each step dropped the full checks that were out (they saw the components before the
        // install): read them all again.
        refreshGraphicsComponentStatuses();
        return;
    }
    const GraphicsComponentID id = ids[index];
    update([&](ComponentsState& s) { s.installing = id; });
    auto graphics = graphics_;
    auto onProgress = guiCallback(hop_.gui, this, [this](const GraphicsComponentInstallProgress& report) {
        update([&](ComponentsState& s) { s.progress = report; });
    });
    async(
        hop_, this,
        [graphics, id, onProgress] {
            graphics->installComponent(id, onProgress);
            return graphics->componentStatus(id);
        },
        [this, ids = std::move(ids), index, id](Outcome<GraphicsComponentStatus> status) mutable {
            if (!status) {
                componentBatchRunning_ = false;
                update([&](ComponentsState& s) {
                    s.installing.reset();
                    s.progress.reset();
                    s.installError = errorText(status.error());
                });
                refreshGraphicsComponentStatuses();
                return;
            }
            // A full check begun before this step would bring back the component as it was.
            componentChecks_.invalidate();
            update([&](ComponentsState& s) { s.statuses.insert_or_assign(id, status.value()); });
            runComponentBatch(std::move(ids), index + 1);
        });
}

}  // namespace kw::app
