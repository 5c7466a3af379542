/*
 * Keeps the library's scan results, install requests and merged game list on the GUI thread, and
 * sends blocking work to the worker. A refresh gathers one ScanResults there; apply then folds it
 * into scan_, publishes it and marks the requests whose games are now installed. An install puts a
 * request into the history, raises dispatching and hands over; finishRequest lowers the flag
 * again. Each change to the history ends in saveRequests, which lets one write run at a time and
 * waits for the stored history to be read first. The list from games is cached behind gamesStale_.
 */
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"

#include "Foundation/UUID.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "State/AppState.hpp"
#include "State/ErrorText.hpp"

#include <algorithm>
#include <unordered_set>

namespace kw::app {
namespace {

// Identical text matches at once; otherwise both sides must parse as UUIDs and be equal. Two
// spellings of one UUID therefore match, while ids that do not parse match only when they are the
// same text.
bool sameLauncherID(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto left = UUID::parse(a);
    const auto right = UUID::parse(b);
    return left && right && *left == *right;
}

}  // namespace

// Carries one refresh from the worker to apply. The launcher scans keep the order of the entries
// they came from, each paired with the id its observations will be tagged with.
struct UnifiedLibraryModel::ScanResults {
    LibraryInstallScan steam;
    std::vector<std::pair<std::string, LibraryInstallScan>> launchers;
    std::vector<LibraryGameMetadata> metadata;
    std::optional<std::string> account;
};

// The executors are held by reference and must outlive the model; the services are shared, so work
// already on the worker keeps its own hold on them.
UnifiedLibraryModel::UnifiedLibraryModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      gui_(dependencies.gui),
      worker_(dependencies.worker),
      services_(std::move(dependencies.services)),
      playLauncherGame_(std::move(dependencies.playLauncherGame)) {
    connect(this, &UnifiedLibraryModel::scanChanged, this, &UnifiedLibraryModel::changed);
    connect(this, &UnifiedLibraryModel::requestsChanged, this, &UnifiedLibraryModel::changed);
    connect(this, &UnifiedLibraryModel::scanChanged, this, [this] { gamesStale_ = true; });
    loadHistory();
}

// The watch slots write to gamesStale_, so they are cut off here, before the members are
// destroyed.
UnifiedLibraryModel::~UnifiedLibraryModel() {
    for (const auto& connection : watches_) disconnect(connection);
}

void UnifiedLibraryModel::publishScan() { Q_EMIT scanChanged(); }
void UnifiedLibraryModel::publishRequests() { Q_EMIT requestsChanged(); }

// --- The request history ----------------------------------------------------------------------

void UnifiedLibraryModel::loadHistory() {
    // The worker half captures the services and not the model, so it touches no model state; the
    // merge happens in the second half.
    async({gui_, worker_}, this,
          [services = services_]() -> std::optional<std::vector<GameDownloadRequest>> {
              const auto bytes = services->readRequestFile();
              if (!bytes) return std::nullopt;
              return decodeGameDownloadRequests(*bytes);
          },
          [this](Outcome<std::optional<std::vector<GameDownloadRequest>>> outcome) {
              // Set even when the read failed or found nothing; otherwise saveRequests would go on
              // deferring and no later change would reach the file.
              historyLoaded_ = true;
              std::vector<GameDownloadRequest> stored;
              if (outcome && outcome.value()) stored = std::move(*outcome.value());
              if (!editedBeforeLoad_) {
                  requests_.requests = std::move(stored);
                  publishRequests();
                  return;
              }
              // Requests made before the file was read are newer than everything in it.
              std::unordered_set<std::string> present;
              // For an id on both sides the copy in memory wins. With C in memory and B, A in the
              // file, the result is C, B, A, which keeps the list newest first.
              for (const auto& request : requests_.requests) present.insert(request.id);
              for (auto& request : stored) {
                  if (!present.contains(request.id)) requests_.requests.push_back(std::move(request));
              }
              publishRequests();
              // historyLoaded_ is true by now, so this call really writes, and it covers the saves
              // that were put off before the load.
              saveRequests();
          });
}

void UnifiedLibraryModel::saveRequests() {
    if (!historyLoaded_) {
        // Writing now would replace the history not yet read; it is written once it has been.
        editedBeforeLoad_ = true;
        return;
    }
    // Only the need for another write is noted, not its content: three saves during one write lead
    // to a single further write, holding the list as it stands by then.
    if (saving_) {
        saveAgain_ = true;
        return;
    }
    writeHistory();
}

void UnifiedLibraryModel::writeHistory() {
    saving_ = true;
    // The list is encoded here on the GUI thread, so the worker gets a fixed copy and later edits
    // cannot change the bytes being written.
    async({gui_, worker_}, this,
          [services = services_, bytes = encodeGameDownloadRequests(requests_.requests)] {
              services->writeRequestFile(bytes);
          },
          [this](Outcome<void> outcome) {
              saving_ = false;
              // A failed write leaves the list in memory untouched; the next save tries again with
              // all of it.
              if (!outcome) {
                  requests_.error = saveFailurePrefix + errorText(outcome.error());
                  publishRequests();
              }
              // Runs after a failure as well. The flag is lowered before the new write starts, so
              // a save arriving during that write can raise it again.
              if (saveAgain_) {
                  saveAgain_ = false;
                  writeHistory();
              }
          });
}

// The edit runs at once on the live list, and listeners hear of it before the write is finished.
// It must keep the newest-first order itself, as nothing is sorted afterwards.
void UnifiedLibraryModel::editRequests(const std::function<void(std::vector<GameDownloadRequest>&)>& edit) {
    edit(requests_.requests);
    publishRequests();
    saveRequests();
}

// Passing none clears the sentence. Nothing is saved, because the history file is built from the
// requests alone.
void UnifiedLibraryModel::setError(std::optional<std::string> error) {
    requests_.error = std::move(error);
    publishRequests();
}

// --- Refresh ----------------------------------------------------------------------------------

std::shared_ptr<UnifiedLibraryRefresh> UnifiedLibraryModel::refresh(std::vector<LauncherEntry> entries,
                                                                    std::function<void()> done) {
    // The number is taken at the start and not given back. If refresh 2 starts while 1 is running,
    // 1 is dropped on return, and cancelling 2 does not bring 1 back.
    const int generation = ++refreshGeneration_;
    auto handle = std::make_shared<UnifiedLibraryRefresh>();
    async({gui_, worker_}, this,
          [services = services_, entries = std::move(entries)] {
              ScanResults results;
              const Bottle bottle = services->mainBottle();
              results.steam = services->steamScan(bottle);
              for (const LauncherEntry& entry : entries) {
                  if (entry.kind != LauncherKind::epic) continue;
                  // Ids that parse are brought to one spelling, so the tags agree from one scan to
                  // the next; an id that does not parse is used as it is.
                  results.launchers.emplace_back(canonicalUUIDString(entry.id).value_or(entry.id),
                                                 services->epicScan(entry));
              }
              results.metadata = services->epicMetadata();
              results.account = services->steamAccount(bottle);
              return results;
          },
          [this, handle, generation, done = std::move(done)](Outcome<ScanResults> outcome) {
              // Overtaken by a newer refresh, or its caller went away: nothing is published.
              if (outcome && !handle->isCancelled() && generation == refreshGeneration_) {
                  // A refresh that failed skips this and leaves the last applied scan in place;
                  // done still runs.
                  apply(std::move(outcome.value()));
              }
              if (done) done();
          });
    return handle;
}

// Merges first, publishes the scan next and settles the requests last. A launcher absent from the
// results loses its earlier observations, since only the scanned ones are gathered again.
void UnifiedLibraryModel::apply(ScanResults results) {
    // The Epic environments: an incomplete scan keeps what the earlier one saw of that launcher.
    std::vector<LauncherOwnedInstallObservation> tagged;
    std::map<std::string, std::vector<std::string>> issues;
    for (auto& [launcherID, launcherScan] : results.launchers) {
        std::vector<LauncherOwnedInstallObservation> list;
        std::unordered_set<std::string> ids;
        for (auto& observation : launcherScan.observations) {
            LauncherOwnedInstallObservation owned{launcherID, std::move(observation)};
            ids.insert(owned.id());
            list.push_back(std::move(owned));
        }
        // Suppose the earlier scan saw A and B and this one sees only B. With an issue reported,
        // the list becomes the new B and then the earlier A; without one, A is taken as gone and
        // dropped.
        if (!launcherScan.issues.empty()) {
            issues[launcherID] = launcherScan.issues;
            for (const auto& earlier : scan_.ownedObservations) {
                if (!sameLauncherID(earlier.launcherID, launcherID)) continue;
                // The id set already holds the fresh observations, so an earlier one never stands
                // beside its newer version.
                if (ids.insert(earlier.id()).second) list.push_back(earlier);
            }
        }
        for (auto& owned : list) tagged.push_back(std::move(owned));
    }

    // The Steam scan; an incomplete one keeps the Steam observations it missed.
    std::vector<LibraryInstallObservation> steamList = results.steam.observations;
    if (!results.steam.issues.empty()) {
        std::unordered_set<std::string> seen;
        for (const auto& observation : steamList) seen.insert(observation.sourceID);
        for (const auto& earlier : scan_.observations) {
            // The stored list mixes Steam and Epic observations. Only ids starting with "steam:"
            // are carried over here, as the Epic ones come back through the tagged list.
            if (earlier.sourceID.rfind("steam:", 0) != 0) continue;
            if (seen.insert(earlier.sourceID).second) steamList.push_back(earlier);
        }
    }

    std::vector<LibraryInstallObservation> observations = steamList;
    for (const auto& owned : tagged) observations.push_back(owned.observation);

    // The fields are all replaced before the signal goes out, so a listener sees one whole scan.
    // The issues are copied rather than moved because the completion check below still needs them.
    scan_.ownedObservations = tagged;
    scan_.observationIssues = issues;
    scan_.steamObservationIssues = results.steam.issues;
    scan_.observations = std::move(observations);
    scan_.epicMetadata = std::move(results.metadata);
    scan_.steamAccount = std::move(results.account);
    scan_.loaded = true;
    publishScan();

    // Pending requests whose game this scan itself saw finished; kept observations never count.
    std::vector<LauncherOwnedInstallObservation> complete;
    for (const auto& owned : tagged) {
        // One issue takes out all observations of that launcher, fresh ones included, so they
        // complete nothing until it scans without issues.
        if (!issues.contains(owned.launcherID)) complete.push_back(owned);
    }
    bool completedAny = false;
    const double now = secondsSinceReferenceDate();
    for (auto& request : requests_.requests) {
        if (!request.isPending()) continue;
        bool done = false;
        if (request.sourceID.rfind("steam:", 0) == 0) {
            // Reads the fresh results, not the merged list, and requires a Steam scan without
            // issues. A game that is installed but still downloading does not count as finished.
            done = results.steam.issues.empty() &&
                   std::any_of(results.steam.observations.begin(), results.steam.observations.end(),
                               [&](const LibraryInstallObservation& observation) {
                                   return observation.sourceID == request.sourceID && observation.installed &&
                                          !observation.downloading;
                               });
        } else {
            done = LauncherOwnedInstallObservation::completedRequest(request.sourceID, complete);
        }
        if (done) {
            request.completedAt = now;
            completedAny = true;
        }
    }
    // A refresh that completes nothing sends no request signal and writes no file.
    if (completedAny) {
        publishRequests();
        saveRequests();
    }
}

// --- The list ---------------------------------------------------------------------------------

LibraryInputs UnifiedLibraryModel::inputs(const AppState& state, const LauncherModel& launchers,
                                          const UnifiedLibraryScan& scan) {
    LibraryInputs inputs;
    inputs.curatedGames = state.steam().curatedGames;
    inputs.isEpicConnected = state.epic().isEpicConnected();
    inputs.epicNativeGames = state.epic().epicNativeGames;
    inputs.installedEntries = launchers.library().installedEntries();
    inputs.installedGames = launchers.library().installedGames;
    // The scan's issues, account and loaded flag are not passed on, so they have no influence on
    // the list.
    inputs.observations = scan.observations;
    inputs.ownedObservations = scan.ownedObservations;
    inputs.epicMetadata = scan.epicMetadata;
    return inputs;
}

void UnifiedLibraryModel::watch(const AppState& state, const LauncherModel& launchers) {
    // The watched pointers turn null when their object is destroyed, so a new object at the same
    // address is not mistaken for the old one.
    if (watchedState_ == &state && watchedLaunchers_ == &launchers) return;
    // Without this, the former pair would go on marking the list stale.
    for (const auto& connection : watches_) disconnect(connection);
    watches_.clear();
    watchedState_ = &state;
    watchedLaunchers_ = &launchers;
    // Only marks the list. Several changes in a row cost one rebuild, made at the next call of
    // games.
    const auto stale = [this] { gamesStale_ = true; };
    watches_.push_back(connect(&state, &AppState::steamChanged, this, stale));
    watches_.push_back(connect(&state, &AppState::epicChanged, this, stale));
    watches_.push_back(connect(&launchers, &LauncherModel::libraryChanged, this, stale));
    // The cached list was built from another pair, or not at all.
    gamesStale_ = true;
}

// The returned reference points into the cache, and the next rebuild replaces its contents; a
// caller that needs the list for longer must copy it.
const std::vector<UnifiedGame>& UnifiedLibraryModel::games(const AppState& state, const LauncherModel& launchers) {
    watch(state, launchers);
    if (gamesStale_) {
        games_ = unifiedGames(inputs(state, launchers, scan_));
        gamesStale_ = false;
    }
    return games_;
}

// --- Install and play -------------------------------------------------------------------------

void UnifiedLibraryModel::install(const LibraryOffer& offer, AppState& state, LauncherModel& launchers) {
    if (requests_.dispatching || launchers.operation().busy) return;
    beginInstallation(offer, state, launchers);
}

void UnifiedLibraryModel::beginInstallation(const LibraryOffer& offer, AppState& state, LauncherModel& launchers) {
    if (requests_.dispatching || launchers.operation().busy) return;
    // A Steam id decides the route even if Epic data is present. An offer with Epic data but no
    // launcherID fits neither route and ends in the failure at the bottom.
    const bool toSteam = offer.steamID.has_value();
    const bool toRunner = !toSteam && offer.epic && offer.launcherID;
    // The runner starts nothing while a stop is under way and would never answer: leave the
    // offer alone, as while busy, rather than record a request nothing will finish.
    if (toRunner && !launchers.operation().stoppingIDs.empty()) return;

    GameDownloadRequest request;
    request.id = newUUIDString();
    request.sourceID = offer.id;
    request.title = offer.title;
    request.sourceName = title(offer.kind);
    request.createdAt = secondsSinceReferenceDate();
    auto& list = requests_.requests;
    // A retry replaces the earlier unfinished request for the same offer, failed ones included,
    // while completed ones stay as history.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const GameDownloadRequest& earlier) {
                                  return earlier.sourceID == request.sourceID && !earlier.completedAt;
                              }),
               list.end());
    list.insert(list.begin(), request);
    saveRequests();
    requests_.error.reset();
    // Raised before the hand-over, so an answer that comes back immediately is still the last to
    // touch the flag.
    requests_.dispatching = true;
    publishRequests();

    const std::string requestID = request.id;
    if (toSteam) {
        state.requestSteamInstallation(*offer.steamID, guarded(this, [this, requestID](std::optional<std::string> error) {
                                           finishRequest(requestID, std::move(error));
                                       }));
        return;
    }
    if (toRunner) {
        // Copied out because the work passed to the runner must not depend on the caller's offer
        // staying alive.
        const LibraryGameMetadata record = *offer.epic;
        const std::string launcherID = *offer.launcherID;
        launchers.perform(
            launcherID, false, {},
            guarded(this, [this, requestID](std::exception_ptr failure) {
                // A null exception pointer means the hand-over succeeded and becomes an empty
                // error.
                finishRequest(requestID, failure ? std::optional<std::string>(errorText(failure)) : std::nullopt);
            }),
            [services = services_, launcherID, record](LauncherServices&, const LauncherModel::Progress& onProgress)
                -> std::optional<RunningProcess> {
                return services->requestEpicInstallation(launcherID, record.namespace_, record.catalogID, record.appID,
                                                         onProgress);
            });
        return;
    }
    // Neither route applies: the request stays in the history with this error, and dispatching is
    // lowered before the method returns.
    finishRequest(requestID, LauncherWorkspaceError::message(installLauncherFirstText).description());
}

