/*
 * Runs the application under test in its own process group inside a road's desktop session and
 * cleans up whatever it leaves behind. Processes are tied to a road through their environment in
 * the process table: Wine's by a WINEPREFIX under the road's folder, the program's own by HOME.
 * That one lookup feeds the background history, the failure report and the final sweep. The
 * destructor kills the group first and the Wine processes after it, so the desktop, held by
 * reference, must outlive the program object.
 */
#include "E2E/Support/Program.hpp"

#include "Support/ProcessTable.hpp"
#include "Support/ThirtyTwoBit.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace kw::e2e {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> prefixOf(pid_t pid, const std::string& folder) {
    for (const std::string& entry : test::environmentOf(pid)) {
        if (entry.rfind("WINEPREFIX=", 0) != 0) continue;
        const std::string prefix = entry.substr(11);
        if (prefix.rfind(folder, 0) == 0) return prefix;
    }
    return std::nullopt;
}

// The last lines of the program's newest process logs (Wine's and its programs' own words), which
// a failing step's report shows beside the screen: the road's folder goes with the road.
std::string newestLogTails(const fs::path& logs) {
    // At most four files of 25 lines each keep the report readable. A missing folder sets the
    // error code, the loop does not run and the text stays empty.
    constexpr size_t files = 4, lines = 25;
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(logs, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file(error)) found.emplace_back(it->last_write_time(error), it->path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string text;
    for (size_t i = 0; i < std::min(files, found.size()); ++i) {
        std::ifstream in(found[i].second, std::ios::binary);
        std::vector<std::string> last;
        std::string line;
        while (std::getline(in, line)) {
            last.push_back(line.substr(0, 300));
            // A sliding window over the file: from 100 lines, 76 to 100 remain, and the whole file
            // is never held in memory.
            if (last.size() > lines) last.erase(last.begin());
        }
        text += "--- " + fs::relative(found[i].second, logs, error).string() + " (last lines)\n";
        for (const auto& kept : last) text += kept + "\n";
    }
    return text;
}

// The state letter follows the command name's closing parenthesis and a space. The name may hold
// parentheses itself, so the last one counts: in "42 (a) b) Z 1" the letter found is Z. A process
// already gone gives an empty line and false.
bool isZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

fs::path windowsFixture(const std::string& name) { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name; }

fs::path Program::executable() { return fs::path(KW_TEST_BINARY_DIR) / "e2e" / "kestrelwick-e2e"; }

std::vector<pid_t> wineProcessesUnder(const fs::path& folder) {
    std::vector<pid_t> found;
    const std::string root = folder.string();
    // The test's own process is left out, since callers kill what this returns.
    for (const pid_t pid : test::allProcesses())
        if (pid != ::getpid() && prefixOf(pid, root) && !isZombie(pid)) found.push_back(pid);
    return found;
}

bool endWineProcessesUnder(const fs::path& folder) {
    const std::string root = folder.string();
    // Collected while the processes still have an environment to read; after the kill their
    // prefixes could no longer be learned. As a set, a prefix shared by several processes gets one
    // wineserver call.
    std::set<std::string> prefixes;
    for (const pid_t pid : test::allProcesses()) {
        if (pid == ::getpid()) continue;
        if (const auto prefix = prefixOf(pid, root)) {
            prefixes.insert(*prefix);
            ::kill(pid, SIGKILL);
        }
    }
    for (const std::string& prefix : prefixes) {
        const std::string command = "WINEPREFIX='" + prefix + "' wineserver -k >/dev/null 2>&1";
        (void)std::system(command.c_str());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The table is read anew on each pass, so a process started during the sweep is killed too.
    while (!wineProcessesUnder(folder).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (const pid_t pid : wineProcessesUnder(folder)) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

std::vector<pid_t> programsUnder(const fs::path& folder) {
    std::vector<pid_t> found;
    const std::string home = "HOME=" + folder.string();
    std::error_code error;
    // The exe links in /proc hold resolved paths, so the path compared with them must be resolved
    // as well.
    const fs::path program = fs::canonical(Program::executable(), error);
    for (const pid_t pid : test::allProcesses()) {
        // If the program's path could not be resolved it is empty, and so is the result of an
        // unreadable link. The error check after the comparison keeps such a pair from counting as
        // a match.
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) != program || error || isZombie(pid)) continue;
        for (const std::string& entry : test::environmentOf(pid))
            if (entry.rfind(home, 0) == 0) found.push_back(pid);
    }
    return found;
}

// The road's Wine processes as they come and go, looked at every quarter second for the program's
// life: a failing step's report shows the last of them, among them a program that was gone
// again by the time the step failed.
class Program::ProcessHistory {
public:
    // The watcher thread uses the folder, the start time, the mutex and the events as soon as it
    // runs. Members are initialised in the order of their declaration, so it has to stay declared
    // last.
    explicit ProcessHistory(fs::path folder)
        : folder_(std::move(folder)), started_(std::chrono::steady_clock::now()), watcher_([this](std::stop_token stop) {
              watch(stop);
          }) {}

    // Oldest first: "<seconds since the start> + <pid> <command line>" for a process seen, "-" for
    // one gone.
    std::string lines() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& event : events_) text += event + "\n";
        return text.empty() ? "none\n" : text;
    }

private:
    // Each round compares a fresh snapshot with the previous one. A process that starts and ends
    // between two rounds leaves no entry.
    void watch(std::stop_token stop) {
        std::map<pid_t, std::string> seen;
        std::mutex sleeping;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
            std::map<pid_t, std::string> now;
            for (const pid_t pid : wineProcessesUnder(folder_)) now[pid] = commandLineOf(pid).substr(0, 240);
            // A known pid with a changed command line is noted again with "+", as after an exec,
            // without a "-" for the old one.
            for (const auto& [pid, command] : now)
                if (const auto it = seen.find(pid); it == seen.end() || it->second != command) note('+', pid, command);
            // The command comes from the previous snapshot because the process table no longer has
            // it.
            for (const auto& [pid, command] : seen)
                if (!now.count(pid)) note('-', pid, command);
            seen = std::move(now);
            std::unique_lock lock(sleeping);
            // The predicate stays false, so the wait ends after 250 ms or at once when a stop is
            // requested; the destructor's join is not held up by a plain sleep. The local mutex
            // only serves the wait.
            wake.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
        }
    }

    void note(char change, pid_t pid, const std::string& command) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        char stamp[32];
        // At 3.25 seconds the stamp is "    3.25 + ", padded so that the lines align.
        std::snprintf(stamp, sizeof stamp, "%8.2f %c ", seconds, change);
        // Taken only around the list, not during the scan of the process table, so a report does
        // not wait for a scan.
        std::lock_guard lock(mutex_);
        events_.push_back(stamp + std::to_string(pid) + " " + command);
        if (events_.size() > kept) events_.pop_front();
    }

    static constexpr std::size_t kept = 80;
    const fs::path folder_;
    const std::chrono::steady_clock::time_point started_;
    mutable std::mutex mutex_;
    std::deque<std::string> events_;
    std::jthread watcher_; // last: stopped and joined before the rest goes
};

