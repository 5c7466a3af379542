#pragma once

#include "Values/Bottle.hpp"
#include "Compatibility/CompatibilityScheme.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Checks, before a game starts, that the dependencies of its plan are present in its bottle.
// It never installs or substitutes anything: what it cannot verify blocks the launch. Reads the
// file system only; no state, no lock; runs on the caller's thread.
namespace CompatibilityDependencyVerifier {

// The refusal text of the first required dependency that blocks, or none when the launch may go
// on. Dependencies that are not required are not examined. Never throws.
std::optional<std::string> launchBlocker(const std::vector<CompatibilityDependency>& dependencies,
                                         const Bottle& bottle);

// Whether `file` is a real copy of a runtime DLL: a non-empty, readable file that is not one of
// Wine's own builtin or placeholder modules (which carry "Wine builtin DLL" or "Wine placeholder
// DLL" right after the DOS header, and stand in for the runtime without being it).
bool isInstalledRuntimeModule(const std::filesystem::path& file);

} // namespace CompatibilityDependencyVerifier

} // namespace kw
