/*
 * Follows an uninstall session of the launcher model from the request through planning to removal,
 * refusal or cancelling, over fake services and a real application state. A request makes a
 * selection on the gui queue, the plan follows as queued work, and confirm and cancel act on the
 * open session. While the session is open the model is busy and the application's
 * isRemovingLauncher is set; both have to be released at its end. The services outlive a
 * model_.reset(), so the looping tests clear or restore what the previous turn left in them.
 */
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "LauncherManagement/LauncherModel.hpp"

namespace kw::app::test {
namespace {

constexpr char removedID[] = "9A3C5E70-1B2D-4F4A-8C6E-2D3F00000001";
constexpr char keptID[] = "9A3C5E70-1B2D-4F4A-8C6E-2D3F00000002";
// Compared word for word with the error the model shows, so the two texts have to change together.
constexpr char waitText[] = "Wait for the current launcher operation to finish, then try again.";

class LauncherUninstallTest : public AppStateFixture {
public:  // the case tables reach in
    // Two launchers, both recorded and installed: the first is the one removed, the second is
    // where the library's selection can move afterwards.
    LauncherUninstallTest() {
        LauncherEntry removed(removedID, "Old Games", LauncherKind::gog);
        removed.createdAt = 1;
        LauncherEntry kept(keptID, "Kept Games", LauncherKind::ea);
        kept.createdAt = 2;
        services->scan.entries = {removed, kept};
        services->installedIDs = {removedID, keptID};
        services->plan.name = "Old Games";
        services->plan.ownedPrefix = "/support/Bottles/old-games";
    }
    // A model that has read the library once, over an application whose Steam library has loaded.
    LauncherModel& model(bool steamInstalled = false) {
        // steamInstalled counts only in the call that builds the model; later calls ignore it. A
        // test that needs Steam installed must pass it in the first call after model_.reset().
        if (!model_) {
            launch->steamInstalled = steamInstalled;
            // The application state has to exist and have finished loading before the model is
            // given a pointer to it. No older model is left at this point, so none can keep a
            // pointer to a replaced state.
            make();
            drain();
            model_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, services, defaults});
            model_->application = state.get();
            model_->refresh();
            drain();
        }
        return *model_;
    }
    // Goes through model(), so calling it after model_.reset() builds a new model.
    const LauncherUninstallState& uninstall() { return model().uninstallState(); }
    // Reads the application's own flag, the sign that it has been told of the session. It does not
    // build anything, so model() must have been called first.
    bool removing() { return state->launch().isRemovingLauncher; }
    // A ready selection for calling prepareUninstall() directly, without a request. The same
    // launcher gives the same id each time, for example "selection-main" without a launcher, and
    // every launcher id gets the name and kind of the first one.
    LauncherUninstallSelection selectionOf(const std::optional<std::string>& id) {
        return {"selection-" + id.value_or("main"), id, id ? "Old Games" : "Steam",
                id ? LauncherKind::gog : LauncherKind::steam};
    }

    std::shared_ptr<FakeLauncherServices> services = std::make_shared<FakeLauncherServices>();
    std::unique_ptr<LauncherModel> model_;
};

