#pragma once

#include "Values/Bottle.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class ProcessFacts;
struct WineRuntime;

// Whether a bottle is in use, read from the process table. The guard every bottle change takes:
// it fails closed, so whenever the table cannot be read or a process cannot be classified the
// bottle counts as in use. No state, no lock, no messages; every call blocks for a fresh scan and
// may run on any thread at the same time as others.
namespace LauncherUninstallActivity {

// The wineserver serving a bottle, as seen at one moment.
struct SessionIdentity {
    int32_t pid = 0;
    std::string startedAt; // the five words of `ps -o lstart`, single-spaced: "Sun Dec 3 18:24:14 2026"

    bool operator==(const SessionIdentity&) const = default;
};
// JSON form {"pid": <number>, "startedAt": <string>}; reading needs both keys
// (a missing key or a wrong type throws DecodingError).
void to_json(nlohmann::json& json, const SessionIdentity& identity);
void from_json(const nlohmann::json& json, SessionIdentity& identity);

// True while a Wine process of the bottle may be alive, or when that cannot be told. The table is
// read on `tableReaders` threads (ProcessFacts::prefixScans): on the caller's alone unless asked.
// Facts that know the bottle's server not to run (ProcessFacts::mayRunWineIn) answer false unread.
bool isActive(const Bottle& bottle);
bool isActive(const Bottle& bottle, ProcessFacts& facts, std::size_t tableReaders = 1);

// The threads a check that someone waits on reads the table on (the uninstall's plan and its
// commit point); a question asked over and over, such as the status poll, reads on one.
inline constexpr std::size_t waitedCheckReaders = 3;

// The one wineserver of `runtime` serving the bottle now; none when there is none, more than one,
// the runtime has no wineserver, or the table cannot be read.
std::optional<SessionIdentity> wineSession(const Bottle& bottle, const WineRuntime& runtime);
std::optional<SessionIdentity> wineSession(const Bottle& bottle, const WineRuntime& runtime, ProcessFacts& facts);

// --- The readers of the scans, pure functions of their text ---------------------------------

// True when a line of an environment scan carries WINEPREFIX=<prefix> (the prefix as given,
// standardised, or with its symbolic links resolved) followed by a space or the line's end.
bool hasScopedEnvironment(std::string_view environmentScan, const Bottle& bottle);

// The parsing half of wineSession: the one process whose environment names the bottle and whose
// executable (links resolved) is `server`.
std::optional<SessionIdentity> wineSession(std::string_view environmentScan, std::string_view sessionScan,
                                           const Bottle& bottle, const std::filesystem::path& server);

// A Wine process name: the lower-cased last "/" piece holds ".exe" or is one of wine, wine64,
// wine-preloader, wine64-preloader, wineserver, wineboot.
bool isWineCandidate(std::string_view name);

// The paths per process id of an open-file scan ("p<pid>" / "n<path>" lines, in order).
std::map<int32_t, std::vector<std::string>> parseOpenFileScan(std::string_view text);

// The process id at the start of a process-table line; none when the line is empty or its first
// field is not a decimal number.
std::optional<int32_t> processID(std::string_view line);

// Open paths of one process: none when they cannot be told (the process then counts as busy).
using OpenPathLookup = std::function<std::optional<std::vector<std::string>>(int32_t)>;

// Decides from a name scan ("<pid> <name>" lines, foreign processes already removed) whether a
// Wine candidate has its current folder or image inside the bottle. Fails closed on a missing
// or unreadable list, an unreadable line, or a candidate whose paths cannot be told.
bool hasActivity(const std::optional<std::string>& processList, const Bottle& bottle, const OpenPathLookup& lookup);

// Above this many Wine candidates the open-file scan is not run and the bottle counts as in use.
inline constexpr std::size_t maximumCandidates = 2048;

} // namespace LauncherUninstallActivity
} // namespace kw
