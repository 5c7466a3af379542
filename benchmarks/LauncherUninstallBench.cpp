// Uninstalling a launcher environment as a person does it: the plan shown in the sheet, then the
// uninstall confirmed (in-use checks against the real process table, the recovery folder, the
// record reset, the move to the Trash), beside the floor: `mv` of the same folder into the Trash.
// The environment holds a few thousand files; the move is a rename, so its size hardly matters.
// The uninstall is called as the application calls it, with its own in-use check and Trash move
// (the Trash note, the durable writes), into a Trash of the benchmark's own (XDG_DATA_HOME points into its folder, on the same volume); the floor is
// `mv` into that Trash's files folder.
// Baseline: BM_MoveToTrashWithMv; the figure to watch is the ratio of the two.
#include "BenchmarkMain.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/ShellRunner.hpp"
#include "LauncherOperations/LauncherUninstall.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Platform/ProcessFacts.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


namespace fs = std::filesystem;

namespace {

const std::string launcherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";

struct Fixture {
    fs::path base;
    fs::path root;
    std::unique_ptr<kw::LauncherWorkspace> workspace;
    fs::path trash;

    Fixture() {
        std::string templ = (fs::temp_directory_path() / "kw-bench-uninstall-XXXXXX").string();
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        base = ::mkdtemp(buffer.data());
        root = base / "data";
        ::setenv("XDG_DATA_HOME", (base / "share").c_str(), 1);
        trash = base / "share/Trash";
        emptyTrash();
        workspace = std::make_unique<kw::LauncherWorkspace>(
            kw::LauncherWorkspace::Configuration{root, {}, {}, std::nullopt, nullptr, {}});
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // Where the environment went in the last round, to be brought back from.
    fs::path away;

    // An installed launcher environment of `files` small files, beside an emptied Trash. The
    // files are written once; each later round moves them back from where the last one put them.
    // A person's environment was written long before it is uninstalled: everything is synced
    // before the round is timed, so that neither side's first sync writes out the set-up.
    fs::path install(int files) {
        workspace->initialize();
        kw::LauncherEntry entry(launcherID, "My Steam", kw::LauncherKind::steam);
        entry.executable = "Program Files (x86)/Steam/steam.exe";
        workspace->save(entry);
        const fs::path prefix = root / "Bottles" / ("launcher-" + launcherID);
        if (away.empty()) {
            const fs::path steam = prefix / "drive_c/Program Files (x86)/Steam";
            for (int index = 0; index < files; ++index) {
                const fs::path folder = steam / ("package" + std::to_string(index % 40));
                fs::create_directories(folder);
                std::ofstream(folder / ("file" + std::to_string(index) + ".dat")) << "data";
            }
            std::ofstream(steam / "steam.exe") << "MZ";
            std::ofstream(prefix / "system.reg") << "WINE REGISTRY Version 2\n";
            kw::syncTree(prefix);
        } else {
            fs::rename(away, prefix);
            away.clear();
        }
        emptyTrash();
        // One journal commit takes every change made so far with it.
        kw::syncFolders({prefix.parent_path(), root, trash / "files", trash / "info"});
        return prefix;
    }
    // Emptied as a person empties it: its folders stay (a Trash in use has both).
    void emptyTrash() {
        for (const char* folder : {"files", "info"}) {
            fs::remove_all(trash / folder);
            fs::create_directories(trash / folder);
        }
    }
};

constexpr int fileCount = 4000;

void BM_PlanAndUninstall(benchmark::State& state) {
    state.SetLabel("baseline: mv of the same folder into the Trash (BM_MoveToTrashWithMv)");
    Fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path prefix = f.install(fileCount);
        state.ResumeTiming();
        const auto plan = kw::planUninstall(*f.workspace, launcherID);
        const auto result = kw::uninstall(*f.workspace, plan);
        f.away = result.trashURL / prefix.filename();
    }
}
BENCHMARK(BM_PlanAndUninstall)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MoveToTrashWithMv(benchmark::State& state) {
    state.SetLabel("baseline: mv into the Trash, for BM_PlanAndUninstall");
    Fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path prefix = f.install(fileCount);
        state.ResumeTiming();
        kw::ShellRunner::run("/bin/mv", {prefix.string(), (f.trash / "files" / prefix.filename()).string()},
                             {.timeoutSeconds = 60});
        f.away = f.trash / "files" / prefix.filename();
    }
}
BENCHMARK(BM_MoveToTrashWithMv)->Unit(benchmark::kMillisecond)->Iterations(20);

// The two side by side, round by round in turns (the order rotated each round), so that a change
// of the machine's load between them falls on both: the medians of each and of the per-round
// ratios, the figure to watch when the machine is not quiet.
void BM_PlanAndUninstallOverMvInTurns(benchmark::State& state) {
    state.SetLabel("ratio: plan + uninstall over mv into the Trash, per round");
    Fixture f;
    using Clock = std::chrono::steady_clock;
    const auto uninstallOnce = [&] {
        const fs::path prefix = f.install(fileCount);
        const auto start = Clock::now();
        const auto plan = kw::planUninstall(*f.workspace, launcherID);
        const auto result = kw::uninstall(*f.workspace, plan);
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        f.away = result.trashURL / prefix.filename();
        return elapsed;
    };
    const auto moveOnce = [&] {
        const fs::path prefix = f.install(fileCount);
        const auto start = Clock::now();
        kw::ShellRunner::run("/bin/mv", {prefix.string(), (f.trash / "files" / prefix.filename()).string()},
                             {.timeoutSeconds = 60});
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        f.away = f.trash / "files" / prefix.filename();
        return elapsed;
    };
    // One in-use check alone, outside the timed rounds: the plan and the uninstall each make one,
    // on the readers they use, so that the figure says how much of ours is the look at the process
    // table; beside it the same check read on one thread, as the status poll reads.
    const auto checkOnce = [&](std::size_t readers) {
        const fs::path prefix = f.root / "Bottles" / ("launcher-" + launcherID);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(kw::LauncherUninstallActivity::isActive({prefix.filename().string(), prefix},
                                                                         kw::ProcessFacts::system(), readers));
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    std::vector<double> ours, baseline, ratios, checks, oneReaderChecks;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (ratios.size() % 2 == 0) {
            a = uninstallOnce();
            b = moveOnce();
        } else {
            b = moveOnce();
            a = uninstallOnce();
        }
        ours.push_back(a);
        baseline.push_back(b);
        ratios.push_back(a / b);
        if (ratios.size() % 2 == 0) {
            checks.push_back(checkOnce(kw::LauncherUninstallActivity::waitedCheckReaders));
            oneReaderChecks.push_back(checkOnce(1));
        } else {
            oneReaderChecks.push_back(checkOnce(1));
            checks.push_back(checkOnce(kw::LauncherUninstallActivity::waitedCheckReaders));
        }
        state.SetIterationTime((a + b) / 1000);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    state.counters["ours_ms"] = median(ours);
    state.counters["mv_ms"] = median(baseline);
    state.counters["ratio"] = median(ratios);
    state.counters["in_use_check_ms"] = median(checks);
    state.counters["in_use_check_one_reader_ms"] = median(oneReaderChecks);
}
BENCHMARK(BM_PlanAndUninstallOverMvInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

KW_BENCHMARK_MAIN()
