// The runtime information refresh: engine, bottle, runtime selections and the Steam library.

#include "State/RuntimeFactsModel.hpp"

#include "State/ActivityLog.hpp"
#include "State/ErrorText.hpp"
#include "State/SteamLibraryModel.hpp"

#include <unistd.h>

namespace kw::app {

RuntimeFactsModel::RuntimeFactsModel(Executors executors, std::shared_ptr<LaunchServices> launchServices,
                                     std::shared_ptr<DiscoveredProfileCache> profileCache, ActivityLog& log,
                                     SteamLibraryModel& steam, QObject* parent)
    : QObject(parent), hop_(executors), launchServices_(std::move(launchServices)),
      profileCache_(std::move(profileCache)), log_(log), steam_(steam) {}

RuntimeFactsModel::~RuntimeFactsModel() = default;

void RuntimeFactsModel::refreshRuntimeInfo() {
    auto launch = launchServices_;
    auto cache = profileCache_;
    struct Facts {
        std::optional<std::string> version;
        std::optional<std::string> path;
        bool steamInstalled = false;
        std::shared_ptr<const LibraryProfiles> library;
        std::map<RuntimePreference, WineRuntime> selections;
        bool ready = false;
    };
    // The Steam library read here stands only while no status poll started after it: a poll's
    // answer is as new or newer, and an uninstall of the main Steam environment drops both.
    const RequestKind::Revision steamRevision = steam_.libraryRevision();
    async(
        hop_, this, runtimeRefreshes_.start(),
        [launch, cache] {
            Facts facts;
            auto candidates = launch->runtimeCandidates();
            if (!candidates.empty()) facts.version = launch->runtimeVersion(candidates.front());
            const Bottle bottle = mainBottle();
            if (bottle.exists()) facts.path = bottle.prefix.string();
            facts.steamInstalled = launch->isSteamInstalled(bottle);
            facts.library = LibraryProfiles::forBottle(bottle, *launch, *cache);
            std::optional<WineRuntime> recorded;
            if (!candidates.empty()) recorded = launch->recordedRuntime(candidates.front(), bottle);

            for (auto preference : {RuntimePreference::automatic, RuntimePreference::upstreamWineHQ,
                                    RuntimePreference::managed, RuntimePreference::crossOverDerived,
                                    RuntimePreference::userInstalledGPTK}) {
                // A refusal is the ordinary answer for most preferences; any other failure leaves
                // the preference out as well.
                try {
                    auto selection = launch->runtimeSelection(preference, recorded, candidates);
                    if (auto* runtime = std::get_if<WineRuntime>(&selection))
                        facts.selections.emplace(preference, std::move(*runtime));
                } catch (const std::exception&) {
                }
            }

            // The managed runtime can host the user's D3DMetal only as a plain Wine whose automatic
            // synchronisation is msync.
            if (auto managed = facts.selections.find(RuntimePreference::managed); managed != facts.selections.end()) {
                const WineRuntime& runtime = managed->second;
                auto wineserver = runtime.wineserverBinary();
                if (runtime.kind == WineRuntime::Kind::wine && wineserver && ::access(wineserver->c_str(), X_OK) == 0) {
                    auto environment = launch->automaticWineEnvironment(runtime, bottle);
                    auto is = [&environment](const char* key, const char* value) {
                        auto found = environment.find(key);
                        return found != environment.end() && found->second == value;
                    };
                    facts.ready = is("WINEMSYNC", "1") && is("WINEESYNC", "0") && is("WINEFSYNC", "0");
                }
            }
            return facts;
        },
        [this, steamRevision](Outcome<Facts> outcome) {
            // Facts that could not be read leave the last ones standing; the next refresh reads again.
            if (!outcome) return log_.append("Runtime check failed: " + errorText(outcome.error()));
            const Facts& facts = outcome.value();
            update([&](RuntimeFacts& s) {
                s.engineVersion = facts.version;
                s.bottlePath = facts.path;
            });
            steam_.applyLibrary(steamRevision, facts.steamInstalled, facts.library);
            update([&](RuntimeFacts& s) {
                s.verifiedRuntimeSelections = facts.selections;
                s.d3dMetalManagedRuntimeReady = facts.ready;
            });
        });
}

}  // namespace kw::app
