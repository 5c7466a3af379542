/*
 * Keeps the launcher library, the running operation and the sheet flags as GUI-thread state, and
 * sends slow service calls to a worker. Background reads come back as one Snapshot that apply()
 * copies into library_, while perform() takes an operation from its busy flag through finishRun()
 * to a closing refresh. libraryRevision_ ties the two together: it is raised when records change
 * or an operation starts, and a snapshot begun under an older number is thrown away and read
 * again. State has to be written before the publish functions are called, because observers read
 * it when the signal arrives.
 */
#include "LauncherManagement/LauncherModel.hpp"

#include "Foundation/CancellationError.hpp"
#include "Launchers/LauncherFailureSentence.hpp"
#include "Platform/UserDefaults.hpp"
#include "Services/HostServices.hpp"
#include "State/AppState.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace kw::app {
namespace {

// Read once, in the constructor, and written again by setLibrarySelection() and apply(). The
// stored value is "steam", a launcher id, or empty when nothing is installed.
constexpr StringPreferenceKey selectedLauncherKey{"library.selectedLauncher"};
constexpr char unreadableRecordIssue[] = "This launcher's saved record could not be read.";

// Rethrows the stored exception to reach its type, so failure must not be null: rethrowing a null
// exception_ptr is undefined. The callers here pass it only after testing that something failed.
// What is not a std::exception has no text to offer and gets the fixed sentence.
std::string launcherFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "The launcher operation failed.";
    }
}

// The sentences of the record files a scan could not read, one per line; none when all were read.
std::optional<std::string> joinedIssues(const std::vector<std::string>& issues) {
    if (issues.empty()) return std::nullopt;
    std::string joined;
    for (const std::string& issue : issues) {
        // The separator goes in before each later sentence, so there is no trailing line break:
        // "A" and "B" become "A\nB", and "A" alone stays "A".
        if (!joined.empty()) joined += '\n';
        joined += issue;
    }
    return joined;
}

// Matches on the exception type, not on its text, so an operation has to throw CancellationError
// itself to be reported as stopped rather than failed. As above, failure must not be null.
bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Keeps the order of entries, which matters to normalizedSelection(): its fallback is the first
// element of this list. An id in installedIDs without a record in entries adds nothing.
std::vector<LauncherEntry> LauncherLibrary::installedEntries() const {
    std::vector<LauncherEntry> installed;
    for (const LauncherEntry& entry : entries) {
        if (installedIDs.contains(entry.id)) installed.push_back(entry);
    }
    return installed;
}

// Gives none in two cases: nothing is selected, or the selected id no longer has a record. The
// second can happen because apply() fills selectedID only when it is unset and does not replace an
// id that has gone.
std::optional<LauncherEntry> LauncherLibrary::selected() const {
    if (!selectedID) return std::nullopt;
    for (const LauncherEntry& entry : entries) {
        if (entry.id == *selectedID) return entry;
    }
    return std::nullopt;
}

// Later calls do nothing. onCancel_ is set only while the loop sleeps, and then marks the polling
// ended at once. During a refresh or the first import only the flag is set, and the loop marks the
// end when it next tests it.
void LauncherPolling::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (auto onCancel = std::move(onCancel_)) onCancel();
}

// Everything one background read found; consumed once on the GUI thread.
struct LauncherModel::Snapshot {
    std::vector<LauncherEntry> entries;
    std::set<std::string> running;
    bool runtimeReady = false;
    // Also true when idleness could not be established, so it can be set while running is empty.
    bool anyRunning = false;
    // After an incomplete scan this also holds ids carried over from the previous library, not
    // just those checked in this read.
    std::set<std::string> installed;
    std::map<std::string, LauncherGameDiscoverySnapshot> games;
    std::vector<std::string> issues;
    // Answers for the pending game start captured when the read began; stays false when there was
    // none.
    bool started = false;
};

// defaults_ may be null, in which case the selection lives only as long as the model. The worker
// and GUI executors are used by each background call below.
LauncherModel::LauncherModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), gui_(dependencies.gui), worker_(dependencies.worker),
      services_(std::move(dependencies.services)), defaults_(std::move(dependencies.defaults)),
      pollInterval_(dependencies.pollInterval) {
    // No normalisation yet: a stored launcher that is gone stays until the library has loaded.
    if (defaults_) {
        if (auto stored = defaults_->string(selectedLauncherKey)) library_.librarySelection = *stored;
    }
}

