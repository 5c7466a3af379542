// The real `kestrelwick` to its first window beside a bare Qt window of the same size (1180 by
// 800), on an X server of the benchmark's own (Xvfb). The bare window is a program of its own
// (`bare_qt_window`, linked with Qt Widgets alone), so it loads what such a program loads and no
// more. Each start is timed from the moment the program is started to two moments the server
// reports to a watching client, nothing polled: the map of its first top-level window (MapNotify
// through the root window), and that window's first painted frame, the first drawing that shows
// in it after the map, whether an image written into it or a pixmap copied there (DAMAGE on the
// root window, watched from before the program starts). Qt maps a window once it is ready to
// draw it and paints it on the Expose that follows; what it does in between (the accessibility
// bridge, for one) delays the frame and not the map, and a user sees the window's content at the
// frame.
//
// Two users:
// - a new user: a fresh home for every start (no preferences, no support folder);
// - a returning user: one home kept across starts, with a finished setup (the engine, the main
//   bottle with the Steam client and the setup's marker), 2,000 installed games in its Steam
//   library, the preferences an everyday user has (a stored file of 60 per-game overrides, the
//   appearance and an engine preference) and the window kept from an earlier start.
// The two programs start in turn within each iteration, the first of the pair alternating, so
// that a busy machine weighs on both alike; the counters are each one's median and the median of
// the iterations' ratios, for the wall-clock time to the map and to the first frame, and for the
// processor time to the first frame. Beside them, what the start touched by its first frame: its
// page faults (minor and major) and the resident memory of the program's own file (its code and
// data).
#include "BenchmarkMain.hpp"
#include "ProgramOnDisplay.hpp"
#include "ReturningUserHome.hpp"
#include "Shell/MainWindow.hpp"
#include "Support/XWindowWatcher.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;

namespace {

// What one start cost: the wall-clock milliseconds from the start to the first window's map and
// to its first painted frame, and the processor time the program had used by the frame (all its
// threads, user and system, as the kernel accounts it when the program is reaped), which a busy
// machine does not inflate.
struct StartCost {
    double wallMs = 0;
    double frameMs = 0;
    double cpuMs = 0;
    double pageFaults = 0;
    double ownResidentMB = 0;
};

// One start of `program` with `home`'s variables on the watcher's display; its cost, or none when
// it mapped no window or painted none within a generous limit. The program is ended (SIGKILL)
// once it is timed.
std::optional<StartCost> timeFirstWindow(test::XWindowWatcher& watcher, const std::string& program,
                                      const std::vector<std::string>& arguments, const std::vector<std::string>& home) {
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = bench::startOnDisplay(watcher, program, arguments, home);
    if (pid < 0) return std::nullopt;
    const auto mapped = watcher.nextMap(std::chrono::seconds(60));
    const auto painted = mapped ? watcher.firstFrameOf(mapped->window, std::chrono::seconds(60)) : std::nullopt;
    // Read before the program is ended, after the times were taken.
    const double ownResidentMB = painted ? bench::residentOfOwnFileMB(pid, program) : 0;
    ::kill(pid, SIGKILL);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!painted) return std::nullopt;
    const auto milliseconds = [](const timeval& time) { return double(time.tv_sec) * 1000 + double(time.tv_usec) / 1000; };
    return StartCost{std::chrono::duration<double, std::milli>(mapped->at - begin).count(),
                     std::chrono::duration<double, std::milli>(*painted - begin).count(),
                     milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime),
                     double(usage.ru_minflt + usage.ru_majflt), ownResidentMB};
}

