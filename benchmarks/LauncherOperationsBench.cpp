// Two launcher operations beside what they are made of.
//
// A direct game start's route decision and preparation (launchGame up to the runner, which is a
// stand-in here, on an environment whose system.reg is just under the 24 MiB read limit) beside
// one scanInstalledGames of the same environment: the start reads the games twice (the route, then
// again under the lock), so the ratio is the figure to watch; the registry parse is kept by file
// identity, so the second read is cheap.
//
// The import of one environment from an older library (copy, link rewrite, link check, binding,
// move, record) beside `cp -a --reflink=auto` of the same folder. KW_BENCH_IMPORT_MB sets the
// environment's size (2048 by default: allow twice that in free space under TMPDIR). A second
// environment of many small files (KW_BENCH_IMPORT_ENTRIES, 28,000 by default, 4 KiB each, as a
// launcher's install tree has them) shows what the import's own walks over every entry cost: its
// runs alternate with the copy's, and it reports both medians and their ratio.
#include "BenchmarkMain.hpp"
#include "Foundation/ShellRunner.hpp"
#include "LauncherOperations/LauncherImport.hpp"
#include "LauncherOperations/LauncherLaunch.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Removes a fixture folder when the program ends.
struct Remover {
    fs::path folder;
    ~Remover() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

fs::path temporaryFolder(const std::string& name) {
    std::string templ = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data());
}

void executable(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms::owner_all);
}

const kw::WineRuntime& engine() {
    static const kw::WineRuntime runtime{kw::WineRuntime::Kind::wine, "/engine/bin", "/engine/bin/wine"};
    return runtime;
}

class Engines : public kw::LauncherEngineServices {
public:
    kw::WineRuntime prepareRuntime(const kw::LauncherWorkspace&, const kw::WorkspaceLock&,
                                   const kw::LauncherEntry&, const kw::LaunchPlan*,
                                   const kw::CancellationCheck&, const kw::LauncherProgress&) const override {
        return engine();
    }
    kw::WineRuntime boundRuntime(const kw::LauncherWorkspace&, const kw::Bottle&) const override { return engine(); }
};

// The real scans and preparation; the settings, the session check and the runner stand in.
class Services : public kw::LauncherOperationServices {
public:
    bool isActive(const kw::Bottle&) const override { return false; }
    kw::CustomCommandSpec resolveGameCommand(const kw::LauncherWorkspace&, const kw::LauncherGame&,
                                             const kw::LauncherEntry&, const kw::Bottle&,
                                             const kw::CustomCommandSpec& base) const override {
        return base;
    }
    kw::RunningProcess run(const kw::WineRuntime&, const kw::CustomCommandSpec&,
                           const kw::CancellationCheck&) const override {
        return {};
    }
    void prepareRuntimeFrom(const kw::LauncherWorkspace&, const fs::path&, const kw::LauncherProgress&) const override {}
};

std::string registryText(std::size_t target) {
    std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
    for (int key = 0; text.size() < target; ++key) {
        std::string section = "[Software\\\\Classes\\\\CLSID\\\\{" + std::to_string(100000 + key) +
                              "-0000-0000-C000-000000000046}\\\\InprocServer32] 1765600000\n#time=1dc6d3b3e7a5c02\n"
                              "@=\"C:\\\\windows\\\\system32\\\\ole32.dll\"\n\"ThreadingModel\"=\"Both\"\n\n";
        if (text.size() + section.size() > target) break;
        text += section;
    }
    return text;
}

struct StartFixture {
    fs::path root;
    std::shared_ptr<kw::LauncherWorkspace> workspace;
    kw::LauncherEntry entry;
    std::string gameID = "6A1D0C42-1B7E-4F43-9E1A-00000000000A";
};

const StartFixture& startFixture() {
    static const StartFixture made = [] {
        StartFixture f;
        f.root = temporaryFolder("kw-bench-start");
        f.workspace = std::make_shared<kw::LauncherWorkspace>(
            kw::LauncherWorkspace::Configuration{f.root, {}, {}, std::nullopt, std::make_shared<Engines>(), {}});
        f.workspace->initialize();
        f.entry = kw::LauncherEntry("0B1C2D3E-4F50-4617-8899-AABBCCDDEE01", "Games", kw::LauncherKind::gog);
        f.entry.games = std::vector<kw::LauncherGame>{{f.gameID, "Solitaire", "Games/Solitaire/sol.exe"}};
        f.workspace->save(f.entry);
        const kw::Bottle bottle = f.workspace->bottle(f.entry);
        fs::create_directories(bottle.driveC() / "Games/Solitaire");
        std::ofstream(bottle.driveC() / "Games/Solitaire/sol.exe") << "MZ";
        std::ofstream(bottle.prefix / "system.reg") << registryText(24 * 1024 * 1024 - 4096);
        std::ofstream(bottle.prefix / "user.reg") << registryText(64 * 1024);
        return f;
    }();
    static const Remover remover{made.root};
    return made;
}

