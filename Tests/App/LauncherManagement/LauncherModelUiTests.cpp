/*
 * Checks LauncherModel outside the installation path: the stored library selection, the snapshots
 * a refresh publishes, polling and its one-time import, the runner behind perform(), and the
 * operations on launchers and their games. Services are faked except where a real process or a
 * real workspace is the point. Most tests arrange the fake or edit the model's state directly,
 * trigger one call, pump the queues and compare what is published. Where order matters, signals
 * are recorded or gui and worker are run one at a time, so that a reply can be made to arrive too
 * late. Rows that share the fixture reset the model, because its state would carry over.
 */
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "Foundation/CancellationError.hpp"
#include "Foundation/ShellRunner.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "Support/TempDir.hpp"

#include <QSignalSpy>

#include <cctype>
#include <fstream>
#include <thread>

namespace kw::app::test {
namespace {

constexpr char idA[] = "0A4E2D8C-1F0B-4B7E-9C11-6A7F00000001";
constexpr char idB[] = "0A4E2D8C-1F0B-4B7E-9C11-6A7F00000002";
constexpr char idC[] = "0A4E2D8C-1F0B-4B7E-9C11-6A7F00000003";
constexpr StringPreferenceKey selectionKey{"library.selectedLauncher"};

// Takes the last character of the ID for the name, so idB becomes "Launcher 2". createdAt is a
// parameter because the tests rely on an order among the records.
LauncherEntry entryNamed(const std::string& id, double createdAt) {
    LauncherEntry entry(id, "Launcher " + id.substr(id.size() - 1), LauncherKind::custom);
    entry.createdAt = createdAt;
    return entry;
}

std::string lowercase(std::string text) {
    // The detour through unsigned char is needed because std::tolower is undefined for negative
    // values other than EOF, and a plain char may be negative.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class LauncherModelTest : public AppStateFixture {
protected:
    LauncherModel& model() {
        // Nothing is built until the first call, so a test can still replace services or write to
        // defaults. After model_.reset() the next call builds a new model from whatever the
        // fixture holds then.
        if (!model_) model_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, services, defaults});
        return *model_;
    }
    // An application state whose Steam library has loaded, Steam installed or not.
    AppState& application(bool steamInstalled) {
        // Set before make(), so that the Steam library's first load already sees it. The two
        // checks below confirm the premise; a test relying on a loaded Steam library would
        // otherwise fail somewhere less clear.
        launch->steamInstalled = steamInstalled;
        AppState& made = make();
        drain();
        EXPECT_TRUE(made.steam().hasLoadedSteamLibrary);
        EXPECT_EQ(made.steam().isSteamInstalled, steamInstalled);
        return made;
    }
    // The placeholder keeps a missing preference apart from a stored empty text, which is a valid
    // selection here.
    std::string stored() { return defaults->string(selectionKey).value_or("<none>"); }

    std::shared_ptr<FakeLauncherServices> services = std::make_shared<FakeLauncherServices>();
    std::unique_ptr<LauncherModel> model_;
};

// The stored selection is taken as it is and corrected only once everything has loaded.
TEST_F(LauncherModelTest, StoredSelectionIsKeptUntilTheLibrariesHaveLoaded) {
    // atCreation is the selection right after construction, afterLoad the one after the first
    // refresh with both libraries loaded.
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool steamInstalled;
        std::vector<std::string> installed;
        std::string atCreation;
        std::string afterLoad;
    };
    // With Steam installed an invalid selection falls back to steam. Without it the first
    // installed launcher is taken, idA even where the list names idB first, and with nothing
    // installed the selection becomes empty. The lower-case row ends at idA and not idB: IDs are
    // compared exactly, so the stored form matches no launcher.
    const std::vector<Case> cases{
        {"nothing stored, Steam installed", std::nullopt, true, {}, "steam", "steam"},
        {"a removed launcher, Steam installed", std::string(idC), true, {idA}, idC, "steam"},
        {"a removed launcher, no Steam", std::string(idC), false, {idB, idA}, idC, idA},
        {"lower-case form of an installed one", lowercase(idB), false, {idA, idB}, lowercase(idB), idA},
        {"an installed launcher", std::string(idB), true, {idA, idB}, idB, idB},
        {"steam, not installed, none installed", std::string("steam"), false, {}, "steam", ""},
        {"empty, nothing installed", std::string(), false, {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            // Storing an empty text and removing the key are different cases: the first is taken
            // over as an empty selection, the second starts at steam.
            defaults->setString(selectionKey, *c.stored);
        } else {
            defaults->remove(selectionKey.name);
        }
        services = std::make_shared<FakeLauncherServices>();
        // Both records are present in every row and just the installed set varies, so having a
        // record is not enough to keep a launcher selected.
        services->scan.entries = {entryNamed(idA, 1), entryNamed(idB, 2)};
        services->installedIDs = {c.installed.begin(), c.installed.end()};
        model_.reset();
        EXPECT_EQ(model().library().librarySelection, c.atCreation);
        model().application = &application(c.steamInstalled);
        // Called by hand before the launcher library has been read. Correcting now would throw
        // away a valid stored launcher merely because the list is still empty.
        model().normalizeLibrarySelection();  // nothing has loaded: no change
        EXPECT_EQ(model().library().librarySelection, c.atCreation);
        // No observer sees the loaded library with the selection not yet corrected.
        std::vector<std::string> seenLoaded;
        // The connection has no receiver object and so lasts as long as the model. The lambda
        // refers to locals of this row, and the reset in the next row ends the connection.
        QObject::connect(&model(), &LauncherModel::libraryChanged, [&] {
            if (model().library().hasLoaded) seenLoaded.push_back(model().library().librarySelection);
        });
        model().refresh();
        drain();
        EXPECT_EQ(model().library().librarySelection, c.afterLoad);
        // Compares against a list of the same length filled with the corrected value, so a single
        // signal that showed the old selection next to hasLoaded fails the row.
        EXPECT_EQ(seenLoaded, std::vector<std::string>(seenLoaded.size(), c.afterLoad));
        // Where the selection was already right nothing needs writing; in the first row the key
        // may stay absent although steam is shown.
        if (c.afterLoad != c.atCreation) {
            EXPECT_EQ(stored(), c.afterLoad);
        }
    }
}

// Every assignment is written, also a repeated one and the empty text.
TEST_F(LauncherModelTest, EveryAssignmentOfTheSelectionIsWritten) {
    model().setLibrarySelection(idA);
    // Changes the preference behind the model's back. The model still holds idA, so a shortcut
    // that skips equal assignments would leave "elsewhere" stored and fail the next check.
    defaults->setString(selectionKey, "elsewhere");
    model().setLibrarySelection(idA);
    EXPECT_EQ(stored(), idA);
    model().setLibrarySelection("");
    EXPECT_EQ(stored(), "");
}

