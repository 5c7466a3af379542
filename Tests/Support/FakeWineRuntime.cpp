/*
 * Builds a temp folder whose wine and wineserver are shell scripts, then steers and observes them
 * through files alone. The setters write under state/answers, a running script reads its answer
 * there and leaves one folder per call under state/calls, and calls() turns those folders back
 * into values. Answers stay in force until replaced, except the one-time wine answer, which the
 * script looks for first.
 */
#include "Support/FakeWineRuntime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

void writeScriptText(const fs::path& file, const std::string& text, bool append = false) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
    if (!out) throw std::runtime_error("could not write " + file.string());
}

// NUL ends a part rather than separating two, so "a", NUL, NUL gives "a" and an empty string, with
// no third part. Bytes after the last NUL still form a part.
std::vector<std::string> splitNul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        parts.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string formatDelay(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

} // namespace

std::string FakeWineRuntime::scriptText(const std::string& program, const fs::path& stateDir) {
    // Absolute tool paths: the environment under test may carry no usable PATH.
    std::string s = "#!/bin/sh\n";
    // Both values are pasted into single quotes, which keeps spaces and $ literal; neither may
    // itself contain a single quote.
    s += "S='" + stateDir.string() + "'\n";
    s += "P='" + program + "'\n";
    // Time comes first so that sorting the names gives start order; the process id keeps apart
    // calls that start in the same nanosecond.
    s += "N=$(/usr/bin/date +%s%N)-$$\n";
    // The leading dot marks a record as unfinished until the rename below, and calls() skips such
    // names.
    s += "D=\"$S/calls/.$N-$P\"\n";
    s += "/usr/bin/mkdir -p \"$D\"\n";
    // With no arguments printf would still print its format once, and the lone NUL would read back
    // as one empty argument.
    s += "if [ $# -gt 0 ]; then printf '%s\\0' \"$@\" > \"$D/args\"; else : > \"$D/args\"; fi\n";
    s += "/usr/bin/env -0 > \"$D/env\"\n";
    s += "pwd > \"$D/cwd\"\n";
    // Renamed before any answer is given, so a test can see the complete record while the call is
    // still in its delay.
    s += "/usr/bin/mv \"$D\" \"$S/calls/$N-$P\"\n";
    s += "A=\"$S/answers/$P\"\n";
    // A one-time answer is taken by the first call that moves it away.
    s += "if /usr/bin/mv \"$A.next\" \"$S/answers/.taken-$N\" 2>/dev/null; then\n";
    // Exits here, so the usual output, delay and exit code play no part in this call.
    s += "  /usr/bin/cat \"$S/answers/.taken-$N/out\"; exit \"$(/usr/bin/cat \"$S/answers/.taken-$N/code\")\"\n";
    s += "fi\n";
    s += "[ -f \"$A.out\" ] && /usr/bin/cat \"$A.out\"\n";
    s += "if [ -f \"$A.delay\" ]; then\n";
    // A shell runs a trap only after its foreground command ends, but a signal interrupts wait.
    // Hence the sleep runs in the background, and the trap kills it and exits with 143, which is
    // 128 + 15 for SIGTERM.
    s += "  trap 'kill $! 2>/dev/null; exit 143' TERM\n";
    s += "  /usr/bin/sleep \"$(/usr/bin/cat \"$A.delay\")\" &\n";
    s += "  wait $!\n";
    s += "fi\n";
    // Without a code file the exit code is 0, so a program that was given no answer prints nothing
    // and succeeds.
    s += "C=0; [ -f \"$A.code\" ] && C=$(/usr/bin/cat \"$A.code\")\n";
    s += "exit \"$C\"\n";
    return s;
}

FakeWineRuntime::FakeWineRuntime(WineRuntime::Kind kind, bool withWineserver) : dir_("fakewine"), kind_(kind) {
    const fs::path state = root() / "state";
    fs::create_directories(state / "calls");
    fs::create_directories(state / "answers");
    std::vector<std::string> programs{"wine"};
    if (withWineserver) programs.push_back("wineserver");
    for (const auto& program : programs) {
        fs::path script = binDirectory() / program;
        writeScriptText(script, scriptText(program, state));
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
    // Only the folder is made; ntdll.so itself is absent until setNtdll().
    fs::create_directories(ntdllPath().parent_path());
}

WineRuntime FakeWineRuntime::runtime() const { return WineRuntime{kind_, binDirectory(), binDirectory() / "wine"}; }

void FakeWineRuntime::setAnswer(const std::string& program, const Answer& answer) const {
    const fs::path base = root() / "state/answers" / program;
    writeScriptText(fs::path(base.string() + ".out"), answer.output);
    writeScriptText(fs::path(base.string() + ".code"), std::to_string(answer.exitCode));
    std::error_code ec;
    // The script sleeps whenever the delay file exists, so one left by an earlier answer has to
    // go.
    if (answer.delaySeconds > 0)
        writeScriptText(fs::path(base.string() + ".delay"), formatDelay(answer.delaySeconds));
    else
        fs::remove(fs::path(base.string() + ".delay"), ec);
}

void FakeWineRuntime::setNextWineAnswer(const Answer& answer) const {
    const fs::path answers = root() / "state/answers";
    const fs::path staging = answers / ".next-staging";
    writeScriptText(staging / "out", answer.output);
    writeScriptText(staging / "code", std::to_string(answer.exitCode));
    // The rename shows the script both files at once, never half an answer. It throws while an
    // earlier one-time answer is still waiting, since a folder cannot replace one that has files
    // in it.
    fs::rename(staging, answers / "wine.next");
}

void FakeWineRuntime::setNtdll(const std::string& bytes) const { writeScriptText(ntdllPath(), bytes); }

void FakeWineRuntime::removeNtdll() const {
    std::error_code ec;
    fs::remove(ntdllPath(), ec);
}

// The added line lands after the script's final exit, so it is not reached when the script runs.
void FakeWineRuntime::addWineserverMarkers(const std::string& text) const {
    writeScriptText(wineserverPath(), "# " + text + "\n", true);
}

void FakeWineRuntime::makeWineserverNonExecutable() const {
    fs::permissions(wineserverPath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
}

std::vector<FakeWineRuntime::Call> FakeWineRuntime::calls(const std::optional<std::string>& program) const {
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(root() / "state/calls")) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue; // still being written
        records.push_back(entry.path());
    }
    // Directory iteration has no set order; the names start with the time, so sorting them puts
    // the oldest first.
    std::sort(records.begin(), records.end());
    std::vector<Call> out;
    for (const auto& record : records) {
        Call call;
        std::string name = record.filename().string();
        // A name reads time, process id, program: "1700000000000000000-42-wine" gives "wine".
        // Program names must therefore hold no dash.
        call.program = name.substr(name.rfind('-') + 1);
        if (program && call.program != *program) continue;
        call.arguments = splitNul(slurp(record / "args"));
        for (const auto& line : splitNul(slurp(record / "env"))) {
            // Splits at the first equals sign, as a value may contain more of them.
            auto eq = line.find('=');
            if (eq != std::string::npos) call.environment[line.substr(0, eq)] = line.substr(eq + 1);
        }
        call.workingDirectory = slurp(record / "cwd");
        while (!call.workingDirectory.empty() && call.workingDirectory.back() == '\n') call.workingDirectory.pop_back();
        out.push_back(std::move(call));
    }
    return out;
}

// Takes unfinished dot records too, so let running calls end first.
void FakeWineRuntime::clearCalls() const {
    for (const auto& entry : fs::directory_iterator(root() / "state/calls")) fs::remove_all(entry.path());
}

} // namespace kw::test
