// The Windows command model's two GUI-thread costs, each beside the floor it cannot beat:
// - 100,000 output lines from a runner thread to the last one shown (batched hops onto the GUI
//   thread, the 300-line cap) against appending the same lines to a capped list on the GUI thread;
// - the longest GUI-thread stall while discovery asks four runtimes for their version (each
//   answering after 1 s) against the same span of an idle event loop. Both are counters
//   ("stall_ms"); the model's should stay near the idle loop's.
#include "BenchmarkMain.hpp"
#include "GuiBench.hpp"

#include "Concurrency/Executor.hpp"
#include "CustomCommand/CustomCommandViewModel.hpp"
#include "Foundation/KWPaths.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::app;

namespace {

constexpr int lineCount = 100000;

// A support folder with one bound bottle and a program to run.
struct CommandRoot {
    fs::path root;
    fs::path wine;
    fs::path exe;
    // The root override is global state, so only one of these may live at a time, and it must
    // exist before a view model that reads the support folder.
    CommandRoot() {
        std::string templ = (fs::temp_directory_path() / "kw-bench-command-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable copy that
        // ends in a null character.
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        root = ::mkdtemp(buffer.data());
        KWPaths::setRootOverride(root);
        wine = root / "Runtime/wine/bin/wine";
        fs::create_directories(wine.parent_path());
        std::ofstream(wine) << "#!/bin/sh\n";
        // A file made by ofstream has no execute permission; this adds it for the owner.
        fs::permissions(wine, fs::perms::owner_all);
        const fs::path prefix = root / "Bottles/Main";
        fs::create_directories(prefix / "drive_c");
        std::ofstream(prefix / "system.reg") << "WINE REGISTRY Version 2\n";
        // Binds the bottle to the same wine path that runtime() hands out.
        std::ofstream(prefix / "kestrelwick.json")
            << "{\"runtime_bin\":\"" << wine.string() << "\",\"created_at\":\"2026-01-01T00:00:00Z\"}";
        exe = root / "game.exe";
        std::ofstream(exe) << "MZ";
    }
    ~CommandRoot() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
        KWPaths::setRootOverride(std::nullopt);
    }
    WineRuntime runtime() const { return WineRuntime{WineRuntime::Kind::wine, wine.parent_path(), wine}; }
};

// Ports with fixed answers that start no real program. The lambdas hold copies of the arguments,
// so they stay valid after this function returns. `run` is left unset: a benchmark that starts a
// command must set it first.
CustomCommandPorts quietPorts(std::vector<WineRuntime> runtimes, int versionDelayMs) {
    CustomCommandPorts ports;
    ports.runtimeCandidates = [runtimes] { return runtimes; };
    ports.runtimeVersion = [versionDelayMs](const WineRuntime&) {
        // Blocks whichever thread asks. Asked on the GUI thread, a delay of 1000 would hold up the
        // event loop for a second per runtime, which is what BM_DiscoveryStall would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(versionDelayMs));
        return std::string("wine-9.0");
    };
    ports.componentStatus = [](GraphicsComponentID) { return GraphicsComponentStatus::notInstalled(); };
    ports.pinnedMoltenVKVersion = [] { return std::optional<std::string>(); };
    ports.bundledMoltenVKAvailable = [](const WineRuntime&) { return false; };
    return ports;
}

// Each iteration times a whole model: its creation, the wait until the form can run, the output
// and the join. The folder, the executors and the pool are made once, outside the timing.
void BM_OutputLinesToTheLastShown(benchmark::State& run) {
    run.SetLabel("baseline: a capped list on the GUI thread (BM_CappedListAppendOnTheGuiThread)");
    benchApplication();
    CommandRoot root;
    QObject context;
    GuiExecutor gui(&context);
    QThreadPool pool;
    PoolExecutor worker(&context, pool);
    for (auto _ : run) {
        auto ports = quietPorts({root.runtime()}, 0);
        // Declared before the model and captured by reference in `run`, so it outlives both the
        // call and the model.
        std::thread printer;
        ports.run = [&printer](const WineRuntime&, const CustomCommandSpec&, const CustomCommandPorts::LineHandler& onLine,
                               const CustomCommandPorts::ExitHandler& onExit) {
            // The handlers arrive as references that may end with the call, so the thread takes
            // its own copies. The exit is reported after the last line, from the same thread.
            printer = std::thread([onLine, onExit] {
                for (int index = 1; index <= lineCount; ++index) onLine("line " + std::to_string(index));
                onExit(0);
            });
            return RunningProcess();
        };
        CustomCommandViewModel model(Executors{gui, worker}, ports);
        model.loadLocalOptionsIfNeeded();
        model.setExecutablePath(QString::fromStdString(root.exe.string()));
        if (!spinUntil(30, [&] { return model.canRun(); })) run.SkipWithError("the form never became ready");
        model.run();
        const QString last = QStringLiteral("line %1").arg(lineCount);
        // The size of the list cannot tell that the output is complete, since it stops growing at
        // the cap early on. Only the text of the last line can.
        if (!spinUntil(60, [&] { return !model.outputLines().empty() && model.outputLines().back() == last; })) {
            run.SkipWithError("the last line never arrived");
        }
        // SkipWithError does not leave the loop body, so this is reached after a failed wait too;
        // joinable() covers a thread that was never started. Joining here, while the model still
        // exists, means the printer never calls a handler of a destroyed model, and a std::thread
        // destroyed unjoined would end the program.
        if (printer.joinable()) printer.join();
        if (model.outputLines().size() != CustomCommandViewModel::outputLineLimit) run.SkipWithError("output not capped");
    }
}
// Real time, because the printer's work and the waits do not show in the main thread's processor
// time.
BENCHMARK(BM_OutputLinesToTheLastShown)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lines are built before the timing, but their conversion to QString is inside it. Once the
// list is full, each append goes one over the limit and erases the front, which shifts all the
// remaining entries.
void BM_CappedListAppendOnTheGuiThread(benchmark::State& run) {
    run.SetLabel("baseline: a capped list, for BM_OutputLinesToTheLastShown");
    std::vector<std::string> lines;
    for (int index = 1; index <= lineCount; ++index) lines.push_back("line " + std::to_string(index));
    for (auto _ : run) {
        std::vector<QString> shown;
        for (const auto& line : lines) {
            shown.push_back(QString::fromStdString(line));
            if (shown.size() > static_cast<size_t>(CustomCommandViewModel::outputLineLimit)) shown.erase(shown.begin());
        }
        benchmark::DoNotOptimize(shown.data());
    }
}
BENCHMARK(BM_CappedListAppendOnTheGuiThread)->Unit(benchmark::kMillisecond);

void BM_DiscoveryStall(benchmark::State& run) {
    run.SetLabel("baseline: an idle event loop (BM_IdleEventLoopStall)");
    benchApplication();
    CommandRoot root;
    QObject context;
    GuiExecutor gui(&context);
    QThreadPool pool;
    PoolExecutor worker(&context, pool);
    std::vector<WineRuntime> runtimes;
    for (int index = 0; index < 4; ++index) {
        // Elsewhere/0/bin/wine to Elsewhere/3/bin/wine, so no two candidates share a path.
        const fs::path wine = root.root / ("Elsewhere/" + std::to_string(index) + "/bin/wine");
        fs::create_directories(wine.parent_path());
        std::ofstream(wine) << "#!/bin/sh\n";
        fs::permissions(wine, fs::perms::owner_all);
        runtimes.push_back(WineRuntime{WineRuntime::Kind::wine, wine.parent_path(), wine});
    }
    double stall = 0;
    for (auto _ : run) {
        CustomCommandViewModel model(Executors{gui, worker}, quietPorts(runtimes, 1000));
        model.loadLocalOptionsIfNeeded();
        // Discovery has to be under way before this call, as the stall is measured for as long as
        // the model says it is discovering.
        stall = longestStall([&] { return model.isDiscovering(); });
    }
    run.counters["stall_ms"] = stall;
}
// One iteration is enough: the result is the counter, which keeps the last iteration's stall and
// not a sum.
BENCHMARK(BM_DiscoveryStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_IdleEventLoopStall(benchmark::State& run) {
    run.SetLabel("baseline: an idle event loop, for BM_DiscoveryStall");
    benchApplication();
    double stall = 0;
    for (auto _ : run) {
        // 4000 ms is the span of four runtimes answering after 1000 ms each, one after another.
        stall = idleEventLoopStall(4000);
    }
    run.counters["stall_ms"] = stall;
}
BENCHMARK(BM_IdleEventLoopStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

KW_BENCHMARK_MAIN()