TEST_F(LauncherModelTest, DerivedListsAndIdentities) {
    // IDs without records come first: the derived list and the selected entry are looked up in
    // entries, so both stay empty until the records exist.
    model().editLibraryForTesting([](LauncherLibrary& library) {
        library.installedIDs = {idA, idB};
        library.selectedID = idA;
    });
    EXPECT_TRUE(model().library().installedEntries().empty());
    EXPECT_FALSE(model().library().selected());
    model().editLibraryForTesting([](LauncherLibrary& library) {
        // The records stand in the order B, C, A while the installed IDs form a set. The result B,
        // A shows that the order of the entries counts and that C, not installed, drops out.
        library.entries = {entryNamed(idB, 1), entryNamed(idC, 2), entryNamed(idA, 3)};
    });
    const auto installed = model().library().installedEntries();
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].id, idB);
    EXPECT_EQ(installed[1].id, idA);
    EXPECT_EQ(model().library().selected()->id, idA);

    LauncherGame game{idC, "Game", "Games/game.exe"};
    // The same game under two launchers: the settings identity joins launcher and game ID, so the
    // two differ, while the restart identity is the same for both.
    const LauncherGameSettings inA{{game, entryNamed(idA, 1)}};
    const LauncherGameSettings inB{{game, entryNamed(idB, 1)}};
    EXPECT_NE(inA.identity(), inB.identity());
    EXPECT_EQ(inA.identity(), std::string(idA) + ":" + idC);
    EXPECT_EQ((LauncherGameRestart{{game, entryNamed(idA, 1)}}.identity()),
              (LauncherGameRestart{{game, entryNamed(idB, 1)}}.identity()));

    LauncherInstallCancellation token;
    token.cancel();
    // A second cancel must be harmless, because a token is shared and can be cancelled from more
    // than one place.
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
}

// Builds the state a game launch leaves when its start could not be confirmed: the warning with
// its target and an empty list of processes, plus a token of its own. Both are shared pointers, so
// the copy stored in the model and the one the test keeps refer to the same objects.
PendingLauncherGameStart pendingStart(const std::string& launcherID, const std::string& game) {
    ManagedGameLaunchAcknowledgement::Target target{launcherID, idC, "/prefix/drive_c/game.exe", "/prefix"};
    return {std::make_shared<ManagedGameLaunchAcknowledgement::UnconfirmedStart>(game, "Launcher", target,
                                                                                  ManagedGameLaunchAcknowledgement::PIDs{}),
            std::make_shared<LauncherInstallCancellation>()};
}

