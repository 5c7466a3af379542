#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "Foundation/CancellationError.hpp"
#include "Foundation/ShellRunner.hpp"
#include "LauncherManagement/LauncherModel.hpp"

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

LauncherEntry entryNamed(const std::string& id, double createdAt) {
    LauncherEntry entry(id, "Launcher " + id.substr(id.size() - 1), LauncherKind::custom);
    entry.createdAt = createdAt;
    return entry;
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class LauncherModelTest : public AppStateFixture {
protected:
    LauncherModel& model() {
        if (!model_) model_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, services, defaults});
        return *model_;
    }
    // An application state whose Steam library has loaded, Steam installed or not.
    AppState& application(bool steamInstalled) {
        launch->steamInstalled = steamInstalled;
        AppState& made = make();
        drain();
        EXPECT_TRUE(made.steam().hasLoadedSteamLibrary);
        EXPECT_EQ(made.steam().isSteamInstalled, steamInstalled);
        return made;
    }
    std::string stored() { return defaults->string(selectionKey).value_or("<none>"); }

    std::shared_ptr<FakeLauncherServices> services = std::make_shared<FakeLauncherServices>();
    std::unique_ptr<LauncherModel> model_;
};

// The stored selection is taken as it is and corrected only once everything has loaded.
TEST_F(LauncherModelTest, StoredSelectionIsKeptUntilTheLibrariesHaveLoaded) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool steamInstalled;
        std::vector<std::string> installed;
        std::string atCreation;
        std::string afterLoad;
    };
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
            defaults->setString(selectionKey, *c.stored);
        } else {
            defaults->remove(selectionKey.name);
        }
        services = std::make_shared<FakeLauncherServices>();
        services->scan.entries = {entryNamed(idA, 1), entryNamed(idB, 2)};
        services->installedIDs = {c.installed.begin(), c.installed.end()};
        model_.reset();
        EXPECT_EQ(model().library().librarySelection, c.atCreation);
        model().application = &application(c.steamInstalled);
        model().normalizeLibrarySelection();  // nothing has loaded: no change
        EXPECT_EQ(model().library().librarySelection, c.atCreation);
        // No observer sees the loaded library with the selection not yet corrected.
        std::vector<std::string> seenLoaded;
        QObject::connect(&model(), &LauncherModel::libraryChanged, [&] {
            if (model().library().hasLoaded) seenLoaded.push_back(model().library().librarySelection);
        });
        model().refresh();
        drain();
        EXPECT_EQ(model().library().librarySelection, c.afterLoad);
        EXPECT_EQ(seenLoaded, std::vector<std::string>(seenLoaded.size(), c.afterLoad));
        if (c.afterLoad != c.atCreation) {
            EXPECT_EQ(stored(), c.afterLoad);
        }
    }
}

// Every assignment is written, also a repeated one and the empty text.
TEST_F(LauncherModelTest, EveryAssignmentOfTheSelectionIsWritten) {
    model().setLibrarySelection(idA);
    defaults->setString(selectionKey, "elsewhere");
    model().setLibrarySelection(idA);
    EXPECT_EQ(stored(), idA);
    model().setLibrarySelection("");
    EXPECT_EQ(stored(), "");
}