LauncherModel::~LauncherModel() = default;

// The narrow signal goes out before the general one. Directly connected slots run inside this
// call, so a caller that changes several fields should finish them first.
void LauncherModel::publishLibrary() {
    Q_EMIT libraryChanged();
    Q_EMIT changed();
}

void LauncherModel::publishOperation() {
    Q_EMIT operationChanged();
    Q_EMIT changed();
}

void LauncherModel::setLibrarySelection(const std::string& selection) {
    library_.librarySelection = selection;
    if (defaults_) defaults_->setString(selectedLauncherKey, selection);
    publishLibrary();
}

// Serves for clearing as well: addGame() passes none after a success. Either way the pending game
// start is dropped, so a snapshot that later reports the game as started finds nothing to confirm
// and cannot overwrite this status.
void LauncherModel::setError(std::optional<std::string> error) {
    operation_.error = std::move(error);
    pendingGameStart.reset();
    publishOperation();
}

void LauncherModel::editSheets(const std::function<void(LauncherSheets&)>& edit) {
    edit(sheets_);
    Q_EMIT sheetsChanged();
    Q_EMIT changed();
}

void LauncherModel::editOperation(const std::function<void(LauncherOperation&)>& edit) {
    // Copied before the edit so the two can be compared afterwards. An edit that touches only the
    // progress or the notice leaves the pending game start alone.
    const auto before = operation_.error;
    edit(operation_);
    // An error written here is an assignment like any other.
    if (operation_.error != before) pendingGameStart.reset();
    publishOperation();
}

// Neither stores the selection nor raises libraryRevision_, so a refresh already under way can
// still replace what was set here.
void LauncherModel::editLibraryForTesting(const std::function<void(LauncherLibrary&)>& edit) {
    edit(library_);
    publishLibrary();
}

// --- Polling ------------------------------------------------------------------------------

std::shared_ptr<LauncherPolling> LauncherModel::poll() {
    auto polling = std::make_shared<LauncherPolling>();
    // The import of the previous library belongs to the first call alone. Later calls start their
    // own loop straight away, even if that import is still running.
    if (didBootstrap_) {
        loop(polling);
        return polling;
    }
    didBootstrap_ = true;
    // Makes perform() refuse operations until the import has ended, so that none runs beside it.
    operation_.busy = true;
    publishOperation();
    // Progress lines and the import's end travel through the GUI executor in the order they were
    // posted, so every line lands before the reset below.
    auto onProgress = guiCallback(gui_, this, [this](const std::string& line) {
        operation_.progress = line;
        publishOperation();
    });
    async({gui_, worker_}, this,
          [services = services_, onProgress] { services->importPreviousLibrary(onProgress); },
          [this, polling](Outcome<void> outcome) {
              operation_.busy = false;
              operation_.progress.clear();
              if (!outcome) {
                  operation_.error = launcherFailureText(outcome.error());
                  pendingGameStart.reset();
              }
              publishOperation();
              // Cancelling does not stop the import, it only keeps the loop from starting. A
              // failed import, by contrast, shows its error and the loop still starts.
              if (polling->isCancelled()) {
                  polling->ended_ = true;
                  return;
              }
              loop(polling);
          });
    return polling;
}

// One round is a refresh, a wait of pollInterval_, then this method again. The wait begins when
// the refresh has finished, so a slow read delays the next round instead of overlapping it.
void LauncherModel::loop(std::shared_ptr<LauncherPolling> polling) {
    if (polling->isCancelled()) {
        polling->ended_ = true;
        return;
    }
    QPointer<LauncherModel> self(this);
    refresh([self, polling] {
        if (!self) return;
        // A cancel that came during the refresh could only set the flag, so the end is recorded
        // here and no sleep is scheduled.
        if (polling->isCancelled()) {
            polling->ended_ = true;
            return;
        }
        // The sleep: a cancel ends the loop at once; the delayed step then finds it ended.
        polling->onCancel_ = [polling] { polling->ended_ = true; };
        self->gui_.postAfter(self->pollInterval_, [self, polling] {
            if (!self || polling->isCancelled()) return;
            // The handler holds a reference to the very object that stores it, and clearing it
            // breaks that cycle. It also returns a cancel during the next refresh to setting just
            // the flag.
            polling->onCancel_ = nullptr;
            self->loop(polling);
        });
    });
}

