// Applying one launcher library snapshot on the GUI thread (20 launchers, 2,000 games: the
// published lists, the merged game state and the selection) beside the floor it cannot beat:
// copying the same lists. The read itself runs on the worker and is not timed. Reported as a
// ratio (apply / copy), never as a duration to meet.
#include "Concurrency/Executor.hpp"
#include "LauncherManagement/LauncherModel.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kw;
using namespace kw::app;

namespace {

constexpr int launcherCount = 20;
constexpr int gamesPerLauncher = 100;

std::string benchID(int launcher, int game) {
    char text[37];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", launcher, game);
    return text;
}

// A workspace of 20 installed, idle launchers with 100 games each, answered from memory.
class ListedLaunchers final : public LauncherServices {
public:
    ListedLaunchers() {
        for (int l = 0; l < launcherCount; ++l) {
            LauncherEntry entry(benchID(l + 1, 0), "Launcher " + std::to_string(l), LauncherKind::custom);
            entry.createdAt = l;
            scan_.entries.push_back(entry);
            std::vector<LauncherGame> list;
            for (int g = 0; g < gamesPerLauncher; ++g) {
                list.push_back({benchID(l + 1, g + 1), "Game " + std::to_string(g), "Games/G" + std::to_string(g) + "/game.exe"});
            }
            games_[entry.id] = LauncherGameDiscoverySnapshot(std::move(list), {});
        }
    }
    LauncherEntryDiscoverySnapshot scanEntries() override { return scan_; }
    bool isRunning(const std::string&) override { return false; }
    bool runtimeVerifies() override { return true; }
    bool runtimeFolderExists() override { return true; }
    bool anyBottleActive() override { return false; }
    bool isInstalled(const LauncherEntry&) override { return true; }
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
    static std::logic_error unread() { return std::logic_error("not read by the snapshot"); }

    LauncherEntryDiscoverySnapshot scan_;
    std::map<std::string, LauncherGameDiscoverySnapshot> games_;
};

void BM_ApplySnapshotBesideCopyingTheLists(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    ManualExecutor gui;
    ManualExecutor worker;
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
        for (const auto& [id, snapshot] : services->games_) games[id] = snapshot.games;
        auto copiedGames = games;
        benchmark::DoNotOptimize(entries);
        benchmark::DoNotOptimize(copiedGames);
        const double copy = std::chrono::duration<double>(Clock::now() - start).count();

        applySeconds += apply;
        copySeconds += copy;
        ++rounds;
        state.SetIterationTime(apply + copy);
    }
    if (model.library().installedGames.size() != launcherCount) state.SkipWithError("the snapshot was not applied");
    state.counters["apply_ms"] = benchmark::Counter(applySeconds * 1000 / rounds);
    state.counters["copy_ms"] = benchmark::Counter(copySeconds * 1000 / rounds);
    state.counters["ratio"] = benchmark::Counter(applySeconds / copySeconds);
}
BENCHMARK(BM_ApplySnapshotBesideCopyingTheLists)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