void BM_DirectStartDecision(benchmark::State& state) {
    state.SetLabel("baseline: one scanInstalledGames of the environment (BM_ScanInstalledGames)");
    const StartFixture& f = startFixture();
    const Services services;
    for (auto _ : state) benchmark::DoNotOptimize(kw::launchGame(*f.workspace, f.gameID, f.entry.id, {}, {}, services));
}
BENCHMARK(BM_DirectStartDecision)->Unit(benchmark::kMillisecond);

void BM_ScanInstalledGames(benchmark::State& state) {
    state.SetLabel("baseline: scanInstalledGames, for BM_DirectStartDecision");
    const StartFixture& f = startFixture();
    for (auto _ : state) benchmark::DoNotOptimize(kw::scanInstalledGames(*f.workspace, f.entry));
}
BENCHMARK(BM_ScanInstalledGames)->Unit(benchmark::kMillisecond);

struct ImportFixture {
    fs::path base;
    fs::path previous;
    kw::LauncherEntry entry;
};

const ImportFixture& importFixture() {
    static const ImportFixture made = [] {
        ImportFixture f;
        f.base = temporaryFolder("kw-bench-import");
        f.previous = f.base / "previous";
        const kw::LauncherWorkspace old({f.previous, {}, {}, std::nullopt, std::make_shared<Engines>(), {}});
        old.initialize();
        std::ofstream(f.previous / kw::LauncherWorkspace::lockFileName);
        f.entry = kw::LauncherEntry("0B1C2D3E-4F50-4617-8899-AABBCCDDEE01", "Games", kw::LauncherKind::gog);
        old.save(f.entry);
        const kw::Bottle bottle = old.bottle(f.entry);
        const char* megabytes = std::getenv("KW_BENCH_IMPORT_MB");
        const std::size_t total = static_cast<std::size_t>(megabytes ? std::atoll(megabytes) : 2048) << 20;
        const std::string block(8 << 20, 'x');
        for (std::size_t written = 0, file = 0; written < total; written += block.size(), ++file) {
            const fs::path folder = bottle.driveC() / "Games" / ("Folder " + std::to_string(file % 16));
            fs::create_directories(folder);
            std::ofstream(folder / ("data" + std::to_string(file) + ".pak"), std::ios::binary) << block;
        }
        fs::create_directory_symlink(bottle.driveC() / "Games/Folder 0", bottle.driveC() / "Games/link");
        std::ofstream(bottle.prefix / "system.reg") << "WINE REGISTRY Version 2\n";
        executable(f.base / "target" / kw::LauncherWorkspace::baseRuntimeFolder / "bin/wine");
        executable(f.base / "target" / kw::LauncherWorkspace::baseRuntimeFolder / "bin/wineserver");
        std::ofstream(bottle.metadataURL()) << R"({"runtime_bin":"\/old\/bin\/wine","created_at":"2025-01-01T00:00:00Z"})";
        return f;
    }();
    static const Remover remover{made.base};
    return made;
}

