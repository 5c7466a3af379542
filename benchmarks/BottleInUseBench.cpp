// The in-use check with a crowded process table: 200 unrelated processes besides whatever the
// machine runs. Target: well under 50 ms per bottle (see the median of the repetitions).

#include "BenchmarkMain.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// 200 `sleep` children for the life of the benchmark program.
class Crowd {
public:
    explicit Crowd(int count) {
        char program[] = "sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
        }
    }
    ~Crowd() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

void BM_IsActiveWithCrowdedProcessTable(benchmark::State& state) {
    state.SetLabel("baseline: none, a bound of 50 ms per bottle");
    static Crowd crowd(200);
    const fs::path prefix = fs::temp_directory_path() / ("kw-bench-bottle-" + std::to_string(::getpid()));
    fs::create_directories(prefix / "drive_c");
    const kw::Bottle bottle{"bench", prefix};
    bool active = false;
    for (auto _ : state) {
        active = kw::LauncherUninstallActivity::isActive(bottle);
        benchmark::DoNotOptimize(active);
    }
    state.counters["children"] = static_cast<double>(crowd.size());
    state.counters["active"] = active ? 1 : 0;
    std::error_code ec;
    fs::remove_all(prefix, ec);
}
BENCHMARK(BM_IsActiveWithCrowdedProcessTable)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace

KW_BENCHMARK_MAIN()
