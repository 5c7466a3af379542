#pragma once

// The Steam road of the main bottle as two calls: play one game (plan, engine session, hand-off to
// the client, the keyboard watch) and start the client. Each takes its request, the core through
// SteamLaunchServices and a port to its caller: the user's answers, the progress lines, the
// outcome and the clock. The operation never picks a thread itself: it runs on the thread that
// calls it and goes on wherever the port answers a question, so the caller decides where the
// slow work runs and a test drives every path on one thread without waiting.

#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Foundation/Error.hpp"
#include "SteamOperations/SteamLaunchServices.hpp"
#include "Values/Bottle.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace kw {

// The launch's own refusals; description() is the text shown as the launch error.
class SteamLaunchError : public Error {
public:
    enum class Kind {
        steamNotInstalled,
        unsupportedGame,
        engineMissing,
        inputMonitoringPermissionRequired,
        microphonePermissionDenied
    };

    static SteamLaunchError steamNotInstalled();
    static SteamLaunchError unsupportedGame(const std::string& message);
    static SteamLaunchError engineMissing();
    static SteamLaunchError inputMonitoringPermissionRequired();
    static SteamLaunchError microphonePermissionDenied();

    Kind kind() const { return kind_; }

private:
    SteamLaunchError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}
    Kind kind_;
};

// How a request ended.
struct SteamLaunchOutcome {
    enum class Kind {
        ignored,  // nothing to do (an app ID below 1, a client that already runs); nothing changes
        refused,  // refused before it began: only the error is shown
        started,  // the game was handed to Steam, or the client was started
        failed,   // the accepted launch failed
    };
    Kind kind = Kind::ignored;
    // The refusal or the failure (refused and failed only).
    std::exception_ptr error;
};

// The answer to a U.S. physical keyboard layout request.
struct SteamKeyboardLayoutAnswer {
    // A layout was selected for the game and must be restored later (false: it was already active).
    bool selected = false;
    // Selecting it failed; the launch fails with this error.
    std::exception_ptr error;
};

// What an operation asks of its caller. Lines and the exit notice may come on any thread; each
// answer callback may be called on any thread, and the operation goes on there.
class SteamLaunchPort {
public:
    using Answer = std::function<void(bool)>;

    virtual ~SteamLaunchPort() = default;

    // One progress or diagnostic line; also the line callback of every core call of the operation.
    virtual void line(const std::string& text) = 0;
    // The request passed its checks: the launch begins (before any of its work).
    virtual void accepted() = 0;
    // Once per request, last of all its reports.
    virtual void finished(const SteamLaunchOutcome& outcome) = 0;
    // The process the operation started (the client, or the game's hand-off) ended.
    virtual void processExited() = 0;

    // --- The two prompts ------------------------------------------------------------------------
    // Input Monitoring for mouse capture: true when granted, asking the user when needed.
    virtual void askInputMonitoring(Answer answer) = 0;
    // The microphone for a game's voice chat: true when granted, asking the user when needed.
    virtual void askMicrophone(Answer answer) = 0;

    // --- The keyboard layout ------------------------------------------------------------------
    virtual void selectUSKeyboardLayout(std::function<void(SteamKeyboardLayoutAnswer)> answer) = 0;
    // Gives back the layout a selection took (called once per selected layout).
    virtual void restoreKeyboardLayout() = 0;

    // --- Time and cancellation ------------------------------------------------------------------
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Runs `next` once `delay` has passed; never on the caller's stack.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> next) = 0;
    // Asked by every wait of the operation (the preparations, the client's start, its sign-in and
    // the stops it makes); true ends the operation with CancellationError. The application answers
    // true once it is quitting.
    virtual bool isCancelled() { return false; }
};

struct SteamGameLaunchRequest {
    int64_t appID = 0;
    Bottle bottle;
    // The user's saved choices for the game, as read when the user pressed Play.
    CompatibilityUserOverride userOverride;
};

struct SteamClientStartRequest {
    Bottle bottle;
    // The caller already knows the client runs: the start is ignored once Steam is known installed.
    bool clientKnownRunning = false;
};

// The stage line shown once the game was handed to Steam.
inline constexpr const char* steamGameHandedOffStage =
    "Preparing the game — compiling shaders. The first run can take a few minutes…";

// Plays one Steam game: checks (Steam installed, the app ID, Input Monitoring), then the launch:
// profile, plan, engine session, keyboard layout, hand-off to the client and, while a selected
// layout is held, the watch of Steam's game-process log that gives it back (the game ended, 300 s
// without a sign of it, or a day). The port and the services must outlive the watch.
void launchSteamGame(const SteamGameLaunchRequest& request, std::shared_ptr<SteamLaunchServices> services,
                     std::shared_ptr<SteamLaunchPort> port);

// Starts the Steam client of the bottle on its managed runtime with the saved client graphics.
void startSteamClient(const SteamClientStartRequest& request, std::shared_ptr<SteamLaunchServices> services,
                      std::shared_ptr<SteamLaunchPort> port);

// The first step of both: Steam must be installed in the bottle. False, with the refusal reported
// through the port, when it is not or when the check itself fails.
bool steamInstalledOrRefused(SteamLaunchServices& services, const Bottle& bottle, SteamLaunchPort& port);

}  // namespace kw
