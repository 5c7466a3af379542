/*
 * Turns system uptime into a story and a second, and keeps a widget redrawing while that is
 * worthwhile. StoryClock does the arithmetic; the player feeds it scene phases taken from its
 * window and the application. Ticks only ask for a repaint: the frame is computed from the uptime
 * when it is painted, so a late or dropped tick skips pictures but never slows the story. Every
 * change that may start or stop the ticks goes through updateTimeline.
 */
#include "Onboarding/LoadingStoryPlayer.hpp"

#include "Concurrency/Async.hpp"
#include "Concurrency/Executor.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "Onboarding/OnboardingAccessibility.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace kw::app {

double systemUptime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Clock

StoryClock::StoryClock(std::vector<LoadingStory> stories, double epoch)
    : playlist(stories.empty() ? std::vector<LoadingStory>{LoadingStory::sentinelDuel} : std::move(stories)),
      epochUptime(epoch) {}

// Whole seconds of the epoch modulo the playlist length: an epoch of 1234.6 with five stories
// starts at index 4. A negative remainder is lifted back into range.
int StoryClock::startingIndex() const {
    if (!std::isfinite(epochUptime)) return 0;
    const double count = static_cast<double>(playlist.size());
    const double index = std::fmod(std::floor(epochUptime), count);
    return static_cast<int>(index < 0 ? index + count : index);
}

// With five stories, an epoch of 1002.5 and no pauses, the start is index 2. At 1020.5 the clock
// has run 18 s: two full slots of 7, so index 4, and 4 s into that story.
StoryFrameChoice StoryClock::frame(double now) const {
    // An open pause grows as fast as now does, so the running time, and with it the frame, stands
    // still.
    const double currentPause = pausedAtUptime ? std::max(0.0, now - *pausedAtUptime) : 0.0;
    double running = std::max(0.0, now - epochUptime - accumulatedPause - currentPause);
    if (!std::isfinite(running)) running = 0;
    const double count = static_cast<double>(playlist.size());
    const double slot = std::floor(running / 7.0);
    // The slot is reduced before the start is added, which keeps the sum small and the index below
    // count.
    const auto index = static_cast<size_t>(std::fmod(static_cast<double>(startingIndex()) + std::fmod(slot, count), count));
    return {playlist[index], std::fmod(running, 7.0)};
}

void StoryClock::syncClock(ScenePhase phase, double now) {
    if (phase == ScenePhase::active) {
        if (!pausedAtUptime) return;
        accumulatedPause += std::max(0.0, now - *pausedAtUptime);
        pausedAtUptime.reset();
        return;
    }
    // Going from inactive to background keeps the first pause time, so the whole absence is
    // counted once.
    if (!pausedAtUptime) pausedAtUptime = now;
}

// Player

LoadingStoryPlayer::LoadingStoryPlayer(double width, std::vector<LoadingStory> stories, QWidget* parent)
    : LoadingStoryPlayer(width, std::move(stories), Clock{}, parent) {}

LoadingStoryPlayer::LoadingStoryPlayer(double width, std::vector<LoadingStory> stories, Clock clock, QWidget* parent)
    : QWidget(parent),
      width_(width),
      source_(std::move(clock)),
      clock_(std::move(stories), 0),
      phase_(ScenePhase::background) {
    OnboardingAccessibility::install();
    if (!source_.uptime) source_.uptime = &systemUptime;
    if (!source_.timeline) {
        ownTimeline_ = std::make_unique<GuiExecutor>(this);
        source_.timeline = ownTimeline_.get();
    }
    // Read only here, after a missing uptime function has been replaced by the default; the 0
    // given to the clock above is just a placeholder.
    clock_.epochUptime = source_.uptime();
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(static_cast<int>(std::ceil(width_)), static_cast<int>(std::ceil(0.52 * width_)));
    // Set directly, without syncClock: no pause is opened yet, and showEvent makes up for it if
    // the scene is not active.
    phase_ = observedPhase();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { setScenePhase(observedPhase()); });
}

LoadingStoryPlayer::~LoadingStoryPlayer() = default;

// With the design system's animations off (tests, screenshots) the player shows its still frame,
// as it does with reduced motion.
bool LoadingStoryPlayer::reduceMotion() const {
    return DesignEnvironment::reduceMotion(this) || !DesignEnvironment::animationsEnabled();
}

StoryFrameChoice LoadingStoryPlayer::currentFrame() const {
    return reduceMotion() ? clock_.stillFrame() : clock_.frame(source_.uptime());
}

// Visibility is tested first, so a hidden window counts as background even when the application is
// inactive too.
ScenePhase LoadingStoryPlayer::observedPhase() const {
    const QWidget* top = window();
    if (!top->isVisible() || top->isMinimized()) return ScenePhase::background;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return ScenePhase::inactive;
    return ScenePhase::active;
}

void LoadingStoryPlayer::setScenePhase(ScenePhase phase) {
    if (phase != phase_) {
        phase_ = phase;
        clock_.syncClock(phase, source_.uptime());
    }
    // Runs even when the phase is unchanged, since visibility or reduced motion may have changed.
    updateTimeline();
}

bool LoadingStoryPlayer::shouldTick() const { return !reduceMotion() && phase_ == ScenePhase::active && isVisible(); }

void LoadingStoryPlayer::updateTimeline() {
    const bool run = shouldTick();
    if (run == ticking_) return;
    ticking_ = run;
    ++generation_; // a tick already scheduled belongs to the old run and does nothing
    if (run) scheduleTick();
}

// Each tick posts the next, so one chain runs at a time. If the player stops and restarts before a
// posted tick fires, that tick carries the old generation and ends there; otherwise two chains
// would run side by side.
void LoadingStoryPlayer::scheduleTick() {
    const int generation = generation_;
    source_.timeline->postAfter(std::chrono::milliseconds(tickMilliseconds), guarded(this, [this, generation] {
        if (generation != generation_ || !ticking_) return;
        // Catches a switch to reduced motion that came without any event.
        if (!shouldTick()) {
            updateTimeline();
            return;
        }
        ++ticks_;
        update();
        scheduleTick();
    }));
}

// Called on every show, because the player may have been moved to another window since; the filter
// moves with it.
void LoadingStoryPlayer::watchWindow() {
    QWidget* top = window();
    if (top == watchedWindow_ || top == this) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    watchedWindow_->installEventFilter(this);
}

bool LoadingStoryPlayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::WindowStateChange:
            case QEvent::Expose:
                setScenePhase(observedPhase());
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LoadingStoryPlayer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    const ScenePhase now = observedPhase();
    if (now != phase_) {
        setScenePhase(now);
    } else if (phase_ != ScenePhase::active && !clock_.pausedAtUptime) {
        // Brought on screen in a scene that is not active: that time does not count.
        clock_.pausedAtUptime = source_.uptime();
    }
    updateTimeline();
}

// Hiding the player alone stops its ticks but opens no pause, so the story has moved on when it is
// shown again.
void LoadingStoryPlayer::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimeline();
}

void LoadingStoryPlayer::paintEvent(QPaintEvent*) {
    updateTimeline(); // reduced motion may have been switched meanwhile
    const StoryFrameChoice choice = currentFrame();
    const QImage& picture =
        painter_.paint(choice.story, choice.seconds, QSizeF(width_, 0.52 * width_), devicePixelRatioF(),
                       StoryColors::resolved(palette(), DesignEnvironment::increasedContrast(this)));
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), picture);
}

}  // namespace kw::app
