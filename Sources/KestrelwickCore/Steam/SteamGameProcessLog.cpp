/*
 * Replays what the Steam client logged about one app and reduces it to a snapshot of its state,
 * launcher, game and exit code. Both parse overloads pick the bytes after an offset and hand them
 * to parseChunk, which splits them into lines, reads process starts and stops, and tracks each
 * process id with a role. Nothing is kept between calls, so the stop of a process whose start lies
 * before the offset is not recognised. A caller that follows a whole run therefore has to keep
 * passing the offset at which the run began.
 */
#include "Steam/SteamGameProcessLog.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/ReadOnlyFile.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Steam/SteamText.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace kw {

namespace {

// Indexed by the enum's numeric value, so the order must match SteamGameProcessState: gameRunning
// is 2 and gives the third name.
constexpr const char* stateNames[] = {"preparing", "launcherRunning", "gameRunning", "exited", "failed"};

} // namespace

std::string toString(SteamGameProcessState state) { return stateNames[static_cast<int>(state)]; }

std::optional<SteamGameProcessState> parseSteamGameProcessState(std::string_view text) {
    // The bound is the number of names and has to change with the table. The match is exact,
    // including case; other text gives nothing.
    for (int i = 0; i < 5; ++i)
        if (text == stateNames[i]) return static_cast<SteamGameProcessState>(i);
    return std::nullopt;
}

std::optional<std::string> SteamGameProcessSnapshot::exceptionCode() const {
    // Windows exception statuses have the top bit set and are therefore negative as int32_t:
    // 0xC0000005 is -1073741819. Ordinary codes such as 0 or 1 give nothing.
    if (!exitCode || *exitCode >= 0) return std::nullopt;
    return SteamGameProcessLog::hexadecimalWindowsStatus(*exitCode);
}

namespace SteamGameProcessLog {

namespace {

// Only launcher and game processes set the state when they start or stop. An auxiliary process is
// tracked without that, though its start can still open a new run after one that ended.
enum class ProcessRole { launcher, game, auxiliary };

struct TrackedProcess {
    ProcessRole role;
    std::string executable;
};

std::optional<int32_t> processID(std::string_view text) {
    const auto value = SteamText::integer(text);
    // Checked before the cast, so that a number too large for 32 bits is rejected instead of
    // wrapping round to another process's id.
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*value);
}

// Lines at every line break Unicode knows (CR LF counting as one); empty lines dropped.
std::vector<std::string_view> lines(std::string_view text) {
    // The pieces are views into the given text and are valid only as long as that text is.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Keeps the text between the last break and this one if there is any, then moves start past
    // the break.
    const auto cut = [&](std::size_t end, std::size_t breakLength) {
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + breakLength;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            cut(i, 1);
            i += 1;
        } else if (c == '\r') {
            const std::size_t length = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            cut(i, length);
            i += length;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // C2 85 is the UTF-8 form of U+0085, the next-line character.
            cut(i, 2);
            i += 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, the line and paragraph separators.
            cut(i, 3);
            i += 3;
        } else {
            i += 1;
        }
    }
    // Takes the last line when no break follows it. After a closing break start equals the size,
    // and nothing is added.
    cut(text.size(), 0);
    return out;
}

// The text up to and including the first ".exe" (any case), without surrounding white space
// and double quotes.
std::optional<std::string> extractExecutable(std::string_view text) {
    // Only ASCII letters change, so the length stays the same and a position found in the lowered
    // copy also fits the original text.
    const std::string lowered = asciiLowercased(std::string(text));
    const auto at = lowered.find(".exe");
    if (at == std::string::npos) return std::nullopt;
    std::string path(text.substr(0, at + 4));
    // Repeats until a pass changes nothing, because removing a quote can uncover a blank and the
    // reverse: for a quote, a space and then "foo.exe", the first pass removes the quote and the
    // second the space.
    while (true) {
        std::string trimmed = trimmingWhitespaceAndNewlines(path);
        while (!trimmed.empty() && trimmed.front() == '"') trimmed.erase(0, 1);
        while (!trimmed.empty() && trimmed.back() == '"') trimmed.pop_back();
        if (trimmed == path) break;
        path = std::move(trimmed);
    }
    if (path.empty()) return std::nullopt;
    return path;
}

