#pragma once

// The graphics stack of a launcher client's own window: which stacks a picker offers, which the
// client may use, why one is unavailable, and the main Steam client's saved choice with the plan
// that prepares it (LauncherGraphicsSettings::ClientPlan, MainSteamGraphics.cpp). Stateless; every
// operation blocks the caller's thread and only reads unless it says otherwise.

#include "Compatibility/LaunchPlan.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Values/Bottle.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

struct LauncherEntry;
class LauncherWorkspace;
class SteamClientGraphicsPlan;

namespace LauncherGraphicsSettings {

struct Option {
    GraphicsStack stack = GraphicsStack::wineD3D;
    std::optional<std::string> unavailableReason;

    bool isSelectable() const { return !unavailableReason; }
    bool operator==(const Option&) const = default;
};

struct Snapshot {
    GraphicsStack automaticStack = GraphicsStack::wineD3D;
    std::vector<Option> options; // one per visible stack, in visibleStacks() order
    std::optional<std::string> runtimePath; // the engine's wine the options were checked against

    // The reason of the first option with this stack; none when usable or not offered.
    std::optional<std::string> reason(GraphicsStack stack) const;
    // The first option with this stack has no reason; false when not offered.
    bool canSelect(GraphicsStack stack) const;
    bool operator==(const Snapshot&) const = default;
};

// Shown in every picker: wined3d, dxmt, d3dmetal-user, dxvk, vkd3d, moltenvk, dxvk-macos.
const std::vector<GraphicsStack>& visibleStacks();
// What a client may be set to: every stack but software-cef and dxvk-macos, in case order.
const std::vector<GraphicsStack>& selectableStacks();
std::string name(GraphicsStack stack);
std::string detail(GraphicsStack stack);

// dxmt for Epic, wined3d for Battle.net, the record's graphics otherwise.
GraphicsStack automaticStack(const LauncherEntry& entry);
// The record's client choice when set, else automaticStack.
GraphicsStack effectiveStack(const LauncherEntry& entry);

// Options for an engine and a client executable. Never fails: each problem becomes a reason.
Snapshot snapshot(GraphicsStack automatic, const WineRuntime& runtime, const std::filesystem::path& executable);
// Options for a launcher environment (its bottle, bound engine and executable). Never fails.
Snapshot snapshot(const LauncherEntry& entry, const LauncherWorkspace& workspace);
// Every visible stack carrying the same reason, no runtime path.
Snapshot unavailable(GraphicsStack automatic, const std::string& reason);

// A saved client choice the record may keep; throws LauncherWorkspaceError with the reason.
// Serves as the workspace's SelectionValidator.
void validateSelection(const LauncherEntry& entry, const LauncherWorkspace& workspace);

// The files routed to Apple D3DMetal for the record's client: its executable, or Battle.net's
// two launcher executables from the client's folder. Throws LauncherWorkspaceError or the
// executable check's failure.
std::vector<std::filesystem::path> d3dMetalPublisherExecutables(const LauncherEntry& entry, const Bottle& bottle);
// With an effective stack of d3dmetal-user: those executables pass the D3DMetal checks; throws.
void validateD3DMetalPublisher(const LauncherEntry& entry, const Bottle& bottle);

// ---- The main Steam client --------------------------------------------------------------------

// The forms of the managed engine the Steam client may run on, each verified by the launcher
// engines: a controller clone (optionally of a thread-context copy), the source engine, and a
// thread-context copy. Each returns the verified engine or throws the form's own failure.
class MainSteamEngineForms {
public:
    virtual ~MainSteamEngineForms() = default;
    virtual WineRuntime verifyControllerClone(const std::filesystem::path& clone, bool threadContext) const = 0;
    virtual WineRuntime verifySource(const std::filesystem::path& folder) const = 0;
    virtual WineRuntime verifyThreadContext(const std::filesystem::path& folder) const = 0;
};

// What the main Steam client's operations consult besides the disk; tests hand in their own.
struct MainSteamServices {
    std::shared_ptr<const MainSteamEngineForms> engineForms; // empty: the default forms
    // No Wine process of the bottle is alive (LauncherUninstallActivity::isActive answers false).
    std::function<bool(const Bottle&)> isBottleIdle;
    // Waits up to `seconds` for the bottle's wineserver to end; true when it has.
    std::function<bool(const WineRuntime&, const Bottle&, double seconds)> waitForWineserver;
};

// The default engine forms: the launcher engines' controller-clone and thread-context checks
// against the build's manifests.
std::shared_ptr<const MainSteamEngineForms> defaultMainSteamEngineForms();

inline constexpr const char* mainSteamRecordPath = "Settings/main-steam-launcher.json";
inline constexpr std::uintmax_t mainSteamRecordLimitBytes = 65'536;

// <root>/Bottles/main named "main".
Bottle mainSteamBottle(const std::filesystem::path& root);

// The saved choice; none is Automatic (also without a record). Throws LauncherWorkspaceError,
// the bounded reader's failure or DecodingError; never repairs anything.
std::optional<GraphicsStack> mainSteamOverride(const std::filesystem::path& root);
// The record's text read as the saved choice (the same checks as mainSteamOverride past the file
// checks); throws DecodingError or LauncherWorkspaceError.
std::optional<GraphicsStack> decodeMainSteamRecord(std::string_view text);
// The record's stored text: pretty, keys sorted, the choice left out for Automatic.
std::string encodeMainSteamRecord(std::optional<GraphicsStack> choice);
// Under the launcher operation lock, while the main bottle is idle and its record reads, writes
// the record atomically ("clientGraphicsOverride" left out for Automatic). Throws.
void saveMainSteamOverride(std::optional<GraphicsStack> choice, const std::filesystem::path& root,
                           const MainSteamServices& services = {});
// The bottle's recorded engine, accepted only as one of the managed engine's verified forms.
WineRuntime mainSteamRuntime(const std::filesystem::path& root, const Bottle& bottle,
                             const MainSteamServices& services = {});
// Options of the Steam client's picker (automatic wined3d). Never fails.
Snapshot mainSteamSnapshot(const std::filesystem::path& root, const MainSteamServices& services = {});

// The Steam client's graphics session and routes, made before the client starts and checked
// against the disk again before anything is changed.
struct ClientPlan {
    LaunchPlan launchPlan;
    GraphicsStackSessionPlan graphics;
    GraphicsExecutableRoutingPlan routing;
    WineRuntime runtime;
    Bottle bottle;
    std::optional<GraphicsStack> preference;
    std::filesystem::path root;
    MainSteamServices services;

