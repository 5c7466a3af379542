// Applying one launcher library snapshot on the GUI thread (20 launchers, 2,000 games: the
// published lists, the merged game state and the selection) beside the floor it cannot beat:
// copying the same lists. The read itself runs on the worker and is not timed. Reported as a
// ratio (apply / copy), never as a duration to meet.
//
// Beside it, one snapshot read over the real workspace (8 environments, the worker's whole read:
// records, in-use checks, installed state, game scans, the bottle probe) against what it cannot
// do without: the same record and game scans plus one read of the process table. A ratio far
// above 1 means the in-use checks read the process table once per environment.
#include "BenchmarkMain.hpp"
#include "Concurrency/Executor.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherOperations/InstalledGameDiscovery.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "Platform/ProcessFacts.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kw;
using namespace kw::app;

namespace {

// With gamesPerLauncher this fixes the size of the in-memory library: 20 launchers times 100 games
// are 2,000. The check after the first benchmark's loop compares against this same constant, so
// changing the count here keeps that check valid.
constexpr int launcherCount = 20;
constexpr int gamesPerLauncher = 100;

// Builds a UUID-shaped identifier from two numbers written in hexadecimal: launcher 20 with game
// 100 gives "00000014-0000-4000-8000-000000000064". The buffer holds the 36 characters and the
// closing zero, as long as the launcher number fits in 8 hex digits.
std::string benchID(int launcher, int game) {
    char text[37];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", launcher, game);
    return text;
}

// A workspace of 20 installed, idle launchers with 100 games each, answered from memory.
class ListedLaunchers final : public LauncherServices {
public:
    // Fills both tables up front, so the scans later answer with copies. Game number 0 is used for
    // the launcher's own identifier and its games start at 1, so no identifier appears twice:
    // launcher 1 ends in ...000 and its first game in ...001.
    ListedLaunchers() {
        for (int l = 0; l < launcherCount; ++l) {
            LauncherEntry entry(benchID(l + 1, 0), "Launcher " + std::to_string(l), LauncherKind::custom);
            entry.createdAt = l;
            scan_.entries.push_back(entry);
            std::vector<LauncherGame> list;
            for (int g = 0; g < gamesPerLauncher; ++g) {
                list.push_back({benchID(l + 1, g + 1), "Game " + std::to_string(g), "Games/G" + std::to_string(g) + "/game.exe"});
            }
            // Keyed by the entry's identifier, which is how scanInstalledGames finds the list
            // again. The list is declared inside the loop, so moving it out leaves nothing behind
            // for the next launcher.
            games_[entry.id] = LauncherGameDiscoverySnapshot(std::move(list), {});
        }
    }
    LauncherEntryDiscoverySnapshot scanEntries() override { return scan_; }
    // This and the next answers are constants, so the read touches no disk and no process, and
    // each round has the same state to apply.
    bool isRunning(const std::string&) override { return false; }
    bool runtimeVerifies() override { return true; }
    bool runtimeFolderExists() override { return true; }
    bool anyBottleActive() override { return false; }
    bool isInstalled(const LauncherEntry&) override { return true; }
    // Uses at() rather than operator[], so an identifier the constructor did not register throws
    // instead of quietly adding a launcher without games.
    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherEntry& entry) override { return games_.at(entry.id); }
    void importPreviousLibrary(const LauncherProgress&) override {}
    bool hasStarted(const ManagedGameLaunchAcknowledgement::UnconfirmedStart&, const CancellationCheck&) override {
        return false;
    }
    // The record operations are not measured here.
    LauncherEntry add(LauncherKind, const std::optional<std::string>&) override { throw unread(); }
    LauncherEntry selectOrAdd(LauncherKind) override { throw unread(); }
    std::vector<LauncherEntry> entries() override { throw unread(); }
    void update(const LauncherEntry&) override { throw unread(); }
    void addGame(const std::string&, const std::string&, const std::string&) override { throw unread(); }
    void removeGame(const std::string&, const std::string&) override { throw unread(); }
    std::filesystem::path driveC(const LauncherEntry&) override { throw unread(); }
    std::vector<std::string> discoverExecutables(const LauncherEntry&) override { throw unread(); }
    void saveMainSteamGraphics(std::optional<GraphicsStack>) override { throw unread(); }
    std::optional<std::filesystem::path> gameLocation(const LauncherGame&, const LauncherEntry&) override {
        return std::nullopt;
    }
    // Managed play, health and uninstall are not measured here.
    LauncherEntry entry(const std::string&) override { throw unread(); }
    bool gameRequiresMicrophone(const LauncherGame&, const LauncherEntry&) override { throw unread(); }
    ManagedGameLaunchAcknowledgement::Result launchGame(const std::string&, const LauncherEntry&, bool,
                                                        const CancellationCheck&, const LauncherProgress&) override {
        throw unread();
    }
    LauncherHealthReport inspect(const std::string&) override { throw unread(); }
    void repairGraphics(const std::string&, const std::optional<std::filesystem::path>&,
                        const LauncherProgress&) override {
        throw unread();
    }
    LauncherUninstallPlan planUninstall(const std::optional<std::string>&) override { throw unread(); }
    void uninstall(const LauncherUninstallPlan&) override { throw unread(); }
    void prepareInstalledRuntime(const LauncherProgress&) override { throw unread(); }
    LauncherInstallation install(const std::string&, const std::optional<std::filesystem::path>&,
                                 const CancellationCheck&, const LauncherInstaller::DownloadProgressHandler&,
                                 const LauncherProgress&) override {
        throw unread();
    }
    RunningProcess openLauncher(const std::string&, const CancellationCheck&, const LauncherProgress&) override {
        throw unread();
    }
    void stop(const std::string&) override { throw unread(); }
    const LauncherWorkspace& workspace() override { throw unread(); }
    // Returns the exception and leaves the throw to the caller. With the throw written in each
    // body, overrides that return a value or a reference need no return statement.
    static std::logic_error unread() { return std::logic_error("not read by the snapshot"); }