// A seen game start turns its warning into a notice only while that warning is still shown, no
// operation holds the model and the status belongs to its launcher.
TEST_F(LauncherModelTest, PendingStartIsConfirmedOnlyWhileItsWarningStands) {
    struct Case {
        const char* name;
        // Run after the refresh was requested and before its result lands, which is the gap in
        // which the user or another operation can change the status.
        std::function<void(LauncherModel&, PendingLauncherGameStart&)> meanwhile;
        bool confirmed;
    };
    const std::vector<Case> cases{
        {"untouched", [](LauncherModel&, PendingLauncherGameStart&) {}, true},
        {"warning dismissed", [](LauncherModel& m, PendingLauncherGameStart&) { m.setError(std::nullopt); }, false},
        {"token cancelled", [](LauncherModel&, PendingLauncherGameStart& p) { p.token->cancel(); }, false},
        {"busy", [](LauncherModel& m, PendingLauncherGameStart&) { m.editOperation([](auto& o) { o.busy = true; }); },
         false},
        {"status of another launcher",
         [](LauncherModel& m, PendingLauncherGameStart&) { m.editOperation([](auto& o) { o.statusOwnerID = idB; }); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.reset();
        // The fake reports the start as seen in every row, so what happened meanwhile is the sole
        // reason for a different outcome.
        services->started = true;
        auto pending = pendingStart(idA, "Ash \"Game\"");
        // Publishes the warning as the current error, owned by idA. The confirmation depends on
        // this text still being shown, so it has to be the text of the same warning object.
        model().editOperation([&](LauncherOperation& o) {
            o.statusOwnerID = idA;
            o.error = pending.warning->what();
        });
        model().pendingGameStart = pending;
        model().refresh();
        // Cancelling the token through this local copy also reaches the model's copy, since both
        // point to one token.
        c.meanwhile(model(), pending);
        drain();
        if (c.confirmed) {
            EXPECT_EQ(model().operation().notice, std::optional<std::string>("Ash \"Game\" started."));
            EXPECT_FALSE(model().operation().error);
            EXPECT_FALSE(model().pendingGameStart);
        } else {
            // In the unconfirmed rows no notice may appear, even though the fake did see the game
            // start.
            EXPECT_FALSE(model().operation().notice);
        }
    }
}

// One row of the table: the state of the fake, then the four published results. bottleProbed says
// whether the bottle check had to be asked.
struct SnapshotCase {
    const char* name;
    std::function<void(FakeLauncherServices&)> arrange;
    bool anyRunning;
    bool runtimeReady;
    std::optional<std::string> readError;
    bool bottleProbed;
};

// The rules a to e of "anything running", the engine check, the read issues, and the bottle
// probe asked only when nothing cheaper decided.
TEST_F(LauncherModelTest, SnapshotRules) {
    const std::vector<SnapshotCase> cases{
        {"fresh install", [](FakeLauncherServices&) {}, false, false, std::nullopt, false},
        {"engine folder that does not verify", [](FakeLauncherServices& s) { s.runtimeFolder = true; }, true, false,
         std::nullopt, false},
        {"engine verified, bottles idle", [](FakeLauncherServices& s) { s.runtime = true; }, false, true, std::nullopt,
         true},
        {"engine verified, a bottle active",
         [](FakeLauncherServices& s) {
             // With a verified engine and no entry running, nothing cheaper has given an answer,
             // so the bottle check is asked and its yes decides.
             s.runtime = true;
             s.bottleActive = true;
         },
         true, true, std::nullopt, true},
        {"an entry running",
         [](FakeLauncherServices& s) {
             // A running entry already settles the question, so the bottle check has to be left
             // out and its count stays 0.
             s.runtime = true;
             s.scan.entries = {entryNamed(idA, 1)};
             s.runningIDs = {idA};
         },
         true, true, std::nullopt, false},
        {"a failing running check",
         [](FakeLauncherServices& s) {
             // A check that fails cannot rule out a running environment, so the overall answer is
             // yes. The failing entry still does not appear in the running list, and idB behind it
             // is asked all the same.
             s.runtime = true;
             s.scan.entries = {entryNamed(idA, 1), entryNamed(idB, 2)};
             s.failingRunningIDs = {idA};
         },
         true, true, std::nullopt, false},
        {"a record that cannot be read",
         [](FakeLauncherServices& s) {
             // A launcher whose record cannot be read might be running, so the answer is yes here
             // too. The two issues become one error text, joined by a line break.
             s.runtime = true;
             s.scan.issues = {"Launchers/x.json: unreadable", "Launchers/y.json: unreadable"};
         },
         true, true, std::string("Launchers/x.json: unreadable\nLaunchers/y.json: unreadable"), false},
    };
    for (const SnapshotCase& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<FakeLauncherServices>();
        c.arrange(*services);
        model_.reset();
        model().refresh();
        drain();
        const LauncherLibrary& library = model().library();
        EXPECT_TRUE(library.hasLoaded);
        EXPECT_EQ(library.anyEnvironmentRunning, c.anyRunning);
        EXPECT_EQ(library.runtimeReady, c.runtimeReady);
        EXPECT_EQ(library.libraryReadError, c.readError);
        EXPECT_EQ(services->count("anyBottleActive"), c.bottleProbed ? 1 : 0);
        // Nothing was selected before, so the first record is selected, or none if there are no
        // records.
        EXPECT_EQ(library.selectedID, library.entries.empty() ? std::nullopt : std::optional(library.entries[0].id));
        // The failing check leaves its entry out of `running` and still asks the others.
        if (!services->failingRunningIDs.empty()) {
            EXPECT_TRUE(library.running.empty());
            EXPECT_EQ(services->count(std::string("isRunning:") + idB), 1);
        }
    }
}

TEST_F(LauncherModelTest, OneUnreadableRecordOfThreeKeepsItsLastKnownState) {
    services->scan.entries = {entryNamed(idA, 1), entryNamed(idB, 2), entryNamed(idC, 3)};
    services->installedIDs = {idB};
    // The first read sets the known state: idB installed, with one game. The second read has to
    // fall back on it.
    services->games[idB] = LauncherGameDiscoverySnapshot({{idA, "Kept game", "Games/kept.exe"}}, {});
    model().refresh();
    drain();
    ASSERT_EQ(model().library().installedIDs, (std::set<std::string>{idB}));

    // B's record can no longer be read: the scan lacks it and says why.
    services->scan.entries = {entryNamed(idA, 1), entryNamed(idC, 3)};
    services->scan.issues = {"Launchers/B.json could not be read."};
    services->games[idB] = LauncherGameDiscoverySnapshot{};
    model().refresh();
    drain();
    const LauncherLibrary& library = model().library();
    // The lines below index into the list and would read past its end if the lost record had not
    // been put back, hence ASSERT.
    ASSERT_EQ(library.entries.size(), 3u);
    // The kept entry returns to its place between A and C instead of being appended; its createdAt
    // of 2 lies between 1 and 3.
    EXPECT_EQ(library.entries[1].id, idB);
    EXPECT_EQ(library.installedIDs, (std::set<std::string>{idB}));
    // The launcher gets a fixed sentence of its own, while the library-wide error further down
    // repeats what the scan reported.
    EXPECT_EQ(library.libraryIssues.at(idB), (std::vector<std::string>{"This launcher's saved record could not be read."}));
    ASSERT_EQ(library.installedGames.at(idB).size(), 1u);
    EXPECT_EQ(library.installedGames.at(idB)[0].name, "Kept game");
    EXPECT_EQ(library.libraryReadError, std::optional<std::string>("Launchers/B.json could not be read."));
    EXPECT_TRUE(library.anyEnvironmentRunning);
}

// An installation's launcher is shown in the library only once a snapshot reports it installed.
TEST_F(LauncherModelTest, SelectionAfterInstallationWaitsForTheInstalledSnapshot) {
    model().application = &application(true);
    services->scan.entries = {entryNamed(idA, 1)};
    // The wish is recorded before the launcher counts as installed. The first snapshot must keep
    // it, not drop it, and the library stays on steam meanwhile.
    model().selectAfterInstallation = idA;
    model().refresh();
    drain();
    EXPECT_EQ(model().library().librarySelection, "steam");
    EXPECT_EQ(model().selectAfterInstallation, std::optional<std::string>(idA));
    // The one change between the two refreshes. The second snapshot fulfils the wish, writes the
    // selection to the preferences and clears the wish, so it cannot fire again.
    services->installedIDs = {idA};
    model().refresh();
    drain();
    EXPECT_EQ(model().library().librarySelection, idA);
    EXPECT_EQ(stored(), idA);
    EXPECT_FALSE(model().selectAfterInstallation);
}

TEST_F(LauncherModelTest, ReadThatFailsAsAWholeKeepsThePublishedLists) {
    services->scan.entries = {entryNamed(idA, 1)};
    model().refresh();
    drain();
    // Unlike the issues of single records, this makes the scan itself fail. There is nothing to
    // publish then, so the error is shown next to the lists of the last good read.
    services->scanFailure = "The launcher library could not be listed.";
    model().refresh();
    drain();
    EXPECT_EQ(model().library().libraryReadError, std::optional<std::string>("The launcher library could not be listed."));
    EXPECT_EQ(model().library().entries.size(), 1u);
}

TEST_F(LauncherModelTest, TenRefreshesDuringOneReadGiveOneMoreRead) {
    int done = 0;
    model().refresh([&] { ++done; });
    ASSERT_EQ(worker.readyCount(), 1u);  // the first read is under way
    // None of these calls may queue a read of its own. They cannot be served by the running read
    // either, since that may have started before the change they were asked to show.
    for (int i = 0; i < 10; ++i) model().refresh([&] { ++done; });
    EXPECT_TRUE(model().library().libraryRefreshing);
    drain();
    // One read was under way and one more serves all ten later requests. The callbacks still add
    // up to 1 + 10 = 11, so no caller is forgotten.
    EXPECT_EQ(services->count("scanEntries"), 2);
    EXPECT_EQ(done, 11);
    EXPECT_FALSE(model().library().libraryRefreshing);
}

TEST_F(LauncherModelTest, ReadOvertakenByAnOperationIsDroppedAndItsCallerWaits) {
    services->scan.entries = {entryNamed(idA, 1)};
    bool done = false;
    model().refresh([&] { done = true; });
    // The smallest possible operation: no owner, no preflight, no completion, and work that starts
    // no process. Its start alone is enough to make the earlier read stale.
    model().perform(std::nullopt, false, {}, {}, [](LauncherServices&, const LauncherModel::Progress&) {
        return std::optional<RunningProcess>();
    });
    worker.runReady();  // the read that began before the operation
    gui.runReady();     // its answer arrives after the operation started
    // The answer has arrived but describes the time before the operation, so it is thrown away.
    // Its caller is not told yet either; it is answered after a read that counts.
    EXPECT_FALSE(model().library().hasLoaded);
    EXPECT_FALSE(done);
    drain();
    EXPECT_TRUE(done);
    EXPECT_TRUE(model().library().hasLoaded);
    // A lower bound on purpose: the stale read and at least one later one. How many reads follow
    // the operation is not the subject here.
    EXPECT_GE(services->count("scanEntries"), 2);
    EXPECT_FALSE(model().operation().busy);
}

TEST_F(LauncherModelTest, BootstrapShowsItsLinesBeforeTheResetAndRunsOnce) {
    services->importLines = {"Adopting the Epic installation\u2026", "Importing launchers\u2026"};
    std::vector<std::pair<bool, std::string>> seen;
    // No filtering here: each signal is recorded, so the comparison below also fails on a
    // superfluous one.
    QObject::connect(&model(), &LauncherModel::operationChanged, [&] {
        seen.emplace_back(model().operation().busy, model().operation().progress);
    });
    auto polling = model().poll();
    // Busy is set before poll() returns, which leaves no gap for another operation to start ahead
    // of the import.
    EXPECT_TRUE(model().operation().busy);
    drain();
    // The first state has no progress text, unlike operations started through perform(), which
    // begin with a preparing line. The idle state comes last, after both lines were shown.
    const std::vector<std::pair<bool, std::string>> expected{
        {true, ""}, {true, "Adopting the Epic installation\u2026"}, {true, "Importing launchers\u2026"}, {false, ""}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(model().library().hasLoaded);

    // A second polling loop on the same model must not repeat the import, so the count stays at 1
    // after it has run.
    auto second = model().poll();
    drain();
    EXPECT_EQ(services->count("importPreviousLibrary"), 1);
    // Both loops are ended by hand, since a polling loop reads again after each interval until it
    // is cancelled.
    polling->cancel();
    second->cancel();
}

TEST_F(LauncherModelTest, FailedBootstrapShowsItsErrorAndPollingGoesOn) {
    // The import fails, but the first read still has to follow: hasLoaded below is true although
    // an error is shown.
    services->importFailure = "Finish the operation in the previous launcher app, then try again.";
    auto polling = model().poll();
    drain();
    EXPECT_EQ(model().operation().error, services->importFailure);
    EXPECT_FALSE(model().operation().busy);
    EXPECT_EQ(model().operation().progress, "");
    EXPECT_TRUE(model().library().hasLoaded);
    polling->cancel();
}

TEST_F(LauncherModelTest, PollingReadsEveryIntervalAndCancelInTheSleepEndsAtOnce) {
    auto polling = model().poll();
    drain();
    EXPECT_EQ(services->count("scanEntries"), 1);
    // One interval passes and gives exactly one more read.
    advance(3.0);
    EXPECT_EQ(services->count("scanEntries"), 2);
    EXPECT_FALSE(polling->hasEnded());
    polling->cancel();
    // Checked without running a queue: a cancel during the sleep ends the loop at once and does
    // not wait for the timer.
    EXPECT_TRUE(polling->hasEnded());
    // Long enough for further intervals, so a timer that had survived the cancel would raise the
    // count.
    advance(10.0);
    EXPECT_EQ(services->count("scanEntries"), 2);

    // Cancelled while a read is under way: the loop ends, the read still lands.
    model_.reset();
    services->scan.entries = {entryNamed(idA, 1)};
    polling = model().poll();
    // From here the queues are stepped one at a time instead of drained, to stop at the moment
    // when the first read is waiting on the worker.
    gui.runReady();
    worker.runReady();  // the import
    gui.runReady();     // its end starts the first read
    ASSERT_EQ(worker.readyCount(), 1u);
    // Cancels the loop, not the read. The entry still appears below, because a snapshot that is
    // already being taken remains useful to the model.
    polling->cancel();
    drain();
    EXPECT_TRUE(polling->hasEnded());
    EXPECT_EQ(model().library().entries.size(), 1u);
    advance(10.0);
    // The fake was not replaced with the model, so its count goes on: two reads from the first
    // half plus the one that was under way.
    EXPECT_EQ(services->count("scanEntries"), 3);
}

// --- The operation runner -----------------------------------------------------------------

TEST_F(LauncherModelTest, RunnerRefusesWhileBusyOrAnyStopAndNeverCompletes) {
    // The second hold names a launcher other than the one the test tries to start, so a pending
    // stop blocks operations on all launchers, not just its own.
    const std::vector<std::pair<const char*, std::function<void(LauncherOperation&)>>> holds{
        {"busy", [](LauncherOperation& o) { o.busy = true; }},
        {"another launcher stopping", [](LauncherOperation& o) { o.stoppingIDs = {idB}; }},
    };
    // Named, not bound: the lambda below uses it, and clang before 16 cannot capture a binding.
    for (const auto& holdCase : holds) {
        const auto& name = holdCase.first;
        const auto& hold = holdCase.second;
        SCOPED_TRACE(name);
        model_.reset();
        model().editOperation([&](LauncherOperation& o) {
            hold(o);
            o.error = "Earlier failure.";
            o.progress = "Earlier line";
        });
        model().retryInstallation = LauncherModel::RetryInstallation{entryNamed(idA, 1), std::nullopt};
        // A copy and not a reference, so that the comparisons at the end are against the state
        // before the attempt.
        const LauncherOperation before = model().operation();
        const int revision = model().libraryRevision();
        bool completed = false;
        bool ran = false;
        // A refused start calls neither the work nor the completion. A caller that waits for its
        // completion would wait for ever, so it must not rely on one.
        model().perform(idA, false, {}, [&](std::exception_ptr) { completed = true; },
                        [&](LauncherServices&, const LauncherModel::Progress&) {
                            ran = true;
                            return std::optional<RunningProcess>();
                        });
        drain();
        EXPECT_FALSE(completed);
        EXPECT_FALSE(ran);
        // The revision, offer, error, progress and operation ID all have to stay: a refusal must
        // not wipe the message the user is still reading.
        EXPECT_EQ(model().libraryRevision(), revision);
        EXPECT_TRUE(model().retryInstallation);
        EXPECT_EQ(model().operation().error, before.error);
        EXPECT_EQ(model().operation().progress, before.progress);
        EXPECT_EQ(model().operation().operationID, before.operationID);
    }
}

TEST_F(LauncherModelTest, RunnerShowsPreparingThenLinesThenResets) {
    std::vector<std::pair<bool, std::string>> seen;
    bool completed = false;
    std::exception_ptr outcome;
    // Set before the recorder is connected, so this edit is not among the recorded states. The
    // notice itself has to be gone as soon as the operation starts.
    model().editOperation([](LauncherOperation& o) { o.notice = "Old notice."; });
    QObject::connect(&model(), &LauncherModel::operationChanged,
            [&] { seen.emplace_back(model().operation().busy, model().operation().progress); });
    model().perform(idA, false, {}, [&](std::exception_ptr failure) {
        completed = true;
        outcome = failure;
        // Inside the completion the model is already idle, so a completion could start the next
        // operation without being refused as busy.
        EXPECT_FALSE(model().operation().busy);
    },
                    [](LauncherServices&, const LauncherModel::Progress& progress) {
                        progress("Starting the launcher\u2026");
                        progress("Waiting for the window\u2026");
                        return std::optional<RunningProcess>();
                    });
    // These three checks come before drain(): the start publishes its first line and its owner and
    // clears the old notice at once, before any work has run.
    EXPECT_EQ(model().operation().progress, "Preparing\u2026");
    EXPECT_EQ(model().operation().operationID, std::optional<std::string>(idA));
    EXPECT_FALSE(model().operation().notice);
    drain();
    ASSERT_TRUE(completed);
    // A null exception pointer stands for success; a failure arrives as the exception itself.
    EXPECT_FALSE(outcome);
    // Exactly four signals. The reset comes as a single change, so no observer sees an idle model
    // that still shows the last line, or a busy one without any.
    const std::vector<std::pair<bool, std::string>> expected{{true, "Preparing\u2026"},
                                                             {true, "Starting the launcher\u2026"},
                                                             {true, "Waiting for the window\u2026"},
                                                             {false, ""}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(model().operation().statusOwnerID, std::optional<std::string>(idA));
    EXPECT_FALSE(model().operation().operationID);
    EXPECT_TRUE(model().library().hasLoaded);  // the run refreshed before it let go
}

// Cancelled work leaves a notice, never an error; an installation keeps its retry offer.
TEST_F(LauncherModelTest, RunnerOutcomes) {
    // fail is thrown either in the preflight or in the work. retryKept and cancelled are what
    // should remain of the earlier offer and what type the completion should receive.
    struct Case {
        const char* name;
        std::optional<std::string> id;
        bool isInstallation;
        bool failInPreflight;
        std::function<void()> fail;
        std::optional<std::string> notice;
        std::optional<std::string> error;
        bool retryKept;
        bool cancelled;
    };
    const auto cancel = [] { throw CancellationError(); };
    const auto refuse = [] { throw LauncherWorkspaceError::message("Stop this environment first. A launcher, installer or game is still running."); };
    // The first two rows share the launcher and the exception and differ in isInstallation alone:
    // that flag picks the text of the notice and decides whether the retry offer survives. A
    // preflight that is cancelled reads the same as a cancelled launch.
    const std::vector<Case> cases{
        {"cancelled installation", idA, true, false, cancel,
         "Download stopped. You can retry whenever you\u2019re ready.", std::nullopt, true, true},
        {"cancelled launch", idA, false, false, cancel, "Launch cancelled.", std::nullopt, false, true},
        {"cancelled in the preflight", idA, false, true, cancel, "Launch cancelled.", std::nullopt, false, true},
        {"failed operation, no owner", std::nullopt, false, false, refuse, std::nullopt,
         "Stop this environment first. A launcher, installer or game is still running.", false, false},
        {"failed preflight", idB, false, true, refuse, std::nullopt,
         "Stop this environment first. A launcher, installer or game is still running.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.reset();
        model().retryInstallation = LauncherModel::RetryInstallation{entryNamed(idA, 1), std::nullopt};
        auto pending = pendingStart(idA, "Game");
        model().pendingGameStart = pending;
        bool ran = false;
        int completions = 0;
        std::exception_ptr outcome;
        LauncherModel::Preflight preflight;
        if (c.failInPreflight) {
            // A preflight reports through done and does not throw, so the exception is caught here
            // and passed on as a pointer. It answers within the call, which the runner has to cope
            // with.
            preflight = [fail = c.fail](std::function<void(std::exception_ptr)> done) {
                try {
                    fail();
                } catch (...) {
                    done(std::current_exception());
                }
            };
        }
        model().perform(c.id, c.isInstallation, preflight,
                        [&](std::exception_ptr failure) {
                            ++completions;
                            outcome = failure;
                        },
                        [&, fail = c.fail](LauncherServices&, const LauncherModel::Progress&) {
                            ran = true;
                            fail();
                            // Not reached, as every fail in the table throws; the statement gives
                            // the lambda the return type the runner expects.
                            return std::optional<RunningProcess>();
                        });
        EXPECT_FALSE(model().pendingGameStart);  // the start clears the earlier warning
        drain();
        // After a failed preflight the work must not begin, yet the completion is still called
        // exactly once, with the preflight's exception.
        EXPECT_EQ(ran, !c.failInPreflight);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(model().operation().notice, c.notice);
        EXPECT_EQ(model().operation().error, c.error);
        EXPECT_EQ(model().operation().statusOwnerID, c.id);
        EXPECT_FALSE(model().operation().busy);
        EXPECT_EQ(model().retryInstallation.has_value(), c.retryKept);
        bool wasCancellation = false;
        try {
            // Rethrowing is how the type of the stored exception can be told. It needs a non-null
            // pointer, which holds because every row fails.
            std::rethrow_exception(outcome);
        } catch (const CancellationError&) {
            wasCancellation = true;
        } catch (...) {
        }
        EXPECT_EQ(wasCancellation, c.cancelled);
    }
}

// A process the operation started is kept while it runs and let go by the first snapshot after
// it has ended.
TEST_F(LauncherModelTest, StartedProcessIsKeptUntilItEnds) {
    kw::test::TempDir folder{"launcher-model-process"};
    const auto gate = folder.path() / "gate";
    model().perform(idA, false, {}, {}, [&](LauncherServices&, const LauncherModel::Progress&) {
        // The shell loops until the gate file exists. With sh -c the first argument after the
        // script becomes $0, so the path reaches the script without being quoted into its text.
        return std::optional<RunningProcess>(
            ShellRunner::spawn("/bin/sh", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done", gate.string()}));
    });
    drain();
    // The refresh at the end of the operation has already run. The process is still waiting at the
    // gate, so that snapshot must not have let it go.
    EXPECT_EQ(model().processCount(), 1u);
    // Opening the stream creates the file and so ends the shell's loop.
    std::ofstream(gate).put('x');
    // The process ends in its own time, so this polls with a limit: at most 400 rounds of 25 ms,
    // or 10 seconds of sleeping. Each round needs a refresh, because a snapshot is what lets the
    // process go.
    for (int i = 0; i < 400 && model().processCount() == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        model().refresh();
        drain();
    }
    EXPECT_EQ(model().processCount(), 0u);
}

// --- Entry operations ---------------------------------------------------------------------

constexpr char lockText[] = "Halvorn is completing another operation. Wait for it to finish or stop it first.";

TEST_F(LauncherModelTest, AddAppendsAndSelectsTheNewRecordOrKeepsTheSheetOpen) {
    struct Case {
        const char* name;
        std::string given;
        std::string call;
        std::optional<std::string> failure;
    };
    // The call text shows what the model passed on. An empty name becomes no name at all, while
    // two spaces go through untrimmed.
    const std::vector<Case> cases{
        {"empty name: named after the kind", "", "add:<none>", std::nullopt},
        {"a name of spaces is passed on", "  ", "add:  ", std::nullopt},
        {"a held lock", "Mine", "add:Mine", std::string(lockText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<FakeLauncherServices>();
        if (c.failure) services->failures["add"] = *c.failure;
        model_.reset();
        model().editLibraryForTesting([](LauncherLibrary& l) { l.entries = {entryNamed(idA, 1)}; });
        // Sheet open, old error and one known record: the starting point against which success and
        // failure are told apart.
        model().editSheets([](LauncherSheets& s) { s.showAdd = true; });
        model().setError("Earlier failure.");
        const int revision = model().libraryRevision();
        model().add(LauncherKind::gog, c.given);
        drain();
        // The add is the sole service call. The new record is appended from its result, without
        // reading the library again.
        EXPECT_EQ(services->calls, std::vector<std::string>{c.call});
        if (c.failure) {
            // A failure replaces the old error and leaves the sheet open for another try. The list
            // and the revision stay, since nothing was changed.
            EXPECT_EQ(model().operation().error, c.failure);
            EXPECT_TRUE(model().sheets().showAdd);
            EXPECT_FALSE(model().sheets().createdFromSheet);
            EXPECT_EQ(model().library().entries.size(), 1u);
            EXPECT_EQ(model().libraryRevision(), revision);
            continue;
        }
        ASSERT_EQ(model().library().entries.size(), 2u);
        const LauncherEntry& added = model().library().entries.back();
        // For the empty name the record takes the title of its kind; otherwise it carries the name
        // exactly as given.
        EXPECT_EQ(added.name, c.given.empty() ? title(LauncherKind::gog) : c.given);
        EXPECT_EQ(model().library().selectedID, added.id);
        EXPECT_FALSE(model().sheets().showAdd);
        EXPECT_TRUE(model().sheets().createdFromSheet);
        EXPECT_FALSE(model().operation().error);
        EXPECT_EQ(model().libraryRevision(), revision + 1);
    }
}

TEST_F(LauncherModelTest, SelectLauncherPicksTheOldestRecordAndSwitchesOnlyToAnInstalledOne) {
    // Two records of the same kind with different ages, so the choice between them can be seen:
    // the older one, idA, has to win.
    LauncherEntry olderEpic(idA, "Epic", LauncherKind::epic);
    olderEpic.createdAt = 1;
    LauncherEntry newerEpic(idB, "Epic 2", LauncherKind::epic);
    newerEpic.createdAt = 2;
    LauncherEntry custom(idC, "Custom launcher", LauncherKind::custom);
    custom.createdAt = 3;
    struct Case {
        const char* name;
        LauncherKind kind;
        bool busy;
        std::set<std::string> installed;
        std::optional<std::string> entriesFailure;
        size_t recordsAfter;
        std::optional<std::string> selectedID;  // none: the new record
        std::string librarySelection;
        bool showDetail;
    };
    // An installed launcher is shown in the library and its detail sheet stays closed; one that is
    // not installed opens the detail sheet and leaves the library on steam. The custom row has an
    // installed custom launcher, and still a fourth record is made.
    const std::vector<Case> cases{
        {"busy: nothing", LauncherKind::epic, true, {}, std::nullopt, 3, std::string(idC), "steam", false},
        {"kind with records, not installed", LauncherKind::epic, false, {}, std::nullopt, 3, std::string(idA), "steam",
         true},
        {"kind with records, installed", LauncherKind::epic, false, {idA}, std::nullopt, 3, std::string(idA), idA, false},
        {"custom: always a new record", LauncherKind::custom, false, {idC}, std::nullopt, 4, std::nullopt, "steam", true},
        {"no record of the kind", LauncherKind::gog, false, {}, std::nullopt, 4, std::nullopt, "steam", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<FakeLauncherServices>();
        services->records = {olderEpic, newerEpic, custom};
        model_.reset();
        // The model gets the same three records as the fake, with idC selected. That differs from
        // the expected idA, so the rows that reuse a record cannot pass by doing nothing.
        model().editLibraryForTesting([&](LauncherLibrary& l) {
            l.entries = {olderEpic, newerEpic, custom};
            l.installedIDs = c.installed;
            l.selectedID = idC;
            l.librarySelection = "steam";
        });
        model().editOperation([&](LauncherOperation& o) {
            o.busy = c.busy;
            o.error = "Earlier failure.";
            o.notice = "Earlier notice.";
        });
        model().selectLauncher(c.kind);
        drain();
        EXPECT_EQ(services->records.size(), c.recordsAfter);
        EXPECT_EQ(model().library().entries.size(), c.recordsAfter);
        // Where the row names no ID, the selection must be the record the fake added last.
        EXPECT_EQ(model().library().selectedID, c.selectedID.value_or(services->records.back().id));
        EXPECT_EQ(model().library().librarySelection, c.librarySelection);
        EXPECT_EQ(model().sheets().showDetail, c.showDetail);
        // The old error and notice survive exactly when the model is busy; an accepted choice
        // clears both.
        EXPECT_EQ(model().operation().error.has_value(), c.busy);
        EXPECT_EQ(model().operation().notice.has_value(), c.busy);
        if (c.busy) {
            EXPECT_TRUE(services->calls.empty());
        }
    }
    // A re-read that fails after the record was chosen: the failure shows, the revision rose.
    services = std::make_shared<FakeLauncherServices>();
    services->records = {olderEpic};
    // The record is found but the list cannot be read afterwards. The revision still rises by one,
    // while the detail sheet stays closed because the operation did not come through.
    services->scanFailure = "The launcher record could not be read.";
    model_.reset();
    const int revision = model().libraryRevision();
    model().selectLauncher(LauncherKind::epic);
    drain();
    EXPECT_EQ(model().operation().error, std::optional<std::string>("The launcher record could not be read."));
    EXPECT_EQ(model().libraryRevision(), revision + 1);
    EXPECT_FALSE(model().sheets().showDetail);
}

TEST_F(LauncherModelTest, OpenClearsAnotherLaunchersStatusOnlyWhileIdle) {
    struct Case {
        const char* name;
        bool busy;
        std::optional<std::string> owner;
        bool cleared;
    };
    // A status without an owner counts as foreign and is cleared as well. A busy model keeps its
    // status whoever owns it, since it may belong to the running operation.
    const std::vector<Case> cases{
        {"busy, another launcher owns the status", true, std::string(idB), false},
        {"idle, another launcher owns the status", false, std::string(idB), true},
        {"idle, the status belongs to every launcher", false, std::nullopt, true},
        {"idle, this launcher owns the status", false, std::string(idA), false},
        {"busy, this launcher owns the status", true, std::string(idA), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.reset();
        model().editOperation([&](LauncherOperation& o) {
            o.busy = c.busy;
            o.statusOwnerID = c.owner;
            o.error = "Earlier failure.";
            o.notice = "Earlier notice.";
        });
        // Takes effect within the call, so no queue is run before the checks. The selection and
        // the sheet follow in all rows, also while busy.
        model().open(entryNamed(idA, 1));
        EXPECT_EQ(!model().operation().error, c.cleared);
        EXPECT_EQ(!model().operation().notice, c.cleared);
        EXPECT_EQ(model().library().selectedID, std::optional<std::string>(idA));
        EXPECT_TRUE(model().sheets().showDetail);
    }
}

TEST_F(LauncherModelTest, AddingAGameClearsTheErrorRemovingOneKeepsIt) {
    const LauncherEntry entry = entryNamed(idA, 1);
    const LauncherGame listed{"game-Old", "Old", "Games/old.exe"};
    struct Case {
        const char* name;
        bool adding;
        // The first text names the service call that fails. "entries" is the re-read after the
        // change, so that row covers a change that landed but could not be shown.
        std::optional<std::pair<std::string, std::string>> failure;  // call, text
        std::optional<std::string> error;
        bool sheetOpen;
        std::vector<std::string> gameIDs;
    };
    // A successful add clears the old error and closes the sheet; a removal leaves both alone. If
    // the re-read fails, the list still shows the old games, because the model has no newer list
    // to publish.
    const std::vector<Case> cases{
        {"add", true, std::nullopt, std::nullopt, false, {"game-Old", "game-New"}},
        {"add, lock held", true, std::pair<std::string, std::string>("addGame", lockText), std::string(lockText), true,
         {"game-Old"}},
        {"add, re-read fails", true,
         std::pair<std::string, std::string>("entries", "The launcher record could not be read."),
         std::string("The launcher record could not be read."), true, {"game-Old"}},
        {"remove", false, std::nullopt, std::string("Earlier failure."), true, {}},
        {"remove, lock held", false, std::pair<std::string, std::string>("removeGame", lockText), std::string(lockText),
         true, {"game-Old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<FakeLauncherServices>();
        LauncherEntry stored = entry;
        // The fake and the model start with the same single game, so each difference in the result
        // comes from the call under test.
        stored.games = std::vector<LauncherGame>{listed};
        services->records = {stored};
        if (c.failure) services->failures[c.failure->first] = c.failure->second;
        model_.reset();
        model().editLibraryForTesting([&](LauncherLibrary& l) { l.entries = {stored}; });
        model().editSheets([&](LauncherSheets& s) { s.addingGameTo = entry; });
        model().setError("Earlier failure.");
        const int revision = model().libraryRevision();
        if (c.adding) {
            model().addGame(entry, "New", "Games/new.exe");
        } else {
            model().removeGame(listed, entry);
        }
        drain();
        EXPECT_EQ(model().operation().error, c.error);
        EXPECT_EQ(model().sheets().addingGameTo.has_value(), c.sheetOpen);
        ASSERT_EQ(model().library().entries.size(), 1u);
        std::vector<std::string> ids;
        // games is optional and may be absent after the removal; value_or then gives an empty
        // list, which the remove row expects. The loop keeps that temporary vector alive while it
        // runs.
        for (const LauncherGame& game : model().library().entries.front().games.value_or(std::vector<LauncherGame>{})) {
            ids.push_back(game.id);
        }
        EXPECT_EQ(ids, c.gameIDs);
        // The revision counts changes that were made, not calls that succeeded: a failed re-read
        // still raises it, a held lock does not.
        const bool changed = !c.failure || c.failure->first == "entries";
        EXPECT_EQ(model().libraryRevision(), revision + (changed ? 1 : 0));
        // Only a change that landed asks for a fresh read of the installed games.
        EXPECT_EQ(services->count("scanEntries"), !c.failure ? 1 : 0);
    }
}

TEST_F(LauncherModelTest, OpenFilesShowsAnExistingDriveCAndOtherwiseNothing) {
    kw::test::TempDir folder("launcher-files");
    // Just this folder is created. The "missing" path of the second row stays absent on purpose.
    std::filesystem::create_directories(folder / "drive_c");
    struct Case {
        const char* name;
        std::filesystem::path driveC;
        std::optional<std::string> failure;
        std::vector<std::filesystem::path> opened;
        std::optional<std::string> error;
    };
    // A drive_c that does not exist yet is no failure: nothing opens and no error shows. In the
    // last row the folder does exist, so the refusal of the service alone keeps it from opening.
    const std::vector<Case> cases{
        {"drive_c exists", folder / "drive_c", std::nullopt, {folder / "drive_c"}, std::nullopt},
        {"no drive_c", folder / "missing" / "drive_c", std::nullopt, {}, std::nullopt},
        {"bottle refused", folder / "drive_c",
         std::string("A Windows environment cannot link to another environment."), {},
         std::string("A Windows environment cannot link to another environment.")},
    };
    // The folder is opened through the application's host, so the model needs an application here.
    model().application = &application(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fake and host are shared by all rows, so the opened folders and the failures of the row
        // before have to be removed by hand.
        host->openedFolders.clear();
        services->driveCFolder = c.driveC;
        services->failures.clear();
        if (c.failure) services->failures["driveC"] = *c.failure;
        model().setError(std::nullopt);
        model().openFiles(entryNamed(idA, 1));
        drain();
        EXPECT_EQ(host->openedFolders, c.opened);
        EXPECT_EQ(model().operation().error, c.error);
    }
}

TEST_F(LauncherModelTest, ChooseExecutableOpensTheSheetWithWhatWasFound) {
    struct Case {
        const char* name;
        std::vector<std::string> found;
        std::optional<std::string> failure;
        bool stopping;
        bool sheet;
    };
    // An empty result still opens the sheet, while a failed scan keeps it closed and shows the
    // error. The refused row ends with neither sheet nor error.
    const std::vector<Case> cases{
        {"two found", {"Program Files/Client/client.exe", "Games/game.exe"}, std::nullopt, false, true},
        {"none found: the sheet still opens", {}, std::nullopt, false, true},
        {"the scan fails", {}, std::string("The Windows environment could not be read."), false, false},
        {"a stop is pending: refused", {"Games/game.exe"}, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<FakeLauncherServices>();
        services->executables = c.found;
        if (c.failure) services->failures["discoverExecutables"] = *c.failure;
        model_.reset();
        // The pending stop belongs to idB, yet it also holds up the scan for idA.
        if (c.stopping) model().editOperation([](LauncherOperation& o) { o.stoppingIDs = {idB}; });
        model().chooseExecutable(entryNamed(idA, 1));
        EXPECT_EQ(model().sheets().editingEntry->id, idA);  // set at once, refused or not
        drain();
        EXPECT_EQ(model().sheets().showExecutable, c.sheet);
        EXPECT_EQ(model().sheets().candidates, c.sheet ? c.found : std::vector<std::string>{});
        EXPECT_EQ(model().operation().error, c.failure);
        EXPECT_FALSE(model().operation().busy);
        // The fake's call text includes the launcher's ID, so this also checks that the scan ran
        // for the right launcher.
        EXPECT_EQ(services->count("discoverExecutables:" + std::string(idA)), c.stopping ? 0 : 1);
    }
}

TEST_F(LauncherModelTest, SavesCloseTheirSheetsOnlyOnSuccess) {
    const std::string notOffered = "This Steam graphics route is unavailable.";
    const std::string inUse = "Stop this environment first. A launcher, installer or game is still running.";
    struct Case {
        const char* name;
        bool steam;
        std::optional<std::string> failure;
        std::string line;
    };
    // Each kind of save is run once with success and once with a failure. The progress line is the
    // same in both, because it appears before the outcome is known.
    const std::vector<Case> cases{
        {"launcher settings", false, std::nullopt, "Saving launcher settings\u2026"},
        {"launcher settings, environment in use", false, inUse, "Saving launcher settings\u2026"},
        {"Steam client, Automatic", true, std::nullopt, "Saving Steam settings\u2026"},
        {"Steam client, route not offered", true, notOffered, "Saving Steam settings\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<FakeLauncherServices>();
        if (c.failure) services->failures[c.steam ? "saveMainSteamGraphics" : "update"] = *c.failure;
        model_.reset();
        // All three sheets are open, also those the operation has no business with, so closing the
        // wrong one is noticed.
        model().editSheets([](LauncherSheets& s) {
            s.showExecutable = true;
            s.showSettings = true;
            s.showMainSteamSettings = true;
        });
        std::vector<std::string> lines;
        QObject::connect(&model(), &LauncherModel::operationChanged, [&] {
            if (lines.empty() || lines.back() != model().operation().progress) lines.push_back(model().operation().progress);
        });
        LauncherEntry edited = entryNamed(idA, 1);
        edited.name = "Renamed";
        if (c.steam) {
            model().saveMainSteamGraphics(std::nullopt);
        } else {
            model().save(edited);
        }
        drain();
        // The empty text at the end is the reset. It has to come after a failure too, or the
        // saving line would stay on screen.
        EXPECT_EQ(lines, (std::vector<std::string>{"Preparing\u2026", c.line, ""}));
        EXPECT_EQ(model().operation().error, c.failure);
        const bool closed = !c.failure;
        // Read as: still open unless this was a Steam save that succeeded. The two checks below
        // say the same for a launcher save, which closes both of its sheets.
        EXPECT_EQ(model().sheets().showMainSteamSettings, !(c.steam && closed));
        EXPECT_EQ(model().sheets().showExecutable, !(!c.steam && closed));
        EXPECT_EQ(model().sheets().showSettings, !(!c.steam && closed));
        if (c.steam) {
            // The sizes are asserted first, because front() on an empty list is undefined.
            ASSERT_EQ(services->savedGraphics.size(), closed ? 1u : 0u);
            if (closed) {
                EXPECT_EQ(services->savedGraphics.front(), std::nullopt);  // Automatic
            }
        } else {
            ASSERT_EQ(services->updated.size(), closed ? 1u : 0u);
            if (closed) {
                EXPECT_EQ(services->updated.front().name, "Renamed");
            }
        }
    }
}

TEST_F(LauncherModelTest, RunnerBasedEntryOperationsDoNothingWhileAStopIsPending) {
    // Operations that go through the runner and so inherit its refusal. One added later on the
    // same path can be covered with one more row.
    const std::vector<std::pair<const char*, std::function<void(LauncherModel&)>>> operations{
        {"retryLibrary", [](LauncherModel& m) { m.retryLibrary(); }},
        {"chooseExecutable", [](LauncherModel& m) { m.chooseExecutable(entryNamed(idA, 1)); }},
        {"save", [](LauncherModel& m) { m.save(entryNamed(idA, 1)); }},
        {"saveMainSteamGraphics", [](LauncherModel& m) { m.saveMainSteamGraphics(GraphicsStack::dxvk); }},
    };
    for (const auto& [name, run] : operations) {
        SCOPED_TRACE(name);
        services = std::make_shared<FakeLauncherServices>();
        model_.reset();
        model().editOperation([](LauncherOperation& o) {
            o.stoppingIDs = {idB};
            o.error = "Earlier failure.";
        });
        model().editSheets([](LauncherSheets& s) { s.showSettings = true; });
        run(model());
        drain();
        // No service call at all, not even a refresh, and the earlier error and the open sheet
        // stay as they were.
        EXPECT_TRUE(services->calls.empty());
        EXPECT_EQ(model().operation().error, std::optional<std::string>("Earlier failure."));
        EXPECT_TRUE(model().sheets().showSettings);
        EXPECT_FALSE(model().operation().busy);
    }
}

TEST_F(LauncherModelTest, RetryLibraryImportsThroughTheRunner) {
    services->importLines = {"Importing Epic\u2026"};
    services->importFailure = "The earlier library could not be read.";
    model().retryInstallation = LauncherModel::RetryInstallation{entryNamed(idA, 1), std::nullopt};
    model().retryLibrary();
    // Gone before the queues have run: any accepted operation that is no installation ends the
    // offer, the library import included.
    EXPECT_FALSE(model().retryInstallation);
    drain();
    EXPECT_EQ(services->count("importPreviousLibrary"), 1);
    EXPECT_EQ(model().operation().error, std::optional<std::string>("The earlier library could not be read."));
    // The import belongs to no single launcher, so its error has no owner.
    EXPECT_FALSE(model().operation().statusOwnerID);
}

// Where a game lives, on a real workspace: nothing that leads out of drive_c is ever answered.
TEST_F(LauncherModelTest, GameLocationStaysInsideDriveC) {
    kw::test::TempDir root("launcher-location");
    LauncherWorkspace::Configuration configuration;
    configuration.root = root.path();
    // The real workspace is used here, not the fake: the answers depend on links and folders that
    // have to exist on disk.
    const LauncherWorkspace workspace(configuration);
    const LauncherEntry entry = entryNamed(idA, 1);
    const std::filesystem::path driveC = workspace.bottle(entry).driveC();
    std::filesystem::create_directories(driveC / "Games" / "Real");
    std::filesystem::create_directories(root / "Outside");
    // Lies inside drive_c by its path but leads outside. A check that looked at the text of the
    // path without resolving the link would accept it.
    std::filesystem::create_directory_symlink(root / "Outside", driveC / "Games" / "Escape");
    // The counterpart: a link whose target stays inside is allowed, and the answer names the
    // target, Games/Real, not the link.
    std::filesystem::create_directory_symlink(driveC / "Games" / "Real", driveC / "Games" / "Inner");
    std::filesystem::create_directories(root / "Bottles" / "drive_c2");

    struct Case {
        const char* name;
        std::string executable;
        std::optional<std::string> installation;
        std::optional<std::filesystem::path> expected;
    };
    // game.exe is never created and is answered all the same, so the file need not exist. A
    // refused executable gives no answer even though a valid folder is known: there is no falling
    // back from a bad path to the folder. With no executable the folder decides, and drive_c
    // itself does not count as a game's folder.
    const std::vector<Case> cases{
        {"executable", "Games/Real/game.exe", std::nullopt, driveC / "Games/Real/game.exe"},
        {"refused executable, folder known", "../game.exe", std::string("Games/Real"), std::nullopt},
        {"not an .exe", "Games/Real/readme.txt", std::nullopt, std::nullopt},
        {"installation folder", "", std::string("Games/Real"), driveC / "Games/Real"},
        {"folder through a link inside", "", std::string("Games/Inner"), driveC / "Games/Real"},
        {"folder through a link out", "", std::string("Games/Escape"), std::nullopt},
        {"folder through ..", "", std::string("../../Outside"), std::nullopt},
        {"a sibling that starts alike", "", std::string("../drive_c2"), std::nullopt},
        {"empty folder: drive_c itself", "", std::string(""), std::nullopt},
        {"nothing known", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherGame game{"g", "Game", c.executable};
        // Set on its own because absent and empty are separate cases in the table, though neither
        // gives a location.
        game.installationDirectory = c.installation;
        EXPECT_EQ(launcherGameLocation(workspace, game, entry), c.expected);
    }

    // The model answers on the GUI thread with what the workspace gave.
    services->location = driveC / "Games/Real";
    // Two layers with two meanings: the outer one tells whether the callback has been called, the
    // inner one whether a location was found. A single optional could not tell "not yet" from
    // "none".
    std::optional<std::optional<std::filesystem::path>> answered;
    model().gameLocation(LauncherGame{"g", "Game", ""}, entry, [&](auto location) { answered = location; });
    // The answer must not come within the call, as the lookup touches the disk and is left to the
    // queues.
    EXPECT_FALSE(answered);
    drain();
    EXPECT_EQ(answered, std::optional<std::optional<std::filesystem::path>>(driveC / "Games/Real"));
}

}  // namespace
}  // namespace kw::app::test
