/*
 * Holds the state of one game's settings sheet and decides what it shows and accepts. A draft
 * override is laid over the profile's recommended scheme, and options, labels and notes are
 * computed from that effective scheme on request. An accepted choice goes through write() and
 * persist(), which store the edited draft and then publish(). publish() emits changed() and lets
 * reconsider() start the background checks whose inputs moved; an answer carries the key it was
 * asked with and is ignored once that key is out of date. No check starts before present() has
 * run.
 */
#include "GameSettings/GameSettingsViewModel.hpp"

#include "Compatibility/CompatibilityResolver.hpp"
#include "Foundation/Brand.hpp"
#include "Foundation/KWPaths.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "State/ErrorText.hpp"

#include <algorithm>

namespace kw::app {

namespace {

QString settingsText(const std::string& text) { return QString::fromStdString(text); }

// Lists what must be installed before a stack counts as ready. VKD3D-Proton needs four components,
// both DXVK builds among them. A stack with an empty list, such as DXMT, is not judged by its
// components.
const std::vector<GraphicsComponentID>& componentsOfStack(GraphicsStack stack) {
    static const std::vector<GraphicsComponentID> none;
    static const std::vector<GraphicsComponentID> dxvk{GraphicsComponentID::dxvk, GraphicsComponentID::moltenVK};
    static const std::vector<GraphicsComponentID> vkd3d{GraphicsComponentID::dxvk, GraphicsComponentID::dxvkMacOS,
                                                        GraphicsComponentID::vkd3dProton,
                                                        GraphicsComponentID::moltenVK};
    if (stack == GraphicsStack::dxvk) return dxvk;
    if (stack == GraphicsStack::vkd3d) return vkd3d;
    return none;
}

bool isGameSelectable(GraphicsStack stack) {
    const auto& cases = gameSelectableGraphicsStacks();
    return std::find(cases.begin(), cases.end(), stack) != cases.end();
}

QString syncModeName(SyncMode mode) {
    switch (mode) {
    case SyncMode::mSync: return QStringLiteral("MSync");
    case SyncMode::eSync: return QStringLiteral("ESync");
    case SyncMode::fSync: return QStringLiteral("FSync");
    case SyncMode::automatic: return QStringLiteral("Automatic");
    case SyncMode::disabled: return QStringLiteral("Standard");
    }
    return {};
}

}  // namespace

// --- Labels ----------------------------------------------------------------------------------

const std::vector<GameSettingsViewModel::Section>& GameSettingsViewModel::sections() {
    static const std::vector<Section> all{Section::compatibility, Section::graphics, Section::dependencies,
                                          Section::diagnostics};
    return all;
}

QString GameSettingsViewModel::title(Section section) {
    switch (section) {
    case Section::compatibility: return QStringLiteral("Compatibility");
    case Section::graphics: return QStringLiteral("Graphics");
    case Section::dependencies: return QStringLiteral("Dependencies");
    case Section::diagnostics: return QStringLiteral("Diagnostics");
    }
    return {};
}

QString GameSettingsViewModel::symbol(Section section) {
    switch (section) {
    case Section::compatibility: return QStringLiteral("slider.horizontal.3");
    case Section::graphics: return QStringLiteral("display");
    case Section::dependencies: return QStringLiteral("shippingbox");
    case Section::diagnostics: return QStringLiteral("stethoscope");
    }
    return {};
}

QString GameSettingsViewModel::title(SchemeMode mode) {
    return mode == SchemeMode::recommended ? QStringLiteral("Recommended") : QStringLiteral("Custom");
}

QString GameSettingsViewModel::label(GraphicsStack stack) {
    switch (stack) {
    case GraphicsStack::softwareCEF: return QStringLiteral("Software CEF");
    case GraphicsStack::dxmt: return QStringLiteral("DXMT");
    case GraphicsStack::d3dMetalUser: return QStringLiteral("Apple D3DMetal");
    case GraphicsStack::dxvk: return QStringLiteral("DXVK");
    case GraphicsStack::dxvkMacOS: return QStringLiteral("DXVK macOS");
    case GraphicsStack::vkd3d: return QStringLiteral("VKD3D-Proton");
    case GraphicsStack::wineD3D: return QStringLiteral("WineD3D");
    case GraphicsStack::moltenVK: return QStringLiteral("MoltenVK");
    }
    return {};
}

QString GameSettingsViewModel::label(GraphicsAPI api) {
    switch (api) {
    case GraphicsAPI::automatic: return QStringLiteral("Automatic");
    case GraphicsAPI::direct3D9: return QStringLiteral("Direct3D 9");
    case GraphicsAPI::direct3D10: return QStringLiteral("Direct3D 10");
    case GraphicsAPI::direct3D11: return QStringLiteral("Direct3D 11");
    case GraphicsAPI::direct3D12: return QStringLiteral("Direct3D 12");
    case GraphicsAPI::vulkan: return QStringLiteral("Vulkan");
    case GraphicsAPI::openGL: return QStringLiteral("OpenGL");
    }
    return {};
}

QString GameSettingsViewModel::label(RuntimePreference runtime) {
    switch (runtime) {
    case RuntimePreference::automatic: return QStringLiteral("Automatic");
    case RuntimePreference::upstreamWineHQ: return QStringLiteral("WineHQ 11 (verified)");
    case RuntimePreference::managed: return QStringLiteral("Managed Wine");
    case RuntimePreference::crossOverDerived: return QStringLiteral("Legacy compatibility");
    case RuntimePreference::userInstalledGPTK: return QStringLiteral("User-installed GPTK");
    }
    return {};
}

QString GameSettingsViewModel::label(SyncMode mode) { return syncModeName(mode); }

QString GameSettingsViewModel::label(WindowsVersion version) {
    switch (version) {
    case WindowsVersion::windows7: return QStringLiteral("Windows 7");
    case WindowsVersion::windows10: return QStringLiteral("Windows 10");
    case WindowsVersion::windows11: return QStringLiteral("Windows 11");
    }
    return {};
}

QString GameSettingsViewModel::label(KeyboardInputMode mode) {
    return mode == KeyboardInputMode::currentLayout ? QStringLiteral("Current macOS layout")
                                                    : QString::fromUtf8("U.S. physical keys \u00b7 1\u20139 fix");
}

QString GameSettingsViewModel::label(RayTracingMode mode) {
    switch (mode) {
    case RayTracingMode::automatic: return QStringLiteral("Automatic");
    case RayTracingMode::disabled: return QStringLiteral("Disabled");
    case RayTracingMode::enabled: return QStringLiteral("Enabled");
    }
    return {};
}

QString GameSettingsViewModel::label(LaunchRole role) {
    switch (role) {
    case LaunchRole::steamClient: return QStringLiteral("Client");
    case LaunchRole::launcher: return QStringLiteral("Launcher");
    case LaunchRole::game: return QStringLiteral("Game");
    case LaunchRole::helper: return QStringLiteral("Helper");
    }
    return {};
}

// --- Life --------------------------------------------------------------------------------------

GameSettingsViewModel::GameSettingsViewModel(Executors executors, GameSettingsApplication& application,
                                             GameSettingsChecks checks, CompatProfile profile,
                                             std::optional<ManagedGameSettingsTarget> managedTarget, QObject* parent)
    : QObject(parent),
      hop_(executors),
      application_(application),
      checks_(std::move(checks)),
      profile_(std::move(profile)),
      managedTarget_(std::move(managedTarget)) {
    const auto& facts = application_.facts();
    // Remembers the component and toolkit state as it stands now, so a first signal that brings
    // nothing new there does not raise the revision.
    observed_ = {facts.components.statuses, facts.components.installing, facts.gptkImport, facts.isImportingGPTK};
    connect(&application_, &GameSettingsApplication::changed, this, [this] { applicationChanged(); });
}

GameSettingsViewModel::~GameSettingsViewModel() = default;

// Loads the stored override once; later calls return at the top, so they cannot replace a draft in
// use. An empty override means Recommended, anything else Custom. presented_ has to be set before
// publish(), because reconsider() does nothing without it.
void GameSettingsViewModel::present() {
    if (presented_) return;
    presented_ = true;
    draft_ = managedTarget_ ? managedTarget_->context.override : application_.compatibilityOverride(profile_.steamAppID);
    schemeMode_ = draft_.isEmpty() ? SchemeMode::recommended : SchemeMode::custom;
    application_.refreshForSettings();
    publish();
}

// Emits changed() without reconsider(), since the page on screen is not an input of either check.
void GameSettingsViewModel::setSelectedSection(Section section) {
    selectedSection_ = section;
    Q_EMIT changed();
}

// Redraws first, then looks at the checks. A change that can alter the effective scheme or the
// runtime must come through here; a plain changed() would leave the checks on their old inputs.
void GameSettingsViewModel::publish() {
    Q_EMIT changed();
    reconsider();
}

// Raises the revision when the component statuses, the running install or the toolkit import
// changed. The revision is part of the renderer request, so a finished install makes the old
// answer stale although stack and runtime are the same. Other facts are published without raising
// it; a different runtime is noticed through its ID.
void GameSettingsViewModel::applicationChanged() {
    const auto& facts = application_.facts();
    Observed now{facts.components.statuses, facts.components.installing, facts.gptkImport, facts.isImportingGPTK};
    if (!(now == observed_)) {
        observed_ = std::move(now);
        ++rendererSupportRevision_;
    }
    publish();
}

// --- The scheme ----------------------------------------------------------------------------------

CompatibilityScheme GameSettingsViewModel::fallbackScheme() {
    return CompatibilityScheme(GraphicsAPI::automatic, GraphicsStack::dxmt, SyncMode::automatic, std::nullopt,
                               WindowsVersion::windows10, RayTracingMode::automatic, MoltenVKSelection::automatic(),
                               false, false, KeyboardInputMode::currentLayout);
}

CompatibilityScheme GameSettingsViewModel::recommendedScheme() const {
    try {
        return profile_.recommendedScheme();
    } catch (const std::exception&) {
        // The frame shows no message; the diagnostics page reports what cannot be resolved.
        return fallbackScheme();
    }
}

// Computed afresh on each call, so there is no cached scheme that a changed draft could leave
// behind.
CompatibilityScheme GameSettingsViewModel::effectiveScheme() const {
    return CompatibilityResolver::applying(draft_, recommendedScheme());
}

// A launcher's game is bound to one runtime: a supported preference yields that same runtime
// whichever it is, an unsupported one yields none. A Steam title looks the preference up among the
// verified runtimes, so a missing entry means it cannot be used now.
std::optional<WineRuntime> GameSettingsViewModel::selectedRuntime(RuntimePreference preference) const {
    if (managedTarget_) {
        const auto supported = managedTarget_->context.supportedRuntimes();
        if (std::find(supported.begin(), supported.end(), preference) == supported.end()) return std::nullopt;
        return managedTarget_->context.runtime;
    }
    const auto& selections = application_.facts().verifiedRuntimeSelections;
    const auto found = selections.find(preference);
    if (found == selections.end()) return std::nullopt;
    return found->second;
}

// Identifies a runtime by kind, bin directory and Wine binary, joined with line breaks. Two
// preferences that lead to the same kind and files share an ID, so switching between them keeps
// the synchronization answer.
std::optional<std::string> GameSettingsViewModel::synchronizationRuntimeID() const {
    const auto runtime = selectedRuntime(effectiveScheme().runtime);
    if (!runtime) return std::nullopt;
    return toString(runtime->kind) + "\n" + runtime->binDirectory.string() + "\n" + runtime->wineBinary.string();
}

// Collects the inputs that decide whether a renderer answer still holds. Each executable rule is
// flattened to one string, so an edited rule makes the request unequal. A rule without its own
// stack ends in an empty part: "a.exe" with the role text R becomes "a.exe|R|".
GameSettingsViewModel::RendererSupportRequest GameSettingsViewModel::rendererSupportRequest() const {
    const auto scheme = effectiveScheme();
    RendererSupportRequest request;
    request.revision = rendererSupportRevision_;
    request.stack = scheme.graphicsStack;
    request.moltenVK = scheme.moltenVK;
    request.runtimeID = synchronizationRuntimeID();
    for (const auto& rule : scheme.executableRules) {
        request.executableChoices.push_back(rule.executable + "|" + toString(rule.role) + "|" +
                                            (rule.graphicsStack ? toString(*rule.graphicsStack) : std::string()));
    }
    return request;
}

// Filters the stored answer by the current runtime ID. Right after a runtime change this returns
// nothing, which callers read as still checking. With no runtime there is no ID and so no answer
// either.
std::optional<GameSettingsViewModel::SynchronizationSupport>
GameSettingsViewModel::currentSynchronizationSupport() const {
    const auto id = synchronizationRuntimeID();
    if (!synchronizationSupport_ || !id || synchronizationSupport_->runtimeID != *id) return std::nullopt;
    return synchronizationSupport_;
}

// The stored answer counts while its request equals the one the model would make now. Changing the
// stack, the MoltenVK choice or the revision makes it vanish at once, before a new check has
// finished.
std::optional<GameSettingsViewModel::RendererSupport> GameSettingsViewModel::currentRendererSupport() const {
    if (!rendererSupport_ || !(rendererSupport_->request == rendererSupportRequest())) return std::nullopt;
    return rendererSupport_;
}

// --- Checks --------------------------------------------------------------------------------------

void GameSettingsViewModel::reconsider() {
    // A check starts when its key differs from the one last started, not the one last answered, so
    // publishing again while a check runs does not start a second one. The two keys are separate:
    // a new MoltenVK choice on the same runtime repeats the renderer check alone.
    if (!presented_) return;
    const auto key = synchronizationRuntimeID();
    if (!startedSynchronizationKey_ || *startedSynchronizationKey_ != key) {
        startedSynchronizationKey_ = key;
        refreshSynchronizationSupport();
    }
    const auto request = rendererSupportRequest();
    if (!startedRendererRequest_ || !(*startedRendererRequest_ == request)) {
        startedRendererRequest_ = request;
        refreshRendererSupport();
    }
}

// Asks the worker which of MSync and ESync the runtime supports. The inputs are copied into the
// closure, because the model may change while it runs. The answer ends in changed() and not
// publish(), as it is no input of a check itself.
void GameSettingsViewModel::refreshSynchronizationSupport() {
    const auto revision = synchronizationChecks_.start();
    const auto runtime = selectedRuntime(effectiveScheme().runtime);
    const auto id = synchronizationRuntimeID();
    // Without a runtime there is nothing to ask, so the old answer is dropped and the sheet
    // redrawn.
    if (!runtime || !id) {
        synchronizationSupport_.reset();
        Q_EMIT changed();
        return;
    }
    async(
        hop_, this, revision,
        [checks = checks_, runtime = *runtime, id = *id] {
            SynchronizationSupport support;
            support.runtimeID = id;
            for (const auto mode : {SyncMode::mSync, SyncMode::eSync})
                if (checks.syncSupported(mode, runtime)) support.modes.insert(mode);
            support.legacyESyncNotice = checks.eSyncMigrationNotice(runtime);
            return support;
        },
        [this, id = *id](Outcome<SynchronizationSupport> outcome) {
            // Compared again on return, since another runtime may have been chosen while the check
            // ran.
            const auto now = synchronizationRuntimeID();
            if (!outcome || !now || *now != id) return;
            synchronizationSupport_ = outcome.value();
            Q_EMIT changed();
        });
}

// Reads all inputs on the GUI thread and gives the worker copies. The worker fills separate
// answers: component conflicts for the DXVK and VKD3D-Proton stacks, the reason against D3DMetal,
// the stacks a launch would refuse, and whether the runtime brings its own MoltenVK. The request
// travels with them, so that currentRendererSupport() can tell later whether they still apply.
void GameSettingsViewModel::refreshRendererSupport() {
    const auto revision = rendererChecks_.start();
    const auto request = rendererSupportRequest();
    const auto scheme = effectiveScheme();
    // The probe asks whether Apple D3DMetal could serve this game as it is set up now.
    CompatibilityUserOverride probe = draft_;
    // The probe is the draft with the stack swapped. An API that D3DMetal does not support is set
    // to automatic as well, so the answer is about D3DMetal and not about a bad pairing.
    probe.graphicsStack = GraphicsStack::d3dMetalUser;
    if (!supports(GraphicsStack::d3dMetalUser, scheme.graphicsAPI)) probe.graphicsAPI = GraphicsAPI::automatic;
    const auto& bottlePath = application_.facts().bottlePath;
    // The Steam check looks in this bottle; while the application reports no path, the folder is
    // built from the bottle's name.
    const Bottle mainBottle{Brand::bottleName,
                            bottlePath ? std::filesystem::path(*bottlePath)
                                       : KWPaths::appSupport() / "Bottles" / Brand::bottleName};
    std::optional<ManagedGameSettingsContext> context;
    if (managedTarget_) context = managedTarget_->context;
    const auto runtime = selectedRuntime(scheme.runtime);

    async(
        hop_, this, revision,
        [checks = checks_, request, context, profile = profile_, probe, mainBottle, runtime] {
            RendererSupport support;
            support.request = request;
            for (const auto stack : {GraphicsStack::dxvk, GraphicsStack::vkd3d}) {
                // The stack in use is tested with its own MoltenVK choice, the other with
                // automatic, because that is what chooseGraphicsStack() would set on switching.
                // With DXVK in use and an installed MoltenVK chosen, DXVK is tested with that one
                // and VKD3D-Proton with automatic.
                const auto moltenVK = stack == request.stack ? request.moltenVK : MoltenVKSelection::automatic();
                try {
                    if (auto reason = checks.rendererIncompatibility(stack, moltenVK))
                        support.incompatibilities[stack] = *reason;
                } catch (...) {
                    // A check that throws counts against its stack, with the error as the reason
                    // shown. Letting it escape would lose the answers for the other stacks too.
                    support.incompatibilities[stack] = errorText(std::current_exception());
                }
            }
            try {
                // The context exists for a launcher's game alone, so its presence picks between
                // the managed check and the Steam probe.
                support.managedD3DMetalUnavailableReason =
                    context ? checks.managedD3DMetalReason(*context) : checks.steamD3DMetalReason(profile, probe, mainBottle);
            } catch (...) {
                support.managedD3DMetalUnavailableReason = errorText(std::current_exception());
            }
            // Readiness answers that read component receipts and runtime files.
            if (runtime) {
                // Play checks the game's stack against this runtime (a launcher game's: the engine
                // its environment is bound to), so the picker asks the same check.
                for (const auto stack : gameSelectableGraphicsStacks()) {
                    try {
                        if (auto reason = checks.backendUnavailable(stack, *runtime)) support.unavailable[stack] = *reason;
                    } catch (...) {
                        support.unavailable[stack] = errorText(std::current_exception());
                    }
                }
                support.bundledMoltenVKAvailable = checks.bundledMoltenVKAvailable(*runtime);
            }
            // A launcher's game is started on its own executable, whose architecture some stacks
            // cannot serve; Apple D3DMetal's answer above already says so for its route.
            if (context && checks.managedArchitectureRefusal) {
                for (const auto stack : gameSelectableGraphicsStacks()) {
                    // A stack the runtime check has already refused keeps that first reason.
                    if (stack == GraphicsStack::d3dMetalUser || support.unavailable.count(stack)) continue;
                    try {
                        if (auto reason = checks.managedArchitectureRefusal(stack, *context))
                            support.unavailable[stack] = *reason;
                    } catch (...) {
                        // A path or header that cannot be read: the save's own check names it.
                    }
                }
            }
            return support;
        },
        [this, request](Outcome<RendererSupport> outcome) {
            if (!outcome || !(rendererSupportRequest() == request)) return;
            rendererSupport_ = outcome.value();
            Q_EMIT changed();
        });
}

// --- Saving --------------------------------------------------------------------------------------

void GameSettingsViewModel::persist(const CompatibilityUserOverride& override, SchemeMode mode) {
    // One save at a time. The two roads differ in when the draft moves: a Steam override is stored
    // and taken over at once, a managed one is taken over after the worker's save has succeeded. A
    // failed managed save therefore leaves the draft, and with it the controls, at the previous
    // values.
    if (saving_) return;
    if (!managedTarget_) {
        // The application state stores nothing for an app id below 1; the draft must not claim
        // otherwise, or reopening the sheet would show the old values.
        if (profile_.steamAppID < 1) {
            // Draft and scheme mode stay untouched on this road; publishing redraws the controls
            // with the old values and the error.
            saveError_ = QString::fromUtf8(unstorableSteamTitleText);
            publish();
            return;
        }
        application_.setCompatibilityOverride(override, profile_.steamAppID);
        draft_ = override;
        schemeMode_ = mode;
        saveError_.reset();
        publish();
        return;
    }
    // Set before publish(), so the redraw already says that a save is running, and further choices
    // are refused until the outcome arrives.
    saving_ = true;
    saveError_.reset();
    publish();
    async(
        hop_, this, saves_.start(),
        [save = checks_.managedSave, override, target = *managedTarget_] { save(override, target); },
        [this, override, mode](Outcome<void> outcome) {
            // Cleared on success and failure alike; left set, it would block further changes.
            saving_ = false;
            if (outcome) {
                draft_ = override;
                schemeMode_ = mode;
            } else {
                saveError_ = settingsText(errorText(outcome.error()));
            }
            publish();
        });
}

// Picking Custom stores nothing: the badge changes and restoring becomes available, but the draft
// stays as it was. If the draft is still empty, the next sheet opens as Recommended again, since
// present() goes by the stored override alone.
bool GameSettingsViewModel::chooseSchemeMode(SchemeMode mode) {
    if (mode == SchemeMode::recommended) return restoreRecommended();
    schemeMode_ = SchemeMode::custom;
    Q_EMIT changed();
    return true;
}

// Clears the override by saving an empty one. True says that the request was passed to persist(),
// not that it was stored; a failure shows up as the save error.
bool GameSettingsViewModel::restoreRecommended() {
    if (saving_) {
        Q_EMIT changed();
        return false;
    }
    persist(CompatibilityUserOverride::none, SchemeMode::recommended);
    return true;
}

// The common path of the setting choices. `accepted` is the caller's selectability test. The edit
// runs on a copy of the draft, so the other fields are carried along and a failed save leaves
// draft_ alone. As in restoreRecommended(), true means handed on and not stored.
bool GameSettingsViewModel::write(bool accepted, const std::function<void(CompatibilityUserOverride&)>& edit) {
    if (saving_ || !accepted) {
        // A refusal still redraws, so the control shows the effective value again.
        Q_EMIT changed();
        return false;
    }
    CompatibilityUserOverride copy = draft_;
    edit(copy);
    persist(copy, SchemeMode::custom);
    return true;
}

// Selectability is tested here as well as for the menu, because the runtime may have become
// unusable since the menu was drawn.
bool GameSettingsViewModel::chooseRuntime(RuntimePreference runtime) {
    return write(isRuntimeSelectable(runtime), [&](auto& copy) { copy.runtime = runtime; });
}

bool GameSettingsViewModel::chooseWindowsVersion(WindowsVersion version) {
    return write(true, [&](auto& copy) { copy.windowsVersion = version; });
}

bool GameSettingsViewModel::chooseSyncMode(SyncMode mode) {
    return write(isSyncSelectable(mode), [&](auto& copy) { copy.syncMode = mode; });
}

bool GameSettingsViewModel::chooseSkipMediaDecoding(bool skip) {
    return write(true, [&](auto& copy) { copy.skipMediaDecoding = skip; });
}

bool GameSettingsViewModel::chooseKeyboardInput(KeyboardInputMode mode) {
    return write(isKeyboardInputSelectable(mode), [&](auto& copy) { copy.keyboardInputMode = mode; });
}

bool GameSettingsViewModel::chooseGraphicsAPI(GraphicsAPI api) {
    return write(isGraphicsAPISelectable(api), [&](auto& copy) { copy.graphicsAPI = api; });
}

// Changes the stack and the fields that depend on it in one edit, so they are saved together.
// apiBefore comes from the effective scheme, so an API given by the profile is covered too: if the
// profile says Direct3D 12 and the new stack does not support it, the draft gets an explicit
// Direct3D 12 and graphicsPairingNote() reports the pair.
bool GameSettingsViewModel::chooseGraphicsStack(GraphicsStack stack) {
    const GraphicsAPI apiBefore = effectiveScheme().graphicsAPI;
    return write(isGraphicsStackSelectable(stack), [&](CompatibilityUserOverride& copy) {
        copy.graphicsStack = stack;
        // A launcher's game runs on its bound runtime, so the managed preference is written. A
        // Steam title's own runtime choice is cleared instead, as it was made for the previous
        // stack and may not support the new one.
        if (managedTarget_)
            copy.runtime = RuntimePreference::managed;
        else
            copy.runtime.reset();
        // The API in effect is kept explicitly, so an incoherent pair is reported, never swapped.
        if (!supports(stack, apiBefore)) copy.graphicsAPI = apiBefore;
        // Enabled ray tracing is accepted with D3DMetal alone, so moving to another stack writes
        // Disabled.
        if (stack != GraphicsStack::d3dMetalUser) copy.rayTracing = RayTracingMode::disabled;
        // A MoltenVK source picked for the previous stack does not carry over: a switch to DXVK
        // starts from automatic and can be changed afterwards.
        if (stack != GraphicsStack::moltenVK) copy.moltenVK = MoltenVKSelection::automatic();
    });
}

bool GameSettingsViewModel::chooseRayTracing(RayTracingMode mode) {
    return write(isRayTracingSelectable(mode), [&](auto& copy) { copy.rayTracing = mode; });
}

bool GameSettingsViewModel::chooseMetalHUD(bool on) {
    return write(true, [&](auto& copy) { copy.metalHUD = on; });
}

bool GameSettingsViewModel::chooseMoltenVKSource(MoltenVKSelection::Source source) {
    // Carried over for the installed source, so choosing it again holds on to a pinned version;
    // the other sources are stored without one.
    const std::optional<std::string> version = effectiveScheme().moltenVK.version;
    return write(isMoltenVKSourceSelectable(source), [&](CompatibilityUserOverride& copy) {
        copy.moltenVK = MoltenVKSelection{
            source, source == MoltenVKSelection::Source::installed ? version : std::optional<std::string>()};
    });
}

void GameSettingsViewModel::installComponent(GraphicsComponentID id) {
    // Tested again because an install may have started between drawing the button and the press.
    if (!isComponentButtonEnabled(id)) return;
    application_.installGraphicsComponents({id});
}

void GameSettingsViewModel::showLogsFolder() { application_.showLogsFolder(); }

// --- Frame ---------------------------------------------------------------------------------------

bool GameSettingsViewModel::canRestoreRecommended() const {
    // Restoring is also offered for an empty draft in Custom mode, where it brings the mode back
    // to Recommended.
    if (saving_) return false;
    return !(draft_.isEmpty() && schemeMode_ == SchemeMode::recommended);
}

QString GameSettingsViewModel::footerStatus() const {
    if (saving_) return QString::fromUtf8("Saving\u2026");
    if (saveError_) return QStringLiteral("Changes could not be saved");
    return QStringLiteral("Changes saved automatically");
}

QString GameSettingsViewModel::schemeBadge() const {
    return schemeMode_ == SchemeMode::recommended ? QStringLiteral("Recommended profile")
                                                  : QStringLiteral("Custom profile");
}

// --- Compatibility page --------------------------------------------------------------------------

std::vector<RuntimePreference> GameSettingsViewModel::displayedRuntimeOptions() const {
    std::vector<RuntimePreference> base =
        managedTarget_ ? managedTarget_->context.supportedRuntimes() : publicRuntimePickerCases();
    // The value in effect goes in front when the list lacks it, as the picker could not show it
    // otherwise. With A and B on the list and C in effect the result is C, A, B. Being listed does
    // not make it selectable; isRuntimeOptionEnabled() decides that.
    const auto current = effectiveScheme().runtime;
    if (std::find(base.begin(), base.end(), current) == base.end()) base.insert(base.begin(), current);
    return base;
}

std::vector<SyncMode> GameSettingsViewModel::displayedSyncOptions() const {
    std::vector<SyncMode> base{SyncMode::automatic, SyncMode::mSync, SyncMode::eSync, SyncMode::disabled};
    // FSync is the one mode the list leaves out, so a saved FSync appears first, and
    // isSyncSelectable() keeps it from being picked anew.
    const auto current = effectiveScheme().syncMode;
    if (std::find(base.begin(), base.end(), current) == base.end()) base.insert(base.begin(), current);
    return base;
}

// Two conditions must hold: the stack in effect works with the runtime, and the runtime is there
// to be used.
bool GameSettingsViewModel::isRuntimeSelectable(RuntimePreference runtime) const {
    if (!supports(effectiveScheme().graphicsStack, runtime)) return false;
    return selectedRuntime(runtime).has_value();
}

// Stricter than isRuntimeSelectable(): a runtime outside the public picker can be displayed while
// it is in effect, but its entry is not enabled.
bool GameSettingsViewModel::isRuntimeOptionEnabled(RuntimePreference runtime) const {
    return isEligibleForPublicRuntimePicker(runtime) && isRuntimeSelectable(runtime);
}

// Public eligibility is tested first, so a profile's own special runtime is marked as the current
// profile's and not as incompatible.
QString GameSettingsViewModel::runtimeOptionLabel(RuntimePreference runtime) const {
    if (!isEligibleForPublicRuntimePicker(runtime)) return label(runtime) + QString::fromUtf8(" \u00b7 current profile");
    if (!isRuntimeSelectable(runtime)) return label(runtime) + QString::fromUtf8(" \u2014 incompatible");
    return label(runtime);
}

bool GameSettingsViewModel::isSyncSelectable(SyncMode mode) const {
    switch (mode) {
    case SyncMode::automatic:
    case SyncMode::disabled: return true;
    case SyncMode::fSync: return false;
    case SyncMode::mSync:
    case SyncMode::eSync: {
        // No answer yet counts as no, so MSync and ESync stay closed while the check runs.
        const auto support = currentSynchronizationSupport();
        return support && support->modes.count(mode) > 0;
    }
    }
    return false;
}

QString GameSettingsViewModel::syncOptionLabel(SyncMode mode) const {
    if (mode == SyncMode::eSync && effectiveScheme().syncMode == SyncMode::eSync) {
        const auto support = currentSynchronizationSupport();
        if (support && support->legacyESyncNotice) return QString::fromUtf8("ESync \u00b7 saved profile");
    }
    return label(mode);
}

// The order of the tests matters. A missing runtime comes before a missing answer, because no
// check runs without a runtime and the note would go on saying that it is checking. The runtime's
// own ESync notice comes before the general text. A saved FSync ends at the last test, as the
// check asks about MSync and ESync alone.
std::optional<QString> GameSettingsViewModel::syncAvailabilityNote() const {
    const auto scheme = effectiveScheme();
    const SyncMode mode = scheme.syncMode;
    if (mode == SyncMode::automatic || mode == SyncMode::disabled) return std::nullopt;
    if (!selectedRuntime(scheme.runtime))
        return syncModeName(mode) + QStringLiteral(" is saved for this game, but no compatible Wine runtime is "
                                                   "available. Repair the Halvorn runtime before launching.");
    const auto support = currentSynchronizationSupport();
    if (!support) return QString::fromUtf8("Checking synchronization support\u2026");
    if (mode == SyncMode::eSync && support->legacyESyncNotice) return settingsText(*support->legacyESyncNotice);
    if (!support->modes.count(mode))
        return syncModeName(mode) + QStringLiteral(" is saved for this game, but is unavailable in this runtime. "
                                                   "Choose Automatic, Standard, or another verified runtime.");
    return std::nullopt;
}

// keyboardDetail() states the same limit in words, so the two must change together.
bool GameSettingsViewModel::isKeyboardInputSelectable(KeyboardInputMode mode) const {
    return mode == KeyboardInputMode::currentLayout || !managedTarget_;
}

QString GameSettingsViewModel::keyboardDetail() const {
    return managedTarget_ ? QStringLiteral("This launcher uses your current Mac keyboard layout.")
                          : QStringLiteral("Use your Mac layout or U.S. key positions. Your layout is restored when "
                                           "the game exits.");
}

// --- Graphics page -------------------------------------------------------------------------------

bool GameSettingsViewModel::isGraphicsAPISelectable(GraphicsAPI api) const {
    // Judged against the stack in effect. The stack picker makes no such test in return, so
    // choosing a stack can produce an incompatible pair, which graphicsPairingNote() then reports.
    return supports(effectiveScheme().graphicsStack, api);
}

QString GameSettingsViewModel::graphicsAPIOptionLabel(GraphicsAPI api) const {
    return isGraphicsAPISelectable(api) ? label(api) : label(api) + QString::fromUtf8(" \u2014 incompatible");
}

// What a pending check means depends on the stack: DXMT, WineD3D and MoltenVK stay open, while
// D3DMetal, DXVK and VKD3D-Proton wait for an answer. The stack is part of the renderer request,
// so after a switch those three close until the new check returns.
bool GameSettingsViewModel::isGraphicsStackSelectable(GraphicsStack stack) const {
    if (managedTarget_ && !isGameSelectable(stack)) return false;
    const auto support = currentRendererSupport();
    // What a launch would refuse is not offered.
    if (support && support->unavailable.count(stack)) return false;
    switch (stack) {
    case GraphicsStack::softwareCEF:
    case GraphicsStack::dxvkMacOS: return false;
    case GraphicsStack::d3dMetalUser: return support && !support->managedD3DMetalUnavailableReason;
    case GraphicsStack::dxvk:
    case GraphicsStack::vkd3d: return support && !support->incompatibilities.count(stack);
    case GraphicsStack::dxmt:
    case GraphicsStack::wineD3D:
    case GraphicsStack::moltenVK: return true;
    }
    return false;
}

// The first match gives the suffix. D3DMetal is handled on its own because it has a checking
// state. For the others a known component conflict comes before the launcher's restriction, and
// that before missing components.
QString GameSettingsViewModel::graphicsStackOptionLabel(GraphicsStack stack) const {
    const auto support = currentRendererSupport();
    if (stack == GraphicsStack::d3dMetalUser) {
        if (!support) return label(stack) + QString::fromUtf8(" \u2014 checking\u2026");
        if (support->managedD3DMetalUnavailableReason || support->unavailable.count(stack))
            return label(stack) + QString::fromUtf8(" \u2014 unavailable");
        return label(stack);
    }
    if (support && support->incompatibilities.count(stack)) return label(stack) + QString::fromUtf8(" \u2014 incompatible");
    if (managedTarget_ && !isGameSelectable(stack))
        return label(stack) + QString::fromUtf8(" \u2014 unavailable in this environment");
    if (!isGraphicsStackReady(stack)) {
        if (stack == GraphicsStack::dxvk || stack == GraphicsStack::vkd3d)
            return label(stack) + QString::fromUtf8(" \u2014 ") + graphicsStackInstallState(stack);
        if (support && support->unavailable.count(stack)) return label(stack) + QString::fromUtf8(" \u2014 unavailable");
        if (stack == GraphicsStack::wineD3D) return QString::fromUtf8("WineD3D \u2014 validated runtime missing");
    }
    return label(stack);
}

bool GameSettingsViewModel::componentInstalled(GraphicsComponentID id) const { return componentStatus(id).isInstalled(); }

// Asks more than isGraphicsStackSelectable(): ready means that what the stack needs is in place as
// far as the sheet knows. DXVK and VKD3D-Proton go by their installed components and take a
// pending check as no objection; DXMT and MoltenVK need the finished answer.
bool GameSettingsViewModel::isGraphicsStackReady(GraphicsStack stack) const {
    const auto scheme = effectiveScheme();
    switch (stack) {
    case GraphicsStack::softwareCEF:
    case GraphicsStack::dxvkMacOS: return false;
    case GraphicsStack::dxvk:
    case GraphicsStack::vkd3d: {
        const auto& needed = componentsOfStack(stack);
        const auto support = currentRendererSupport();
        return std::all_of(needed.begin(), needed.end(), [this](auto id) { return componentInstalled(id); }) &&
               !(support && support->unavailable.count(stack));
    }
    case GraphicsStack::wineD3D: {
        // A launcher's game needs its bound runtime and no refusal, even while the check is
        // pending. A Steam title falls through to the test below, which waits for the answer.
        if (managedTarget_) {
            const auto support = currentRendererSupport();
            return selectedRuntime(scheme.runtime).has_value() && !(support && support->unavailable.count(stack));
        }
        [[fallthrough]];
    }
    case GraphicsStack::dxmt:
    case GraphicsStack::moltenVK: {
        // The launch's own answer for the runtime it would run on (MoltenVK: built in or installed).
        if (!selectedRuntime(scheme.runtime)) return false;
        // An empty `unavailable` is not enough by itself: without a runtime the check skips its
        // stack loop and can leave it empty, which is why the runtime is tested first.
        const auto support = currentRendererSupport();
        return support && !support->unavailable.count(stack);
    }
    case GraphicsStack::d3dMetalUser: {
        const auto support = currentRendererSupport();
        if (!support || support->managedD3DMetalUnavailableReason || support->unavailable.count(stack)) return false;
        // For a launcher's game the checks above are taken as enough. A Steam title also needs a
        // game executable, named by the profile or by a rule with the game role, and both the
        // import route and the managed runtime reported ready.
        if (managedTarget_) return true;
        const bool hasGameExecutable =
            profile_.directExe.has_value() ||
            std::any_of(scheme.executableRules.begin(), scheme.executableRules.end(),
                        [](const ExecutableRule& rule) { return rule.role == LaunchRole::game; });
        const auto& facts = application_.facts();
        return hasGameExecutable && facts.d3dMetalImportRouteReady && facts.d3dMetalManagedRuntimeReady;
    }
    }
    return false;
}

// One component in need of repair decides the text even if others are missing. A stack without a
// component list has nothing to install and reads as unavailable.
QString GameSettingsViewModel::graphicsStackInstallState(GraphicsStack stack) const {
    const auto& needed = componentsOfStack(stack);
    if (needed.empty()) return QStringLiteral("unavailable");
    for (const auto id : needed)
        if (componentStatus(id).kind() == GraphicsComponentStatus::Kind::invalid) return QStringLiteral("repair required");
    return QStringLiteral("component not installed");
}

// Needs no background answer, so the note can appear with the first redraw after a choice.
std::optional<QString> GameSettingsViewModel::graphicsPairingNote() const {
    const auto scheme = effectiveScheme();
    if (supports(scheme.graphicsStack, scheme.graphicsAPI)) return std::nullopt;
    return label(scheme.graphicsStack) + QStringLiteral(" cannot translate ") + label(scheme.graphicsAPI) +
           QStringLiteral(" in the installed Halvorn engine. Choose a compatible API explicitly, or select a DX12 "
                          "backend such as VKD3D-Proton / your own Apple D3DMetal. Launch is blocked until the pair "
                          "is coherent.");
}

// Returns the first reason that applies: the check's own findings, then the launcher's
// restriction, then a pending check, then what is missing. D3DMetal has a branch of its own
// because its main reason is kept in a separate field and its pending state has another text.
std::optional<QString> GameSettingsViewModel::graphicsStackAvailabilityNote() const {
    const GraphicsStack stack = effectiveScheme().graphicsStack;
    const auto support = currentRendererSupport();
    if (stack == GraphicsStack::d3dMetalUser) {
        if (!support) return QString::fromUtf8("Checking imported Apple graphics and this launcher's runtime\u2026");
        if (support->managedD3DMetalUnavailableReason) return settingsText(*support->managedD3DMetalUnavailableReason);
        if (const auto refused = support->unavailable.find(stack); refused != support->unavailable.end())
            return settingsText(refused->second);
        return std::nullopt;
    }
    if (support) {
        const auto found = support->incompatibilities.find(stack);
        if (found != support->incompatibilities.end()) return settingsText(found->second);
        const auto refused = support->unavailable.find(stack);
        if (refused != support->unavailable.end()) return settingsText(refused->second);
    }
    if (managedTarget_ && !isGameSelectable(stack))
        return QString::fromUtf8("This graphics stack is not supported by the launcher\u2019s bound runtime. Choose a "
                                 "supported stack for this game.");
    if ((stack == GraphicsStack::dxvk || stack == GraphicsStack::vkd3d) && !support)
        return QString::fromUtf8("Checking graphics compatibility\u2026");
    if (isGraphicsStackReady(stack)) return std::nullopt;
    switch (stack) {
    case GraphicsStack::softwareCEF:
        return QStringLiteral("Software CEF is an internal receipt-verified Steam client route, not a game renderer.");
    case GraphicsStack::dxvk:
    case GraphicsStack::vkd3d:
        return label(stack) + QStringLiteral(" needs the verified open-source components shown above. Install or "
                                             "repair them here; Halvorn will activate them transactionally for this "
                                             "bottle on the next controlled launch.");
    case GraphicsStack::dxvkMacOS:
        return QStringLiteral("DXVK macOS is an internal curated launcher/helper route, not a user-selectable game "
                              "renderer.");
    case GraphicsStack::wineD3D:
        return QStringLiteral("This profile requests WineD3D, but its validated runtime is not installed. Launch will "
                              "fail closed instead of using a different stack.");
    case GraphicsStack::dxmt:
    case GraphicsStack::moltenVK:
    case GraphicsStack::d3dMetalUser: return std::nullopt;
    }
    return std::nullopt;
}

// The pairing comes first, since it blocks the launch however available the stack is.
std::optional<QString> GameSettingsViewModel::graphicsStackNote() const {
    if (auto pairing = graphicsPairingNote()) return pairing;
    return graphicsStackAvailabilityNote();
}

bool GameSettingsViewModel::isRayTracingSelectable(RayTracingMode mode) const {
    return mode != RayTracingMode::enabled || effectiveScheme().graphicsStack == GraphicsStack::d3dMetalUser;
}

QString GameSettingsViewModel::rayTracingOptionLabel(RayTracingMode mode) const {
    return isRayTracingSelectable(mode) ? label(mode) : label(mode) + QString::fromUtf8(" \u2014 D3DMetal only");
}

// These stacks put out Vulkan calls, which MoltenVK turns into Metal, so the choice of a MoltenVK
// source applies to them.
bool GameSettingsViewModel::isVulkanStack(GraphicsStack stack) {
    return stack == GraphicsStack::dxvk || stack == GraphicsStack::dxvkMacOS || stack == GraphicsStack::vkd3d ||
           stack == GraphicsStack::moltenVK;
}

// The built-in copy comes with the runtime, so it needs a runtime and a finished check. The
// installed one goes by the component status, which is known without the check.
bool GameSettingsViewModel::isMoltenVKSourceSelectable(MoltenVKSelection::Source source) const {
    const auto scheme = effectiveScheme();
    if (!isVulkanStack(scheme.graphicsStack)) return false;
    switch (source) {
    case MoltenVKSelection::Source::automatic: return true;
    case MoltenVKSelection::Source::bundled: {
        if (!selectedRuntime(scheme.runtime)) return false;
        const auto support = currentRendererSupport();
        return support && support->bundledMoltenVKAvailable;
    }
    case MoltenVKSelection::Source::installed: return componentInstalled(GraphicsComponentID::moltenVK);
    }
    return false;
}

// Each source has an accepted and a refused wording. Automatic has the same text twice, because a
// Vulkan stack does not refuse it. A new source must be added to this table as well, or at()
// throws.
QString GameSettingsViewModel::moltenVKOptionLabel(MoltenVKSelection::Source source) const {
    static const std::map<MoltenVKSelection::Source, std::pair<const char*, const char*>> texts{
        {MoltenVKSelection::Source::automatic, {"Automatic", "Automatic"}},
        {MoltenVKSelection::Source::bundled, {"Validated built-in", "Validated built-in \u2014 runtime copy unavailable"}},
        {MoltenVKSelection::Source::installed, {"Installed version", "Installed version \u2014 install component above"}},
    };
    const auto& [base, refused] = texts.at(source);
    if (!isVulkanStack(effectiveScheme().graphicsStack)) return QString::fromUtf8(base) + QString::fromUtf8(" \u2014 not used");
    return QString::fromUtf8(isMoltenVKSourceSelectable(source) ? base : refused);
}

QString GameSettingsViewModel::pinnedMoltenVKVersion() const {
    if (const auto& version = effectiveScheme().moltenVK.version) return settingsText(*version);
    return settingsText(GraphicsComponentStore::manifest(GraphicsComponentID::moltenVK).version);
}

// --- Component rows ------------------------------------------------------------------------------

const std::vector<GraphicsComponentID>& GameSettingsViewModel::componentOrder() {
    static const std::vector<GraphicsComponentID> order{GraphicsComponentID::dxmt, GraphicsComponentID::dxvk,
                                                        GraphicsComponentID::dxvkMacOS, GraphicsComponentID::vkd3dProton,
                                                        GraphicsComponentID::moltenVK};
    return order;
}

QString GameSettingsViewModel::componentDescription(GraphicsComponentID id) {
    switch (id) {
    case GraphicsComponentID::dxmt:
        return QStringLiteral("Direct3D 11 to Metal. Official open-source release; runtime pairing is verified "
                              "separately.");
    case GraphicsComponentID::dxvk: return QString::fromUtf8("Direct3D 9\u201311 to Vulkan. Used with MoltenVK on macOS.");
    case GraphicsComponentID::dxvkMacOS:
        return QString::fromUtf8("Pinned public macOS D3D10\u201311 fork for verified launcher/helper routes. Uses Wine "
                                 "built-in DXGI.");
    case GraphicsComponentID::vkd3dProton:
        return QStringLiteral("Direct3D 12 to Vulkan. Uses the verified DXVK DXGI component.");
    case GraphicsComponentID::moltenVK: return QStringLiteral("Vulkan to Metal bridge for Apple Silicon.");
    }
    return {};
}

QString GameSettingsViewModel::componentTitle(GraphicsComponentID id) const {
    const auto& manifest = GraphicsComponentStore::manifest(id);
    return settingsText(manifest.displayName + " " + manifest.version);
}

// A component absent from the map counts as not installed, so callers have no missing case to
// handle.
GraphicsComponentStatus GameSettingsViewModel::componentStatus(GraphicsComponentID id) const {
    const auto& statuses = application_.facts().components.statuses;
    const auto found = statuses.find(id);
    return found == statuses.end() ? GraphicsComponentStatus::notInstalled() : found->second;
}

// The running install is tested first, so a repair reads as installing and not as the status
// recorded before it.
QString GameSettingsViewModel::componentStatusLabel(GraphicsComponentID id) const {
    if (application_.facts().components.installing == id) return QString::fromUtf8("Installing\u2026");
    const auto status = componentStatus(id);
    switch (status.kind()) {
    case GraphicsComponentStatus::Kind::installed:
        return QString::fromUtf8("Verified \u00b7 ") + settingsText(status.receipt() ? status.receipt()->version : "");
    case GraphicsComponentStatus::Kind::invalid: return QStringLiteral("Repair required");
    case GraphicsComponentStatus::Kind::notInstalled: return QStringLiteral("Not installed");
    }
    return {};
}

const ColorToken& GameSettingsViewModel::componentColor(GraphicsComponentID id) const {
    if (application_.facts().components.installing == id) return DS::info;
    switch (componentStatus(id).kind()) {
    case GraphicsComponentStatus::Kind::installed: return DS::good;
    case GraphicsComponentStatus::Kind::invalid: return DS::warn;
    case GraphicsComponentStatus::Kind::notInstalled: return DS::inkSecondary;
    }
    return DS::inkSecondary;
}

// Ignores a running install, unlike the label and the colour, so the symbol stays with the
// recorded status until that changes.
QString GameSettingsViewModel::componentSymbol(GraphicsComponentID id) const {
    switch (componentStatus(id).kind()) {
    case GraphicsComponentStatus::Kind::installed: return QStringLiteral("checkmark.seal.fill");
    case GraphicsComponentStatus::Kind::invalid: return QStringLiteral("exclamationmark.triangle.fill");
    case GraphicsComponentStatus::Kind::notInstalled: return QStringLiteral("arrow.down.circle");
    }
    return {};
}

QString GameSettingsViewModel::componentButtonTitle(GraphicsComponentID id) const {
    switch (componentStatus(id).kind()) {
    case GraphicsComponentStatus::Kind::installed: return QStringLiteral("Installed");
    case GraphicsComponentStatus::Kind::invalid: return QStringLiteral("Repair");
    case GraphicsComponentStatus::Kind::notInstalled: return QStringLiteral("Install");
    }
    return {};
}

// One install at a time: while one runs, the buttons of all components are closed.
bool GameSettingsViewModel::isComponentButtonEnabled(GraphicsComponentID id) const {
    return !application_.facts().components.installing && !componentInstalled(id);
}

// The application has a single progress value, so it goes to the row being installed and the other
// rows get none.
std::optional<QString> GameSettingsViewModel::componentProgress(GraphicsComponentID id) const {
    const auto& components = application_.facts().components;
    if (components.installing != id || !components.progress) return std::nullopt;
    return settingsText(components.progress->message);
}

std::optional<QString> GameSettingsViewModel::componentInstallError() const {
    const auto& error = application_.facts().components.installError;
    if (!error) return std::nullopt;
    return settingsText(*error);
}

// Tells the D3DMetal check's answer alone. managedD3DMetalColor() asks for full readiness, so a
// Steam title without a known game executable can read as available in the secondary colour.
QString GameSettingsViewModel::managedD3DMetalStatus() const {
    const auto support = currentRendererSupport();
    if (!support) return QString::fromUtf8("Checking\u2026");
    return support->managedD3DMetalUnavailableReason ? QStringLiteral("Unavailable") : QStringLiteral("Available");
}

const ColorToken& GameSettingsViewModel::managedD3DMetalColor() const {
    return isGraphicsStackReady(GraphicsStack::d3dMetalUser) ? DS::good : DS::inkSecondary;
}

// Silent while D3DMetal is the stack in effect, because graphicsStackAvailabilityNote() then
// carries the same reason and the page would show it twice.
std::optional<QString> GameSettingsViewModel::managedD3DMetalRowReason() const {
    if (effectiveScheme().graphicsStack == GraphicsStack::d3dMetalUser) return std::nullopt;
    const auto support = currentRendererSupport();
    if (!support || !support->managedD3DMetalUnavailableReason) return std::nullopt;
    return settingsText(*support->managedD3DMetalUnavailableReason);
}

// --- Dependencies and diagnostics ----------------------------------------------------------------

std::vector<CompatibilityDependency> GameSettingsViewModel::dependencies() const {
    return effectiveScheme().dependencies;
}

// None means that resolving failed; resolverError() repeats the work to get the message. A Steam
// title is resolved from the stored override, a launcher's game from the draft.
std::optional<LaunchPlan> GameSettingsViewModel::resolvedPlan() const {
    try {
        if (managedTarget_) return checks_.managedResolve(managedTarget_->context, draft_);
        return CompatibilityResolver::resolve(profile_, application_.compatibilityOverride(profile_.steamAppID));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Resolves for the sake of the exception and discards the plan, so no text means that the draft
// resolves.
std::optional<QString> GameSettingsViewModel::resolverError() const {
    try {
        if (managedTarget_)
            checks_.managedResolve(managedTarget_->context, draft_);
        else
            CompatibilityResolver::resolve(profile_, draft_);
        return std::nullopt;
    } catch (...) {
        return settingsText(errorText(std::current_exception()));
    }
}

// A launcher's game is labelled by the kind of its launcher, without reading the plan.
QString GameSettingsViewModel::launchStrategyLabel(const LaunchPlan& plan) const {
    if (managedTarget_)
        return managedTarget_->entry.kind == LauncherKind::battlenet ? QStringLiteral("Publisher launcher")
                                                                     : QStringLiteral("Game executable");
    return plan.strategy == GameLaunchStrategy::directWithSteam ? QStringLiteral("Direct game launch with client")
                                                                : QStringLiteral("Authenticated app launch");
}

// Keeps the last non-empty part of a Windows path. "Games\bin\play.exe" splits into Games, bin and
// play.exe and gives play.exe; "Games\bin\" gives bin, since the empty part after the final
// backslash is passed over. A missing or empty path reads as Default. A forward slash does not
// separate parts here.
QString GameSettingsViewModel::roleExecutableText(const std::optional<std::string>& executable) {
    if (!executable) return QStringLiteral("Default");
    std::string last;
    size_t start = 0;
    // After a trailing backslash `start` equals the size; substr() accepts that position and
    // returns an empty part, and the search then ends the loop.
    while (start <= executable->size()) {
        const size_t end = executable->find('\\', start);
        const std::string piece = executable->substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) last = piece;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return last.empty() ? QStringLiteral("Default") : settingsText(last);
}

}  // namespace kw::app