// Requests are merged into at most one running worker. If three calls arrive during a read, they
// cause one further read, not three, and their callbacks run after it together with the callback
// of the first caller. A callback therefore runs only after a read that began after its request.
void LauncherModel::refresh(std::function<void()> done) {
    refreshPending_ = true;
    if (done) refreshWaiters_.push_back(std::move(done));
    if (refreshWorker_) return;
    refreshWorker_ = true;
    library_.libraryRefreshing = true;
    publishLibrary();
    runWorker();
}

void LauncherModel::runWorker() {
    if (!refreshPending_) {
        // Same turn as the last test of refreshPending_: no request is lost in between.
        refreshWorker_ = false;
        library_.libraryRefreshing = false;
        publishLibrary();
        // The list is emptied before the callbacks run, because a callback may call refresh()
        // again. refreshWorker_ is already false by then, so such a call starts a new worker and
        // its own callback waits for that one.
        auto waiters = std::move(refreshWaiters_);
        refreshWaiters_.clear();
        for (auto& waiter : waiters) waiter();
        return;
    }
    // Cleared before the read begins, so a request that arrives during it counts as new and leads
    // to another read.
    refreshPending_ = false;
    readSnapshot([this] { runWorker(); });
}

void LauncherModel::readSnapshot(std::function<void()> next) {
    // Taken together with the copies below, on the GUI thread. The worker sees only these copies
    // and never the members, and the number tells afterwards whether they still matched the
    // library.
    const int revision = libraryRevision_;
    auto previousEntries = library_.entries;
    auto previousInstalled = library_.installedIDs;
    auto captured = pendingGameStart;
    auto services = services_;
    async(
        {gui_, worker_}, this,
        [services, previousEntries = std::move(previousEntries), previousInstalled = std::move(previousInstalled),
         captured]() {
            Snapshot snapshot;
            const LauncherEntryDiscoverySnapshot scan = services->scanEntries();
            // The result can contain records from the previous list that this scan did not
            // deliver. The steps below tell them apart by their absence from scan.entries.
            snapshot.entries = scan.retainingPreviousEntries(previousEntries);
            std::vector<std::string> ids;
            for (const LauncherEntry& entry : snapshot.entries) ids.push_back(entry.id);
            // One check for all: the process table is read once, not once per environment.
            LauncherServices::RunningCheck check = services->checkRunning(ids);
            snapshot.running = std::move(check.running);
            // A record that could not be checked: nothing may be assumed idle.
            const bool incomplete = !scan.isComplete() || check.incomplete;
            // The branches go from doubt to certainty. With no verified runtime, an existing
            // folder or an incomplete check already counts as running. With no runtime, no folder,
            // a complete check and nothing found, the answer is false. The wider anyBottleActive()
            // is asked only when the runtime verifies, the check was complete and no launcher was
            // found running.
            const bool runtime = services->runtimeVerifies();
            // A copy that exists but does not verify may still be running something.
            if (!runtime && (incomplete || services->runtimeFolderExists())) {
                snapshot.anyRunning = true;
            } else if (incomplete || !snapshot.running.empty()) {
                snapshot.anyRunning = true;
            } else if (!runtime) {
                snapshot.anyRunning = false;
            } else {
                snapshot.anyRunning = services->anyBottleActive();
            }
            std::set<std::string> scanned;
            for (const LauncherEntry& entry : scan.entries) scanned.insert(entry.id);
            for (const LauncherEntry& entry : snapshot.entries) {
                if (services->isInstalled(entry)) snapshot.installed.insert(entry.id);
            }
            // A record that could not be read must not make its launcher look uninstalled. If a
            // and b were installed and the scan delivers only a, then b stays installed, while a
            // depends on the fresh check alone. After a complete scan nothing is carried over.
            if (!scan.isComplete()) {
                for (const std::string& id : previousInstalled) {
                    if (!scanned.contains(id)) snapshot.installed.insert(id);
                }
            }
            for (const LauncherEntry& entry : snapshot.entries) {
                LauncherGameDiscoverySnapshot games = services->scanInstalledGames(entry);
                // A retained record is still scanned for games, but the result gets an extra issue
                // so that it does not pass for a full reading. The games found are kept.
                if (!scanned.contains(entry.id)) {
                    auto issues = games.issues;
                    issues.emplace_back(unreadableRecordIssue);
                    games = LauncherGameDiscoverySnapshot(std::move(games.games), std::move(issues));
                }
                snapshot.games.emplace(entry.id, std::move(games));
            }
            // The worker's copy shares its token with the pending start, so a cancel on the GUI
            // thread is visible to this check while it runs.
            if (captured) {
                const auto token = captured->token;
                snapshot.started = services->hasStarted(*captured->warning, [token] { return token->isCancelled(); });
            }
            snapshot.runtimeReady = runtime;
            snapshot.issues = scan.issues;
            return snapshot;
        },
        [this, revision, captured, next = std::move(next)](Outcome<Snapshot> outcome) {
            if (libraryRevision_ != revision) {
                // Overtaken by a change of the library: read again, show nothing of this one.
                refreshPending_ = true;
            } else if (!outcome) {
                // The entries, games and selection stay as they were, so a failed read adds a
                // message without emptying the library.
                library_.libraryReadError = launcherFailureText(outcome.error());
                publishLibrary();
            } else {
                apply(std::move(outcome.value()), captured);
            }
            // Needed on each of the three paths: it returns to runWorker(), which either reads
            // again or releases the waiters. Without it refreshWorker_ would stay set and later
            // refreshes would only queue.
            next();
        });
}

