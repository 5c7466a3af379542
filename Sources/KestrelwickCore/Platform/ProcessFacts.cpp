/*
 * Answers questions about running processes, chiefly which may be Wine programs and whether a
 * prefix has a live server. A prefix table starts as raw text from tableScans, is cut down to the
 * WINEPREFIX lines by prefixScans, and is then sorted by ProcessTable::make into lines to read and
 * plain process ids. PassMemo carries ruled-out processes from one pass to the next: a Pass locks
 * it, collects what it sees, and replaces the memo's entries when it is destroyed. Many of the
 * other questions are answered here with a fixed "unknown" or none.
 */
#include "Platform/ProcessFacts.hpp"

#include "Foundation/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

// The flag changes nothing here: prefixScans passes false and wineProgramScans true, and both get
// the same two scans.
ProcessFacts::TableScans ProcessFacts::tableScans(bool) { return {environmentScan(), nameScan()}; }

// The memo is neither read nor filled here, so each call takes the full scans.
ProcessFacts::TableScans ProcessFacts::wineProgramScans(PassMemo&) { return tableScans(true); }

// Needs entries_ in ascending pid order. The cursor `from` is left at the first entry not below
// pid, even on a miss, so lookups in ascending order carry on from there. A matching pid with
// another instance is a different process and gives null, as does instance 0, which stands for no
// known identity.
const ProcessFacts::PassMemo::Entry* ProcessFacts::PassMemo::find(int32_t pid, uint64_t instance,
                                                                  std::size_t& from) const {
    // A listing out of order (none so far) starts the search again from the first entry.
    if (from > entries_.size() || (from > 0 && entries_[from - 1].pid >= pid)) from = 0;
    // The next process listed is mostly the next entry or close behind it.
    auto found = entries_.begin() + static_cast<std::ptrdiff_t>(from);
    for (int step = 0; step < 4 && found != entries_.end() && found->pid < pid; ++step) ++found;
    // Four single steps were not enough, so the rest is bisected; with the cursor at 100 and
    // entries 100, 104, 109, a search for 109 never gets this far.
    if (found != entries_.end() && found->pid < pid)
        found = std::lower_bound(found, entries_.end(), pid, [](const Entry& entry, int32_t wanted) { return entry.pid < wanted; });
    from = static_cast<std::size_t>(found - entries_.begin());
    if (found == entries_.end() || found->pid != pid || found->instance != instance || instance == 0) return nullptr;
    return &*found;
}

// Takes the same mutex a Pass is built on, so it sees the entries of a finished pass. Unlike
// trustedName it records nothing and ignores the turn for rereading.
bool ProcessFacts::PassMemo::trusts(int32_t pid, uint64_t instance) const {
    const std::lock_guard lock(mutex_);
    std::size_t from = 0;
    const Entry* entry = find(pid, instance, from);
    return entry && entry->looks >= 2;
}

// The lock comes with the Pass, so entries_ stays put while names are handed out. The reserve
// leaves room for new processes: 800 entries give 800 + 100 + 16 = 916.
ProcessFacts::PassMemo::Pass::Pass(PassMemo& memo) : memo_(memo), lock_(memo.mutex_) {
    seen_.reserve(memo_.entries_.size() + memo_.entries_.size() / 8 + 16);
}

// Gives the remembered name of a process ruled out under that same name at least twice, and marks
// it as seen so that it survives this pass. None means the caller has to look at the process
// itself. The view points into the memo and must not be used after the Pass ends.
std::optional<std::string_view> ProcessFacts::PassMemo::Pass::trustedName(int32_t pid, uint64_t instance) {
    const Entry* entry = memo_.find(pid, instance, cursor_);
    if (!entry || entry->looks < 2) return std::nullopt;
    // Every trusted process is read again at one pass in `rereadEvery`, each at its own.
    if ((memo_.passes_ + static_cast<uint32_t>(pid)) % rereadEvery == 0) return std::nullopt;
    // Only the entry's index is noted, with an empty name, because the returned view still needs
    // the string where it is; the destructor moves it over.
    seen_.push_back({Entry{pid, entry->looks, instance, std::string()},
                     static_cast<std::size_t>(entry - memo_.entries_.data())});
    return std::string_view(entry->name);
}

