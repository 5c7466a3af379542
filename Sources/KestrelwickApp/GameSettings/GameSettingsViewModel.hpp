#pragma once

#include "Concurrency/Async.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "GameSettings/GameSettingsPorts.hpp"
#include "GameSettings/ManagedGameSettingsTarget.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw::app {

// The state of one presentation of a game's settings sheet: the game's recommended scheme with
// the user's override (the draft) laid over it, saved at once on every accepted change, and the
// two background checks (synchronisation modes of the chosen runtime; what the installed
// renderers and Apple D3DMetal can serve) keyed by their request. GUI thread; every check and
// every managed save runs on the worker and lands only while its key is still the current one.
class GameSettingsViewModel : public QObject {
    Q_OBJECT

public:
    enum class Section { compatibility, graphics, dependencies, diagnostics };
    enum class SchemeMode { recommended, custom };

    struct SynchronizationSupport {
        std::string runtimeID;
        std::set<SyncMode> modes; // only mSync and eSync are asked
        std::optional<std::string> legacyESyncNotice;
        bool operator==(const SynchronizationSupport&) const = default;
    };
    struct RendererSupportRequest {
        int revision = 0;
        GraphicsStack stack = GraphicsStack::dxmt;
        MoltenVKSelection moltenVK;
        std::optional<std::string> runtimeID;
        std::vector<std::string> executableChoices;
        bool operator==(const RendererSupportRequest&) const = default;
    };
    struct RendererSupport {
        RendererSupportRequest request;
        std::map<GraphicsStack, std::string> incompatibilities; // dxvk and vkd3d only
        std::optional<std::string> managedD3DMetalUnavailableReason;
        // Worked out with the same request, so that no component receipt or runtime file is read
        // on the GUI thread (an installation holds the component store's lock for its whole run).
        // Why Play on the chosen runtime refuses each stack it refuses (empty without a runtime).
        std::map<GraphicsStack, std::string> unavailable;
        bool bundledMoltenVKAvailable = false;
        bool operator==(const RendererSupport&) const = default;
    };

    // The sheet's sidebar order and titles.
    static const std::vector<Section>& sections();
    static QString title(Section section);
    static QString symbol(Section section);
    static QString title(SchemeMode mode);

    // No managed target: a Steam title of the main bottle.
    GameSettingsViewModel(Executors executors, GameSettingsApplication& application, GameSettingsChecks checks,
                          CompatProfile profile, std::optional<ManagedGameSettingsTarget> managedTarget,
                          QObject* parent = nullptr);
    ~GameSettingsViewModel() override;

    // The sheet came on screen: loads the stored override into the draft and asks the
    // application state to refresh, once per presentation (a window restored after being
    // minimised shows the sheet again, and a managed save does not update the target's stored
    // override, so a second load would bring back old values).
    void present();

    // --- State ----------------------------------------------------------------------------
    const CompatProfile& profile() const { return profile_; }
    const std::optional<ManagedGameSettingsTarget>& managedTarget() const { return managedTarget_; }
    bool isManaged() const { return managedTarget_.has_value(); }
    Section selectedSection() const { return selectedSection_; }
    void setSelectedSection(Section section);
    SchemeMode schemeMode() const { return schemeMode_; }
    const CompatibilityUserOverride& draft() const { return draft_; }
    const std::optional<QString>& saveError() const { return saveError_; }
    bool saving() const { return saving_; }
    int rendererSupportRevision() const { return rendererSupportRevision_; }
    const std::optional<SynchronizationSupport>& synchronizationSupport() const { return synchronizationSupport_; }
    const std::optional<RendererSupport>& rendererSupport() const { return rendererSupport_; }
    const GameSettingsFacts& facts() const { return application_.facts(); }
    GameSettingsApplication& application() const { return application_; }

    // --- The scheme ---------------------------------------------------------------------------
    // The profile's recommended scheme, or the built-in fallback when it cannot be built.
    CompatibilityScheme recommendedScheme() const;
    static CompatibilityScheme fallbackScheme();
    // The draft over the recommended scheme, computed at each call.
    CompatibilityScheme effectiveScheme() const;

    std::optional<WineRuntime> selectedRuntime(RuntimePreference preference) const;
    std::optional<std::string> synchronizationRuntimeID() const;
    RendererSupportRequest rendererSupportRequest() const;
    std::optional<SynchronizationSupport> currentSynchronizationSupport() const;
    std::optional<RendererSupport> currentRendererSupport() const;

    // --- Writes (the bindings). Each returns whether it was accepted; a refused one changes
    // nothing, and every call emits changed() so the control shows the effective value again.
    bool chooseSchemeMode(SchemeMode mode);
    bool restoreRecommended();
    bool chooseRuntime(RuntimePreference runtime);
    bool chooseWindowsVersion(WindowsVersion version);
    bool chooseSyncMode(SyncMode mode);
    bool chooseSkipMediaDecoding(bool skip);
    bool chooseKeyboardInput(KeyboardInputMode mode);
    bool chooseGraphicsAPI(GraphicsAPI api);
    bool chooseGraphicsStack(GraphicsStack stack);
    bool chooseRayTracing(RayTracingMode mode);
    bool chooseMetalHUD(bool on);
    bool chooseMoltenVKSource(MoltenVKSelection::Source source);
    void installComponent(GraphicsComponentID id);
    void showLogsFolder();

    // --- Frame ------------------------------------------------------------------------------
    bool canRestoreRecommended() const;
    bool canDismiss() const { return !saving_; }
    QString footerStatus() const;
    QString schemeBadge() const;

