// Process facts from /proc, written in the text forms of ps and lsof.

#include "Platform/ProcessFacts.hpp"

#include "Foundation/Concurrently.hpp"
#include "Foundation/FileDescriptor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string_view>

namespace kw {
namespace {

// Whole contents of a small /proc file; none when it cannot be opened (the process is gone or
// not ours to read). A process's arguments and environment fill every read they can, so there a
// read that comes back short has reached the end (`shortReadEnds`): the scans then read each of
// them in one read, not two. Files of many lines (maps) may come back short before their end.
std::optional<std::string> readProcFile(const std::string& path, bool shortReadEnds = false) {
    const FileDescriptor file(retryingOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!file) return std::nullopt;
    std::string out;
    char buffer[8192];
    for (;;) {
        const ssize_t n = retryingOnInterrupt([&] { return ::read(file.get(), buffer, sizeof buffer); });
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (shortReadEnds && static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    return out;
}

// A process's command line or environment ("cmdline", "environ").
std::optional<std::string> readArgumentFile(const std::string& path) { return readProcFile(path, true); }

std::optional<std::string> readLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// NUL-separated words joined by spaces; line breaks would split a table line, so they become spaces.
std::string joinWords(const std::string& raw) {
    std::string out = raw;
    while (!out.empty() && out.back() == '\0') out.pop_back();
    for (char& c : out)
        if (c == '\0' || c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string firstWord(const std::string& raw) {
    std::string out = raw.substr(0, raw.find('\0'));
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string_view fileNameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The name a process is known by: its command line's first word. Wine rewrites that to the
// Windows program's path once the program runs; under an emulator it cannot (the emulator keeps
// its own arguments: "qemu-i386-static /usr/lib/wine/wine C:\x\steamwebhelper.exe ..."), so there
// the name is the word after the emulator and the Wine loader it runs. A slice of `raw`, its line
// breaks left in.
std::string_view processNameIn(std::string_view raw) {
    std::string_view name = raw.substr(0, raw.find('\0'));
    if (!ProcessFacts::isEmulator(fileNameOf(name))) return name;
    for (std::size_t at = raw.find('\0'); at != std::string_view::npos && at + 1 < raw.size();) {
        const std::size_t end = std::min(raw.find('\0', at + 1), raw.size());
        const std::string_view word = raw.substr(at + 1, end - at - 1);
        if (!word.empty()) name = word;
        if (!word.empty() && !ProcessFacts::isWineLoader(fileNameOf(word))) break;
        at = end < raw.size() ? end : std::string_view::npos;
    }
    return name;
}

std::string processName(const std::string& raw) { return firstWord(std::string(processNameIn(raw))); }

std::string comm(const std::string& dir) {
    std::string name = readProcFile(dir + "/comm").value_or("");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    return name;
}

// The short name of a comm file when it shows the process cannot be Wine nor start it: whole
// (shorter than the kernel's 15-byte cut), no word of it may run Wine (mayRunWine: Wine names its
// programs' processes after their .exe, and its own are wine…), and no shell, which may be
// running Wine's wrapper script. None when only the command line can tell.
std::optional<std::string> nameRulingOutWine(std::string name) {
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    if (name.empty() || name.size() >= 15 || ProcessFacts::mayRunWine(name)) return std::nullopt;
    static const std::set<std::string> shells = {"sh", "bash", "dash", "zsh", "ksh", "env"};
    if (shells.count(name)) return std::nullopt;
    for (char& c : name)
        if (c == '\r') c = ' ';
    return name;
}

// The short name of a process whose executable link could be read (`image`, as the kernel
// gives it) when that image shows it cannot be Wine nor start it: no piece of its path may run
// Wine (Wine's loader, server and preloader are all wine…, and every program Wine runs runs as
// one of them), and it is no shell nor another program that runs a program it is given (Debian's
// wine is a script; env, the dynamic loader and an emulator run what follows them). The name is
// the image's file name. None when only the command line can tell.
std::optional<std::string_view> imageRulingOutWine(std::string_view image) {
    if (image.empty() || image.front() != '/' || ProcessFacts::mayRunWine(image)) return std::nullopt;
    static constexpr std::string_view removed = " (deleted)";
    std::string_view file = image.substr(image.rfind('/') + 1);
    std::string_view bare = file;
    if (bare.ends_with(removed)) bare.remove_suffix(removed.size());
    static constexpr std::string_view runners[] = {"sh", "bash", "dash", "zsh", "ksh", "env", "busybox"};
    if (bare.empty() || std::find(std::begin(runners), std::end(runners), bare) != std::end(runners) ||
        ProcessFacts::isEmulator(bare) || bare.starts_with("ld-linux") || bare.starts_with("ld.so"))
        return std::nullopt;
    return file;
}

// "<pid>/<file>", a path relative to /proc, in a buffer of the caller's.
const char* procEntry(char (&buffer)[48], int32_t pid, std::string_view file) {
    const auto end = std::to_chars(buffer, buffer + 16, pid).ptr;
    *end = '/';
    std::memcpy(end + 1, file.data(), file.size());
    end[1 + file.size()] = '\0';
    return buffer;
}

// The first bytes of /proc/<pid>/<file>, read through the open /proc folder `proc` into `into`;
// how many, or none when the file could not be opened or read (the process has gone).
std::optional<std::size_t> readProcEntry(int proc, int32_t pid, std::string_view file, char* into, std::size_t size) {
    char entry[48];
    const FileDescriptor opened(
        retryingOnInterrupt([&] { return ::openat(proc, procEntry(entry, pid, file), O_RDONLY | O_CLOEXEC); }));
    if (!opened) return std::nullopt;
    const ssize_t read = retryingOnInterrupt([&] { return ::read(opened.get(), into, size); });
    if (read < 0) return std::nullopt;
    return static_cast<std::size_t>(read);
}

// A line's text with its line breaks made spaces: a process's name is its own to choose.
void appendFlat(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    out += text;
    for (std::size_t i = at; i < out.size(); ++i)
        if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
}

void appendPid(std::string& out, int32_t pid) {
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, pid).ptr);
}

// Numeric entries of /proc; none when /proc cannot be read. With `instances`, each entry's inode
// number beside it, as the listing gives it: the kernel numbers a process's entry when it makes
// it, and a later process under the same id gets an entry of its own.
std::optional<std::vector<int32_t>> processIDs(std::vector<uint64_t>* instances = nullptr) {
    DIR* dir = ::opendir("/proc");
    if (!dir) return std::nullopt;
    std::vector<int32_t> pids;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name < '0' || *name > '9') continue;
        // Read for every process on every pass: no locale, no sign, no overflow to mind.
        const char* last = name + std::strlen(name);
        int32_t pid = 0;
        const auto [end, error] = std::from_chars(name, last, pid);
        if (error == std::errc() && end == last && pid > 0) {
            pids.push_back(pid);
            if (instances) instances->push_back(entry->d_ino);
        }
    }
    ::closedir(dir);
    return pids;
}

std::optional<long long> bootTime() {
    const auto stat = readProcFile("/proc/stat");
    if (!stat) return std::nullopt;
    const auto at = stat->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    return std::atoll(stat->c_str() + at + 7);
}

// The process's start in the words of `ps -o lstart`, local time.
std::optional<std::string> startTime(const std::string& dir, long long boot, long ticksPerSecond) {
    const auto stat = readProcFile(dir + "/stat");
    if (!stat) return std::nullopt;
    // The name field may hold spaces and parentheses: count fields after the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::size_t at = close + 1;
    // After ")" come fields 3 (state) onwards; starttime is field 22.
    for (int field = 3; field < 22; ++field) {
        at = stat->find(' ', at + 1);
        if (at == std::string::npos) return std::nullopt;
    }
    const unsigned long long ticks = std::strtoull(stat->c_str() + at + 1, nullptr, 10);
    const std::time_t started = static_cast<std::time_t>(boot + static_cast<long long>(ticks) / ticksPerSecond);
    std::tm local{};
    if (!::localtime_r(&started, &local)) return std::nullopt;
    char text[64];
    if (std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local) == 0) return std::nullopt;
    return std::string(text);
}

// The number of threads the process still has (its task entries).
std::size_t threadCount(const std::string& dir) {
    DIR* tasks = ::opendir((dir + "/task").c_str());
    if (!tasks) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
    return count;
}

// True when the link of a live process names nothing because the process already released
// what it pointed at; other failures (such as no right to look) say nothing.
bool linkIsReleased(const std::string& link) {
    char buffer[16];
    return ::readlink(link.c_str(), buffer, sizeof buffer) < 0 && errno == ENOENT;
}

enum class Kind { running, zombie, kernelThread, gone };

// What a process is now, from its stat line: a zombie has ended, a kernel thread never has
// arguments, anything else runs an image of its own.
Kind kindOfStat(const std::string& stat) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return Kind::gone;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X') return Kind::zombie;
    // Field 9 holds the flags; PF_KTHREAD marks a kernel thread.
    std::size_t at = close + 1;
    for (int field = 3; field < 9; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos) return Kind::running;
    }
    const unsigned long flags = std::strtoul(stat.c_str() + at + 1, nullptr, 10);
    return (flags & 0x00200000UL) ? Kind::kernelThread : Kind::running;
}