void LauncherModel::apply(Snapshot snapshot, const std::optional<PendingLauncherGameStart>& captured) {
    library_.entries = std::move(snapshot.entries);
    library_.running = std::move(snapshot.running);
    library_.runtimeReady = snapshot.runtimeReady;
    library_.anyEnvironmentRunning = snapshot.anyRunning;
    // Has to be set, like the entries and installedIDs, before normalizedSelection() is called
    // below, which reads these fields and gives none until the library has loaded.
    library_.hasLoaded = true;
    library_.libraryReadError = joinedIssues(snapshot.issues);
    library_.installedIDs = std::move(snapshot.installed);
    std::set<std::string> owners;
    for (const LauncherEntry& entry : library_.entries) owners.insert(entry.id);
    libraryState_.apply(snapshot.games, owners);
    library_.installedGames = libraryState_.games();
    library_.libraryIssues = libraryState_.issues();
    library_.observedLibraryIDs = libraryState_.observedOwners();
    bool selectionWritten = false;
    // The wish survives as many snapshots as it takes for the launcher to appear as installed, and
    // is then used once. It comes before the normalisation so that the new choice is what gets
    // checked.
    if (selectAfterInstallation && library_.installedIDs.contains(*selectAfterInstallation)) {
        library_.librarySelection = *selectAfterInstallation;
        selectAfterInstallation.reset();
        selectionWritten = true;
    }
    if (const auto normalized = normalizedSelection()) {
        library_.librarySelection = *normalized;
        selectionWritten = true;
    }
    // selectedID is the launcher the sheets work on and is separate from librarySelection. A
    // choice already made is left alone.
    if (!library_.selectedID && !library_.entries.empty()) library_.selectedID = library_.entries.front().id;
    // Each applied snapshot lets go of the processes that have ended; the others stay owned by the
    // model.
    std::erase_if(processes_, [](const std::shared_ptr<RunningProcess>& process) { return !process->isRunning(); });
    if (selectionWritten && defaults_) defaults_->setString(selectedLauncherKey, library_.librarySelection);
    // One signal for the whole snapshot, selection included: no observer sees half of it.
    publishLibrary();
    if (snapshot.started && captured) confirmPendingStart(*captured);
}

