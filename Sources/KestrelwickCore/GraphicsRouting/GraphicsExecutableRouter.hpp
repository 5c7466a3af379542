#pragma once

#include "Values/Bottle.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingReceipt.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

class GraphicsExecutableRegistryBackend;
struct GraphicsStackSessionPlan;
struct WineProcess;

// Per-executable Direct3D/DXGI routes: derived from a launch plan, checked, and written into a
// bottle's Wine registry under AppDefaults\<exe>\DllOverrides as a recoverable transaction.
// Derivation and checks are pure and may run on any thread; the transaction and isPrepared block
// the calling thread while they read or change the bottle.
namespace GraphicsExecutableRouter {

// ---- Tables ---------------------------------------------------------------------------------
const std::vector<std::string>& managedGraphicsModules();    // d3d8 … dxgi (7)
const std::vector<std::string>& auxiliaryNativeModules();    // gameoverlayrenderer, gameoverlayrenderer64
const std::vector<std::string>& fixedSteamExecutables();     // the protected Steam images
const std::vector<std::string>& fixedBootstrapExecutables(); // launcher.exe … socialclubhelper.exe
const std::vector<std::string>& fixedBuiltinExecutables();   // both lists, sorted (8)
inline const std::string globalDLLOverridesRegistryKey = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";

using Policy = std::map<std::string, DLLOverrideMode>;
// Every managed module "builtin".
const Policy& builtinPolicy();
// The builtin policy with the stack's native family set to "native,builtin".
Policy gamePolicy(GraphicsStack stack);

// ---- Derivation -------------------------------------------------------------------------------

// Turns a launch plan into the routes of its executables. Throws GraphicsExecutableRouterError.
GraphicsExecutableRoutingPlan derive(const LaunchPlan& plan, GraphicsStack nativeStack,
                                     const std::optional<std::string>& clientExecutable = std::nullopt);
// The same with the session plan's stack and no client executable.
GraphicsExecutableRoutingPlan derive(const LaunchPlan& plan, const GraphicsStackSessionPlan& sessionPlan);

// The lower-case file name Wine matches against AppDefaults keys, from a file name or a relative
// path in Windows or Unix form. Throws invalidExecutable(role, text as given).
std::string validatedBasename(const std::string& executable, LaunchRole role);

// SHA-256 (lower-case hex) over the plan's canonical lines; routes are taken in ascending order.
std::string planFingerprint(std::int64_t steamAppID, GraphicsStack stack,
                            const std::vector<GraphicsExecutableRoute>& routes,
                            const std::optional<std::string>& clientExecutable);

// The executables the engine's own loader must serve (DXMT or the user's D3DMetal), sorted,
// without duplicates. Throws invalidExecutable for a refused role executable.
std::vector<std::string> loaderRouteExecutables(const LaunchPlan& plan, const GraphicsExecutableRoutingPlan& routingPlan,
                                                const std::optional<std::string>& clientExecutable);

// The environment with every managed and auxiliary module taken out of WINEDLLOVERRIDES (any
// spelling of the name); a variable left empty is removed. Never fails.
std::map<std::string, std::string> sanitizingSessionEnvironment(std::map<std::string, std::string> environment);

// ---- Checks -----------------------------------------------------------------------------------

// The rules a plan must keep before it is written and whenever a receipt is read back, checked in
// a fixed order; the first broken one throws (invalidPlan, invalidExecutable or
// missingGameExecutable). Reads nothing.
void validate(const GraphicsExecutableRoutingPlan& plan);

// ---- Transaction ------------------------------------------------------------------------------

// Answers whether the bottle may be changed now (no Wine process of it alive). May throw.
using IdleCheck = std::function<bool(const Bottle&)>;

// <prefix>/.halvorn/graphics/executable-routing/receipt.json
std::filesystem::path receiptURL(const Bottle& bottle);
// <prefix>/.halvorn/graphics/executable-routing/checkpoints
std::filesystem::path checkpointsURL(const Bottle& bottle);

// How many checkpoint folders a bottle keeps; older ones are removed after each transaction.
inline constexpr std::size_t retainedCheckpoints = 5;

// Writes the plan's routes into the bottle through a Wine registry backend over `wine`.
GraphicsExecutableRoutingReceipt apply(const GraphicsExecutableRoutingPlan& plan, const WineProcess& wine,
                                       const IdleCheck& isBottleIdle);

// The transaction itself. Transactions on one bottle take turns (in this process and across
// processes); the bottle must be idle at the start and again before every registry write. An
// earlier transaction that was interrupted is finished or rolled back first. Throws
// GraphicsExecutableRouterError, or the idle check's own error.
GraphicsExecutableRoutingReceipt apply(const GraphicsExecutableRoutingPlan& plan, const Bottle& bottle,
                                       const IdleCheck& isBottleIdle, GraphicsExecutableRegistryBackend& backend,
                                       std::chrono::system_clock::time_point now, const std::string& transactionID);

// The bottle's receipt when it reads, decodes and still passes every plan rule; none otherwise.
std::optional<GraphicsExecutableRoutingReceipt> receipt(const Bottle& bottle);

// The receipt on disk records this plan (and no transaction is left unfinished). Runs no Wine
// process; never fails.
bool isPrepared(const GraphicsExecutableRoutingPlan& plan, const Bottle& bottle);
// As above, and the registry still holds every route and no bottle-wide graphics override.
bool isPrepared(const GraphicsExecutableRoutingPlan& plan, const Bottle& bottle,
                GraphicsExecutableRegistryBackend& backend);

// The transaction's route list: the desired routes plus all-builtin routes for executables the
// previous receipt routed and this plan drops, sorted by executable.
std::vector<GraphicsExecutableRoute> routesIncludingStaleNeutralizers(const std::vector<GraphicsExecutableRoute>& desired,
                                                                      const std::vector<GraphicsExecutableRoute>& previous);

} // namespace GraphicsExecutableRouter

} // namespace kw