void firstWindowBesideBareQt(benchmark::State& run, bool returningUser) {
    std::optional<test::XWindowWatcher> watcher;
    try {
        watcher.emplace();
    } catch (const std::exception& error) {
        kwbench::unavailable(run, error.what());
        return;
    }
    if (!watcher->watchFrames()) {
        kwbench::unavailable(run, "the X server does not report drawing (no DAMAGE)");
        return;
    }
    // The returning user's home is kept across the starts; a new user gets a fresh one each time.
    std::optional<bench::ReturningUserHome> kept;
    if (returningUser) {
        kept.emplace("kw-bench-firstwindow-returning");
        if (!kept->error.empty()) {
            run.SkipWithError(kept->error.c_str());
            return;
        }
        // An earlier start leaves what a returning user has: the support folder, the window.
        if (!timeFirstWindow(*watcher, bench::windowPrograms().application, {}, kept->environment)) {
            run.SkipWithError("the application showed no window or painted none");
            return;
        }
    }
    const std::vector<std::string> size{std::to_string(app::MainWindow::defaultSize.width()),
                                        std::to_string(app::MainWindow::defaultSize.height())};
    std::vector<double> ours;
    std::vector<double> bare;
    std::vector<double> ratios;
    std::vector<double> oursFrame;
    std::vector<double> bareFrame;
    std::vector<double> frameRatios;
    std::vector<double> oursCpu;
    std::vector<double> bareCpu;
    std::vector<double> cpuRatios;
    std::vector<double> oursFaults;
    std::vector<double> bareFaults;
    std::vector<double> oursOwnResident;
    for (auto _ : run) {
        std::optional<bench::BenchHome> fresh;
        if (!returningUser) fresh.emplace("kw-bench-firstwindow-new");
        const std::vector<std::string>& home = fresh ? fresh->environment : kept->environment;
        std::optional<StartCost> application;
        std::optional<StartCost> window;
        if (ours.size() % 2 == 0) {
            application = timeFirstWindow(*watcher, bench::windowPrograms().application, {}, home);
            window = timeFirstWindow(*watcher, bench::windowPrograms().bare, size, home);
        } else {
            window = timeFirstWindow(*watcher, bench::windowPrograms().bare, size, home);
            application = timeFirstWindow(*watcher, bench::windowPrograms().application, {}, home);
        }
        fresh.reset();
        if (!application || !window) {
            run.SkipWithError("a start showed no window or painted none");
            break;
        }
        ours.push_back(application->wallMs);
        bare.push_back(window->wallMs);
        ratios.push_back(application->wallMs / window->wallMs);
        oursFrame.push_back(application->frameMs);
        bareFrame.push_back(window->frameMs);
        frameRatios.push_back(application->frameMs / window->frameMs);
        oursCpu.push_back(application->cpuMs);
        bareCpu.push_back(window->cpuMs);
        cpuRatios.push_back(application->cpuMs / window->cpuMs);
        oursFaults.push_back(application->pageFaults);
        bareFaults.push_back(window->pageFaults);
        oursOwnResident.push_back(application->ownResidentMB);
    }
    if (ours.empty()) return;
    run.counters["application_ms"] = bench::median(ours);
    run.counters["bareQt_ms"] = bench::median(bare);
    run.counters["ratio"] = bench::median(ratios);
    run.counters["application_frame_ms"] = bench::median(oursFrame);
    run.counters["bareQt_frame_ms"] = bench::median(bareFrame);
    run.counters["frame_ratio"] = bench::median(frameRatios);
    run.counters["application_cpu_ms"] = bench::median(oursCpu);
    run.counters["bareQt_cpu_ms"] = bench::median(bareCpu);
    run.counters["cpu_ratio"] = bench::median(cpuRatios);
    run.counters["application_faults"] = bench::median(oursFaults);
    run.counters["bareQt_faults"] = bench::median(bareFaults);
    run.counters["application_own_rss_MB"] = bench::median(oursOwnResident);
}

void BM_FirstWindowNewUser(benchmark::State& run) {
    run.SetLabel("baseline: a bare Qt window of the same size");
    firstWindowBesideBareQt(run, false);
}
void BM_FirstWindowReturningUser(benchmark::State& run) {
    run.SetLabel("baseline: a bare Qt window of the same size");
    firstWindowBesideBareQt(run, true);
}
BENCHMARK(BM_FirstWindowNewUser)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_FirstWindowReturningUser)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

}  // namespace

int main(int argc, char* argv[]) {
    return kwbench::runBenchmarks(argc, argv);
}
