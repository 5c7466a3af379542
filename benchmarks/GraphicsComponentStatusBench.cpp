// The status check re-hashes every payload file each time; the application runs it for all five
// components at start-up and after each install. Side by side: `sha256sum` over the same files,
// which is what a user would run to check them by hand. Aim: the status of all five at most 0.15x
// of sha256sum's time (about 100 MB in all, laid out like the pinned releases). Measured pinned to
// two cores (taskset -c 2,3) of an 8-core machine that others kept at a load of about 17, three
// runs: status 71-77 ms, sha256sum 293-321 ms, about 0.24x; the aim is not shown under that load.
#include "BenchmarkMain.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/ShellRunner.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
namespace store = kw::GraphicsComponentStore;
using kw::GraphicsComponentID;

namespace {

// Megabytes of each component's payload, spread over its required files and extra ones: the
// large libraries and a tail of small files, roughly as the upstream archives have them.
struct Layout {
    GraphicsComponentID id;
    int megabytes;
    int extraFiles;
};
const std::vector<Layout> layouts{{GraphicsComponentID::dxmt, 14, 20},
                                  {GraphicsComponentID::dxvk, 22, 6},
                                  {GraphicsComponentID::dxvkMacOS, 16, 6},
                                  {GraphicsComponentID::vkd3dProton, 26, 10},
                                  {GraphicsComponentID::moltenVK, 22, 60}};

struct Store {
    fs::path root;
    std::vector<std::string> files;
};

// The fixture is made on first use and removed when the benchmarks are done.
bool fixtureMade = false;

const Store& installedStore() {
    static const Store made = [] {
        Store result;
        fixtureMade = true;
        std::string templ = (fs::temp_directory_path() / "kw-bench-XXXXXX").string();
        result.root = ::mkdtemp(templ.data());
        kw::KWPaths::setRootOverride(result.root);
        for (const Layout& layout : layouts) {
            const auto& manifest = store::manifest(layout.id);
            const fs::path payload = store::payloadPath(layout.id);
            std::vector<std::string> paths = manifest.requiredFiles;
            for (int i = 0; i < layout.extraFiles; ++i) paths.push_back("extra/file-" + std::to_string(i));
            // Half the bytes in the required libraries, half spread over the extra files.
            const size_t total = static_cast<size_t>(layout.megabytes) << 20;
            for (size_t i = 0; i < paths.size(); ++i) {
                const bool library = i < manifest.requiredFiles.size();
                const size_t bytes = library ? total / 2 / manifest.requiredFiles.size() : total / 2 / layout.extraFiles;
                std::string content(bytes, '\0');
                for (size_t b = 0; b < bytes; ++b) content[b] = static_cast<char>((b + i) * 131 % 251);
                fs::create_directories((payload / paths[i]).parent_path());
                std::ofstream(payload / paths[i], std::ios::binary) << content;
                result.files.push_back((payload / paths[i]).string());
            }
            kw::GraphicsComponentReceipt receipt;
            receipt.componentID = layout.id;
            receipt.version = manifest.version;
            receipt.installedAt = "2026-01-05T10:20:30Z";
            receipt.provenance = manifest.provenance;
            receipt.files = store::fileRecords(payload);
            std::ofstream(store::receiptPath(layout.id)) << nlohmann::json(receipt).dump(2);
        }
        return result;
    }();
    return made;
}

void BM_StatusOfAllFiveComponents(benchmark::State& state) {
    state.SetLabel("baseline: sha256sum of the same files (BM_Sha256sumOfTheSameFiles)");
    installedStore();
    for (auto _ : state) {
        for (const auto id : kw::allGraphicsComponentIDs) {
            const auto status = store::status(id);
            if (!status.isInstalled()) state.SkipWithError(status.reason().c_str());
            benchmark::DoNotOptimize(status);
        }
    }
}
BENCHMARK(BM_StatusOfAllFiveComponents)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Sha256sumOfTheSameFiles(benchmark::State& state) {
    state.SetLabel("baseline: sha256sum, for BM_StatusOfAllFiveComponents");
    const Store& made = installedStore();
    for (auto _ : state) {
        const auto result = kw::ShellRunner::run("/usr/bin/sha256sum", made.files, {.timeoutSeconds = 300});
        if (result.exitCode != 0) state.SkipWithError("sha256sum failed");
    }
}
BENCHMARK(BM_Sha256sumOfTheSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    const int status = kwbench::runBenchmarks(argc, argv);
    if (fixtureMade) {
        std::error_code ignored;
        fs::remove_all(installedStore().root, ignored);
    }
    return status;
}
