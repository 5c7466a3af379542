#pragma once

// One snapshot of a launch in progress turned into an outcome, and whether that outcome should
// move the launch to the next rung of the graphics-stack ladder. Pure; any thread.

#include "Foundation/Vocabulary.hpp"

namespace kw {

struct LaunchObservation {
    bool processAlive = false;
    bool windowCreated = false;
    double secondsSinceLaunch = 0;
    bool freshCrashDump = false;      // a crash dump newer than this launch
    bool exitedWithoutWindow = false; // the process ended before it made a window
    bool renderThreadParked = false;  // the rendering thread is seen blocked
    int framesObserved = 0;           // frames seen presented so far

    bool operator==(const LaunchObservation&) const = default;
};

enum class LaunchOutcome { running, crashed, exitedNoWindow, hung, observing };
KW_VOCABULARY_TRAITS(LaunchOutcome, "LaunchOutcome", "running", "crashed", "exitedNoWindow", "hung", "observing")

namespace LaunchOutcomeClassifier {

struct Thresholds {
    double successAfterSeconds = 30;
    int minFrames = 3;
    double hangAfterSeconds = 25;
    double earlyDeathSeconds = 8; // read by no rule yet

    // The standard set (the values above).
    static const Thresholds default_;

    bool operator==(const Thresholds&) const = default;
};

inline constexpr Thresholds Thresholds::default_{};

// The first rule that holds: a fresh crash dump; a dead process (observing when it had made a
// window and is not flagged as having exited without one, else exitedNoWindow); a window with
// enough frames after enough time (running); a parked render thread, or no window, past the hang
// time (hung); else observing. Bounds are inclusive; a NaN time meets no time condition.
LaunchOutcome classify(const LaunchObservation& observation, const Thresholds& thresholds);

// True for crashed, exitedNoWindow and hung.
bool shouldAdvanceLadder(LaunchOutcome outcome);

} // namespace LaunchOutcomeClassifier

} // namespace kw
