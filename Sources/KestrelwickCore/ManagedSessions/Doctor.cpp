/*
 * Gathers the host's facts, the runtime, its bottles and the obstacles into one value, then
 * renders that value as text. The gathering step does all the reading, and the summary uses only
 * the stored fields, so it can be produced repeatedly without touching the disk. Bottles are
 * looked up through the chosen runtime, which must therefore be found first.
 */
#include "ManagedSessions/Doctor.hpp"

#include "Bottles/BottleManager.hpp"

#include <algorithm>
#include <system_error>

namespace kw::Doctor {

namespace fs = std::filesystem;

Report run(const Sources& sources) {
    Report report;
    report.system = sources.system ? sources.system() : SystemInfo::current();
    const auto runtimes = sources.runtimes ? sources.runtimes() : WineRuntime::allCandidates();
    // The order of the candidates decides: the first is reported and the others are ignored.
    if (!runtimes.empty()) report.runtime = runtimes.front();
    if (report.runtime) {
        report.runtimeVersion = report.runtime->version();
        report.bottles = BottleManager(*report.runtime).list();
        for (const auto& bottle : report.bottles) {
            std::error_code error;
            // With the error_code form, a bottle that cannot be read counts as having no Steam and
            // does not end the report.
            if (fs::exists(bottle.prefix / "drive_c/Program Files (x86)/Steam/steam.exe", error))
                report.steamBottles.push_back(bottle.name);
        }
    }
    if (!report.system.isAppleSilicon) report.issues.push_back("Intel Mac detected \u2014 this MVP targets Apple Silicon only.");
    if (!report.system.rosettaInstalled) report.issues.push_back("Rosetta 2 missing. Install: softwareupdate --install-rosetta");
    if (!report.runtime) report.issues.push_back(noRuntimeIssue);
    // In whole gigabytes, 19 raises the issue and 20 does not.
    if (report.system.freeDiskGB <= 19)
        report.issues.push_back("Less than 20 GB free disk \u2014 Steam + a game can exceed this.");
    return report;
}

std::string Report::summary() const {
    std::vector<std::string> lines = {"Kestrelwick doctor", std::string(40, '=')};
    lines.push_back("Architecture:   " + system.architecture + (system.isAppleSilicon ? " (Apple Silicon)" : ""));
    lines.push_back("macOS:          " + system.macOSVersion);
    lines.push_back(std::string("Rosetta 2:      ") + (system.rosettaInstalled ? "installed" : "MISSING"));
    lines.push_back("Homebrew:       " + system.brewPath.value_or("not found"));
    lines.push_back("Free disk:      " + std::to_string(system.freeDiskGB) + " GB");
    if (!runtime) {
        lines.push_back("Wine runtime:   NOT FOUND \u2014 complete Halvorn's setup");
    } else {
        lines.push_back("Wine runtime:   " + toString(runtime->kind));
        lines.push_back("  binary:       " + runtime->wineBinary.string());
        lines.push_back("  version:      " + runtimeVersion.value_or("unknown"));
    }
    // Also printed when no runtime was found, since the bottles are not listed in that case.
    if (bottles.empty()) lines.push_back("Bottles:        none");
    for (const auto& bottle : bottles) {
        // Bottles are matched by name, the only thing the Steam list stores.
        const bool steam = std::find(steamBottles.begin(), steamBottles.end(), bottle.name) != steamBottles.end();
        lines.push_back("Bottle:         " + bottle.name + (steam ? " [Steam installed]" : ""));
    }
    if (issues.empty()) {
        lines.push_back("Status:         READY");
    } else {
        lines.push_back("Issues:");
        for (const auto& issue : issues) lines.push_back("  - " + issue);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

} // namespace kw::Doctor