    // The runtime, bottle, saved choice and verified engine are still those of the plan; throws
    // LauncherWorkspaceError "Steam's graphics choice or engine changed. Try launching again."
    void validateCurrent(const WineRuntime& runtime, const Bottle& bottle) const;
    // Under the launcher operation lock, brings the main bottle into the plan: recovery of
    // interrupted graphics work, the WineD3D baseline migration, the session plan's components and
    // the executable routes, each change guarded by the idle test and by the plan guard (the
    // bottle's kestrelwick.json unchanged since the start). Throws the first failure.
    void prepare(const std::function<void(const std::string&)>& onLine = {}) const;
};

// The plan as the Steam client start takes it (SteamLauncher::ClientLaunch::clientGraphicsPlan).
std::shared_ptr<const SteamClientGraphicsPlan> forSteamClientStart(ClientPlan plan);

// None when no record file exists; otherwise the plan for the saved stack (wined3d for Automatic).
std::optional<ClientPlan> mainSteamClientPlan(const WineRuntime& runtime, const Bottle& bottle,
                                              const std::filesystem::path& root,
                                              const MainSteamServices& services = {});
// A launcher client's launch plan without roles: app id 0, the title, Steam's strategy, and one
// scheme as recommended and effective (automatic API, sync and ray tracing, the managed runtime,
// Windows 10, automatic MoltenVK, the current keyboard layout, nothing else).
LaunchPlan clientLaunchPlan(const std::string& title, GraphicsStack stack);
// The Steam client's own launch plan: one launcher role for "steam.exe" on `stack`.
LaunchPlan mainSteamLaunchPlan(GraphicsStack stack);
// The game plan with the saved choice applied to its Steam client roles.
LaunchPlan applyingMainSteamOverride(const LaunchPlan& plan, const std::filesystem::path& root);
LaunchPlan applyingClientOverride(GraphicsStack stack, const LaunchPlan& plan);
// A saved choice can be served for a game launch on this engine and bottle; throws.
void validateMainSteamOverride(const WineRuntime& runtime, const Bottle& bottle, const std::filesystem::path& root,
                               const MainSteamServices& services = {});

} // namespace LauncherGraphicsSettings

} // namespace kw