// A status as Windows reports it, logged signed or as its unsigned 32-bit pattern.
std::optional<int32_t> windowsStatus(std::string_view text) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    // Covers the signed form, such as -1073741819. A larger number falls through to the unsigned
    // reading below.
    if (const auto value = SteamText::integer(trimmed); value && *value >= INT32_MIN && *value <= INT32_MAX)
        return static_cast<int32_t>(*value);
    std::string_view digits = trimmed;
    if (digits.front() == '+') digits.remove_prefix(1);
    // 4294967295, the largest 32-bit value, has ten digits. The limit also keeps the sum below far
    // from overflowing 64 bits.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    // Keeps the bit pattern: 3221225477 is 0xC0000005 and becomes -1073741819, the same result as
    // the signed spelling.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

struct Started {
    int32_t processID;
    std::string executable;
};

// Reads a line such as: AppID 480 adding PID 1234 as a tracked process "C:\Games\Foo.exe" -x,
// which gives 1234 and C:\Games\Foo.exe. The space after the id keeps app 480 from matching lines
// of app 4800, and text before "AppID" is ignored.
std::optional<Started> parseStartedProcess(std::string_view line, const std::string& app) {
    const std::string head = "AppID " + app + " adding PID ";
    const auto at = line.find(head);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(at + head.size());
    constexpr std::string_view middle = " as a tracked process ";
    const auto split = rest.find(middle);
    if (split == std::string_view::npos) return std::nullopt;
    const auto pid = processID(rest.substr(0, split));
    const auto executable = extractExecutable(rest.substr(split + middle.size()));
    if (!pid || !executable) return std::nullopt;
    return Started{*pid, *executable};
}

struct Stopped {
    int32_t processID;
    int32_t exitCode;
};

// The counterpart for a line such as: AppID 480 no longer tracking PID 1234, exit code 0. If
// either number cannot be read, the line does not count as a stop.
std::optional<Stopped> parseStoppedProcess(std::string_view line, const std::string& app) {
    const std::string head = "AppID " + app + " no longer tracking PID ";
    const auto at = line.find(head);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(at + head.size());
    constexpr std::string_view middle = ", exit code ";
    const auto split = rest.find(middle);
    if (split == std::string_view::npos) return std::nullopt;
    const auto pid = processID(rest.substr(0, split));
    const auto status = windowsStatus(rest.substr(split + middle.size()));
    if (!pid || !status) return std::nullopt;
    return Stopped{*pid, *status};
}

// The lower-cased last path piece, quotes and spaces trimmed.
std::string executableName(std::string_view path) {
    std::string text(path);
    const auto isTrim = [](char c) { return c == '"' || c == '\'' || c == ' '; };
    while (!text.empty() && isTrim(text.front())) text.erase(0, 1);
    while (!text.empty() && isTrim(text.back())) text.pop_back();
    for (char& c : text)
        if (c == '\\') c = '/';
    std::string last;
    std::size_t start = 0;
    // Keeps the last piece that is not empty, so a trailing separator does no harm:
    // "C:\Games\Foo.exe\" still gives "foo.exe". Text without a piece gives an empty name.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (end > start) last = text.substr(start, end - start);
        start = end + 1;
    }
    return asciiLowercased(last);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Expects a name already lowered by executableName, since the comparisons here and in
