// The per-launch check of a launcher bottle's engine (the bound-engine check of a bottle on the
// thread-context controller clone of the base engine: receipts, every pinned file hashed, the
// tree walked twice) beside what a user would run instead, `sha256sum` over the same pinned files.
// The engine is made of Debian's Wine files, so the hashed bytes are real ones. Reported: `ratio`,
// the check's time over sha256sum's.

#include "BenchmarkMain.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherEngineFamily.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace CR = kw::ControllerRuntime;
namespace TC = kw::LauncherThreadContextRuntime;
using Pins = std::map<std::string, std::string>;

const fs::path debian = "/usr/lib/x86_64-linux-gnu/wine";

// Reads the whole source into memory and writes it out with `extra` appended. Without `extra` the
// copy is byte-identical; with it the size and digest differ from the source, which is how one
// Debian file can serve as two distinct engine files.
void place(const fs::path& from, const fs::path& to, const std::string& extra = {}) {
    fs::create_directories(to.parent_path());
    kw::writeFileAtomically(to, kw::readFile(from) + extra, 0755);
}

// The fixture is a chain of three engine trees under one temporary root: the base, the -tc1 tree
// made from it, and the -controller1 clone made from that. Each stage reads what the one before
// wrote, so the constructor's order matters. The family is built from the copies and the copies
// from the workspace; members are destroyed in reverse order of declaration, so none outlives the
// one it was built from.
struct Scene {
    // The process id keeps two runs at the same time out of each other's folder.
    fs::path root = fs::temp_directory_path() / ("kw-bench-bound-" + std::to_string(::getpid()));
    fs::path runtime = root / "Runtime";
    std::unique_ptr<kw::LauncherWorkspace> workspace;
    std::unique_ptr<kw::LauncherEngineCopies> copies;
    std::unique_ptr<kw::LauncherEngineFamily> family;
    kw::Bottle bottle;
    std::vector<std::string> pinnedFiles;

