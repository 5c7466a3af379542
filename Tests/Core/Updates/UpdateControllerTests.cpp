/*
 * Steps the update controller through its states with a hand-run executor and scripted updater and
 * engine sides. A test sets up the fakes, calls make() to build the controller and start() to
 * report safety, recovery and setup, then releases the remaining work with settle(). Between these
 * steps it compares the engine phase, the status sentence and the order of calls the fakes logged.
 * The fakes belong to the fixture, so a test that builds several controllers in a loop must reset
 * what the earlier ones left.
 */
#include "UpdateControllerFakes.hpp"
#include "UpdateTestSupport.hpp"

#include "Platform/Bundle.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

using namespace kw;
using namespace kw::test;
using Phase = UpdateController::EnginePhase;
using Property = UpdateController::Property;

namespace {

// The status sentences tell which gate holds updates back: recovery, then setup, then the engine
// probe. The last one is shown when none does.
const std::string recoveryText = "Checking the installed compatibility engine before updating.";
const std::string setupText = "Automatic updates will start after one-time setup finishes.";
const std::string engineText = "Automatic updates are waiting for the compatibility engine to be ready.";
const std::string activeText = "Automatic signed updates are active.";

// Owns what a controller is built from, so a test can change the info dictionary, the defaults or
// the fakes before make(). The folder is declared ahead of the defaults, which are stored inside
// it.
class UpdateControllerTest : public ::testing::Test {
protected:
    TempDir folder{"update-controller"};
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeEngineService> engine = std::make_shared<FakeEngineService>();
    std::shared_ptr<FakeAppUpdater::Script> updater = std::make_shared<FakeAppUpdater::Script>();
    UserDefaults defaults{"org.halvorn.tests", folder / "defaults"};
    ManifestSigner signer;
    platform::InfoDictionary info = withEngineAddresses(validUpdateInfo(anyPublicKey));
    bool motionLab = false;
    int updatersMade = 0;
    std::vector<Property> changes;
    // The phase at the moment of every reported change; reading the controller at the end would
    // show just the last one.
    std::vector<Phase> phases;

    static platform::InfoDictionary withEngineAddresses(platform::InfoDictionary info) {
        info["HalvornEngineManifestURL"] = std::string("https://updates.example/engine.json");
        info["HalvornEngineSignatureURL"] = std::string("https://updates.example/engine.sig");
        return info;
    }

    // Builds a controller from the fixture's present values; later edits of `info` or `motionLab`
    // do not go through here again.
    std::unique_ptr<UpdateController> make() {
        const auto bundle = platform::Bundle::open(folder.path())->withInfoDictionary(info);
        UpdateController::Dependencies dependencies{executor, engine, defaults,
                                                    [this](AppUpdaterDelegate& delegate) -> std::unique_ptr<AppUpdater> {
                                                        ++updatersMade;
                                                        return std::make_unique<FakeAppUpdater>(updater, delegate);
                                                    },
                                                    motionLab};
        auto controller = std::make_unique<UpdateController>(bundle, std::move(dependencies));
        // Its first look at the previous engine, answered in the background before the test begins.
        executor->runBackground();
        executor->drainMain();
        // The handler needs a pointer that stays good after the unique_ptr is returned; moving the
        // owner does not move the controller itself.
        UpdateController* raw = controller.get();
        // Set after the first background answer, so `changes` and `phases` start with what the
        // test causes and not with what construction published.
        controller->setChangeHandler([this, raw](Property property) {
            changes.push_back(property);
            if (property == Property::enginePhase) phases.push_back(raw->enginePhase());
        });
        return controller;
    }

    // The shell's start: safety, recovery awaited, then the setup state; the probe answers.
    void start(UpdateController& controller, bool safe = true) {
        controller.updateApplicationActivity(safe);
        controller.recoverLocalEngineState({});
        executor->runBackground();
        executor->drainMain();
        controller.updateSetupState(true, false);
        executor->runBackground(); // the probe
        executor->drainMain();
    }

    // Drops the manifest or message a phase carries, so that sequences compare by kind alone.
    static std::vector<Phase::Kind> kinds(const std::vector<Phase>& phases) {
        std::vector<Phase::Kind> out;
        for (const auto& phase : phases) out.push_back(phase.kind);
        return out;
    }
};

} // namespace

