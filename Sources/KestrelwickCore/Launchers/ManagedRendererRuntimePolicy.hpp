#pragma once

// Which copy of the launcher engine a launcher environment must run on for a resolved plan.
// Apple D3DMetal needs the copy without the thread-context layer; every other renderer of a
// managed plan runs on the thread-context copy. Kept on the workspace's floor because the
// launcher engines and the sessions above both ask it. Pure: reads no file.

#include <optional>

namespace kw {

struct LaunchPlan;

namespace ManagedRendererRuntimePolicy {

enum class Demand { unchanged, original, threadContext };

// The refusal when a D3DMetal role and a game role on another renderer would need different
// engine copies in one environment.
inline constexpr const char* mixedEnginesMessage =
    "GPTK and the other selected game renderer need different engines. Start one game from Halvorn, "
    "or set the launcher renderer to Automatic.";

// Throws LauncherWorkspaceError with mixedEnginesMessage for the one refusal; no side effects.
Demand demand(const std::optional<LaunchPlan>& plan);

} // namespace ManagedRendererRuntimePolicy

} // namespace kw

