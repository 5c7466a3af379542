// The per-executable Windows versions of six executables written into a real prefix of Debian's
// Wine (ManagedWindowsVersions::prepareRegistry through the Wine registry backend: a read, a write
// and a read-back per route), beside what a user would do by hand: one `wine reg import` of the
// same six values. Each side starts from values the other side set, so both really write.
// Reported per preparation: both times and their ratio.
//
// The prefix is made once in the temporary folder (about 30 s); set KW_BENCH_PREFIX to reuse one.

#include "BenchmarkMain.hpp"
#include "Foundation/ShellRunner.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"
#include "Launchers/ManagedWindowsVersions.hpp"
#include "Wine/WineProcess.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kw;
using Clock = std::chrono::steady_clock;

const Bottle& benchBottle() {
    static const Bottle bottle = [] {
        if (const char* given = std::getenv("KW_BENCH_PREFIX"); given && *given) return Bottle{"bench", given};
        const fs::path prefix = fs::temp_directory_path() / "kw-bench-versions-prefix";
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

ManagedWindowsVersions::Routes routes(const std::string& version) {
    ManagedWindowsVersions::Routes out;
    for (int i = 1; i <= 6; ++i) out["bench-game-" + std::to_string(i) + ".exe"] = version;
    return out;
}

void importByHand(const std::string& version) {
    const fs::path file = fs::temp_directory_path() / ("kw-bench-versions-" + std::to_string(::getpid()) + ".reg");
    {
        std::ofstream out(file);
        out << "REGEDIT4\n\n";
        for (const auto& [exe, wanted] : routes(version))
            out << "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" << exe << "]\n\"Version\"=\"" << wanted << "\"\n\n";
    }
    const auto result = wine().run({"reg", "import", file.string()}, {.timeoutSeconds = 60});
    if (result.exitCode != 0) throw std::runtime_error("reg import failed: " + result.output);
    wine().waitForWineserver(60);
    fs::remove(file);
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void BM_PrepareRegistryBesideRegImport(benchmark::State& state) {
    state.SetLabel("baseline: one wine reg import of the same six values");
    double prepared = 0, imported = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            WineGraphicsExecutableRegistryBackend backend(wine());
            ManagedWindowsVersions::prepareRegistry(routes("win7"), backend, {});
            backend.settle();
        }
        wine().waitForWineserver(60);
        prepared += seconds(start);
        start = Clock::now();
        importByHand("win10");
        imported += seconds(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["prepareRegistry_s"] = prepared / n;
    state.counters["reg_import_s"] = imported / n;
    state.counters["ratio_prepare_over_import"] = imported > 0 ? prepared / imported : 0;
}
BENCHMARK(BM_PrepareRegistryBesideRegImport)->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

KW_BENCHMARK_MAIN()
