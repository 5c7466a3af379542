/*
 * Sorts one snapshot of a launch into an outcome by testing rules in a fixed order, and says which
 * outcomes call for the next graphics stack.
 */
#include "Probe/LaunchOutcomeClassifier.hpp"

namespace kw::LaunchOutcomeClassifier {

LaunchOutcome classify(const LaunchObservation& observation, const Thresholds& thresholds) {
    if (observation.freshCrashDump) return LaunchOutcome::crashed;
    if (!observation.processAlive)
        return observation.windowCreated && !observation.exitedWithoutWindow ? LaunchOutcome::observing
                                                                             : LaunchOutcome::exitedNoWindow;
    // Written as >= so that a NaN time never passes a bound.
    const double seconds = observation.secondsSinceLaunch;
    // Tested before the hang rules, so a parked render thread cannot turn a launch with enough
    // frames and time into a hung one. With the default thresholds, a window with 3 frames is
    // running at 30 seconds; at 29 it is still observing, or hung if the render thread is parked.
    if (observation.windowCreated && observation.framesObserved >= thresholds.minFrames &&
        seconds >= thresholds.successAfterSeconds)
        return LaunchOutcome::running;
    if (observation.renderThreadParked && seconds >= thresholds.hangAfterSeconds) return LaunchOutcome::hung;
    if (!observation.windowCreated && seconds >= thresholds.hangAfterSeconds) return LaunchOutcome::hung;
    return LaunchOutcome::observing;
}

bool shouldAdvanceLadder(LaunchOutcome outcome) {
    switch (outcome) {
    case LaunchOutcome::crashed:
    case LaunchOutcome::exitedNoWindow:
    case LaunchOutcome::hung: return true;
    case LaunchOutcome::running:
    case LaunchOutcome::observing: return false;
    }
    return false;
}

} // namespace kw::LaunchOutcomeClassifier
