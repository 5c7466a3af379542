#pragma once

#include "Values/Bottle.hpp"
#include "Compatibility/CompatProfile.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Foundation/CancellationError.hpp"
#include "Foundation/Error.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class GraphicsStackActivatorPort;
class GraphicsExecutableRegistryBackend;

class ProcessFacts;
class SignInHelperWatches;
namespace GraphicsStackActivator {
struct WineD3DBaselineEvidenceEntry;
}
struct WineD3DBaselineMigrationFile;

// The engine session in which the Steam client runs: the identity of a bottle's live Wine
// session (marker and wineserver), the runtime binding guarded before any change, and the checks
// that refuse a graphics backend a runtime cannot serve. Stateless: what must last lives in the
// bottle. Blocking; any thread.
class EngineSwitcher {
public:
    // A graphics or input configuration the session could not put in place.
    class SwitchError : public Error {
    public:
        enum class Kind { gptkRequiredButMissing, backendUnavailable };

        // "<title> needs Apple's Game Porting Toolkit for its graphics. Install it yourself from
        // Apple's Developer site, then try again."
        static SwitchError gptkRequiredButMissing(const std::string& title);
        // "<title> requested <backend>, but Halvorn could not activate that exact graphics stack. <detail>"
        static SwitchError backendUnavailable(const std::string& title, const std::string& backend,
                                              const std::string& detail);

        Kind kind() const { return kind_; }
        const std::string& title() const { return title_; }
        const std::string& backend() const { return backend_; }
        const std::string& detail() const { return detail_; }

    private:
        SwitchError(Kind kind, const std::string& description);

        Kind kind_;
        std::string title_;
        std::string backend_;
        std::string detail_;
    };

    // --- Session marker and runtime binding ----------------------------------------------------

    static constexpr const char* sessionMarkerFileName = ".halvorn-session-environment";
    static constexpr const char* activeEngineFileName = ".halvorn-active-engine";

    // The bottle's record of the session its Steam client was started in.
    struct SessionEnvironmentMarker {
        std::string fingerprint;
        int32_t wineserverPID = 0;
        std::optional<SyncMode> synchronization;

        // None unless the text is a JSON object with a string fingerprint and a 32-bit
        // wineserverPID; an unknown synchronization id makes the whole marker unreadable.
        static std::optional<SessionEnvironmentMarker> decode(std::string_view text);
        bool operator==(const SessionEnvironmentMarker&) const = default;
    };

    // A runtime's wine and wineserver, standardised with every link resolved.
    struct CanonicalRuntimeBinding {
        std::string wine;
        std::string wineserver;
        bool operator==(const CanonicalRuntimeBinding&) const = default;
    };

    // Called with a bottle just before a component's first change; throws SwitchError when the
    // bottle's binding no longer is the one the session was prepared for.
    using BindingGuard = std::function<void(const Bottle&)>;

    // "none" for an empty environment without identities; otherwise the SHA-256 hex of the
    // sorted key=value lines, then HALVORN_GRAPHICS_SESSION= and HALVORN_SYNC_SESSION= lines,
    // joined by line feeds.
    static std::string sessionEnvironmentFingerprint(const std::map<std::string, std::string>& environment,
                                                     const std::optional<std::string>& graphicsSessionIdentity,
                                                     const std::optional<std::string>& synchronizationIdentity);
    // The marker's compact JSON; none only when it cannot be encoded.
    static std::optional<std::string> sessionMarkerString(const std::string& fingerprint, int32_t wineserverPID,
                                                          std::optional<SyncMode> synchronization);
    // The marker names this fingerprint and this (live) server; its mode is not compared.
    static bool sessionMarkerMatches(const std::optional<std::string>& markerText, const std::string& fingerprint,
                                     std::optional<int32_t> wineserverPID);

    // The process id of the runtime's wineserver that serves this bottle: a server of the
    // runtime whose environment carries the bottle's WINEPREFIX (the one the in-use check ties
    // to the bottle). None when there is none or more than one, or the table cannot be read.
    // Another bottle's server on the same runtime is never taken for this one's.
    static std::optional<int32_t> activeWineserverPID(const WineRuntime& runtime, const Bottle& bottle);
    static std::optional<int32_t> activeWineserverPID(const WineRuntime& runtime, const Bottle& bottle,
                                                      ProcessFacts& facts);

