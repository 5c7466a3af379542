#include "State/AppState.hpp"

#include "Compatibility/CompatibilityOverrideDocument.hpp"
#include "Compatibility/CompatibilityOverrideMigration.hpp"
#include "Compatibility/CompatibilityPreferences.hpp"
#include "Foundation/Brand.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Foundation/UUID.hpp"
#include "Platform/UserDefaults.hpp"
#include "State/LauncherShutdown.hpp"
#include "State/GameKeyboardLayout.hpp"
#include "State/LogSink.hpp"

#include <array>
#include <utility>

namespace kw::app {
namespace {
constexpr StringPreferenceKey engineOverrideKey{"engineOverride"};
}  // namespace

AppState::Services AppState::Services::real(std::shared_ptr<UserDefaults> defaults) {
    Services services;
    services.launch = std::make_shared<CoreLaunchServices>();
    services.setup = std::make_shared<CoreSetupServices>();
    services.graphics = std::make_shared<CoreGraphicsServices>();
    services.epic = std::make_shared<CoreEpicServices>();
    services.host = std::make_shared<DesktopHostServices>();
    services.workspace = std::make_shared<CoreWorkspaceServices>();
    services.defaults = std::move(defaults);
    services.profileCache = std::make_shared<DiscoveredProfileCache>();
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
            facts.bundledProfiles[appID] = std::nullopt;
        }
    }
    return facts;
}

AppState::AppState(Services services, Executor& gui, Executor& worker, GameKeyboardLayout& keyboard, QObject* parent)
    : QObject(parent), services_(std::move(services)), gui_(gui), worker_(worker), keyboard_(keyboard) {
    if (!services_.profileCache) services_.profileCache = std::make_shared<DiscoveredProfileCache>();
    logSinkState_ = std::make_shared<LogSink>(self(), gui_);
    stageToken_ = newUUIDString();

    // What the disk says, read before the window (or here, for a model made without it).
    const StartupFacts facts = services_.startupFacts ? *services_.startupFacts : gatherStartupFacts(services_);

    // Stored state first; none of it may stop the start.
    try {
        toolkit_.engineOverride =
            engineOverrideFromStored(services_.defaults->string(engineOverrideKey).value_or(std::string()));
    } catch (const std::exception&) {
        toolkit_.engineOverride = EngineOverride::automatic;
    }
    setup_.systemInfo = facts.systemInfo;
    try {
        // Load, the two one-shot corrections, and the canonical write-back when it decoded cleanly.
        const auto bundled = [&facts](int64_t appID) -> std::optional<CompatProfile> {
            const auto found = facts.bundledProfiles.find(appID);
            return found == facts.bundledProfiles.end() ? std::nullopt : found->second;
        };
        overrides_ = CompatibilityOverrideDocument::runStartup(*services_.defaults, bundled).overrides;
    } catch (const std::exception&) {
        overrides_.clear();
    }

    const bool complete = facts.setupComplete;
    setup_.setupFinished = complete;
    setup_.phase = (complete || facts.mainSteamUninstalled) ? AppPhase::main : AppPhase::onboarding;

    refreshRuntimeInfo();
    refreshEpicNativeState(false);
    refreshGPTK();
    refreshGraphicsComponentStatuses();
    startSteamPolling();
    auto setup = services_.setup;
    worker_.post([setup] {
        try {
            setup->seedProfileCatalog();
        } catch (const std::exception&) {
        }
    });
}

AppState::~AppState() = default;

void AppState::updateToolkit(const std::function<void(ToolkitState&)>& mutate) {
    const EngineOverride before = toolkit_.engineOverride;
    publish(toolkit_, &AppState::toolkitChanged, mutate);
    if (toolkit_.engineOverride != before) {
        try {
            services_.defaults->setString(engineOverrideKey, toString(toolkit_.engineOverride));
        } catch (const std::exception&) {
        }
    }
}


Bottle AppState::mainBottle() { return Bottle{Brand::bottleName, KWPaths::appSupport() / "Bottles" / Brand::bottleName}; }

uint64_t AppState::fileSize(const std::filesystem::path& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    if (error || size == static_cast<std::uintmax_t>(-1)) return 0;
    return static_cast<uint64_t>(size);
}

void AppState::newStageToken() { stageToken_ = newUUIDString(); }

// --- Screens' own writes ---------------------------------------------------------------------