Kind kindOf(const std::string& dir) {
    const auto stat = readProcFile(dir + "/stat");
    return stat ? kindOfStat(*stat) : Kind::gone;
}

// The name a stat line gives between its parentheses (the comm file's, but for a line break or
// backslash in it, which the stat line escapes).
std::string nameInStat(const std::string& stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return stat.substr(open + 1, close - open - 1);
}

// The kernel's own threads of this moment, as the children of its thread starter list them:
// kthreadd, pid 2 where this process table is the host's, the parent of every other kernel
// thread. A process of that list that shows no image is a kernel thread and is named by its
// comm file, a lighter read than its stat line, which costs most of a pass over a host's table
// otherwise. The list reads each child's number once at the start of a pass; a program the kernel
// starts for itself (a user-mode helper, run as the kernel's, never the user's) is on it too but
// shows an image until it ends. Empty where pid 2 is no kernel thread (a process table of its own)
// or the list cannot be read: every process is then told by its stat line.
class KernelThreadList {
public:
    explicit KernelThreadList(int proc) {
        char line[1024];
        const auto read = readProcEntry(proc, 2, "stat", line, sizeof line);
        if (!read || *read == 0) return;
        const std::string stat(line, *read);
        if (kindOfStat(stat) != Kind::kernelThread || nameInStat(stat) != "kthreadd") return;
        // The same process table as `proc`, which every pass opens at /proc.
        const auto children = readProcFile("/proc/2/task/2/children");
        if (!children) return;
        const std::string& text = *children;
        for (std::size_t at = 0; at < text.size();) {
            int32_t pid = 0;
            const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), pid);
            if (error == std::errc() && pid > 0) pids_.push_back(pid);
            at = static_cast<std::size_t>(end - text.data()) + 1;
        }
        std::sort(pids_.begin(), pids_.end());
    }

    // The name of `pid` as its stat line gives it when it is on the list; none when it is not,
    // when its name holds what the stat line escapes (a line break or a backslash) or when its
    // comm file could not be read: its stat line tells then.
    std::optional<std::string> nameOf(int proc, int32_t pid) const {
        if (!std::binary_search(pids_.begin(), pids_.end(), pid)) return std::nullopt;
        char comm[256];
        const auto read = readProcEntry(proc, pid, "comm", comm, sizeof comm);
        if (!read || *read == 0 || *read == sizeof comm) return std::nullopt;
        std::string_view name(comm, *read);
        if (name.back() == '\n') name.remove_suffix(1);
        if (name.empty() || name.find_first_of("\n\\") != std::string_view::npos) return std::nullopt;
        return std::string(name);
    }

