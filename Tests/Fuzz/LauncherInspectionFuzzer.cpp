// A launcher record as the health inspection reads it from Launchers/: whatever the file holds,
// the inspection never throws, and it reports either one blocked check or the full list that ends
// with the manual verification.
#include "Foundation/KWPaths.hpp"
#include "LauncherDiagnostics/LauncherHealth.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace LauncherInspectionFuzzer {

KW_FUZZ_TARGET(LauncherInspectionFuzzer) {
    static const std::filesystem::path root = [] {
        const auto folder = kwfuzz::scratchFolder() / "support";
        kw::KWPaths::setRootOverride(folder);
        std::filesystem::create_directories(folder / "Launchers");
        return folder;
    }();
    static const char* id = "0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kwfuzz::writeBytes(root / "Launchers" / (std::string(id) + ".json"), text);

    const kw::LauncherWorkspace workspace({root, {}, {}, std::nullopt, nullptr, {}});
    kw::LauncherHealthSources sources;
    sources.isActive = [](const kw::Bottle&) { return false; };
    sources.freeSpace = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1); };
    const auto report = kw::inspect(workspace, id, sources);
    KW_FUZZ_CHECK(!report.checks.empty());
    if (report.checks.size() == 1) {
        KW_FUZZ_CHECK(report.checks[0].level == kw::LauncherCheckLevel::blocked);
        KW_FUZZ_CHECK(!report.launcherKind && !report.graphics);
    } else {
        KW_FUZZ_CHECK(report.checks.back().id == "manual-qa");
        KW_FUZZ_CHECK(report.launcherKind.has_value());
    }
    return 0;
}

} // namespace LauncherInspectionFuzzer