    // Both tables are public because the benchmark copies them directly as its baseline, without
    // going through the virtual methods.
    LauncherEntryDiscoverySnapshot scan_;
    std::map<std::string, LauncherGameDiscoverySnapshot> games_;
};

// Each round queues a read, runs it on the worker's executor and times what is then waiting on the
// GUI executor. Everything happens on one thread, and the two manual executors keep the halves
// apart.
void BM_ApplySnapshotBesideCopyingTheLists(benchmark::State& state) {
    state.SetLabel("baseline: copying the same lists");
    using Clock = std::chrono::steady_clock;
    ManualExecutor gui;
    ManualExecutor worker;
    // Held by its concrete type, not as LauncherServices, because the baseline below needs scan_
    // and games_.
    auto services = std::make_shared<ListedLaunchers>();
    LauncherModel model({gui, worker, services, nullptr});
    double applySeconds = 0;
    double copySeconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        model.refresh();
        worker.runReady();  // the read, off the GUI thread
        auto start = Clock::now();
        gui.runReady();     // the apply
        const double apply = std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        auto entries = services->scan_.entries;
        std::map<std::string, std::vector<LauncherGame>> games;
        // The game lists are copied twice: here out of the snapshots into a map, and then again
        // with the whole map. That makes 4,000 game copies a round for the 2,000 games.
        for (const auto& [id, snapshot] : services->games_) games[id] = snapshot.games;
        auto copiedGames = games;
        // Nothing reads the copies, so without these two calls the compiler could drop the work
        // being timed. The copies are destroyed at the end of the round, after the clock has been
        // read.
        benchmark::DoNotOptimize(entries);
        benchmark::DoNotOptimize(copiedGames);
        const double copy = std::chrono::duration<double>(Clock::now() - start).count();

        applySeconds += apply;
        copySeconds += copy;
        ++rounds;
        // The time the framework prints is the sum of both sides, not the cost of applying: 3 ms
        // to apply and 2 ms to copy show as 5 ms, while the ratio counter shows 1.5.
        state.SetIterationTime(apply + copy);
    }
    // Looks at the model after the last round. If the library did not arrive, the GUI executor had
    // little to do and the ratio would mean nothing, so the run is reported as an error.
    if (model.library().installedGames.size() != launcherCount) state.SkipWithError("the snapshot was not applied");
    state.counters["apply_ms"] = benchmark::Counter(applySeconds * 1000 / rounds);
    state.counters["copy_ms"] = benchmark::Counter(copySeconds * 1000 / rounds);
    // A ratio of the totals, not a mean of the ratios per round, so a very short round cannot
    // distort it.
    state.counters["ratio"] = benchmark::Counter(applySeconds / copySeconds);
}
BENCHMARK(BM_ApplySnapshotBesideCopyingTheLists)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// A support root with 8 launcher environments (one of each kind but custom, a second GOG), each
// with 20 installed games on disk, and the launcher engine copy's two programs so the read goes
// as far as the bottle probe.
const std::filesystem::path& eightEnvironments() {
    // The static initialiser runs on the first call only; later calls get the same folder, so the
    // files are written once per process and outside the timed sections.
    static const std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kw-bench-snapshot-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated
        // buffer rather than the string's constant text.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const std::filesystem::path made = ::mkdtemp(buffer.data());
        const LauncherWorkspace workspace({made, {}, {}, std::nullopt, nullptr, {}});
        for (const auto kind : {LauncherKind::epic, LauncherKind::rockstar, LauncherKind::steam, LauncherKind::gog,
                                LauncherKind::ubisoft, LauncherKind::ea, LauncherKind::battlenet, LauncherKind::gog}) {
            const LauncherEntry entry = workspace.add(kind);
            const Bottle bottle = workspace.bottle(entry);
            for (int game = 0; game < 20; ++game) {
                const auto folder = bottle.driveC() / "Games" / ("Game " + std::to_string(game));
                std::filesystem::create_directories(folder);
                // The temporary stream closes at the end of the statement, so the file is complete
                // before the next step. "MZ" is the signature that Windows executables start with;
                // the 8 environments get 160 such files in total.
                std::ofstream(folder / "game.exe") << "MZ";
            }
            std::ofstream(bottle.prefix / "system.reg") << "WINE REGISTRY Version 2\n";
        }
        const auto bin = made / LauncherWorkspace::baseRuntimeFolder / "bin";
        std::filesystem::create_directories(bin);
        for (const char* program : {"wine", "wineserver"}) {
            std::ofstream(bin / program) << "#!/bin/sh\nexit 1\n";
            // A file created through a stream has no execute permission, so it is added here.
            std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
        }
        return made;
    }();
    return root;
}

