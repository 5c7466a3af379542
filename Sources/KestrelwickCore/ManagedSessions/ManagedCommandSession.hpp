#pragma once

// One managed command's Wine session before it starts: the plan, the synchronisation mode it
// really uses, its fingerprint and its per-executable Windows versions; and the receipt that
// says which running wineserver session a managed game joined. Every call blocks.

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"
#include "Launchers/ManagedWindowsVersions.hpp"
#include "Values/Bottle.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Wine/WineRuntime.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

struct CustomCommandSpec;
struct GraphicsStackSessionPlan;
class GraphicsExecutableRegistryBackend;

struct ManagedCommandSession {
    // What the bottle records of the session a managed command joined.
    struct Receipt {
        std::string fingerprint;
        LauncherUninstallActivity::SessionIdentity identity;
        std::string runtime; // the wine executable, links resolved
        SyncMode synchronization = SyncMode::automatic;
        GraphicsStack graphicsStack = GraphicsStack::wineD3D;
        MoltenVKSelection moltenVK = MoltenVKSelection::automatic();
        std::optional<std::vector<LaunchRolePlan>> graphicsRoles;
        std::vector<std::string> routeExecutables;
        std::optional<GraphicsExecutableRoutingPlan> executableRoutingPlan;

        bool operator==(const Receipt&) const = default;

        // Compact JSON; the two optional keys left out when absent.
        std::string encoded() const;
        // Throws DecodingError for text that is not a receipt (a missing key, a wrong type).
        static Receipt decode(std::string_view text);
    };

    static constexpr const char* receiptFileName = ".halvorn-managed-game-session.json";
    static constexpr std::uintmax_t receiptLimitBytes = 65'536;

    LaunchPlan plan;
    SyncMode synchronization = SyncMode::automatic;
    std::string fingerprint;
    ManagedWindowsVersions::Routes windowsVersions;

    // Derives the session of a command carrying a managed launch plan; probes the runtime.
    // Throws LauncherWorkspaceError (a blocker's text passed on unchanged).
    ManagedCommandSession(const CustomCommandSpec& spec, const GraphicsStackSessionPlan& graphicsPlan,
                          const WineRuntime& runtime, const Bottle& bottle);

    static ManagedWindowsVersions::Routes windowsVersionRoutes(const LaunchPlan& plan) {
        return ManagedWindowsVersions::windowsVersionRoutes(plan);
    }
    static void prepareRegistry(const ManagedWindowsVersions::Routes& routes, GraphicsExecutableRegistryBackend& backend,
                                const std::function<void()>& validateBeforeMutation) {
        ManagedWindowsVersions::prepareRegistry(routes, backend, validateBeforeMutation);
    }
    static bool registryMatches(const ManagedWindowsVersions::Routes& routes, GraphicsExecutableRegistryBackend& backend) {
        return ManagedWindowsVersions::registryMatches(routes, backend);
    }

    // <prefix>/.halvorn-managed-game-session.json
    static std::filesystem::path receiptURL(const Bottle& bottle) { return bottle.prefix / receiptFileName; }

    // The bottle's receipt when it names this running session, this wine executable and a
    // synchronisation mode the runtime can still honour; none otherwise. Never throws.
    static std::optional<Receipt> activeReceipt(const Bottle& bottle, const WineRuntime& runtime,
                                                const std::optional<LauncherUninstallActivity::SessionIdentity>& identity);
};

} // namespace kw