void AppState::setPhase(AppPhase phase) { updateSetup([&](SetupState& s) { s.phase = phase; }); }
void AppState::setSetupFinished(bool finished) {
    setupCompletionChecks_.invalidate();
    updateSetup([&](SetupState& s) { s.setupFinished = finished; });
}
void AppState::setRemovingLauncher(bool removing) {
    updateLaunch([&](LaunchState& s) { s.isRemovingLauncher = removing; });
}
void AppState::clearLaunchError() { updateLaunch([](LaunchState& s) { s.launchError.reset(); }); }
void AppState::setShowEpicConnection(bool shown) { updateEpic([&](EpicState& s) { s.showEpicConnection = shown; }); }

// --- Overrides -------------------------------------------------------------------------------

CompatibilityUserOverride AppState::compatibilityOverride(int64_t appID) const {
    auto found = overrides_.find(appID);
    return found == overrides_.end() ? CompatibilityUserOverride{} : found->second;
}

void AppState::setCompatibilityOverride(const CompatibilityUserOverride& userOverride, int64_t appID) {
    if (appID < 1) return;
    auto overrides = overrides_;
    if (userOverride == CompatibilityUserOverride{}) {
        overrides.erase(appID);
    } else {
        overrides.insert_or_assign(appID, userOverride);
    }
    assignOverrides(std::move(overrides));
}

void AppState::assignOverrides(std::map<int64_t, CompatibilityUserOverride> overrides) {
    const bool changed = overrides != overrides_;
    overrides_ = std::move(overrides);
    if (changed) Q_EMIT overridesChanged();
    // Every assignment is written, changed or not.
    try {
        CompatibilityOverrideDocument::save(*services_.defaults, overrides_);
    } catch (const std::exception&) {
    }
}

// --- Activity log and stage texts ------------------------------------------------------------

std::optional<std::string> AppState::stage(const std::string& line) {
    static const std::array<std::pair<const char*, const char*>, 7> rows{{
        {"First launch: Steam will download", "Updating the Steam client — this first run takes a few minutes…"},
        {"Launching Steam client", "Starting Steam…"},
        {"Starting Steam", "Starting Steam…"},
        {"Waiting for Steam sign-in", "Waiting for Steam sign-in…"},
        {"signed in — launching", "Steam is ready — launching the game…"},
        {"under the D3DMetal engine", "Starting the game with Apple D3DMetal…"},
        {"Launching app", "Launching the game via Steam…"},
    }};
    for (const auto& [pattern, text] : rows) {
        if (line.find(pattern) != std::string::npos) return std::string(text);
    }
    return std::nullopt;
}

void AppState::appendLog(const std::string& line) { appendLines({line}); }

void AppState::appendLines(const std::vector<std::string>& lines) {
    bool changed = false;
    for (const auto& line : lines) {
        std::string trimmed = trimmingWhitespaceAndNewlines(line);
        if (trimmed.empty()) continue;
        activityLog_.push_back(std::move(trimmed));
        changed = true;
    }
    if (activityLog_.size() > activityLogLimit) {
        activityLog_.erase(activityLog_.begin(),
                           activityLog_.begin() + static_cast<std::ptrdiff_t>(activityLog_.size() - activityLogLimit));
    }
    if (changed) Q_EMIT logChanged();
}

std::function<void(const std::string&)> AppState::logSink() {
    auto sink = logSinkState_;
    return [sink](const std::string& line) { sink->accept(line); };
}

void LogSink::accept(const std::string& line) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(line);
        if (!scheduled_) schedule = scheduled_ = true;
    }
    if (schedule) {
        gui_.post([self = shared_from_this()] { self->deliver(); });
    }
}

void LogSink::deliver() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        lines.swap(pending_);
        scheduled_ = false;
    }
    AppState* state = state_.data();
    if (state == nullptr) return;  // the state is gone: lines are dropped
    state->appendLines(lines);
    std::optional<std::string> latest;
    for (const auto& line : lines) {
        if (auto text = AppState::stage(line)) latest = std::move(text);
    }
    if (latest) state->updateLaunch([&](LaunchState& s) { s.launchStage = latest; });
}

void AppState::showLogsFolder() {
    async(
        hop(), this,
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
    LauncherShutdown::runBlocking({services.workspace, services.launch, services.epic});
}

}  // namespace kw::app
