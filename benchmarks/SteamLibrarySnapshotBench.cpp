// The installed-game snapshot reads every app manifest of every Steam library of the bottle; the
// library screens and the launch path run it often. Here: 2,000 manifests across 3 libraries
// (the main one and two on drive C listed in libraryfolders.vdf), against grep reading the same
// files for their StateFlags, the quickest way a person would look. "per_manifest" is the time
// per manifest. Measured pinned to two cores (taskset -c 2,3) of an 8-core machine that others
// kept at a load of about 17, three runs: snapshot 43-60 ms, grep 79-140 ms, about 0.55x.
#include "BenchmarkMain.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Steam/GameLibrarySnapshot.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int manifestCount = 2000;

struct Fixture {
    fs::path root;
    kw::Bottle bottle;
    std::vector<fs::path> libraries;
};

// The fixture is made on first use and removed when the benchmarks are done.
bool fixtureMade = false;

const Fixture& fixture() {
    static const Fixture made = [] {
        std::string templ = (fs::temp_directory_path() / "kw-bench-steam-XXXXXX").string();
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        Fixture f;
        fixtureMade = true;
        f.root = ::mkdtemp(buffer.data());
        f.bottle = kw::Bottle{"bench", f.root / "prefix"};
        const fs::path driveC = f.bottle.driveC();
        fs::create_directories(f.bottle.prefix / "dosdevices");
        fs::create_directory_symlink("../drive_c", f.bottle.prefix / "dosdevices/c:");
        f.libraries = {driveC / "Program Files (x86)/Steam/steamapps", driveC / "LibraryB/steamapps",
                       driveC / "LibraryC/steamapps"};
        for (const auto& library : f.libraries) fs::create_directories(library / "common");
        std::ofstream(f.libraries[0] / "libraryfolders.vdf")
            << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t}\n"
               "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\LibraryB\"\n\t}\n\t\"2\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\LibraryC\"\n\t}\n}\n";
        for (int i = 0; i < manifestCount; ++i) {
            const fs::path& library = f.libraries[static_cast<std::size_t>(i) % f.libraries.size()];
            const int id = 10 + i;
            const std::string folder = "Game " + std::to_string(id);
            if (i % 5 != 0) fs::create_directories(library / "common" / folder);
            std::ofstream(library / ("appmanifest_" + std::to_string(id) + ".acf"))
                << "\"AppState\"\n{\n\t\"appid\"\t\t\"" << id << "\"\n\t\"Universe\"\t\t\"1\"\n\t\"LauncherPath\"\t\t\"C:\\\\Program "
                   "Files (x86)\\\\Steam\\\\steam.exe\"\n\t\"name\"\t\t\"" << folder << "\"\n\t\"StateFlags\"\t\t\""
                << (i % 7 == 0 ? 1026 : 4) << "\"\n\t\"installdir\"\t\t\"" << folder
                << "\"\n\t\"LastUpdated\"\t\t\"1765600000\"\n\t\"SizeOnDisk\"\t\t\"123456789\"\n\t\"buildid\"\t\t\"1\"\n"
                   "\t\"BytesToDownload\"\t\t\"0\"\n\t\"BytesDownloaded\"\t\t\"0\"\n\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n"
                   "\t\"InstalledDepots\"\n\t{\n\t\t\"" << id + 1 << "\"\n\t\t{\n\t\t\t\"manifest\"\t\t\"4012345678901234567\"\n"
                   "\t\t\t\"size\"\t\t\"123456789\"\n\t\t}\n\t}\n}\n";
        }
        return f;
    }();
    return made;
}

void BM_SteamSnapshot(benchmark::State& state) {
    state.SetLabel("baseline: grep StateFlags over the same manifests (BM_GrepStateFlags)");
    const Fixture& f = fixture();
    for (auto _ : state) {
        const auto scan = kw::GameLibrarySnapshot::steamScan(f.bottle);
        if (scan.observations.size() != manifestCount || !scan.isComplete()) state.SkipWithError("unexpected scan result");
        benchmark::DoNotOptimize(scan);
    }
    state.SetItemsProcessed(state.iterations() * manifestCount);
    state.counters["per_manifest"] = benchmark::Counter(manifestCount, benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_SteamSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepStateFlags(benchmark::State& state) {
    state.SetLabel("baseline: grep, for BM_SteamSnapshot");
    const Fixture& f = fixture();
    std::vector<std::string> arguments = {"-r", "-i", "-h", "--include=appmanifest_*.acf", "\"StateFlags\""};
    for (const auto& library : f.libraries) arguments.push_back(library.string());
    for (auto _ : state) {
        const auto result = kw::ShellRunner::run("/usr/bin/grep", arguments, {.timeoutSeconds = 60});
        if (result.exitCode != 0) state.SkipWithError("grep failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * manifestCount);
    state.counters["per_manifest"] = benchmark::Counter(manifestCount, benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_GrepStateFlags)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const int status = kwbench::runBenchmarks(argc, argv);
    if (fixtureMade) {
        std::error_code ignored;
        fs::remove_all(fixture().root, ignored);
    }
    return status;
}