void LauncherModel::confirmPendingStart(const PendingLauncherGameStart& captured) {
    // The worker's answer may be late, so the state is tested again: the same warning must still
    // be pending, not cancelled, with no operation running and the status still belonging to that
    // launcher. Otherwise the message would replace the status of something newer.
    if (!pendingGameStart || pendingGameStart->warning->id != captured.warning->id) return;
    if (captured.token->isCancelled() || operation_.busy) return;
    if (!operation_.statusOwnerID || *operation_.statusOwnerID != captured.warning->launcherID()) return;
    // Written directly rather than through setError(), so the error disappears and the notice
    // appears in one signal.
    operation_.error.reset();
    pendingGameStart.reset();
    operation_.notice = captured.warning->gameName + " started.";
    publishOperation();
}

// For use outside a snapshot: stores and publishes the result by itself. apply() calls
// normalizedSelection() instead, to keep everything in its single signal.
void LauncherModel::normalizeLibrarySelection() {
    if (const auto normalized = normalizedSelection()) setLibrarySelection(*normalized);
}

std::optional<std::string> LauncherModel::normalizedSelection() const {
    // None means "leave the selection as it is", either because it is valid or because it cannot
    // be judged yet. Both the launchers and the Steam library must have loaded, or a stored choice
    // would be replaced merely because its owner had not been read.
    if (!library_.hasLoaded || !application || !application->steam().hasLoadedSteamLibrary) return std::nullopt;
    const bool steamInstalled = application->steam().isSteamInstalled;
    const auto installed = library_.installedEntries();
    const std::string& current = library_.librarySelection;
    const bool valid = (current == "steam" && steamInstalled) ||
                       std::any_of(installed.begin(), installed.end(),
                                   [&](const LauncherEntry& entry) { return entry.id == current; });
    if (valid) return std::nullopt;
    // Example: the selection is "a" but only b and c are installed, in that order. The result is
    // "steam" when Steam is installed, otherwise "b"; with no launcher installed either, it is
    // empty.
    return steamInstalled ? std::string("steam") : installed.empty() ? std::string() : installed.front().id;
}

// --- The operation runner -----------------------------------------------------------------

void LauncherModel::perform(std::optional<std::string> id, bool isInstallation, Preflight preflight,
                            Completion completion, Operation operation) {
    // One operation at a time, and none while a launcher is being stopped. A refused call returns
    // without a message and its completion is not called.
    if (operation_.busy || !operation_.stoppingIDs.empty()) return;
    if (!isInstallation) retryInstallation.reset();
    // Discards a snapshot whose read began before the operation, since it may describe what the
    // operation is about to change.
    ++libraryRevision_;
    operation_.busy = true;
    operation_.operationID = id;
    // Unlike operationID, this is not cleared when the operation ends. open() and
    // confirmPendingStart() use it to tell which launcher the remaining error or notice belongs
    // to.
    operation_.statusOwnerID = id;
    operation_.error.reset();
    pendingGameStart.reset();
    operation_.notice.reset();
    operation_.progress = "Preparing\u2026";
    operation_.downloadProgress.reset();
    publishOperation();

    // Packed up because a preflight may have to finish first. It moves the operation out of
    // itself, so it can be run only once.
    auto work = [this, isInstallation, completion, operation = std::move(operation)]() mutable {
        auto onProgress = guiCallback(gui_, this, [this](const std::string& line) {
            operation_.progress = line;
            publishOperation();
        });
        async({gui_, worker_}, this,
              [services = services_, operation = std::move(operation), onProgress]() {
                  return std::make_shared<std::optional<RunningProcess>>(operation(*services, onProgress));
              },
              [this, isInstallation, completion](Outcome<std::shared_ptr<std::optional<RunningProcess>>> outcome) {
                  // Only operations that start a program deliver a process. The model keeps it
                  // until apply() finds that it has ended.
                  if (outcome && *outcome.value()) {
                      processes_.push_back(std::make_shared<RunningProcess>(std::move(**outcome.value())));
                  }
                  finishRun(outcome ? nullptr : outcome.error(), isInstallation, completion);
              });
    };
    if (!preflight) {
        gui_.post(guarded(this, std::move(work)));
        return;
    }
    gui_.post(guarded(this, [this, preflight = std::move(preflight), work = std::move(work), isInstallation,
                             completion]() mutable {
        // A preflight must call back exactly once, with null to go on or with an exception to end
        // the operation. If it never did, busy would stay set and perform() would refuse
        // everything after it.
        preflight(guarded(this, [this, work = std::move(work), isInstallation,
                                 completion](std::exception_ptr failure) mutable {
            if (failure) {
                finishRun(failure, isInstallation, completion);
            } else {
                work();
            }
        }));
    }));
}

