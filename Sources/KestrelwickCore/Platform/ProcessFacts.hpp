#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw {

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
    // itself (a Windows program shows its Windows path).
    virtual std::optional<std::string> nameScan() = 0;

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
    // ("server-<device>-<inode>" of the prefix folder, in hexadecimal). Only the prefix's own
    // server does, so this ties a server to its bottle however WINEPREFIX was spelled when it
    // started. False when no such process is seen or the platform keeps no such folder.
    virtual bool hasPrefixServer(const std::filesystem::path& prefix);

    // The executables a process started as `wineserver` runs as, links resolved: the file
    // itself, and where it is a "#!" wrapper (as Debian ships it) the absolute wineserver
    // programs the wrapper names. Reads the file; none when it cannot be read.
    static std::vector<std::filesystem::path> serverExecutables(const std::filesystem::path& wineserver);

    // The facts of this machine.
    static ProcessFacts& system();
};

} // namespace kw