// A request opens the session once the asking event has finished, with a selection of its own.
TEST_F(LauncherUninstallTest, RequestBuildsTheSelectionAndPlans) {
    struct Case {
        const char* name;
        // No id stands for the main Steam environment.
        std::optional<std::string> id;
        std::string selectionName;
        LauncherKind kind;
    };
    const std::vector<Case> cases{
        {"the main Steam environment", std::nullopt, "Steam", LauncherKind::steam},
        {"a launcher", std::string(removedID), "Old Games", LauncherKind::gog},
    };
    std::set<std::string> selectionIDs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().requestUninstall(c.id);
        EXPECT_FALSE(uninstall().uninstallSelection);  // not within the asking event
        // Runs the gui queue alone, so the session opens while its plan is still outstanding. A
        // drain() here would also finish the plan, and the preparing state could not be seen.
        gui.runReady();
        ASSERT_TRUE(uninstall().uninstallSelection);
        const LauncherUninstallSelection selection = *uninstall().uninstallSelection;
        EXPECT_EQ(selection.launcherID, c.id);
        EXPECT_EQ(selection.name, c.selectionName);
        EXPECT_EQ(selection.kind, c.kind);
        selectionIDs.insert(selection.id);
        EXPECT_TRUE(uninstall().preparingUninstall);
        EXPECT_TRUE(model().operation().busy);
        EXPECT_TRUE(model().uninstallSessionActive());
        EXPECT_TRUE(removing());
        drain();
        // Earlier rows leave their ids in the shared services, so the last one is this row's.
        EXPECT_EQ(services->plannedIDs.back(), c.id);
        ASSERT_TRUE(uninstall().uninstallPlan);
        EXPECT_EQ(uninstall().uninstallPlan->launcherID, c.id);
        EXPECT_FALSE(uninstall().preparingUninstall);
        EXPECT_FALSE(uninstall().uninstallError);
        // Ends the session with its plan ready. The next row depends on it, because a request
        // during an open session is ignored.
        model().cancelUninstall();
        EXPECT_FALSE(uninstall().uninstallSelection);
        EXPECT_FALSE(uninstall().uninstallPlan);
        EXPECT_FALSE(model().operation().busy);
        EXPECT_FALSE(model().uninstallSessionActive());
        EXPECT_FALSE(removing());
    }
    // Two requests must give two different selection ids.
    EXPECT_EQ(selectionIDs.size(), 2u);
}

