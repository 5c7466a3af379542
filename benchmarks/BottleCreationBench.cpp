// Creating a bottle beside what a user would type instead: `wine wineboot -i`, then
// `wineserver -w` until the registry is on disk. Both run against Debian's Wine in fresh
// prefixes, interleaved so that both see the same machine. Target: BM_BottleCreate's `ratio`
// (creation time over the bare run's, summed over the iterations) at most 1.1. Debian's Wine
// boots prefixes as Windows 7; `windows10` 1 shows the bottle's registry carries the version
// creation sets (what the earlier two-session creation wrote as well).

#include "BenchmarkMain.hpp"
#include "Bottles/BottleManager.hpp"
#include "Foundation/KWPaths.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Scratch {
    fs::path root = fs::temp_directory_path() / ("kw-bench-create-" + std::to_string(::getpid()));
    Scratch() {
        fs::create_directories(root);
        kw::KWPaths::setRootOverride(root / "support");
    }
    ~Scratch() {
        kw::KWPaths::setRootOverride(std::nullopt);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

kw::WineRuntime debianWine() { return kw::WineRuntime{kw::WineRuntime::Kind::wine, "/usr/bin", "/usr/bin/wine"}; }

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Runs a program as a terminal would: output to /dev/null, done when the program exits (not when
// every process that inherited its output has let go of it).
void runAsTyped(const char* program, std::vector<std::string> arguments, const std::vector<std::string>& environment) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) == 0) ::waitpid(pid, nullptr, 0);
    ::posix_spawn_file_actions_destroy(&actions);
}

// `wine wineboot -i` then `wineserver -w` in a new prefix; the seconds both took.
double bareWineboot(const fs::path& prefix) {
    std::vector<std::string> environment;
    for (const char* name : {"PATH", "HOME", "USER", "TMPDIR", "DISPLAY"})
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    environment.push_back("WINEPREFIX=" + prefix.string());
    environment.push_back("WINEDEBUG=-all");
    environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    const auto start = Clock::now();
    runAsTyped("/usr/bin/wine", {"wineboot", "-i"}, environment);
    runAsTyped("/usr/bin/wineserver", {"-w"}, environment);
    return seconds(Clock::now() - start);
}

// The Windows version values of a prefix's registry, as Wine wrote them.
std::string windowsVersion(const fs::path& prefix) {
    std::ifstream in(prefix / "system.reg");
    std::string line, found;
    bool inKey = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') inKey = line.rfind("[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion]", 0) == 0;
        else if (inKey && (line.rfind("\"ProductName\"", 0) == 0 || line.rfind("\"CurrentBuild\"", 0) == 0 ||
                           line.rfind("\"CurrentVersion\"", 0) == 0))
            found += line + "\n";
    }
    return found;
}

void BM_BareWineboot(benchmark::State& state) {
    state.SetLabel("baseline: wine wineboot -i, then wineserver -w (the baseline of BM_BottleCreate)");
    Scratch scratch;
    int run = 0;
    for (auto _ : state) state.SetIterationTime(bareWineboot(scratch.root / ("bare-" + std::to_string(++run))));
}

void BM_BottleCreate(benchmark::State& state) {
    state.SetLabel("baseline: wine wineboot -i, then wineserver -w");
    Scratch scratch;
    const kw::BottleManager store(debianWine(), [](const kw::Bottle&) { return true; });
    double bare = 0, created = 0;
    bool windows10 = true;
    int run = 0;
    for (auto _ : state) {
        const std::string name = "bench-" + std::to_string(++run);
        const fs::path barePrefix = scratch.root / ("bare-" + name);
        bare += bareWineboot(barePrefix);
        const auto start = Clock::now();
        const kw::Bottle bottle = store.create(name);
        const double took = seconds(Clock::now() - start);
        created += took;
        state.SetIterationTime(took);
        windows10 = windows10 && windowsVersion(bottle.prefix).find("\"CurrentVersion\"=\"10.0\"") != std::string::npos;
    }
    state.counters["bareSeconds"] = bare / run;
    state.counters["ratio"] = bare > 0 ? created / bare : 0;
    state.counters["windows10"] = windows10 ? 1 : 0;
}

} // namespace

BENCHMARK(BM_BareWineboot)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_BottleCreate)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
KW_BENCHMARK_MAIN()
