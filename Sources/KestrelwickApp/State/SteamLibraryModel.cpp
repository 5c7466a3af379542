// Steam client control: status poll, stop and the install hand-off (the client's start is the
// launch road's).

#include "State/SteamLibraryModel.hpp"

#include "State/ActivityLog.hpp"
#include "State/ErrorText.hpp"
#include "State/LaunchModel.hpp"
#include "State/UIError.hpp"

#include "Platform/ProcessFactsSnapshot.hpp"

namespace kw::app {

SteamLibraryModel::SteamLibraryModel(Executors executors, std::shared_ptr<LaunchServices> launchServices,
                                     std::shared_ptr<EpicServices> epicServices,
                                     std::shared_ptr<DiscoveredProfileCache> profileCache, ActivityLog& log,
                                     LaunchModel& launch, std::function<void(bool, bool)> epicSeen, QObject* parent)
    : QObject(parent), hop_(executors), launchServices_(std::move(launchServices)),
      epicServices_(std::move(epicServices)), profileCache_(std::move(profileCache)), log_(log), launch_(launch),
      epicSeen_(std::move(epicSeen)) {}

SteamLibraryModel::~SteamLibraryModel() = default;

void SteamLibraryModel::startSteamPolling() {
    pollSteamNow();
    armPollTimer();
}

void SteamLibraryModel::armPollTimer() {
    // The timer lives as long as the model: each tick polls and arms the next. A tick skips while
    // a poll is still out: each new poll makes the one before it stale, so ticks faster than the
    // answers would drop every answer.
    hop_.gui.postAfter(std::chrono::milliseconds(static_cast<int64_t>(pollIntervalSeconds * 1000)), guarded(this, [this] {
                       if (!steamPolls_.hasUnanswered()) pollSteamNow();
                       armPollTimer();
                   }));
}

namespace {
struct PollResult {
    bool clientRunning = false;
    bool epicInstalled = false;
    bool steamInstalled = false;
    bool epicRunning = false;
    bool bootstrapped = false;
    bool loggedIn = false;
    std::shared_ptr<const LibraryProfiles> library;
    bool bottleBusy = false;
};
}  // namespace

void SteamLibraryModel::pollSteamNow() {
    auto launch = launchServices_;
    auto epic = epicServices_;
    auto cache = profileCache_;
    auto processMemo = processMemo_;
    async(
        hop_, this, steamPolls_.start(),
        [launch, epic, cache, processMemo] {
            PollResult result;
            const Bottle bottle = mainBottle();
            const Bottle epicBottle = epic->launcherBottle();
            // The three process questions share one look at the process table. They ask about
            // Wine programs only (the client, the launchers, the bottle's Wine activity), so the
            // environments of programs that cannot be Wine are not read, and the processes the
            // earlier polls found not to be Wine's are looked at again only now and then. A bottle
            // whose Wine server is not running has no Wine program either, which the server's lock
            // tells without a look at the table: idle bottles cost no pass at all.
            ProcessFactsSnapshot processes(ProcessFacts::system(), *processMemo);
            result.clientRunning = launch->isClientRunningIn(bottle, processes);
            result.epicInstalled = epic->isLauncherInstalled(epicBottle);
            result.steamInstalled = launch->isSteamInstalled(bottle);
            result.epicRunning = epic->isLauncherRunningIn(epicBottle, processes);
            result.bootstrapped = launch->isSteamBootstrapped(bottle);
            result.loggedIn = launch->isSteamLoggedIn(bottle);
            result.library = LibraryProfiles::forBottle(bottle, *launch, *cache);
            result.bottleBusy = result.clientRunning || launch->bottleHasWineActivityIn(bottle, processes);
            return result;
        },
        [this](Outcome<PollResult> outcome) {
            // A poll that could not look keeps what the last one saw and says why once; the next
            // tick looks again.
            if (!outcome) {
                if (!steamPollFailing_) log_.append("Steam status check failed: " + errorText(outcome.error()));
                steamPollFailing_ = true;
                return;
            }
            steamPollFailing_ = false;
            PollResult& result = outcome.value();
            // One announcement for the whole result; unchanged values announce nothing. Each
            // field is compared where it lies: a copy of the whole state (the library's profiles
            // among it) to compare against would cost the GUI thread that much on every poll.
            bool differs = false;
            const auto set = [&differs](auto& field, auto&& value) {
                if (field == value) return;
                field = std::forward<decltype(value)>(value);
                differs = true;
            };
            set(state_.isSteamInstalled, result.steamInstalled);
            set(state_.hasLoadedSteamLibrary, true);
            set(state_.isSteamRunning, result.clientRunning);
            set(state_.steamBootstrapped, result.bootstrapped);
            set(state_.steamLoggedIn, result.loggedIn);
            set(state_.installedAppIDs, result.library->installedIDs);
            set(state_.curatedGames, result.library->profiles);
            set(state_.bottleBusy, result.bottleBusy);
            if (differs) Q_EMIT changed();
            epicSeen_(result.epicInstalled, result.epicRunning);
            const LaunchState& launch = launch_.state();
            if (result.clientRunning && !launch.launchingAppID && !launch.isLaunching) launch_.showStage(std::nullopt);
        });
}

void SteamLibraryModel::stopSteam() {
    if (state_.isStoppingSteam) return;
    update([](SteamState& s) { s.isStoppingSteam = true; });
    log_.append("Shutting down Steam…");
    auto log = log_.sink();
    auto services = launchServices_;
    async(
        hop_, this,
        [log, services] {
            const Bottle bottle = mainBottle();
            auto located = services->locateRuntime();
            if (!located) return false;
            try {
                if (services->isClientRunning(bottle)) {
                    services->shutdownSteam(services->resolvedRuntime(*located, bottle), bottle, steamGracefulTimeout,
                                            steamRespawnWatch, log);
                }
            } catch (...) {
                // The forced stop below ends what the clean one could not; why it could not is logged.
                if (log) log(errorText(std::current_exception()));
            }
            services->hardKillBottle(bottle, log);
            if (services->bottleHasWineActivity(bottle)) throw UIError::steamBottleStillRunning();
            return true;
        },
        [this](Outcome<bool> outcome) {
            // What the stop left running is said where the user is, not only in the activity log.
            if (!outcome) {
                const std::string text = errorText(outcome.error());
                log_.append(text);
                launch_.showStopFailure(text);
            } else if (outcome.value()) {
                launch_.endStoppedGame();
            }
            update([](SteamState& s) { s.isStoppingSteam = false; });
            pollSteamNow();
        });
}

void SteamLibraryModel::requestSteamInstallation(int64_t appID, std::function<void(std::optional<std::string>)> done) {
    if (launch_.state().isRemovingLauncher) return done("Finish uninstalling the launcher first.");
    std::string address;
    try {
        address = launchServices_->steamInstallAddress(appID);
    } catch (...) {
        return done(errorText(std::current_exception()));
    }
    if (launch_.state().isLaunching || state_.isStoppingSteam) {
        return done("Wait for the current launcher operation to finish.");
    }
    if (!state_.isSteamRunning) {
        launch_.launchSteam();
        return waitForSteamStart(installWaitChecks, appID, std::move(address), std::move(done));
    }
    handOffInstall(std::move(address), std::move(done));
}

void SteamLibraryModel::waitForSteamStart(int remaining, int64_t appID, std::string address,
                                          std::function<void(std::optional<std::string>)> done) {
    if (launch_.state().isLaunching && remaining > 0) {
        // Not a guarded hop: `done` hears back even when the model went first.
        QPointer<SteamLibraryModel> weak(this);
        hop_.gui.postAfter(std::chrono::seconds(1), [weak, remaining, appID, address = std::move(address), done]() mutable {
            if (!weak) return done("The application is closing.");
            weak->waitForSteamStart(remaining - 1, appID, std::move(address), std::move(done));
        });
        return;
    }
    if (!state_.isSteamRunning) {
        return done(launch_.state().launchError.value_or("Open Steam and finish signing in, then try again."));
    }
    handOffInstall(std::move(address), std::move(done));
}

void SteamLibraryModel::handOffInstall(std::string address, std::function<void(std::optional<std::string>)> done) {
    auto services = launchServices_;
    async(
        hop_, this,
        [services, address = std::move(address)] {
            auto located = services->locateRuntime();
            if (!located) throw UIError::engineMissing();
            const Bottle bottle = mainBottle();
            auto runtime = services->selectRuntime(RuntimePreference::managed,
                                                   services->recordedRuntime(*located, bottle),
                                                   services->runtimeCandidates());
            services->spawnInstallRequest(runtime, bottle, address);
        },
        [done = std::move(done)](Outcome<void> outcome) {
            done(outcome ? std::nullopt : std::optional<std::string>(errorText(outcome.error())));
        });
}

void SteamLibraryModel::forgetMainEnvironment() {
    // Polls and refreshes still out saw the environment before it went: none may bring it back.
    steamPolls_.invalidate();
    update([](SteamState& s) {
        s.isSteamInstalled = false;
        s.isSteamRunning = false;
        s.bottleBusy = false;
        s.steamBootstrapped = false;
        s.steamLoggedIn = false;
        s.installedAppIDs = {};
    });
}

void SteamLibraryModel::markSteamRunning() { update([](SteamState& s) { s.isSteamRunning = true; }); }

void SteamLibraryModel::applyLibrary(const RequestKind::Revision& revision, bool steamInstalled,
                                     const std::shared_ptr<const LibraryProfiles>& library) {
    if (!revision.isNewest()) return;
    update([&](SteamState& s) {
        s.isSteamInstalled = steamInstalled;
        s.hasLoadedSteamLibrary = true;
        s.curatedGames = library->profiles;
        s.installedAppIDs = library->installedIDs;
    });
}

}  // namespace kw::app
