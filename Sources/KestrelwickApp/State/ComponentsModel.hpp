#pragma once

#include "Concurrency/Async.hpp"
#include "Services/GraphicsServices.hpp"
#include "State/AppStateValues.hpp"

#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace kw::app {

class ActivityLog;

// The components road: the downloadable graphics components, their statuses and their
// installation one after another (ComponentsState).
class ComponentsModel : public QObject {
    Q_OBJECT

public:
    ComponentsModel(Executors executors, std::shared_ptr<GraphicsServices> graphics, ActivityLog& log,
                    QObject* parent = nullptr);
    ~ComponentsModel() override;

    const ComponentsState& state() const { return state_; }
    GraphicsComponentStatus graphicsComponentStatus(GraphicsComponentID id) const;

    void refreshGraphicsComponentStatuses();
    void installGraphicsComponents(const std::vector<GraphicsComponentID>& ids);

Q_SIGNALS:
    void changed();

private:
    void update(const std::function<void(ComponentsState&)>& mutate) {
        if (publishChange(state_, mutate)) Q_EMIT changed();
    }
    void runComponentBatch(std::vector<GraphicsComponentID> ids, size_t index);

    Executors hop_;
    std::shared_ptr<GraphicsServices> graphics_;
    ActivityLog& log_;

    ComponentsState state_;
    bool componentBatchRunning_ = false;
    // The full status checks; an installed component drops the checks out before it.
    RequestKind componentChecks_;
};

}  // namespace kw::app
