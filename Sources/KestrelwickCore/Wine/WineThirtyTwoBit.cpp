/*
 * Works out whether 32-bit Windows programs can run with a runtime on this computer, and words the
 * refusal when they cannot. gap joins the platform's answers to the disk check of
 * hasThirtyTwoBitHalf, and refusal turns its result into a sentence. A second strand concerns a
 * single bottle: keepFillFailure leaves a small text record in the state folder, keptFillFailure
 * reads it back, and missingHalf and the bottle form of refusal explain it through one shared
 * helper.
 */
#include "Wine/WineThirtyTwoBit.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileSystem.hpp"
#include "Platform/ThirtyTwoBitCode.hpp"

#include <string_view>
#include <system_error>

namespace kw::WineThirtyTwoBit {

namespace fs = std::filesystem;

namespace {

// Works on the text of the path alone. "/opt/w/bin/" has an empty last component, so the first
// parent_path only drops the slash and the second gives "/opt/w"; without that step the root would
// come out as "/opt/w/bin".
fs::path runtimeRoot(const WineRuntime& runtime) {
    fs::path bin = runtime.binDirectory.lexically_normal();
    if (!bin.has_filename()) bin = bin.parent_path();
    return bin.parent_path();
}

// The error_code form makes a missing or unreachable path count as false instead of throwing.
bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Where a runtime keeps its 32-bit modules: its own layout, and Debian's.
std::vector<fs::path> thirtyTwoBitModuleFolders(const WineRuntime& runtime) {
    const fs::path root = runtimeRoot(runtime);
    return {root / "lib/wine", root / "lib/i386-linux-gnu/wine"};
}

} // namespace

bool hasThirtyTwoBitHalf(const WineRuntime& runtime) {
    // Both modules must sit in the same layout: a Unix half under one folder and a Windows half
    // under the other do not add up to a 32-bit half.
    const bool needsUnixHalf = platform::thirtyTwoBitWindowsProgramsNeedThirtyTwoBitProcesses();
    for (const fs::path& modules : thirtyTwoBitModuleFolders(runtime))
        if ((!needsUnixHalf || isFile(modules / "i386-unix/ntdll.so")) && isFile(modules / "i386-windows/ntdll.dll"))
            return true;
    return false;
}

std::vector<fs::path> thirtyTwoBitFiles(const WineRuntime& runtime) {
    std::vector<fs::path> files;
    for (const fs::path& modules : thirtyTwoBitModuleFolders(runtime)) {
        files.push_back(modules / "i386-unix/ntdll.so");
        files.push_back(modules / "i386-windows/ntdll.dll");
    }
    for (const fs::path& file : platform::thirtyTwoBitWineSystemFiles()) files.push_back(file);
    return files;
}

std::optional<Gap> gap(const WineRuntime& runtime, bool kernelRunsThirtyTwoBitCode) {
    if (!kernelRunsThirtyTwoBitCode) return Gap::kernel;
    if (!hasThirtyTwoBitHalf(runtime)) return Gap::engine;
    if (!platform::missingThirtyTwoBitWineSystemFiles().empty()) return Gap::systemWine;
    return std::nullopt;
}

std::optional<Gap> gap(const WineRuntime& runtime) { return gap(runtime, platform::thirtyTwoBitCodeRuns()); }

std::optional<fs::path> startedProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    std::optional<fs::path> program;
    if (asciiEqualIgnoringCase(arguments.front(), "start")) {
        // The bound keeps i + 1 inside the list, so {"start", "/unix"} names no program. In
        // {"start", "/wait", "/unix", "/g/a.exe"} the match is at 2 and the program is "/g/a.exe".
        for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
            if (asciiEqualIgnoringCase(arguments[i], "/unix")) {
                program = arguments[i + 1];
                break;
            }
    } else {
        program = arguments.front();
    }
    // Testing for an absolute path first keeps a bare command such as "reg" from matching a file
    // of that name in the current folder.
    if (!program || !program->is_absolute() || !isFile(*program)) return std::nullopt;
    return program;
}

std::string refusal(const std::string& programName, Gap gap) {
    const std::string start = programName + " is a 32-bit Windows program, and ";
    switch (gap) {
    case Gap::kernel:
        return start + "this computer cannot run 32-bit programs: its system runs no 32-bit code.";
    case Gap::engine:
        return start + "the Wine engine in use cannot run it: the engine has no 32-bit half (Wine's 32-bit files "
                       "were not installed where it was built).";
    case Gap::systemWine:
        return start + "this computer cannot run it yet: " + platform::missingThirtyTwoBitWineSystemAdvice();
    }
    return start;
}