// Follows one start through its gates: recovery, setup, probe, updater, engine check. Each step is
// released separately to show that the updater does not start before the probe has answered.
TEST_F(UpdateControllerTest, StartUpStartsTheUpdaterOnceTheProbeSeesTheEngine) {
    auto controller = make();
    EXPECT_TRUE(controller->appUpdatesConfigured());
    EXPECT_TRUE(controller->engineUpdatesConfigured());
    EXPECT_EQ(controller->appUpdateStatusDetail(), activeText);
    EXPECT_EQ(controller->engineManager()->currentAppBuild, 42);
    EXPECT_EQ(controller->engineManager()->publicKey, anyPublicKey);
    // The fake updater says it can check, so this refusal is the controller's own: the updater has
    // not been started yet.
    EXPECT_FALSE(controller->canCheckForAppUpdates());

    controller->updateApplicationActivity(true);
    controller->recoverLocalEngineState({});
    executor->runBackground();
    executor->drainMain();
    controller->updateSetupState(true, false);
    // Until the probe answers, updates never start.
    EXPECT_EQ(controller->appUpdateStatusDetail(), engineText);
    EXPECT_TRUE(updater->calls.empty());
    // The probe is queued at utility priority, below the user-initiated priority an install asked
    // for by the user gets.
    ASSERT_EQ(executor->background.size(), 1u);
    EXPECT_EQ(executor->background.front().priority, UpdateExecutor::Priority::utility);
    executor->runBackground();
    executor->drainMain();
    EXPECT_EQ(updater->calls, std::vector<std::string>{"start"});
    EXPECT_EQ(controller->appUpdateStatusDetail(), activeText);
    EXPECT_TRUE(controller->canCheckForAppUpdates());
    // The phase changes as soon as the updater has started, while the check itself is still
    // waiting in the background queue.
    EXPECT_EQ(controller->enginePhase(), Phase::checking());

    // The start-up check: recovery, then the check; nothing newer.
    executor->settle();
    // The first "recover" comes from recoverLocalEngineState(), the second from the start-up
    // check, which recovers again before it asks for a manifest.
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"recover", "recover", "check"}));
    EXPECT_EQ(controller->enginePhase(), Phase::current());
    EXPECT_EQ(controller->enginePhase().message(), "The compatibility engine is up to date.");

    // A later report that permits again starts nothing twice.
    controller->updateSetupState(true, false);
    executor->settle();
    EXPECT_EQ(updater->calls, std::vector<std::string>{"start"});
    EXPECT_EQ(engine->calls.size(), 3u);

    controller->checkForAppUpdates();
    EXPECT_EQ(updater->calls, (std::vector<std::string>{"start", "check"}));
    // The updater's own property going false disables the command.
    updater->observer(false);
    EXPECT_FALSE(controller->canCheckForAppUpdates());
    controller->checkForAppUpdates();
    EXPECT_EQ(updater->calls.size(), 2u);
}

// A probe's answer counts just while the report that started it is the latest one. Both ways of
// becoming stale are tried: a report that needs no probe, and one that starts another.
TEST_F(UpdateControllerTest, AStaleProbeAppliesNothing) {
    auto controller = make();
    controller->recoverLocalEngineState({});
    executor->settle();
    controller->updateSetupState(true, false); // probe 1
    controller->updateSetupState(true, true);  // setup runs again: no probe
    // The one task is probe 1; the second report queued none. Its answer would be that the engine
    // is installed, yet the updater stays unstarted.
    ASSERT_EQ(executor->background.size(), 1u);
    executor->runBackground();
    executor->drainMain();
    EXPECT_TRUE(updater->calls.empty());
    EXPECT_EQ(controller->appUpdateStatusDetail(), setupText);

    controller->updateSetupState(true, false); // probe 2
    controller->updateSetupState(true, false); // probe 3 supersedes it
    ASSERT_EQ(executor->background.size(), 2u);
    // Both probes would get the answer true, so the order of the reports is the one thing that can
    // hold the first back.
    engine->installedAnswers = {true};
    executor->runBackground();
    executor->drainMain();
    EXPECT_TRUE(updater->calls.empty()) << "the superseded probe applied its answer";
    executor->runBackground();
    executor->drainMain();
    EXPECT_EQ(updater->calls, std::vector<std::string>{"start"});
}