    Scene() {
        const fs::path base = runtime / "LauncherRuntime-11-cp28";
        place("/usr/lib/wine/wine64", base / "bin/wine");
        place("/usr/lib/wine/wineserver64", base / "bin/wineserver");
        // Every path digested below for `own` and `abi` has to be placed first, because `digest`
        // reads the file from the base tree.
        for (const char* file : {"x86_64-unix/ntdll.so", "x86_64-unix/winebus.so", "x86_64-windows/ntdll.dll",
                                 "x86_64-windows/advapi32.dll", "x86_64-windows/winebus.sys",
                                 "x86_64-windows/winexinput.sys", "x86_64-windows/xinput1_3.dll",
                                 "x86_64-windows/dinput8.dll"})
            place(debian / file, base / "lib/wine" / file);
        // Debian has no 32-bit modules: the i386 rows are stand-ins.
        for (const char* file : {"ntdll.dll", "advapi32.dll"})
            place(debian / "x86_64-windows" / file, base / "lib/wine/i386-windows" / file, "i386");
        const auto digest = [&](const std::string& path) { return kw::sha256::hexOfFile(base / path); };
        const Pins runtimePins = {{"bin/wine", digest("bin/wine")},
                                  {"bin/wineserver", digest("bin/wineserver")},
                                  {"lib/wine/x86_64-unix/ntdll.so", digest("lib/wine/x86_64-unix/ntdll.so")}};
        Pins own;
        for (const char* path : {"lib/wine/x86_64-windows/ntdll.dll", "lib/wine/i386-windows/ntdll.dll",
                                 "lib/wine/x86_64-windows/advapi32.dll", "lib/wine/i386-windows/advapi32.dll"})
            own[path] = digest(path);
        workspace = std::make_unique<kw::LauncherWorkspace>(
            kw::LauncherWorkspace::Configuration{root, runtimePins, runtimePins, std::nullopt, nullptr, {}});
        workspace->initialize();

        // The suffix makes this ntdll.so three bytes longer than the base's, with another digest.
        // It must be on disk before the manifest is made, since the manifest takes its digest and
        // size from the file.
        place(debian / "x86_64-unix/ntdll.so", runtime / "LauncherThreadContext-1/x86_64-unix/ntdll.so", "tc1");
        const fs::path tcComponent = runtime / "LauncherThreadContext-1/x86_64-unix/ntdll.so";
        const auto tc = TC::makeManifest(runtimePins, own, runtimePins, {}, kw::sha256::hexOfFile(tcComponent),
                                         static_cast<std::int64_t>(fs::file_size(tcComponent)));
        TC::prepare(base, runtime / "LauncherThreadContext-1", runtime / "LauncherRuntime-11-cp28-tc1", TC::Variant::base,
                    tc, std::nullopt, {}, {}, {}, tc);

        place(debian / "x86_64-unix/winebus.so", runtime / "Controller-1" / CR::winebusPath, "controller");
        // A wineserver binary fills the SDL slot: here the file only needs bytes whose size and
        // digest can go into the manifest.
        place("/usr/lib/wine/wineserver64", runtime / "Controller-1" / CR::sdlPath);
        // These digests come from the base tree, so winebus.so is recorded here without the
        // "controller" suffix its replacement carries.
        Pins abi;
        for (const char* path : {"lib/wine/x86_64-unix/winebus.so", "lib/wine/x86_64-windows/winebus.sys",
                                 "lib/wine/x86_64-windows/winexinput.sys", "lib/wine/x86_64-windows/xinput1_3.dll",
                                 "lib/wine/x86_64-windows/dinput8.dll"})
            abi[path] = digest(path);
        const auto size = [](const fs::path& f) { return static_cast<std::int64_t>(fs::file_size(f)); };
        const fs::path bus = runtime / "Controller-1" / CR::winebusPath, sdl = runtime / "Controller-1" / CR::sdlPath;
        const auto controller = CR::makeManifest(size(bus), kw::sha256::hexOfFile(bus), size(sdl),
                                                 kw::sha256::hexOfFile(sdl), abi, tc);
        const CR::Identity identity{TC::Variant::base, true};
        const fs::path clone = runtime / "LauncherRuntime-11-cp28-tc1-controller1";
        // Takes the -tc1 tree as its source, so it can only run after the TC::prepare call above.
        CR::prepare(runtime / "LauncherRuntime-11-cp28-tc1", runtime / "Controller-1", clone, identity, {}, {}, {},
                    CR::Manifests{controller, tc});

        copies = std::make_unique<kw::LauncherEngineCopies>(*workspace, kw::LauncherEngineCopies::Configuration{});
        // The same manifests the clone was prepared with; the check has to judge the clone by
        // these.
        family = std::make_unique<kw::LauncherEngineFamily>(*copies, CR::Manifests{controller, tc});
        bottle = workspace->bottle(workspace->add(kw::LauncherKind::gog));
        fs::create_directories(bottle.prefix);
        // Binds the bottle to the clone by naming the clone's bin/wine as its runtime_bin.
        kw::writeFileAtomically(bottle.metadataURL(), R"({"created_at":"2026-01-01T00:00:00Z","runtime_bin":")" +
                                                          (clone / "bin/wine").string() + "\"}");
        // Source pins and payloads are merged by path, so a payload that replaces a pinned source
        // file takes over its entry and sha256sum hashes that path once. The digests are then
        // dropped, as the tool is only asked to hash, not to compare.
        Pins pins = CR::expectedReceipt(identity, controller).sourcePins;
        for (const auto& payload : controller.payloads) pins[payload.path] = payload.sha256;
        for (const auto& [path, digest] : pins) pinnedFiles.push_back((clone / path).string());
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Scene() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_BoundRuntimeOfAThreadContextControllerBottle(benchmark::State& state) {
    state.SetLabel("baseline: sha256sum of the same pinned files");
    // Built on the first call, before the timed loop, and kept until the program ends, so
    // preparing the engines is in neither sum.
    static Scene scene;
    double checkSeconds = 0, toolSeconds = 0;
    // Both sides run in every round and the timer is not paused, so the library's own time per
    // iteration covers the check and sha256sum together. Only the `ratio` counter separates them.
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scene.family->boundRuntime(scene.bottle));
        checkSeconds += seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        // The tool's time includes starting the process, as it would for a user.
        const auto result = kw::ShellRunner::run("/usr/bin/sha256sum", scene.pinnedFiles, {.timeoutSeconds = 60});
        toolSeconds += seconds(std::chrono::steady_clock::now() - start);
        // A run that fails, for instance on a missing file, hashes less than the check does, so
        // its time would distort the ratio.
        if (result.exitCode != 0) state.SkipWithError("sha256sum failed");
    }
    // A ratio of sums, not a mean of per-round ratios: 0.30 s of checks over 0.20 s of sha256sum
    // gives 1.5. With no tool time it reports 0 rather than dividing by zero.
    state.counters["ratio"] = toolSeconds > 0 ? checkSeconds / toolSeconds : 0;
    state.counters["pinnedFiles"] = static_cast<double>(scene.pinnedFiles.size());
}
// A fixed count makes both sums cover the same 20 rounds on any machine, instead of a number the
// library picks from the speed.
BENCHMARK(BM_BoundRuntimeOfAThreadContextControllerBottle)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

KW_BENCHMARK_MAIN()
