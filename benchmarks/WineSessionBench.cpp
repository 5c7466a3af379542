// One cold Wine session through WineProcess::run (`cmd /c exit`, its output read to the end) in a
// real prefix of Debian's Wine, beside the same command run by hand: `wine cmd /c exit`, timed
// until it exits. The first program of a session starts Wine's server and system processes; the
// runner must not wait for them. Each run starts with no server up; the two alternate, and both
// medians and their ratio are reported.
//
// The prefix is made once in the temporary folder (about 30 s); set KW_BENCH_PREFIX to reuse one.

#include "Foundation/ShellRunner.hpp"
#include "Wine/WineProcess.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
    std::vector<double> runs, bare;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto result = wine.run({"cmd", "/c", "exit"}, {.timeoutSeconds = 120});
        runs.push_back(seconds(start));
        if (result.exitCode != 0) throw std::runtime_error("cmd failed: " + result.output);
        state.SetIterationTime(runs.back());
        state.PauseTiming();
        waitForSessionEnd();
        state.ResumeTiming();

        // By hand: nobody reads the output, so only the program's own end counts.
        start = Clock::now();
        ShellRunner::run("/bin/sh", {"-c", "exec /usr/bin/wine cmd /c exit >/dev/null 2>&1"},
                         {.environment = wineEnvironment(sessionBottle().prefix), .timeoutSeconds = 120.0});
        bare.push_back(seconds(start));
        state.PauseTiming();
        waitForSessionEnd();
        state.ResumeTiming();
    }
    state.counters["wineprocess_run_s"] = median(runs);
    state.counters["bare_wine_s"] = median(bare);
    state.counters["ratio"] = median(runs) / median(bare);
    state.SetLabel("baseline: wine cmd /c exit");
}
BENCHMARK(BM_WineProcessRunBesideBareWine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