// A recovery that throws closes the gate for the updater's own checks, for the probe and for the
// user's engine commands, even though setup is then reported complete.
TEST_F(UpdateControllerTest, AFailedRecoveryHoldsEveryUpdateBack) {
    engine->onRecover = [] { throw EngineUpdateError::updateInProgress(); };
    auto controller = make();
    std::vector<UpdateController::LocalEngineRecovery> answers;
    controller->recoverLocalEngineState([&](const auto& value) { answers.push_back(value); });
    executor->settle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error, "Another engine update is already in progress.");
    EXPECT_FALSE(answers[0].engineBecameReady);
    EXPECT_EQ(controller->enginePhase(), Phase::failed("Another engine update is already in progress."));

    controller->updateSetupState(true, false);
    EXPECT_TRUE(executor->background.empty()) << "no probe after a failed recovery";
    EXPECT_EQ(controller->appUpdateStatusDetail(), recoveryText);
    // The delegate refuses by throwing, so a check the updater begins by itself is stopped as well
    // as one the user asks for.
    EXPECT_THROW(updater->delegate->updaterMayCheckForUpdates(), UpdateReadinessError);
    try {
        updater->delegate->updaterMayProceedWithUpdate();
    } catch (const UpdateReadinessError& error) {
        EXPECT_EQ(error.description(), recoveryText);
        EXPECT_EQ(UpdateReadinessError::code, 1);
        EXPECT_STREQ(UpdateReadinessError::domain, "org.halvorn.app.updates");
    }
    // Both commands return without queueing a task, which the empty background queue shows.
    controller->checkForEngineUpdates();
    controller->rollbackEngine();
    EXPECT_TRUE(executor->background.empty());
}

// A library's own text never reaches the banner: it reads the sentence the rest of the application uses.
TEST_F(UpdateControllerTest, AFailureOfALibraryReadsAsOurSentence) {
    // Not one of the application's own errors, unlike the EngineUpdateError in the test above,
    // whose text is shown as it stands.
    engine->onRecover = [] {
        throw std::filesystem::filesystem_error("cannot open", std::error_code(5, std::generic_category()));
    };
    auto controller = make();
    std::vector<UpdateController::LocalEngineRecovery> answers;
    controller->recoverLocalEngineState([&](const auto& value) { answers.push_back(value); });
    executor->settle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error, "Something went wrong. Details are in the log.");
    EXPECT_EQ(controller->enginePhase(), Phase::failed("Something went wrong. Details are in the log."));
}

// A second request joins the recovery already under way, and a late one gets the kept result. That
// is why "recover" is logged once for three answers.
TEST_F(UpdateControllerTest, TwoCallersShareOneRecovery) {
    // The engine is missing at the first question and present from the second on; this change is
    // what the answers report as having become ready.
    engine->installedAnswers = {false, true};
    auto controller = make();
    std::vector<std::string> answered;
    controller->recoverLocalEngineState([&](const auto& value) { answered.push_back(value.engineBecameReady ? "first ready" : "first"); });
    controller->recoverLocalEngineState([&](const auto& value) { answered.push_back(value.engineBecameReady ? "second ready" : "second"); });
    EXPECT_EQ(executor->background.size(), 1u);
    executor->settle();
    // The fake now says "installed" at every question, so a fresh recovery would see no change.
    // "late ready" therefore comes from the first result.
    controller->recoverLocalEngineState([&](const auto& value) { answered.push_back(value.engineBecameReady ? "late ready" : "late"); });
    executor->settle();
    EXPECT_EQ(answered, (std::vector<std::string>{"first ready", "second ready", "late ready"}));
    EXPECT_EQ(engine->calls, std::vector<std::string>{"recover"});
}

