// What a loading-story frame costs on the GUI thread, each beside the floor a view cannot go
// below: drawing a finished picture of the same size (`drawImage`). Reported as ratios of medians,
// with the spread of each (the middle half of the samples over the median), never as a duration
// to meet:
// - a frame of each story at 60 seconds spread over its loop, 190 and 600 points wide at a device
//   pixel ratio of 2, beside drawing a finished frame of that size;
// - the linear-light path (16-bit painting, colours out of sRGB, the table back) beside painting
//   the same frame straight into an 8-bit sRGB image;
// - a frame of the splash at spread moments beside drawing a finished picture of the window.
// The two sides alternate within each iteration, so a busy machine weighs on both alike.

#include "BenchmarkMain.hpp"
#include "GuiBench.hpp"

#include "Concurrency/Executor.hpp"
#include "Onboarding/LoadingStoryFrame.hpp"
#include "Onboarding/StartupSplashView.hpp"
#include "Onboarding/StoryCanvas.hpp"
#include "Onboarding/StoryRenderers.hpp"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

using namespace kw::app;

namespace {

using Clock = std::chrono::steady_clock;

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

double millisecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `ours` and `floor` in turn each iteration and reports both medians, their ratio and spreads.
void besideTheFloor(benchmark::State& state, const char* oursName, const char* floorName,
                    const std::function<void(int)>& ours, const std::function<void()>& floor) {
    std::vector<double> mine;
    std::vector<double> base;
    int round = 0;
    for (auto _ : state) {
        const double a = millisecondsOf([&] { ours(round); });
        const double b = millisecondsOf(floor);
        mine.push_back(a);
        base.push_back(b);
        state.SetIterationTime((a + b) / 1000);
        ++round;
    }
    const double mineMedian = quantile(mine, 0.5);
    const double baseMedian = quantile(base, 0.5);
    state.counters[oursName] = mineMedian;
    state.counters[floorName] = baseMedian;
    state.counters["ratio"] = baseMedian > 0 ? mineMedian / baseMedian : 0;
    state.counters["spread"] = mineMedian > 0 ? (quantile(mine, 0.75) - quantile(mine, 0.25)) / mineMedian : 0;
    state.counters["floor_spread"] = baseMedian > 0 ? (quantile(base, 0.75) - quantile(base, 0.25)) / baseMedian : 0;
}

// Seconds spread over the loop: 60 of them, logo card included.
double spreadSecond(int round) { return 7.0 * static_cast<double>(round % 60) / 60.0; }

// Drawing a finished picture of `pixels` onto a target of the same size.
std::function<void()> blitOf(const QImage& finished, QImage& target) {
    return [&finished, &target] {
        QPainter painter(&target);
        painter.drawImage(QPointF(0, 0), finished);
    };
}

void BM_StoryFrameBesideBlit(benchmark::State& state) {
    state.SetLabel("baseline: drawImage of a finished frame of the same size");
    benchApplication();
    const LoadingStory story = LoadingStories::allCases[static_cast<size_t>(state.range(0))];
    const double width = static_cast<double>(state.range(1));
    const QSizeF size(width, 0.52 * width);
    StoryFramePainter painter;
    const QImage finished = painter.paint(story, 2.25, size, 2, StoryColors{}).copy();
    QImage target(finished.size(), QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    besideTheFloor(
        state, "frame_ms", "drawImage_ms",
        [&](int round) { benchmark::DoNotOptimize(painter.paint(story, spreadSecond(round), size, 2, StoryColors{}).bits()); },
        blitOf(finished, target));
}
BENCHMARK(BM_StoryFrameBesideBlit)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {190, 600}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(120);

void BM_LinearLightBesideStraightSRGB(benchmark::State& state) {
    state.SetLabel("baseline: the same frame painted straight into 8-bit sRGB");
    benchApplication();
    const double width = static_cast<double>(state.range(0));
    const QSizeF size(width, 0.52 * width);
    StoryFramePainter linear;
    std::vector<QImage> scratch;
    QImage straight(QSize(static_cast<int>(2 * width), static_cast<int>(std::ceil(2 * size.height()))),
                    QImage::Format_ARGB32_Premultiplied);
    besideTheFloor(
        state, "linear_ms", "straight_ms",
        [&](int round) {
            benchmark::DoNotOptimize(
                linear.paint(LoadingStory::sentinelDuel, spreadSecond(round), size, 2, StoryColors{}).bits());
        },
        [&] {
            straight.fill(Qt::transparent);
            QPainter painter(&straight);
            painter.scale(2, 2);
            PainterStoryCanvas canvas(painter, scratch);
            drawStoryFrame(canvas, LoadingStory::sentinelDuel, 2.25, StorySpace::make(size.width(), size.height()));
        });
}
BENCHMARK(BM_LinearLightBesideStraightSRGB)->Arg(190)->Arg(600)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

void BM_SplashFrameBesideBlit(benchmark::State& state) {
    state.SetLabel("baseline: drawImage of a finished frame of the same size");
    benchApplication();
    ManualExecutor timeline;
    StartupSplashView splash(
        StartupSplashView::Clock{[&timeline] {
                                     return std::chrono::duration<double>(timeline.now().time_since_epoch()).count();
                                 },
                                 &timeline},
        nullptr);
    splash.resize(1040, 680);
    splash.show();
    QImage frame(QSize(1040, 680), QImage::Format_ARGB32_Premultiplied);
    splash.render(&frame);
    const QImage finished = frame.copy();
    besideTheFloor(
        state, "splash_ms", "drawImage_ms",
        [&](int round) {
            timeline.advance(std::chrono::milliseconds(round % 2 == 0 ? 17 : 23)); // through the entrance and on
            splash.render(&frame);
        },
        blitOf(finished, frame));
}
BENCHMARK(BM_SplashFrameBesideBlit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(180);

}  // namespace

KW_BENCHMARK_MAIN()
