// The game settings sheet's GUI-thread costs, each beside the floor it should stay near:
// - a Graphics-page redraw (every option label, readiness and note, then the paint) with all five
//   components installed and the core's real checks behind the sheet, against the same redraw
//   with the readiness answers handed in;
// - the longest GUI-thread stall while an installation holds the component store's lock (as one
//   does for its whole download), the sheet redrawing and its renderer check running meanwhile,
//   against the same span of an idle event loop. Both stall cases are counters ("stall_ms").
#include "BenchmarkMain.hpp"
#include "GuiBench.hpp"

#include "Concurrency/Executor.hpp"
#include "Foundation/KWPaths.hpp"
#include "GameSettings/GameCompatibilitySettingsView.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::app;

namespace {

// Gives a benchmark its own storage root: a fresh temporary directory that KWPaths is pointed at
// for as long as the object lives. Both benchmarks declare it before the view, so it is destroyed
// after the view and the override still stands while the view goes away.
struct SettingsRoot {
    fs::path root;
    SettingsRoot() {
        std::string templ = (fs::temp_directory_path() / "kw-bench-settings-XXXXXX").string();
        // mkdtemp writes the chosen name over the trailing XXXXXX, so it needs a writable,
        // null-terminated copy of the template.
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        root = ::mkdtemp(buffer.data());
        KWPaths::setRootOverride(root);
    }
    ~SettingsRoot() {
        // With an error code, a failed removal is ignored instead of throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
        KWPaths::setRootOverride(std::nullopt);
    }
};

// Stands in for the application behind the sheet. It serves whatever facts the benchmark put in
// `current` and drops every override, refresh and install request, so the facts change only when
// the benchmark changes them.
class BenchApplication final : public GameSettingsApplication {
public:
    const GameSettingsFacts& facts() const override { return current; }
    CompatibilityUserOverride compatibilityOverride(int64_t) const override { return {}; }
    void setCompatibilityOverride(const CompatibilityUserOverride&, int64_t) override {}
    void refreshForSettings() override {}
    void installGraphicsComponents(const std::vector<GraphicsComponentID>&) override {}
    void showLogsFolder() override {}
    // Change `current` first and then call this: a listener that reads facts() on the signal has
    // to find the new state.
    void publish() { Q_EMIT changed(); }
    GameSettingsFacts current;
};

// Builds facts with one managed runtime and an installed status for each component in the view
// model's order. Only the records are made: nothing here creates the runtime or payload paths they
// name.
GameSettingsFacts allInstalled(const fs::path& root) {
    GameSettingsFacts facts;
    facts.verifiedRuntimeSelections = {
        {RuntimePreference::managed, WineRuntime{WineRuntime::Kind::wine, root / "Runtime/wine/bin", root / "Runtime/wine/bin/wine"}}};
    for (const auto id : GameSettingsViewModel::componentOrder()) {
        GraphicsComponentReceipt receipt;
        receipt.componentID = id;
        // Taken from the manifest, so the receipt keeps matching the version the store expects
        // when that changes.
        receipt.version = GraphicsComponentStore::manifest(id).version;
        facts.components.statuses.emplace(id, GraphicsComponentStatus::installed(receipt, root / "payload"));
    }
    return facts;
}

// Every answer at once, as a finished check would give them.
GameSettingsChecks givenAnswers() {
    GameSettingsChecks checks;
    checks.syncSupported = [](SyncMode, const WineRuntime&) { return false; };
    checks.eSyncMigrationNotice = [](const WineRuntime&) { return std::optional<std::string>(); };
    checks.rendererIncompatibility = [](GraphicsStack, const MoltenVKSelection&) { return std::optional<std::string>(); };
    // The one check here that answers with a reason; the others return no reason or a fixed yes or
    // no.
    checks.steamD3DMetalReason = [](const CompatProfile&, const CompatibilityUserOverride&, const Bottle&) {
        return std::optional<std::string>("No toolkit.");
    };
    checks.managedD3DMetalReason = [](const ManagedGameSettingsContext&) { return std::optional<std::string>(); };
    checks.backendUnavailable = [](GraphicsStack, const WineRuntime&) { return std::optional<std::string>(); };
    checks.bundledMoltenVKAvailable = [](const WineRuntime&) { return true; };
    return checks;
}

CompatProfile benchProfile(GraphicsStack stack) {
    CompatProfile profile;
    profile.steamAppID = 620;
    profile.title = "Portal 2";
    profile.graphicsBackend = toString(stack);
    return profile;
}

// Shared body of both redraw benchmarks, which differ only in the checks passed in. Setup and the
// first renderer check happen before the timed loop, so an iteration covers the relabelling and
// the paint alone.
void graphicsRedraw(benchmark::State& run, GameSettingsChecks checks) {
    benchApplication();
    SettingsRoot root;
    QObject context;
    GuiExecutor gui(&context);
    QThreadPool pool;
    PoolExecutor worker(&context, pool);
    BenchApplication application;
    application.current = allInstalled(root.root);
    GameCompatibilitySettingsView view(Executors{gui, worker}, application, std::move(checks),
                                       benchProfile(GraphicsStack::dxvk), std::nullopt, {});
    view.show();
    view.model().setSelectedSection(GameSettingsViewModel::Section::graphics);
    // Without this wait the first iterations could time a page whose renderer answer is still
    // pending.
    if (!spinUntil(30, [&] { return view.model().currentRendererSupport().has_value(); }))
        run.SkipWithError("the renderer check never answered");
    for (auto _ : run) {
        view.model().setSelectedSection(GameSettingsViewModel::Section::graphics); // every label and note again
        // grab() paints into a pixmap before it returns, so the paint falls inside the iteration
        // rather than in a later event.
        benchmark::DoNotOptimize(view.grab());
    }
    // Lets worker tasks finish while the view, the application and the executors they may use
    // still exist.
    pool.waitForDone();
}

void BM_GraphicsRedrawOverTheCore(benchmark::State& run) {
    run.SetLabel("baseline: the same redraw with the answers given (BM_GraphicsRedrawWithAnswersGiven)");
    graphicsRedraw(run, GameSettingsChecks::standard());
}
BENCHMARK(BM_GraphicsRedrawOverTheCore)->Unit(benchmark::kMillisecond);

void BM_GraphicsRedrawWithAnswersGiven(benchmark::State& run) {
    run.SetLabel("baseline: answers given, for BM_GraphicsRedrawOverTheCore");
    graphicsRedraw(run, givenAnswers());
}
BENCHMARK(BM_GraphicsRedrawWithAnswersGiven)->Unit(benchmark::kMillisecond);

// Holds the store's lock on another thread for three seconds and measures how long the GUI thread
// goes without a timer tick. If the GUI thread itself waited for that lock, the counter would come
// out near 3000.
void BM_StallWhileAnInstallHoldsTheStore(benchmark::State& run) {
    run.SetLabel("baseline: an idle event loop (BM_IdleEventLoopStall)");
    benchApplication();
    SettingsRoot root;
    QObject context;
    GuiExecutor gui(&context);
    QThreadPool pool;
    PoolExecutor worker(&context, pool);
    BenchApplication application;
    application.current = allInstalled(root.root);
    // The component about to be "installed" must not already be listed as installed.
    application.current.components.statuses.erase(GraphicsComponentID::moltenVK);
    GameCompatibilitySettingsView view(Executors{gui, worker}, application, GameSettingsChecks::standard(),
                                       benchProfile(GraphicsStack::moltenVK), std::nullopt, {});
    view.show();
    view.model().setSelectedSection(GameSettingsViewModel::Section::graphics);
    // Gets the first check out of the way, so that the one started by publish() below is the one
    // that meets the held lock.
    spinUntil(30, [&] { return view.model().currentRendererSupport().has_value(); });
    double stall = 0;
    for (auto _ : run) {
        // Starts true so that the measuring loop cannot end before the thread has run; `taken` in
        // turn keeps the measurement from starting before the lock is held.
        std::atomic<bool> holding{true};
        std::atomic<bool> taken{false};
        std::thread install([&] {
            std::lock_guard lock(GraphicsComponentStore::installLock());
            taken = true;
            std::this_thread::sleep_for(std::chrono::seconds(3));
            // Cleared while the lock is still held, since the guard releases it only when the
            // lambda returns.
            holding = false;
        });
        while (!taken) std::this_thread::yield();
        // The installation is published: the revision moves, the renderer check runs again
        // (and waits for the lock on the worker), and the page redraws meanwhile.
        application.current.components.installing = GraphicsComponentID::moltenVK;
        application.publish();
        // Fires about 60 times a second, and only because longestStall spins the event loop on
        // this thread.
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, [&] { view.model().setSelectedSection(GameSettingsViewModel::Section::graphics); });
        redraw.start(16);
        stall = longestStall([&] { return holding.load(); });
        // The thread refers to this iteration's locals, so it must end before they go out of
        // scope.
        install.join();
        application.current.components.installing.reset();
        application.publish();
    }
    run.counters["stall_ms"] = stall;
    pool.waitForDone();
}
// One iteration lasts about three seconds and `stall` keeps only the last result, so a single
// iteration is fixed. Real time is used because the span is mostly waiting.
BENCHMARK(BM_StallWhileAnInstallHoldsTheStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_IdleEventLoopStall(benchmark::State& run) {
    run.SetLabel("baseline: an idle event loop, for BM_StallWhileAnInstallHoldsTheStore");
    benchApplication();
    double stall = 0;
    for (auto _ : run) {
        // 3000 ms matches the three seconds the lock is held, so both cases have the same time in
        // which to catch a long gap.
        stall = idleEventLoopStall(3000);
    }
    run.counters["stall_ms"] = stall;
}
BENCHMARK(BM_IdleEventLoopStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

KW_BENCHMARK_MAIN()
