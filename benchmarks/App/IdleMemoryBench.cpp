// The real `kestrelwick` at rest beside bare Qt windows: what each holds in memory once its window
// is shown and its start-up work has settled, on an X server of the benchmark's own (Xvfb).
//
// The user is a returning one with a finished setup and 2,000 installed games (the first-window
// benchmark's, `ReturningUserHome.hpp`), so the library, its profiles and the Steam poll are all
// in play. Two baselines:
// - `bare_qt_window` as it is (Qt Widgets alone, the smallest window a developer would write);
// - the same program with every shared library the application had mapped at rest preloaded
//   (LD_PRELOAD), so that it pays what those libraries cost by being loaded (their code touched
//   at start, their relocations, their static data and constructors) and the difference left is
//   what the application itself holds.
// "At rest" is read from the kernel: a program is settled once its processor time has not grown
// for a second, at least two seconds after its window was mapped (the first poll and the runtime
// refresh run then). Memory is read from /proc/<pid>/smaps_rollup: resident (Rss) and anonymous
// (heap, stacks and the pages of libraries it wrote to); file-backed is the difference (code and
// read-only data of the program and its libraries), and the application's own file's share of it
// is read from /proc/<pid>/smaps. The three programs run in turn within an
// iteration, the order rotating; the counters are medians, in MB (2^20 bytes), and the medians of
// the iterations' ratios. Standard error gets where the difference lies: per mapped file (or heap,
// stack, nameless mappings), the application's resident memory beside the bare window's with the
// same libraries, file-backed and anonymous.
#include "BenchmarkMain.hpp"
#include "ProgramOnDisplay.hpp"
#include "ReturningUserHome.hpp"
#include "Shell/MainWindow.hpp"
#include "Support/XWindowWatcher.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;

namespace {

// Resident and anonymous memory of a running program, in MB, and the shared libraries it maps.
struct AtRest {
    double rssMB = 0;
    double anonymousMB = 0;
    double ownResidentMB = 0;  // of the mappings of the program's own file
    std::vector<std::string> libraries;
    std::map<std::string, bench::MappedResidence> mappings;
};

// The processor time a program has used so far, in clock ticks (user and system).
std::optional<long long> cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The name in parentheses may hold spaces; the fields counted from after it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoll(field);
        if (index == 15) {
            stime = std::stoll(field);
            return utime + stime;
        }
    }
    return std::nullopt;
}

// Waits until the program's processor time has not grown for a second, at least `least` after
// now and at most 60 seconds; false when it died or never settled.
bool waitUntilSettled(pid_t pid, std::chrono::milliseconds least) {
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(least);
    auto last = cpuTicks(pid);
    int quietSteps = 0;
    while (last && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto now = cpuTicks(pid);
        if (!now) return false;
        quietSteps = *now == *last ? quietSteps + 1 : 0;
        last = now;
        if (quietSteps >= 4) return true;
    }
    return false;
}

std::optional<AtRest> readAtRest(pid_t pid) {
    AtRest rest;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string name;
    long long kilobytes = 0;
    std::string unit;
    std::string line;
    bool sawRss = false;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        if (!(fields >> name >> kilobytes >> unit)) continue;
        if (name == "Rss:") rest.rssMB = double(kilobytes) / 1024, sawRss = true;
        if (name == "Anonymous:") rest.anonymousMB = double(kilobytes) / 1024;
    }
    if (!sawRss) return std::nullopt;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libraries;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find(".so") != std::string::npos && path.find(" (deleted)") == std::string::npos) libraries.insert(path);
    }
    rest.libraries.assign(libraries.begin(), libraries.end());
    return rest;
}