private:
    std::vector<int32_t> pids_;
};

// Where the facts of a process can be read. When its main thread has ended while other threads
// live (a Wine program shutting down does this for about half a second), the main thread's
// cmdline, environ, cwd and exe can no longer be read; those of any live thread can, and they are
// the process's own, since its threads share them. The process's own folder otherwise.
std::string liveThreadDir(const std::string& dir) {
    if (kindOf(dir) != Kind::zombie) return dir;
    DIR* tasks = ::opendir((dir + "/task").c_str());
    if (!tasks) return dir;
    std::string found = dir;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string task = dir + "/task/" + entry->d_name;
        if (kindOf(task) == Kind::running) {
            found = task;
            break;
        }
    }
    ::closedir(tasks);
    return found;
}

// The process's arguments and environment, read together; none when it is gone. The
// environment is none when it may not be read (another user's process, or no ptrace right).
struct Snapshot {
    std::string command;
    std::optional<std::string> environment;
    // An exec between two images shows an empty but readable environment for a moment.
    bool inTransition() const {
        return (command.empty() && (!environment || environment->empty())) ||
               (!command.empty() && environment && environment->empty());
    }
};

// The same, the process's command line being `cmdline`, just read.
Snapshot readCommandAndEnvironment(const std::string& dir, std::string cmdline) {
    if (cmdline.empty()) {
        if (const std::string live = liveThreadDir(dir); live != dir)
            if (auto threadCommand = readArgumentFile(live + "/cmdline"); threadCommand && !threadCommand->empty())
                return Snapshot{std::move(*threadCommand), readArgumentFile(live + "/environ")};
    }
    return Snapshot{std::move(cmdline), readArgumentFile(dir + "/environ")};
}

std::optional<Snapshot> readCommandAndEnvironment(const std::string& dir) {
    auto cmdline = readArgumentFile(dir + "/cmdline");
    if (!cmdline) return std::nullopt;
    return readCommandAndEnvironment(dir, std::move(*cmdline));
}

// The environment-scan line of one process (without its line break) whose command line was just
// read as `cmdline`; none when it is gone. Without `readEnvironment`, the command line alone.
std::optional<std::string> environmentLine(int32_t pid, const std::string& dir, std::string cmdline,
                                           bool readEnvironment) {
    std::optional<Snapshot> snapshot;
    if (!readEnvironment) {
        snapshot = Snapshot{std::move(cmdline), std::nullopt};
    } else {
        snapshot = readCommandAndEnvironment(dir, std::move(cmdline));
        if (snapshot->inTransition()) {
            const Kind kind = kindOf(dir);
            if (kind == Kind::gone) return std::nullopt;
            if (kind == Kind::running) {
                // Between the two images of an exec (a few hundred microseconds) a process
                // shows neither arguments nor environment; read then, a Wine program would
                // pass for one without WINEPREFIX. Look again until it shows them. One that
                // still shows nothing after 50 ms really has none. An empty environment next
                // to arguments is looked at briefly too, then taken as the process's own.
                for (int attempt = 0; attempt < 200 && snapshot && snapshot->inTransition(); ++attempt) {
                    ::usleep(250);
                    snapshot = readCommandAndEnvironment(dir);
                    if (attempt == 4 && snapshot && !snapshot->command.empty()) break;
                }
                if (!snapshot) return std::nullopt;
            }
        }
    }
    std::string command = joinWords(snapshot->command);
    if (command.empty()) command = "[" + comm(dir) + "]";
    std::string line = std::to_string(pid);
    line += ' ';
    line += command;
    if (snapshot->environment && !snapshot->environment->empty()) {
        line += ' ';
        line += joinWords(*snapshot->environment);
    }
    return line;
}


// True when /proc/<pid> belongs to the current user: the facts of other users' processes are
// neither readable in full nor evidence of anything of ours.
bool ownProcess(const std::string& dir) {
    struct stat info {};
    return ::stat(dir.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// Field `number` (1-based, as proc(5) counts) of a stat line; none when the line is short.
std::optional<unsigned long long> statField(const std::string& stat, int number) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::size_t at = close + 1;
    for (int field = 3; field < number; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos) return std::nullopt;
    }
    return std::strtoull(stat.c_str() + at + 1, nullptr, 10);
}

struct UnixSocketState {
    uint64_t peer = 0;
    std::string name;
    bool listening = false;
};

