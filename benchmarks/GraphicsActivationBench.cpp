// Activating a 10-file stack ("dxvk", 2 MiB per DLL) into a fresh bottle, beside what a user
// would do by hand: `cp` of the same ten files followed by `sync`. Both sides reach stable
// storage (the activation fsyncs every copy, its folders, the backups, the journal and the
// receipt). Reported: both medians and their ratio (activation / cp+sync).

#include "BenchmarkMain.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Five names under two architectures give the ten files; the benchmark splits its source list
// after the fifth entry, so a change in this count must be matched there.
const std::vector<std::string> modules{"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"};

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes the payload tree and builds its receipt in the same pass, taking each size and digest
// from the bytes in memory instead of reading the file back.
kw::VerifiedGraphicsComponentPayload makePayload(const fs::path& root) {
    const auto& manifest = kw::GraphicsComponentStore::manifest(kw::GraphicsComponentID::dxvk);
    kw::GraphicsComponentReceipt receipt;
    receipt.componentID = kw::GraphicsComponentID::dxvk;
    receipt.version = manifest.version;
    receipt.installedAt = "2026-01-05T10:20:30Z";
    receipt.provenance = manifest.provenance;
    // The architecture loop is the outer one, so the receipt lists five x64 files and then five
    // x32 files; the copy side relies on that order.
    for (const char* architecture : {"x64", "x32"})
        for (const auto& module : modules) {
            const std::string relative = "dxvk-" + manifest.version + "/" + architecture + "/" + module;
            std::string bytes(2 << 20, '\0');
            // The pattern repeats every 256 bytes and is shifted by the path's length: with a
            // length of 30, byte 2 is (262 + 30) & 0xFF = 36. Paths of equal length therefore get
            // equal contents.
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + relative.size()) & 0xFF);
            writeFile(root / relative, bytes);
            receipt.files.push_back({relative, static_cast<int64_t>(bytes.size()), kw::sha256::hex(bytes)});
        }
    return {receipt, root};
}

// Fills both system folders with 1 MiB placeholders under the module names, so that activation
// meets existing DLLs in a fresh bottle.
kw::Bottle makeBottle(const fs::path& prefix) {
    for (const char* folder : {"system32", "syswow64"})
        for (const auto& module : modules)
            writeFile(prefix / "drive_c/windows" / folder / module, std::string(1 << 20, 'w'));
    return {"bench", prefix};
}

void BM_ActivateTenFilesBesideCpAndSync(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kw-bench-activation-" + std::to_string(::getpid()));
    // One payload serves all rounds; only the bottle and the copy target are made anew.
    const auto payload = makePayload(root / "payload");
    std::vector<std::string> sources;
    for (const auto& file : payload.receipt.files) sources.push_back((payload.payloadRoot / file.relativePath).string());
    double activationSeconds = 0, copySeconds = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path prefix = root / ("bottle-" + std::to_string(round));
        // The increment waits until here so that both folders of a round share a number; after the
        // loop, round equals the number of rounds run.
        const fs::path target = root / ("cp-" + std::to_string(round++));
        const kw::Bottle bottle = makeBottle(prefix);
        fs::create_directories(target / "x64");
        fs::create_directories(target / "x32");
        ::sync();
        // The fixture's writes were flushed while the timer was paused, so they don't weigh on the
        // activation.
        state.ResumeTiming();

        auto start = Clock::now();
        kw::GraphicsStackActivator::activate(kw::GraphicsStack::dxvk, bottle, std::nullopt, payload, std::nullopt,
                                             std::nullopt, [](const kw::Bottle&) { return true; });
        const double activation = std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        // cp takes its last operand as the destination, so each folder is appended after its five
        // sources.
        std::vector<std::string> x64(sources.begin(), sources.begin() + 5), x32(sources.begin() + 5, sources.end());
        x64.push_back((target / "x64").string());
        x32.push_back((target / "x32").string());
        kw::ShellRunner::run("/bin/cp", x64, {.timeoutSeconds = 60});
        kw::ShellRunner::run("/bin/cp", x32, {.timeoutSeconds = 60});
        // Without arguments, sync flushes every file system, not just the ten copies.
        kw::ShellRunner::run("/bin/sync", {}, {.timeoutSeconds = 60});
        const double copy = std::chrono::duration<double>(Clock::now() - start).count();

        activationSeconds += activation;
        copySeconds += copy;
        // Only the activation becomes the benchmark's reported time; the copy shows up in the
        // counters alone.
        state.SetIterationTime(activation);
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(prefix, ec);
        fs::remove_all(target, ec);
        state.ResumeTiming();
    }
    // A mean per round: 3 s over 15 rounds gives 200 ms. The ratio below divides the totals, so
    // slower rounds weigh more.
    state.counters["activation_ms"] = benchmark::Counter(activationSeconds * 1000 / round);
    state.counters["cp_sync_ms"] = benchmark::Counter(copySeconds * 1000 / round);
    state.counters["ratio"] = benchmark::Counter(activationSeconds / copySeconds);
    state.SetLabel("baseline: cp + sync of the same ten files");
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_ActivateTenFilesBesideCpAndSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

KW_BENCHMARK_MAIN()
