// Two hot paths of the application state, each beside the floor it cannot beat:
// - the warm Steam status poll (every 5 s) of a 200-game library against reading the same Steam
//   files and catalog profiles once (the login record, every manifest, the catalog): after the
//   first poll the automatic profiles are cached and unchanged manifests are answered from the
//   memo, so a poll should cost about those reads: one listing of the libraries, one pass over
//   the process table for the three process questions (the Steam client, the main bottle's and
//   the Epic bottle's Wine activity), whose cost grows with the host's processes;
//   the poll runs beside 0 and 500 added idle processes that are not Wine's. While no bottle's
//   Wine server runs, the server's lock tells so and the table is not read at all: the poll costs
//   the same beside any number of processes. With the main bottle's server running (a stand-in
//   holding its lock in its folder) the table is read, and the added processes' cost should stay
//   small (each is listed, and once the polls have ruled it out twice, looked at again by its
//   executable, one call, at one poll in four; the timed polls follow one another as the 5-second
//   ones do, so they keep what the earlier ones ruled out);
// - a burst of 10,000 log lines through the log sink onto the GUI thread (the 400-line activity
//   log and the stage mapping) against appending the same lines to a plain list.
#include "BenchmarkMain.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "Services/HostServices.hpp"
#include "Services/LaunchServices.hpp"
#include "Services/SetupServices.hpp"
#include "Services/GraphicsServices.hpp"
#include "Services/EpicServices.hpp"
#include "Services/WorkspaceServices.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Platform/UserDefaults.hpp"
#include "Concurrency/Executor.hpp"
#include "State/AppState.hpp"
#include "State/GameKeyboardLayout.hpp"
#include "Support/LockHolder.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::app;

namespace {

constexpr int gameCount = 200;

// Quiet stand-ins for what a poll does not touch.
class IdleSetup final : public SetupServices {
public:
    bool isSetupComplete() override { return true; }
    void runSetup(const ProgressHandler&, const kw::CancellationCheck&) override {}
    SystemInfo systemInfo() override { return {}; }
    void removeSetupMarker(const Bottle&) override {}
    void deleteBottle(const WineRuntime&, const std::string&) override {}
    bool isBottleActive(const Bottle&) override { return false; }
    void runRosettaInstaller() override {}
    void seedProfileCatalog() override {}
};
class IdleWorkspace final : public WorkspaceServices {
public:
    std::vector<Entry> entries() override { return {}; }
    bool isRunning(const std::string&) override { return false; }
    void stop(const std::string&) override {}
    bool wasMainSteamUninstalled() override { return false; }
};

struct Library {
    fs::path root;
    std::vector<fs::path> files;  // what the plain read reads
};

const Library& library() {
    static const Library made = [] {
        std::string templ = (fs::temp_directory_path() / "kw-bench-appstate-XXXXXX").string();
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        Library l;
        l.root = ::mkdtemp(buffer.data());
        KWPaths::setRootOverride(l.root);
        const fs::path steam = l.root / "Bottles/main/drive_c/Program Files (x86)/Steam";
        fs::create_directories(steam / "steamapps/common");
        fs::create_directories(steam / "config");
        std::ofstream(steam / "steam.exe") << "MZ";
        std::ofstream(steam / "config/loginusers.vdf") << "\"users\"\n{\n\t\"1\"\n\t{\n\t\t\"AccountName\"\t\t\"bench\"\n\t}\n}\n";
        l.files.push_back(steam / "config/loginusers.vdf");
        for (int index = 0; index < gameCount; ++index) {
            const std::string id = std::to_string(1000000 + index);
            const std::string folder = "Game " + id;
            fs::create_directories(steam / "steamapps/common" / folder / "bin");
            std::ofstream(steam / "steamapps/common" / folder / "bin/game.exe") << "MZ";
            const fs::path manifest = steam / "steamapps" / ("appmanifest_" + id + ".acf");
            std::ofstream(manifest) << "\"AppState\"\n{\n\t\"appid\"\t\t\"" << id << "\"\n\t\"name\"\t\t\"Game " << id
                                    << "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" << folder << "\"\n}\n";
            l.files.push_back(manifest);
        }
        // The shipped catalog, found at run time as the application finds it (never a path compiled in).
        const auto catalog = KWResources::bundledCatalogDir();
        if (!catalog) throw std::runtime_error("the shipped catalog was not found beside the build");
        for (const auto& entry : fs::directory_iterator(*catalog)) l.files.push_back(entry.path());
        return l;
    }();
    // The library goes when the program ends.
    static const struct Removal {
        fs::path root;
        ~Removal() {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } removal{made.root};
    return made;
}

struct PollFixture {
    SignInHelperWatches signInHelpers;
    ManualExecutor gui;
    ManualExecutor worker;
    std::shared_ptr<DesktopHostServices> host = std::make_shared<DesktopHostServices>();
    GameKeyboardLayout keyboard{*host};
    std::unique_ptr<AppState> state;

    PollFixture() {
        const Library& l = library();
        AppState::Services services;
        services.launch = std::make_shared<CoreLaunchServices>();
        services.setup = std::make_shared<IdleSetup>();
        services.graphics = std::make_shared<CoreGraphicsServices>();
        services.epic = std::make_shared<CoreEpicServices>();
        services.host = host;
        services.workspace = std::make_shared<IdleWorkspace>();
        services.defaults = std::make_shared<UserDefaults>("bench", l.root / "prefs");
        services.profileCache = std::make_shared<DiscoveredProfileCache>();
        services.steamLaunch = std::make_shared<SteamLaunchServices>(signInHelpers);
        state = std::make_unique<AppState>(services, gui, worker, keyboard);
        drain();  // the first poll scans every game once
    }
    void drain() {
        while (gui.runReady() + worker.runReady() > 0) {
        }
    }
};

// Idle processes of the user's own that are not Wine's, as a busy desktop has hundreds: a
// poll should cost about the same with them as without.
class IdleProcesses {
public:
    explicit IdleProcesses(int count) {
        for (int index = 0; index < count; ++index) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (pid > 0) pids_.push_back(pid);
        }
        // Each shows its own image before the poll is timed.
        for (const pid_t pid : pids_)
            for (int i = 0; i < 400; ++i) {
                std::error_code ec;
                if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::canonical("/bin/sleep")) break;
                ::usleep(5000);
            }
    }
    ~IdleProcesses() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;

private:
    std::vector<pid_t> pids_;
};

