// The status check re-hashes every payload file each time; the application runs it for all
// five components at start-up and before each launch. Target: a DXVK-sized payload
// (about 20 MB over a few dozen files) checks in well under 100 ms.
#include "Foundation/KWPaths.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace store = kw::GraphicsComponentStore;

namespace {

constexpr kw::GraphicsComponentID benchID = kw::GraphicsComponentID::dxvk;

// A support root holding an installed DXVK of `files` files of `bytes` bytes each.
fs::path makeInstalledStore(int files, size_t bytes) {
    std::string templ = (fs::temp_directory_path() / "kw-bench-XXXXXX").string();
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    const fs::path root = ::mkdtemp(buffer.data());
    kw::KWPaths::setRootOverride(root);

    const auto& manifest = store::manifest(benchID);
    const fs::path payload = store::payloadPath(benchID);
    std::vector<std::string> paths = manifest.requiredFiles;
    for (int i = static_cast<int>(paths.size()); i < files; ++i) paths.push_back("extra/file-" + std::to_string(i));
    std::string content(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>(i * 131 % 251);
    for (const auto& path : paths) {
        fs::create_directories((payload / path).parent_path());
        std::ofstream(payload / path, std::ios::binary) << content;
    }
    kw::GraphicsComponentReceipt receipt;
    receipt.componentID = benchID;
    receipt.version = manifest.version;
    receipt.installedAt = "2026-01-05T10:20:30Z";
    receipt.provenance = manifest.provenance;
    receipt.files = store::fileRecords(payload);
    std::ofstream(store::receiptPath(benchID)) << nlohmann::json(receipt).dump(2);
    return root;
}

void BM_StatusOfInstalledComponent(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const auto bytes = static_cast<size_t>(state.range(1));
    const fs::path root = makeInstalledStore(files, bytes);
    for (auto _ : state) {
        const auto status = store::status(benchID);
        if (!status.isInstalled()) state.SkipWithError(status.reason().c_str());
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * files * static_cast<int64_t>(bytes));
    kw::KWPaths::setRootOverride(std::nullopt);
    fs::remove_all(root);
}
BENCHMARK(BM_StatusOfInstalledComponent)->Args({40, 512 * 1024})->Args({400, 4096})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
