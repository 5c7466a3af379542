// What a Steam game launch prepares in the bottle before the game: crash hardening, required
// Windows services and a launcher the game needs first.

#include "Foundation/AsciiText.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Steam/SteamClientFiles.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Wine/WineProcess.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

namespace kw {

namespace fs = std::filesystem;

namespace {

using steam_client_files::report;
using steam_client_files::resolvedStandardized;
using steam_client_files::withSlash;

// Every Wine registry and service command here is bounded: a wedged session must not hang a launch.
constexpr double commandTimeoutSeconds = 30;
// Wine's services, started by the first command of a session, inherit its output pipe and keep
// it open; their output is not waited for longer than this once the command itself has ended.
constexpr double drainGraceSeconds = 0.5;

// Accepts a text only if all of it is one number that fits: "412" gives 412, while "412 ", "+412",
// an empty text and a value beyond 64 bits give none. Callers must trim first.
std::optional<int64_t> parseInt64(const std::string& text) {
    int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

bool containsIgnoringCase(const std::string& text, const std::string& needle) {
    return asciiLowercased(text).find(asciiLowercased(needle)) != std::string::npos;
}

// The rest of the line after a marker found ignoring case; none when the marker is absent.
std::optional<std::string> afterMarker(const std::string& line, const std::string& marker) {
    // The position is found in the lowercased copy but used on the original line, which works
    // because ASCII lowercasing keeps every character in place. The rest keeps its own case, and
    // it may be an empty text, which differs from none.
    const auto at = asciiLowercased(line).find(asciiLowercased(marker));
    if (at == std::string::npos) return std::nullopt;
    return std::string(trimmingAsciiBlanks(line.substr(at + marker.size())));
}

// Both carriage return and line feed end a line, so "a", CR, LF, "b" gives three entries with an
// empty one in the middle. The text after the last break is also an entry, so a log still being
// written yields its unfinished last line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    out.push_back(current);
    return out;
}

} // namespace

// Has Wine handle a crash without anyone at the screen: the AeDebug values start winedbg
// automatically, and the WineDbg value turns off its crash dialog, which could otherwise leave a
// crashed program waiting for a click.
void SteamLauncher::applyBottleHardening(const WineRuntime& runtime, const Bottle& bottle,
                                         const std::vector<fs::path>& trustedLibraryPaths,
                                         SyncMode sessionSynchronization) {
    // These commands would start or join a Wine session, so the diagnostic mode leaves the
    // bottle's registry as it is.
    if (diagnosticNoKillEnabled()) return;
    const WineProcess process(runtime, bottle, {}, trustedLibraryPaths, {}, sessionSynchronization);
    const char* aeDebug = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
    const std::vector<std::vector<std::string>> values = {
        {aeDebug, "Auto", "REG_SZ", "1"},
        {aeDebug, "Debugger", "REG_SZ", "winedbg --auto %ld %ld"},
        {"HKCU\\Software\\Wine\\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"},
    };
    for (const auto& value : values) {
        // Each value has its own try block, so one failed or timed-out command does not keep the
        // others from being written. The exit code is not looked at either.
        try {
            // The /f switch makes reg overwrite an existing value without asking; a question would
            // wait for input until the time limit.
            process.run({"reg", "add", value[0], "/v", value[1], "/t", value[2], "/d", value[3], "/f"},
                        {.drainGraceSeconds = drainGraceSeconds, .timeoutSeconds = commandTimeoutSeconds});
        } catch (const std::exception&) {
            // The launch goes on without it.
        }
    }
}

const std::map<int64_t, std::string>& SteamLauncher::launcherServices() {
    static const std::map<int64_t, std::string> table;
    return table;
}

void SteamLauncher::preStartLauncherService(int64_t appID, const WineRuntime& runtime, const Bottle& bottle,
                                            const std::vector<fs::path>& trustedLibraryPaths,
                                            SyncMode sessionSynchronization, const LineHandler& onLine) {
    preStartLauncherServices(appID, {}, runtime, bottle, trustedLibraryPaths, sessionSynchronization, onLine);
}

// Starts the services one after another and goes on only when each reports RUNNING. The first one
// that does not throws, so the names after it are not tried and the launch does not continue with
// a service missing.
void SteamLauncher::preStartLauncherServices(int64_t appID, const std::vector<std::string>& requiredServices,
                                             const WineRuntime& runtime, const Bottle& bottle,
                                             const std::vector<fs::path>& trustedLibraryPaths,
                                             SyncMode sessionSynchronization, const LineHandler& onLine,
                                             const CancellationCheck& isCancelled) {
    std::vector<std::string> names = requiredServices;
    if (const auto entry = launcherServices().find(appID); entry != launcherServices().end())
        names.push_back(entry->second);
    std::set<std::string> handled;
    for (const auto& raw : names) {
        const std::string name(trimmingAsciiBlanks(raw));
        // Names are compared trimmed and in lowercase, so "Game Service" and " game service " are
        // handled once, under the first spelling.
        if (name.empty() || !handled.insert(asciiLowercased(name)).second) continue;
        report(onLine, "==> Starting \"" + name + "\" (this game's launcher needs it running first)\u2026");
        const WineProcess process(runtime, bottle, {}, trustedLibraryPaths, {}, sessionSynchronization);
        const WineRunOptions options{.drainGraceSeconds = drainGraceSeconds,
                                     .timeoutSeconds = commandTimeoutSeconds,
                                     .isCancelled = isCancelled};
        // The exit code of the start command does not decide anything, because starting a service
        // that already runs reports an error as well. It is kept for the failure message; the
        // queries below give the verdict.
        const auto started = process.run({"sc", "start", name}, options);
        // The ten seconds count from the end of the start command and are tested only between
        // queries. A slow query can therefore run past them, up to its own 30-second limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto query = process.run({"sc", "query", name}, options);
        while (std::chrono::steady_clock::now() < deadline &&
               asciiUppercased(query.output).find("RUNNING") == std::string::npos) {
            if (isCancelled && isCancelled()) throw CancellationError();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            query = process.run({"sc", "query", name}, options);
        }
        // Judges the last query alone, and asks for a clean exit as well as the word RUNNING, so
        // the state text from a failed query is not accepted.
        if (query.exitCode != 0 || asciiUppercased(query.output).find("RUNNING") == std::string::npos)
            throw SteamError::launchFailed("Required Windows service \"" + name +
                                           "\" did not reach RUNNING state (start exit " +
                                           std::to_string(started.exitCode) + ", query exit " +
                                           std::to_string(query.exitCode) + ").");
        report(onLine, "==> Required service \"" + name + "\" is RUNNING.");
    }
}

// Turns a path from the compatibility profile into a host path and accepts it only as an existing
// .exe inside the bottle's drive C. Both rejections throw launchFailed with the path as it was
// given.
fs::path SteamLauncher::bottleExecutable(const std::string& path, const Bottle& bottle) {
    using Rule = relativepath::Rule;
    // Empty and dot pieces are let through here, so this step does not prove that the path stays
    // inside the bottle. The comparison of resolved paths below does that.
    const auto pieces = relativepath::pieces(trimmingAsciiBlanks(path), {.backslash = Rule::Backslash::separator,
                                                                          .controls = Rule::Controls::nulRefused,
                                                                          .emptyPiecesRefused = false,
                                                                          .dotPiecesRefused = false});
    if (!pieces)
        throw SteamError::launchFailed("The compatibility profile contains an unsafe prelaunch executable path: " + path);
    fs::path candidate = bottle.driveC();
    for (const auto& piece : *pieces) candidate /= piece;
    // The closing slash matters for the prefix test: without it, a sibling folder such as
    // drive_c_old would pass as lying under drive_c.
    const std::string root = withSlash(resolvedStandardized(bottle.driveC()).string());
    // Both sides are resolved in the same way before they are compared, and the resolved path is
    // also the one returned, so the file that was checked is the file that gets started.
    const fs::path resolved = resolvedStandardized(candidate);
    std::error_code ec;
    if (resolved.string().rfind(root, 0) != 0 || asciiLowercased(resolved.extension().string()) != ".exe" ||
        !fs::is_regular_file(resolved, ec))
        throw SteamError::launchFailed("The required launcher executable was not found inside this bottle: " + path);
    return resolved;
}

// Gathers the launcher logs of every user folder in the bottle, newest first. Folders and files
// that cannot be read are skipped, so an empty result can mean either no logs or no access.
std::vector<SteamLauncher::RockstarLauncherLog> SteamLauncher::rockstarLauncherLogs(const Bottle& bottle) {
    std::vector<RockstarLauncherLog> logs;
    std::set<std::string> seen;
    std::error_code ec;
    fs::directory_iterator users(bottle.driveC() / "users", ec);
    if (ec) return logs;
    std::vector<fs::path> userFolders;
    for (; users != fs::directory_iterator(); users.increment(ec)) {
        if (ec) break;
        if (users->path().filename().string().rfind('.', 0) == 0) continue;
        userFolders.push_back(users->path());
    }
    for (const auto& user : userFolders) {
        std::error_code listing;
        fs::directory_iterator folder(user / "Documents" / "Rockstar Games" / "Launcher", listing);
        if (listing) continue;
        for (; folder != fs::directory_iterator(); folder.increment(listing)) {
            if (listing) break;
            const std::string name = folder->path().filename().string();
            if (name.rfind('.', 0) == 0) continue;
            const std::string lower = asciiLowercased(name);
            // Launcher.log and launcher_01.LOG both pass; launcher.log.1 does not, because its
            // extension is .1.
            if (lower.rfind("launcher", 0) != 0 || asciiLowercased(folder->path().extension().string()) != ".log")
                continue;
            const std::string resolved = resolvedStandardized(folder->path()).string();
            // Several user folders can lead to the same real folder through links. Keying on the
            // resolved path keeps one log from being read and listed more than once.
            if (!seen.insert(resolved).second) continue;
            std::ifstream in(resolved, std::ios::binary);
            if (!in) continue;
            std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::error_code timeError;
            auto modified = fs::last_write_time(resolved, timeError);
            // A log whose time cannot be read is kept but given the earliest possible time, so it
            // sorts behind the others.
            if (timeError) modified = fs::file_time_type::min();
            logs.push_back({resolved, contents, modified});
        }
    }
    // The stable sort keeps logs with equal times in the order they were found.
    std::stable_sort(logs.begin(), logs.end(),
                     [](const RockstarLauncherLog& a, const RockstarLauncherLog& b) { return a.modifiedAt > b.modifiedAt; });
    return logs;
}

// Returns the last session in a log that has both a process ID and a session ID, or none. A
// session ID line is paired with the process ID line most recently seen before it.
std::optional<SteamLauncher::RockstarLauncherSession> SteamLauncher::rockstarLauncherSession(const std::string& text) {
    const auto lines = splitLines(text);
    std::optional<int64_t> processID;
    std::optional<RockstarLauncherSession> latest;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A process ID that does not parse resets the value to none, so a following session ID is
        // not paired with the number of an earlier process.
        if (const auto rest = afterMarker(lines[i], "[startupinfo] Process ID:")) processID = parseInt64(*rest);
        if (const auto rest = afterMarker(lines[i], "[startupinfo] Session ID:"); rest && processID && !rest->empty()) {
            std::string sessionText;
            for (std::size_t k = i; k < lines.size(); ++k) sessionText += (k == i ? "" : "\n") + lines[k];
            latest = RockstarLauncherSession{*rest, *processID, sessionText};
        }
    }
    return latest;
}

