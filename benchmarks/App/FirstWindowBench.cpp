// The real `kestrelwick` to its first window beside a bare Qt window of the same size (1180 by
// 800), on an X server of the benchmark's own (Xvfb). The bare window is a program of its own
// (`bare_qt_window`, linked with Qt Widgets alone), so it loads what such a program loads and no
// more. Each start is timed from the moment the program is started to the moment the server maps
// its first top-level window, as the server reports it to a watching client (MapNotify through
// the root window; nothing is polled). Qt maps a window once it is ready to draw it and paints it
// on the Expose that follows.
//
// Two users:
// - a new user: a fresh home for every start (no preferences, no support folder);
// - a returning user: one home kept across starts, with a finished setup (the engine, the main
//   bottle with the Steam client and the setup's marker), 2,000 installed games in its Steam
//   library, the preferences an everyday user has (a stored file of 60 per-game overrides, the
//   appearance and an engine preference) and the window kept from an earlier start.
// The two programs start in turn within each iteration, the first of the pair alternating, so
// that a busy machine weighs on both alike; the counters are each one's median and the median of
// the iterations' ratios, for the wall-clock time and for the processor time to the first window.
#include "Compatibility/CompatibilityPreferences.hpp"
#include "DesignSystem/Appearance.hpp"
#include "Foundation/Brand.hpp"
#include "Foundation/KWPaths.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Platform/UserDefaults.hpp"
#include "Setup/SetupPipeline.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Shell/MainWindow.hpp"
#include "Support/XWindowWatcher.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace kw;

