// The launcher library refresh the management model runs every few seconds: scanEntries, then
// scanInstalledGames for every environment. Here: 8 environments (one of each kind but custom,
// plus a second GOG), each with a system.reg just under the 24 MiB read limit (about 60,000
// sections as a long-lived prefix collects, 40 of them installed games with folders on disk) and
// a small user.reg, against `cat` of the same record and registry files to /dev/null: the cost of
// only reading the bytes. The ratio of the two is the figure to watch. The registry parses are
// kept by file identity (device, inode, size, modification time), so a refresh reads only the
// registries that changed: BM_LauncherRefresh is the steady refresh, BM_LauncherRefreshChanged
// the one after every registry was saved anew (the first refresh costs the same).
#include "BenchmarkMain.hpp"
#include "Foundation/ShellRunner.hpp"
#include "LauncherOperations/InstalledGameDiscovery.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t registryBytes = 24 * 1024 * 1024 - 4096;
constexpr int gamesPerEnvironment = 40;

struct Fixture {
    fs::path root;
    std::vector<fs::path> files; // what cat reads
};

std::string registryText(std::size_t target) {
    std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
    for (int game = 0; game < gamesPerEnvironment; ++game) {
        text += "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Game" + std::to_string(game) +
                "] 1765600000\n#time=1dc6d3b3e7a5c02\n\"DisplayName\"=\"Caf\\xe9 Game " + std::to_string(game) +
                "\"\n\"InstallLocation\"=str(2):\"C:\\\\Games\\\\Game " + std::to_string(game) +
                "\"\n\"UninstallString\"=\"C:\\\\Games\\\\uninstall.exe\"\n\n";
    }
    for (int key = 0; text.size() < target; ++key) {
        std::string section = "[Software\\\\Classes\\\\CLSID\\\\{" + std::to_string(100000 + key) +
                              "-0000-0000-C000-000000000046}\\\\InprocServer32] 1765600000\n#time=1dc6d3b3e7a5c02\n"
                              "@=\"C:\\\\windows\\\\system32\\\\ole32.dll\"\n\"ThreadingModel\"=\"Both\"\n"
                              "\"Data\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
                              "  17,18,19,1a,1b,1c,1d,1e,1f,20\n\n";
        if (text.size() + section.size() > target) break;
        text += section;
    }
    return text;
}

const Fixture& fixture() {
    static const Fixture made = [] {
        std::string templ = (fs::temp_directory_path() / "kw-bench-refresh-XXXXXX").string();
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        Fixture f;
        f.root = ::mkdtemp(buffer.data());
        const kw::LauncherWorkspace workspace({f.root, {}, {}, std::nullopt, nullptr, {}});
        const std::string system = registryText(registryBytes);
        const std::string user = registryText(64 * 1024);
        for (const auto kind : {kw::LauncherKind::epic, kw::LauncherKind::rockstar, kw::LauncherKind::steam,
                                kw::LauncherKind::gog, kw::LauncherKind::ubisoft, kw::LauncherKind::ea,
                                kw::LauncherKind::battlenet, kw::LauncherKind::gog}) {
            const kw::LauncherEntry entry = workspace.add(kind);
            const kw::Bottle bottle = workspace.bottle(entry);
            for (int game = 0; game < gamesPerEnvironment; ++game) {
                const fs::path folder = bottle.driveC() / "Games" / ("Game " + std::to_string(game));
                fs::create_directories(folder);
                std::ofstream(folder / "game.exe") << "MZ";
            }
            std::ofstream(bottle.prefix / "system.reg") << system;
            std::ofstream(bottle.prefix / "user.reg") << user;
            f.files.push_back(workspace.entryFile(entry.id));
            f.files.push_back(bottle.prefix / "system.reg");
            f.files.push_back(bottle.prefix / "user.reg");
        }
        return f;
    }();
    return made;
}

void refresh(benchmark::State& state, bool touchRegistries) {
    const Fixture& f = fixture();
    const kw::LauncherWorkspace workspace({f.root, {}, {}, std::nullopt, nullptr, {}});
    for (auto _ : state) {
        if (touchRegistries) {
            state.PauseTiming();
            for (const auto& file : f.files)
                if (file.extension() == ".reg") fs::last_write_time(file, fs::file_time_type::clock::now());
            state.ResumeTiming();
        }
        const auto records = workspace.scanEntries();
        std::size_t games = 0;
        for (const auto& entry : records.entries) {
            const auto snapshot = kw::scanInstalledGames(workspace, entry);
            if (!snapshot.isComplete()) state.SkipWithError(snapshot.issues.front().c_str());
            games += snapshot.games.size();
        }
        if (records.entries.size() != 8 || games != 8 * gamesPerEnvironment) state.SkipWithError("unexpected scan");
        benchmark::DoNotOptimize(games);
    }
}

void BM_LauncherRefresh(benchmark::State& state) {
    state.SetLabel("baseline: cat of the same files (BM_CatSameFiles)");
    refresh(state, false);
}
BENCHMARK(BM_LauncherRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LauncherRefreshChanged(benchmark::State& state) {
    state.SetLabel("baseline: cat of the same files (BM_CatSameFiles)");
    refresh(state, true);
}
BENCHMARK(BM_LauncherRefreshChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatSameFiles(benchmark::State& state) {
    state.SetLabel("baseline: cat to /dev/null, for the refreshes");
    const Fixture& f = fixture();
    std::string command = "cat";
    for (const auto& file : f.files) command += " '" + file.string() + "'";
    command += " > /dev/null";
    for (auto _ : state) {
        const auto result = kw::ShellRunner::run("/bin/sh", {"-c", command}, {.timeoutSeconds = 60});
        if (result.exitCode != 0) state.SkipWithError("cat failed");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CatSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

KW_BENCHMARK_MAIN()