// Every Unix-domain socket of the host with its peer, bound name and state, from one sock_diag
// dump; none when the kernel cannot be asked.
std::optional<std::map<uint64_t, UnixSocketState>> unixSocketTable() {
    const FileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink) return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0U;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    std::map<uint64_t, UnixSocketState> table;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t received = retryingOnInterrupt([&] { return ::recv(netlink.get(), buffer, sizeof buffer, 0); });
        if (received <= 0) return std::nullopt;
        auto length = static_cast<unsigned>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) return table;
            if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
            const auto* answer = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            UnixSocketState state;
            state.listening = answer->udiag_state == 10; // TCP_LISTEN
            auto attributesLength = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *answer));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(answer) + 1);
                 RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
                const auto* data = static_cast<const char*>(RTA_DATA(attribute));
                const auto size = RTA_PAYLOAD(attribute);
                if (attribute->rta_type == UNIX_DIAG_PEER && size >= sizeof(uint32_t)) {
                    uint32_t peer = 0;
                    std::memcpy(&peer, data, sizeof peer);
                    state.peer = peer;
                } else if (attribute->rta_type == UNIX_DIAG_NAME && size > 0 && data[0] != '\0') {
                    // An abstract name (leading NUL) is no path; a path name ends at its first NUL.
                    state.name.assign(data, strnlen(data, size));
                }
            }
            table[answer->udiag_ino] = std::move(state);
        }
    }
}

class LinuxProcessFacts final : public ProcessFacts {
public:
    std::optional<std::string> environmentScan() override { return scanTable(true, false, false).environments; }

    std::optional<std::string> nameScan() override { return scanTable(false, true, false).names; }

    TableScans tableScans(bool winePrograms) override { return scanTable(true, true, winePrograms); }

    TableScans wineProgramScans(PassMemo& memo) override { return scanTable(true, true, true, &memo); }

    std::optional<std::string> sessionScan() override {
        const auto pids = processIDs();
        const auto boot = bootTime();
        const long ticks = ::sysconf(_SC_CLK_TCK);
        if (!pids || !boot || ticks <= 0) return std::nullopt;
        std::string out;
        for (const int32_t pid : *pids) {
            const std::string dir = "/proc/" + std::to_string(pid);
            const auto started = startTime(dir, *boot, ticks);
            if (!started) continue;
            std::string executable = readLink(dir + "/exe").value_or("");
            if (executable.empty()) executable = comm(dir);
            for (char& c : executable)
                if (c == '\n' || c == '\r') c = ' ';
            out += std::to_string(pid) + ' ' + *started + ' ' + executable + '\n';
        }
        return out;
    }

    std::optional<std::vector<int32_t>> processesRunningFrom(const std::filesystem::path& folder) override {
        std::error_code error;
        const auto real = std::filesystem::weakly_canonical(folder, error);
        const auto pids = processIDs();
        if (error || !pids) return std::nullopt;
        std::vector<int32_t> out;
        for (const int32_t pid : *pids) {
            const std::string dir = "/proc/" + std::to_string(pid);
            auto exe = readLink(dir + "/exe");
            if (!exe)
                if (const std::string live = liveThreadDir(dir); live != dir) exe = readLink(live + "/exe");
            if (exe && isInsideFolder(*exe, real)) out.push_back(pid);
        }
        return out;
    }

    std::optional<std::string> openFileScan(const std::vector<int32_t>& pids) override {
        std::string out;
        for (const int32_t pid : pids) {
            const std::string dir = "/proc/" + std::to_string(pid);
            auto cwd = readLink(dir + "/cwd");
            auto exe = readLink(dir + "/exe");
            if (!cwd && !exe) {
                if (const std::string live = liveThreadDir(dir); live != dir) {
                    cwd = readLink(live + "/cwd");
                    exe = readLink(live + "/exe");
                }
            }
            if (!cwd && !exe) continue;
            out += 'p' + std::to_string(pid) + '\n';
            if (cwd) out += 'n' + *cwd + '\n';
            if (exe) out += 'n' + *exe + '\n';
        }
        return out;
    }

    bool hasPrefixServer(const std::filesystem::path& prefix) override {
        const auto pids = processIDs();
        return pids && prefixServerAmong(prefix, *pids);
    }

    bool hasPrefixServerAmong(const std::filesystem::path& prefix, const std::vector<int32_t>& pids) override {
        return prefixServerAmong(prefix, pids);
    }