void BM_SnapshotReadBesideScansAndOneProcessTableRead(benchmark::State& state) {
    state.SetLabel("baseline: the same record and game scans and one process table read");
    using Clock = std::chrono::steady_clock;
    const std::filesystem::path& root = eightEnvironments();
    // Apart from the root, these values repeat those eightEnvironments() used to create the
    // records. Keep the two in step, so that the model and the baseline look at the environments
    // that were written.
    const LauncherWorkspace::Configuration configuration{root, {}, {}, std::nullopt, nullptr, {}};
    ManualExecutor gui;
    ManualExecutor worker;
    auto services = LauncherServices::over(configuration, {}, LauncherOperationServices::standard());
    LauncherModel model({gui, worker, services, nullptr});
    const LauncherWorkspace workspace(configuration);
    double readSeconds = 0;
    double floorSeconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        model.refresh();
        auto start = Clock::now();
        // Only the worker's part is timed. Queuing the refresh comes before the clock starts, and
        // delivering the result to the model comes after it stops.
        worker.runReady();  // the whole read
        const double read = std::chrono::duration<double>(Clock::now() - start).count();
        gui.runReady();

        start = Clock::now();
        // The baseline goes straight to its own workspace object instead of through the services:
        // one record scan, 8 game scans and one process table read. If the scans took 4 ms and the
        // table 2 ms, the floor would be 6 ms, and a read with 8 table reads would take at least
        // 20 ms, a ratio of about 3.3.
        const auto records = workspace.scanEntries();
        size_t games = 0;
        for (const LauncherEntry& entry : records.entries) games += scanInstalledGames(workspace, entry).games.size();
        const auto table = ProcessFacts::system().environmentScan();
        benchmark::DoNotOptimize(games);
        benchmark::DoNotOptimize(table);
        const double floor = std::chrono::duration<double>(Clock::now() - start).count();

        readSeconds += read;
        floorSeconds += floor;
        ++rounds;
        state.SetIterationTime(read + floor);
    }
    // The 8 is the length of the list of kinds in eightEnvironments() and must change with it.
    // Requiring runtimeReady as well rejects a run in which the engine was not found ready.
    if (model.library().entries.size() != 8 || !model.library().runtimeReady) state.SkipWithError("unexpected read");
    state.counters["read_ms"] = benchmark::Counter(readSeconds * 1000 / rounds);
    state.counters["floor_ms"] = benchmark::Counter(floorSeconds * 1000 / rounds);
    state.counters["ratio"] = benchmark::Counter(readSeconds / floorSeconds);
}
BENCHMARK(BM_SnapshotReadBesideScansAndOneProcessTableRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the benchmarks run and outlive them, hence a local of main. The core
    // application is enough here, as these benchmarks show no window.
    QCoreApplication application(argc, argv);
    return kwbench::runBenchmarks(argc, argv);
}