// A stand-in for the main bottle's Wine server while it runs: a process that holds the lock
// Wine's server holds on the "lock" file of its folder, so the poll looks at the process table as
// it does while the bottle runs a program.
class ServerStandIn {
public:
    ServerStandIn() {
        const fs::path prefix = AppState::mainBottle().prefix;
        const auto folder = ProcessFacts::system().serverDirectory(prefix);
        if (!folder) throw std::runtime_error("the bench bottle has no server folder");
        folder_ = *folder;
        const fs::path root = folder_.parent_path();
        madeRoot_ = ::mkdir(root.c_str(), 0700) == 0 ? root : fs::path();
        if (::mkdir(folder_.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + folder_.string());
        holder_.emplace(folder_ / "lock", test::LockHolder::Kind::firstByte);
        if (ProcessFacts::system().prefixServerLock(prefix) != ProcessFacts::PrefixServer::running)
            throw std::runtime_error("the server stand-in's lock is not seen");
    }
    ~ServerStandIn() {
        holder_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        if (!madeRoot_.empty()) fs::remove(madeRoot_, ignored);
    }
    ServerStandIn(const ServerStandIn&) = delete;
    ServerStandIn& operator=(const ServerStandIn&) = delete;

private:
    fs::path folder_;
    fs::path madeRoot_;
    std::optional<test::LockHolder> holder_;
};

void BM_WarmStatusPoll(benchmark::State& run) {
    run.SetLabel("baseline: reading the same files (BM_ReadLibraryFiles); args: idle processes added, "
                 "main bottle's server running");
    const IdleProcesses idle(static_cast<int>(run.range(0)));
    PollFixture fixture;
    std::optional<ServerStandIn> server;
    if (run.range(1) != 0) server.emplace();
    if (fixture.state->steam().installedAppIDs.size() != gameCount) run.SkipWithError("library not read");
    for (auto _ : run) {
        fixture.state->pollSteamNow();
        fixture.drain();
    }
}
BENCHMARK(BM_WarmStatusPoll)->Args({0, 0})->Args({500, 0})->Args({0, 1})->Args({500, 1})->Unit(benchmark::kMillisecond);

void BM_ReadLibraryFiles(benchmark::State& run) {
    run.SetLabel("baseline: reading the files, for BM_WarmStatusPoll");
    const Library& l = library();
    for (auto _ : run) {
        size_t bytes = 0;
        for (const auto& file : l.files) {
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bytes += text.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadLibraryFiles)->Unit(benchmark::kMillisecond);

std::vector<std::string> burstLines() {
    std::vector<std::string> lines;
    for (int index = 0; index < 10000; ++index) {
        lines.push_back(index % 97 == 0 ? "==> Launching app " + std::to_string(index)
                                        : "  steam: line " + std::to_string(index) + " of the client's output\n");
    }
    return lines;
}

void BM_LogSinkBurst(benchmark::State& run) {
    run.SetLabel("baseline: appending to a plain list (BM_PlainListAppend)");
    PollFixture fixture;
    const auto lines = burstLines();
    auto sink = fixture.state->logSink();
    for (auto _ : run) {
        for (const auto& line : lines) sink(line);
        fixture.gui.runReady();
    }
    if (fixture.state->activityLog().size() != AppState::activityLogLimit) run.SkipWithError("log not capped");
}
BENCHMARK(BM_LogSinkBurst)->Unit(benchmark::kMillisecond);

void BM_PlainListAppend(benchmark::State& run) {
    run.SetLabel("baseline: a plain list, for BM_LogSinkBurst");
    const auto lines = burstLines();
    for (auto _ : run) {
        std::vector<std::string> list;
        for (const auto& line : lines) list.push_back(line);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_PlainListAppend)->Unit(benchmark::kMillisecond);

}  // namespace

KW_BENCHMARK_MAIN()