// A held relaunch needs both a safe activity report and an open setup gate. The test opens them
// one after the other and checks that the closure runs once, when the second opens.
TEST_F(UpdateControllerTest, AHeldInstallRunsOnceWhenItIsSafe) {
    auto controller = make();
    int installs = 0;
    start(*controller, false);
    executor->settle();

    // Unsafe: two postponements, only the latest is kept.
    EXPECT_TRUE(updater->delegate->updaterShouldPostponeRelaunch([&] { installs += 100; }));
    // The sums tell which closure ran: 1 means this one alone, 100 the replaced one, 101 both.
    EXPECT_TRUE(updater->delegate->updaterShouldPostponeRelaunch([&] { ++installs; }));
    EXPECT_TRUE(controller->appInstallDeferred());

    // Safe but setup runs: still held until the probe sees the engine again.
    controller->updateSetupState(true, true);
    controller->updateApplicationActivity(true);
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(controller->appInstallDeferred());
    // Setup is complete and the activity safe, but the probe is still queued, so the closure waits
    // for settle().
    controller->updateSetupState(true, false);
    EXPECT_EQ(installs, 0);
    executor->settle();
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(controller->appInstallDeferred());
    // The closure was dropped when it ran, so another safe report does not run it again.
    controller->updateApplicationActivity(true);
    EXPECT_EQ(installs, 1);

    // Safe and permitted: the relaunch goes ahead at once and nothing is held.
    EXPECT_FALSE(updater->delegate->updaterShouldPostponeRelaunch([&] { installs += 10; }));
    EXPECT_FALSE(controller->appInstallDeferred());
    EXPECT_EQ(installs, 1);
}

// The two configurations fail differently. A bad engine address switches off engine updates alone,
// while a missing application key switches off both. The updater object is still made without that
// key, but not in motion lab mode.
TEST_F(UpdateControllerTest, ConfigurationsAndModes) {
    struct Case {
        const char* name;
        std::function<void(platform::InfoDictionary&, bool&)> change;
        bool appConfigured;
        bool engineConfigured;
        std::string status;
        int updatersMade;
    };
    const std::vector<Case> cases = {
        {"valid", [](auto&, bool&) {}, true, true, activeText, 1},
        {"motion lab", [](auto&, bool& lab) { lab = true; }, false, false, "Updates are disabled in Zodevu Rez.", 0},
        {"upper-case engine scheme",
         [](auto& i, bool&) { i["HalvornEngineManifestURL"] = std::string("HTTPS://updates.example/engine.json"); },
         true, false, activeText, 1},
        {"engine signature address absent", [](auto& i, bool&) { i.erase("HalvornEngineSignatureURL"); }, true, false,
         activeText, 1},
        {"engine address not text", [](auto& i, bool&) { i["HalvornEngineManifestURL"] = int64_t{1}; }, true, false,
         activeText, 1},
        {"invalid application configuration",
         [](auto& i, bool&) { i.erase(AppUpdateConfiguration::Keys::publicKey); }, false, false,
         "The application update Ed25519 public key is missing or invalid.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop shares one fixture, so the dictionary, the mode and the counter go back to
        // their valid start before the case makes its change.
        info = withEngineAddresses(validUpdateInfo(anyPublicKey));
        motionLab = false;
        updatersMade = 0;
        // Must come before make(), which reads both values while it builds the controller.
        c.change(info, motionLab);
        auto controller = make();
        EXPECT_EQ(controller->appUpdatesConfigured(), c.appConfigured);
        EXPECT_EQ(controller->engineUpdatesConfigured(), c.engineConfigured);
        EXPECT_EQ(controller->appUpdateStatusDetail(), c.status);
        EXPECT_EQ(updatersMade, c.updatersMade);
    }
}

// Without the public key the updater is not started and the engine check does nothing, but
// recovery and rollback need no download and still work.
TEST_F(UpdateControllerTest, WithoutAConfigurationOnlyRecoveryAndRollbackRun) {
    info.erase(AppUpdateConfiguration::Keys::publicKey);
    // Set before make(), because the controller takes its first look at the previous engine in the
    // background work that make() runs.
    engine->rollbackPossible = true;
    auto controller = make();
    start(*controller);
    executor->settle();
    EXPECT_TRUE(updater->calls.empty());
    EXPECT_EQ(engine->calls, std::vector<std::string>{"recover"});
    controller->checkForEngineUpdates();
    EXPECT_TRUE(executor->background.empty());
    controller->rollbackEngine();
    executor->settle();
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"recover", "rollback"}));
    EXPECT_EQ(controller->enginePhase(), Phase::current());
}