// Starts `program` with `home`'s variables on the watcher's display, waits for its window and
// until it settles, reads its memory and ends it (SIGKILL). None when it showed no window or
// never settled.
std::optional<AtRest> measureAtRest(test::XWindowWatcher& watcher, const std::string& program,
                                    const std::vector<std::string>& arguments, const std::vector<std::string>& home,
                                    const std::vector<std::string>& preload) {
    std::vector<std::string> extra;
    if (!preload.empty()) {
        std::string joined = "LD_PRELOAD=";
        for (size_t index = 0; index < preload.size(); ++index) joined += (index ? ":" : "") + preload[index];
        extra.push_back(joined);
    }
    const pid_t pid = bench::startOnDisplay(watcher, program, arguments, home, extra);
    if (pid < 0) return std::nullopt;
    std::optional<AtRest> rest;
    if (watcher.nextMap(std::chrono::seconds(60)) && waitUntilSettled(pid, std::chrono::seconds(2)))
        rest = readAtRest(pid);
    if (rest) {
        rest->ownResidentMB = bench::residentOfOwnFileMB(pid, program);
        rest->mappings = bench::residentByMapping(pid);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return rest;
}

// Where the application's memory at rest goes beside the bare window with the same libraries:
// per mapped name, the medians over the iterations of the file-backed and anonymous resident
// memory of each, largest differences first, to standard error.
void printMappingComparison(const std::vector<std::map<std::string, bench::MappedResidence>>& application,
                            const std::vector<std::map<std::string, bench::MappedResidence>>& baseline) {
    std::set<std::string> names;
    for (const auto* runs : {&application, &baseline})
        for (const auto& mappings : *runs)
            for (const auto& [name, residence] : mappings) names.insert(name);
    const auto medianMB = [](const std::vector<std::map<std::string, bench::MappedResidence>>& runs,
                             const std::string& name, bool file) {
        std::vector<double> each;
        for (const auto& mappings : runs) {
            const auto found = mappings.find(name);
            const long long kilobytes =
                found == mappings.end() ? 0 : file ? found->second.fileKB : found->second.anonymousKB;
            each.push_back(double(kilobytes) / 1024);
        }
        return each.empty() ? 0.0 : bench::median(each);
    };
    struct Row {
        std::string name;
        double appFile, baseFile, appAnonymous, baseAnonymous;
    };
    std::vector<Row> rows;
    for (const auto& name : names) {
        Row row{name, medianMB(application, name, true), medianMB(baseline, name, true),
                medianMB(application, name, false), medianMB(baseline, name, false)};
        if (std::abs(row.appFile - row.baseFile) >= 0.05 || std::abs(row.appAnonymous - row.baseAnonymous) >= 0.05)
            rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const Row& left, const Row& right) {
        return std::abs(left.appFile - left.baseFile) + std::abs(left.appAnonymous - left.baseAnonymous) >
               std::abs(right.appFile - right.baseFile) + std::abs(right.appAnonymous - right.baseAnonymous);
    });
    std::cerr << "resident MB per mapping, application vs bare window with its libraries (file | anonymous)\n";
    std::cerr << std::fixed << std::setprecision(2);
    for (const auto& row : rows) {
        std::cerr << std::setw(7) << row.appFile << std::setw(7) << row.baseFile << std::setw(8)
                  << row.appFile - row.baseFile << " |" << std::setw(7) << row.appAnonymous << std::setw(7)
                  << row.baseAnonymous << std::setw(8) << row.appAnonymous - row.baseAnonymous << "  " << row.name
                  << "\n";
    }
}

