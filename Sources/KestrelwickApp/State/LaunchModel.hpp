#pragma once

#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Concurrency/Async.hpp"
#include "Services/HostServices.hpp"
#include "SteamOperations/SteamLaunchServices.hpp"
#include "State/AppStateValues.hpp"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kw {
class SteamLaunchPort;
struct SteamLaunchOutcome;
}

namespace kw::app {

class ActivityLog;
class GameKeyboardLayout;

// The launch road: the Steam game launch and the Steam client start (each one call of the core's
// Steam operations on the worker, through a port whose questions are asked here), the launch line
// the window shows (LaunchState) with its timed stage clear, and which launch the line belongs to.
// The Epic road and the log write the line through the calls below.
class LaunchModel : public QObject {
    Q_OBJECT

public:
    static constexpr double stageClearSeconds = 150;

    // What a launch needs of the other roads, given by the owner.
    struct Roads {
        // The Steam client as the last poll saw it (a stop under way refuses a launch).
        std::function<const SteamState&()> steam;
        // A start or launch handed off: the client runs now.
        std::function<void()> steamStarted;
        // A launched process ended: the status is read again.
        std::function<void()> pollSteam;
        // The setup's reset removes the bottle: launches wait for it.
        std::function<bool()> resetRunning;
        // The user's override of a game.
        std::function<CompatibilityUserOverride(int64_t)> userOverride;
    };

    LaunchModel(Executors executors, GameKeyboardLayout& keyboard, std::shared_ptr<HostServices> host,
                std::shared_ptr<SteamLaunchServices> steamLaunch, ActivityLog& log, Roads roads,
                QObject* parent = nullptr);
    ~LaunchModel() override;

    const LaunchState& state() const { return state_; }
    // Which launch the stage describes: the game of the last Steam game launch, and whether the
    // last launch was an Epic one.
    std::optional<int64_t> lastGameAppID() const { return lastGameAppID_; }
    bool lastLaunchWasEpic() const { return lastLaunchWasEpic_; }

    void launchGame(int64_t appID);
    void launchSteam();
    // The application is quitting: the running Steam start or game launch ends at its next wait
    // (its port answers that it is cancelled), and every later request is ignored.
    void cancelForQuit();
    bool isQuitting() const { return *quitting_; }

    // The main window and the unified library dismiss the error (and a reset clears it).
    void clearLaunchError();
    // The launcher screens' removal flow.
    void setRemovingLauncher(bool removing);
    // The stage line as another road's step or the log sets it; none clears it.
    void showStage(std::optional<std::string> stage);
    // An Epic install or start begins: the line belongs to it (marked first, so what the Epic
    // road announces next already reads it), then shows its first stage.
    void markEpicLaunch();
    void beginEpicStage(const std::string& stage);
    // An Epic operation failed with `message`.
    void showEpicFailure(const std::string& message);
    // The user's Steam stop left something running; the launch line, if any, stays.
    void showStopFailure(const std::string& message);
    // The user's Steam stop ended everything in the bottle, the handed-off game too: its line and
    // its tile's spinner go at once (the timed clear is for a game that ends unseen). A launch
    // still under way keeps its line, and an Epic one's stage is not Steam's to clear.
    void endStoppedGame();

Q_SIGNALS:
    void changed();

private:
    friend class AppSteamLaunchPort;

    void update(const std::function<void(LaunchState&)>& mutate) {
        if (publishChange(state_, mutate)) Q_EMIT changed();
    }
    void scheduleStageClear(double seconds);
    void newStageToken();
    // The port of one Steam game launch or client start; the two steps publish its acceptance and
    // its outcome on the GUI thread.
    std::shared_ptr<SteamLaunchPort> makeSteamLaunchPort(
        std::function<void(LaunchModel&)> onAccepted,
        std::function<void(LaunchModel&, const SteamLaunchOutcome&)> onFinished);
    // A request ignored or refused before it began gives the launch flag back (with the refusal's sentence).
    // False when a launch, a stop, a removal or a reset is under way; else the request holds the
    // launch line from now on.
    bool holdLaunchLine();
    // The core accepted a game launch (its app ID) or a client start (none): the line is theirs.
    void acceptSteamRequest(std::optional<int64_t> appID, const std::string& stage);
    void endRefusedSteamRequest(const SteamLaunchOutcome& outcome);

    Executors hop_;
    GameKeyboardLayout& keyboard_;
    std::shared_ptr<HostServices> host_;
    std::shared_ptr<SteamLaunchServices> steamLaunch_;
    ActivityLog& log_;
    Roads roads_;

    LaunchState state_;
    std::optional<int64_t> lastGameAppID_;
    bool lastLaunchWasEpic_ = false;
    std::string stageToken_;
    // Shared with the ports, which answer from the worker.
    std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kw::app
