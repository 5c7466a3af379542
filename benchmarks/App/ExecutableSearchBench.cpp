// One search keystroke in the "Choose executable" sheet over 5,000 paths: the filter and the
// list's update in the sheet, beside the same case-insensitive filter over a plain list of paths
// (what filtering alone costs). Reported: both times per keystroke and their ratio.

#include "BenchmarkMain.hpp"
#include "Concurrency/Executor.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "LauncherManagement/ExecutableSheet.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "Platform/UserDefaults.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// QApplication keeps references to argc and argv, so they are static. The platform is chosen while
// the application is constructed, so the variable must be set first. The object is never deleted,
// which avoids tearing Qt down during static destruction.
QApplication& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    kw::app::DesignEnvironment::setAnimationsEnabled(false);
    return *app;
}

// Seven folders times eight names give 56 pairs, after which the number i / 56 rises. For i = 100
// this makes "Games/Helper 1/bin/CrashReporter100.exe". The index in the file name keeps every
// path distinct.
std::vector<std::string> paths() {
    const char* folders[] = {"Program Files", "Program Files (x86)", "Games", "Epic Games", "Battle.net", "Ubisoft", "GOG Galaxy"};
    const char* names[] = {"Launcher", "Setup", "Agent", "Updater", "CrashReporter", "Game", "Helper", "Uninstall"};
    std::vector<std::string> made;
    for (int i = 0; i < 5000; ++i) {
        made.push_back(std::string(folders[i % 7]) + "/" + names[(i / 7) % 8] + " " + std::to_string(i / 56) + "/bin/" +
                       names[i % 8] + std::to_string(i) + ".exe");
    }
    return made;
}

void BM_ExecutableSearchKeystrokeBesidePlainFilter(benchmark::State& state) {
    state.SetLabel("baseline: the same filter over a plain list of paths");
    application();
    QTemporaryDir folder;
    kw::app::ManualExecutor gui;
    kw::app::ManualExecutor worker;
    kw::app::LauncherModel model({gui, worker, kw::app::LauncherServices::standard(),
                                  std::make_shared<kw::UserDefaults>("bench.launchers", folder.path().toStdString())});
    const auto candidates = paths();
    // The candidates are in place before the sheet is built, and the sheet is shown and its events
    // handled before the loop, so the first layout is not timed.
    model.editSheets([&](kw::app::LauncherSheets& sheets) { sheets.candidates = candidates; });
    kw::LauncherEntry entry("5C0D1A2B-3E4F-4A5B-8C6D-7E8F00000001", "Bench", kw::LauncherKind::custom);
    kw::app::ExecutableSheet sheet(model, entry);
    sheet.show();
    QApplication::processEvents();

    // Converted ahead of the loop, so the plain filter's time holds no string conversion.
    QStringList plain;
    for (const std::string& path : candidates) plain.push_back(QString::fromStdString(path));

    // Typing "updater" and erasing it again: fourteen keystrokes a round.
    const std::vector<QString> typed = {"u", "up", "upd", "upda", "updat", "update", "updater",
                                        "update", "updat", "upda", "upd", "up", "u", ""};
    // These totals run over all rounds, while `round` below starts at zero in each.
    double keystrokeSeconds = 0;
    double plainSeconds = 0;
    int keystrokes = 0;
    for (auto _ : state) {
        double round = 0;
        for (const QString& text : typed) {
            auto start = Clock::now();
            // Each text differs from the one before, also from the closing "" to the next round's
            // "u", so every call is a real change. Processing the events right after it brings the
            // updates the change has queued into the measured time.
            sheet.searchField()->setText(text);
            QApplication::processEvents();
            const double keystroke = std::chrono::duration<double>(Clock::now() - start).count();

            start = Clock::now();
            QStringList kept;
            for (const QString& path : plain) {
                if (path.contains(text, Qt::CaseInsensitive)) kept.push_back(path);
            }
            benchmark::DoNotOptimize(kept.size());
            const double filter = std::chrono::duration<double>(Clock::now() - start).count();

            round += keystroke;
            keystrokeSeconds += keystroke;
            plainSeconds += filter;
            ++keystrokes;
        }
        // Only the sheet's time for the fourteen keystrokes is reported as the iteration's time;
        // the plain filter's is left out and shows in the counters alone.
        state.SetIterationTime(round);
    }
    // Means over all keystrokes, 140 for ten rounds of fourteen. The ratio divides the totals, so
    // it equals the ratio of the two means.
    state.counters["keystroke_ms"] = benchmark::Counter(keystrokeSeconds * 1000 / keystrokes);
    state.counters["plain_filter_ms"] = benchmark::Counter(plainSeconds * 1000 / keystrokes);
    state.counters["ratio"] = benchmark::Counter(keystrokeSeconds / plainSeconds);
}

BENCHMARK(BM_ExecutableSearchKeystrokeBesidePlainFilter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

KW_BENCHMARK_MAIN()
