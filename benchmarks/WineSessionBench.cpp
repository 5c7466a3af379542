// One cold Wine session through WineProcess::run (`cmd /c exit`, its output read to the end) in a
// real prefix of Debian's Wine, beside the same command run by hand: `wine cmd /c exit`, timed
// until it exits, and beside the same start read through one merged pipe (how the run used to end:
// when Wine's background processes let go of the pipe, or after the drain grace). The first
// program of a session starts Wine's server and system processes; the runner must not wait for
// them. Each run starts with no server up; the three alternate in rotated order, and the medians
// and the ratios to bare wine are reported.
//
// The prefix is made once in the temporary folder (about 30 s); set KW_BENCH_PREFIX to reuse one.

#include "BenchmarkMain.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Wine/WineProcess.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kw;
using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> wineEnvironment(const fs::path& prefix) {
    return {{"WINEPREFIX", prefix.string()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"PATH", "/usr/bin:/bin"},
            {"HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root"}};
}

const Bottle& sessionBottle() {
    static const Bottle bottle = [] {
        if (const char* given = std::getenv("KW_BENCH_PREFIX"); given && *given) return Bottle{"bench", given};
        const fs::path prefix = fs::temp_directory_path() / "kw-bench-session-prefix";
        if (!fs::exists(prefix / "system.reg")) {
            ShellRunner::run("/usr/bin/wine", {"wineboot", "-i"},
                             {.environment = wineEnvironment(prefix), .timeoutSeconds = 300.0});
            ShellRunner::run("/usr/bin/wineserver", {"-w"},
                             {.environment = wineEnvironment(prefix), .timeoutSeconds = 120.0});
        }
        return Bottle{"bench", prefix};
    }();
    return bottle;
}

// Until the session's server has ended, so that the next run starts cold.
void waitForSessionEnd() {
    ShellRunner::run("/usr/bin/wineserver", {"-w"},
                     {.environment = wineEnvironment(sessionBottle().prefix), .timeoutSeconds = 120.0});
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_WineProcessRunBesideBareWine(benchmark::State& state) {
    const WineProcess wine(WineRuntime{WineRuntime::Kind::wine, "/usr/bin", "/usr/bin/wine"}, sessionBottle());
    waitForSessionEnd();
    // Three ways to run the same command, each from a cold session, their order rotated per round.
    const std::vector<std::function<void()>> sides = {
        [&] {
            const auto result = wine.run({"cmd", "/c", "exit"}, {.timeoutSeconds = 120});
            if (result.exitCode != 0) throw std::runtime_error("cmd failed: " + result.output);
        },
        [&] {
            // The same start with one merged pipe, read until Wine's background processes let go
            // of it or the default drain grace ends: how WineProcess::run used to end.
            ShellRunner::run(wine.runtime.wineBinary, {"cmd", "/c", "exit"},
                             {.environment = wine.environment(), .timeoutSeconds = 120.0});
        },
        [&] {
            // By hand: nobody reads the output, so only the program's own end counts.
            ShellRunner::run("/bin/sh", {"-c", "exec /usr/bin/wine cmd /c exit >/dev/null 2>&1"},
                             {.environment = wineEnvironment(sessionBottle().prefix), .timeoutSeconds = 120.0});
        },
    };
    std::vector<std::vector<double>> times(sides.size());
    std::size_t round = 0;
    for (auto _ : state) {
        double total = 0;
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = (round + k) % sides.size();
            const auto start = Clock::now();
            sides[side]();
            times[side].push_back(seconds(start));
            if (side == 0) total = times[side].back();
            state.PauseTiming();
            waitForSessionEnd();
            state.ResumeTiming();
        }
        state.SetIterationTime(total);
        ++round;
    }
    state.counters["wineprocess_run_s"] = median(times[0]);
    state.counters["merged_pipe_run_s"] = median(times[1]);
    state.counters["bare_wine_s"] = median(times[2]);
    state.counters["ratio"] = median(times[0]) / median(times[2]);
    state.counters["merged_ratio"] = median(times[1]) / median(times[2]);
    state.SetLabel("baseline: wine cmd /c exit");
}
BENCHMARK(BM_WineProcessRunBesideBareWine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

KW_BENCHMARK_MAIN()
