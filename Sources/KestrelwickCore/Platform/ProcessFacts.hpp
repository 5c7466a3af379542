#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// A process's start, which tells it apart from a later process under the same id.
struct ProcessStart {
    int32_t pid = 0;
    uint64_t seconds = 0;      // since an epoch of the platform's choosing (boot on Linux)
    uint64_t microseconds = 0; // the rest
    bool operator==(const ProcessStart&) const = default;
};

// One Unix-domain socket a process holds. The handles are the kernel's: on Linux the socket's
// inode stands for both the socket and its control block, and the peer is named by its inode.
struct UnixSocket {
    int32_t descriptor = -1;
    uint64_t socket = 0;
    uint64_t pcb = 0;
    uint64_t peerSocket = 0; // 0: no peer
    uint64_t peerPCB = 0;
    std::string boundAddress; // "" when unbound or unreadable
    bool accepting = false;   // a listening socket
    bool operator==(const UnixSocket&) const = default;
};

// What the in-use check needs to know about the running processes, delivered in the text forms
// of the process-table tools so that one set of parsers reads them on every platform. Each
// call reads a fresh table; none when it cannot be read (callers then fail closed).
// Implementations are safe to use from any thread.
class ProcessFacts {
public:
    virtual ~ProcessFacts() = default;

    // One line per process: "<pid> <command line> <NAME=value ...>", the command line followed
    // by the process's environment (as `ps eww -axo pid=,command=` prints it). A process whose
    // environment cannot be read shows its command line only.
    virtual std::optional<std::string> environmentScan() = 0;

    // One line per process: "<pid> <name>", the name being the program as the process names
    // itself (a Windows program shows its Windows path; one whose loader runs under a user-mode
    // emulator, which keeps the emulator's command line, is named by the program the loader runs).
    virtual std::optional<std::string> nameScan() = 0;

    // The environment and name scans of one pass over the table, each in its own call's form.
    // With `winePrograms`, only a process whose command line may run Wine (mayRunWine) or
    // cannot be read shows its environment; any other shows its command line alone, as one
    // whose environment cannot be read. Where the process's executable already rules Wine out
    // (no piece of its path may run Wine, and it is no shell nor env), or, when the executable
    // cannot be read, its whole short name does, its command line is not read either: both
    // scans show the executable's file name or that short name ("<pid> <name>",
    // "<pid> [<name>]"), so the pass costs one call for each process that is not Wine's. Nothing
    // is kept from one pass to the next: a process that has since become Wine is read in full
    // (wineProgramScans keeps some, for a question asked over and over).
    // That answers questions about Wine programs (which runs, with which WINEPREFIX) at a
    // fraction of the reads, but not whether some other program carries a bottle's WINEPREFIX.
    // None for a table that cannot be read.
    struct TableScans {
        std::optional<std::string> environments;
        std::optional<std::string> names;
    };
    virtual TableScans tableScans(bool winePrograms);

    // What a question asked over and over (the status poll, every few seconds) keeps from one
    // Wine programs' pass to the next, so that a process already ruled out is not looked at again
    // on every pass. A process is known by its id and its instance, a number the platform's
    // listing gives each process that a later process under the same id does not share (on Linux
    // the inode number of its /proc entry; 0 for none, never kept). A verdict is trusted only once
    // two passes in a row saw the same instance ruled out under the same name: a child between
    // its fork and its exec shows its parent's image for a moment. A trusted process is still read
    // again once every `rereadEvery` passes, the processes spread over them by id, so one that
    // has since exec'd into Wine is seen within that many passes. A process no longer listed is
    // forgotten. Only a question that asks again and again owns one; every check someone waits on
    // reads afresh (tableScans). Safe to share between threads; the passes that use it run one at
    // a time.
    class PassMemo {
    public:
        static constexpr uint32_t rereadEvery = 4;

        PassMemo() = default;
        PassMemo(const PassMemo&) = delete;
        PassMemo& operator=(const PassMemo&) = delete;

        // Whether the memo trusts this process instance as ruled out (whether or not it is due
        // to be read again at the next pass); for tests.
        bool trusts(int32_t pid, uint64_t instance) const;

    private:
        struct Entry {
            int32_t pid = 0;
            uint32_t looks = 0; // passes in a row that ruled this instance out under `name`, at most 2
            uint64_t instance = 0;
            std::string name;
        };
        // The entry of this process instance at or after `from`, the index where the search
        // ended left in `from`: the listings come in ascending order, so one pass walks the
        // entries once.
        const Entry* find(int32_t pid, uint64_t instance, std::size_t& from) const;

        std::vector<Entry> entries_; // ascending by id
        uint64_t passes_ = 0;
        mutable std::mutex mutex_;

