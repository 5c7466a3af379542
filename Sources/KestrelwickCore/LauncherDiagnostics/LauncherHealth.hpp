#pragma once

// A read-only health report of one launcher environment: its record, bottle, engine, client
// executable, graphics components, Rockstar's sign-in helper, free space and processes, as an
// ordered list of checks. Exported by the application as JSON.

#include "Foundation/Vocabulary.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "LauncherDiagnostics/ApplicationInfo.hpp"
#include "Launchers/LauncherKind.hpp"
#include "Publishers/RockstarSignInCompatibility.hpp"
#include "Values/Bottle.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Values/LauncherHelperState.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class LauncherWorkspace;

enum class LauncherCheckLevel { passed, warning, blocked };
KW_VOCABULARY_TRAITS(LauncherCheckLevel, "LauncherCheckLevel", "passed", "warning", "blocked")

struct LauncherHealthCheck {
    std::string id;
    LauncherCheckLevel level = LauncherCheckLevel::passed;
    std::string title;
    std::string detail;
    // Set only on a graphics check whose component is invalid or missing.
    std::optional<GraphicsComponentID> repairComponent;

    bool operator==(const LauncherHealthCheck&) const = default;
};

struct LauncherHealthReport {
    static constexpr int currentSchemaVersion = 1;

    std::string id; // the inspected record's id
    int schemaVersion = currentSchemaVersion;
    std::chrono::system_clock::time_point checkedAt;
    std::optional<std::string> appVersion;
    std::optional<std::string> appBuild;
    std::optional<LauncherKind> launcherKind; // absent in the two failure reports
    std::optional<GraphicsStack> graphics;    // absent in the two failure reports
    std::vector<LauncherHealthCheck> checks;

    bool hasBlockers() const;
    // The checks' repair components, in check order.
    std::vector<GraphicsComponentID> repairableComponents() const;
    // "Halvorn-<kind>-health.json", "launcher" standing in for a missing kind.
    std::string defaultExportFileName() const;

    // Pretty, keys sorted, "/" escaped, absent values left out.
    std::string json() const;
    // Throws DecodingError; the optional keys may be missing, unknown ids are refused.
    static LauncherHealthReport decode(std::string_view text);

    bool operator==(const LauncherHealthReport&) const = default;
};

// What an inspection consults besides the workspace; tests hand in their own.
struct LauncherHealthSources {
    ApplicationInfoLookup info = mainBundleInfo();
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // Free bytes of the volume holding a path; none when unknown (platform::freeDiskSpaceBytes when empty).
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
    // A Wine process of the bottle runs (LauncherUninstallActivity::isActive when empty).
    std::function<bool(const Bottle&)> isActive;
    // The Rockstar sign-in helper's state, classified with the publisher integration's pinned
    // digests. Throws when a file cannot be read. Without it the helper counts as unverifiable.
    std::function<LauncherHelperState(const Bottle&)> rockstarHelper = [](const Bottle& bottle) {
        return RockstarSignInCompatibility::inspect(bottle);
    };
};

// Examines one launcher environment without changing anything; never throws.
LauncherHealthReport inspect(const LauncherWorkspace& workspace, const std::string& id,
                             const LauncherHealthSources& sources = {});

// The Info.plist version forms a report keeps: "1.2.3-duro.4" and up to twelve digits.
bool isReportableAppVersion(std::string_view text);
bool isReportableAppBuild(std::string_view text);

} // namespace kw