namespace {

const std::string suite(CompatibilityPreferences::appSuiteName);

fs::path makeTemporaryFolder(const char* name) {
    std::string templ = (fs::temp_directory_path() / name).string() + "-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data());
}

// The variables that place a user's home, configuration, data, caches and support folder.
std::vector<std::string> homeEnvironment(const fs::path& root) {
    for (const char* sub : {"home", "config", "data", "cache", "support", "runtime"}) fs::create_directories(root / sub);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    return {"HOME=" + (root / "home").string(),           "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_DATA_HOME=" + (root / "data").string(),  "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
            "HALVORN_SUPPORT_ROOT=" + (root / "support").string()};
}

// An everyday user's stored preferences.
void storeEverydayPreferences(const fs::path& root) {
    UserDefaults stored(suite, root / "config");
    stored.setString(StringPreferenceKey{"engineOverride"}, "dxmt");
    stored.setString(app::appearancePreferenceKey, "dark");
    std::string overrides = "{";
    for (int index = 0; index < 60; ++index) {
        overrides += (index ? "," : "") + std::string("\"") + std::to_string(1000 + index) + "\":{\"graphicsStack\":\"dxvk\"}";
    }
    stored.setData(CompatibilityPreferences::overridesKey, overrides + "}");
}

constexpr int libraryGameCount = 2000;

// What a finished setup leaves in the support folder: the engine in place with its revision, the
// main bottle with the Steam client and the setup's marker, and a Steam library of installed games.
void storeFinishedSetup(const fs::path& root) {
    KWPaths::setRootOverride(root / "support");
    const fs::path engine = KWPaths::runtime() / Brand::engineName;
    fs::create_directories(engine / "bin");
    fs::create_directories(engine / "lib");
    fs::create_directories(engine / "share");
    for (const char* program : {"bin/wine", "bin/wineserver"}) {
        std::ofstream(engine / program) << "#!/bin/sh\nexit 0\n";
        fs::permissions(engine / program, fs::perms::owner_all);
    }
    std::ofstream(engine / EngineProvisioner::markerName) << EngineProvisioner::revisionName << "\n";

    const Bottle bottle = SetupPipeline::mainBottle();
    fs::create_directories(bottle.driveC() / "windows/system32");
    std::ofstream(bottle.prefix / "system.reg") << "WINE REGISTRY Version 2\n";
    const fs::path steam = SteamInstaller::steamExe(bottle).parent_path();
    fs::create_directories(steam / "steamapps/common");
    fs::create_directories(steam / "config");
    std::ofstream(SteamInstaller::steamExe(bottle)) << "MZ";
    std::ofstream(steam / "config/loginusers.vdf") << "\"users\"\n{\n\t\"1\"\n\t{\n\t\t\"AccountName\"\t\t\"bench\"\n\t}\n}\n";
    for (int index = 0; index < libraryGameCount; ++index) {
        const std::string id = std::to_string(1000000 + index);
        const std::string folder = "Game " + id;
        fs::create_directories(steam / "steamapps/common" / folder);
        std::ofstream(steam / "steamapps" / ("appmanifest_" + id + ".acf"))
            << "\"AppState\"\n{\n\t\"appid\"\t\t\"" << id << "\"\n\t\"name\"\t\t\"Game " << id
            << "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" << folder << "\"\n}\n";
    }
    std::ofstream(SetupPipeline::markerURL(bottle)) << "v1\n";
    const bool complete = SetupPipeline::isComplete();
    KWPaths::setRootOverride(std::nullopt);
    if (!complete) throw std::runtime_error("the returning user's setup does not read as finished");
}

struct Programs {
    std::string bare;
    std::string application;
};

const Programs& programs() {
    static const Programs found = [] {
        const fs::path self = fs::read_symlink("/proc/self/exe");
        return Programs{(self.parent_path() / "bare_qt_window").string(),
                        (self.parent_path().parent_path() / "Sources/KestrelwickApp/kestrelwick").string()};
    }();
    return found;
}

// What one start cost: the wall-clock milliseconds from the start to the first window's map, and
// the processor time the program had used by then (all its threads, user and system, as the
// kernel accounts it when the program is reaped), which a busy machine does not inflate.
struct StartCost {
    double wallMs = 0;
    double cpuMs = 0;
};

// One start of `program` with `home`'s variables on the watcher's display; its cost, or none when
// it mapped no window within a generous limit. The program is ended (SIGKILL) once it is timed.
std::optional<StartCost> timeFirstWindow(test::XWindowWatcher& watcher, const std::string& program,
                                      const std::vector<std::string>& arguments, const std::vector<std::string>& home) {
    (void)watcher.mapsSoFar();
    std::vector<std::string> environment = home;
    environment.push_back("DISPLAY=" + watcher.display());
    environment.push_back("XAUTHORITY=" + watcher.authority());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    for (const char* keep : {"PATH", "LANG", "TMPDIR", "USER"}) {
        if (const char* value = std::getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentStore{program};
    argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStore) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return std::nullopt;
    const auto mapped = watcher.nextMap(std::chrono::seconds(60));
    ::kill(pid, SIGKILL);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!mapped) return std::nullopt;
    const auto milliseconds = [](const timeval& time) { return double(time.tv_sec) * 1000 + double(time.tv_usec) / 1000; };
    return StartCost{std::chrono::duration<double, std::milli>(mapped->at - begin).count(),
                     milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void firstWindowBesideBareQt(benchmark::State& run, bool returningUser) {
    std::optional<test::XWindowWatcher> watcher;
    try {
        watcher.emplace();
    } catch (const std::exception& error) {
        run.SkipWithError(error.what());
        return;
    }
    const fs::path kept = makeTemporaryFolder("kw-bench-firstwindow-returning");
    // The kept home goes however the run ends, a skipped one included.
    const struct Removal {
        fs::path folder;
        ~Removal() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removal{kept};
    const std::vector<std::string> keptHome = homeEnvironment(kept);
    if (returningUser) {
        try {
            storeFinishedSetup(kept);
        } catch (const std::exception& error) {
            run.SkipWithError(error.what());
            return;
        }
        storeEverydayPreferences(kept);
        // An earlier start leaves what a returning user has: the support folder, the window.
        if (!timeFirstWindow(*watcher, programs().application, {}, keptHome)) {
            run.SkipWithError("the application showed no window");
            return;
        }
    }
    const std::vector<std::string> size{std::to_string(app::MainWindow::defaultSize.width()),
                                        std::to_string(app::MainWindow::defaultSize.height())};
    std::vector<double> ours;
    std::vector<double> bare;
    std::vector<double> ratios;
    std::vector<double> oursCpu;
    std::vector<double> bareCpu;
    std::vector<double> cpuRatios;
    for (auto _ : run) {
        std::optional<fs::path> fresh;
        if (!returningUser) fresh = makeTemporaryFolder("kw-bench-firstwindow-new");
        const auto home = fresh ? homeEnvironment(*fresh) : keptHome;
        std::optional<StartCost> application;
        std::optional<StartCost> window;
        if (ours.size() % 2 == 0) {
            application = timeFirstWindow(*watcher, programs().application, {}, home);
            window = timeFirstWindow(*watcher, programs().bare, size, home);
        } else {
            window = timeFirstWindow(*watcher, programs().bare, size, home);
            application = timeFirstWindow(*watcher, programs().application, {}, home);
        }
        if (fresh) fs::remove_all(*fresh);
        if (!application || !window) {
            run.SkipWithError("a start showed no window");
            break;
        }
        ours.push_back(application->wallMs);
        bare.push_back(window->wallMs);
        ratios.push_back(application->wallMs / window->wallMs);
        oursCpu.push_back(application->cpuMs);
        bareCpu.push_back(window->cpuMs);
        cpuRatios.push_back(application->cpuMs / window->cpuMs);
    }
    if (ours.empty()) return;
    run.counters["application_ms"] = median(ours);
    run.counters["bareQt_ms"] = median(bare);
    run.counters["ratio"] = median(ratios);
    run.counters["application_cpu_ms"] = median(oursCpu);
    run.counters["bareQt_cpu_ms"] = median(bareCpu);
    run.counters["cpu_ratio"] = median(cpuRatios);
}

void BM_FirstWindowNewUser(benchmark::State& run) {
    run.SetLabel("baseline: a bare Qt window of the same size");
    firstWindowBesideBareQt(run, false);
}
void BM_FirstWindowReturningUser(benchmark::State& run) {
    run.SetLabel("baseline: a bare Qt window of the same size");
    firstWindowBesideBareQt(run, true);
}
BENCHMARK(BM_FirstWindowNewUser)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_FirstWindowReturningUser)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

}  // namespace

int main(int argc, char* argv[]) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