    public:
        // One pass's use of the memo, which it holds for as long as it lives; what the pass saw
        // replaces what the memo held when it ends.
        class Pass {
        public:
            explicit Pass(PassMemo& memo);
            ~Pass();
            Pass(const Pass&) = delete;
            Pass& operator=(const Pass&) = delete;

            // The name this process instance was ruled out under, when that verdict is trusted
            // and the process is not due to be read again at this pass (then kept for the next);
            // none when the pass is to read it. The view lasts as long as the pass.
            std::optional<std::string_view> trustedName(int32_t pid, uint64_t instance);
            // The pass read the process and ruled it out under `name`.
            void ruledOut(int32_t pid, uint64_t instance, std::string_view name);

        private:
            static constexpr std::size_t none = static_cast<std::size_t>(-1);
            // What this pass saw of a process: a verdict of its own, or one of the memo's kept.
            struct Seen {
                Entry entry;
                std::size_t kept = none; // the index of the memo's entry whose name this keeps
            };
            PassMemo& memo_;
            std::unique_lock<std::mutex> lock_;
            std::vector<Seen> seen_;
            std::size_t cursor_ = 0;
        };
    };
    // tableScans(true) for a question asked over and over: a process `memo` trusts as ruled out
    // and that is not due to be read again shows the lines it gave when last read, and is not
    // looked at; every other process reads as tableScans(true) reads it. The default keeps
    // nothing and reads afresh.
    virtual TableScans wineProgramScans(PassMemo& memo);

    // True when a command line (as read, words NUL- or space-separated) may belong to Wine or a
    // program it runs: it holds ".exe", or a word or "/"- or "\\"-separated piece of one starts
    // with "wine" (wine, wine64-preloader, wineserver, /usr/bin/wine run by a shell, "[wineserver]"
    // as a scan shows a process whose command line could not be read), ignoring case. Errs
    // towards true, which only costs a read.
    static bool mayRunWine(std::string_view commandLine);

    // Whether `fileName` (a program's file name, lower case) is Wine's loader or preloader, which
    // stands before the Windows program on a command line while that program starts.
    static bool isWineLoader(std::string_view fileName);

    // Whether `fileName` (a program's file name, lower case) is a user-mode emulator that
    // binfmt_misc hands programs of another architecture to: on a machine whose kernel runs no
    // 32-bit code, every 32-bit Wine process runs under one, its command line the emulator's path
    // and then the program's.
    static bool isEmulator(std::string_view fileName);

    // One line per process: "<pid> <start time> <executable path>", the start time in the five
    // words of `ps -o lstart` ("Sun Dec  3 18:24:14 2026").
    virtual std::optional<std::string> sessionScan() = 0;

    // The current folder and executable image of each given process, as `lsof -Fpn -d cwd,txt`
    // prints them: "p<pid>" then one "n<path>" line per path. Processes that are gone are left
    // out. Never called with an empty list.
    virtual std::optional<std::string> openFileScan(const std::vector<int32_t>& pids) = 0;

    // True when the process no longer runs: kill(pid, 0) fails with ESRCH, it is a zombie
    // waiting to be reaped, or it is on its way out and has released its folder and image.
    virtual bool hasExited(int32_t pid) = 0;

    // True when a live process stands in the folder Wine's server keeps for this prefix
    // ("server-<device>-<inode>" of the prefix folder, in hexadecimal), or a wineserver stands in
    // the prefix folder itself, as the prefix's server does while it writes the registry files.
    // Only the prefix's own server does either, so this ties a server to its bottle however
    // WINEPREFIX was spelled when it started. False when no such process is seen or the platform
    // keeps no such folder.
    virtual bool hasPrefixServer(const std::filesystem::path& prefix);
    // The same, looking only at the given processes: enough when they hold every process whose
    // command line may run Wine (mayRunWine), as the server's does.
    virtual bool hasPrefixServerAmong(const std::filesystem::path& prefix, const std::vector<int32_t>& pids);

    // --- Facts of one process, for proving which bottle a game process belongs to. Each is
    // --- none when it cannot be read or the process is not the current user's own.

    // The process's arguments and environment in one block: a 32-bit little-endian argument
    // count, the executable path and NUL padding, the arguments and then the environment
    // strings, each ended by NUL, and an empty string after the last.
    virtual std::optional<std::string> argumentBlock(int32_t pid);
    virtual std::optional<ProcessStart> startIdentity(int32_t pid);
    virtual std::optional<std::filesystem::path> currentFolder(int32_t pid);
    virtual std::optional<std::filesystem::path> executablePath(int32_t pid);
    // The process's Unix-domain sockets; empty when it holds none.
    virtual std::optional<std::vector<UnixSocket>> unixSockets(int32_t pid);
    // The files each given process maps, as `lsof -Fpn -d txt` prints them: "p<pid>" then one
    // "n<path>" line per file. A Wine program's .exe is among them. Never called with an empty list.
    virtual std::optional<std::string> imageScan(const std::vector<int32_t>& pids);
    // The folder where the prefix's wineserver keeps its socket, owned by the current user;
    // none when the prefix cannot be examined.
    virtual std::optional<std::filesystem::path> serverDirectory(const std::filesystem::path& prefix);
    // The names the wineserver program runs under here.
    virtual std::vector<std::string> serverProgramNames();

