// The unified library screen's three costs, each beside its baseline (named in the counters):
// - BM_GridScrollBeside50Games: scrolling a grid of 2,000 games one screen and painting it,
//   beside the same for a grid of 50 games ("games_50_ms"). Tiles are painted, not built, so the
//   ratio should stay near one.
// - BM_PublishOf20CardsBesideOneGamesCall: what a publish does for 20 launcher cards (their
//   values over the 2,000-game list, and each card brought up to date in place), beside building
//   the merged list once ("games_call_ms").
// - BM_SearchKeystrokeBesidePlainFilter: one search keystroke over 2,000 games as the screen
//   takes it (the search text folded, the titles' folds kept from the keystrokes before, the
//   visible rows found and handed to the grid's list), beside filtering a plain list of 2,000
//   titles by byte containment ("plain_filter_ms").
// Reported: both times per step and their ratio.

#include "BenchmarkMain.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "UnifiedLibrary/LauncherInspector.hpp"
#include "UnifiedLibrary/LibraryGameGrid.hpp"
#include "UnifiedLibrary/LibraryVisibleGames.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace kw;
using namespace kw::app;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    DesignEnvironment::setAnimationsEnabled(false);
    return *app;
}

std::string benchLauncherID(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, n);
    return text;
}

// `count` games, each with a Steam offer and every third with a launcher's offer too.
std::vector<UnifiedGame> benchGames(int count) {
    std::vector<UnifiedGame> games;
    for (int i = 0; i < count; ++i) {
        UnifiedGame game;
        game.title = "Game " + std::to_string(i) + (i % 3 ? " Remastered" : " Gold Edition");
        game.id = game.title;
        LibraryOffer steam;
        steam.id = "steam:" + std::to_string(1000 + i);
        steam.title = game.title;
        steam.steamID = 1000 + i;
        steam.observation = LibraryInstallObservation{};
        steam.observation->sourceID = steam.id;
        steam.observation->installed = i % 2 == 0;
        game.offers.push_back(steam);
        if (i % 3 == 0) {
            LibraryOffer local;
            local.kind = LauncherKind::gog;
            local.launcherID = benchLauncherID(i % 20);
            local.gameID = "G" + std::to_string(i);
            local.id = "local:" + *local.launcherID + ":" + *local.gameID;
            local.title = game.title;
            game.offers.push_back(local);
        }
        games.push_back(std::move(game));
    }
    return games;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_GridScrollBeside50Games(benchmark::State& state) {
    application();
    const auto makeGrid = [](int count) {
        auto grid = std::make_unique<LibraryGameGrid>(LibraryTileArt{});
        grid->resize(900, 700);
        grid->setGames(benchGames(count));
        grid->show();
        QApplication::processEvents();
        return grid;
    };
    auto large = makeGrid(2000);
    auto small = makeGrid(50);
    QPixmap target(large->size());
    const auto scrollOneScreen = [&](LibraryGameGrid& grid) {
        QScrollBar* bar = grid.verticalScrollBar();
        const int next = bar->value() + grid.viewport()->height();
        const auto start = Clock::now();
        bar->setValue(next > bar->maximum() ? 0 : next);
        grid.render(&target);
        return seconds(start);
    };
    double largeSeconds = 0;
    double smallSeconds = 0;
    int steps = 0;
    for (auto _ : state) {
        const double l = scrollOneScreen(*large);
        smallSeconds += scrollOneScreen(*small);
        largeSeconds += l;
        ++steps;
        state.SetIterationTime(l);
    }
    state.counters["games_2000_ms"] = benchmark::Counter(largeSeconds * 1000 / steps);
    state.counters["games_50_ms"] = benchmark::Counter(smallSeconds * 1000 / steps);
    state.counters["ratio"] = benchmark::Counter(largeSeconds / smallSeconds);
}

void BM_PublishOf20CardsBesideOneGamesCall(benchmark::State& state) {
    application();
    LibraryInputs inputs;
    std::vector<CompatProfile> curated;
    for (int i = 0; i < 2000; ++i) {
        CompatProfile profile;
        profile.steamAppID = 1000 + i;
        profile.title = "Game " + std::to_string(i);
        curated.push_back(profile);
    }
    inputs.curatedGames = std::move(curated);
    std::vector<LauncherEntry> entries;
    for (int i = 0; i < 20; ++i) {
        LauncherEntry entry(benchLauncherID(i), "Launcher " + std::to_string(i), i % 2 ? LauncherKind::gog : LauncherKind::epic);
        entries.push_back(entry);
    }
    const std::vector<UnifiedGame> games = benchGames(2000);
    LauncherCardFacts facts;
    std::vector<std::unique_ptr<LauncherInspectorCard>> cards;
    for (const LauncherEntry& entry : entries) {
        cards.push_back(std::make_unique<LauncherInspectorCard>(launcherCardValues(entry, facts, games), false,
                                                                LauncherCardActions{}));
    }
    double publishSeconds = 0;
    double gamesSeconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Each round the running set changes, so every card really updates.
        facts.running = {benchLauncherID(rounds % 20)};
        auto start = Clock::now();
        for (size_t i = 0; i < entries.size(); ++i) cards[i]->setValues(launcherCardValues(entries[i], facts, games), false);
        const double publish = seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(unifiedGames(inputs));
        gamesSeconds += seconds(start);
        publishSeconds += publish;
        ++rounds;
        state.SetIterationTime(publish);
    }
    state.counters["publish_ms"] = benchmark::Counter(publishSeconds * 1000 / rounds);
    state.counters["games_call_ms"] = benchmark::Counter(gamesSeconds * 1000 / rounds);
    state.counters["ratio"] = benchmark::Counter(publishSeconds / gamesSeconds);
}

void BM_SearchKeystrokeBesidePlainFilter(benchmark::State& state) {
    application();
    const auto games = std::make_shared<const std::vector<UnifiedGame>>(benchGames(2000));
    std::vector<std::string> titles;
    for (const UnifiedGame& game : *games) titles.push_back(game.title);
    LibraryGameListModel listed;
    LibraryTitleFolds folds;
    // The keystroke before: the titles are folded once, as the first search after a publish does.
    listed.setGames(games, visibleLibraryGameRows(*games, LibraryFilter::all, "REMAS", false, folds));
    double searchSeconds = 0;
    double plainSeconds = 0;
    int keystrokes = 0;
    for (auto _ : state) {
        // Each keystroke lists other games than the one before, so the list really changes.
        const std::string typed = keystrokes % 2 ? "REMAST" : "GOLD";
        auto start = Clock::now();
        listed.setGames(games, visibleLibraryGameRows(*games, LibraryFilter::all, typed, false, folds));
        const double search = seconds(start);
        start = Clock::now();
        std::vector<std::string> kept;
        for (const std::string& title : titles) {
            if (title.find(keystrokes % 2 ? "Remast" : "Gold") != std::string::npos) kept.push_back(title);
        }
        benchmark::DoNotOptimize(kept);
        plainSeconds += seconds(start);
        searchSeconds += search;
        ++keystrokes;
        state.SetIterationTime(search);
    }
    state.counters["search_ms"] = benchmark::Counter(searchSeconds * 1000 / keystrokes);
    state.counters["plain_filter_ms"] = benchmark::Counter(plainSeconds * 1000 / keystrokes);
    state.counters["ratio"] = benchmark::Counter(searchSeconds / plainSeconds);
}

BENCHMARK(BM_GridScrollBeside50Games)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_PublishOf20CardsBesideOneGamesCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SearchKeystrokeBesidePlainFilter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

KW_BENCHMARK_MAIN()
