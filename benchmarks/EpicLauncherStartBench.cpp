// Starting the Epic launcher as a user does beside what a user would type instead:
// `wine EpicGamesLauncher.exe`. Both start the Epic stand-in (the test fixture epic-standin.exe
// under the launcher's and updater's names) in one Debian Wine prefix, through the same Wine, and
// count until the launcher has written its first record. The start runs without the diagnostics
// (no Wine module trace, no verbose logs): on DXMT, the component installed by the tests' fixture
// and Debian's Wine with a loader that claims DXMT's routing, the route prepared by a first start
// that is not counted. It checks the updater's service, Epic Online Services, Wine Mono and the
// browser setting, and resolves the launcher's graphics session. Two bottles: one whose updater
// registered its service, as an installation leaves it (the saved registry answers), and one
// whose registry says nothing of it (the updater is asked through Wine, as every start did
// before the registry was read, and the launcher starts in the updater's session). Both runs are interleaved and each ends with a stop of the
// bottle. Reported: `ratio`, the start's time over the bare run's, summed over the iterations.

#include "BenchmarkMain.hpp"
#include "Publishers/EpicGamesLauncher.hpp"
#include "Support/DXMTFixtures.hpp"
#include "Support/TempSupportRoot.hpp"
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace EGL = kw::EpicGamesLauncher;
using Clock = std::chrono::steady_clock;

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
    kw::test::TempSupportRoot support{"bench-epic"};
    kw::WineRuntime runtime = kw::test::debianWineWithDXMTLoader(support / "runtime");
    kw::Bottle bottle{"epic", support / "Bottles/epic"};
    std::optional<kw::test::DXMTComponentFixture> dxmt;
    bool ready = false;

    explicit EpicBottle(bool registeredInRegistry) {
        fs::create_directories(bottle.prefix);
        run({"wineboot", "-i"});
        if (!fs::exists(standin()) || !fs::exists(bottle.driveC())) return;
        dxmt.emplace();
        const fs::path binaries = bottle.driveC() / "Program Files/Epic Games/Launcher/Portal/Binaries/Win64";
        fs::create_directories(binaries);
        fs::copy_file(standin(), binaries / "EpicGamesLauncher.exe");
        fs::copy_file(standin(), binaries / "EpicGamesUpdater.exe");
        // The stand-in's registration: its service in the registry, and the marker its query reads.
        if (registeredInRegistry) run({(binaries / "EpicGamesUpdater.exe").string(), "install"});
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
        ready = EGL::registeredUpdaterService(bottle, binaries / "EpicGamesUpdater.exe") == registeredInRegistry;
    }
    ~EpicBottle() { kw::WineProcess(runtime, bottle).killWineserver(); }

    // Runs a Wine program of the runtime in the bottle and waits until its session has ended.
    void run(std::vector<std::string> arguments) const {
        const auto environment = wineEnvironment(bottle.prefix);
        if (const pid_t pid = spawn(wine().c_str(), std::move(arguments), environment)) ::waitpid(pid, nullptr, 0);
        if (const pid_t wait = spawn((runtime.binDirectory / "wineserver").c_str(), {"-w"}, environment))
            ::waitpid(wait, nullptr, 0);
    }
    std::string wine() const { return runtime.wineBinary.string(); }
    fs::path log() const { return bottle.driveC() / "epic-launcher-log.txt"; }
    // Seconds from `start` until the launcher's first record, at most 120.
    double untilStarted(Clock::time_point start) const {
        while (!fs::exists(log()) && Clock::now() - start < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    void stop() const {
        EGL::shutdown(runtime, bottle);
        fs::remove(log());
    }
};

void BM_EpicStart(benchmark::State& state) {
    const bool registeredInRegistry = state.range(0) == 1;
    EpicBottle epic(registeredInRegistry);
    if (!epic.ready) {
        kwbench::unavailable(state, "Wine, the Epic stand-in (windows-fixtures/epic-standin.exe) or its registration is missing");
        return;
    }
    const std::string launcher = EGL::installedExecutable(epic.bottle)->string();
    // The first start prepares the launcher's DXMT route in the bottle, once: not counted.
    std::optional<kw::RunningProcess> first = EGL::launch(epic.runtime, epic.bottle, {}, {});
    epic.untilStarted(Clock::now());
    epic.stop();
    double managed = 0, bare = 0;
    for (auto _ : state) {
        const auto managedStart = Clock::now();
        auto process = EGL::launch(epic.runtime, epic.bottle, {}, {});
        managed += epic.untilStarted(managedStart);
        state.PauseTiming();
        epic.stop();
        state.ResumeTiming();

        const auto bareStart = Clock::now();
        const pid_t pid = spawn(epic.wine().c_str(), {launcher}, wineEnvironment(epic.bottle.prefix));
        bare += epic.untilStarted(bareStart);
        state.PauseTiming();
        epic.stop();
        if (pid) ::waitpid(pid, nullptr, 0);
        state.ResumeTiming();
    }
    state.SetLabel(registeredInRegistry ? "baseline: bare wine EpicGamesLauncher.exe; service in the saved registry"
                                        : "baseline: bare wine EpicGamesLauncher.exe; registry silent, the updater asked");
    state.counters["start_s"] = managed / static_cast<double>(state.iterations());
    state.counters["bare_s"] = bare / static_cast<double>(state.iterations());
    state.counters["ratio"] = bare > 0 ? managed / bare : 0;
}
BENCHMARK(BM_EpicStart)->ArgName("registered")->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

KW_BENCHMARK_MAIN()
