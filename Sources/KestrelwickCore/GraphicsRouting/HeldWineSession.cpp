#include "GraphicsRouting/HeldWineSession.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/UUID.hpp"
#include "Foundation/WindowsPathText.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Wine/WineProcess.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kw {

namespace {

namespace activity = LauncherUninstallActivity;

// The programs a Wine session starts by itself. A user's program never runs from these paths.
constexpr std::array<std::string_view, 9> servicePrograms = {
    "services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe",
    "explorer.exe", "wineboot.exe",   "conhost.exe",  "winemenubuilder.exe",
};

std::string_view lastPiece(std::string_view path) { return path.substr(path.find_last_of("/\\") + 1); }

bool isSessionProgram(std::string_view path) {
    const std::string lower = asciiLowercased(std::string(path));
    const std::string_view last = lastPiece(lower);
    if (last.rfind("wineserver", 0) == 0 && lower.front() == '/') return true;
    constexpr std::string_view system32 = "c:\\windows\\system32\\";
    if (lower.rfind(system32, 0) != 0 || lower.size() != system32.size() + last.size()) return false;
    return std::find(servicePrograms.begin(), servicePrograms.end(), last) != servicePrograms.end();
}

// The program of an environment-scan line ("<pid> <program> <arguments and environment>"): while
// a Wine program starts, the loader (and the preloader before it) stand first and the Windows
// program follows them.
bool runsSessionProgram(std::string_view line) {
    std::size_t at = line.find(' ');
    while (at != std::string_view::npos) {
        const std::size_t begin = line.find_first_not_of(' ', at);
        if (begin == std::string_view::npos) return false;
        const std::size_t end = std::min(line.find(' ', begin), line.size());
        const std::string_view word = line.substr(begin, end - begin);
        if (word.front() != '/' || !ProcessFacts::isWineLoader(lastPiece(word))) return isSessionProgram(word);
        at = end;
    }
    return false;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The name of a "<pid> <name>" line.
std::string_view nameOf(std::string_view line) {
    const auto space = line.find_first_of(" \t", line.find_first_not_of(" \t"));
    if (space == std::string_view::npos) return {};
    const auto begin = line.find_first_not_of(" \t", space);
    return begin == std::string_view::npos ? std::string_view{} : line.substr(begin);
}



constexpr std::string_view fifoPrefix = "halvorn-routing-session-";

// Removes the FIFOs of holders whose process was killed. A live one always has a reader (its
// owner opens it for reading and writing), so opening it for writing without blocking succeeds;
// a FIFO nobody reads fails with ENXIO.
void removeStaleFIFOs(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        if (name.rfind(fifoPrefix, 0) != 0 || !fs::is_fifo(fs::symlink_status(it->path(), statusError))) continue;
        const int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno == ENXIO) {
            ::unlink(it->path().c_str());
        }
    }
}

} // namespace

HeldWineSession::HeldWineSession(const WineProcess& wine) : bottle_(wine.bottle) {
    const std::string marker = std::string(fifoPrefix) + asciiLowercased(newUUIDString());
    removeStaleFIFOs(files::temporaryFolder());
    fifo_ = files::temporaryFolder() / (marker + ".fifo");
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw FileError::fromErrno(fifo_, errno, "create");
    // Reading and writing, so neither this open nor the holder's waits for the other end.
    writer_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    if (writer_ < 0) {
        const int error = errno;
        ::unlink(fifo_.c_str());
        throw FileError::fromErrno(fifo_, error, "open");
    }
    try {
        holder_ = wine.spawn({"C:\\windows\\system32\\cmd.exe", "/c", "set /p _=<\"" + windowspath::onDriveZ(fifo_.string()) + "\""}, 0);
    } catch (...) {
        ::close(writer_);
        ::unlink(fifo_.c_str());
        throw;
    }
}

HeldWineSession::~HeldWineSession() {
    ::close(writer_);
    ::unlink(fifo_.c_str());
    (void)holder_.waitFor(5);
}

bool HeldWineSession::isAllThatRuns(ProcessFacts& facts) const {
    return onlySessionProcesses(bottle_, holder_.pid(), fifo_.filename().string(), facts);
}

bool HeldWineSession::onlySessionProcesses(const Bottle& bottle, int32_t holder, std::string_view marker,
                                           ProcessFacts& facts) {
    const auto environments = facts.environmentScan();
    if (!environments) return false;
    // Processes that name the bottle: each must be the session's own. Processes that name
    // another bottle are not ours, wherever they stand.
    std::set<int32_t> judged;
    for (const auto line : lines(*environments)) {
        const auto pid = activity::processID(line);
        if (!pid) return false;
        if (!activity::hasScopedEnvironment(line, bottle)) {
            if (line.find(" WINEPREFIX=") != std::string_view::npos) judged.insert(*pid);
            continue;
        }
        judged.insert(*pid);
        if (*pid != holder && line.find(marker) == std::string_view::npos && !runsSessionProgram(line)) return false;
    }

    // The rest: a Wine program without the bottle's WINEPREFIX that stands in the bottle is in use.
    const auto names = facts.nameScan();
    if (!names) return false;
    std::string processList;
    std::vector<int32_t> candidates;
    for (const auto line : lines(*names)) {
        const auto pid = activity::processID(line);
        if (pid && judged.count(*pid)) continue;
        processList += std::string(line) + "\n";
        if (pid && activity::isWineCandidate(nameOf(line))) candidates.push_back(*pid);
    }
    if (candidates.size() > activity::maximumCandidates) return false;
    std::map<int32_t, std::vector<std::string>> openPaths;
    if (!candidates.empty()) {
        const auto scan = facts.openFileScan(candidates);
        if (!scan) return false;
        openPaths = activity::parseOpenFileScan(*scan);
    }
    // An empty list means nothing else runs; hasActivity reads it as unreadable.
    if (processList.empty()) return true;
    return !activity::hasActivity(processList, bottle, [&](int32_t pid) -> std::optional<std::vector<std::string>> {
        if (const auto it = openPaths.find(pid); it != openPaths.end() && !it->second.empty()) return it->second;
        if (facts.hasExited(pid)) return std::vector<std::string>{};
        return std::nullopt;
    });
}

} // namespace kw
