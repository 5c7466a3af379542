// The component path check walks every installed file of a component before each repair, health
// check, bottle preparation and client start. Side by side: `find -P` over the same version
// folder, which is what a user would run to list it. The check's own counter "vs_find" is its time
// per call divided by find's (measured in the same process beforehand); aim: at most 1.
#include "BenchmarkMain.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/ShellRunner.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kw::GraphicsComponentID;

namespace {

// 2,000 files in folders of 40, a few links that stay inside, like an unpacked component.
const fs::path& installedComponent() {
    static const fs::path version = [] {
        std::string templ = (fs::temp_directory_path() / "kw-bench-XXXXXX").string();
        const fs::path root = ::mkdtemp(templ.data());
        kw::KWPaths::setRootOverride(root);
        const fs::path folder = kw::GraphicsComponentStore::versionRoot(GraphicsComponentID::dxvk);
        for (int i = 0; i < 2000; ++i) {
            const fs::path file = folder / "payload" / ("dir-" + std::to_string(i / 40)) / ("file-" + std::to_string(i));
            fs::create_directories(file.parent_path());
            std::ofstream(file) << i;
        }
        for (int i = 0; i < 10; ++i)
            fs::create_symlink("file-" + std::to_string(i), folder / "payload/dir-0" / ("alias-" + std::to_string(i)));
        return folder;
    }();
    return version;
}

double findSeconds() {
    std::vector<double> runs;
    for (int i = 0; i < 15; ++i) {
        const auto start = std::chrono::steady_clock::now();
        kw::ShellRunner::run("/usr/bin/find", {"-P", installedComponent().string()}, {.timeoutSeconds = 60});
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

void BM_ValidateComponentPaths2000Files(benchmark::State& state) {
    state.SetLabel("baseline: find -P of the same folder (BM_FindOfTheSameFolder)");
    installedComponent();
    const double find = findSeconds();
    const kw::LauncherWorkspace workspace;
    for (auto _ : state) {
        try {
            workspace.validateComponentPaths(GraphicsComponentID::dxvk);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    // seconds / (iterations × find): the time of one check over find's.
    state.counters["vs_find"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * find, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ValidateComponentPaths2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FindOfTheSameFolder(benchmark::State& state) {
    state.SetLabel("baseline: find -P, for BM_ValidateComponentPaths2000Files");
    const fs::path& folder = installedComponent();
    for (auto _ : state) {
        const auto result = kw::ShellRunner::run("/usr/bin/find", {"-P", folder.string()}, {.timeoutSeconds = 60});
        if (result.exitCode != 0) state.SkipWithError("find failed");
    }
}
BENCHMARK(BM_FindOfTheSameFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

KW_BENCHMARK_MAIN()