// isLauncherExecutable are case-sensitive.
bool isAuxiliaryExecutable(const std::string& name) {
    for (const char* part : {"crashpad", "crashhandler", "errorhandler", "reporter", "steamwebhelper", "socialclubhelper"})
        if (contains(name, part)) return true;
    // 11 is the length of "service.exe". Only the ending counts: "updateservice.exe" matches,
    // "servicegame.exe" does not.
    if (name.size() >= 11 && name.compare(name.size() - 11, 11, "service.exe") == 0) return true;
    return contains(name, "cefsubprocess");
}

bool isLauncherExecutable(const std::string& name) {
    if (contains(name, "launcher") || contains(name, "bootstrap") || name == "start_protected_game.exe") return true;
    // "play.exe" and "playgame.exe" count as launchers, while "player.exe" does not.
    return name.rfind("play", 0) == 0 && name.rfind("player", 0) != 0;
}

SteamGameProcessSnapshot emptySnapshot(int64_t appID, uint64_t start, uint64_t next) {
    SteamGameProcessSnapshot snapshot;
    snapshot.appID = appID;
    snapshot.startByteOffset = start;
    snapshot.nextByteOffset = next;
    return snapshot;
}

SteamGameProcessSnapshot parseChunk(std::string_view bytes, uint64_t start, uint64_t next, int64_t appID,
                                    const std::optional<std::string>& primaryExecutable) {
    SteamGameProcessSnapshot snapshot = emptySnapshot(appID, start, next);
    // Nothing is read from invalid text, but the offsets are still reported. An offset inside a
    // multi-byte character makes the chunk invalid too, so offsets should fall between characters.
    if (!SteamText::isValidUTF8(bytes)) return snapshot;
    using State = SteamGameProcessState;
    const std::string app = std::to_string(appID);
    // Reduced to its lower-cased file name, so the primary executable is matched whatever folder
    // or letter case the log shows.
    const std::optional<std::string> primary =
        primaryExecutable ? std::optional<std::string>(executableName(*primaryExecutable)) : std::nullopt;
    const std::string runEnded = "Remove " + app + " from running list";
    std::map<int32_t, TrackedProcess> tracked;

    for (const auto line : lines(bytes)) {
        if (const auto started = parseStartedProcess(line, app)) {
            // The first start after an ended run opens a new one. Clearing the map and the
            // snapshot keeps the old run's exit code, launcher and process ids out of it; the
            // offsets stay.
            if (snapshot.state == State::exited || snapshot.state == State::failed) {
                tracked.clear();
                snapshot = emptySnapshot(appID, start, next);
            }
            const std::string name = executableName(started->executable);
            ProcessRole role;
            // With a known primary executable, its name wins even over the auxiliary patterns, and
            // any other process that is not auxiliary is a launcher. Without one, the auxiliary
            // test comes first, so "launcherservice.exe" is auxiliary, and a name matching no
            // pattern is taken for the game.
            if (primary) role = name == *primary ? ProcessRole::game
                                : isAuxiliaryExecutable(name) ? ProcessRole::auxiliary
                                                              : ProcessRole::launcher;
            else role = isAuxiliaryExecutable(name) ? ProcessRole::auxiliary
                        : isLauncherExecutable(name) ? ProcessRole::launcher
                                                     : ProcessRole::game;
            // Assignment replaces an older entry, as the system may give the same process id out
            // again.
            tracked[started->processID] = TrackedProcess{role, started->executable};
            if (role == ProcessRole::game) {
                snapshot.gameExecutable = started->executable;
                snapshot.gameProcessID = started->processID;
                snapshot.state = State::gameRunning;
            } else if (role == ProcessRole::launcher) {
                if (!snapshot.launcherExecutable) {
                    snapshot.launcherExecutable = started->executable;
                    snapshot.launcherProcessID = started->processID;
                }
                // A launcher that starts while the game runs must not set the state back.
                if (snapshot.state != State::gameRunning) snapshot.state = State::launcherRunning;
            }
            continue;
        }
        if (const auto stopped = parseStoppedProcess(line, app)) {
            if (const auto it = tracked.find(stopped->processID); it != tracked.end()) {
                const ProcessRole role = it->second.role;
                tracked.erase(it);
                if (role == ProcessRole::launcher) {
                    // A launcher's end speaks for the run only while no game is running and no
                    // failure is known: a clean exit after the game failed must not hide that.
                    if (snapshot.state != State::gameRunning && snapshot.state != State::failed) {
                        // A clean launcher exit records 0 but leaves the state alone, since the
                        // game may still be about to start. The state, not the presence of an exit
                        // code, therefore tells whether a run is over.
                        snapshot.exitCode = stopped->exitCode;
                        if (stopped->exitCode != 0) snapshot.state = State::failed;
                    }
                } else if (role == ProcessRole::game) {
                    snapshot.exitCode = stopped->exitCode;
                    snapshot.state = stopped->exitCode == 0 ? State::exited : State::failed;
                }
                continue;
            }
        }
        // Ends the run even when no stop of the game was logged, in which case the exit code may
        // be empty. A failure found earlier is kept.
        if (line.find(runEnded) != std::string_view::npos && snapshot.state != State::failed)
            snapshot.state = State::exited;
    }
    return snapshot;
}

} // namespace