void LauncherModel::finishRun(std::exception_ptr failure, bool isInstallation, Completion completion) {
    std::exception_ptr outcome;
    // Tested before the general failure, so a stop by the user appears as a notice and not as an
    // error. The completion still receives a CancellationError, which lets save() tell it from
    // success and keep its sheet open.
    if (failure && isCancellation(failure)) {
        operation_.notice = isInstallation ? "Download stopped. You can retry whenever you\u2019re ready."
                                           : "Launch cancelled.";
        outcome = std::make_exception_ptr(CancellationError());
        publishOperation();
    } else if (failure) {
        // A download that did not come through says what to check, not the network stack's words
        // (those go to the activity log).
        const auto sentence = launcherDownloadFailureSentence(
            failure, isInstallation ? LauncherDownloadStage::installation : LauncherDownloadStage::start);
        // The friendlier sentence replaces the original text on screen, so the original is logged
        // here; without a sentence it is shown directly and needs no log entry.
        if (sentence && application) application->activityLogModel().append(launcherFailureText(failure));
        setError(sentence ? *sentence : launcherFailureText(failure));
        outcome = failure;
    }
    // Still busy while the library settles, so a screen that re-enables on busy sees the result.
    refresh(guarded(this, [this, outcome, completion] {
        // Runs after a read that began once the operation was over, even if another read was
        // already under way. The completion comes last, when busy is false again, so it may start
        // a new operation.
        operation_.busy = false;
        operation_.operationID.reset();
        operation_.progress.clear();
        operation_.downloadProgress.reset();
        publishOperation();
        if (completion) completion(outcome);
    }));
}

// --- Entry operations ---------------------------------------------------------------------

void LauncherModel::changeRecords(std::function<void(LauncherServices&)> change,
                                  std::function<void(std::vector<LauncherEntry>)> applied,
                                  std::function<void()> finished) {
    struct Result {
        std::vector<LauncherEntry> entries;
        std::exception_ptr rereadFailure;
    };
    async({gui_, worker_}, this,
          [services = services_, change = std::move(change)] {
              // Outside the try block on purpose: if the change itself throws, nothing was applied
              // and the whole call fails. A failed reread is kept separately, because the records
              // have changed by then and libraryRevision_ must still be raised.
              change(*services);
              Result result;
              try {
                  result.entries = services->entries();
              } catch (...) {
                  result.rereadFailure = std::current_exception();
              }
              return result;
          },
          [this, applied = std::move(applied), finished = std::move(finished)](Outcome<Result> outcome) {
              if (!outcome) {
                  setError(launcherFailureText(outcome.error()));
              } else {
                  // The records changed: a snapshot read before this is stale.
                  ++libraryRevision_;
                  if (outcome.value().rereadFailure) {
                      setError(launcherFailureText(outcome.value().rereadFailure));
                  } else {
                      applied(std::move(outcome.value().entries));
                  }
              }
              // Runs after success and after either kind of failure, while applied runs only when
              // both the change and the reread succeeded.
              if (finished) finished();
          });
}

void LauncherModel::add(LauncherKind kind, const std::string& name) {
    const std::optional<std::string> requested = name.empty() ? std::nullopt : std::optional<std::string>(name);
    async({gui_, worker_}, this, [services = services_, kind, requested] { return services->add(kind, requested); },
          [this](Outcome<LauncherEntry> outcome) {
              if (!outcome) {
                  setError(launcherFailureText(outcome.error()));  // the add sheet stays open
                  return;
              }
              // A snapshot read before the addition lacks the new record and would remove it from
              // the list again. The fields below are complete before the first of the three
              // signals goes out.
              ++libraryRevision_;
              library_.entries.push_back(outcome.value());
              library_.selectedID = outcome.value().id;
              sheets_.showAdd = false;
              sheets_.createdFromSheet = true;
              operation_.error.reset();
              pendingGameStart.reset();
              publishLibrary();
              Q_EMIT sheetsChanged();
              publishOperation();
          });
}