    static bool prefixServerAmong(const std::filesystem::path& prefix, const std::vector<int32_t>& pids) {
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0) return false;
        char name[64];
        std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                      static_cast<unsigned long long>(info.st_ino));
        const std::string suffix = std::string("/") + name;
        // Debian's Wine keeps each prefix's server folder in a private "wine-XXXXXX" folder of
        // the temporary folder, named in the prefix's "wineserver" file. When that name cannot be
        // read, any such folder counts: the check fails closed.
        std::string ownFolder;
        bool anyDebianFolder = false;
        const std::string nameFile = (prefix / "wineserver").string();
        struct stat nameInfo {};
        if (::lstat(nameFile.c_str(), &nameInfo) == 0) {
            ownFolder = readProcFile(nameFile).value_or("");
            while (!ownFolder.empty() && (ownFolder.back() == '\n' || ownFolder.back() == '\0')) ownFolder.pop_back();
            ownFolder = std::filesystem::path(ownFolder).filename().string();
            if (ownFolder.rfind("wine-", 0) != 0) {
                ownFolder.clear();
                anyDebianFolder = true;
            }
        }
        // While it writes the prefix's registry files (every half minute or so, once anything
        // changed) the server stands in the prefix itself rather than in its own folder: there it is
        // told by its image.
        const auto writesTheRegistry = [&](const std::string& dir) {
            struct stat at {};
            if (::stat((dir + "/cwd").c_str(), &at) != 0 || at.st_dev != info.st_dev || at.st_ino != info.st_ino)
                return false;
            const auto image = readLink(dir + "/exe");
            return image && std::filesystem::path(*image).filename().string().rfind("wineserver", 0) == 0;
        };
        for (const int32_t pid : pids) {
            const std::string dir = "/proc/" + std::to_string(pid);
            const auto cwd = readLink(dir + "/cwd");
            if (!cwd) continue;
            if (cwd->size() <= suffix.size() || cwd->compare(cwd->size() - suffix.size(), suffix.size(), suffix) != 0) {
                if (writesTheRegistry(dir)) return true;
                continue;
            }
            // The server folder lives in Wine's own folder: ".wine-<uid>" upstream, or on Debian the
            // "wine-XXXXXX" folder the prefix names in its "wineserver" file. Another prefix's server
            // whose (since deleted) prefix had this inode stands in a folder of another name.
            const std::string parent = std::filesystem::path(*cwd).parent_path().filename().string();
            if (parent.rfind(".wine-", 0) == 0 || (!ownFolder.empty() && parent == ownFolder) ||
                (anyDebianFolder && parent.rfind("wine-", 0) == 0))
                return true;
        }
        return false;
    }


    std::optional<std::string> argumentBlock(int32_t pid) override {
        const std::string dir = "/proc/" + std::to_string(pid);
        if (pid < 1 || !ownProcess(dir)) return std::nullopt;
        const auto snapshot = readCommandAndEnvironment(dir);
        const auto executable = readLink(liveThreadDir(dir) + "/exe");
        if (!snapshot || !snapshot->environment || !executable) return std::nullopt;
        std::string arguments = snapshot->command;
        if (!arguments.empty() && arguments.back() != '\0') arguments += '\0';
        std::string environment = *snapshot->environment;
        if (!environment.empty() && environment.back() != '\0') environment += '\0';
        const auto count = static_cast<uint32_t>(std::count(arguments.begin(), arguments.end(), '\0'));
        std::string block;
        for (int shift = 0; shift < 32; shift += 8) block += static_cast<char>((count >> shift) & 0xff);
        block += *executable;
        block += '\0';
        block += arguments;
        block += environment;
        block += '\0';
        return block;
    }

    std::optional<ProcessStart> startIdentity(int32_t pid) override {
        const std::string dir = "/proc/" + std::to_string(pid);
        const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        if (pid < 0 || ticksPerSecond <= 0 || !ownProcess(dir)) return std::nullopt;
        const auto stat = readProcFile(dir + "/stat");
        const auto ticks = stat ? statField(*stat, 22) : std::nullopt;
        if (!ticks) return std::nullopt;
        const auto hz = static_cast<unsigned long long>(ticksPerSecond);
        return ProcessStart{pid, *ticks / hz, (*ticks % hz) * 1'000'000ULL / hz};
    }

    std::optional<std::filesystem::path> currentFolder(int32_t pid) override { return ownLink(pid, "cwd"); }
    std::optional<std::filesystem::path> executablePath(int32_t pid) override { return ownLink(pid, "exe"); }

    std::optional<std::vector<UnixSocket>> unixSockets(int32_t pid) override {
        const std::string dir = "/proc/" + std::to_string(pid);
        if (pid < 1 || !ownProcess(dir)) return std::nullopt;
        DIR* fds = ::opendir((dir + "/fd").c_str());
        if (!fds) return std::nullopt;
        std::vector<std::pair<int32_t, uint64_t>> held;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const auto target = readLink(dir + "/fd/" + entry->d_name);
            if (!target || target->rfind("socket:[", 0) != 0) continue;
            held.emplace_back(std::atoi(entry->d_name), std::strtoull(target->c_str() + 8, nullptr, 10));
        }
        ::closedir(fds);
        std::vector<UnixSocket> sockets;
        if (held.empty()) return sockets;
        const auto table = unixSocketTable();
        if (!table) return std::nullopt;
        for (const auto& [descriptor, inode] : held) {
            const auto found = table->find(inode);
            if (found == table->end()) continue; // another family
            const auto& state = found->second;
            sockets.push_back({descriptor, inode, inode, state.peer, state.peer, state.name, state.listening});
        }
        return sockets;
    }

    std::optional<std::string> imageScan(const std::vector<int32_t>& pids) override {
        std::string out;
        for (const int32_t pid : pids) {
            const auto maps = readProcFile("/proc/" + std::to_string(pid) + "/maps");
            if (!maps) continue;
            std::set<std::string> seen;
            std::string block = 'p' + std::to_string(pid) + '\n';
            std::size_t start = 0;
            while (start < maps->size()) {
                std::size_t end = maps->find('\n', start);
                if (end == std::string::npos) end = maps->size();
                const std::string line = maps->substr(start, end - start);
                start = end + 1;
                // The path is the sixth field and the only one that begins with "/".
                const auto slash = line.find(" /");
                if (slash == std::string::npos) continue;
                const std::string path = line.substr(slash + 1);
                if (seen.insert(path).second) block += 'n' + path + '\n';
            }
            out += block;
        }
        return out;
    }

    std::optional<std::filesystem::path> serverDirectory(const std::filesystem::path& prefix) override {
        bool certain = true;
        return serverFolder(prefix, certain);
    }

    PrefixServer prefixServerLock(const std::filesystem::path& prefix) override {
        bool certain = true;
        const auto folder = serverFolder(prefix, certain);
        return serverLockIn(prefix, certain ? folder : std::nullopt);
    }

    // The server folder of the prefix. Where the answer is upstream Wine's folder only because
    // Debian's name of the folder is not known, `certain` is cleared: the prefix's name file
    // cannot be read or names no private folder, or the folder it names is not found here (a
    // server started with another TMPDIR keeps it there).
    static std::optional<std::filesystem::path> serverFolder(const std::filesystem::path& prefix, bool& certain) {
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return std::nullopt;
        char name[64];
        std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                      static_cast<unsigned long long>(info.st_ino));
        // Debian's Wine names its private folder of the temporary folder ("wine-XXXXXX") in the
        // prefix's "wineserver" file; upstream Wine writes none and uses /tmp/.wine-<uid>.
        const std::string nameFile = (prefix / "wineserver").string();
        const auto recorded = readProcFile(nameFile);
        struct stat nameInfo {};
        if (recorded || ::lstat(nameFile.c_str(), &nameInfo) == 0) certain = false;
        std::string folder = recorded.value_or("");
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\0')) folder.pop_back();
        const std::filesystem::path named(folder);
        if (named.filename().string().rfind("wine-", 0) == 0) {
            certain = true;
            if (named.is_absolute()) return named / name;
            std::vector<std::filesystem::path> temporary;
            if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir == '/') temporary.emplace_back(tmpdir);
            temporary.emplace_back("/tmp");
            for (const auto& base : temporary) {
                struct stat folderInfo {};
                const auto candidate = base / named.filename();
                if (::stat(candidate.c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode)) return candidate / name;
            }
            certain = false;
        }
        return std::filesystem::path("/tmp") / (".wine-" + std::to_string(::getuid())) / name;
    }

    std::vector<std::string> serverProgramNames() override { return {"wineserver", "wineserver64"}; }

    bool hasExited(int32_t pid) override {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        const std::string dir = "/proc/" + std::to_string(pid);
        switch (kindOf(dir)) {
        case Kind::gone:
            return true; // reaped since the signal test
        case Kind::zombie: {
            // A zombie has ended: it runs nothing and holds no folder, it only waits to be
            // reaped. A main thread that ended before its other threads shows as one too; the
            // process then runs as long as a live thread still holds its folder or image.
            if (threadCount(dir) <= 1) return true;
            const std::string live = liveThreadDir(dir);
            if (live == dir) return false;
            return linkIsReleased(live + "/cwd") && linkIsReleased(live + "/exe");
        }
        case Kind::kernelThread:
            return false;
        case Kind::running:
            break;
        }
        // A process on its way out has already let go of its files, its folder and its image
        // (in that order), so the open-file scan finds neither; it runs nothing any more.
        return linkIsReleased(dir + "/cwd") && linkIsReleased(dir + "/exe");
    }

