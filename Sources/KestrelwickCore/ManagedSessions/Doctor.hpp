#pragma once

// A plain-text readiness report of the host and the Wine installation: the machine's facts, the
// first usable runtime, the bottles and which hold Steam, and what stands in the way of playing.
// Reads and never changes anything. Blocking.

#include "Foundation/SystemInfo.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw::Doctor {

struct Report {
    SystemInfo system;
    std::optional<WineRuntime> runtime;
    std::optional<std::string> runtimeVersion;
    std::vector<Bottle> bottles;
    std::vector<std::string> steamBottles;
    std::vector<std::string> issues;

    // The report's lines joined by line feeds, no line feed at the end.
    std::string summary() const;
};

// The one issue that has no runtime to report on: it sends the user to the application's own
// setup, which installs the compatibility engine.
inline constexpr const char* noRuntimeIssue =
    "No Wine runtime found. Open Halvorn and complete its setup to install the compatibility engine.";

// Where the facts come from; the real host by default.
struct Sources {
    std::function<SystemInfo()> system{};
    std::function<std::vector<WineRuntime>()> runtimes{};
};

Report run(const Sources& sources = {});

} // namespace kw::Doctor
