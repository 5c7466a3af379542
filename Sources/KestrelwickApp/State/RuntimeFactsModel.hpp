#pragma once

#include "Concurrency/Async.hpp"
#include "Services/LaunchServices.hpp"
#include "State/AppStateValues.hpp"
#include "State/LibraryProfiles.hpp"

#include <QObject>

#include <functional>
#include <memory>

namespace kw::app {

class ActivityLog;
class SteamLibraryModel;

// The engine's facts: its version, the main bottle's path, the runtime each preference selects and
// whether the managed runtime can host the user's D3DMetal (RuntimeFacts). The same read also
// sees the Steam library, which it hands to the Steam road while no status poll started after it.
class RuntimeFactsModel : public QObject {
    Q_OBJECT

public:
    RuntimeFactsModel(Executors executors, std::shared_ptr<LaunchServices> launchServices,
                      std::shared_ptr<DiscoveredProfileCache> profileCache, ActivityLog& log,
                      SteamLibraryModel& steam, QObject* parent = nullptr);
    ~RuntimeFactsModel() override;

    const RuntimeFacts& facts() const { return facts_; }

    void refreshRuntimeInfo();

Q_SIGNALS:
    void changed();

private:
    void update(const std::function<void(RuntimeFacts&)>& mutate) {
        if (publishChange(facts_, mutate)) Q_EMIT changed();
    }

    Executors hop_;
    std::shared_ptr<LaunchServices> launchServices_;
    std::shared_ptr<DiscoveredProfileCache> profileCache_;
    ActivityLog& log_;
    SteamLibraryModel& steam_;

    RuntimeFacts facts_;
    // The refreshes; the newest answers.
    RequestKind runtimeRefreshes_;
};

}  // namespace kw::app