TEST_F(LauncherModelTest, DerivedListsAndIdentities) {
    model().editLibraryForTesting([](LauncherLibrary& library) {
        library.installedIDs = {idA, idB};
        library.selectedID = idA;
    });
    EXPECT_TRUE(model().library().installedEntries().empty());
    EXPECT_FALSE(model().library().selected());
    model().editLibraryForTesting([](LauncherLibrary& library) {
        library.entries = {entryNamed(idB, 1), entryNamed(idC, 2), entryNamed(idA, 3)};
    });
    const auto installed = model().library().installedEntries();
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].id, idB);
    EXPECT_EQ(installed[1].id, idA);
    EXPECT_EQ(model().library().selected()->id, idA);

    LauncherGame game{idC, "Game", "Games/game.exe"};
    const LauncherGameSettings inA{{game, entryNamed(idA, 1)}};
    const LauncherGameSettings inB{{game, entryNamed(idB, 1)}};
    EXPECT_NE(inA.identity(), inB.identity());
    EXPECT_EQ(inA.identity(), std::string(idA) + ":" + idC);
    EXPECT_EQ((LauncherGameRestart{{game, entryNamed(idA, 1)}}.identity()),
              (LauncherGameRestart{{game, entryNamed(idB, 1)}}.identity()));

    LauncherInstallCancellation token;
    token.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
}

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
        services->started = true;
        auto pending = pendingStart(idA, "Ash \"Game\"");
        model().editOperation([&](LauncherOperation& o) {
            o.statusOwnerID = idA;
            o.error = pending.warning->what();
        });
        model().pendingGameStart = pending;
        model().refresh();
        c.meanwhile(model(), pending);
        drain();
        if (c.confirmed) {
            EXPECT_EQ(model().operation().notice, std::optional<std::string>("Ash \"Game\" started."));
            EXPECT_FALSE(model().operation().error);
            EXPECT_FALSE(model().pendingGameStart);
        } else {
            EXPECT_FALSE(model().operation().notice);
        }
    }
}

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
             s.runtime = true;
             s.bottleActive = true;
         },
         true, true, std::nullopt, true},
        {"an entry running",
         [](FakeLauncherServices& s) {
             s.runtime = true;
             s.scan.entries = {entryNamed(idA, 1)};
             s.runningIDs = {idA};
         },
         true, true, std::nullopt, false},
        {"a failing running check",
         [](FakeLauncherServices& s) {
             s.runtime = true;
             s.scan.entries = {entryNamed(idA, 1), entryNamed(idB, 2)};
             s.failingRunningIDs = {idA};
         },
         true, true, std::nullopt, false},
        {"a record that cannot be read",
         [](FakeLauncherServices& s) {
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
    ASSERT_EQ(library.entries.size(), 3u);
    EXPECT_EQ(library.entries[1].id, idB);
    EXPECT_EQ(library.installedIDs, (std::set<std::string>{idB}));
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
    model().selectAfterInstallation = idA;
    model().refresh();
    drain();
    EXPECT_EQ(model().library().librarySelection, "steam");
    EXPECT_EQ(model().selectAfterInstallation, std::optional<std::string>(idA));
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
    for (int i = 0; i < 10; ++i) model().refresh([&] { ++done; });
    EXPECT_TRUE(model().library().libraryRefreshing);
    drain();
    EXPECT_EQ(services->count("scanEntries"), 2);
    EXPECT_EQ(done, 11);
    EXPECT_FALSE(model().library().libraryRefreshing);
}

TEST_F(LauncherModelTest, ReadOvertakenByAnOperationIsDroppedAndItsCallerWaits) {
    services->scan.entries = {entryNamed(idA, 1)};
    bool done = false;
    model().refresh([&] { done = true; });
    model().perform(std::nullopt, false, {}, {}, [](LauncherServices&, const LauncherModel::Progress&) {
        return std::optional<RunningProcess>();
    });
    worker.runReady();  // the read that began before the operation
    gui.runReady();     // its answer arrives after the operation started
    EXPECT_FALSE(model().library().hasLoaded);
    EXPECT_FALSE(done);
    drain();
    EXPECT_TRUE(done);
    EXPECT_TRUE(model().library().hasLoaded);
    EXPECT_GE(services->count("scanEntries"), 2);
    EXPECT_FALSE(model().operation().busy);
}

TEST_F(LauncherModelTest, BootstrapShowsItsLinesBeforeTheResetAndRunsOnce) {
    services->importLines = {"Adopting the Epic installation\u2026", "Importing launchers\u2026"};
    std::vector<std::pair<bool, std::string>> seen;
    QObject::connect(&model(), &LauncherModel::operationChanged, [&] {
        seen.emplace_back(model().operation().busy, model().operation().progress);
    });
    auto polling = model().poll();
    EXPECT_TRUE(model().operation().busy);
    drain();
    const std::vector<std::pair<bool, std::string>> expected{
        {true, ""}, {true, "Adopting the Epic installation\u2026"}, {true, "Importing launchers\u2026"}, {false, ""}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(model().library().hasLoaded);

    auto second = model().poll();
    drain();
    EXPECT_EQ(services->count("importPreviousLibrary"), 1);
    polling->cancel();
    second->cancel();
}

TEST_F(LauncherModelTest, FailedBootstrapShowsItsErrorAndPollingGoesOn) {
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
    advance(3.0);
    EXPECT_EQ(services->count("scanEntries"), 2);
    EXPECT_FALSE(polling->hasEnded());
    polling->cancel();
    EXPECT_TRUE(polling->hasEnded());
    advance(10.0);
    EXPECT_EQ(services->count("scanEntries"), 2);

    // Cancelled while a read is under way: the loop ends, the read still lands.
    model_.reset();
    services->scan.entries = {entryNamed(idA, 1)};
    polling = model().poll();
    gui.runReady();
    worker.runReady();  // the import
    gui.runReady();     // its end starts the first read
    ASSERT_EQ(worker.readyCount(), 1u);
    polling->cancel();
    drain();
    EXPECT_TRUE(polling->hasEnded());
    EXPECT_EQ(model().library().entries.size(), 1u);
    advance(10.0);
    EXPECT_EQ(services->count("scanEntries"), 3);
}

// --- The operation runner -----------------------------------------------------------------

TEST_F(LauncherModelTest, RunnerRefusesWhileBusyOrAnyStopAndNeverCompletes) {
    const std::vector<std::pair<const char*, std::function<void(LauncherOperation&)>>> holds{
        {"busy", [](LauncherOperation& o) { o.busy = true; }},
        {"another launcher stopping", [](LauncherOperation& o) { o.stoppingIDs = {idB}; }},
    };
    for (const auto& [name, hold] : holds) {
        SCOPED_TRACE(name);
        model_.reset();
        model().editOperation([&](LauncherOperation& o) {
            hold(o);
            o.error = "Earlier failure.";
            o.progress = "Earlier line";
        });
        model().retryInstallation = LauncherModel::RetryInstallation{entryNamed(idA, 1), std::nullopt};
        const LauncherOperation before = model().operation();
        const int revision = model().libraryRevision();
        bool completed = false;
        bool ran = false;
        model().perform(idA, false, {}, [&](std::exception_ptr) { completed = true; },
                        [&](LauncherServices&, const LauncherModel::Progress&) {
                            ran = true;
                            return std::optional<RunningProcess>();
                        });
        drain();
        EXPECT_FALSE(completed);
        EXPECT_FALSE(ran);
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
    model().editOperation([](LauncherOperation& o) { o.notice = "Old notice."; });
    QObject::connect(&model(), &LauncherModel::operationChanged,
            [&] { seen.emplace_back(model().operation().busy, model().operation().progress); });
    model().perform(idA, false, {}, [&](std::exception_ptr failure) {
        completed = true;
        outcome = failure;
        EXPECT_FALSE(model().operation().busy);
    },
                    [](LauncherServices&, const LauncherModel::Progress& progress) {
                        progress("Starting the launcher\u2026");
                        progress("Waiting for the window\u2026");
                        return std::optional<RunningProcess>();
                    });
    EXPECT_EQ(model().operation().progress, "Preparing\u2026");
    EXPECT_EQ(model().operation().operationID, std::optional<std::string>(idA));
    EXPECT_FALSE(model().operation().notice);
    drain();
    ASSERT_TRUE(completed);
    EXPECT_FALSE(outcome);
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
                            return std::optional<RunningProcess>();
                        });
        EXPECT_FALSE(model().pendingGameStart);  // the start clears the earlier warning
        drain();
        EXPECT_EQ(ran, !c.failInPreflight);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(model().operation().notice, c.notice);
        EXPECT_EQ(model().operation().error, c.error);
        EXPECT_EQ(model().operation().statusOwnerID, c.id);
        EXPECT_FALSE(model().operation().busy);
        EXPECT_EQ(model().retryInstallation.has_value(), c.retryKept);
        bool wasCancellation = false;
        try {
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
        return std::optional<RunningProcess>(
            ShellRunner::spawn("/bin/sh", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done", gate.string()}));
    });
    drain();
    EXPECT_EQ(model().processCount(), 1u);
    std::ofstream(gate).put('x');
    for (int i = 0; i < 400 && model().processCount() == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        model().refresh();
        drain();
    }
    EXPECT_EQ(model().processCount(), 0u);
}

}  // namespace
}  // namespace kw::app::test