// A first look stores 1, and the same name seen again stores 2, which makes the process trusted. A
// changed name, as after an exec, starts again at 1. A process without an identity is not stored,
// since a reused pid could not be told apart.
void ProcessFacts::PassMemo::Pass::ruledOut(int32_t pid, uint64_t instance, std::string_view name) {
    if (instance == 0) return;
    const Entry* entry = memo_.find(pid, instance, cursor_);
    const uint32_t looks = entry && entry->name == name ? 2 : 1;
    seen_.push_back({Entry{pid, looks, instance, std::string(name)}, none});
}

ProcessFacts::PassMemo::Pass::~Pass() {
    // The processes this pass saw ruled out, and nothing else: one read in full, or no longer
    // listed, is forgotten.
    std::vector<Entry> next;
    next.reserve(seen_.size());
    for (Seen& seen : seen_) {
        // Names must move before entries_ is replaced below. If a pid was listed twice, the second
        // move finds the string already taken, but that copy is the one erased later.
        if (seen.kept != none) seen.entry.name = std::move(memo_.entries_[seen.kept].name);
        next.push_back(std::move(seen.entry));
    }
    const auto byPid = [](const Entry& a, const Entry& b) { return a.pid < b.pid; };
    // The order is what find and std::unique rely on, and a stable sort keeps the first look at a
    // pid in front of a second.
    if (!std::is_sorted(next.begin(), next.end(), byPid)) std::stable_sort(next.begin(), next.end(), byPid);
    // A listing that named a process twice keeps its first look only.
    next.erase(std::unique(next.begin(), next.end(), [](const Entry& a, const Entry& b) { return a.pid == b.pid; }),
               next.end());
    memo_.entries_ = std::move(next);
    // Advancing the count shifts which pids trustedName sends back for rereading next time.
    ++memo_.passes_;
}

// Compares a bare file name with exact case; a full path never matches.
bool ProcessFacts::isWineLoader(std::string_view fileName) {
    return fileName == "wine" || fileName == "wine64" || fileName == "wine-preloader" || fileName == "wine64-preloader";
}

bool ProcessFacts::isEmulator(std::string_view fileName) {
    return fileName == "qemu-i386" || fileName == "qemu-i386-static";
}

// A broad filter that prefers a needless yes to a missed program. ".exe" counts anywhere, while
// "wine" must begin a piece: "/usr/bin/winecfg" matches and "twine" does not.
bool ProcessFacts::mayRunWine(std::string_view commandLine) {
    // Case folded by hand: the words are bytes of any encoding.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto startsPiece = [&](std::size_t at) {
        const char before = at == 0 ? '/' : commandLine[at - 1];
        // "[" opens the name of a process whose command line could not be read.
        return before == '/' || before == '\\' || before == ' ' || before == '\t' || before == '\0' || before == '[';
    };
    // The bound keeps the three characters after `at` in range; a text shorter than four never
    // enters the loop.
    for (std::size_t at = 0; at + 4 <= commandLine.size(); ++at) {
        // Asked of every line of the process table: most characters begin neither word.
        const char a = lower(commandLine[at]);
        if (a != '.' && a != 'w') continue;
        const char b = lower(commandLine[at + 1]), c = lower(commandLine[at + 2]), d = lower(commandLine[at + 3]);
        if (a == '.' && b == 'e' && c == 'x' && d == 'e') return true;
        if (a == 'w' && b == 'i' && c == 'n' && d == 'e' && startsPiece(at)) return true;
    }
    return false;
}

bool ProcessFacts::hasPrefixServer(const fs::path&) { return false; }
// The list of processes is not used here; the answer is that of hasPrefixServer.
bool ProcessFacts::hasPrefixServerAmong(const fs::path& prefix, const std::vector<int32_t>&) {
    return hasPrefixServer(prefix);
}
std::optional<std::string> ProcessFacts::argumentBlock(int32_t) { return std::nullopt; }
std::optional<ProcessStart> ProcessFacts::startIdentity(int32_t) { return std::nullopt; }
std::optional<fs::path> ProcessFacts::currentFolder(int32_t) { return std::nullopt; }
std::optional<fs::path> ProcessFacts::executablePath(int32_t) { return std::nullopt; }
std::optional<std::vector<UnixSocket>> ProcessFacts::unixSockets(int32_t) { return std::nullopt; }
std::optional<std::string> ProcessFacts::imageScan(const std::vector<int32_t>&) { return std::nullopt; }
std::optional<fs::path> ProcessFacts::serverDirectory(const fs::path&) { return std::nullopt; }
std::vector<std::string> ProcessFacts::serverProgramNames() { return {"wineserver"}; }

