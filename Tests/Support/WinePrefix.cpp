#include "Support/WinePrefix.hpp"

#include "Support/ProcessTable.hpp"
#include "Support/ThirtyTwoBit.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Wine/WineProcess.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

constexpr const char* completeMarker = ".kw-test-prefix-complete";

fs::path sharedFolder() { return fs::path(KW_TEST_STATE_DIR) / "wine" / "shared-prefix"; }

void requireSuccess(const ShellResult& result, const std::string& what) {
    if (!result.succeeded())
        throw std::runtime_error(what + " failed with status " + std::to_string(result.exitCode) + ":\n" +
                                 result.output);
}

void createPrefix(const fs::path& prefix, double bootSeconds) {
    std::error_code ec;
    fs::remove_all(prefix, ec); // a half-made prefix from an interrupted run
    fs::create_directories(prefix.parent_path());
    auto env = WinePrefix::environment(prefix);
    // A failed or timed-out boot leaves the session it started (its server, services and the rest
    // do not share wineboot's process group): all of it is ended before the failure is told.
    try {
        requireSuccess(ShellRunner::run("/usr/bin/wine", {"wineboot", "-i"},
                                        {.environment = env, .timeoutSeconds = bootSeconds}),
                       "wine wineboot -i");
    } catch (...) {
        WinePrefix::killServer(prefix);
        throw;
    }
    // The registry files appear only once the server has written them and exited.
    requireSuccess(ShellRunner::run("/usr/bin/wineserver", {"-w"}, {.environment = env, .timeoutSeconds = 120.0}),
                   "wineserver -w");
    if (!fs::exists(prefix / "system.reg") || !fs::exists(prefix / "drive_c"))
        throw std::runtime_error("wineboot left no registry in " + prefix.string());
    writeFileAtomically(prefix / completeMarker, "complete\n");
}

} // namespace

double WinePrefix::prefixBootSeconds() {
    // Natively a prefix boots in well under a minute, so a hang is told within five; where
    // scripts/test-32bit runs the tests under user-mode emulation (its 32-bit half booting through
    // the emulator) it was seen to take nearly five minutes on a loaded machine.
    return thirtyTwoBitEmulated() ? 1200.0 : 300.0;
}

void WinePrefix::create(const fs::path& prefix, double bootSeconds) { createPrefix(prefix, bootSeconds); }

std::map<std::string, std::string> WinePrefix::environment(const fs::path& prefix) {
    std::map<std::string, std::string> env;
    env["WINEPREFIX"] = prefix.string();
    env["WINEDEBUG"] = "-all";
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d";
    const char* tmp = std::getenv("TMPDIR");
    env["TMPDIR"] = tmp && *tmp ? tmp : "/tmp";
    const char* home = std::getenv("HOME");
    env["HOME"] = home && *home ? home : "/root";
    env["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    return env;
}

const Bottle& WinePrefix::shared() {
    static std::once_flag once;
    static std::unique_ptr<Bottle> bottle;
    std::call_once(once, [] {
        const fs::path prefix = sharedFolder();
        fs::create_directories(prefix.parent_path());
        FileLock lock(prefix.parent_path() / "shared-prefix.lock");
        if (!fs::exists(prefix / completeMarker)) createPrefix(prefix, prefixBootSeconds());
        bottle = std::make_unique<Bottle>(Bottle{"shared", prefix});
    });
    return *bottle;
}

Bottle WinePrefix::makePrivate(const fs::path& folder, const std::string& name) {
    const Bottle& source = shared();
    if (fs::exists(folder)) throw std::runtime_error(folder.string() + " already exists");
    fs::create_directories(folder.parent_path());
    {
        // Copy while no test is creating the shared prefix; it is never changed afterwards.
        FileLock lock(source.prefix.parent_path() / "shared-prefix.lock");
        requireSuccess(ShellRunner::run("/bin/cp", {"-a", "--reflink=auto", source.prefix.string(), folder.string()}, {.timeoutSeconds = 300.0}),
                       "cp -a");
    }
    std::error_code ec;
    fs::remove(folder / completeMarker, ec);
    return Bottle{name, folder};
}

void WinePrefix::killServer(const fs::path& prefix) {
    // `wineserver -k` ends the programs that have joined the server. A program of the session
    // still starting (a boot's service starting the next one, a loader not yet connected) is not
    // among them: finding no server it starts one of its own and runs on. Whatever still names the
    // prefix is ended by that name, and the server asked again, until nothing is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        try {
            ShellRunner::run("/usr/bin/wineserver", {"-k"}, {.environment = environment(prefix), .timeoutSeconds = 30.0});
        } catch (const std::exception&) {
        }
        const std::vector<pid_t> left = processesOf(prefix);
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
        for (const pid_t pid : left) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)awaitSessionEnd(prefix, 30.0);
}

std::vector<pid_t> WinePrefix::processesOf(const fs::path& prefix) {
    const std::string wanted = "WINEPREFIX=" + prefix.string();
    std::vector<pid_t> found;
    for (const pid_t pid : allProcesses()) {
        if (pid == ::getpid()) continue;
        // A zombie's environment reads empty, so a process ended but not yet reaped is not listed.
        const auto environment = environmentOf(pid);
        if (std::find(environment.begin(), environment.end(), wanted) != environment.end()) found.push_back(pid);
    }
    return found;
}

bool WinePrefix::awaitSessionEnd(const fs::path& prefix, double seconds) {
    try {
        const auto result =
            ShellRunner::run("/usr/bin/wineserver", {"-w"}, {.environment = environment(prefix), .timeoutSeconds = seconds});
        return result.exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

pid_t WinePrefix::strandDesktop(const WineRuntime& runtime, const Bottle& bottle) {
    // Started by `start`, which leaves without waiting: a launcher that waits takes the desktop
    // with it when it is ended.
    const RunningProcess launcher = WineProcess(runtime, bottle).spawn({"start", "explorer.exe", "/desktop"}, 1024, {});
    // The desktop shows by its Windows command line once Wine has loaded it and it has joined the
    // server; until then it is only the loader.
    const auto desktop = [&]() -> pid_t {
        for (const pid_t pid : processesOf(bottle.prefix)) {
            const std::string command = processFile(pid, "cmdline");
            if (command.rfind("C:\\windows\\system32\\explorer.exe", 0) == 0) return pid;
        }
        return 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t pid = 0;
    while (!(pid = desktop()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!pid) {
        killServer(bottle.prefix);
        throw std::runtime_error("Wine's desktop did not start in " + bottle.prefix.string());
    }
    // Stopped at once: Wine tells it to close a second after `start` leaves, if its window is up.
    ::kill(pid, SIGSTOP);
    (void)launcher.waitFor(60);
    return pid;
}

void WinePrefix::endProgram(const fs::path& prefix, const RunningProcess& program) {
    killServer(prefix);
    if (program.pid() <= 0) return;
    if (!program.waitFor(10.0)) {
        // A Wine program leads a process group of its own only when started so; either way the
        // program itself goes.
        if (::getpgid(program.pid()) == program.pid()) ::kill(-program.pid(), SIGKILL);
        ::kill(program.pid(), SIGKILL);
        (void)program.waitFor(30.0);
    }
    killServer(prefix);
}

} // namespace kw::test