    // The marker's mode when the marker's server is the bottle's live one.
    static std::optional<SyncMode> activeSessionSynchronization(const Bottle& bottle, const WineRuntime& runtime);
    static std::optional<SyncMode> activeSessionSynchronization(const Bottle& bottle, const WineRuntime& runtime,
                                                                ProcessFacts& facts);

    // True while a Steam web helper of this bottle runs (another bottle's client does not count).
    static bool isSteamInteractive(const Bottle& bottle);
    static bool isSteamInteractive(const Bottle& bottle, ProcessFacts& facts);

    // "<kind label>@<wine path as stored>".
    static std::string tag(const WineRuntime& runtime);

    static std::optional<CanonicalRuntimeBinding> canonicalRuntimeBinding(const WineRuntime& runtime);
    // The binding of the wine executable recorded in the bottle's kestrelwick.json.
    static std::optional<CanonicalRuntimeBinding> recordedRuntimeBinding(const Bottle& bottle);
    static bool selectedRuntimeIsBottleBinding(const WineRuntime& runtime, const Bottle& bottle);
    // Throws SwitchError when the binding does not match now; the guard checks it again on every call.
    static BindingGuard runtimeMutationCommitGuard(const WineRuntime& runtime, const Bottle& bottle,
                                                   const std::string& title, const std::string& backend);

    // --- Backend availability ----------------------------------------------------------------

    // What the availability check needs of a graphics session plan resolved for one stack with
    // the default MoltenVK choice, no route executables and no roles: its trusted library
    // folders. Throws an Error whose description names the problem when it cannot be resolved.
    using SessionPlanResolver = std::function<std::vector<std::filesystem::path>(GraphicsStack, const WineRuntime&)>;

    // Throws SwitchError::backendUnavailable when `backend` (a stack id, exact text) cannot be
    // served by the runtime without substitution. Changes nothing. The plan resolver defaults to
    // GraphicsStackSessionPlan::resolve with the default MoltenVK choice.
    static void validateBackendAvailable(const std::string& backend, const std::string& title,
                                         const WineRuntime& managedRuntime);
    static void validateBackendAvailable(const std::string& backend, const std::string& title,
                                         const WineRuntime& managedRuntime, const SessionPlanResolver& resolvePlan);
    // What a launch on `runtime` says when it refuses `stack` (the detail of the check above), or
    // none when the check passes. The graphics pickers mark a stack unavailable by this answer, so
    // that they offer what a launch accepts. Reads component receipts under the store's lock and
    // the runtime's files: never on the GUI thread.
    static std::optional<std::string> backendUnavailableReason(GraphicsStack stack, const WineRuntime& runtime);
    // Passes when both runtimes are one engine: same kind and folders, or byte-identical wine and
    // wineserver. Throws SwitchError ("split runtime") otherwise.
    static void validateSplitRuntimeCompatibility(const WineRuntime& sessionRuntime, const WineRuntime& gameRuntime,
                                                  const std::string& title);

    static bool hasExecutableWineserver(const WineRuntime& runtime);
    // The plan failure's sentence for a DXMT plan that trusts another Unix folder than the payload's.
    static std::string dxmtPathMismatch(const std::string& component);
    // Every path, links resolved, is a file of more than 0 bytes under the runtime root.
    static bool hasNonEmptyRuntimeFiles(const WineRuntime& runtime, const std::vector<std::string>& relativePaths);
    static bool bundledMoltenVKAvailable(const WineRuntime& runtime);
    // The separate WineD3D runtime Runtime/wined3d-sik10/wswine.bundle/bin of the support folder.
    static std::optional<WineRuntime> wined3dRuntime();
    // The detected Game Porting Toolkit's own wine as a runtime of kind gptk; none without one.
    static std::optional<WineRuntime> gptkRuntime();
    static std::optional<WineRuntime> d3dmetalRuntime() { return std::nullopt; }
    static std::optional<WineRuntime> requiredRuntime(const WineRuntime& managedRuntime) { return managedRuntime; }
    static std::optional<WineRuntime> gameRuntime(const WineRuntime& managedRuntime) { return managedRuntime; }

    // --- Bound WineD3D baseline proof ----------------------------------------------------------

    struct BuiltinSource {
        std::string destinationRelativePath;
        std::string relativePath;
        std::filesystem::path url;
    };

