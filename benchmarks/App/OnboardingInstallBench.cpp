// The install page under a chatty setup: 10,000 progress reports, each with its log line, from
// the setup road through the application state into the page (the bar, the sentence, the rows
// and the log tail), beside the floor it cannot beat: the same 10,000 lines set on a plain QLabel.
// The counter "ratio" is the page's time over the label's.
#include "BenchmarkMain.hpp"
#include "GuiBench.hpp"

#include "Concurrency/Executor.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/KWPaths.hpp"
#include "Onboarding/OnboardingPages.hpp"
#include "Platform/UserDefaults.hpp"
#include "State/AppState.hpp"
#include "State/GameKeyboardLayout.hpp"

#include <QApplication>
#include <QLabel>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::app;

namespace {

// Both sides read this one count: the setup below sends this many reports, and the label loops set
// this many lines. Changing it here keeps the ratio a comparison of like with like.
constexpr int reportCount = 10000;

// A setup that reports and nothing else.
class ChattySetupServices final : public SetupServices {
public:
    // Stays false even after runSetup has returned, so whoever asks between iterations still sees
    // an unfinished setup.
    bool isSetupComplete() override { return false; }
    // Calls the handler directly on the calling thread and returns after the last report. The
    // cancellation check is ignored, so a run always sends the full count.
    void runSetup(const ProgressHandler& progress, const kw::CancellationCheck&) override {
        for (int index = 0; index < reportCount; ++index) {
            // Integer division spreads the reports over steps 0 to 5: index 1666 gives 9996 /
            // 10000 = 0, index 1667 gives 1, and the last, 9999, gives 5. allSetupSteps() must
            // therefore hold at least six entries.
            const int step = index * 6 / reportCount;
            // The cast comes before the division, which would otherwise give 0 each time. The
            // fraction runs from 0 to 0.9999 and does not reach 1.
            progress({allSetupSteps()[static_cast<size_t>(step)], step, static_cast<double>(index) / reportCount,
                      "==> line " + std::to_string(index)});
        }
    }
    SystemInfo systemInfo() override { return {}; }
    void removeSetupMarker(const Bottle&) override {}
    void deleteBottle(const WineRuntime&, const std::string&) override {}
    bool isBottleActive(const Bottle&) override { return false; }
    void runRosettaInstaller() override {}
    void seedProfileCatalog() override {}
};

// Points KWPaths at a temporary folder for as long as the object lives. Declare it before whatever
// uses those paths: locals are destroyed in reverse order, so the folder then outlasts them.
struct InstallBenchRoot {
    fs::path root;
    InstallBenchRoot() {
        std::string templ = (fs::temp_directory_path() / "kw-bench-install-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy of
        // the template.
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        root = ::mkdtemp(buffer.data());
        KWPaths::setRootOverride(root / "support");
    }
    ~InstallBenchRoot() {
        // The override is cleared before the folder goes, so KWPaths does not point at a deleted
        // place. The error_code overload below keeps a failed removal from throwing out of a
        // destructor.
        KWPaths::setRootOverride(std::nullopt);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void BM_ReportsThroughTheInstallPage(benchmark::State& run) {
    run.SetLabel("baseline: the same lines set on a plain QLabel (BM_LinesIntoAPlainLabel)");
    benchApplication();
    InstallBenchRoot root;
    auto defaults = std::make_shared<UserDefaults>("org.halvorn.bench", root.root / "defaults");
    SignInHelperWatches signInHelpers;
    AppState::Services services = AppState::Services::real(defaults, signInHelpers);
    // Only the setup is swapped for the chatty one and the start-up facts for default ones; the
    // other services stay as real() built them.
    services.setup = std::make_shared<ChattySetupServices>();
    services.startupFacts = AppState::StartupFacts{};
    // Work posted to either executor waits for runReady, so both sides take turns on this one
    // thread, without the noise of thread scheduling.
    ManualExecutor gui;
    ManualExecutor worker;
    GameKeyboardLayout keyboard(*services.host);
    AppState state(services, gui, worker, keyboard);
    // The start-up's own background reads, once, before the measure.
    while (gui.runReady() + worker.runReady() > 0) {
    }
    OnboardingInstallPage page(state);
    page.resize(560, 700);
    page.show();
    // Handles the events of the first show here, outside the timed loop.
    QApplication::processEvents();
    for (auto _ : run) {
        state.runSetup();
        // Each side may queue work for the other, so the loop ends only when a pass finds both
        // idle. The plus sign calls both in each pass, where || would skip the worker while the
        // GUI had work.
        while (gui.runReady() + worker.runReady() > 0) {
        }
        QApplication::processEvents();
        // An empty label means no report got through, and the time would be that of an idle page.
        if (page.copyLabel()->text().isEmpty()) run.SkipWithError("the page showed no report");
    }
}
BENCHMARK(BM_ReportsThroughTheInstallPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinesIntoAPlainLabel(benchmark::State& run) {
    run.SetLabel("baseline: a plain QLabel, for BM_ReportsThroughTheInstallPage");
    benchApplication();
    QLabel label;
    label.resize(560, 40);
    label.show();
    // Built ahead of the loop, so the label is timed for the QString conversion and setText, not
    // for making the lines.
    std::vector<std::string> lines;
    for (int index = 0; index < reportCount; ++index) lines.push_back("==> line " + std::to_string(index));
    for (auto _ : run) {
        // No events are handled between the calls, so the repaint requests merge and painting
        // waits for processEvents.
        for (const auto& line : lines) label.setText(QString::fromStdString(line));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_LinesIntoAPlainLabel)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both, timed in turn within each iteration so a busy machine weighs on both alike.
void BM_InstallPageOverPlainLabel(benchmark::State& run) {
    run.SetLabel("baseline: the same lines set on a plain QLabel");
    benchApplication();
    InstallBenchRoot root;
    auto defaults = std::make_shared<UserDefaults>("org.halvorn.bench", root.root / "defaults");
    SignInHelperWatches signInHelpers;
    AppState::Services services = AppState::Services::real(defaults, signInHelpers);
    services.setup = std::make_shared<ChattySetupServices>();
    services.startupFacts = AppState::StartupFacts{};
    ManualExecutor gui;
    ManualExecutor worker;
    GameKeyboardLayout keyboard(*services.host);
    AppState state(services, gui, worker, keyboard);
    while (gui.runReady() + worker.runReady() > 0) {
    }
    OnboardingInstallPage page(state);
    page.show();
    QLabel label;
    label.show();
    std::vector<std::string> lines;
    for (int index = 0; index < reportCount; ++index) lines.push_back("==> line " + std::to_string(index));
    // Sums over the iterations; the counters divide them at the end.
    double pageSeconds = 0;
    double labelSeconds = 0;
    for (auto _ : run) {
        auto start = std::chrono::steady_clock::now();
        state.runSetup();
        while (gui.runReady() + worker.runReady() > 0) {
        }
        QApplication::processEvents();
        pageSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        for (const auto& line : lines) label.setText(QString::fromStdString(line));
        QApplication::processEvents();
        labelSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    run.counters["page_ms"] = benchmark::Counter(pageSeconds * 1000.0 / static_cast<double>(run.iterations()));
    run.counters["label_ms"] = benchmark::Counter(labelSeconds * 1000.0 / static_cast<double>(run.iterations()));
    // The ratio of the two sums, not a mean of ratios: 0.6 s over 0.2 s gives 3. A label time of
    // zero reports 0 instead of dividing by it.
    run.counters["ratio"] = benchmark::Counter(labelSeconds > 0 ? pageSeconds / labelSeconds : 0);
}
// The benchmark's own time covers page and label together, so read the counters for either one.
BENCHMARK(BM_InstallPageOverPlainLabel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

KW_BENCHMARK_MAIN()