// An older library with one environment of `entries` small files (and a few links, one of them
// absolute into the environment) in folders of 50.
ImportFixture manyFilesFixture(std::size_t entries) {
    ImportFixture f;
    f.base = temporaryFolder("kw-bench-import-small");
    f.previous = f.base / "previous";
    const kw::LauncherWorkspace old({f.previous, {}, {}, std::nullopt, std::make_shared<Engines>(), {}});
    old.initialize();
    std::ofstream(f.previous / kw::LauncherWorkspace::lockFileName);
    f.entry = kw::LauncherEntry("0B1C2D3E-4F50-4617-8899-AABBCCDDEE02", "Store", kw::LauncherKind::gog);
    old.save(f.entry);
    const kw::Bottle bottle = old.bottle(f.entry);
    const std::string block(4096, 'x');
    for (std::size_t file = 0; file < entries; ++file) {
        const fs::path folder = bottle.driveC() / "Program Files/Store" / ("Folder " + std::to_string(file / 50));
        if (file % 50 == 0) fs::create_directories(folder);
        std::ofstream(folder / ("asset" + std::to_string(file) + ".bin"), std::ios::binary) << block;
    }
    fs::create_directory_symlink(bottle.driveC() / "Program Files/Store/Folder 0", bottle.driveC() / "Program Files/link");
    fs::create_directory_symlink("Folder 1", bottle.driveC() / "Program Files/Store/relative");
    std::ofstream(bottle.prefix / "system.reg") << "WINE REGISTRY Version 2\n";
    executable(f.base / "target" / kw::LauncherWorkspace::baseRuntimeFolder / "bin/wine");
    executable(f.base / "target" / kw::LauncherWorkspace::baseRuntimeFolder / "bin/wineserver");
    std::ofstream(bottle.metadataURL()) << R"({"runtime_bin":"\/old\/bin\/wine","created_at":"2025-01-01T00:00:00Z"})";
    return f;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ImportManySmallFilesBesideCp(benchmark::State& state) {
    const char* count = std::getenv("KW_BENCH_IMPORT_ENTRIES");
    const ImportFixture f = manyFilesFixture(count ? static_cast<std::size_t>(std::atoll(count)) : 28000);
    const Remover remover{f.base};
    const Services services;
    const kw::LauncherWorkspace target({f.base / "target", {}, {}, std::nullopt, std::make_shared<Engines>(), {}});
    const fs::path source = f.previous / "Bottles" / ("launcher-" + f.entry.id);
    using Clock = std::chrono::steady_clock;
    // Each side is timed up to its data on disk (a sync after it), and the two take turns going
    // first, so neither pays for the other's writes nor finds the other's reads cached; the ratio
    // is the median of the rounds' own ratios.
    const auto synced = [](const auto& work) {
        const auto start = Clock::now();
        work();
        ::sync();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> imports, copies, ratios;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(f.base / "target/Launchers");
        fs::remove_all(f.base / "target/Bottles");
        fs::remove_all(f.base / "copy");
        target.initialize();
        ::sync();
        state.ResumeTiming();
        const auto importing = [&] { kw::importLibrary(target, f.previous, {}, services); };
        const auto copying = [&] {
            kw::ShellRunner::run("/bin/cp", {"-a", "--reflink=auto", source.string(), (f.base / "copy").string()},
                                 {.timeoutSeconds = 900});
        };
        if (imports.size() % 2 == 0) {
            imports.push_back(synced(importing));
            copies.push_back(synced(copying));
        } else {
            copies.push_back(synced(copying));
            imports.push_back(synced(importing));
        }
        ratios.push_back(imports.back() / copies.back());
        state.SetIterationTime(imports.back());
    }
    state.counters["import_ms"] = median(imports) * 1000;
    state.counters["cp_ms"] = median(copies) * 1000;
    state.counters["ratio"] = median(ratios);
    state.SetLabel("baseline: cp -a --reflink=auto + sync of the same environment, order alternating");
}
BENCHMARK(BM_ImportManySmallFilesBesideCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_ImportEnvironment(benchmark::State& state) {
    state.SetLabel("baseline: cp -a --reflink=auto of the same folder (BM_CpReflink)");
    const ImportFixture& f = importFixture();
    const Services services;
    const kw::LauncherWorkspace target({f.base / "target", {}, {}, std::nullopt, std::make_shared<Engines>(), {}});
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(f.base / "target/Launchers");
        fs::remove_all(f.base / "target/Bottles");
        target.initialize();
        state.ResumeTiming();
        kw::importLibrary(target, f.previous, {}, services);
    }
}
BENCHMARK(BM_ImportEnvironment)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CpReflink(benchmark::State& state) {
    state.SetLabel("baseline: cp -a --reflink=auto, for BM_ImportEnvironment");
    const ImportFixture& f = importFixture();
    const fs::path source = f.previous / "Bottles" / ("launcher-" + f.entry.id);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(f.base / "copy");
        state.ResumeTiming();
        kw::ShellRunner::run("/bin/cp", {"-a", "--reflink=auto", source.string(), (f.base / "copy").string()},
                             {.timeoutSeconds = 900});
    }
}
BENCHMARK(BM_CpReflink)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

KW_BENCHMARK_MAIN()
