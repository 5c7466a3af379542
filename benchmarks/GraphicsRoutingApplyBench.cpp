// One routing transaction of a 10-route plan (the eight fixed executables, a game and a launcher)
// against a real prefix of Debian's Wine: wall time and Wine processes started per apply. The
// batched transaction (one export for the checkpoint, one import, one export to read back) is
// shown beside the same transaction reading and saving one key at a time, as each registry key
// would be handled with reg and regedit by hand. Target: at most 6 Wine starts per apply.
//
// The prefix is made once in the temporary folder (about 30 s); set KW_BENCH_PREFIX to reuse one.

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace kw;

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

// The same backend, answering every batch one key at a time.
class OneKeyAtATime : public WineGraphicsExecutableRegistryBackend {
public:
    using WineGraphicsExecutableRegistryBackend::WineGraphicsExecutableRegistryBackend;
    std::vector<RegistryKeyState> exportKeys(const std::vector<std::pair<std::string, fs::path>>& keys) override {
        return GraphicsExecutableRegistryBackend::exportKeys(keys);
    }
    std::vector<RegistryKeyState> readKeys(const std::vector<std::string>& keys) override {
        return GraphicsExecutableRegistryBackend::readKeys(keys);
    }
};

template <class Backend> void applyTenRoutes(benchmark::State& state) {
    // Two plans in turn, so every apply really changes the registry.
    const GraphicsExecutableRoutingPlan plans[] = {plan("GameA.exe"), plan("GameB.exe")};
    if (plans[0].routes.size() != 10) throw std::logic_error("the plan should have 10 routes");
    (void)benchBottle(); // make the prefix outside the timed loop
    {
        WineGraphicsExecutableRegistryBackend warm(wine());
        GraphicsExecutableRouter::apply(plans[1], benchBottle(), idle, warm, std::chrono::system_clock::now(), newUUIDString());
    }
    std::size_t turn = 0;
    double starts = 0;
    for (auto _ : state) {
        Backend backend(wine());
        GraphicsExecutableRouter::apply(plans[turn++ % 2], benchBottle(), idle, backend, std::chrono::system_clock::now(),
                                        newUUIDString());
        starts += static_cast<double>(backend.wineProcessesStarted());
    }
    state.counters["wineStartsPerApply"] = starts / static_cast<double>(state.iterations());
}

void BM_ApplyTenRoutesBatched(benchmark::State& state) { applyTenRoutes<WineGraphicsExecutableRegistryBackend>(state); }
void BM_ApplyTenRoutesOneKeyAtATime(benchmark::State& state) { applyTenRoutes<OneKeyAtATime>(state); }

BENCHMARK(BM_ApplyTenRoutesBatched)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ApplyTenRoutesOneKeyAtATime)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
