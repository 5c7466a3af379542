#pragma once

#include "Foundation/Vocabulary.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw {

// One Wine installation: its family, the folder holding its programs and the wine program
// to start. A plain value; discovery keeps no state and looks at the disk on every call.
struct WineRuntime {
    enum class Kind { crossover, gptk, wine };

    Kind kind = Kind::wine;
    std::filesystem::path binDirectory; // the installation's "bin" folder
    std::filesystem::path wineBinary;   // binDirectory/wine64 or binDirectory/wine

    // binDirectory/wineserver when it is an executable file; looked up on every call.
    std::optional<std::filesystem::path> wineserverBinary() const;

    // The trimmed output of `wine --version` run with the application's own environment,
    // whatever its exit status; "unknown" when the program cannot start or does not answer
    // within `timeoutSeconds`. Blocks the calling thread (call it from a background thread).
    static constexpr double defaultVersionTimeoutSeconds = 30.0;
    std::string version(double timeoutSeconds = defaultVersionTimeoutSeconds) const;

    // The first of "wine64" and "wine" that is an executable file in `binDir` becomes the
    // wine program; none when neither is. The folder itself is not otherwise checked.
    static std::optional<WineRuntime> runtime(const std::filesystem::path& binDir, Kind kind);

    // Candidate (kind, bin folder) pairs in discovery order: entries of the support folder's
    // Runtime folder first, then the fixed application locations. The folders need not exist.
    static std::vector<std::pair<Kind, std::filesystem::path>> defaultCandidateBinDirs();

    // The runtimes of the candidate list, in its order; duplicates are kept.
    static std::vector<WineRuntime> allCandidates();

    // The first usable runtime, or none.
    static std::optional<WineRuntime> locate();

    // True when "cxbottle", "cxntlm_auth", "cxps2pdf" or "wineloader" exists in `binDir`
    // (any kind of entry; executability is not required).
    static bool isCrossOverDerived(const std::filesystem::path& binDir);

    // Fields are compared as written (no link resolution, no normalisation of the text).
    bool operator==(const WineRuntime& other) const;
};

// The raw values other records store.
KW_VOCABULARY_TRAITS(WineRuntime::Kind, "WineRuntime.Kind", "Legacy compatibility runtime (user-installed)",
                     "Game Porting Toolkit (user-installed)", "Wine")

// Exactly one of the three raw values (case-sensitive, no trimming); anything else throws
// DecodingError.
inline WineRuntime::Kind parseWineRuntimeKind(std::string_view rawValue) { return parse<WineRuntime::Kind>(rawValue); }

// Like parseWineRuntimeKind, but an unknown text gives none.
inline std::optional<WineRuntime::Kind> wineRuntimeKindFromRawValue(std::string_view rawValue) {
    return tryParse<WineRuntime::Kind>(rawValue);
}

} // namespace kw