private:
    static std::optional<std::filesystem::path> ownLink(int32_t pid, const char* which);

    // One pass over the table, each process's command line read once for both scans. A `memo`
    // (Wine programs only) answers for the processes it trusts as ruled out and learns the rest.
    static TableScans scanTable(bool environments, bool names, bool winePrograms, PassMemo* memo = nullptr) {
        if (!winePrograms) memo = nullptr;
        std::vector<uint64_t> instances;
        const auto pids = processIDs(memo ? &instances : nullptr);
        if (!pids) return {};
        // Each process's first look goes through one descriptor of /proc: no walk from "/" and no
        // path built in memory for a process that turns out not to be Wine's.
        const FileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (winePrograms && !proc) return {};
        std::string environmentText;
        std::string nameText;
        // Room for a typical table at once: a text grown line by line is copied again and again.
        if (environments) environmentText.reserve(pids->size() * (winePrograms ? 64 : 4096));
        if (names) nameText.reserve(pids->size() * 32);
        const auto ruledOut = [&](int32_t pid, std::string_view name) {
            if (names) {
                appendPid(nameText, pid);
                nameText += ' ';
                appendFlat(nameText, name);
                nameText += '\n';
            }
            if (environments) {
                appendPid(environmentText, pid);
                environmentText += " [";
                appendFlat(environmentText, name);
                environmentText += "]\n";
            }
        };
        std::string stat; // one buffer for the stat lines of every kernel thread
        std::optional<KernelThreadList> kernelThreads;
        if (winePrograms) kernelThreads.emplace(proc.get());
        std::optional<PassMemo::Pass> pass;
        if (memo) pass.emplace(*memo);
        for (std::size_t index = 0; index < pids->size(); ++index) {
            const int32_t pid = (*pids)[index];
            if (winePrograms) {
                const uint64_t instance = pass ? instances[index] : 0;
                if (pass)
                    if (const auto name = pass->trustedName(pid, instance)) {
                        ruledOut(pid, *name);
                        continue;
                    }
                // Ruled out at this look, as the memo learns it.
                const auto ruledOutNow = [&](std::string_view name) {
                    ruledOut(pid, name);
                    if (pass) pass->ruledOut(pid, instance, name);
                };
                // The image first: one call, no look into the process's memory, and for most
                // processes it already rules Wine out. Read afresh on every pass that has no
                // trusted verdict of a memo's, as a process may exec into Wine at any time. Where
                // it cannot be read (another user's process, a kernel thread, a main thread that
                // ended before the others), the short name.
                char entry[48];
                char image[4096];
                const ssize_t length = ::readlinkat(proc.get(), procEntry(entry, pid, "exe"), image, sizeof image);
                if (length > 0 && static_cast<std::size_t>(length) < sizeof image) {
                    if (const auto name = imageRulingOutWine(std::string_view(image, static_cast<std::size_t>(length)))) {
                        ruledOutNow(*name);
                        continue;
                    }
                } else if (length < 0 && errno == ENOENT) {
                    // No image: a kernel thread, which never runs Wine and whose stat line names
                    // it as the full pass does, or a process that ended or is ending, read in full.
                    if (const auto name = kernelThreads->nameOf(proc.get(), pid)) {
                        ruledOutNow(*name);
                        continue;
                    }
                    char line[1024];
                    const auto read = readProcEntry(proc.get(), pid, "stat", line, sizeof line);
                    if (!read || *read == 0) continue; // exited since the listing
                    stat.assign(line, *read);
                    if (kindOfStat(stat) == Kind::kernelThread) {
                        ruledOutNow(nameInStat(stat));
                        continue;
                    }
                } else if (length < 0 && errno != EACCES && errno != EPERM) {
                    continue; // exited since the listing
                } else if (length < 0) {
                    char comm[64];
                    const auto read = readProcEntry(proc.get(), pid, "comm", comm, sizeof comm);
                    if (!read) continue; // exited since the listing
                    if (const auto name = nameRulingOutWine(std::string(comm, *read))) {
                        ruledOutNow(*name);
                        continue;
                    }
                }
            }
            const std::string dir = "/proc/" + std::to_string(pid);
            auto cmdline = readArgumentFile(dir + "/cmdline");
            if (!cmdline) continue; // exited since the listing
            // A kernel thread never has arguments nor an environment; its stat line names it.
            std::optional<std::string> kernelThread;
            if (cmdline->empty())
                if (const auto stat = readProcFile(dir + "/stat"); stat && kindOfStat(*stat) == Kind::kernelThread)
                    kernelThread = nameInStat(*stat);
            if (names) {
                std::string name = kernelThread ? *kernelThread : processName(*cmdline);
                if (name.empty()) name = comm(dir);
                if (!name.empty()) nameText += std::to_string(pid) + ' ' + name + '\n';
            }
            if (environments && kernelThread) {
                environmentText += std::to_string(pid) + " [" + *kernelThread + "]\n";
            } else if (environments) {
                const bool readEnvironment = !winePrograms || cmdline->empty() || mayRunWine(*cmdline);
                if (auto line = environmentLine(pid, dir, std::move(*cmdline), readEnvironment)) {
                    environmentText += *line;
                    environmentText += '\n';
                }
            }
        }
        TableScans scans;
        if (environments) scans.environments = std::move(environmentText);
        if (names) scans.names = std::move(nameText);
        return scans;
    }