    // --- Compatibility page -------------------------------------------------------------------
    std::vector<RuntimePreference> displayedRuntimeOptions() const;
    std::vector<SyncMode> displayedSyncOptions() const;
    bool isRuntimeSelectable(RuntimePreference runtime) const;
    bool isRuntimeOptionEnabled(RuntimePreference runtime) const;
    QString runtimeOptionLabel(RuntimePreference runtime) const;
    bool isSyncSelectable(SyncMode mode) const;
    QString syncOptionLabel(SyncMode mode) const;
    std::optional<QString> syncAvailabilityNote() const;
    bool isKeyboardInputSelectable(KeyboardInputMode mode) const;
    QString keyboardDetail() const;

    // --- Graphics page -------------------------------------------------------------------------
    bool isGraphicsAPISelectable(GraphicsAPI api) const;
    QString graphicsAPIOptionLabel(GraphicsAPI api) const;
    bool isGraphicsStackSelectable(GraphicsStack stack) const;
    QString graphicsStackOptionLabel(GraphicsStack stack) const;
    bool isGraphicsStackReady(GraphicsStack stack) const;
    QString graphicsStackInstallState(GraphicsStack stack) const;
    std::optional<QString> graphicsPairingNote() const;
    std::optional<QString> graphicsStackAvailabilityNote() const;
    // The pairing note when there is one, else the availability note.
    std::optional<QString> graphicsStackNote() const;
    bool isRayTracingSelectable(RayTracingMode mode) const;
    QString rayTracingOptionLabel(RayTracingMode mode) const;
    static bool isVulkanStack(GraphicsStack stack);
    bool isMoltenVKSourceSelectable(MoltenVKSelection::Source source) const;
    QString moltenVKOptionLabel(MoltenVKSelection::Source source) const;
    // The pinned-version readout's value: the scheme's version, else the pinned manifest's.
    QString pinnedMoltenVKVersion() const;

    // Component rows.
    static const std::vector<GraphicsComponentID>& componentOrder();
    static QString componentDescription(GraphicsComponentID id);
    QString componentTitle(GraphicsComponentID id) const;
    GraphicsComponentStatus componentStatus(GraphicsComponentID id) const;
    QString componentStatusLabel(GraphicsComponentID id) const;
    const ColorToken& componentColor(GraphicsComponentID id) const;
    QString componentSymbol(GraphicsComponentID id) const;
    QString componentButtonTitle(GraphicsComponentID id) const;
    bool isComponentButtonEnabled(GraphicsComponentID id) const;
    // The running installation's progress line, under this component's description.
    std::optional<QString> componentProgress(GraphicsComponentID id) const;
    std::optional<QString> componentInstallError() const;
    // The Apple D3DMetal row of a managed game.
    QString managedD3DMetalStatus() const;
    const ColorToken& managedD3DMetalColor() const;
    std::optional<QString> managedD3DMetalRowReason() const;

    // --- Dependencies and diagnostics ---------------------------------------------------------
    std::vector<CompatibilityDependency> dependencies() const;
    std::optional<LaunchPlan> resolvedPlan() const;
    std::optional<QString> resolverError() const;
    QString launchStrategyLabel(const LaunchPlan& plan) const;
    // The last backslash-separated piece of a role's executable, or "Default".
    static QString roleExecutableText(const std::optional<std::string>& executable);

    // Labels every page shares.
    static QString label(GraphicsStack stack);
    static QString label(GraphicsAPI api);
    static QString label(RuntimePreference runtime);
    static QString label(SyncMode mode);
    static QString label(WindowsVersion version);
    static QString label(KeyboardInputMode mode);
    static QString label(RayTracingMode mode);
    static QString label(LaunchRole role);

    // What a Steam title without a usable app id shows when a change cannot be stored.
    static constexpr const char* unstorableSteamTitleText =
        "This game has no Steam app ID, so its settings cannot be saved.";

Q_SIGNALS:
    void changed();

private:
    void persist(const CompatibilityUserOverride& override, SchemeMode mode);
    // One binding's write: refused unless accepted and no managed save runs; else the edited
    // copy of the draft is saved in mode "Custom".
    bool write(bool accepted, const std::function<void(CompatibilityUserOverride&)>& edit);
    // Starts the checks whose key changed since they last started.
    void reconsider();
    void refreshSynchronizationSupport();
    void refreshRendererSupport();
    void applicationChanged();
    bool componentInstalled(GraphicsComponentID id) const;
    // Emits changed() and restarts the checks whose keys moved.
    void publish();

    Executors hop_;
    GameSettingsApplication& application_;
    GameSettingsChecks checks_;
    CompatProfile profile_;
    std::optional<ManagedGameSettingsTarget> managedTarget_;

    Section selectedSection_ = Section::compatibility;
    SchemeMode schemeMode_ = SchemeMode::recommended;
    CompatibilityUserOverride draft_;
    std::optional<QString> saveError_;
    bool saving_ = false;
    std::optional<SynchronizationSupport> synchronizationSupport_;
    int rendererSupportRevision_ = 0;
    std::optional<RendererSupport> rendererSupport_;
    bool presented_ = false;

    // The keys the running checks were started for.
    std::optional<std::optional<std::string>> startedSynchronizationKey_;
    std::optional<RendererSupportRequest> startedRendererRequest_;
    RequestKind synchronizationChecks_;
    RequestKind rendererChecks_;
    RequestKind saves_;
    // The observed application values whose change raises the revision.
    struct Observed {
        std::map<GraphicsComponentID, GraphicsComponentStatus> statuses;
        std::optional<GraphicsComponentID> installing;
        std::optional<GPTKImporter::GPTKImport> gptkImport;
        bool isImportingGPTK = false;
        bool operator==(const Observed&) const = default;
    };
    Observed observed_;
};

}  // namespace kw::app
