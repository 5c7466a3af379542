/*
 * Judges Steam's bootstrap log by the order of its markers: both log checks cut away the baseline,
 * take what follows the last client start, and look for later markers in that part. Without a
 * start marker in the new text both answer false. The diagnostic switch stands apart: its reader
 * puts the one process variable into a map and leaves the parsing to the map form.
 */
#include "Steam/SteamClientBootstrap.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/TextTrimming.hpp"

#include <cstdlib>
#include <optional>

namespace kw {

namespace {

constexpr std::string_view runStart = "Startup - Steam Client launched with:";

// What this start wrote: the text after the baseline when the log still begins with it.
std::string_view newText(std::string_view text, std::string_view baseline) {
    // With the baseline "ab", the text "abcd" yields "cd". A log that was started anew or cut to
    // its tail no longer matches and is judged whole.
    if (text.substr(0, baseline.size()) == baseline) return text.substr(baseline.size());
    return text;
}

// The text after the last start of the client; none when it never started.
std::optional<std::string_view> latestRun(std::string_view text) {
    const auto at = text.rfind(runStart);
    if (at == std::string_view::npos) return std::nullopt;
    return text.substr(at + runStart.size());
}

} // namespace

bool SteamClientBootstrap::awaitingRelaunch(std::string_view text, std::string_view baseline) {
    const auto run = latestRun(newText(text, baseline));
    if (!run) return false;
    constexpr std::string_view updated = "Update complete, launching Steam...";
    const auto update = run->rfind(updated);
    if (update == std::string_view::npos) return false;
    constexpr std::string_view shutdown = "Shutdown";
    const auto stop = run->rfind(shutdown);
    if (stop == std::string_view::npos || stop < update + updated.size()) return false;
    // Output after the last shutdown means that something is still going on, so only white space
    // may follow it.
    return trimmingWhitespaceAndNewlines(run->substr(stop + shutdown.size())).empty();
}

bool SteamClientBootstrap::verifiedClient(std::string_view text, std::string_view baseline) {
    if (text == baseline) return false;
    const auto run = latestRun(newText(text, baseline));
    if (!run) return false;
    constexpr std::string_view verified = "Verification complete";
    const auto at = run->rfind(verified);
    if (at == std::string_view::npos) return false;
    const std::string_view after = run->substr(at + verified.size());
    // Only work logged after the last verification counts against it; an update that came before
    // does not.
    for (const std::string_view busy : {"Downloading update", "Extracting package", "Installing update", "Shutdown"})
        if (after.find(busy) != std::string_view::npos) return false;
    return true;
}

bool SteamDiagnosticMode::noKillEnabled() {
    const char* value = std::getenv(noKillEnvironmentKey);
    if (!value) return false;
    return noKillEnabled({{noKillEnvironmentKey, value}});
}

bool SteamDiagnosticMode::noKillEnabled(const std::map<std::string, std::string>& environment) {
    const auto it = environment.find(noKillEnvironmentKey);
    if (it == environment.end()) return false;
    const std::string value = asciiLowercased(trimmingWhitespaceAndNewlines(it->second));
    return value == "1" || value == "true" || value == "yes" || value == "on";
}

} // namespace kw
