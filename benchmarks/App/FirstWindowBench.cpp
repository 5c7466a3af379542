// The first window's time from start beside a bare Qt window of the same size (1180 by 800): each
// iteration starts this program anew (a process of its own on the offscreen platform) and waits
// for it to end at its window's first paint, so the time covers what a user waits for: loading
// the program and the toolkit, QApplication, and then
// - the application's start as main() wires it: the preferences read once (a stored file of 60
//   per-game overrides, the appearance and an engine preference), the start-up's facts, the core's
//   services, the shell, the models, the window with its root view and splash;
// - or a bare QMainWindow.
// The two start in turn within each iteration; their ratio is the cost of our start-up over what
// any Qt window costs.
#include "Compatibility/CompatibilityPreferences.hpp"
#include "DesignSystem/Appearance.hpp"
#include "Preferences/PreferencesStore.hpp"
#include "Shell/ApplicationShell.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/RootView.hpp"
#include "Shell/StartupSequence.hpp"
#include "State/AppState.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QMainWindow>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::app;

namespace {

const std::string suite(CompatibilityPreferences::appSuiteName);

// A home of its own with the preferences an everyday user has.
const fs::path& home() {
    static const fs::path made = [] {
        std::string templ = (fs::temp_directory_path() / "kw-bench-firstwindow-XXXXXX").string();
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        const fs::path root = ::mkdtemp(buffer.data());
        for (const char* sub : {"home", "config", "data", "cache", "support"}) fs::create_directories(root / sub);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("HALVORN_SUPPORT_ROOT", (root / "support").c_str(), 1);
        UserDefaults stored(suite, root / "config");
        stored.setString(StringPreferenceKey{"engineOverride"}, "dxmt");
        stored.setString(appearancePreferenceKey, "dark");
        std::string overrides = "{";
        for (int index = 0; index < 60; ++index) {
            overrides += (index ? "," : "") + std::string("\"") + std::to_string(1000 + index) +
                         "\":{\"graphicsStack\":\"dxvk\"}";
        }
        stored.setData(CompatibilityPreferences::overridesKey, overrides + "}");
        return root;
    }();
    return made;
}

// Ends the process once `widget` has painted for the first time.
class ExitAtFirstPaint : public QObject {
public:
    explicit ExitAtFirstPaint(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            QMetaObject::invokeMethod(
                qApp, [] { std::_Exit(0); }, Qt::QueuedConnection);
        }
        return false;
    }
};

// The application's start, as main() wires it, in this (child) process.
int startApplication(int argc, char* argv[]) {
    const auto appPreferences = PreferencesStore::open(suite);
    const auto windowPreferences = PreferencesStore::open(suite + ".window");
    auto services = AppState::Services::real(std::make_shared<UserDefaults>(appPreferences->defaults()));
    services.startupFacts = AppState::gatherStartupFacts(services);
    QApplication application(argc, argv);
    ApplicationShell shell(std::vector<std::string>{"kestrelwick"}, std::move(services));
    const auto preferences = shell.services().defaults;
    AppearanceController appearance(*preferences);
    appearance.apply();
    const auto windowState = std::make_shared<UserDefaults>(windowPreferences->defaults());
    MainWindow window({shell.updateCommands(), shell.whatsNew(), windowState, [](const QUrl&) { return true; }, [] {}, false});
    auto* root = new RootView({shell.models().state(), shell.models().launchers(), shell.updateCommands(),
                               shell.whatsNew(), preferences, QUrl()},
                              true);
    window.setCentralWidget(root);
    ExitAtFirstPaint paint(window);
    shell.openWindow(&window);
    if (shell.startup()) root->follow(*shell.startup());
    return QApplication::exec();
}

int startBareWindow(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(MainWindow::defaultSize);
    ExitAtFirstPaint paint(window);
    window.show();
    return QApplication::exec();
}

std::string self;

// One start of this program in `mode`, waited for to its end; its time in milliseconds, or a
// negative value when it did not reach its first paint.
double startOnce(const char* mode) {
    char* arguments[] = {self.data(), const_cast<char*>(mode), nullptr};
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, arguments, environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// The two starts side by side in every iteration, so that a busy machine weighs on both alike.
// Counters: each one's fastest and mean start, and the ratios of both.
void BM_FirstWindowBesideBareQt(benchmark::State& run) {
    home();
    std::vector<double> application;
    std::vector<double> bare;
    for (auto _ : run) {
        const double ours = startOnce("--first-window=application");
        const double theirs = startOnce("--first-window=bare");
        if (ours < 0 || theirs < 0) {
            run.SkipWithError("a start did not reach its first paint");
            return;
        }
        application.push_back(ours);
        bare.push_back(theirs);
    }
    const auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); };
    const double fastestOurs = *std::min_element(application.begin(), application.end());
    const double fastestTheirs = *std::min_element(bare.begin(), bare.end());
    run.counters["application_ms"] = mean(application);
    run.counters["bareQt_ms"] = mean(bare);
    run.counters["ratio"] = mean(application) / mean(bare);
    run.counters["application_fastest_ms"] = fastestOurs;
    run.counters["bareQt_fastest_ms"] = fastestTheirs;
    run.counters["ratio_fastest"] = fastestOurs / fastestTheirs;
}
BENCHMARK(BM_FirstWindowBesideBareQt)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace

int main(int argc, char* argv[]) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc == 2 && std::strcmp(argv[1], "--first-window=application") == 0) return startApplication(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--first-window=bare") == 0) return startBareWindow(argc, argv);
    self = fs::read_symlink("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
