/*
 * Ties a process to a Wine prefix in two independent ways. One parses the raw argument block,
 * steps over the executable path and the arguments, and reads WINEPREFIX from the environment
 * strings behind them. The other takes server ids picked from a process listing, looks for the one
 * whose current folder is the prefix's server directory, and matches its Unix sockets against
 * those of the process. Since ids and sockets can change between reads, a socket match counts only
 * after the same facts have been read again and still agree.
 */
#include "ManagedSessions/ManagedGameProcessOwner.hpp"

#include "Foundation/FilePaths.hpp"
#include "Foundation/UnicodeText.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace kw {

namespace fs = std::filesystem;

namespace ManagedGameProcessOwner {

std::optional<fs::path> prefix(int32_t pid, ProcessFacts& facts) {
    if (pid < 1) return std::nullopt;
    const auto block = facts.argumentBlock(pid);
    if (!block || block->size() < 4) return std::nullopt;
    return prefix(*block);
}

std::optional<fs::path> prefix(std::string_view block) {
    const std::size_t n = block.size();
    if (n <= 3 || n > argumentBlockLimit || n < 5) return std::nullopt;
    uint32_t count = 0;
    // The first four bytes hold the argument count with the lowest byte first, so the loop runs
    // from the highest down: 03 00 00 00 gives 3.
    for (int i = 3; i >= 0; --i) count = (count << 8) | static_cast<unsigned char>(block[static_cast<std::size_t>(i)]);
    // The upper bound also limits how long a corrupt count can keep the argument loop busy.
    if (count < 1 || count > 65'536) return std::nullopt;

    std::size_t at = 4;
    const auto pathEnd = block.find('\0', at);
    if (pathEnd == std::string_view::npos || pathEnd == at) return std::nullopt;
    // The path may be followed by several NUL bytes of padding before the first argument.
    at = pathEnd;
    while (at < n && block[at] == '\0') ++at;
    // Exactly the counted arguments are passed over, so an argument that reads "WINEPREFIX=/x" is
    // not taken for an environment entry.
    for (uint32_t i = 0; i < count; ++i) {
        const auto end = block.find('\0', at);
        if (end == std::string_view::npos) return std::nullopt;
        at = end + 1;
    }

    std::optional<fs::path> found;
    bool seen = false;
    constexpr std::string_view key = "WINEPREFIX=";
    while (at < n) {
        const auto end = block.find('\0', at);
        // An entry without its closing NUL means the block was cut off, so even a prefix found
        // earlier is given up.
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view entry = block.substr(at, end - at);
        at = end + 1;
        // An empty string ends the environment; whatever follows it is not read.
        if (entry.empty()) break;
        if (entry.substr(0, key.size()) != key) continue;
        // A second entry makes the prefix ambiguous, even when both values are equal.
        if (seen) return std::nullopt;
        seen = true;
        const std::string_view value = entry.substr(key.size());
        if (value.empty() || value.size() > 1024 || value.front() != '/' || !unicode::isValidUTF8(value)) return std::nullopt;
        found = fs::path(std::string(value));
    }
    return found;
}

} // namespace ManagedGameProcessOwner

namespace ManagedGameSocketOwner {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<fs::path> resolvedFolder(const std::optional<fs::path>& folder) {
    // A relative folder is refused because resolving it would depend on this process's own current
    // folder.
    if (!folder || !folder->is_absolute()) return std::nullopt;
    return fs::path(resolvedOrStandardized(*folder));
}

// A folder of the current user's own that grants nothing to anybody else, examined without
// following a link.
bool isPrivateFolder(const fs::path& folder) {
    struct stat info {};
    // The mask 077 covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050
    // and fails.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

const Socket* listeningSocket(const std::vector<Socket>& sockets, const fs::path& directory) {
    const std::string full = (directory / "socket").string();
    // The address may be the bare name, as bound from inside the directory, or the full path. The
    // returned pointer is valid only as long as the given vector.
    for (const auto& socket : sockets)
        if (socket.accepting && (socket.boundAddress == "socket" || socket.boundAddress == full)) return &socket;
    return nullptr;
}

} // namespace

std::set<int32_t> serverPIDs(std::string_view listing, const std::set<std::string>& serverNames) {
    std::set<int32_t> out;
    std::size_t start = 0;
    while (start < listing.size()) {
        auto end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        std::string_view line = listing.substr(start, end - start);
        start = end + 1;
        std::size_t at = 0;
        while (at < line.size() && isSpace(line[at])) ++at;
        const std::size_t idEnd = std::find_if(line.begin() + static_cast<long>(at), line.end(), isSpace) - line.begin();
        if (idEnd >= line.size()) continue;
        int32_t pid = 0;
        const auto parsed = std::from_chars(line.data() + at, line.data() + idEnd, pid);
        if (parsed.ec != std::errc() || parsed.ptr != line.data() + idEnd || pid <= 0) continue;
        std::string_view command = line.substr(idEnd);
        while (!command.empty() && (isSpace(command.front()) || command.front() == '\n')) command.remove_prefix(1);
        while (!command.empty() && (isSpace(command.back()) || command.back() == '\n')) command.remove_suffix(1);
        if (command.empty()) continue;
        // Only the last path component is compared, case included. Arguments are not split off, so
        // "/opt/bin/wineserver -f" has the name "wineserver -f" and does not match.
        if (serverNames.count(fs::path(std::string(command)).filename().string())) out.insert(pid);
    }
    return out;
}

bool connected(const std::vector<Socket>& a, const std::vector<Socket>& b) {
    for (const auto& x : a) {
        // Sockets with an unset handle are skipped, since two unset values would compare equal and
        // pass for a connection.
        if (!x.socket || !x.pcb || !x.peerSocket || !x.peerPCB) continue;
        // The two ends must name each other crosswise: a socket 1/2 with peer 3/4 is mirrored by a
        // socket 3/4 with peer 1/2.
        for (const auto& y : b)
            if (!y.accepting && y.socket == x.peerSocket && y.pcb == x.peerPCB && y.peerSocket == x.socket &&
                y.peerPCB == x.pcb)
                return true;
    }
    return false;
}

std::optional<bool> belongs(int32_t pid, const fs::path& prefix, const std::set<int32_t>& servers, ProcessFacts& facts) {
    if (servers.size() > candidateServerLimit) return std::nullopt;
    const auto directory = facts.serverDirectory(prefix);
    const auto identity = facts.startIdentity(pid);
    const auto sockets = facts.unixSockets(pid);
    if (!directory || !identity || !sockets) return std::nullopt;
    const fs::path serverFolder = resolvedOrStandardized(*directory);
    const auto names = facts.serverProgramNames();

    // Starts as false and turns to none once a candidate cannot be judged; it never turns back,
    // but a later server can still return true.
    std::optional<bool> answer = false;
    for (const int32_t server : servers) {
        if (server == pid) continue;
        const auto folder = resolvedFolder(facts.currentFolder(server));
        if (!folder) {
            // A server that has ended (a zombie not yet reaped, or one on its way out that has
            // let go of its folder) serves nobody: it is no candidate. Servers started with a
            // short persistence end all the time, and their parent may take a while to reap
            // them; only a live one whose folder cannot be read leaves the answer open.
            if (!facts.hasExited(server)) answer = std::nullopt;
            continue;
        }
        // This server serves another directory, so it leaves the answer as it was.
        if (*folder != serverFolder) continue;
        const auto executable = facts.executablePath(server);
        const auto serverIdentity = facts.startIdentity(server);
        const auto serverSockets = facts.unixSockets(server);
        // The folder fits, but the server must also prove itself: private directory and parent, a
        // known program name, a readable identity and a listening socket in that directory.
        // Failing any of these leaves the answer open instead of false.
        if (!isPrivateFolder(*directory) || !isPrivateFolder(directory->parent_path()) || !executable ||
            std::find(names.begin(), names.end(), executable->filename().string()) == names.end() || !serverIdentity ||
            !serverSockets || !listeningSocket(*serverSockets, *directory)) {
            answer = std::nullopt;
            continue;
        }
        if (!connected(*sockets, *serverSockets)) continue;

        // Confirmation against a reused id and changes while examining.
        const auto againServer = facts.startIdentity(server);
        const auto againProcess = facts.startIdentity(pid);
        const auto freshSockets = facts.unixSockets(pid);
        const auto freshServerSockets = facts.unixSockets(server);
        const auto againFolder = resolvedFolder(facts.currentFolder(server));
        // Every fact the match rests on must hold in the second reading. A difference ends the
        // search with none at once, without trying the remaining servers.
        if (againServer != serverIdentity || againProcess != identity || !freshSockets || !freshServerSockets ||
            againFolder != serverFolder || !listeningSocket(*freshServerSockets, *directory) ||
            !connected(*freshSockets, *freshServerSockets))
            return std::nullopt;
        return true;
    }
    return answer;
}

} // namespace ManagedGameSocketOwner

} // namespace kw
