// Import scanning over Wine's own PE modules, side by side with `objdump -p` on the same files.
// Both benchmarks visit every module once per pass; items_per_second is files per second.
#include "BenchmarkMain.hpp"
#include "Foundation/PEImportScanner.hpp"
#include "Foundation/ShellRunner.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path wineModules = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
const fs::path objdump = "/usr/bin/x86_64-w64-mingw32-objdump";

const std::vector<fs::path>& modules() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(wineModules, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file()) found.push_back(it->path());
        std::sort(found.begin(), found.end());
        return found;
    }();
    return files;
}

void BM_PEImportScanner(benchmark::State& state) {
    state.SetLabel("baseline: objdump -p of the same files (BM_ObjdumpPerFile)");
    const auto& files = modules();
    if (files.empty()) {
        kwbench::unavailable(state, "Wine's PE modules are not installed");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        auto result = kw::PEImportScanner::scan(files[next]);
        benchmark::DoNotOptimize(result);
        next = (next + 1) % files.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ObjdumpPerFile(benchmark::State& state) {
    state.SetLabel("baseline: objdump -p, for BM_PEImportScanner");
    const auto& files = modules();
    std::error_code error;
    if (files.empty() || !fs::exists(objdump, error)) {
        kwbench::unavailable(state, "Wine's PE modules or mingw objdump are not installed");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        auto result = kw::ShellRunner::run(objdump, {"-p", files[next].string()});
        benchmark::DoNotOptimize(result);
        next = (next + 1) % files.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One full pass over the modules each, so both see the same mix of small and large files.
BENCHMARK(BM_PEImportScanner)->Iterations(static_cast<benchmark::IterationCount>(std::max<size_t>(modules().size(), 1)))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ObjdumpPerFile)->Iterations(static_cast<benchmark::IterationCount>(std::max<size_t>(modules().size(), 1)))->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

KW_BENCHMARK_MAIN()