public:
    TableScans prefixScans(std::size_t readers) override {
        const auto pids = processIDs();
        if (!pids) return {};
        const FileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!proc) return {};
        // Slices of the table in ascending order, handed to the readers as they come free (a
        // process with a large environment costs more than a kernel thread), their texts joined
        // in order: the same texts as one reader's.
        const std::size_t slices = readers <= 1 ? 1 : std::clamp<std::size_t>(pids->size() / 16, 1, readers * 4);
        std::vector<TableText> texts(slices);
        std::mutex spareMutex;
        std::vector<std::unique_ptr<ArgumentReaders>> spare; // one pair per thread at most, kept for the pass
        const KernelThreadList kernelThreads(proc.get());
        forEachConcurrently(slices, readers, [&](std::size_t slice) {
            std::unique_ptr<ArgumentReaders> reading;
            {
                const std::lock_guard lock(spareMutex);
                if (!spare.empty()) {
                    reading = std::move(spare.back());
                    spare.pop_back();
                }
            }
            if (!reading) reading = std::make_unique<ArgumentReaders>();
            const std::size_t first = pids->size() * slice / slices, last = pids->size() * (slice + 1) / slices;
            readPrefixSlice(proc.get(), std::span(pids->data() + first, last - first), kernelThreads, *reading,
                            texts[slice]);
            const std::lock_guard lock(spareMutex);
            spare.push_back(std::move(reading));
        });
        if (slices == 1) return TableScans{std::move(texts[0].environments), std::move(texts[0].names)};
        TableScans scans{std::string(), std::string()};
        std::size_t environmentSize = 0, nameSize = 0;
        for (const auto& text : texts) {
            environmentSize += text.environments.size();
            nameSize += text.names.size();
        }
        scans.environments->reserve(environmentSize);
        scans.names->reserve(nameSize);
        for (const auto& text : texts) {
            *scans.environments += text.environments;
            *scans.names += text.names;
        }
        return scans;
    }

