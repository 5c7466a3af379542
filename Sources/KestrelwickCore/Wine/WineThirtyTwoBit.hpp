#pragma once

#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Whether a runtime can run 32-bit Windows programs on this computer. Wine runs them here the old
// WoW64 way, in 32-bit Unix processes beside the 64-bit ones, so three things must all hold: the
// kernel runs 32-bit code, the runtime carries its 32-bit half (the i386 Unix and Windows
// modules; an engine built where Wine's 32-bit files were missing has none), and this computer
// has the system's 32-bit Wine that the engine starts such a program with (on Debian, wine32;
// platform::thirtyTwoBitWineSystemFiles). On macOS the engine's WoW64 needs only its own i386
// Windows modules.
namespace WineThirtyTwoBit {

// What keeps 32-bit programs from running.
enum class Gap {
    kernel,     // this computer runs no 32-bit code
    engine,     // the runtime has no 32-bit half
    systemWine, // this computer lacks the system's 32-bit Wine the runtime starts 32-bit programs with
};

// The runtime's 32-bit half: `<root>/lib/wine/i386-unix/ntdll.so` and
// `<root>/lib/wine/i386-windows/ntdll.dll` (Debian's own tree keeps them under
// `<root>/lib/i386-linux-gnu/wine/`), regular files, links followed. Reads the disk on every call.
bool hasThirtyTwoBitHalf(const WineRuntime& runtime);

// None when 32-bit programs run with `runtime` here. The kernel is named first: without it no
// engine helps; then the engine, which the person cannot mend; then the system's 32-bit Wine,
// which they can install. `kernelRunsThirtyTwoBitCode` is platform::thirtyTwoBitCodeRuns() unless
// a test says otherwise. Reads the disk on every call.
std::optional<Gap> gap(const WineRuntime& runtime, bool kernelRunsThirtyTwoBitCode);
std::optional<Gap> gap(const WineRuntime& runtime);

// The files besides the bottle that 32-bit programs of `runtime` run with here: the runtime's 32-bit
// half in both of its layouts and the system's 32-bit Wine, each listed whether or not it exists.
std::vector<std::filesystem::path> thirtyTwoBitFiles(const WineRuntime& runtime);

// The host file a Wine command line starts as its program: the first argument, or the one after
// `/unix` when the command is `start`. None for Wine's own commands (`reg`, `cmd`, `wineboot`…),
// Windows paths, and anything that is not an existing file.
std::optional<std::filesystem::path> startedProgram(const std::vector<std::string>& arguments);

// The sentence that refuses `programName`, a 32-bit Windows program, for `gap`.
std::string refusal(const std::string& programName, Gap gap);

// The kernel's refusal of `programName`, a 32-bit Windows program, where this computer runs no
// 32-bit code; none where it does. Whatever else would refuse such a program (a renderer without
// 32-bit modules) says this instead: nothing the person chooses in the application helps.
std::optional<std::string> computerRefusal(const std::string& programName);

// Why Wine's prefix update could not give a bottle its 32-bit half (BottleThirtyTwoBitHalf fills
// it), kept in the bottle's state folder until an update adds it. The bottle's 64-bit programs run
// all the same; WineProcess refuses its 32-bit ones with refusal(programName, bottle, failure).
struct FillFailure {
    enum class Cause {
        notAFolder, // drive_c/windows/syswow64 stands in the bottle as something other than a folder
        failed,     // the update ended, and syswow64 lacks Wine's core modules or Wine said it failed
        unfinished, // the update ran past its bound, or its Wine session did not end
    };
    Cause cause = Cause::failed;
    // What the failure depended on, as the fill describes it (the engine's 32-bit files and the
    // bottle's syswow64 when it failed): the update is not run again while it still holds.
    std::string key;

    bool operator==(const FillFailure&) const = default;
};

// <state folder>/syswow64-update-failed
std::filesystem::path fillFailureRecord(const Bottle& bottle);
// The bottle's kept failure; none without a record. A record that cannot be read whole (damaged,
// or of a cause this version does not know) counts as `failed` with an empty key, which no
// description of a bottle matches. Never throws.
std::optional<FillFailure> keptFillFailure(const Bottle& bottle);
// Writes the record atomically, the state folder made first. Throws FileError.
void keepFillFailure(const Bottle& bottle, const FillFailure& failure);

// "The Windows environment '<name>' has no 32-bit half: " and why, with what to do.
std::string missingHalf(const Bottle& bottle, const FillFailure& failure);
// The sentence that refuses `programName`, a 32-bit Windows program, in a bottle with that failure.
std::string refusal(const std::string& programName, const Bottle& bottle, const FillFailure& failure);

} // namespace WineThirtyTwoBit

} // namespace kw