// Runs the start-up check with the switch absent, on and off, and compares both the phases and the
// engine calls. Running games end in `available` and not in `failed`, so the update can still be
// installed later.
TEST_F(UpdateControllerTest, StartUpCheckOrderings) {
    struct Case {
        const char* name;
        // nullopt leaves the key out of the defaults, which the controller takes as on; that
        // differs from a stored true just in where the value comes from.
        std::optional<bool> storedAutomatic;
        bool newer;
        std::function<void()> install;
        std::vector<Phase::Kind> phases;
        std::vector<std::string> calls;
    };
    using K = Phase::Kind;
    const std::vector<Case> cases = {
        {"automatic, installs", std::nullopt, true, [] {}, {K::checking, K::downloading, K::current},
         {"recover", "recover", "check", "install Engine 9"}},
        {"automatic, the install fails", true, true, [] { throw EngineUpdateError::invalidSignature(); },
         {K::checking, K::downloading, K::failed}, {"recover", "recover", "check", "install Engine 9"}},
        {"switched off", false, true, [] {}, {K::checking, K::available}, {"recover", "recover", "check"}},
        {"nothing newer", true, false, [] {}, {K::checking, K::current}, {"recover", "recover", "check"}},
        {"automatic while a game runs", true, true, [] { throw EngineUpdateError::bottlesRunning({"main"}); },
         {K::checking, K::downloading, K::available}, {"recover", "recover", "check", "install Engine 9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults outlive each controller in this loop, so a value stored by one case would
        // otherwise reach the next.
        defaults.remove(UpdateController::automaticEngineUpdatesKey.name);
        if (c.storedAutomatic) defaults.setBoolean(UpdateController::automaticEngineUpdatesKey, *c.storedAutomatic);
        engine->calls.clear();
        phases.clear();
        const auto manifest = signer.manifest(9, "Engine 9");
        engine->onCheck = [&] { return c.newer ? std::optional(manifest) : std::nullopt; };
        engine->onInstall = c.install;
        auto controller = make();
        EXPECT_EQ(controller->automaticEngineUpdates(), c.storedAutomatic.value_or(true));
        start(*controller);
        executor->settle();
        EXPECT_EQ(kinds(phases), c.phases);
        EXPECT_EQ(engine->calls, c.calls);
    }
    // Still holds the phases of the last case, where the install was refused because a bottle was
    // running.
    EXPECT_EQ(phases.back().message(),
              "Engine Engine 9 is ready. Installation waits until games and launchers are closed.");
}

// The user's check overlaps an install, and its result is what stays: the phases go back to
// checking and end once in current. The later check also recovers first, hence the third
// "recover".
TEST_F(UpdateControllerTest, AUserCheckDuringAnAutomaticInstall) {
    const auto manifest = signer.manifest(9, "11.0");
    bool installed = false;
    engine->onCheck = [&] { return installed ? std::nullopt : std::optional(manifest); };
    auto controller = make();
    // Set after make() because the hook refers to the controller. It runs inside settle(), as part
    // of the background install.
    engine->onInstall = [&] {
        // The user checks while the install runs.
        executor->drainMain();
        EXPECT_EQ(controller->enginePhase().message(), "Downloading and validating engine 11.0\u2026");
        controller->checkForEngineUpdates();
        // Setting it after the call is early enough: checkForEngineUpdates() just queued its work,
        // and onCheck reads the flag when that work runs.
        installed = true;
    };
    start(*controller);
    executor->settle();
    using K = Phase::Kind;
    EXPECT_EQ(kinds(phases), (std::vector<K>{K::checking, K::downloading, K::checking, K::current}));
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"recover", "recover", "check", "install 11.0", "recover", "check"}));
}

