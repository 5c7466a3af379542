// Judging a large launch receipt (50,000 loaded modules, 100,000 frame sample times): decoding
// the stored text into a LaunchReceipt and taking its promotion decision, beside parsing the same
// text with nlohmann alone, the floor any reader pays. The ratio of the two times is the cost of
// typed decoding (dates, ids, digests) and of the decision on top of plain JSON parsing.
#include "BenchmarkMain.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/SHA256.hpp"
#include "Probe/LaunchReceipt.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::system_clock;

const std::string& receiptText() {
    static const std::string text = [] {
        const std::string stackDigest = kw::sha256::hex("stack");
        const std::string runtimeDigest = kw::sha256::hex("runtime");
        const kw::LaunchBackendIdentity plan{
            kw::WindowsExecutableArchitecture::x86_64, kw::GraphicsAPI::direct3D11, kw::GraphicsStack::dxvk,
            {"dxvk", "2.3", stackDigest},
            {kw::RuntimePreference::managed, {"halvorn-runtime", "2.0", runtimeDigest}}};
        kw::LaunchReceipt receipt;
        receipt.requestedPlan = plan;
        receipt.observed.backendIdentity = plan;
        receipt.observed.reachedGame = kw::ProbeObservation::yes;
        receipt.observed.renderedFrame = kw::ProbeObservation::yes;
        receipt.observed.termination = kw::LaunchTermination::running();
        // The requested components' modules come last, so the decision reads every module.
        for (int i = 0; i < 49'998; ++i)
            receipt.observed.loadedComponents.push_back(
                {"component-" + std::to_string(i % 97), "module" + std::to_string(i) + ".dll", kw::sha256::hex(std::to_string(i))});
        receipt.observed.loadedComponents.push_back({"dxvk", "d3d11.dll", stackDigest});
        receipt.observed.loadedComponents.push_back({"halvorn-runtime", "ntdll.dll", runtimeDigest});
        const auto start = *kw::iso8601::parse("2026-03-01T12:00:00Z");
        kw::LaunchEvidenceProvenance provenance{"com.halvorn.compatibility-probe-core", 1, {}, 4242,
                                                "/Users/player/Games/game.exe", kw::sha256::hex("game"), start,
                                                start + std::chrono::minutes(30), {}};
        for (int i = 0; i < 100'000; ++i)
            provenance.renderedFrameSampleTimestamps.push_back(start + std::chrono::microseconds(16'667LL * i));
        receipt.observed.provenance = provenance;
        return kw::jsoncoding::encodePrettySorted(nlohmann::json(receipt));
    }();
    return text;
}

void BM_LaunchReceiptDecodeAndDecide(benchmark::State& state) {
    state.SetLabel("baseline: nlohmann parse of the same text (BM_NlohmannParseOnly)");
    const auto& text = receiptText();
    if (!kw::jsoncoding::decodeDocument<kw::LaunchReceipt>(text).isEligibleForPromotion()) {
        state.SkipWithError("the benchmark's receipt should be promoted");
        return;
    }
    for (auto _ : state) {
        const auto receipt = kw::jsoncoding::decodeDocument<kw::LaunchReceipt>(text);
        auto decision = receipt.promotionDecision();
        benchmark::DoNotOptimize(decision);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParseOnly(benchmark::State& state) {
    state.SetLabel("baseline: nlohmann parse, for BM_LaunchReceiptDecodeAndDecide");
    const auto& text = receiptText();
    for (auto _ : state) {
        auto document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_LaunchReceiptDecodeAndDecide)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

KW_BENCHMARK_MAIN()
