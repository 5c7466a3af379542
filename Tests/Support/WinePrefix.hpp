#pragma once

#include "Foundation/ShellRunner.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kw::test {

// Real Wine prefixes for wine-labelled tests. A prefix costs about 10 s and 700 MB, so one is
// shared by every test of a run (and by later runs once complete).
class WinePrefix {
public:
    // The shared prefix under KW_TEST_STATE_DIR/wine/shared-prefix. Created once with
    // `wine wineboot -i` then `wineserver -w`, under a FileLock so parallel test programs create it
    // only once; reused when it is already complete. Throws std::runtime_error when it cannot be
    // made. Treat it as read-only: a test that changes a prefix makes a private one.
    static const Bottle& shared();

    // Makes a prefix at `prefix` as the shared one is made, its boot bounded by `bootSeconds`;
    // throws std::runtime_error or ShellError when it cannot, with nothing of the boot's Wine
    // session left running. The shared prefix gets prefixBootSeconds().
    static void create(const std::filesystem::path& prefix, double bootSeconds);
    static double prefixBootSeconds();

    // A fresh prefix at `folder` (which must not exist yet), copied from the shared one (links and
    // modes kept), so a test can change it freely. Stop its server with killServer() when done.
    static Bottle makePrivate(const std::filesystem::path& folder, const std::string& name = "private");

    // The environment Debian's wine needs for `prefix` (WINEPREFIX, WINEDEBUG=-all,
    // WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", TMPDIR, HOME, PATH). The menu
    // builder would write desktop entries into HOME and cost each new session about a second.
    static std::map<std::string, std::string> environment(const std::filesystem::path& prefix);

    // Ends the prefix's whole Wine session and waits until it is gone: `wineserver -k`, then every
    // process still naming the prefix as its WINEPREFIX (a program still starting has not joined
    // the server yet, and would start a server of its own), until none is left. Ignores every
    // failure.
    static void killServer(const std::filesystem::path& prefix);

    // The processes whose environment names `prefix` as their WINEPREFIX, this one excepted.
    static std::vector<pid_t> processesOf(const std::filesystem::path& prefix);

    // Waits up to `seconds` for the prefix's Wine session to end on its own (`wineserver -w`);
    // false when it still runs then.
    static bool awaitSessionEnd(const std::filesystem::path& prefix, double seconds);

    // Leaves Wine's desktop (explorer.exe) in `bottle` as Wine may leave it after the last program
    // went: the session (server, services and desktop) running with no program, never to end by
    // itself. Wine tells the desktop to close once the last program that used it leaves, if its
    // window is up by then; on a busy machine it may not be, and the desktop stays for good. Here it
    // is started by `start` and stopped (SIGSTOP) as soon as it shows, before `start` leaves, so
    // that it stays whatever the timing; Wine's `wineserver -k` still ends it. Returns its process id; throws std::runtime_error when it
    // cannot be made.
    static pid_t strandDesktop(const WineRuntime& runtime, const Bottle& bottle);

    // Ends a Wine program a test started in `prefix` and waits for it: `wineserver -k`, then the
    // program's process group and the program itself killed should they outlive their server (one
    // still starting when the server went), then the reaping. No program of a test may outlive it.
    static void endProgram(const std::filesystem::path& prefix, const RunningProcess& program);
};

// Ends a Wine program a test started (WinePrefix::endProgram) when the scope is left by any road,
// a failed assertion or an exception included. Declare it after the program's handle, which it
// only refers to; an empty optional (a program that never started) still has its server stopped.
class ProgramEnd {
public:
    ProgramEnd(std::filesystem::path prefix, const RunningProcess& program)
        : end_([prefix = std::move(prefix), &program] { WinePrefix::endProgram(prefix, program); }) {}
    ProgramEnd(std::filesystem::path prefix, const std::optional<RunningProcess>& program)
        : end_([prefix = std::move(prefix), &program] {
              if (program)
                  WinePrefix::endProgram(prefix, *program);
              else
                  WinePrefix::endProgram(prefix, RunningProcess());
          }) {}
    ~ProgramEnd() { end_(); }
    ProgramEnd(const ProgramEnd&) = delete;
    ProgramEnd& operator=(const ProgramEnd&) = delete;

private:
    std::function<void()> end_;
};

} // namespace kw::test
