// One search keystroke in a Steam library of 2,000 games: the filter and the grid's update in a
// scroll area of the window's default size, beside two baselines: a stock QListView in icon mode
// over a QSortFilterProxyModel of the same titles, filtered and repainted in a view of the same
// size (what Qt's own grid costs), and the same case-insensitive filter over a plain list of
// titles (what a list without a grid would cost). The three alternate keystroke by keystroke, and
// each grid's keystroke is timed until the event loop has nothing left to do for it: a view
// that lays out or repaints on a later turn of the loop would otherwise leave that work to be
// timed in the other grid's keystroke.
// Reported: the times per keystroke and the ratios (keystroke / stock grid, keystroke / plain filter),
// and apart, those of the keys that change what the grid shows (changing_*, with the worst one).

#include "BenchmarkMain.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "MainWindow/SteamGameList.hpp"
#include "MainWindow/SteamGamesSection.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QVBoxLayout>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    kw::app::DesignEnvironment::setAnimationsEnabled(false);
    return *app;
}

// Runs the event loop until a pass finds nothing to do (bounded, so that a view that keeps
// posting work cannot hang the benchmark).
void settle() {
    QApplication::processEvents();
    for (int pass = 0; pass < 16 && QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents); ++pass) {
    }
}

kw::app::SteamGameItems library() {
    const char* words[] = {"Portal", "Half", "Life", "Dark", "Souls", "Hades", "Celeste", "Stardew", "Valley", "Hollow", "Knight"};
    kw::app::SteamGameItems games;
    for (int i = 0; i < 2000; ++i) {
        const QString title = QString::fromLatin1(words[i % 11]) + QLatin1Char(' ') + QString::fromLatin1(words[(i / 11) % 11]) +
                              QStringLiteral(" %1").arg(i);
        games.push_back({1000 + i, title});
    }
    return games;
}

void BM_SearchKeystrokeBesidePlainFilter(benchmark::State& state) {
    application();
    const auto games = library();
    // The grid in a column of a scroll area, as the main view holds it: a change of its height
    // lays the column out again, as it does in the window.
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* section = new kw::app::SteamGamesSection;
    layout->addWidget(section);
    area.setWidget(column);
    area.resize(1180, 800);
    area.show();
    section->setGames(games, games);
    settle();

    std::vector<std::string> titles;
    for (const auto& game : games) titles.push_back(game.title.toLower().toStdString());

    QStringList titleList;
    for (const auto& game : games) titleList.push_back(game.title);
    QStringListModel model(titleList);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QListView stock;
    stock.setViewMode(QListView::IconMode);
    stock.setResizeMode(QListView::Adjust);
    stock.setUniformItemSizes(true);
    stock.setGridSize(QSize(180, 250));
    stock.setModel(&proxy);
    stock.resize(1180, 800);
    stock.show();
    settle();

    // Typing "hollow" and erasing it again: twelve keystrokes a round.
    const std::vector<QString> typed = {"h", "ho", "hol", "holl", "hollo", "hollow", "hollo", "holl", "hol", "ho", "h", ""};
    double keystrokeSeconds = 0;
    double stockSeconds = 0;
    double plainSeconds = 0;
    int keystrokes = 0;
    // Keys that change which games the grid shows, apart from those that leave it as it was
    // (most letters past the first few of a rare title): the latter cost next to nothing and
    // would flatter an average of all keys.
    double changingSeconds = 0, changingStockSeconds = 0, worstChanging = 0, unchangedSeconds = 0;
    int changingKeystrokes = 0;
    std::vector<size_t> shown(titles.size());
    for (size_t i = 0; i < titles.size(); ++i) shown[i] = i;
    for (auto _ : state) {
        double round = 0;
        for (const QString& text : typed) {
            auto start = Clock::now();
            section->setGames(games, kw::app::filteredSteamGames(games, text));
            settle();
            const double keystroke = std::chrono::duration<double>(Clock::now() - start).count();

            start = Clock::now();
            proxy.setFilterFixedString(text);
            settle();
            const double stock = std::chrono::duration<double>(Clock::now() - start).count();
            stockSeconds += stock;

            start = Clock::now();
            const std::string needle = text.toLower().toStdString();
            std::vector<size_t> matches;
            for (size_t i = 0; i < titles.size(); ++i) {
                if (titles[i].find(needle) != std::string::npos) matches.push_back(i);
            }
            benchmark::DoNotOptimize(matches.data());
            const double plain = std::chrono::duration<double>(Clock::now() - start).count();
            if (matches != shown) {
                changingSeconds += keystroke;
                changingStockSeconds += stock;
                worstChanging = std::max(worstChanging, keystroke);
                ++changingKeystrokes;
                shown = std::move(matches);
            } else {
                unchangedSeconds += keystroke;
            }

            round += keystroke;
            keystrokeSeconds += keystroke;
            plainSeconds += plain;
            ++keystrokes;
        }
        state.SetIterationTime(round);
    }
    state.counters["keystroke_ms"] = benchmark::Counter(keystrokeSeconds * 1000 / keystrokes);
    state.counters["stock_grid_ms"] = benchmark::Counter(stockSeconds * 1000 / keystrokes);
    state.counters["plain_filter_ms"] = benchmark::Counter(plainSeconds * 1000 / keystrokes);
    state.counters["ratio_to_stock_grid"] = benchmark::Counter(keystrokeSeconds / stockSeconds);
    state.counters["ratio"] = benchmark::Counter(keystrokeSeconds / plainSeconds);
    if (changingKeystrokes > 0) {
        state.counters["changing_keystroke_ms"] = benchmark::Counter(changingSeconds * 1000 / changingKeystrokes);
        state.counters["changing_stock_grid_ms"] = benchmark::Counter(changingStockSeconds * 1000 / changingKeystrokes);
        state.counters["changing_ratio_to_stock_grid"] = benchmark::Counter(changingSeconds / changingStockSeconds);
        state.counters["changing_worst_ms"] = benchmark::Counter(worstChanging * 1000);
    }
    if (keystrokes > changingKeystrokes)
        state.counters["unchanged_keystroke_ms"] =
            benchmark::Counter(unchangedSeconds * 1000 / (keystrokes - changingKeystrokes));
    state.SetLabel("baseline: stock QListView + QSortFilterProxyModel; plain filter of the titles");
}

BENCHMARK(BM_SearchKeystrokeBesidePlainFilter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

KW_BENCHMARK_MAIN()
