// Process facts from the system's own tools, bounded by a time-out each.

#include "Platform/ProcessFacts.hpp"

#include "Foundation/ShellRunner.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>

namespace kw {
namespace {

constexpr double scanTimeoutSeconds = 5.0;

// The image listing of the managed-game observation waits 2 s at most, as its polls must stay short.
constexpr double imageScanTimeoutSeconds = 2.0;

std::optional<std::string> scan(const char* tool, const std::vector<std::string>& arguments,
                                std::initializer_list<int32_t> accepted, double timeoutSeconds = scanTimeoutSeconds) {
    try {
        const ShellResult result = ShellRunner::run(tool, arguments, {.timeoutSeconds = timeoutSeconds});
        for (const int32_t status : accepted)
            if (result.exitCode == status) return result.output;
    } catch (const ShellError&) {
    }
    return std::nullopt;
}

class MacProcessFacts final : public ProcessFacts {
public:
    std::optional<std::string> environmentScan() override {
        return scan("/bin/ps", {"eww", "-axo", "pid=,command="}, {0});
    }
    std::optional<std::string> nameScan() override { return scan("/bin/ps", {"-ww", "-axo", "pid=,comm="}, {0}); }
    std::optional<std::string> sessionScan() override {
        return scan("/bin/ps", {"-ww", "-axo", "pid=,lstart=,comm="}, {0});
    }
    std::optional<std::string> openFileScan(const std::vector<int32_t>& pids) override {
        std::string list;
        for (const int32_t pid : pids) {
            if (!list.empty()) list += ',';
            list += std::to_string(pid);
        }
        // lsof answers 1 when some of the processes are gone; what it printed still holds.
        return scan("/usr/sbin/lsof", {"-a", "-p", list, "-d", "cwd,txt", "-Fpn"}, {0, 1});
    }
    bool hasExited(int32_t pid) override { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    // ps names each process's executable by its full path, as it was started (links not
    // resolved): a program started through a link into the folder is not seen here.
    std::optional<std::vector<int32_t>> processesRunningFrom(const std::filesystem::path& folder) override {
        std::error_code error;
        const auto real = std::filesystem::weakly_canonical(folder, error);
        const auto table = scan("/bin/ps", {"-ww", "-axo", "pid=,comm="}, {0});
        if (error || !table) return std::nullopt;
        std::vector<int32_t> out;
        std::size_t start = 0;
        while (start < table->size()) {
            std::size_t end = table->find('\n', start);
            if (end == std::string::npos) end = table->size();
            const std::string line = table->substr(start, end - start);
            start = end + 1;
            const auto first = line.find_first_not_of(' ');
            if (first == std::string::npos) continue;
            const auto space = line.find(' ', first);
            if (space == std::string::npos) continue;
            const int32_t pid = static_cast<int32_t>(std::strtol(line.c_str() + first, nullptr, 10));
            const auto path = line.find_first_not_of(' ', space);
            if (pid > 0 && path != std::string::npos &&
                (isInsideFolder(line.substr(path), real) || isInsideFolder(line.substr(path), folder)))
                out.push_back(pid);
        }
        return out;
    }

    std::optional<std::string> imageScan(const std::vector<int32_t>& pids) override {
        std::string list;
        for (const int32_t pid : pids) {
            if (!list.empty()) list += ',';
            list += std::to_string(pid);
        }
        return scan("/usr/sbin/lsof", {"-a", "-p", list, "-d", "txt", "-Fpn"}, {0, 1}, imageScanTimeoutSeconds);
    }

    // /tmp/.wine-<uid>/server-<device>-<inode>; the device is taken as a signed 32-bit number
    // widened to 64 bits, as Wine prints it there.
    std::optional<std::filesystem::path> serverDirectory(const std::filesystem::path& prefix) override {
        std::error_code error;
        const auto real = std::filesystem::canonical(prefix, error);
        struct stat info {};
        if (error || ::stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            return std::nullopt;
        const auto tmp = std::filesystem::canonical("/tmp", error);
        if (error) return std::nullopt;
        char name[64];
        std::snprintf(name, sizeof name, "server-%llx-%llx",
                      static_cast<unsigned long long>(static_cast<int64_t>(static_cast<int32_t>(info.st_dev))),
                      static_cast<unsigned long long>(info.st_ino));
        return tmp / (".wine-" + std::to_string(::getuid())) / name;
    }

    PrefixServer prefixServerLock(const std::filesystem::path& prefix) override {
        return serverLockIn(prefix, serverDirectory(prefix));
    }

    // The kernel's own facts (sysctl KERN_PROCARGS2, proc_pidinfo with PROC_PIDTBSDINFO,
    // PROC_PIDVNODEPATHINFO and PROC_PIDLISTFDS, proc_pidfdinfo with PROC_PIDFDSOCKETINFO,
    // proc_pidpath) need <libproc.h> and <sys/sysctl.h>'s KERN_PROCARGS2, which this build
    // cannot compile; argumentBlock, startIdentity, currentFolder, executablePath and
    // unixSockets keep the base's "cannot be read" answers here until they are written against
    // the macOS SDK.
};

} // namespace

ProcessFacts& ProcessFacts::system() {
    static MacProcessFacts facts;
    return facts;
}

} // namespace kw