// Needs the service handshake together with either sign of being online; a handshake alone means
// the launcher is up but still waiting for sign-in. The order of the messages is not checked.
bool SteamLauncher::rockstarLauncherIsReady(const std::string& sessionText) {
    const std::string lower = asciiLowercased(sessionText);
    return lower.find("handshake received from service.") != std::string::npos &&
           (lower.find(" is now signed in") != std::string::npos ||
            lower.find("presence event :: went online") != std::string::npos);
}

bool SteamLauncher::rockstarLauncherIsReady(const std::vector<RockstarLauncherLog>& logs,
                                            const std::set<std::string>& excluding,
                                            const std::set<int64_t>& liveProcessIDs) {
    for (const auto& log : logs) {
        const auto session = rockstarLauncherSession(log.contents);
        // Logs outlive the process that wrote them, so a session counts only if its process is
        // alive now. The excluded IDs cover the case where a new process has been given the number
        // of an old one.
        if (!session || excluding.count(session->sessionID) || !liveProcessIDs.count(session->processID)) continue;
        if (rockstarLauncherIsReady(session->sessionText)) return true;
    }
    return false;
}

// Reads the output of tasklist and keeps the IDs of launcher.exe rows. Lines of another shape,
// such as a notice that no task matches, fail the test on the first field and are dropped.
std::set<int64_t> SteamLauncher::launcherProcessIDsFromCSV(const std::string& output) {
    std::set<int64_t> ids;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::string field;
        for (const char c : line) {
            // Commas inside quotes split too, which does not matter for the two fields used. For
            // "Launcher.exe","312","Console","1","8,120 K" the memory field breaks in two, but
            // fields 0 and 1 are still Launcher.exe and 312 once their quotes are trimmed.
            if (c == ',') {
                fields.push_back(std::string(trimmingCharacters(field, " \t\r\n\"")));
                field.clear();
            } else {
                field += c;
            }
        }
        fields.push_back(std::string(trimmingCharacters(field, " \t\r\n\"")));
        if (fields.size() < 2 || asciiLowercased(fields[0]) != "launcher.exe") continue;
        if (const auto id = parseInt64(fields[1])) ids.insert(*id);
    }
    return ids;
}