// The history starts in the initialiser list, before the program is spawned in the body, so the
// first Wine processes are within its view.
Program::Program(Desktop& desktop, const std::string& origin, const std::string& log)
    : desktop_(desktop), log_(desktop.folder() / log), ui_(desktop.accessibilityBus()),
      history_(std::make_unique<ProcessHistory>(desktop.folder())) {
    std::vector<std::string> environment = desktop.environment();
    environment.push_back("KW_TEST_ORIGIN=" + origin);
    environment.push_back("HALVORN_SUPPORT_ROOT=" + desktop.supportRoot().string());
    // Qt then brings up its accessibility bridge without waiting for a screen reader to announce
    // itself; the tests find the controls through it.
    environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    environment.push_back("QT_QPA_PLATFORM=xcb");
    environment.push_back("WINEDEBUG=-all");
    // Under an emulator a 32-bit client takes minutes, not seconds, to show its web helper and sign
    // in, and a launcher's new bottle as long to boot (its 32-bit half), more beside other work.
    if (test::thirtyTwoBitEmulated()) {
        environment.push_back("KW_TEST_STEAM_START_SECONDS=900");
        environment.push_back("KW_TEST_LAUNCHER_BOOT_SECONDS=900");
    }
    pid_ = spawnInGroup(executable().string(), {}, environment, log_);
}

Program::~Program() {
    // Until it is waited for, the pid cannot be given to another process, so the signal reaches
    // the program's own group.
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Also runs when the program ended by itself, for children still in its group. Wine processes
    // that left the group are found by their prefix below.
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
    endWineProcessesUnder(desktop_.folder());
}

// A normal end gives the exit code and a signal gives 128 plus its number, so SIGKILL (9) reads as
// 137. The status is handed out once: later calls return none. The process is asked before the
// clock, so even a zero limit looks once.
std::optional<int> Program::waitForExit(std::chrono::milliseconds limit) {
    if (reaped_) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Keeps the destructor from signalling and waiting for a child that was already
            // collected.
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Opens the log afresh on each call, so it can be read while the program still writes. A log that
// cannot be opened gives empty text.
std::string Program::printed() const {
    std::stringstream text;
    text << std::ifstream(log_).rdbuf();
    return text.str();
}

// The kernel ends each argument with a NUL, so "wine\0a.exe\0" becomes "wine a.exe " with a
// trailing space.
std::string commandLineOf(pid_t pid) {
    std::string line = test::processFile(pid, "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

namespace {

// The Wine processes of the road's folder as the process table shows them: pid and command line.
std::string wineProcessLines(const fs::path& folder) {
    std::string text;
    for (const pid_t pid : wineProcessesUnder(folder))
        text += std::to_string(pid) + " " + commandLineOf(pid).substr(0, 300) + "\n";
    return text.empty() ? "none\n" : text;
}

}  // namespace

std::string Program::report(const std::string& step) {
    std::string name;
    // Turns the step into a file name: "press Add launcher" becomes "press-Add-launcher-1.png".
    // The cast matters for UTF-8 bytes, as isalnum is undefined for negative values.
    for (const char c : step) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    const fs::path png = fs::path(KW_TEST_BINARY_DIR) / "screenshots" / "e2e" /
                         (name + "-" + std::to_string(++screenshots_) + ".png");
    // Taken before the text is gathered, so the picture is as close as possible to the moment of
    // failure.
    desktop_.screenshot(png);
    return "at \"" + step + "\"; what shows:\n" + ui_.describe() + "the program printed:\n" + printed() +
           "\nits newest logs:\n" + newestLogTails(desktop_.supportRoot() / "Logs") +
           "Wine processes now:\n" + wineProcessLines(desktop_.folder()) +
           "the road's Wine processes as they came (+) and went (-) lately, seconds since the program's start:\n" +
           history_->lines() + "the screen: " + png.string();
}

}  // namespace kw::e2e
