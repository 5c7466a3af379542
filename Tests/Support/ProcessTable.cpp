/*
 * Reads process facts straight from /proc: the numbered folders give the pids, and environmentOf
 * splits the raw text that processFile returns. A process may vanish between these steps, so a
 * failed open or read gives an empty or shorter result instead of an error.
 */
#include "Support/ProcessTable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kw::test {

std::vector<pid_t> allProcesses() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // The whole name must be a positive number: "1234" is taken, while "self" stops at its
        // first letter and is skipped.
        if (end && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

std::string processFile(pid_t pid, const char* name) {
    std::string text;
    const int file = ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return text;
    char buffer[8192];
    for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file);
    return text;
}

std::vector<std::string> environmentOf(pid_t pid) {
    const std::string block = processFile(pid, "environ");
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < block.size();) {
        // The last entry may lack its NUL, so its end is capped at the block's size: in A=1, NUL,
        // B=2 the entries span 0 to 3 and 4 to 7.
        const std::size_t end = std::min(block.find('\0', at), block.size());
        entries.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

} // namespace kw::test
