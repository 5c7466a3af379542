#pragma once

// What the benchmarks that start a window program share: where the real application and the bare
// Qt window are, and how one of them is started on the watcher's X server with a home of its own.

#include "Support/XWindowWatcher.hpp"

#include <spawn.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kw::bench {

struct WindowPrograms {
    std::string bare;         // `bare_qt_window`, beside the benchmark
    std::string application;  // the real `kestrelwick`
};

inline const WindowPrograms& windowPrograms() {
    static const WindowPrograms found = [] {
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        return WindowPrograms{(self.parent_path() / "bare_qt_window").string(),
                              (self.parent_path().parent_path() / "Sources/KestrelwickApp/kestrelwick").string()};
    }();
    return found;
}

// Starts `program` with `arguments` on the watcher's display, with `home`'s variables, `extra`
// ones and the few of this process a program needs (PATH, LANG, TMPDIR, USER) and nothing else.
// The process id, or -1 when it could not be started. Maps the watcher saw before are dropped,
// so its next map is this program's.
inline pid_t startOnDisplay(test::XWindowWatcher& watcher, const std::string& program,
                            const std::vector<std::string>& arguments, const std::vector<std::string>& home,
                            const std::vector<std::string>& extra = {}) {
    (void)watcher.mapsSoFar();
    std::vector<std::string> environment = home;
    environment.push_back("DISPLAY=" + watcher.display());
    environment.push_back("XAUTHORITY=" + watcher.authority());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    for (const char* keep : {"PATH", "LANG", "TMPDIR", "USER"}) {
        if (const char* value = std::getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentStore{program};
    argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStore) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Resident memory per mapped name (a file's path, or "[heap]", "[stack]", "[anon]" for nameless
// mappings), in kB, read from /proc/<pid>/smaps: what of it is backed by the file and what was
// written (anonymous pages, copies of the file's pages included).
struct MappedResidence {
    long long fileKB = 0;
    long long anonymousKB = 0;
};

inline std::map<std::string, MappedResidence> residentByMapping(pid_t pid) {
    std::map<std::string, MappedResidence> byName;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    MappedResidence* current = nullptr;
    long long rss = 0;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "Rss:") {
            fields >> rss;
        } else if (first == "Anonymous:") {
            long long anonymous = 0;
            fields >> anonymous;
            if (current) {
                current->anonymousKB += anonymous;
                current->fileKB += rss - anonymous;
            }
        } else if (first.find('-') != std::string::npos && first.back() != ':') {
            std::string permissions, offset, device, inode, path;
            fields >> permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            current = &byName[path.empty() ? "[anon]" : path];
            rss = 0;
        }
    }
    return byName;
}

// The resident memory, in MB, of the mappings of `pid` backed by the file `program` (its code,
// read-only data, unwind tables and relocated data), read from /proc/<pid>/smaps; 0 when none.
inline double residentOfOwnFileMB(pid_t pid, const std::string& program) {
    const auto byName = residentByMapping(pid);
    const auto found = byName.find(std::filesystem::weakly_canonical(program).string());
    if (found == byName.end()) return 0;
    return double(found->second.fileKB + found->second.anonymousKB) / 1024;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace kw::bench