// Success means handed over, not installed: completedAt stays unset until apply sees the game in a
// scan.
void UnifiedLibraryModel::finishRequest(const std::string& requestID, std::optional<std::string> error) {
    requests_.dispatching = false;
    auto& list = requests_.requests;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const GameDownloadRequest& request) { return request.id == requestID; });
    // The request may have been removed through editRequests in the meantime; the library's own
    // error is set in either case. An empty error clears both.
    if (found != list.end()) found->error = error;
    requests_.error = std::move(error);
    publishRequests();
    saveRequests();
}

void UnifiedLibraryModel::play(const LibraryOffer& offer, AppState& state, LauncherModel& launchers) {
    if (offer.steamID) {
        state.launchGame(*offer.steamID);
        return;
    }
    if (!offer.launcherID) return;
    const LauncherLibrary& library = launchers.library();
    // The offer may carry the normalised id from a scan while the library keeps its own spelling,
    // so plain text comparison could miss the entry. The lookup below then uses the library's
    // spelling.
    const auto entry = std::find_if(library.entries.begin(), library.entries.end(), [&](const LauncherEntry& candidate) {
        return sameLauncherID(candidate.id, *offer.launcherID);
    });
    if (entry == library.entries.end()) return;
    const auto games = library.installedGames.find(entry->id);
    const std::vector<LauncherGame> none;
    // Binds to an empty list when the launcher has no games recorded, so both searches simply find
    // nothing.
    const std::vector<LauncherGame>& installed = games == library.installedGames.end() ? none : games->second;
    const auto start = [&](const LauncherGame& game) {
        if (playLauncherGame_) {
            playLauncherGame_(game, *entry);
        } else {
            launchers.play(game, *entry);
        }
    };
    // The game id is the more exact match and is tried first. The executable seen by the scan
    // serves offers without an id, or whose id is no longer listed.
    if (offer.gameID) {
        const auto game = std::find_if(installed.begin(), installed.end(),
                                       [&](const LauncherGame& candidate) { return candidate.id == *offer.gameID; });
        if (game != installed.end()) return start(*game);
    }
    if (offer.observation && offer.observation->executable) {
        const auto game = std::find_if(installed.begin(), installed.end(), [&](const LauncherGame& candidate) {
            return candidate.executable == *offer.observation->executable;
        });
        if (game != installed.end()) return start(*game);
    }
    setError(gameUnavailableText);
}

}  // namespace kw::app
