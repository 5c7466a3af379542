#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::platform {

// Whether this computer's kernel runs 32-bit x86 programs. Debian's Wine runs a 32-bit Windows
// program in a 32-bit Unix process (the old WoW64), so without this no 32-bit Windows program
// starts, whatever the engine holds. Asked once per process by running a tiny 32-bit program;
// blocking for at most a few seconds the first time, then answered from memory.
bool thirtyTwoBitCodeRuns();

// Makes thirtyTwoBitCodeRuns() answer `answer` from now on (none: the probe's answer again), so
// that the paths a capable computer takes are tested on any. For tests only; set it before the
// threads that ask start.
void setThirtyTwoBitCodeRunsForTesting(std::optional<bool> answer);
// What the tests asked for, if anything (shared by the platforms' thirtyTwoBitCodeRuns()).
std::optional<bool> overriddenThirtyTwoBitCodeAnswer();

// Whether Wine runs a 32-bit Windows program in a 32-bit Unix process here (the old WoW64), so that
// the engine's 32-bit half needs its i386 Unix modules besides its i386 Windows modules. Where
// not, 32-bit Windows code runs inside 64-bit processes and only the Windows modules are needed.
bool thirtyTwoBitWindowsProgramsNeedThirtyTwoBitProcesses();

// The system's own files, as absolute paths, that the engine's Wine starts a 32-bit Windows program
// with; none where the engine carries all of its 32-bit half itself. The engine's i386 copies say
// only what the computer that built it had: on Debian the engine's wine is Debian's wine64, which
// hands a 32-bit program to wine32's loader beside it (/usr/lib/wine/wine), and that loader runs
// libwine:i386's modules. On macOS the engine's WoW64 needs nothing of the system's.
std::vector<std::filesystem::path> thirtyTwoBitWineSystemFiles();

// Those of thirtyTwoBitWineSystemFiles() that are not regular files (links followed), beneath the
// file system's root or the folder tests put in its place. Reads the disk on every call.
std::vector<std::filesystem::path> missingThirtyTwoBitWineSystemFiles();
// The same beneath `root`, whatever tests asked for.
std::vector<std::filesystem::path> missingThirtyTwoBitWineSystemFiles(const std::filesystem::path& root);

// Makes missingThirtyTwoBitWineSystemFiles() look beneath `root` (none: the file system's root
// again), so that a computer with or without the system's 32-bit Wine is tested on any. For
// tests only; set it before the threads that ask start.
void setThirtyTwoBitWineSystemRootForTesting(std::optional<std::filesystem::path> root);

// The end of the sentence that refuses a 32-bit program where some of those files are missing:
// what is missing and what to do about it.
std::string missingThirtyTwoBitWineSystemAdvice();

// The probe itself, uncached: runs the 32-bit program and answers whether it returned the code it
// was built to return. False where it cannot start, is refused by the kernel or does not finish
// within five seconds.
bool runThirtyTwoBitProbe();

// The probe's program: a static i386 ELF executable that exits with code 42.
std::string_view thirtyTwoBitProbeProgram();

} // namespace kw::platform
