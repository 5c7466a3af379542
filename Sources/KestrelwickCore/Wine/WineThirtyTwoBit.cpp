#include "Wine/WineThirtyTwoBit.hpp"

#include "Foundation/AsciiText.hpp"
#include "Platform/ThirtyTwoBitCode.hpp"

#include <system_error>

namespace kw::WineThirtyTwoBit {

namespace fs = std::filesystem;

namespace {

fs::path runtimeRoot(const WineRuntime& runtime) {
    fs::path bin = runtime.binDirectory.lexically_normal();
    if (!bin.has_filename()) bin = bin.parent_path();
    return bin.parent_path();
}

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

bool hasThirtyTwoBitHalf(const WineRuntime& runtime) {
    const fs::path root = runtimeRoot(runtime);
    const bool needsUnixHalf = platform::thirtyTwoBitWindowsProgramsNeedThirtyTwoBitProcesses();
    for (const fs::path& modules : {root / "lib/wine", root / "lib/i386-linux-gnu/wine"})
        if ((!needsUnixHalf || isFile(modules / "i386-unix/ntdll.so")) && isFile(modules / "i386-windows/ntdll.dll"))
            return true;
    return false;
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
        for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
            if (asciiEqualIgnoringCase(arguments[i], "/unix")) {
                program = arguments[i + 1];
                break;
            }
    } else {
        program = arguments.front();
    }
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

std::optional<std::string> computerRefusal(const std::string& programName) {
    if (platform::thirtyTwoBitCodeRuns()) return std::nullopt;
    return refusal(programName, Gap::kernel);
}

} // namespace kw::WineThirtyTwoBit
