/*
 * Builds the application's model and wires its parts together. Start-up facts and stored
 * preferences are read first, the roads are then made from them in dependency order, and only
 * after that do refreshes and polling begin. The per-game overrides live here rather than in a
 * road, and each assignment to them passes through one function that signals and saves. Failures
 * while reading or writing preferences are swallowed, so the model still starts and runs on
 * defaults or on what it holds in memory.
 */
#include "State/AppState.hpp"

#include "Compatibility/CompatibilityOverrideDocument.hpp"
#include "Compatibility/CompatibilityOverrideMigration.hpp"
#include "Compatibility/CompatibilityPreferences.hpp"
#include "Foundation/KWPaths.hpp"
#include "Platform/UserDefaults.hpp"
#include "State/LauncherShutdown.hpp"
#include "State/GameKeyboardLayout.hpp"

#include <utility>

namespace kw::app {
namespace {
constexpr StringPreferenceKey engineOverrideKey{"engineOverride"};
}  // namespace

AppState::Services AppState::Services::real(std::shared_ptr<UserDefaults> defaults,
                                            SignInHelperWatches& signInHelpers, OutsideWorld world) {
    Services services;
    services.launch = std::make_shared<CoreLaunchServices>();
    services.setup = std::make_shared<CoreSetupServices>(world.setupPipeline());
    services.graphics = std::make_shared<CoreGraphicsServices>();
    services.epic = std::make_shared<CoreEpicServices>();
    services.host = std::make_shared<DesktopHostServices>();
    services.workspace = std::make_shared<CoreWorkspaceServices>();
    services.defaults = std::move(defaults);
    services.profileCache = std::make_shared<DiscoveredProfileCache>();
    services.steamLaunch = std::make_shared<SteamLaunchServices>(signInHelpers, world.steamStartSeconds);
    // Moved last, because the setup pipeline and the Steam start time are read from `world` above.
    services.world = std::move(world);
    return services;
}

AppState::StartupFacts AppState::gatherStartupFacts(const Services& services) {
    StartupFacts facts;
    facts.systemInfo = services.setup->systemInfo();
    facts.setupComplete = services.setup->isSetupComplete();
    if (!facts.setupComplete) facts.mainSteamUninstalled = services.workspace->wasMainSteamUninstalled();
    for (const int64_t appID : {CompatibilityOverrideMigration::mecchaAppID, CompatibilityOverrideMigration::marvelRivalsAppID}) {
        try {
            facts.bundledProfiles[appID] = CompatProfile::findBundled(appID);
        } catch (const std::exception&) {
            // A failed lookup is stored as an empty profile, so one unreadable entry neither stops
            // the other game's lookup nor the start.
            facts.bundledProfiles[appID] = std::nullopt;
        }
    }
    return facts;
}

// The executors and the keyboard switcher are kept as references, so they must outlive this
// object. The roads exist only once makeRoads() returns, so nothing before that call may use a
// road accessor.
AppState::AppState(Services services, Executor& gui, Executor& worker, GameKeyboardLayout& keyboard, QObject* parent)
    : QObject(parent), services_(std::move(services)), gui_(gui), worker_(worker), keyboard_(keyboard) {
    // Filled in before the roads are made, since the Steam library and the runtime facts share
    // this one cache.
    if (!services_.profileCache) services_.profileCache = std::make_shared<DiscoveredProfileCache>();

    // What the disk says, read before the window (or here, for a model made without it).
    const StartupFacts facts = services_.startupFacts ? *services_.startupFacts : gatherStartupFacts(services_);

    // Stored state first; none of it may stop the start.
    EngineOverride engineOverride = EngineOverride::automatic;
    try {
        engineOverride = engineOverrideFromStored(services_.defaults->string(engineOverrideKey).value_or(std::string()));
    } catch (const std::exception&) {
        engineOverride = EngineOverride::automatic;
    }
    SetupState setup;
    setup.systemInfo = facts.systemInfo;
    try {
        // Load, the two one-shot corrections, and the canonical write-back when it decoded cleanly.
        const auto bundled = [&facts](int64_t appID) -> std::optional<CompatProfile> {
            // A game missing from the facts and a game whose lookup failed look the same to the
            // corrections: no bundled profile.
            const auto found = facts.bundledProfiles.find(appID);
            return found == facts.bundledProfiles.end() ? std::nullopt : found->second;
        };
        overrides_ = CompatibilityOverrideDocument::runStartup(*services_.defaults, bundled).overrides;
    } catch (const std::exception&) {
        // Any failure in the start-up pass leaves the session with no overrides rather than a
        // partly loaded set.
        overrides_.clear();
    }

    const bool complete = facts.setupComplete;
    setup.setupFinished = complete;
    // The phase and the finished flag can differ: with setup incomplete but main Steam
    // uninstalled, setupFinished is false and the phase is still main, so the user isn't sent
    // through onboarding again.
    setup.phase = (complete || facts.mainSteamUninstalled) ? AppPhase::main : AppPhase::onboarding;

    makeRoads(engineOverride, std::move(setup));

    // From here on the calls go through the road pointers, so they must follow makeRoads().
    refreshRuntimeInfo();
    refreshEpicNativeState(false);
    refreshGPTK();
    refreshGraphicsComponentStatuses();
    steam_->startSteamPolling();
    // The task holds its own shared pointer to the setup services and never touches this object,
    // so it may run after the model is gone.
    auto setupServices = services_.setup;
    worker_.post([setupServices] {
        try {
            setupServices->seedProfileCatalog();
        } catch (const std::exception&) {
        }
    });
}

AppState::~AppState() = default;

// The order of construction matters. A road receives earlier roads as plain references, which need
// an object that already exists; for later ones it receives a callback that captures the owning
// pointer by reference and reads it when called. Such a callback must not run until that pointer
// is filled, so no road may call one from its constructor.
void AppState::makeRoads(EngineOverride engineOverride, SetupState setup) {
    const Executors hop{gui_, worker_};
    // Made first because the other roads all take a reference to it; as the first road member it
    // is also destroyed last.
    log_ = std::make_unique<ActivityLog>(gui_);
    // The launch reaches the Steam client and the setup, made after it, through their owners'
    // pointers, and the overrides, which are this object's own.
    launch_ = std::make_unique<LaunchModel>(
        hop, keyboard_, services_.host, services_.steamLaunch, *log_,
        LaunchModel::Roads{
            .steam = [&steam = steam_]() -> const SteamState& { return steam->state(); },
            .steamStarted = [&steam = steam_] { steam->markSteamRunning(); },
            .pollSteam = [&steam = steam_] { steam->pollSteamNow(); },
            .resetRunning = [&setup = setup_] { return setup->isResetting(); },
            .userOverride = [this](int64_t appID) { return compatibilityOverride(appID); },
        });
    // epic_ is still null here, so the callback captures the pointer itself, not the object behind
    // it.
    steam_ = std::make_unique<SteamLibraryModel>(
        hop, services_.launch, services_.epic, services_.profileCache, *log_, *launch_,
        [&epic = epic_](bool installed, bool running) { epic->showLauncherSeen(installed, running); });
    // steam_ is already made, so this callback can bind the object directly.
    epic_ = std::make_unique<EpicModel>(hop, services_.epic, services_.launch, *log_, *launch_,
                                        [&steam = *steam_] { steam.pollSteamNow(); });
    runtimeFacts_ = std::make_unique<RuntimeFactsModel>(hop, services_.launch, services_.profileCache, *log_, *steam_);
    setup_ = std::make_unique<SetupModel>(hop, services_.setup, services_.launch, *log_, *launch_, *steam_,
                                          [&facts = *runtimeFacts_] { facts.refreshRuntimeInfo(); }, std::move(setup));
    toolkit_ = std::make_unique<ToolkitModel>(hop, services_.graphics, *log_, engineOverride,
                                              [defaults = services_.defaults](EngineOverride value) {
                                                  // A choice that can't be stored is dropped silently
                                                  // and lost at the next start; throwing here would
                                                  // reach the toolkit's caller.
                                                  try {
                                                      defaults->setString(engineOverrideKey, toString(value));
                                                  } catch (const std::exception&) {
                                                  }
                                              });
    components_ = std::make_unique<ComponentsModel>(hop, services_.graphics, *log_);

    // What the log's sink reads as a stage becomes the launch line.
    connect(log_.get(), &ActivityLog::stageReported, launch_.get(),
            [launch = launch_.get()](const std::string& stage) { launch->showStage(stage); });
    // These connections forward signal to signal, so listeners on this object need not know which
    // road changed.
    connect(log_.get(), &ActivityLog::changed, this, &AppState::logChanged);
    connect(setup_.get(), &SetupModel::changed, this, &AppState::setupChanged);
    connect(setup_.get(), &SetupModel::resetRefused, this, &AppState::resetRefused);
    connect(steam_.get(), &SteamLibraryModel::changed, this, &AppState::steamChanged);
    connect(launch_.get(), &LaunchModel::changed, this, &AppState::launchChanged);
    connect(toolkit_.get(), &ToolkitModel::changed, this, &AppState::toolkitChanged);
    connect(components_.get(), &ComponentsModel::changed, this, &AppState::componentsChanged);
    connect(runtimeFacts_.get(), &RuntimeFactsModel::changed, this, &AppState::runtimeFactsChanged);
    connect(epic_.get(), &EpicModel::changed, this, &AppState::epicChanged);
}

uint64_t AppState::fileSize(const std::filesystem::path& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    // Uses the error-code form, which reports failure with the largest uintmax_t value instead of
    // throwing; both signs of failure become 0.
    if (error || size == static_cast<std::uintmax_t>(-1)) return 0;
    return static_cast<uint64_t>(size);
}

void AppState::didUninstallLauncher(const std::optional<std::string>& id) {
    // An id means some other launcher was removed, which leaves the main environment's state and
    // the setup flag as they are.
    if (id) return;
    steam_->forgetMainEnvironment();
    setup_->setSetupFinished(false);
}

// --- Overrides -------------------------------------------------------------------------------

CompatibilityUserOverride AppState::compatibilityOverride(int64_t appID) const {
    auto found = overrides_.find(appID);
    return found == overrides_.end() ? CompatibilityUserOverride{} : found->second;
}

// App IDs below 1 are ignored. An override equal to the default one removes the entry, which keeps
// empty overrides out of the map: resetting a game's last setting erases its row.
void AppState::setCompatibilityOverride(const CompatibilityUserOverride& userOverride, int64_t appID) {
    if (appID < 1) return;
    // Edited as a copy, so that assignOverrides() can still compare the new map with the current
    // one.
    auto overrides = overrides_;
    if (userOverride == CompatibilityUserOverride{}) {
        overrides.erase(appID);
    } else {
        overrides.insert_or_assign(appID, userOverride);
    }
    assignOverrides(std::move(overrides));
}

void AppState::assignOverrides(std::map<int64_t, CompatibilityUserOverride> overrides) {
    // Compared before the move, which replaces the old map.
    const bool changed = overrides != overrides_;
    overrides_ = std::move(overrides);
    // Emitted after the map is replaced, so listeners read the new values, but before the save; a
    // failed save therefore leaves the change in force for this session only.
    if (changed) Q_EMIT overridesChanged();
    // Every assignment is written, changed or not.
    try {
        CompatibilityOverrideDocument::save(*services_.defaults, overrides_);
    } catch (const std::exception&) {
    }
}

// --- Logs ------------------------------------------------------------------------------------

void AppState::showLogsFolder() {
    // Folder creation runs on the worker and the opening on the GUI executor; the first step
    // captures nothing, so it doesn't depend on this object.
    async(
        Executors{gui_, worker_}, this,
        [] {
            try {
                KWPaths::ensureAll();
            } catch (const std::exception&) {
                // The folder opens as far as it exists.
            }
            return KWPaths::appSupport() / "Logs";
        },
        [this](Outcome<std::filesystem::path> logs) {
            if (logs) services_.host->openFolder(logs.value());
        });
}

void AppState::shutdownLaunchersBlocking(const Services& services) {
    // Works from the services alone, without any road, so the blocking thread reads no state owned
    // by the GUI thread.
    LauncherShutdown::runBlocking({services.workspace, services.launch, services.epic});
}

}  // namespace kw::app
