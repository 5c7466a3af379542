// Feeds arbitrary bytes to the PE import scanner: it must either return a result or throw its
// own typed error, never read out of bounds or crash. Tight limits are tried too so that every
// limit path is reached with small inputs.
#include "Foundation/PEImportScanner.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

void scanOnce(std::span<const uint8_t> bytes, const kw::PEImportScanner::Limits& limits) {
    try {
        const auto result = kw::PEImportScanner::scan(bytes, limits);
        const auto fingerprint = result.graphicsFingerprint();
        if (fingerprint.isConclusive()) __builtin_trap();
        if (static_cast<int64_t>(result.importedDLLs.size()) > limits.maximumImportedDLLs) __builtin_trap();
        for (const auto& name : result.importedDLLs)
            if (name.empty() || static_cast<int64_t>(name.size()) >= limits.maximumDLLNameLength) __builtin_trap();
    } catch (const kw::PEImportScannerError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    scanOnce(bytes, kw::PEImportScanner::Limits::default_);
    scanOnce(bytes, kw::PEImportScanner::Limits{1 << 20, 4, 4, 16, 256});
    return 0;
}
