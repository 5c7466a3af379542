// One observation of a launcher game (ManagedGameProcessObservation::runningPIDs) with 300
// processes besides whatever the machine runs, 20 of them Wine candidates by name, beside what
// the Mac form runs for the same answer: `ps -ww -axo pid=,comm=` and `lsof -a -p <candidates> -d
// txt -Fpn`. Reported per observation: both times and their ratio (tools over observation).

#include "BenchmarkMain.hpp"
#include "Foundation/ShellRunner.hpp"
#include "ManagedSessions/ManagedGameProcessObservation.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// `sleep` children for the life of the program; the first `wine` of them show themselves as
// "wine64", so the observation takes them as candidates.
class Crowd {
public:
    Crowd(int count, int wine) {
        char program[] = "sleep", loader[] = "wine64", seconds[] = "600";
        for (int i = 0; i < count; ++i) {
            char* argv[] = {i < wine ? loader : program, seconds, nullptr};
            pid_t pid = 0;
            if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) {
                pids_.push_back(pid);
                if (i < wine) candidates_ += (candidates_.empty() ? "" : ",") + std::to_string(pid);
            }
        }
    }
    ~Crowd() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    const std::string& candidates() const { return candidates_; }

private:
    std::vector<pid_t> pids_;
    std::string candidates_;
};

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void BM_RunningPIDsBesidePsAndLsof(benchmark::State& state) {
    state.SetLabel("baseline: ps -ww -axo pid=,comm= and lsof -a -p <candidates> -d txt -Fpn");
    static Crowd crowd(300, 20);
    const fs::path prefix = fs::temp_directory_path() / ("kw-bench-observation-" + std::to_string(::getpid()));
    fs::create_directories(prefix / "drive_c/Games");
    const kw::ManagedGameProcessObservation::Target target{"L", "G", prefix / "drive_c/Games/Game.exe", prefix};
    double observation = 0, tools = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(kw::ManagedGameProcessObservation::runningPIDs(target));
        observation += seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(kw::ShellRunner::run("/usr/bin/ps", {"-ww", "-axo", "pid=,comm="}, {.timeoutSeconds = 2.0}));
        benchmark::DoNotOptimize(kw::ShellRunner::run(
            "/usr/bin/lsof", {"-a", "-p", crowd.candidates(), "-d", "txt", "-Fpn"}, {.timeoutSeconds = 2.0}));
        tools += seconds(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["observation_ms"] = observation / n * 1000;
    state.counters["ps_lsof_ms"] = tools / n * 1000;
    state.counters["ratio_tools_over_observation"] = observation > 0 ? tools / observation : 0;
    std::error_code ec;
    fs::remove_all(prefix, ec);
}
BENCHMARK(BM_RunningPIDsBesidePsAndLsof)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

KW_BENCHMARK_MAIN()
