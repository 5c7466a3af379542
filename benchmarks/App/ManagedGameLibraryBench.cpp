// A launcher's game library of 2,000 games.
//
// Scroll: the grid scrolled end to end in a scroll area of the window's default size, one page
// at a time, beside a plain column of 2,000 labels scrolled the same way. Reported: both times
// and their ratio (grid / labels); the grid makes tiles only for the rows in view.
//
// Covers: 200 covers decoded and scaled on worker threads while the library is shown (and the
// grid drawing the faces of those in view as they arrive), beside an idle event
// loop of the same length. Reported: the longest gap between the GUI thread's
// 1 ms ticks in each, and their ratio (decoding / idle).

#include "BenchmarkMain.hpp"
#include "Concurrency/Executor.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "Platform/UserDefaults.hpp"
#include "Settings/LauncherSheetModel.hpp"
#include "GameLibraryGrid/ArtworkSources.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "Settings/ManagedGameLibrary.hpp"
#include "State/AppState.hpp"
#include "State/GameKeyboardLayout.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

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

const char* const benchLauncherID = "6B29FC40-CA47-1067-B31D-00DD010662DA";

// The launcher model as the library reads it: one launcher, its games read.
class BenchSheetModel : public LauncherSheetModel {
public:
    LauncherLibrary lib;
    LauncherOperation op;
    LauncherSheets sh;
    LauncherUninstallState un;
    const LauncherLibrary& library() const override { return lib; }
    const LauncherOperation& operation() const override { return op; }
    const LauncherSheets& sheets() const override { return sh; }
    const LauncherUninstallState& uninstallState() const override { return un; }
    void setError(std::optional<std::string>) override {}
    void editSheets(const std::function<void(LauncherSheets&)>&) override {}
    void discardPendingGameStart() override {}
    void refresh(std::function<void()>) override {}
    void play(const LauncherGame&, const LauncherEntry&) override {}
    void removeGame(const LauncherGame&, const LauncherEntry&) override {}
    void gameLocation(const LauncherGame&, const LauncherEntry&, std::function<void(std::optional<std::filesystem::path>)>) override {}
    void addGame(const LauncherEntry&, const std::string&, const std::string&) override {}
    void inspect(const LauncherEntry&) override {}
    void repairGraphics(const LauncherEntry&, bool) override {}
    void exportReport(const LauncherHealthReport&) override {}
    void saveMainSteamGraphics(std::optional<GraphicsStack>) override {}
    void cancelUninstall() override {}
    void confirmUninstall() override {}
    std::filesystem::path driveC(const LauncherEntry&) override { return {}; }
    std::filesystem::path executableURL(const std::string&, const LauncherEntry&) override { return {}; }
};

// The application state over the real services and the application's executors (the GUI
// thread's event loop and a pool of its own), as the window has them. Nothing else is asked of the
// state, so nothing else starts.
struct BenchState {
    BenchState()
        : folder(std::filesystem::temp_directory_path() / "kw-library-bench"),
          defaults((std::filesystem::create_directories(folder), std::make_shared<UserDefaults>("bench", folder))),
          services([this] {
              auto s = AppState::Services::real(defaults, signInHelpers);
              s.startupFacts = AppState::StartupFacts{};
              return s;
          }()),
          gui(&context), worker(&context, pool), keyboard(*services.host), state(services, gui, worker, keyboard) {}
    ~BenchState() { pool.waitForDone(); }
    SignInHelperWatches signInHelpers;
    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    AppState::Services services;
    QObject context;
    QThreadPool pool;
    GuiExecutor gui;
    PoolExecutor worker;
    GameKeyboardLayout keyboard;
    AppState state;
};

LauncherEntry benchEntry(BenchSheetModel& model, int count) {
    LauncherEntry entry(benchLauncherID, "GOG Galaxy", LauncherKind::gog);
    std::vector<LauncherGame> games;
    for (int i = 0; i < count; ++i) {
        LauncherGame game;
        game.id = "G-" + std::to_string(i);
        game.name = "Game " + std::to_string(i);
        game.executable = "Games/" + std::to_string(i) + "/game.exe";
        games.push_back(game);
    }
    model.lib.entries = {entry};
    model.lib.observedLibraryIDs = {benchLauncherID};
    model.lib.installedGames[benchLauncherID] = games;
    return entry;
}

