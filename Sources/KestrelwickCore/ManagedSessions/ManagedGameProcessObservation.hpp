#pragma once

// Which host processes run a launcher game's executable inside its bottle right now: the
// process table names candidates, their mapped images or reported command paths prove the file,
// and the prefix in their environment or their connection to the bottle's wineserver proves the
// bottle. Three answers: a non-empty set, an empty set, or none (cannot decide), which a caller
// never takes as a start. Never throws; blocks while the facts are read.

#include "ManagedSessions/ManagedGameTarget.hpp"
#include "Platform/ProcessFacts.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

namespace kw::ManagedGameProcessObservation {

using Target = ManagedGameLaunchAcknowledgement::Target;
using PIDs = std::set<int32_t>;

inline constexpr std::size_t candidateLimit = 2048;
inline constexpr std::size_t commandLengthLimit = 4096;

std::optional<PIDs> runningPIDs(const Target& target, ProcessFacts& facts = ProcessFacts::system());

// Processes whose reported name is the target's file name (any case, either separator) or a
// Wine loader.
PIDs candidatePIDs(std::string_view processTable, const Target& target);
// Candidates mapping the target's executable, from "p<pid>"/"n<path>" lines.
PIDs matchingPIDs(std::string_view imageList, const PIDs& candidates, const Target& target);
// Candidates whose reported command is a path (host form or C: drive) that is the target's
// file; an id on more than one line never matches.
PIDs commandPathPIDs(std::string_view processTable, const PIDs& candidates, const Target& target);
// The processes that belong to the target's bottle: by the prefix their environment names (unless
// socket proof is required), else by their wineserver connection. None when nothing is kept and
// some ownership could not be decided.
std::optional<PIDs> ownerScopedPIDs(const PIDs& pids, const Target& target,
                                    const std::function<std::optional<std::filesystem::path>(int32_t)>& ownerPrefix,
                                    const std::function<std::optional<bool>(int32_t)>& socketOwner,
                                    bool requiringSocketProof);
// A reported command as a file inside the prefix; none for anything that cannot be trusted as one.
std::optional<std::filesystem::path> commandImage(std::string_view command, const std::filesystem::path& prefix);
// Same device and inode, both read; false on any failure.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace kw::ManagedGameProcessObservation