namespace {

// In the order of the Cause enumerators: causeName indexes by the enumerator's value and
// causeNamed casts the index back. The names are stored in bottles' records, so a renamed one
// makes existing records read as `failed` with an empty key.
constexpr std::string_view causeNames[] = {"not-a-folder", "failed", "unfinished"};

std::string_view causeName(FillFailure::Cause cause) { return causeNames[static_cast<std::size_t>(cause)]; }

std::optional<FillFailure::Cause> causeNamed(std::string_view name) {
    for (std::size_t i = 0; i < std::size(causeNames); ++i)
        if (causeNames[i] == name) return static_cast<FillFailure::Cause>(i);
    return std::nullopt;
}

} // namespace

fs::path fillFailureRecord(const Bottle& bottle) { return bottle.stateFolder() / "syswow64-update-failed"; }

std::optional<FillFailure> keptFillFailure(const Bottle& bottle) {
    const fs::path record = fillFailureRecord(bottle);
    std::error_code error;
    // Does not follow links, so a dangling link still counts as a record. An entry that cannot be
    // examined counts as none.
    if (!fs::exists(fs::symlink_status(record, error))) return std::nullopt;
    // Two short lines, "cause=…" and "key=…"; anything else is a failure whose key matches nothing.
    FillFailure failure;
    const std::optional<std::string> text = readFileIfReadable(record, 4096);
    if (!text) return failure;
    std::optional<FillFailure::Cause> cause;
    std::optional<std::string> key;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        // A last line without a newline is still read; start then moves past the end of the text
        // and the loop stops.
        if (end == std::string::npos) end = text->size();
        const std::string_view line = std::string_view(*text).substr(start, end - start);
        // A repeated line replaces the earlier one, and an unknown name clears the cause, which
        // leaves the default failure in place.
        if (line.starts_with("cause=")) cause = causeNamed(line.substr(6));
        if (line.starts_with("key=")) key = std::string(line.substr(4));
        start = end + 1;
    }
    if (cause && key) failure = {*cause, *key};
    return failure;
}

void keepFillFailure(const Bottle& bottle, const FillFailure& failure) {
    files::createFolders(bottle.stateFolder());
    // The key has to be a single line, since keptFillFailure takes it only up to the next newline.
    writeFileAtomically(fillFailureRecord(bottle),
                        "cause=" + std::string(causeName(failure.cause)) + "\nkey=" + failure.key + "\n");
}

namespace {

// After "the Windows environment '<name>' has no 32-bit half: ".
std::string whyTheHalfIsMissing(const Bottle& bottle, const FillFailure& failure) {
    // Each text finishes a sentence begun by missingHalf or the bottle form of refusal, so a
    // change of wording here shows in both.
    switch (failure.cause) {
    case FillFailure::Cause::notAFolder:
        return "Wine's update could not add it, because drive_c/windows/syswow64 in it is not a folder (" +
               (bottle.driveC() / "windows/syswow64").string() + "). Move that out of the way, then try again.";
    case FillFailure::Cause::failed:
        return "Wine's update did not add it. Details are in the local log. The update runs again once the Wine "
               "engine or that environment's drive_c/windows/syswow64 changes.";
    case FillFailure::Cause::unfinished:
        return "Wine's update did not finish in time. Try again: the update runs once more first.";
    }
    return {};
}

std::string windowsEnvironment(const Bottle& bottle) { return "Windows environment '" + bottle.name + "'"; }

} // namespace

std::string missingHalf(const Bottle& bottle, const FillFailure& failure) {
    return "The " + windowsEnvironment(bottle) + " has no 32-bit half: " + whyTheHalfIsMissing(bottle, failure);
}

std::string refusal(const std::string& programName, const Bottle& bottle, const FillFailure& failure) {
    return programName + " is a 32-bit Windows program, and the " + windowsEnvironment(bottle) +
           " has no 32-bit half: " + whyTheHalfIsMissing(bottle, failure);
}

std::optional<std::string> computerRefusal(const std::string& programName) {
    if (platform::thirtyTwoBitCodeRuns()) return std::nullopt;
    return refusal(programName, Gap::kernel);
}

} // namespace kw::WineThirtyTwoBit
