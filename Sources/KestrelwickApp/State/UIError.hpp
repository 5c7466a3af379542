/*
 * Turns each reason for refusing a launch into an error with a kind to branch on and a sentence to
 * show. The factories are the way to make one: each pairs its kind with its text, and the private
 * constructor keeps callers from mixing them.
 */
#pragma once

#include "Foundation/Error.hpp"

#include <string>

namespace kw::app {

// The application's launch refusals; description() is the text shown as the launch error.
class UIError : public Error {
public:
    enum class Kind {
        unsupportedGame,
        engineMissing,
        inputMonitoringPermissionRequired,
        microphonePermissionDenied,
        steamBottleStillRunning
    };

    // The one factory whose sentence comes from the caller, since the reason differs from game to
    // game; the others carry a fixed text.
    static UIError unsupportedGame(const std::string& message) { return UIError(Kind::unsupportedGame, message); }
    static UIError engineMissing() {
        return UIError(Kind::engineMissing, "No compatibility engine found. Open Settings and reset setup to reinstall it.");
    }
    static UIError inputMonitoringPermissionRequired() {
        return UIError(Kind::inputMonitoringPermissionRequired,
                       "Mouse capture needs Input Monitoring access. Enable Halvorn Duro in System Settings → Privacy "
                       "& Security → Input Monitoring, quit and reopen Halvorn, then try again.");
    }
    static UIError microphonePermissionDenied() {
        return UIError(Kind::microphonePermissionDenied,
                       "This game needs microphone access for multiplayer voice chat. Enable Halvorn Duro in System "
                       "Settings → Privacy & Security → Microphone, then press Play again.");
    }

    // The user's stop left programs of the main bottle running, even after the forced stop.
    static UIError steamBottleStillRunning() {
        return UIError(Kind::steamBottleStillRunning,
                       "Some programs of Steam's bottle are still running after the stop. Try stopping Steam again.");
    }

    Kind kind() const { return kind_; }

private:
    // The text is handed to the Error base and only the kind is kept here, so the two are set
    // together.
    UIError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}
    Kind kind_;
};

}  // namespace kw::app