    // Decisions taken before a Steam session is prepared in a bottle that was rebound to another
    // runtime: whether its WineD3D baseline must be rebuilt first, whether an active renderer lost
    // its baseline, and whether a restored baseline is proven (by a migration receipt named by
    // its own digest) to hold this runtime's own modules. Read only; never throw.
    static bool needsBoundWineD3DBaselinePreflight(const WineRuntime& runtime, const Bottle& bottle);
    static bool activeRendererIsMissingBaselineAfterRuntimeRebind(const Bottle& bottle);
    static bool restoredBaselineIsUnprovenAfterRuntimeRebind(const WineRuntime& runtime, const Bottle& bottle);
    static bool matchingBaselineMigrationReceiptExists(const WineRuntime& runtime, const Bottle& bottle);
    static bool migrationReceiptFilesMatchRuntime(const std::vector<WineD3DBaselineMigrationFile>& files,
                                                  const WineRuntime& runtime,
                                                  const std::vector<GraphicsStackActivator::WineD3DBaselineEvidenceEntry>& baselineEntries);
    static std::optional<BuiltinSource> migrationRuntimeBuiltinSource(std::string_view destination,
                                                                      const std::filesystem::path& runtimeRoot);
    // --- Engine session --------------------------------------------------------------------------

    using LineHandler = std::function<void(const std::string&)>;
    using IdleCheck = std::function<bool(const Bottle&)>;

    // What the engine session reaches beyond the bottle. The defaults are the real ones; tests
    // hand in stand-ins.
    struct EngineSessionServices {
        // The activator session plans are prepared through; none: GraphicsStackActivator itself.
        GraphicsStackActivatorPort* activator = nullptr;
        // The registry the routes are checked and written in; none: Wine's reg and regedit run in
        // the session's registry context.
        GraphicsExecutableRegistryBackend* registry = nullptr;
        // Resolves a stack's plan for the availability check; empty: GraphicsStackSessionPlan::resolve.
        SessionPlanResolver resolvePlan{};
        double gracefulTimeoutSeconds = 20;
        double respawnWatchSeconds = 8;
        double registrySettleSeconds = 15;
        double interactiveTimeoutSeconds = 45;
    };

    // One engine session as a launch asks for it; name the fields you set:
    // `ensureEngine({.backend = "dxmt", .title = title, .managedRuntime = runtime, .bottle = bottle}, watches)`.
    struct EngineSessionRequest {
        // The graphics stack id the launch asked for (exact text) and the game's title, as the
        // errors name them.
        std::string backend;
        std::string title;
        WineRuntime managedRuntime;
        Bottle bottle;
        // The Steam client's environment; with a routing plan it is sanitised first.
        std::map<std::string, std::string> steamEnvironment{};
        SyncMode sessionSynchronization = SyncMode::automatic;
        std::optional<GraphicsStackSessionPlan> graphicsSessionPlan{};
        std::optional<GraphicsExecutableRoutingPlan> graphicsRoutingPlan{};
        // Executable name -> Windows version id, checked and written with the routes.
        std::map<std::string, std::string> windowsVersionRoutes{};
        LineHandler onLine{};
        EngineSessionServices services{};
        // Asked by the session's waits (the client's stop, start and first interactive state).
        CancellationCheck isCancelled{};
    };

    // Makes the bottle's Steam session the one the launch asks for and returns `managedRuntime`:
    // checks availability, the synchronisation mode and the runtime binding, keeps a running
    // client whose session marker names this fingerprint and the live wineserver, and otherwise
    // stops Steam cleanly, proves or rebases the WineD3D baseline, activates the plan, writes the
    // routes and Windows-version routes, starts Steam, waits until it is interactive and records
    // the marker. Never kills a Wine process: a busy bottle is refused. Throws SwitchError,
    // SteamError, WineProcessError, GraphicsExecutableRouterError, GraphicsStackActivatorError or
    // the error of a component it calls. Blocks the caller's background thread. The client it
    // starts leaves its sign-in helper to `signInHelpers`.
    static WineRuntime ensureEngine(const EngineSessionRequest& request, SignInHelperWatches& signInHelpers);

    // A regular file (or, with `folder`, a folder), not a link, inside `root` once links are resolved.
    static bool isRealFile(const std::filesystem::path& url, const std::filesystem::path& root, bool folder = false);
    static bool isResolvedURL(const std::filesystem::path& url, const std::filesystem::path& root);
};

} // namespace kw