void LauncherModel::selectLauncher(LauncherKind kind, std::function<void()> done) {
    // While an operation runs the call is dropped, and done is not called either.
    if (operation_.busy) return;
    struct Result {
        LauncherEntry chosen;
        LauncherEntryDiscoverySnapshot records;
        std::exception_ptr rereadFailure;
    };
    async({gui_, worker_}, this,
          [services = services_, kind] {
              // The choice is made before the scan, so a record that it adds can already be part
              // of the scan. If it throws, there is no choice and the whole call fails.
              Result result{services->selectOrAdd(kind), {}, {}};
              // Read tolerantly: one unreadable record must not hide the others or the choice.
              try {
                  result.records = services->scanEntries();
              } catch (...) {
                  result.rereadFailure = std::current_exception();
              }
              return result;
          },
          [this, done = std::move(done)](Outcome<Result> outcome) {
              if (!outcome) {
                  setError(launcherFailureText(outcome.error()));
              } else if (outcome.value().rereadFailure) {
                  // The records changed: a snapshot read before this is stale.
                  ++libraryRevision_;
                  setError(launcherFailureText(outcome.value().rereadFailure));
              } else {
                  ++libraryRevision_;
                  const Result& result = outcome.value();
                  const std::string id = result.chosen.id;
                  library_.entries = result.records.retainingPreviousEntries(library_.entries);
                  // The scan may have failed to read the chosen record itself. It is then added
                  // from the result, so that selectedID does not point at nothing.
                  if (std::none_of(library_.entries.begin(), library_.entries.end(),
                                   [&](const LauncherEntry& entry) { return entry.id == id; }))
                      library_.entries.push_back(result.chosen);
                  library_.selectedID = id;
                  // What could not be read is said where the choice lands: the chosen launcher's
                  // status and the library's read error.
                  const std::optional<std::string> issues = joinedIssues(result.records.issues);
                  library_.libraryReadError = issues;
                  operation_.error.reset();
                  operation_.notice = issues;
                  if (issues) operation_.statusOwnerID = id;
                  pendingGameStart.reset();
                  publishOperation();
                  // An installed launcher becomes the library's selection. One that is not yet
                  // installed opens its sheet instead, where it can be installed, and the stored
                  // selection stays as it was.
                  if (library_.installedIDs.contains(id)) {
                      setLibrarySelection(id);
                  } else {
                      publishLibrary();
                      editSheets([](LauncherSheets& sheets) { sheets.showDetail = true; });
                  }
              }
              if (done) done();
          });
}

// While an operation runs its status is left untouched, whichever launcher is opened. A status
// without an owner, as left by retryLibrary(), differs from every id and is cleared too.
void LauncherModel::open(const LauncherEntry& entry) {
    // Another launcher's finished status must not show in this launcher's sheet.
    if (!operation_.busy && operation_.statusOwnerID != entry.id) {
        operation_.error.reset();
        operation_.notice.reset();
        pendingGameStart.reset();
        publishOperation();
    }
    library_.selectedID = entry.id;
    publishLibrary();
    editSheets([](LauncherSheets& sheets) { sheets.showDetail = true; });
}

// The same import as in the first poll(), but run as an ordinary operation, so it shows progress
// and ends with a refresh. It belongs to no launcher and starts no process.
void LauncherModel::retryLibrary() {
    perform(std::nullopt, false, {}, {}, [](LauncherServices& services, const Progress& onProgress) {
        services.importPreviousLibrary(onProgress);
        return std::optional<RunningProcess>();
    });
}

void LauncherModel::addGame(const LauncherEntry& entry, const std::string& name, const std::string& executable) {
    changeRecords(
        [id = entry.id, name, executable](LauncherServices& services) { services.addGame(id, name, executable); },
        [this](std::vector<LauncherEntry> entries) {
            library_.entries = std::move(entries);
            publishLibrary();
            // Closing the sheet here, and not before the change, leaves it open with its input
            // when adding fails. The refresh afterwards is needed because installedGames comes
            // from the game scan, not from the entries.
            editSheets([](LauncherSheets& sheets) { sheets.addingGameTo.reset(); });
            setError(std::nullopt);
            refresh();
        });
}