void BM_IdleMemoryReturningUser(benchmark::State& run) {
    run.SetLabel("baselines: a bare Qt window, and one loading the application's libraries");
    std::optional<test::XWindowWatcher> watcher;
    try {
        watcher.emplace();
    } catch (const std::exception& error) {
        kwbench::unavailable(run, error.what());
        return;
    }
    const bench::ReturningUserHome home("kw-bench-idlememory");
    if (!home.error.empty()) {
        run.SkipWithError(home.error.c_str());
        return;
    }
    // An earlier start leaves what a returning user has (the support folder, the window), and
    // tells which libraries the application maps at rest.
    const auto first = measureAtRest(*watcher, bench::windowPrograms().application, {}, home.environment, {});
    if (!first) {
        run.SkipWithError("the application showed no window or never settled");
        return;
    }
    std::vector<std::string> libraries;
    for (const auto& library : first->libraries) {
        // The application's own files are not a library the baseline could load, nor is the loader.
        if (library.find("/kestrelwick") == std::string::npos && library.find("/ld-linux") == std::string::npos)
            libraries.push_back(library);
    }
    const std::vector<std::string> size{std::to_string(app::MainWindow::defaultSize.width()),
                                        std::to_string(app::MainWindow::defaultSize.height())};

    enum Which { application, bareSameLibraries, bare };
    std::array<std::vector<double>, 3> rss;
    std::array<std::vector<double>, 3> anonymous;
    std::vector<double> rssRatios;
    std::vector<double> anonymousRatios;
    std::vector<double> fileBackedRatios;
    std::vector<double> ownResident;
    std::vector<std::map<std::string, bench::MappedResidence>> applicationMappings;
    std::vector<std::map<std::string, bench::MappedResidence>> baselineMappings;
    int iteration = 0;
    for (auto _ : run) {
        std::array<std::optional<AtRest>, 3> measured;
        for (int step = 0; step < 3; ++step) {
            const int which = (step + iteration) % 3;
            if (which == application)
                measured[which] = measureAtRest(*watcher, bench::windowPrograms().application, {}, home.environment, {});
            else
                measured[which] = measureAtRest(*watcher, bench::windowPrograms().bare, size, home.environment,
                                                which == bareSameLibraries ? libraries : std::vector<std::string>{});
        }
        ++iteration;
        const char* failed = !measured[application]         ? "the application showed no window or never settled"
                             : !measured[bareSameLibraries] ? "the bare window with the application's libraries showed no window or never settled"
                             : !measured[bare]              ? "the bare window showed no window or never settled"
                                                            : nullptr;
        if (failed) {
            run.SkipWithError(failed);
            return;
        }
        for (int which = 0; which < 3; ++which) {
            rss[which].push_back(measured[which]->rssMB);
            anonymous[which].push_back(measured[which]->anonymousMB);
        }
        rssRatios.push_back(measured[application]->rssMB / measured[bareSameLibraries]->rssMB);
        anonymousRatios.push_back(measured[application]->anonymousMB / measured[bareSameLibraries]->anonymousMB);
        const auto fileBacked = [](const AtRest& rest) { return rest.rssMB - rest.anonymousMB; };
        fileBackedRatios.push_back(fileBacked(*measured[application]) / fileBacked(*measured[bareSameLibraries]));
        ownResident.push_back(measured[application]->ownResidentMB);
        applicationMappings.push_back(measured[application]->mappings);
        baselineMappings.push_back(measured[bareSameLibraries]->mappings);
    }
    if (rssRatios.empty()) return;
    printMappingComparison(applicationMappings, baselineMappings);
    run.counters["application_rss_MB"] = bench::median(rss[application]);
    run.counters["application_anon_MB"] = bench::median(anonymous[application]);
    run.counters["bareSameLibs_rss_MB"] = bench::median(rss[bareSameLibraries]);
    run.counters["bareSameLibs_anon_MB"] = bench::median(anonymous[bareSameLibraries]);
    run.counters["bareQt_rss_MB"] = bench::median(rss[bare]);
    run.counters["bareQt_anon_MB"] = bench::median(anonymous[bare]);
    const auto fileBackedMB = [&](int which) {
        std::vector<double> each;
        for (size_t index = 0; index < rss[which].size(); ++index) each.push_back(rss[which][index] - anonymous[which][index]);
        return bench::median(each);
    };
    run.counters["application_file_MB"] = fileBackedMB(application);
    run.counters["application_own_rss_MB"] = bench::median(ownResident);
    run.counters["bareSameLibs_file_MB"] = fileBackedMB(bareSameLibraries);
    run.counters["bareQt_file_MB"] = fileBackedMB(bare);
    run.counters["rss_ratio"] = bench::median(rssRatios);
    run.counters["file_ratio"] = bench::median(fileBackedRatios);
    run.counters["anon_ratio"] = bench::median(anonymousRatios);
    run.counters["libraries"] = double(libraries.size());
}
BENCHMARK(BM_IdleMemoryReturningUser)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char* argv[]) {
    return kwbench::runBenchmarks(argc, argv);
}