private:
    class ArgumentReader;
    struct ArgumentReaders;
    struct TableText {
        std::string environments;
        std::string names;
    };

    static void readPrefixSlice(int proc, std::span<const int32_t> pids, const KernelThreadList& kernelThreads,
                                ArgumentReaders& readers, TableText& text) {
        static constexpr std::string_view marker = "WINEPREFIX=";
        const auto holdsMarker = [](std::string_view text) { return text.find(marker) != std::string_view::npos; };
        std::string& environmentText = text.environments;
        std::string& nameText = text.names;
        nameText.reserve(pids.size() * 32);
        ArgumentReader& command = readers.command;
        ArgumentReader& environment = readers.environment;
        // A kernel thread has no arguments nor environment; its stat line names it.
        const auto kernelThread = [&](int32_t pid, const std::string& stat) {
            if (kindOfStat(stat) != Kind::kernelThread) return false;
            const std::string name = nameInStat(stat);
            if (!name.empty()) nameText += std::to_string(pid) + ' ' + name + '\n';
            if (holdsMarker(name)) environmentText += std::to_string(pid) + " [" + name + "]\n";
            return true;
        };
        for (const int32_t pid : pids) {
            // Kernel threads are most of a desktop's table: one without an image is known by its
            // stat line alone, without opening its arguments. A process of ours or another user's
            // shows an image or refuses to, and is read below, as is one that has none because it
            // is ending.
            char entry[48];
            char image[8];
            if (::readlinkat(proc, procEntry(entry, pid, "exe"), image, sizeof image) < 0 && errno == ENOENT) {
                if (const auto name = kernelThreads.nameOf(proc, pid)) {
                    nameText += std::to_string(pid) + ' ' + *name + '\n';
                    if (holdsMarker(*name)) environmentText += std::to_string(pid) + " [" + *name + "]\n";
                    continue;
                }
                char line[1024];
                const auto read = readProcEntry(proc, pid, "stat", line, sizeof line);
                if (!read || *read == 0) continue; // exited since the listing
                if (kernelThread(pid, std::string(line, *read))) continue;
            }
            const auto arguments = command.read(proc, pid, "cmdline");
            if (!arguments) continue; // exited since the listing
            if (arguments->empty()) {
                // A kernel thread, or a process ending or between two images, read as the full
                // pass reads it.
                char line[1024];
                const auto read = readProcEntry(proc, pid, "stat", line, sizeof line);
                if (kernelThread(pid, read ? std::string(line, *read) : std::string())) continue;
                appendFullLines(pid, {}, marker, nameText, environmentText);
                continue;
            }
            const auto variables = environment.read(proc, pid, "environ");
            if (variables && variables->empty()) {
                // Between two images of an exec: the full pass looks again until it shows them.
                appendFullLines(pid, std::string(*arguments), marker, nameText, environmentText);
                continue;
            }
            const std::string_view name = processNameIn(*arguments);
            if (!name.empty()) {
                appendPid(nameText, pid);
                nameText += ' ';
                appendFlat(nameText, name);
                nameText += '\n';
            } else if (const std::string named = comm("/proc/" + std::to_string(pid)); !named.empty()) {
                nameText += std::to_string(pid) + ' ' + named + '\n';
            }
            // The environment of another user's process cannot be read: its command line alone.
            if (!holdsMarker(*arguments) && !(variables && holdsMarker(*variables))) continue;
            std::string joined = joinWords(std::string(*arguments));
            if (joined.empty()) joined = "[" + comm("/proc/" + std::to_string(pid)) + "]";
            appendPid(environmentText, pid);
            environmentText += ' ';
            environmentText += joined;
            if (variables) {
                environmentText += ' ';
                environmentText += joinWords(std::string(*variables));
            }
            environmentText += '\n';
        }
    }

    // A process's command line or environment read whole through the open /proc, in one read
    // where the buffer holds it (the kernel fills every read it can), into a buffer kept from one
    // process to the next.
    class ArgumentReader {
    public:
        std::optional<std::string_view> read(int proc, int32_t pid, std::string_view file) {
            char entry[48];
            const FileDescriptor opened(
                retryingOnInterrupt([&] { return ::openat(proc, procEntry(entry, pid, file), O_RDONLY | O_CLOEXEC); }));
            if (!opened) return std::nullopt;
            std::size_t used = 0;
            for (;;) {
                if (used == size_) {
                    auto larger = std::make_unique_for_overwrite<char[]>(size_ * 2);
                    std::memcpy(larger.get(), buffer_.get(), used);
                    buffer_ = std::move(larger);
                    size_ *= 2;
                }
                const ssize_t n =
                    retryingOnInterrupt([&] { return ::read(opened.get(), buffer_.get() + used, size_ - used); });
                if (n < 0) return std::nullopt;
                used += static_cast<std::size_t>(n);
                if (n == 0 || used < size_) break;
            }
            return std::string_view(buffer_.get(), used);
        }

    private:
        // Left unfilled: a reader started for one check touches only the pages its reads fill.
        std::size_t size_ = 64 * 1024;
        std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(size_);
    };

    // One buffer each for a reader's arguments and environments, grown only for a larger one.
    struct ArgumentReaders {
        ArgumentReader command;
        ArgumentReader environment;
    };

    // The lines of the full pass for one process whose command line was just read, the
    // environment line kept only when it holds `marker`.
    static void appendFullLines(int32_t pid, std::string cmdline, std::string_view marker, std::string& nameText,
                                std::string& environmentText) {
        const std::string dir = "/proc/" + std::to_string(pid);
        std::string name = processName(cmdline);
        if (name.empty()) name = comm(dir);
        if (!name.empty()) nameText += std::to_string(pid) + ' ' + name + '\n';
        const auto line = environmentLine(pid, dir, std::move(cmdline), true);
        if (line && line->find(marker) != std::string::npos) {
            environmentText += *line;
            environmentText += '\n';
        }
    }
};

} // namespace

std::optional<std::filesystem::path> LinuxProcessFacts::ownLink(int32_t pid, const char* which) {
    const std::string dir = "/proc/" + std::to_string(pid);
    if (pid < 1 || !ownProcess(dir)) return std::nullopt;
    auto target = readLink(dir + "/" + which);
    if (!target) target = readLink(liveThreadDir(dir) + "/" + which);
    if (!target || target->empty() || target->front() != '/') return std::nullopt;
    return std::filesystem::path(*target);
}

ProcessFacts& ProcessFacts::system() {
    static LinuxProcessFacts facts;
    return facts;
}

} // namespace kw