// Any failure gives an empty set, which callers read as "no launcher is running". While polling,
// that means one more round of waiting rather than an aborted launch.
std::set<int64_t> SteamLauncher::rockstarLauncherProcessIDs(const WineProcess& process) {
    try {
        const auto result = process.run({"tasklist", "/FI", "IMAGENAME eq Launcher.exe", "/FO", "CSV", "/NH"},
                                        {.drainGraceSeconds = drainGraceSeconds, .timeoutSeconds = commandTimeoutSeconds});
        if (result.exitCode != 0) return {};
        return launcherProcessIDsFromCSV(result.output);
    } catch (const std::exception&) {
        return {};
    }
}

void SteamLauncher::preparePrelaunchExecutable(const std::string& path, std::optional<PrelaunchReadiness> readiness,
                                               int64_t appID, const WineRuntime& runtime, const Bottle& bottle,
                                               const Environment& environment,
                                               const std::vector<fs::path>& trustedLibraryPaths,
                                               const Environment& trustedEnvironment, SyncMode sessionSynchronization,
                                               const LineHandler& onLine, double readinessTimeoutSeconds,
                                               const CancellationCheck& isCancelled) {
    const WineProcess process(runtime, bottle, environment, trustedLibraryPaths, trustedEnvironment,
                              sessionSynchronization);
    // The live process lookup is passed in as a function, which keeps the waiting logic separate
    // from tasklist. The lambda refers to the local process object, which outlives this blocking
    // call.
    preparePrelaunchExecutable(path, readiness, appID, process, onLine, readinessTimeoutSeconds,
                               [&] { return rockstarLauncherProcessIDs(process); }, isCancelled);
}

