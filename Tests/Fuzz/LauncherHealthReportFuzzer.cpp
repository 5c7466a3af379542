// An exported health report may come back from anywhere: decoding only ever answers a report or
// throws DecodingError, and a decoded report is exported and read back unchanged.
#include "Foundation/DecodingError.hpp"
#include "LauncherDiagnostics/LauncherHealth.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace LauncherHealthReportFuzzer {

KW_FUZZ_TARGET(LauncherHealthReportFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<kw::LauncherHealthReport> report;
    try {
        report = kw::LauncherHealthReport::decode(text);
    } catch (const kw::DecodingError&) {
        return 0;
    }
    std::string exported;
    try {
        exported = report->json();
    } catch (const kw::Error&) {
        return 0; // text that is not UTF-8 has no JSON form
    }
    kwfuzz::note("exported", exported);
    const auto again = kw::LauncherHealthReport::decode(exported);
    // Dates keep whole seconds only.
    KW_FUZZ_CHECK(again.json() == exported);
    KW_FUZZ_CHECK(again.checks == report->checks && again.id == report->id);
    (void)report->hasBlockers();
    (void)report->repairableComponents();
    KW_FUZZ_CHECK(!report->defaultExportFileName().empty());
    return 0;
}

} // namespace LauncherHealthReportFuzzer