std::string hexadecimalWindowsStatus(int32_t status) {
    char text[16];
    // The unsigned cast gives the bit pattern, padded to eight digits: 5 becomes "0x00000005". The
    // ten characters and the terminator fit in the buffer.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(status)));
    return text;
}

SteamGameProcessSnapshot parse(std::string_view data, uint64_t afterByteOffset, int64_t appID,
                               const std::optional<std::string>& primaryExecutable) {
    const uint64_t count = data.size();
    // With an offset past the end, nextByteOffset moves back to the real end: offset 500 in 200
    // bytes reports 200.
    if (data.empty() || afterByteOffset >= count) return emptySnapshot(appID, afterByteOffset, count);
    return parseChunk(data.substr(static_cast<std::size_t>(afterByteOffset)), afterByteOffset, count, appID,
                      primaryExecutable);
}

SteamGameProcessSnapshot parse(const std::filesystem::path& file, uint64_t afterByteOffset, int64_t appID,
                               const std::optional<std::string>& primaryExecutable) {
    const ReadOnlyFile log(file);
    const off_t end = ::lseek(log.descriptor(), 0, SEEK_END);
    if (end < 0) log.throwSystemError("read");
    const auto length = static_cast<uint64_t>(end);
    if (afterByteOffset >= length) return emptySnapshot(appID, afterByteOffset, length);
    if (afterByteOffset > static_cast<uint64_t>(INT64_MAX) ||
        ::lseek(log.descriptor(), static_cast<off_t>(afterByteOffset), SEEK_SET) < 0)
        log.throwSystemError("read");

    // The length was taken once above, so lines appended during the read are left for a later
    // call. For a 100 MiB log read from 0, only the first 64 MiB are considered and nextByteOffset
    // is 67108864.
    const uint64_t wanted = std::min(length - afterByteOffset, maximumChunk);
    std::string bytes(static_cast<std::size_t>(wanted), '\0');
    std::size_t filled = 0;
    // A single read may return fewer bytes than asked for, so it repeats until the buffer is full
    // or the file ends; a read interrupted by a signal is tried again.
    while (filled < bytes.size()) {
        const ssize_t n = ::read(log.descriptor(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            log.throwSystemError("read");
        }
        if (n == 0) break; // the log shrank while it was read
        filled += static_cast<std::size_t>(n);
    }
    // Cuts off the zero bytes that were never filled, so they are not parsed and nextByteOffset
    // counts only what was really read.
    bytes.resize(filled);
    return parseChunk(bytes, afterByteOffset, afterByteOffset + filled, appID, primaryExecutable);
}

} // namespace SteamGameProcessLog
} // namespace kw
