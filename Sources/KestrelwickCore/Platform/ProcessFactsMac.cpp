// Process facts from the system's own tools, bounded by a time-out each.

#include "Platform/ProcessFacts.hpp"

#include "Foundation/ShellRunner.hpp"

#include <signal.h>

#include <cerrno>
#include <initializer_list>

namespace kw {
namespace {

constexpr double scanTimeoutSeconds = 5.0;

std::optional<std::string> scan(const char* tool, const std::vector<std::string>& arguments,
                                std::initializer_list<int32_t> accepted) {
    try {
        const ShellResult result = ShellRunner::run(tool, arguments, {.timeoutSeconds = scanTimeoutSeconds});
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
};

} // namespace

ProcessFacts& ProcessFacts::system() {
    static MacProcessFacts facts;
    return facts;
}

} // namespace kw
