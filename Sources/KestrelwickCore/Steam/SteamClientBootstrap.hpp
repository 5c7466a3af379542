#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kw {

// Judgements on logs/bootstrap_log.txt while the Steam client starts for the first time. Only
// what was written after `baseline` (the log's text before this start) counts, when the log
// still begins with it; a caller that cannot read the log passes "". Pure; never fails.
namespace SteamClientBootstrap {

// The updater finished, relaunched and shut down: the client must be started again.
bool awaitingRelaunch(std::string_view text, std::string_view baseline);

// The latest run verified its files and has not started updating or shut down since.
bool verifiedClient(std::string_view text, std::string_view baseline);

} // namespace SteamClientBootstrap

// The diagnostic switch that keeps every process of a bottle running: no Steam stop, no
// wineserver sweep or kill, no crash-dialog hardening.
namespace SteamDiagnosticMode {

inline constexpr const char* noKillEnvironmentKey = "HALVORN_DIAGNOSTIC_NO_KILL";

// True for "1", "true", "yes" or "on" (trimmed, any case). The process environment is read anew
// at every call.
bool noKillEnabled();
bool noKillEnabled(const std::map<std::string, std::string>& environment);

} // namespace SteamDiagnosticMode
} // namespace kw
