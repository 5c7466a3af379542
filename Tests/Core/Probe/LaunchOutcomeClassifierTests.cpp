/*
 * Checks how one observation of a launched process is turned into an outcome and which outcomes
 * move on to the next graphics stack. The rows set out the precedence of the rules: a crash dump
 * first, then a dead process, then the running and hung rules for a living one, with observing as
 * the answer when none applies.
 */
#include "Probe/LaunchOutcomeClassifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kw {
namespace {

using O = LaunchOutcome;
using LaunchOutcomeClassifier::classify;
using LaunchOutcomeClassifier::Thresholds;

// A living process with no crash dump and the fifth flag clear, so that a row states just what the
// running and hung rules look at.
LaunchObservation alive(bool window, double seconds, int frames, bool parked = false) {
    return LaunchObservation{true, window, seconds, false, false, parked, frames};
}

TEST(LaunchOutcomeClassifier, EachRuleAtItsBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        LaunchObservation observation;
        O outcome;
    };
    // Bounds are inclusive: 30 s with 3 frames is running, 29.999 s is not yet. Running outranks a
    // parked process, but without a window even 3 frames at 30 s are hung. A comparison with NaN
    // is false, so an unusable time meets no bound and stays observing.
    const Row rows[] = {
        {"crash dump beats a healthy game", {true, true, 600, true, false, false, 1000}, O::crashed},
        {"crash dump on a dead process", {false, false, 1, true, true, false, 0}, O::crashed},
        {"dead, had a window", {false, true, 40, false, false, false, 10}, O::observing},
        {"dead, window but flagged", {false, true, 40, false, true, false, 10}, O::exitedNoWindow},
        {"dead, no window", {false, false, 2, false, false, false, 0}, O::exitedNoWindow},
        {"window, 3 frames, 30 s", alive(true, 30, 3), O::running},
        {"window, 3 frames, 29.999 s", alive(true, 29.999, 3), O::observing},
        {"window, 2 frames, 100 s", alive(true, 100, 2), O::observing},
        {"no window, 3 frames, 30 s", alive(false, 30, 3), O::hung},
        {"no window, 25 s", alive(false, 25, 0), O::hung},
        {"no window, 24.9 s", alive(false, 24.9, 0), O::observing},
        {"window, parked, 25 s", alive(true, 25, 0, true), O::hung},
        {"window, parked, 24.9 s", alive(true, 24.9, 0, true), O::observing},
        {"window, parked, 30 s, 3 frames", alive(true, 30, 3, true), O::running},
        {"NaN, no window", alive(false, nan, 0), O::observing},
        {"NaN, parked", alive(true, nan, 10, true), O::observing},
        {"NaN, window, frames", alive(true, nan, 10), O::observing},
        {"infinite time, no window", alive(false, INFINITY, 0), O::hung},
    };
    for (const auto& row : rows) EXPECT_EQ(classify(row.observation, Thresholds::default_), row.outcome) << row.what;

    // The thresholds passed are the ones applied, minFrames included.
    const Thresholds strict{10, 5, 5, 1};
    EXPECT_EQ(classify(alive(true, 10, 4), strict), O::observing);
    EXPECT_EQ(classify(alive(true, 10, 5), strict), O::running);
    EXPECT_EQ(classify(alive(false, 5, 0), strict), O::hung);
}

TEST(LaunchOutcomeClassifier, DefaultsAdvancingAndIds) {
    EXPECT_EQ(Thresholds::default_, (Thresholds{30, 3, 25, 8}));
    EXPECT_NE(Thresholds::default_, (Thresholds{30, 3, 25, 9}));
    const std::pair<O, bool> advance[] = {
        {O::running, false}, {O::crashed, true}, {O::exitedNoWindow, true}, {O::hung, true}, {O::observing, false}};
    const char* ids[] = {"running", "crashed", "exitedNoWindow", "hung", "observing"};
    // The index ties both tables to the enum's declaration order, so moving an outcome there means
    // moving it here too.
    for (std::size_t i = 0; i < std::size(advance); ++i) {
        EXPECT_EQ(allCases<O>()[i], advance[i].first);
        EXPECT_EQ(toString(advance[i].first), ids[i]);
        EXPECT_EQ(LaunchOutcomeClassifier::shouldAdvanceLadder(advance[i].first), advance[i].second) << ids[i];
    }
    EXPECT_FALSE(tryParse<O>("exited-no-window"));
}

} // namespace
} // namespace kw