    // Whether the prefix's Wine server runs, told by the lock the server holds on the "lock" file
    // of its folder (serverDirectory) for as long as it lives: no look at the process table, so
    // the answer costs the same however many processes the machine runs. A prefix that does not
    // exist has no server. Unknown where the server's folder cannot be told for certain, or it or
    // its lock file is not the current user's own plain folder and file (callers then look at the
    // table); the base cannot tell.
    enum class PrefixServer : uint8_t { running, absent, unknown };
    virtual PrefixServer prefixServerLock(const std::filesystem::path& prefix);
    // False only when these facts answer questions about Wine programs alone and can tell, without
    // a look at the table, that none runs in the prefix: a Wine program is always served by its
    // prefix's server. True wherever one may run; the base does not tell and always answers true.
    virtual bool mayRunWineIn(const std::filesystem::path& prefix);

    // The executables a process started as `wineserver` runs as, links resolved: the file
    // itself, and where it is a "#!" wrapper (as Debian ships it) the absolute wineserver
    // programs the wrapper names. Reads the file; none when it cannot be read.
    static std::vector<std::filesystem::path> serverExecutables(const std::filesystem::path& wineserver);

    // The processes whose executable lies inside `folder` (at any depth, links of the folder's
    // own path resolved), as far as their executables can be read; none when the process table
    // cannot be read (callers then fail closed). An executable removed since it started still
    // counts where it was.
    virtual std::optional<std::vector<int32_t>> processesRunningFrom(const std::filesystem::path& folder);

    // The facts of this machine.
    static ProcessFacts& system();

    // The scans the in-use check of a bottle reads, from one pass over the table: the name scan of
    // tableScans(false) whole, and of its environment scan only the lines that hold "WINEPREFIX="
    // (in the command line or the environment), since no other line can name a bottle. None for a
    // table that cannot be read. `readers` is how many threads the pass may read processes on
    // (started for the call and joined before it returns): 1 for a question asked over and over,
    // such as the status poll; a few for a check that someone waits on.
    virtual TableScans prefixScans(std::size_t readers);

    // The scans of prefixScans held once and shared by every question asked of them (no copy per
    // question), with the lines those questions read picked out in one pass over the text: a
    // process that plainly is not Wine's ("<pid> <name>", the line holding nothing that may run
    // Wine) and names no prefix costs nothing further. Neither copyable nor movable: the picked
    // lines point into the texts it holds.
    class ProcessTable {
    public:
        static std::shared_ptr<const ProcessTable> make(TableScans scans);
        ProcessTable(const ProcessTable&) = delete;
        ProcessTable& operator=(const ProcessTable&) = delete;

        // The texts as read; the environment scan may hold more than the prefix lines.
        const TableScans& scans() const { return scans_; }
        // The environment lines that hold "WINEPREFIX=", in order: no other line can name a bottle.
        const std::vector<std::string_view>& prefixLines() const { return prefixLines_; }
        // The name lines that are not plainly "<pid> <name>" of a process that cannot be Wine's:
        // every line that may run Wine (mayRunWine) and every line in another form, in order.
        const std::vector<std::string_view>& nameLinesToRead() const { return nameLinesToRead_; }
        // The process ids of the other, plain name lines, ascending.
        const std::vector<int32_t>& plainNamePids() const { return plainNamePids_; }

    private:
        explicit ProcessTable(TableScans scans) : scans_(std::move(scans)) {}
        TableScans scans_;
        std::vector<std::string_view> prefixLines_;
        std::vector<std::string_view> nameLinesToRead_;
        std::vector<int32_t> plainNamePids_;
    };
    // prefixScans as one shared table; none of its texts when the table cannot be read.
    virtual std::shared_ptr<const ProcessTable> prefixTable(std::size_t readers);

protected:
    // prefixServerLock's answer from the prefix and its server folder, none where that folder
    // cannot be told for certain.
    static PrefixServer serverLockIn(const std::filesystem::path& prefix, const std::optional<std::filesystem::path>& folder);
    // Whether an executable's path, as the process table reports it, lies inside `folder` (a
    // path with its links resolved).
    static bool isInsideFolder(std::string executable, const std::filesystem::path& folder);
};

} // namespace kw
