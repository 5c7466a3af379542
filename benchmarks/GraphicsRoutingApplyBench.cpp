// One routing transaction of a 10-route plan (the eight fixed executables, a game and a launcher)
// against a real prefix of Debian's Wine, beside what a user would do by hand: `wine reg import`
// of the same ten keys followed by `wineserver -w`. Reported per apply: both times and their
// ratio (target: at most 1.2), the Wine front-ends the backend started, and the programs each
// side starts in all (every successful execve under `strace -f`, Wine's own session programs
// included), counted once outside the timed loop when strace is installed.
//
// The prefix is made once in the temporary folder (about 30 s); set KW_BENCH_PREFIX to reuse one.

#include "BenchmarkMain.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kw;
using Clock = std::chrono::steady_clock;

const char* const countOneApplyFlag = "--count-one-apply";
const fs::path strace = "/usr/bin/strace";

const Bottle& benchBottle() {
    static const Bottle bottle = [] {
        if (const char* given = std::getenv("KW_BENCH_PREFIX"); given && *given) return Bottle{"bench", given};
        const fs::path prefix = fs::temp_directory_path() / "kw-bench-routing-prefix";
        if (!fs::exists(prefix / "system.reg")) {
            std::map<std::string, std::string> env = {{"WINEPREFIX", prefix.string()}, {"WINEDEBUG", "-all"},
                                                      {"WINEDLLOVERRIDES", "mscoree,mshtml="}, {"PATH", "/usr/bin:/bin"},
                                                      {"HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root"}};
            ShellRunner::run("/usr/bin/wine", {"wineboot", "-i"}, {.environment = env, .timeoutSeconds = 300.0});
            ShellRunner::run("/usr/bin/wineserver", {"-w"}, {.environment = env, .timeoutSeconds = 120.0});
        }
        return Bottle{"bench", prefix};
    }();
    return bottle;
}

WineProcess wine() { return WineProcess(WineRuntime{WineRuntime::Kind::wine, "/usr/bin", "/usr/bin/wine"}, benchBottle()); }

GraphicsExecutableRoutingPlan plan(const std::string& game) {
    LaunchPlan launch;
    launch.steamAppID = 271590;
    launch.title = "Bench";
    LaunchRolePlan client;
    client.role = LaunchRole::launcher;
    client.executable = "ClientLauncher.exe";
    client.graphicsStack = GraphicsStack::wineD3D;
    LaunchRolePlan gameRole;
    gameRole.role = LaunchRole::game;
    gameRole.executable = game;
    gameRole.graphicsStack = GraphicsStack::dxvk;
    launch.roles = {client, gameRole};
    return GraphicsExecutableRouter::derive(launch, GraphicsStack::dxvk);
}

bool idle(const Bottle& bottle) { return !LauncherUninstallActivity::isActive(bottle); }

// Returns the Wine front-ends the backend started.
std::size_t applyOnce(const std::string& game) {
    WineGraphicsExecutableRegistryBackend backend(wine());
    GraphicsExecutableRouter::apply(plan(game), benchBottle(), idle, backend, std::chrono::system_clock::now(),
                                    newUUIDString());
    return backend.wineProcessesStarted();
}

// The by-hand side: the plan's ten keys in one .reg file, imported, then the server waited for.
fs::path importFile(const std::string& game) {
    const fs::path file = fs::temp_directory_path() / ("kw-bench-routes-" + std::to_string(::getpid()) + ".reg");
    writeFileAtomically(file, WineGraphicsExecutableRegistryBackend::bulkImportText(plan(game).routes));
    return file;
}

void importByHand(const fs::path& file) {
    const auto result = wine().run({"reg", "import", file.string()}, {.timeoutSeconds = 60});
    if (result.exitCode != 0) throw std::runtime_error("reg import failed: " + result.output);
    wine().waitForWineserver(60);
}

// Successful execve calls of `program arguments` and everything it starts.
double programsStarted(const fs::path& program, const std::vector<std::string>& arguments,
                       const std::optional<WineProcess::Environment>& environment) {
    const fs::path trace = fs::temp_directory_path() / ("kw-bench-execve-" + std::to_string(::getpid()) + ".txt");
    std::vector<std::string> command = {"-f", "-qq", "-z", "-e", "trace=execve", "-o", trace.string(), program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = ShellRunner::run(strace, command, {.environment = environment, .timeoutSeconds = 120});
    if (result.exitCode != 0) throw std::runtime_error("the counted run failed: " + result.output);
    std::size_t count = 0;
    const std::string text = readFile(trace);
    for (std::size_t at = text.find("execve("); at != std::string::npos; at = text.find("execve(", at + 1)) ++count;
    fs::remove(trace);
    return static_cast<double>(count);
}

void BM_ApplyTenRoutesBesideRegImport(benchmark::State& state) {
    state.SetLabel("baseline: wine reg import of the same keys, then wineserver -w");
    if (applyOnce("GameB.exe") == 0) throw std::logic_error("the backend started no Wine program");
    const fs::path file = importFile("GameC.exe");
    importByHand(file); // the by-hand keys exist before the first timed import, as the apply's do
    const char* games[] = {"GameA.exe", "GameB.exe"}; // two plans in turn: every apply changes the registry
    std::size_t turn = 0;
    double applySeconds = 0, importSeconds = 0, frontEnds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        frontEnds += static_cast<double>(applyOnce(games[turn++ % 2]));
        const double apply = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        importByHand(file);
        const double import = std::chrono::duration<double>(Clock::now() - start).count();
        applySeconds += apply;
        importSeconds += import;
        state.SetIterationTime(apply);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["apply_s"] = applySeconds / runs;
    state.counters["reg_import_wait_s"] = importSeconds / runs;
    state.counters["ratio"] = applySeconds / importSeconds;
    state.counters["wineFrontEndsPerApply"] = frontEnds / runs;
    if (fs::exists(strace)) {
        // The bench itself under strace, doing one apply; its own start is not counted. It keeps
        // this process's environment: one naming the bottle would make the bottle look busy.
        state.counters["programsPerApply"] =
            programsStarted(fs::read_symlink("/proc/self/exe"), {countOneApplyFlag, games[turn % 2]}, std::nullopt) - 1;
        state.counters["programsPerRegImportWait"] =
            programsStarted(wine().runtime.wineBinary, {"reg", "import", file.string()}, wine().environment()) +
            programsStarted(*wine().runtime.wineserverBinary(), {"-w"}, wine().environment());
    }
    fs::remove(file);
}

BENCHMARK(BM_ApplyTenRoutesBesideRegImport)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], countOneApplyFlag) == 0) {
        applyOnce(argv[2]);
        return 0;
    }
    return kwbench::runBenchmarks(argc, argv);
}
