#pragma once

// The loading-story player: which story and which second of it is on screen at every moment.
// Each story gets exactly 7 seconds of running time, in playlist order from a starting story that
// depends on the second the player was made in; time while the window is not active is not
// counted; with reduced motion it shows one still frame. Its clock runs on the system uptime
// (CLOCK_MONOTONIC, which stands still in suspend), never on wall-clock dates; tests inject
// their own uptime and timeline. GUI thread.

#include "Onboarding/LoadingStory.hpp"
#include "Onboarding/LoadingStoryFrame.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kw::app {

class Executor;

// The window scene as the player sees it: active (application active, window exposed), inactive
// (application inactive) or background (window hidden or minimised).
enum class ScenePhase { active, inactive, background };

// Seconds of system uptime now.
double systemUptime();

struct StoryFrameChoice {
    LoadingStory story;
    double seconds;
    bool operator==(const StoryFrameChoice&) const = default;
};

// The player's clock and playlist, as plain values.
struct StoryClock {
    std::vector<LoadingStory> playlist; // never empty
    double epochUptime = 0;
    std::optional<double> pausedAtUptime;
    double accumulatedPause = 0;

    // An empty list plays the sentinel duel alone.
    StoryClock(std::vector<LoadingStory> stories, double epoch);
    int startingIndex() const;
    StoryFrameChoice frame(double now) const;
    // A change of scene phase: leaving active opens a pause, coming back closes it.
    void syncClock(ScenePhase phase, double now);
    // The still frame reduced motion shows.
    StoryFrameChoice stillFrame() const { return {playlist[static_cast<size_t>(startingIndex())], 0}; }
};

class LoadingStoryPlayer : public QWidget {
    Q_OBJECT
public:
    // Where the player reads time and schedules its redraws; the default is the system uptime and
    // the window's own event loop.
    struct Clock {
        std::function<double()> uptime;
        Executor* timeline = nullptr; // null: a timer of the player's own
    };
    static constexpr int tickMilliseconds = 17; // never more than 60 redraws a second

    LoadingStoryPlayer(double width, std::vector<LoadingStory> stories, QWidget* parent = nullptr);
    LoadingStoryPlayer(double width, std::vector<LoadingStory> stories, Clock clock, QWidget* parent = nullptr);
    ~LoadingStoryPlayer() override;

    double playerWidth() const { return width_; }
    const StoryClock& clock() const { return clock_; }
    ScenePhase scenePhase() const { return phase_; }
    // What a paint now shows.
    StoryFrameChoice currentFrame() const;
    // Redraws scheduled by the timeline so far (tests count them).
    int tickCount() const { return ticks_; }
    bool isTicking() const { return ticking_; }

    // The scene phase changed (the player watches its window and the application itself; tests
    // call this directly).
    void setScenePhase(ScenePhase phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool reduceMotion() const;
    bool shouldTick() const;
    void updateTimeline();
    void scheduleTick();
    ScenePhase observedPhase() const;
    void watchWindow();

    double width_;
    Clock source_;
    std::unique_ptr<Executor> ownTimeline_;
    StoryClock clock_;
    ScenePhase phase_;
    bool ticking_ = false;
    int generation_ = 0;
    int ticks_ = 0;
    QWidget* watchedWindow_ = nullptr;
    StoryFramePainter painter_;
};

}  // namespace kw::app