// Scrolls `area` from top to bottom a page at a time, painting each step; the seconds it took.
double scrollEndToEnd(QScrollArea& area) {
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(0);
    QApplication::processEvents();
    const auto start = Clock::now();
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        area.viewport()->repaint();
        QApplication::processEvents();
    }
    bar->setValue(bar->maximum());
    area.viewport()->repaint();
    QApplication::processEvents();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_GridScrollBesideLabels(benchmark::State& state) {
    state.SetLabel("baseline: a plain column of 2,000 labels scrolled the same way");
    application();
    BenchState app;
    BenchSheetModel model;
    const LauncherEntry entry = benchEntry(model, 2000);
    QScrollArea grid;
    grid.setWidgetResizable(true);
    grid.setWidget(new ManagedGameLibrary(model, app.state, nullptr, entry, QString()));
    grid.resize(1180, 800);
    grid.show();

    QScrollArea labels;
    labels.setWidgetResizable(true);
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    for (int i = 0; i < 2000; ++i) rows->addWidget(new QLabel(QStringLiteral("Game %1").arg(i)));
    labels.setWidget(column);
    labels.resize(1180, 800);
    labels.show();
    QApplication::processEvents();

    double gridSeconds = 0;
    double labelSeconds = 0;
    for (auto _ : state) {
        const double g = scrollEndToEnd(grid);
        const double l = scrollEndToEnd(labels);
        gridSeconds += g;
        labelSeconds += l;
        state.SetIterationTime(g);
    }
    state.counters["grid_ms"] = benchmark::Counter(gridSeconds * 1000 / state.iterations());
    state.counters["labels_ms"] = benchmark::Counter(labelSeconds * 1000 / state.iterations());
    state.counters["ratio"] = benchmark::Counter(gridSeconds / labelSeconds);
}

// The real cover store over a scripted transport that serves the same PNG for every title: the
// store's search names an app id per title and the image CDN answers with the bytes. Decoding and
// scaling run on the store's worker; the GUI thread only stores the finished image and announces it.
std::unique_ptr<GameArtworkStore> decodingCovers(BenchState& app, const std::string& png,
                                                 const std::filesystem::path& epicFolder) {
    auto fetch = [png](const std::string& url, long) -> std::optional<ArtworkResponse> {
        if (url.find("storesearch") != std::string::npos) {
            // The term is the title percent-encoded: "Game%2017" for "Game 17".
            const std::string term = "term=Game%20";
            const auto at = url.find(term);
            if (at == std::string::npos) return ArtworkResponse{404, ""};
            std::string digits;
            for (size_t i = at + term.size(); i < url.size() && std::isdigit(static_cast<unsigned char>(url[i])); ++i)
                digits += url[i];
            if (digits.empty()) return ArtworkResponse{404, ""};
            const std::string id = std::to_string(std::stoll(digits) + 1);
            return ArtworkResponse{200, R"({"items":[{"id":)" + id + R"(,"name":"Game )" + digits + R"(","type":"app"}]})"};
        }
        if (url.find("library_600x900_2x.jpg") != std::string::npos) return ArtworkResponse{200, png};
        return ArtworkResponse{404, ""};
    };
    return std::make_unique<GameArtworkStore>(GameArtworkStore::Dependencies{
        app.gui, app.worker, fetch, ArtworkAddresses{"https://store.test/", "https://cdn.test/"},
        [epicFolder] { return epicFolder; }});
}

// The longest gap between the GUI thread's 1 ms ticks until `done` holds (or `limit` passes).
double longestGapMs(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return static_cast<double>(longest) / 1e6;
}

void BM_CoverDecodeStallBesideIdle(benchmark::State& state) {
    state.SetLabel("baseline: an idle event loop of the same length");
    application();
    BenchState app;
    BenchSheetModel model;
    const LauncherEntry entry = benchEntry(model, 200);
    QImage source(1200, 1800, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) source.setPixel(x, y, qRgb(x % 251, y % 241, (x * y) % 239));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    source.save(&buffer, "PNG");

    double decodingMs = 0;
    double idleMs = 0;
    for (auto _ : state) {
        const auto artwork = decodingCovers(app, png.toStdString(), app.folder / "epic");
        QScrollArea area;
        area.setWidgetResizable(true);
        area.setWidget(new ManagedGameLibrary(model, app.state, artwork.get(), entry, QString()));
        area.resize(1180, 800);
        area.show();
        QApplication::processEvents();
        std::set<QString> stored;
        QObject::connect(artwork.get(), &GameArtworkStore::titleImageStored, [&stored](const QString& key) { stored.insert(key); });
        const auto start = Clock::now();
        // Every game asks for its cover, as its tile does when it comes into view; the tiles in
        // view redraw as theirs arrive.
        for (const LauncherGame& game : model.lib.installedGames[benchLauncherID]) artwork->load(game.name, {}, std::nullopt);
        // A title's cover is kept under its title, not under an app id: counted as each arrives, so
        // the wait asks nothing of the GUI thread that the stall would include.
        const auto allDecoded = [&] { return stored.size() == 200; };
        const double decoding = longestGapMs(allDecoded, std::chrono::seconds(120));
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (!allDecoded()) {
            // A run that decoded nothing measured an idle wait, not decoding.
            state.SkipWithError("the covers were not all decoded within 120 s");
            break;
        }
        const double idle = longestGapMs([] { return false; }, elapsed);
        decodingMs += decoding;
        idleMs += idle;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["decoding_stall_ms"] = benchmark::Counter(decodingMs / state.iterations());
    state.counters["idle_stall_ms"] = benchmark::Counter(idleMs / state.iterations());
    state.counters["ratio"] = benchmark::Counter(decodingMs / idleMs);
}

BENCHMARK(BM_GridScrollBesideLabels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CoverDecodeStallBesideIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

KW_BENCHMARK_MAIN()