void LauncherModel::removeGame(const LauncherGame& game, const LauncherEntry& entry) {
    changeRecords([gameID = game.id, id = entry.id](LauncherServices& services) { services.removeGame(gameID, id); },
                  [this](std::vector<LauncherEntry> entries) {
                      // An earlier error or notice stays: removing a game answers nothing else.
                      library_.entries = std::move(entries);
                      publishLibrary();
                      refresh();
                  });
}

void LauncherModel::openFiles(const LauncherEntry& entry) {
    async(
        {gui_, worker_}, this,
        [services = services_, entry]() -> std::optional<std::filesystem::path> {
            const std::filesystem::path driveC = services->driveC(entry);
            std::error_code error;
            // The overload with an error code does not throw for a path that cannot be examined;
            // such a folder counts as missing and nothing is opened.
            if (!std::filesystem::exists(driveC, error)) return std::nullopt;
            return driveC;
        },
        [this](Outcome<std::optional<std::filesystem::path>> outcome) {
            if (!outcome) {
                setError(launcherFailureText(outcome.error()));
                return;
            }
            if (!outcome.value() || !application) return;
            if (const auto& host = application->services().host) host->openFolder(*outcome.value());
        });
}

void LauncherModel::chooseExecutable(const LauncherEntry& entry) {
    // Set even when the runner refuses: the sheet names the record it was asked for.
    editSheets([&entry](LauncherSheets& sheets) { sheets.editingEntry = entry; });
    // The search runs on the worker, so its paths are handed to the GUI executor and not written
    // to sheets_ directly. An empty result opens the sheet as well.
    auto publish = guiCallback(gui_, this, [this](const std::vector<std::string>& paths) {
        editSheets([&paths](LauncherSheets& sheets) {
            sheets.candidates = paths;
            sheets.showExecutable = true;
        });
    });
    perform(entry.id, false, {}, {}, [entry, publish](LauncherServices& services, const Progress&) {
        publish(services.discoverExecutables(entry));
        return std::optional<RunningProcess>();
    });
}

void LauncherModel::save(const LauncherEntry& edited) {
    QPointer<LauncherModel> self(this);
    // Does not touch library_.entries: the refresh at the end of the operation reads the saved
    // record back. Both flags are cleared because either sheet may have started the save.
    perform(
        edited.id, false, {},
        [self](std::exception_ptr failure) {
            if (!self || failure) return;  // a failed save leaves its sheet open
            self->editSheets([](LauncherSheets& sheets) {
                sheets.showExecutable = false;
                sheets.showSettings = false;
            });
        },
        [edited](LauncherServices& services, const Progress& onProgress) {
            onProgress("Saving launcher settings\u2026");
            services.update(edited);
            return std::optional<RunningProcess>();
        });
}

void LauncherModel::saveMainSteamGraphics(std::optional<GraphicsStack> choice) {
    QPointer<LauncherModel> self(this);
    perform(
        std::nullopt, false, {},
        [self](std::exception_ptr failure) {
            if (!self || failure) return;
            self->editSheets([](LauncherSheets& sheets) { sheets.showMainSteamSettings = false; });
        },
        [choice](LauncherServices& services, const Progress& onProgress) {
            onProgress("Saving Steam settings\u2026");
            services.saveMainSteamGraphics(choice);
            return std::optional<RunningProcess>();
        });
}

void LauncherModel::gameLocation(const LauncherGame& game, const LauncherEntry& entry,
                                 std::function<void(std::optional<std::filesystem::path>)> done) {
    async({gui_, worker_}, this, [services = services_, game, entry] { return services->gameLocation(game, entry); },
          [done = std::move(done)](Outcome<std::optional<std::filesystem::path>> outcome) {
              // A failure is passed on as none and sets no error, so the caller cannot tell it
              // from a game without a location. done is called in both cases without a test, so it
              // must not be empty.
              done(outcome ? outcome.value() : std::nullopt);
          });
}

}  // namespace kw::app