// Every row puts the model into a state that refuses a request, then checks that no selection,
// parked request, plan or flag in the application comes of it.
TEST_F(LauncherUninstallTest, RequestsThatAreIgnored) {
    struct Case {
        const char* name;
        std::function<void(LauncherModel&)> arrange;
        bool preparationRefusedToo;  // the prompts' direct call refuses the same way
    };
    const std::vector<Case> cases{
        {"busy", [](LauncherModel& m) { m.editOperation([](LauncherOperation& o) { o.busy = true; }); }, true},
        {"a launcher stopping",
         [](LauncherModel& m) { m.editOperation([](LauncherOperation& o) { o.stoppingIDs = {keptID}; }); }, true},
        {"a launcher without a record",
         [](LauncherModel& m) { m.editLibraryForTesting([](LauncherLibrary& l) { l.entries.clear(); }); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model drops the previous row's busy flag, stopping id or emptied library, while
        // the planned ids live in the services and are cleared separately.
        model_.reset();
        services->plannedIDs.clear();
        c.arrange(model());
        // Taken after arrange(), which may itself change the library, so a difference later could
        // come only from the refused calls.
        const int revision = model().libraryRevision();
        model().requestUninstall(std::string(removedID));
        if (c.preparationRefusedToo) model().prepareUninstall(selectionOf(removedID));
        drain();
        EXPECT_FALSE(uninstall().uninstallSelection);
        EXPECT_FALSE(model().pendingUninstall);
        EXPECT_FALSE(model().uninstallSessionActive());
        EXPECT_EQ(model().libraryRevision(), revision);
        EXPECT_TRUE(services->plannedIDs.empty());
        EXPECT_FALSE(removing());
    }
    // A second request while a session is open changes nothing.
    model_.reset();
    // Drained first, so the session is open with its plan made when the second request arrives.
    model().requestUninstall(std::string(removedID));
    drain();
    const std::string first = uninstall().uninstallSelection->id;
    model().requestUninstall(std::string(keptID));
    model().prepareUninstall(selectionOf(keptID));
    drain();
    EXPECT_EQ(uninstall().uninstallSelection->id, first);
    // One planned id proves that neither the request nor the direct call for the other launcher
    // reached the planner.
    EXPECT_EQ(services->plannedIDs, std::vector<std::optional<std::string>>{std::string(removedID)});
}

// An open session keeps every stop out: nothing is stopped, no token or pending start is touched.
TEST_F(LauncherUninstallTest, OpenSessionRefusesStops) {
    model().prepareUninstall(selectionOf(removedID));
    drain();
    ASSERT_TRUE(model().uninstallSessionActive());
    const auto token = std::make_shared<LauncherInstallCancellation>();
    // The token belongs to the very launcher being stopped, so it staying uncancelled is due to
    // the open session and not to a different id.
    model().commandCancellation = LauncherModel::Token{removedID, token};
    model().stop(services->scan.entries[0]);
    drain();
    EXPECT_EQ(services->count(std::string("stop:") + removedID), 0);
    EXPECT_TRUE(model().operation().stoppingIDs.empty());
    EXPECT_FALSE(token->isCancelled());
}

// From inside "Manage launcher" the request waits until that sheet has gone.
TEST_F(LauncherUninstallTest, RequestFromTheManageSheetIsParked) {
    // With the detail sheet open, the request closes that sheet and leaves its selection in
    // pendingUninstall instead of opening a session.
    model().editSheets([](LauncherSheets& sheets) { sheets.showDetail = true; });
    model().requestUninstall(std::string(removedID));
    drain();
    EXPECT_FALSE(model().sheets().showDetail);
    EXPECT_FALSE(uninstall().uninstallSelection);
    ASSERT_TRUE(model().pendingUninstall);
    EXPECT_EQ(model().pendingUninstall->launcherID, std::optional<std::string>(removedID));
    // A parked request is not a session yet, so it must not hold the model.
    EXPECT_FALSE(model().operation().busy);
    // The prompts take it out once the sheet is dismissed.
    const LauncherUninstallSelection parked = *model().pendingUninstall;
    // Does the prompts' step by hand. The selection was copied above because reset() destroys the
    // parked one.
    model().pendingUninstall.reset();
    model().prepareUninstall(parked);
    drain();
    // Compares the whole selection, so the session carries on with the parked id and does not make
    // a new one.
    EXPECT_EQ(uninstall().uninstallSelection, parked);
    EXPECT_TRUE(uninstall().uninstallPlan);
}

// While the application itself starts, installs or stops something, the sheet opens with the
// wait message and no plan; closing it lets everything go again.
TEST_F(LauncherUninstallTest, ApplicationBusyRefusesUntilTheSheetCloses) {
    // Each row starts some work of the application and leaves it unfinished, with an ASSERT that
    // the flag in question is really on. Such an ASSERT leaves only the row's function, not the
    // test.
    const std::vector<std::pair<const char*, std::function<void(AppState&)>>> flags{
        {"Steam launching",
         [](AppState& s) {
             s.launchSteam();
             ASSERT_TRUE(s.launch().isLaunching);
         }},
        {"setup installing",
         [](AppState& s) {
             s.runSetup();
             ASSERT_TRUE(s.setup().isInstalling);
         }},
        {"Steam stopping",
         [this](AppState& s) {
             launch->clientRunning = true;
             s.stopSteam();
             ASSERT_TRUE(s.steam().isStoppingSteam);
         }},
        {"Epic installing",
         [](AppState& s) {
             s.installEpic();
             ASSERT_TRUE(s.epic().isInstallingEpic);
         }},
        {"Epic launching",
         [this](AppState& s) {
             s.installEpic();  // the installation goes on to start the launcher
             // One run of each queue in place of drain(): the worker does the installation, the
             // gui takes its result and begins the start, and the flag is still on when the row
             // returns.
             worker.runReady();
             gui.runReady();
             ASSERT_TRUE(s.epic().isLaunchingEpic);
         }},
    };
    for (const auto& [name, hold] : flags) {
        SCOPED_TRACE(name);
        model_.reset();
        services->plannedIDs.clear();
        // Called for its effect: it makes the application state that the next line dereferences.
        model();
        hold(*state);
        // Follows hold() without a drain(), which could let the application's work finish and the
        // flag go off.
        model().prepareUninstall(selectionOf(removedID));
        EXPECT_EQ(uninstall().uninstallError, std::optional<std::string>(waitText));
        EXPECT_FALSE(uninstall().preparingUninstall);
        EXPECT_TRUE(uninstall().uninstallSelection);
        EXPECT_TRUE(model().operation().busy);
        EXPECT_TRUE(removing());
        // Running the queued work does not turn the refused session into a planned one; it keeps
        // its message until closed.
        drain();
        EXPECT_TRUE(services->plannedIDs.empty());
        EXPECT_FALSE(uninstall().uninstallPlan);
        // The session is open but has an error and no plan, so confirming must not remove
        // anything.
        model().confirmUninstall();
        drain();
        EXPECT_TRUE(services->removed.empty());
        model().cancelUninstall();
        EXPECT_FALSE(model().operation().busy);
        EXPECT_FALSE(removing());
        EXPECT_FALSE(uninstall().uninstallSelection);
    }
}

// Closing the sheet while the plan is worked out drops that plan when it lands; a new request
// gets its own.
TEST_F(LauncherUninstallTest, PlanArrivingAfterCancelIsDropped) {
    // Cancelled before any queued work runs, so the plan is still on its way when the session has
    // gone.
    model().prepareUninstall(selectionOf(removedID));
    model().cancelUninstall();
    EXPECT_FALSE(model().operation().busy);
    drain();  // the first plan lands now
    EXPECT_FALSE(uninstall().uninstallPlan);
    EXPECT_FALSE(uninstall().uninstallSelection);
    EXPECT_FALSE(model().operation().busy);

    // Changed after the first plan has landed, so this name can come only from the second
    // planning.
    services->plan.name = "Fresh plan";
    LauncherUninstallSelection again = selectionOf(removedID);
    // selectionOf() would repeat the first id, while a new request brings an id of its own.
    again.id = "selection-again";
    model().prepareUninstall(again);
    drain();
    ASSERT_TRUE(uninstall().uninstallPlan);
    EXPECT_EQ(uninstall().uninstallPlan->name, "Fresh plan");
    // Both plannings ran: cancelling drops the result and does not take back the work.
    EXPECT_EQ(services->plannedIDs.size(), 2u);
}

// A session replaced before its plan lands never shows that plan, not even for a moment.
TEST_F(LauncherUninstallTest, PlanOfAReplacedSessionIsNeverShown) {
    // Records the launcher of the plan at each change signal, because a stale plan shown briefly
    // would be gone by the final check.
    std::vector<std::optional<std::string>> shownPlans;
    QObject::connect(&model(), &LauncherModel::uninstallChanged, [&] {
        if (uninstall().uninstallPlan) shownPlans.push_back(uninstall().uninstallPlan->launcherID);
    });
    // The two sessions are for different targets, so a plan from the first would show up as an
    // entry without an id.
    model().prepareUninstall(selectionOf(std::nullopt));  // the main Steam environment
    model().cancelUninstall();
    model().prepareUninstall(selectionOf(removedID));
    drain();
    EXPECT_EQ(services->plannedIDs.size(), 2u);
    // Repeats are not filtered out, so the plan of the second session must also be signalled
    // exactly once.
    EXPECT_EQ(shownPlans, std::vector<std::optional<std::string>>{std::string(removedID)});
}

TEST_F(LauncherUninstallTest, PlanningFailureBlocksConfirm) {
    // The planner's failure text becomes the session's error, and without a plan a confirm has
    // nothing to act on.
    services->failures["planUninstall"] = "Stop this environment before uninstalling it.";
    model().prepareUninstall(selectionOf(removedID));
    drain();
    EXPECT_EQ(uninstall().uninstallError, std::optional<std::string>("Stop this environment before uninstalling it."));
    EXPECT_FALSE(uninstall().uninstallPlan);
    model().confirmUninstall();
    drain();
    EXPECT_TRUE(services->removed.empty());
    // The failed session stays open and goes on holding the model until the sheet is closed.
    EXPECT_TRUE(model().operation().busy);
}

// Confirm acts only on a shown plan without error, once.
TEST_F(LauncherUninstallTest, ConfirmIsIgnoredWithoutAReadyPlan) {
    // No session at all.
    model().confirmUninstall();
    // While planning.
    model().prepareUninstall(selectionOf(removedID));
    // A confirm during planning is dropped and not remembered: the plan is ready after drain(),
    // yet nothing has been removed.
    model().confirmUninstall();
    drain();
    EXPECT_TRUE(services->removed.empty());
    // While removing: a second confirm and a close are both ignored.
    services->onUninstall = [this] { services->installedIDs.erase(removedID); };
    // Returns with the removal still queued, so the next calls meet a session that is
    // uninstalling.
    model().confirmUninstall();
    EXPECT_TRUE(uninstall().uninstalling);
    model().confirmUninstall();
    // Closing is refused here because the removal can no longer be called off; the session and the
    // busy flag both stay.
    model().cancelUninstall();
    EXPECT_TRUE(uninstall().uninstallSelection);
    EXPECT_TRUE(model().operation().busy);
    drain();
    EXPECT_EQ(services->removed.size(), 1u);
}

// After a removal the record stays listed but not installed, the library's selection moves off
// it and no session state is left; the application is told and let go.
TEST_F(LauncherUninstallTest, SuccessfulRemovalMovesTheSelection) {
    for (const bool steamInstalled : {false, true}) {
        SCOPED_TRACE(steamInstalled ? "Steam installed" : "no Steam");
        model_.reset();
        // The previous turn's hook erased the removed id, so both launchers are marked installed
        // again.
        services->installedIDs = {removedID, keptID};
        services->removed.clear();
        // The first model() call after the reset, so this is where steamInstalled takes effect.
        // The selection starts on the launcher about to go.
        model(steamInstalled).setLibrarySelection(removedID);
        // A retry for the same launcher, which must not outlive its removal.
        model().retryInstallation = LauncherModel::RetryInstallation{services->scan.entries[0], std::nullopt};
        // Stands in for the effect of a real removal, so the next read finds the launcher no
        // longer installed.
        services->onUninstall = [this] { services->installedIDs.erase(removedID); };
        model().requestUninstall(std::string(removedID));
        drain();
        model().confirmUninstall();
        drain();
        ASSERT_EQ(services->removed.size(), 1u);
        EXPECT_EQ(services->removed[0].launcherID, std::optional<std::string>(removedID));
        EXPECT_EQ(model().library().entries.size(), 2u);
        EXPECT_FALSE(model().library().installedIDs.contains(removedID));
        // With Steam installed the selection falls to "steam"; without it, to the launcher that is
        // still installed.
        EXPECT_EQ(model().library().librarySelection, steamInstalled ? std::string("steam") : std::string(keptID));
        // The new selection is also stored in the preferences, not just held in the model.
        EXPECT_EQ(defaults->string(StringPreferenceKey{"library.selectedLauncher"}),
                  model().library().librarySelection);
        EXPECT_FALSE(model().retryInstallation);
        EXPECT_FALSE(model().operation().busy);
        EXPECT_FALSE(model().uninstallSessionActive());
        EXPECT_FALSE(uninstall().uninstallSelection);
        EXPECT_FALSE(uninstall().uninstallPlan);
        EXPECT_FALSE(uninstall().uninstalling);
        EXPECT_FALSE(uninstall().uninstallError);
        EXPECT_FALSE(removing());
    }
}

// A failed removal keeps the session and its error until the sheet is closed.
TEST_F(LauncherUninstallTest, FailedRemovalKeepsTheSession) {
    services->failures["uninstall"] = "The environment changed since the plan was made.";
    model().setLibrarySelection(removedID);
    // The same retry and selection as in the successful case, here to show that a failure leaves
    // both alone.
    model().retryInstallation = LauncherModel::RetryInstallation{services->scan.entries[0], std::nullopt};
    model().requestUninstall(std::string(removedID));
    drain();
    model().confirmUninstall();
    drain();
    EXPECT_EQ(uninstall().uninstallError,
              std::optional<std::string>("The environment changed since the plan was made."));
    EXPECT_FALSE(uninstall().uninstalling);
    // The plan stays beside the error, so it is the error alone that stands against another
    // confirm.
    EXPECT_TRUE(uninstall().uninstallPlan);
    EXPECT_TRUE(model().operation().busy);
    EXPECT_TRUE(removing());
    EXPECT_TRUE(model().retryInstallation);
    EXPECT_EQ(model().library().librarySelection, removedID);
    model().confirmUninstall();  // the error blocks a retry from the same sheet
    drain();
    // Closing works again because the removal has ended; while it ran, the same call would have
    // been ignored.
    model().cancelUninstall();
    EXPECT_FALSE(model().operation().busy);
    EXPECT_FALSE(removing());
    EXPECT_FALSE(uninstall().uninstallSelection);
}

}  // namespace
}  // namespace kw::app::test
