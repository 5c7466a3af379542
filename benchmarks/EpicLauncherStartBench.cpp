// Starting the Epic launcher with everything in place beside what a user would type instead:
// `wine EpicGamesLauncher.exe`. Both start the Epic stand-in (the test fixture epic-standin.exe
// under the launcher's, updater's and services installer's names) in one Debian Wine prefix and
// count until the launcher has written its first record; the start also asks the updater through
// Wine whether its service is registered, checks Epic Online Services, Wine Mono and the browser
// setting, and resolves the launcher's graphics session (WineD3D through the diagnostics, since
// the benchmark has no DXMT component). Both runs are interleaved and each ends with a stop of
// the bottle. Reported: `ratio`, the start's time over the bare run's, summed over the iterations.

#include "Foundation/KWPaths.hpp"
#include "Publishers/EpicGamesLauncher.hpp"
#include "Wine/WineProcess.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace EGL = kw::EpicGamesLauncher;
using Clock = std::chrono::steady_clock;

kw::WineRuntime debianWine() { return kw::WineRuntime{kw::WineRuntime::Kind::wine, "/usr/bin", "/usr/bin/wine"}; }

fs::path standin() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "windows-fixtures/epic-standin.exe"; }

std::vector<std::string> wineEnvironment(const fs::path& prefix) {
    std::vector<std::string> environment;
    for (const char* name : {"PATH", "HOME", "USER", "TMPDIR", "DISPLAY"})
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    environment.push_back("WINEPREFIX=" + prefix.string());
    environment.push_back("WINEDEBUG=-all");
    environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    return environment;
}

pid_t spawn(const char* program, std::vector<std::string> arguments, const std::vector<std::string>& environment) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct EpicBottle {
    fs::path root = fs::temp_directory_path() / ("kw-bench-epic-" + std::to_string(::getpid()));
    kw::Bottle bottle{"epic", root / "support/Bottles/epic"};
    bool ready = false;

    EpicBottle() {
        kw::KWPaths::setRootOverride(root / "support");
        fs::create_directories(bottle.prefix);
        const auto environment = wineEnvironment(bottle.prefix);
        if (const pid_t boot = spawn("/usr/bin/wine", {"wineboot", "-i"}, environment)) ::waitpid(boot, nullptr, 0);
        if (const pid_t wait = spawn("/usr/bin/wineserver", {"-w"}, environment)) ::waitpid(wait, nullptr, 0);
        if (!fs::exists(standin()) || !fs::exists(bottle.driveC())) return;
        const fs::path binaries = bottle.driveC() / "Program Files/Epic Games/Launcher/Portal/Binaries/Win64";
        fs::create_directories(binaries);
        fs::copy_file(standin(), binaries / "EpicGamesLauncher.exe");
        fs::copy_file(standin(), binaries / "EpicGamesUpdater.exe");
        std::ofstream(binaries / "updater-service-registered") << "";
        const fs::path eos = EGL::onlineServicesDirectory(bottle);
        for (const char* file : {"EpicOnlineServicesUserHelper.exe", "service/EpicOnlineServicesHost.exe", ".egstore/service.manifest"}) {
            fs::create_directories((eos / file).parent_path());
            std::ofstream(eos / file) << "";
        }
        fs::create_directories(EGL::wineMonoRuntimeDLL(bottle).parent_path());
        std::ofstream(EGL::wineMonoRuntimeDLL(bottle)) << "";
        const fs::path ini = EGL::engineBaseConfigCandidates(bottle).front();
        fs::create_directories(ini.parent_path());
        std::ofstream(ini) << "[ConsoleVariables]\r\nr.CEFGPUAcceleration=0\r\n";
        ready = true;
    }
    ~EpicBottle() {
        kw::WineProcess(debianWine(), bottle).killWineserver();
        kw::KWPaths::setRootOverride(std::nullopt);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path log() const { return bottle.driveC() / "epic-launcher-log.txt"; }
    // Seconds from `start` until the launcher's first record, at most 120.
    double untilStarted(Clock::time_point start) const {
        while (!fs::exists(log()) && Clock::now() - start < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    void stop() const {
        EGL::shutdown(debianWine(), bottle);
        fs::remove(log());
    }
};

void BM_EpicStart(benchmark::State& state) {
    state.SetLabel("baseline: wine EpicGamesLauncher.exe");
    EpicBottle epic;
    if (!epic.ready) {
        state.SkipWithError("Wine or the Epic stand-in (windows-fixtures/epic-standin.exe) is missing");
        return;
    }
    ::setenv("HALVORN_EPIC_DIAGNOSTIC", "1", 1);
    ::setenv("HALVORN_EPIC_DIAGNOSTIC_GRAPHICS", "wined3d", 1);
    EGL::InstallSettings settings;
    settings.prepareGraphics = [](const kw::WineRuntime&, const kw::Bottle&, const kw::CancellationCheck&,
                                  const EGL::LineHandler&) {};
    EGL::LaunchOptions options;
    options.allowDiagnostics = true;
    const std::string launcher = EGL::installedExecutable(epic.bottle)->string();
    double managed = 0, bare = 0;
    for (auto _ : state) {
        const auto managedStart = Clock::now();
        auto process = EGL::launch(debianWine(), epic.bottle, options, settings);
        managed += epic.untilStarted(managedStart);
        state.PauseTiming();
        epic.stop();
        state.ResumeTiming();

        const auto bareStart = Clock::now();
        const pid_t pid = spawn("/usr/bin/wine", {launcher}, wineEnvironment(epic.bottle.prefix));
        bare += epic.untilStarted(bareStart);
        state.PauseTiming();
        epic.stop();
        if (pid) ::waitpid(pid, nullptr, 0);
        state.ResumeTiming();
    }
    ::unsetenv("HALVORN_EPIC_DIAGNOSTIC");
    ::unsetenv("HALVORN_EPIC_DIAGNOSTIC_GRAPHICS");
    state.counters["start_s"] = managed / static_cast<double>(state.iterations());
    state.counters["bare_s"] = bare / static_cast<double>(state.iterations());
    state.counters["ratio"] = bare > 0 ? managed / bare : 0;
}
BENCHMARK(BM_EpicStart)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
