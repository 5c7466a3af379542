#pragma once

#include "E2E/Support/Accessibility.hpp"
#include "E2E/Support/Desktop.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::e2e {

// The application as the test build wires it (Tests/E2E/CMakeLists.txt: the same main.cpp, with
// the test's signing roots), started in `desktop`'s session with the accessibility bridge on and
// told to download from `origin` (a road's ServerAddress). Read and driven through `ui()`. Ends
// with the object: the program's process group and every Wine process of the road are killed and
// waited for, failure or not.
class Program {
public:
    // What it prints goes to `log` in the road's folder.
    Program(Desktop& desktop, const std::string& origin, const std::string& log = "program.log");
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Accessibility& ui() { return ui_; }
    pid_t pid() const { return pid_; }
    // The exit status once the program has ended within `limit` (reaped); none while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Everything the program printed so far.
    std::string printed() const;
    // The report of a failing step: what shows, what the program printed, its newest logs, the
    // road's Wine processes now and as they came and went lately, a screenshot's path.
    std::string report(const std::string& step);

    static std::filesystem::path executable();

private:
    class ProcessHistory;

    Desktop& desktop_;
    std::filesystem::path log_;
    Accessibility ui_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int screenshots_ = 0;
    std::unique_ptr<ProcessHistory> history_;
};

// The road's Wine processes: those whose WINEPREFIX lies in `folder` (the road's home).
std::vector<pid_t> wineProcessesUnder(const std::filesystem::path& folder);
// A process's command line, its arguments separated by spaces; empty once it is gone.
std::string commandLineOf(pid_t pid);
// The test program's processes started in the road's folder (their HOME lies in `folder`).
std::vector<pid_t> programsUnder(const std::filesystem::path& folder);
// Kills them, asks each of their prefixes' wineserver to end and waits (at most 30 s) until none
// is left; true when none is.
bool endWineProcessesUnder(const std::filesystem::path& folder);

// A Windows program the tests stand in with (<build>/windows-fixtures).
std::filesystem::path windowsFixture(const std::string& name);

}  // namespace kw::e2e
