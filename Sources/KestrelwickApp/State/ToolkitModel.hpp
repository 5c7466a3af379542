#pragma once

#include "Concurrency/Async.hpp"
#include "Services/GraphicsServices.hpp"
#include "State/AppStateValues.hpp"

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace kw::app {

class ActivityLog;

// The toolkit road: the user's Apple toolkit (found, imported, removed) and the engine preference
// (ToolkitState). The preference persists itself: every change of it goes to `persistEngineOverride`.
class ToolkitModel : public QObject {
    Q_OBJECT

public:
    ToolkitModel(Executors executors, std::shared_ptr<GraphicsServices> graphics, ActivityLog& log,
                 EngineOverride engineOverride, std::function<void(EngineOverride)> persistEngineOverride,
                 QObject* parent = nullptr);
    ~ToolkitModel() override;

    const ToolkitState& state() const { return state_; }

    void refreshGPTK();
    void importGPTK(const std::filesystem::path& dmg, std::chrono::system_clock::time_point licenseAcceptedAt);
    void removeGPTK();

Q_SIGNALS:
    void changed();

private:
    void update(const std::function<void(ToolkitState&)>& mutate);

    Executors hop_;
    std::shared_ptr<GraphicsServices> graphics_;
    ActivityLog& log_;
    std::function<void(EngineOverride)> persistEngineOverride_;

    ToolkitState state_;
    // The toolkit checks.
    RequestKind toolkitChecks_;
    // The toolkit's removal runs on the worker: an import waits for it, as it waits for an import.
    bool removingGPTK_ = false;
};

}  // namespace kw::app
