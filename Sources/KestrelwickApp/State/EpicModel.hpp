#pragma once

#include "Concurrency/Async.hpp"
#include "Services/EpicServices.hpp"
#include "Services/LaunchServices.hpp"
#include "State/AppStateValues.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace kw::app {

class ActivityLog;
class LaunchModel;

// The Epic road: the Epic account (connection sheet, status, library) and the Epic Games
// Launcher's install and start (EpicState). Its install and start own the launch line while they
// run; the launcher's two flags also come from the Steam road's status poll.
class EpicModel : public QObject {
    Q_OBJECT

public:
    // `pollStatus` reads the launchers' status again (the launcher's exit).
    EpicModel(Executors executors, std::shared_ptr<EpicServices> epicServices,
              std::shared_ptr<LaunchServices> launchServices, ActivityLog& log, LaunchModel& launch,
              std::function<void()> pollStatus, QObject* parent = nullptr);
    ~EpicModel() override;

    const EpicState& state() const { return state_; }

    void beginEpicConnection();
    void dismissEpicConnection();
    // The root view's sheet presentation.
    void setShowEpicConnection(bool shown);
    void connectEpic(const std::string& authorizationCode);
    void refreshEpicNativeState(bool forceLibraryRefresh);
    void installEpic();
    void launchEpic();
    // What the status poll saw of the launcher.
    void showLauncherSeen(bool installed, bool running);

Q_SIGNALS:
    void changed();

private:
    void update(const std::function<void(EpicState&)>& mutate) {
        if (publishChange(state_, mutate)) Q_EMIT changed();
    }
    // The guard and first state of an Epic install (or start); false when refused.
    bool beginEpicOperation(bool installing);
    // Starts the Epic launcher on the worker in the runtime and bottle `prepare` gives there, and
    // publishes the outcome.
    void startEpicLauncher(std::function<std::pair<WineRuntime, Bottle>()> prepare);
    void publishEpicFailure(const std::string& message);

    Executors hop_;
    std::shared_ptr<EpicServices> epicServices_;
    std::shared_ptr<LaunchServices> launchServices_;
    ActivityLog& log_;
    LaunchModel& launch_;
    std::function<void()> pollStatus_;

    EpicState state_;
    // The account refreshes; a connection drops the refreshes out before it.
    RequestKind epicAccountReads_;
};

}  // namespace kw::app