// Takes the user's commands through the phases that allow or refuse them. Installing works from
// `available`; a check stops there whatever the switch says.
TEST_F(UpdateControllerTest, UserActions) {
    const auto manifest = signer.manifest(9, "11.0");
    engine->onCheck = [&] { return std::optional(manifest); };
    // Keeps the start-up check from installing, so the test begins with a manifest on offer.
    defaults.setBoolean(UpdateController::automaticEngineUpdatesKey, false);
    auto controller = make();
    start(*controller);
    executor->settle();
    ASSERT_EQ(controller->enginePhase(), Phase::available(manifest));

    // A user check never downloads, even with the switch on.
    controller->setAutomaticEngineUpdates(true);
    EXPECT_EQ(defaults.booleanValue(UpdateController::automaticEngineUpdatesKey), true);
    controller->checkForEngineUpdates();
    executor->settle();
    EXPECT_EQ(controller->enginePhase(), Phase::available(manifest));

    controller->installAvailableEngine();
    // The phase changes within the call, before the queued install runs; this is what makes the
    // second request below do nothing.
    EXPECT_EQ(controller->enginePhase(), Phase::downloading(manifest));
    ASSERT_EQ(executor->background.size(), 1u);
    EXPECT_EQ(executor->background.front().priority, UpdateExecutor::Priority::userInitiated);
    // Only from `available`: not again while downloading, nor once current or failed.
    controller->installAvailableEngine();
    EXPECT_EQ(executor->background.size(), 1u);
    executor->settle();
    EXPECT_EQ(controller->enginePhase(), Phase::current());
    controller->installAvailableEngine();
    EXPECT_TRUE(executor->background.empty());

    engine->onRollback = [] { throw EngineUpdateError::noRollbackAvailable(); };
    engine->rollbackPossible = true; // what the last publication saw; the rollback refreshes it
    controller->rollbackEngine();
    EXPECT_EQ(controller->enginePhase(), Phase::checking());
    // Changed between the request and its execution, so the false read below shows that the
    // controller asked again after the rollback, even though it failed.
    engine->rollbackPossible = false;
    executor->settle();
    EXPECT_EQ(controller->enginePhase(), Phase::failed("There is no previous engine available to restore."));
    EXPECT_FALSE(controller->canRollbackEngine());
    // The failed phase offers no manifest, so this queues nothing.
    controller->installAvailableEngine();
    EXPECT_TRUE(executor->background.empty());
}

// A start that throws shows its own text and leaves the gate shut. The next setup report probes
// again and starts the updater a second time, which succeeds because the scripted failure is used
// up.
TEST_F(UpdateControllerTest, UpdaterStartFailureIsShownAndRetried) {
    updater->startFailure = "Halvorn Duro cannot update itself here.";
    auto controller = make();
    // One start is logged by now. The engine check depends on a successful one, so the queue is
    // empty after this.
    start(*controller);
    EXPECT_EQ(controller->appUpdateStatusDetail(), "Halvorn Duro cannot update itself here.");
    EXPECT_FALSE(controller->canCheckForAppUpdates());
    EXPECT_TRUE(executor->background.empty()) << "no engine start-up check without a started updater";
    controller->updateSetupState(true, false);
    executor->settle();
    EXPECT_EQ(updater->calls, (std::vector<std::string>{"start", "start"}));
    EXPECT_EQ(controller->appUpdateStatusDetail(), activeText);
    EXPECT_TRUE(controller->canCheckForAppUpdates());
}

// Queued tasks must not depend on the controller being alive. The fixture holds the executor and
// the engine fake, so the work can finish without it.
TEST_F(UpdateControllerTest, TasksOutlivingTheControllerPublishNothing) {
    const auto manifest = signer.manifest(9, "11.0");
    engine->onCheck = [&] { return std::optional(manifest); };
    auto controller = make();
    start(*controller);
    // The start-up check is still queued at this point, since start() releases no more than the
    // probe.
    controller.reset();
    // The automatic install still runs; its publications find no controller.
    executor->settle();
    EXPECT_EQ(engine->calls.back(), "install 11.0");
}

TEST_F(UpdateControllerTest, InstalledEngineDescription) {
    auto controller = make();
    EXPECT_EQ(controller->installedEngineDescription(), "Bundled compatibility engine");
    // Set after the controller was built, and the description follows without any work being run,
    // so the state is read when asked. Build 42 and version "11.0" give "11.0", the dot and "build
    // 42".
    engine->state = EngineUpdateState{{42, "11.0", "rev", 1}, std::nullopt, "2026-01-01T00:00:00Z"};
    EXPECT_EQ(controller->installedEngineDescription(), "11.0 \u00B7 build 42");
    EXPECT_EQ(Phase::idle().message(), "Engine updates have not been checked yet.");
    EXPECT_EQ(Phase::checking().message(), "Checking for a compatible engine update\u2026");
}