// Takes one of two ways. If readiness is wanted and a launcher is alive, it waits for that
// launcher to become ready; otherwise it starts the executable and, when readiness is wanted,
// waits for a session that did not exist before. It returns once ready and throws on timeout or
// cancellation.
void SteamLauncher::preparePrelaunchExecutable(const std::string& path, std::optional<PrelaunchReadiness> readiness,
                                               int64_t appID, const WineProcess& process, const LineHandler& onLine,
                                               double readinessTimeoutSeconds,
                                               const std::function<std::set<int64_t>()>& liveLauncherIDs,
                                               const CancellationCheck& isCancelled) {
    const Bottle& bottle = process.bottle;
    // The path is checked even if the launcher already runs and nothing will be started, so a bad
    // profile fails the same way in both cases.
    const fs::path executable = bottleExecutable(path, bottle);
    // Sessions found in the logs before the start. They must be collected before the spawn below,
    // or the new launcher's own session could land among them and never be accepted as new.
    std::set<std::string> baseline;
    for (const auto& log : rockstarLauncherLogs(bottle))
        if (const auto session = rockstarLauncherSession(log.contents)) baseline.insert(session->sessionID);
    const auto live = liveLauncherIDs();

    bool runningMode = false;
    if (readiness && !live.empty()) {
        for (const auto& log : rockstarLauncherLogs(bottle)) {
            const auto session = rockstarLauncherSession(log.contents);
            // The baseline is not consulted here: the running launcher's session began earlier and
            // is normally part of it. A live process ID is what ties the log to the launcher.
            if (session && live.count(session->processID) && rockstarLauncherIsReady(session->sessionText)) {
                report(onLine, "==> Rockstar Games Launcher is already signed in and ready.");
                return;
            }
        }
        report(onLine, "==> Rockstar Games Launcher is already running; waiting for sign-in\u2026");
        report(onLine, "==> Waiting for Rockstar service handshake and signed-in session\u2026");
        runningMode = true;
    } else {
        report(onLine, "==> Starting " + executable.filename().string() + " before Steam forwards the game launch\u2026");
        try {
            // The program is started with its host path, which is what /unix tells Wine's start
            // command to expect, and from its own folder. Its output goes to a log named after the
            // app ID and the bottle.
            process.spawn({"start", "/unix", executable.string()}, openFileLimit,
                          {.currentDirectory = executable.parent_path(),
                           .logName = "prelaunch-" + std::to_string(appID) + "-" + bottle.name,
                           .onLine = onLine});
        } catch (const Error& error) {
            throw SteamError::launchFailed("The required launcher could not be started: " + error.description());
        }
        // With no readiness requested, a successful start is enough and the launch goes on at
        // once.
        if (!readiness) return;
        report(onLine, "==> Waiting for Rockstar service handshake and signed-in session\u2026");
    }

    // A negative timeout is raised to zero. The loop is then not entered and the timeout error
    // follows directly.
    const auto deadline = std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, readinessTimeoutSeconds)));
    bool windowReported = false;
    while (std::chrono::system_clock::now() < deadline) {
        if (isCancelled && isCancelled()) throw CancellationError();
        const auto logs = rockstarLauncherLogs(bottle);
        const auto ids = liveLauncherIDs();
        bool ready = false;
        // A launcher that was already running is matched by live process ID alone, while a newly
        // started one must also show a session outside the baseline.
        if (runningMode) {
            for (const auto& log : logs) {
                const auto session = rockstarLauncherSession(log.contents);
                if (session && ids.count(session->processID) && rockstarLauncherIsReady(session->sessionText)) {
                    ready = true;
                    break;
                }
            }
        } else {
            ready = rockstarLauncherIsReady(logs, baseline, ids);
        }
        if (ready) {
            report(onLine, "==> Rockstar Games Launcher is signed in and ready.");
            return;
        }
        // The sign-in hint is given at most once and looks only at sessions outside the baseline;
        // otherwise the window message of an earlier run would announce a window that is not
        // there.
        if (!windowReported) {
            std::string fresh;
            bool first = true;
            for (const auto& log : logs) {
                const auto session = rockstarLauncherSession(log.contents);
                if (!session || baseline.count(session->sessionID)) continue;
                fresh += (first ? "" : "\n") + session->sessionText;
                first = false;
            }
            if (containsIgnoringCase(fresh, "social club ui has started.")) {
                report(onLine, "==> Rockstar sign-in window is ready; complete sign-in if prompted.");
                windowReported = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Reached when the time is up without a ready session. The launcher is not stopped, so the
    // user can finish signing in and the next attempt can find it already running.
    throw SteamError::launchFailed("Rockstar Games Launcher did not complete its service handshake and online sign-in "
                                   "within 90 seconds. Keep the launcher open, finish signing in, then press Play "
                                   "again.");
}

} // namespace kw
