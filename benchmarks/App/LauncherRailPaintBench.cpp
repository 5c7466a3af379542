// Repainting a rail of 50 launcher rows with their badges, beside the same rows painted without
// badges (what the badges add). Badges draw cached pixmaps, so the ratio should stay near one.
// Reported: both times per repaint and their ratio (with badges / without).

#include "BenchmarkMain.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "LauncherRail/LauncherSidebar.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QPixmap>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Creates the program's one QApplication on the first call and returns the same one afterwards.
// The argument variables are static because QApplication keeps referring to them for its whole
// life.
QApplication& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    // Qt picks its platform while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    kw::app::DesignEnvironment::setAnimationsEnabled(false);
    return *app;
}

void BM_RailRepaintBesideRowsWithoutLogos(benchmark::State& state) {
    state.SetLabel("baseline: the same rows painted without badges");
    application();
    const kw::LauncherKind kinds[] = {kw::LauncherKind::steam, kw::LauncherKind::epic, kw::LauncherKind::rockstar,
                                      kw::LauncherKind::gog,   kw::LauncherKind::ubisoft, kw::LauncherKind::ea,
                                      kw::LauncherKind::battlenet, kw::LauncherKind::custom};
    QWidget rail;
    auto* column = new QVBoxLayout(&rail);
    column->setSpacing(3);
    std::vector<kw::app::LauncherRailRow*> rows;
    for (int i = 0; i < 50; ++i) {
        // The kinds repeat every eight rows, so row 8 is steam again. Rows 0, 5, 10 and so on are
        // active, ten in all, and only row 3 is checked. `rail` owns the rows; the vector just
        // refers to them.
        auto* row = new kw::app::LauncherRailRow(QStringLiteral("Launcher %1").arg(i), kinds[i % 8],
                                                 QStringLiteral("ID-%1").arg(i), &rail);
        row->setActive(i % 5 == 0);
        row->setChecked(i == 3);
        column->addWidget(row);
        rows.push_back(row);
    }
    // 50 * 43 makes the rail 2150 pixels high, which leaves 43 per row with its spacing.
    rail.resize(216, 50 * 43);
    rail.show();
    QApplication::processEvents();
    QPixmap target(rail.size());
    rail.render(&target);  // the badges' first drawing fills their cache

    // The switch is made before the clock starts, so only the render is timed.
    const auto repaint = [&](bool logos) {
        for (auto* row : rows) row->setDrawsLogo(logos);
        const auto start = Clock::now();
        rail.render(&target);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double withSeconds = 0;
    double withoutSeconds = 0;
    int repaints = 0;
    // Painting both ways in each iteration spreads any drift in the machine's speed over both
    // sums.
    for (auto _ : state) {
        const double with = repaint(true);
        const double without = repaint(false);
        withSeconds += with;
        withoutSeconds += without;
        ++repaints;
        // Only the repaint with badges becomes the benchmark's time; the one without shows up in
        // the counters.
        state.SetIterationTime(with);
    }
    // Mean per repaint: a sum of 0.1 s over 50 repaints gives 2 ms.
    state.counters["with_logos_ms"] = benchmark::Counter(withSeconds * 1000 / repaints);
    state.counters["without_logos_ms"] = benchmark::Counter(withoutSeconds * 1000 / repaints);
    state.counters["ratio"] = benchmark::Counter(withSeconds / withoutSeconds);
}

BENCHMARK(BM_RailRepaintBesideRowsWithoutLogos)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

KW_BENCHMARK_MAIN()
