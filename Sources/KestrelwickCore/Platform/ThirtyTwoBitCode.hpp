#pragma once

#include <optional>
#include <string_view>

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

// The probe itself, uncached: runs the 32-bit program and answers whether it returned the code it
// was built to return. False where it cannot start, is refused by the kernel or does not finish
// within five seconds.
bool runThirtyTwoBitProbe();

// The probe's program: a static i386 ELF executable that exits with code 42.
std::string_view thirtyTwoBitProbeProgram();

} // namespace kw::platform