// Unknown, not absent, because nothing was examined.
ProcessFacts::PrefixServer ProcessFacts::prefixServerLock(const fs::path&) { return PrefixServer::unknown; }

// Absent is answered only when the prefix, folder or lock file does not exist, or when the lock is
// free. Any other failure is unknown, so a caller never takes an unreadable state for a stopped
// server.
ProcessFacts::PrefixServer ProcessFacts::serverLockIn(const fs::path& prefix, const std::optional<fs::path>& folder) {
    struct stat info {};
    if (::stat(prefix.c_str(), &info) != 0) return errno == ENOENT ? PrefixServer::absent : PrefixServer::unknown;
    if (!folder) return PrefixServer::unknown;
    // The server makes its folder, then its lock file, and holds a write lock on the file's
    // first byte from then until it exits; a folder or lock file without a server is left
    // behind by one that has ended.
    const FileDescriptor directory(
        retryingOnInterrupt([&] { return ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!directory) return errno == ENOENT ? PrefixServer::absent : PrefixServer::unknown;
    // A folder owned by another user says nothing about this user's server.
    if (::fstat(directory.get(), &info) != 0 || info.st_uid != ::getuid()) return PrefixServer::unknown;
    // Opening relative to the descriptor keeps to the folder just checked, even if its path is
    // renamed meanwhile. O_NONBLOCK keeps the open from waiting should "lock" be a pipe.
    const FileDescriptor lockFile(retryingOnInterrupt([&] {
        return ::openat(directory.get(), "lock", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!lockFile) return errno == ENOENT ? PrefixServer::absent : PrefixServer::unknown;
    if (::fstat(lockFile.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
        return PrefixServer::unknown;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    // F_GETLK takes no lock: it reports one that would conflict, or sets l_type to F_UNLCK when
    // there is none. Locks held by this process itself do not show.
    if (::fcntl(lockFile.get(), F_GETLK, &lock) != 0) return PrefixServer::unknown;
    return lock.l_type == F_UNLCK ? PrefixServer::absent : PrefixServer::running;
}

// Nothing is ruled out here, so each prefix has to be looked at.
bool ProcessFacts::mayRunWineIn(const fs::path&) { return true; }
std::optional<std::vector<int32_t>> ProcessFacts::processesRunningFrom(const fs::path&) { return std::nullopt; }

bool ProcessFacts::isInsideFolder(std::string executable, const fs::path& folder) {
    // The kernel marks an image whose file was removed or replaced since.
    static constexpr std::string_view removed = " (deleted)";
    if (executable.ends_with(removed)) executable.resize(executable.size() - removed.size());
    std::string prefix = folder.string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // The closing slash ends the match at a folder boundary: "/opt/wine" takes in
    // "/opt/wine/bin/wine" but not "/opt/wine-old/bin/wine". The comparison is on text only, so
    // both paths must be written in the same resolved form.
    prefix += '/';
    return executable.size() > prefix.size() && executable.compare(0, prefix.size(), prefix) == 0;
}

// Lists the resolved path first, then, if that file is a script, the wineserver programs it names.
// weakly_canonical accepts a missing file, so the first path need not exist.
std::vector<fs::path> ProcessFacts::serverExecutables(const fs::path& wineserver) {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(wineserver, ec);
    if (ec) return out;
    out.push_back(resolved);

    std::ifstream in(resolved, std::ios::binary);
    char magic[2] = {};
    // A compiled program, or a file that cannot be read, ends here with just its own path.
    if (!in.read(magic, 2) || magic[0] != '#' || magic[1] != '!') return out;
    std::string text(4096, '\0');
    // Reading goes on after "#!". A script shorter than 4096 bytes sets the stream's fail state,
    // but gcount still tells how much arrived.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));

    // Absolute paths the wrapper names, cut at shell punctuation.
    const auto isDelimiter = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '=' || c == ';' ||
               c == '`' || c == '(' || c == ')' || c == '$';
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A slash opens a path only at the start or after a delimiter: "/opt/wine/bin/wineserver"
        // in quotes is taken whole, while the slash in $WINEDIR/bin is passed over.
        if (text[at] != '/' || (at > 0 && !isDelimiter(text[at - 1]))) continue;
        std::size_t end = at;
        while (end < text.size() && !isDelimiter(text[end])) ++end;
        const fs::path candidate(text.substr(at, end - at));
        at = end;
        // Tests the beginning of the name, so "wineserver64" passes too, and the script's
        // interpreter drops out.
        if (candidate.filename().string().rfind("wineserver", 0) != 0) continue;
        const fs::path program = fs::weakly_canonical(candidate, ec);
        if (ec || !fs::is_regular_file(program, ec)) continue;
        // Compared after resolving, so two links to one program give one entry.
        if (std::find(out.begin(), out.end(), program) == out.end()) out.push_back(program);
    }
    return out;
}

// Keeps only the environment lines that mention WINEPREFIX= and leaves the names untouched. The
// count of readers has no effect here.
ProcessFacts::TableScans ProcessFacts::prefixScans(std::size_t) {
    TableScans scans = tableScans(false);
    if (!scans.environments) return scans;
    std::string kept;
    const std::string_view all = *scans.environments;
    for (std::size_t start = 0; start < all.size();) {
        // The min turns "not found" into the end of the text, so a last line without a newline is
        // still read.
        const std::size_t end = std::min(all.find('\n', start), all.size());
        const std::string_view line = all.substr(start, end - start);
        if (line.find("WINEPREFIX=") != std::string_view::npos) {
            kept += line;
            kept += '\n';
        }
        start = end + 1;
    }
    // `all` views the old text, so it may be replaced only once the loop is done.
    scans.environments = std::move(kept);
    return scans;
}

std::shared_ptr<const ProcessFacts::ProcessTable> ProcessFacts::prefixTable(std::size_t readers) {
    return ProcessTable::make(prefixScans(readers));
}

namespace {
// The process id of a line "<pid> <name>" in its plainest form (digits, one space, a name);
// none for any other form, which the questions read for themselves.
std::optional<int32_t> plainPid(std::string_view line) {
    int32_t pid = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    // The error test must come first: an empty line fails in from_chars, and front() is then never
    // called on it. A number too large for int32_t fails there as well.
    if (error != std::errc() || pid <= 0 || end == line.data() || line.front() == '-' || line.front() == '+')
        return std::nullopt;
    const auto at = static_cast<std::size_t>(end - line.data());
    // "421 bash" gives 421, while "421" and "421 " have no name and give none.
    if (at + 1 >= line.size() || line[at] != ' ') return std::nullopt;
    return pid;
}

// Empty lines are skipped, and the pieces passed to visit are views into `text`, usable only while
// it lives.
template <typename Visit> void eachLine(std::string_view text, Visit visit) {
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) visit(text.substr(start, end - start));
        start = end + 1;
    }
}
} // namespace

// Splits the process names into two groups, so that most need no second reading: "421 bash" leaves
// only the pid 421, while "500 wineserver" or an oddly formed line is kept whole. The kept lines
// are views into scans_, which must not change afterwards.
std::shared_ptr<const ProcessFacts::ProcessTable> ProcessFacts::ProcessTable::make(TableScans scans) {
    // Made in place first: the picked lines point into the texts where they finally lie.
    std::shared_ptr<ProcessTable> table(new ProcessTable(std::move(scans)));
    if (const auto& environments = table->scans_.environments)
        eachLine(*environments, [&](std::string_view line) {
            if (line.find("WINEPREFIX=") != std::string_view::npos) table->prefixLines_.push_back(line);
        });
    if (const auto& names = table->scans_.names) {
        // A guess of 16 bytes a line: 8000 bytes of names reserve 500 ids.
        table->plainNamePids_.reserve(names->size() / 16);
        eachLine(*names, [&](std::string_view line) {
            const auto pid = plainPid(line);
            if (pid && !mayRunWine(line)) table->plainNamePids_.push_back(*pid);
            else table->nameLinesToRead_.push_back(line);
        });
        std::sort(table->plainNamePids_.begin(), table->plainNamePids_.end());
    }
    return table;
}

} // namespace kw
