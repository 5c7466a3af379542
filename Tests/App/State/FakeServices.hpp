/*
 * Stands in for the services behind AppState: a test sets public answer fields and hooks on the
 * fakes, builds the state with make(), calls it, lets the queued work run with drain() or
 * advance(), and reads what the fakes noted. The fixture shares ownership of the fakes with the
 * state, so an answer can still be changed after make(). Hooks run inside the faked call, where a
 * test can throw a refusal or change other answers midway. The fakes mostly do not link their
 * fields: an action that should alter a later answer needs a hook that does so.
 */
#pragma once

// Recording fakes of the application's services (and of the Steam launch's core) and a fixture
// that makes an AppState over them with manual executors, so every path runs without Wine and
// without waiting.

#include "Compatibility/CompatibilityPreferences.hpp"
#include "Platform/UserDefaults.hpp"
#include "Concurrency/Executor.hpp"
#include "State/AppState.hpp"
#include "State/GameKeyboardLayout.hpp"
#include "Support/FakeSteamLaunchServices.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kw::app::test {

// One QCoreApplication for the test program (signals and QPointer need none, timers would).
inline void ensureCoreApplication() {
    // Qt allows one application object per process, and every fixture calls this, so later calls
    // must find the first object and leave.
    if (QCoreApplication::instance() != nullptr) return;
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so they
    // are static rather than locals that end with this call.
    static int argc = 1;
    static char name[] = "appstate-tests";
    static char* argv[] = {name, nullptr};
    // Not deleted: the object stays until the process ends, across all fixtures.
    new QCoreApplication(argc, argv);
}

// The launch fakes' values under the names these tests use.
inline WineRuntime fakeRuntime(const std::string& folder = "/runtimes/managed/bin") {
    return kw::test::fakeSteamRuntime(folder);
}
inline LaunchRolePlan role(LaunchRole kind, GraphicsStack stack, std::optional<std::string> executable = {}) {
    return kw::test::fakeRolePlan(kind, stack, std::move(executable));
}
inline CompatProfile profileNamed(int64_t appID, const std::string& title) {
    return kw::test::fakeProfileNamed(appID, title);
}

// Answers come from the fields below, while record() notes selected calls by name and argument so
// that a test can check whether and in which order they came. Reads that are not recorded, such as
// isSteamInstalled, leave no trace.
class FakeLaunchServices : public LaunchServices, public kw::test::CallRecorder {
public:

    // Answers.
    std::optional<WineRuntime> located = fakeRuntime();
    std::vector<WineRuntime> candidates{fakeRuntime()};
    // When empty, resolvedRuntime gives back the runtime it was asked about, while recordedRuntime
    // reports that there is none.
    std::optional<WineRuntime> recorded = fakeRuntime();
    // The default ignores the preference. A test replaces it to answer by preference or to throw a
    // refusal.
    std::function<WineRuntime(RuntimePreference)> select = [](RuntimePreference) { return fakeRuntime(); };
    std::string version = "wine-8.0 (Debian 8.0~repack-4)";
    Environment wineEnvironment{{"WINEMSYNC", "1"}, {"WINEESYNC", "0"}, {"WINEFSYNC", "0"}};
    bool steamInstalled = true;
    bool bootstrapped = false;
    bool loggedIn = false;
    std::atomic<bool> clientRunning{false};  // tests end the client while the polls read it
    bool wineActivity = false;
    std::vector<SteamLibrary::InstalledGame> games;
    std::map<int64_t, std::filesystem::path> roots;
    std::vector<CompatProfile> catalog;
    bool gptk = false;
    // Counts the calls of automaticProfile, so a test can tell a newly made profile from one that
    // was reused.
    int automaticProfilesMade = 0;
    // Runs before the address is noted, so a throw from here leaves installAddresses as it was.
    std::function<void()> onSpawnInstall = [] {};

    // What reached the core.
    std::vector<std::string> installAddresses;

    std::optional<WineRuntime> locateRuntime() override { record("locateRuntime"); return located; }
    std::vector<WineRuntime> runtimeCandidates() override { return candidates; }
    std::optional<WineRuntime> recordedRuntime(const WineRuntime&, const Bottle&) override { return recorded; }
    WineRuntime resolvedRuntime(const WineRuntime& runtime, const Bottle&) override { return recorded.value_or(runtime); }
    void bindRuntime(const WineRuntime&, const WineRuntime&, const Bottle&) override { record("bindRuntime"); }
    WineRuntime selectRuntime(RuntimePreference preference, const std::optional<WineRuntime>&,
                              const std::vector<WineRuntime>&) override {
        // The two forms are recorded under different names, so a test can tell which one the state
        // used although both ask `select`.
        record("selectRuntime:" + toString(preference));
        return select(preference);
    }
    // `select` stands for both forms: a RuntimeSelectorError it throws is the refusal given back.
    RuntimeSelector::Selection runtimeSelection(RuntimePreference preference, const std::optional<WineRuntime>&,
                                                const std::vector<WineRuntime>&) override {
        record("runtimeSelection:" + toString(preference));
        // Only RuntimeSelectorError becomes a returned refusal; another exception type thrown by
        // `select` passes through to the caller.
        try {
            return select(preference);
        } catch (const RuntimeSelectorError& refusal) {
            return refusal;
        }
    }
    std::string runtimeVersion(const WineRuntime&) override { return version; }
    Environment automaticWineEnvironment(const WineRuntime&, const Bottle&) override { return wineEnvironment; }
    bool isSteamInstalled(const Bottle&) override { return steamInstalled; }
    bool isSteamBootstrapped(const Bottle&) override { return bootstrapped; }
    bool isSteamLoggedIn(const Bottle&) override { return loggedIn; }
    // Every poll that asks this adds an entry, so a check of the whole record has to allow for
    // them.
    bool isClientRunning(const Bottle&) override { record("isClientRunning"); return clientRunning; }
    bool bottleHasWineActivity(const Bottle&) override { return wineActivity; }
    std::vector<SteamLibrary::InstalledGame> installedGames(const Bottle&) override { return games; }
    std::map<int64_t, std::filesystem::path> gameRoots(const Bottle&) override {
        // Uses the inherited lock, as automaticProfile does; the returned map is copied before the
        // lock is released.
        std::lock_guard lock(mutex);
        ++rootScans;
        return roots;
    }
    int rootScans = 0;
    CompatProfileList allProfiles() override { return catalog; }
    bool gptkImported() override { return gptk; }
    CompatProfile automaticProfile(int64_t appID, const std::string& title,
                                   const std::optional<std::filesystem::path>& root, bool gptkImported) override {
        std::lock_guard lock(mutex);
        ++automaticProfilesMade;
        // Only the presence of a root reaches the profile, not its path: two different folders
        // give the same result, and an empty optional gives the form for a game without a folder.
        return kw::test::fakeAutomaticProfile(appID, title, root.has_value(), gptkImported);
    }
    bool shutdownSteam(const WineRuntime&, const Bottle&, double graceful, double respawn,
                       const LineHandler&) override {
        // Both limits are cut to whole seconds for the record: 20.9 and 5.0 give
        // "shutdownSteam:20/5". The entry is written before the hook runs, so a stop that throws
        // is still on record.
        record("shutdownSteam:" + std::to_string(static_cast<int>(graceful)) + "/" +
               std::to_string(static_cast<int>(respawn)));
        onShutdownSteam();
        return true;
    }
    void hardKillBottle(const Bottle& bottle, const LineHandler&) override {
        // Noted before the hook, like the clean stop. clientRunning stays as it is unless
        // onHardKill changes it, so a test of a successful forced stop clears it there.
        record("hardKillBottle:" + bottle.name);
        onHardKill();
    }
    // What the clean stop meets (a throw stands for its refusal) and what the forced stop leaves.
    std::function<void()> onShutdownSteam = [] {};
    std::function<void()> onHardKill = [] {};
    std::string steamInstallAddress(int64_t appID) override {
        if (appID < 1) throw kw::Error("Invalid Steam game identifier.");
        return "steam://install/" + std::to_string(appID);
    }
    void spawnInstallRequest(const WineRuntime&, const Bottle&, const std::string& address) override {
        onSpawnInstall();
        installAddresses.push_back(address);
    }
};

// Setup, removal and the other actions note that they were called and then run their hook, if they
// have one. None of them touches `complete` or bottleActive, so a test that expects setup to be
// finished afterwards sets `complete` itself, for instance inside `run`.
class FakeSetupServices : public SetupServices {
public:
    bool complete = false;
    std::function<void(const ProgressHandler&)> run = [](const ProgressHandler&) {};
    SystemInfo facts;
    std::function<void()> removeMarker = [] {};
    std::function<void()> deleteBottleHook = [] {};
    bool bottleActive = false;
    int rosettaRuns = 0;
    int seeded = 0;
    std::vector<std::string> calls;

    bool isSetupComplete() override { return complete; }
    // The run's cancellation, as the model handed it over.
    CancellationCheck cancellation;
    void runSetup(const ProgressHandler& progress, const CancellationCheck& isCancelled) override {
        // Kept before the run starts, so that the `run` hook can ask it midway and a test can
        // still ask it afterwards.
        cancellation = isCancelled;
        run(progress);
    }
    SystemInfo systemInfo() override { return facts; }
    void removeSetupMarker(const Bottle&) override {
        // The call is noted first, so `calls` shows the attempt even when the hook throws;
        // deleteBottle keeps the same order.
        calls.push_back("removeSetupMarker");
        removeMarker();
    }
    void deleteBottle(const WineRuntime&, const std::string& name) override {
        calls.push_back("deleteBottle:" + name);
        deleteBottleHook();
    }
    bool isBottleActive(const Bottle&) override { return bottleActive; }
    void runRosettaInstaller() override { ++rosettaRuns; }
    void seedProfileCatalog() override { ++seeded; }
};

class FakeGraphicsServices : public GraphicsServices {
public:
    std::optional<GPTKDetector::Installation> detected;
    std::optional<GPTKImporter::GPTKImport> current;
    bool routeValidates = false;
    // Has no default, unlike `install`: a test that reaches importDMG must set it first, because
    // calling an empty std::function throws std::bad_function_call.
    std::function<GPTKImporter::GPTKImport(const std::string&, const LineHandler&)> import;
    int removals = 0;
    std::map<GraphicsComponentID, GraphicsComponentStatus> statuses;
    std::vector<GraphicsComponentID> installed;
    std::function<void(GraphicsComponentID, const ProgressHandler&)> install = [](GraphicsComponentID,
                                                                                  const ProgressHandler&) {};
    int statusReads = 0;

    std::optional<GPTKDetector::Installation> detectToolkit() override { return detected; }
    std::optional<GPTKImporter::GPTKImport> currentImport() override { return current; }
    bool importRouteValidates() override { return routeValidates; }
    GPTKImporter::GPTKImport importDMG(const std::filesystem::path&, const std::string& accepted,
                                       const LineHandler& onLine) override {
        // The hook gets the accepted text and the line handler but not the image path, so a test
        // cannot check the path through it.
        return import(accepted, onLine);
    }
    void removeImport() override { ++removals; }
    GraphicsComponentStatus componentStatus(GraphicsComponentID id) override {
        ++statusReads;
        // Looked up with find rather than operator[], so reading an unlisted component does not
        // add it to the map. Such a component counts as not installed.
        auto found = statuses.find(id);
        return found == statuses.end() ? GraphicsComponentStatus::notInstalled() : found->second;
    }
    void installComponent(GraphicsComponentID id, const ProgressHandler& onProgress) override {
        // Noted before the hook, so a failed installation is listed too. `statuses` does not
        // change by itself: a hook that plays a success also writes the new status.
        installed.push_back(id);
        install(id, onProgress);
    }
};

// The defaults play a signed-in account with one game, whatever code or force flag is passed.
// Connector and launcher start as not installed, and the install hooks leave those flags alone, so
// a test sets them when later steps should see the result.
class FakeEpicServices : public EpicServices {
public:
    bool connector = false;
    std::function<void(const LineHandler&)> installHook = [](const LineHandler&) {};
    std::function<EpicNativeStatus(const std::string&)> auth = [](const std::string&) {
        return EpicNativeStatus{"player@example.com", 3, 0, false};
    };
    std::function<EpicNativeStatus()> statusHook = [] { return EpicNativeStatus{"player@example.com", 3, 0, false}; };
    std::function<std::vector<EpicNativeGame>(bool)> libraryHook = [](bool) {
        return std::vector<EpicNativeGame>{{"Fortnite", "Fortnite"}};
    };
    int libraryReads = 0;
    bool launcherInstalled = false;
    bool launcherRunning = false;
    std::function<Bottle(const LineHandler&)> installLauncherHook = [](const LineHandler&) {
        return Bottle{"epic", "/bottles/epic"};
    };
    std::function<void()> launchHook = [] {};
    // While empty, launcherBottle names a folder that is not meant to exist. Its path differs from
    // the one installLauncherHook returns by default, so a test in which both must agree sets
    // this.
    std::optional<Bottle> epicBottle;
    int shutdowns = 0;

    bool connectorInstalled() override { return connector; }
    void installConnector(const LineHandler& onLine) override { installHook(onLine); }
    EpicNativeStatus authenticate(const std::string& code) override { return auth(code); }
    EpicNativeStatus status() override { return statusHook(); }
    std::vector<EpicNativeGame> library(bool force) override {
        ++libraryReads;
        return libraryHook(force);
    }
    Bottle launcherBottle() override { return epicBottle.value_or(Bottle{"epic", "/nonexistent/epic"}); }
    bool isLauncherInstalled(const Bottle&) override { return launcherInstalled; }
    bool isLauncherRunning(const Bottle&) override { return launcherRunning; }
    WineRuntime preferredRuntime(const std::vector<WineRuntime>&) override { return fakeRuntime(); }
    Bottle installLauncher(const WineRuntime&, const LineHandler& onLine) override {
        return installLauncherHook(onLine);
    }
    void launchLauncher(const WineRuntime&, const Bottle&, const LineHandler&, const ExitHandler&) override {
        // Neither handler is passed on, so a launch here reports no output and no exit; the test
        // changes launcherRunning to play the launcher's life.
        launchHook();
    }
    void shutdownLauncher(const WineRuntime&, const Bottle&) override { ++shutdowns; }
};

// Plays the desktop's permissions and keyboard layouts. The layout calls really change `current`
// and `sources`, so a switch to the U.S. layout and back can be checked by its final state as well
// as by the order in `calls`.
class FakeHostServices : public HostServices {
public:
    bool listenGranted = true;
    // What asking returns, apart from listenGranted: a request does not change what the next
    // preflight says.
    bool listenAfterRequest = false;
    int activations = 0;
    int listenRequests = 0;
    MicrophoneAuthorization microphone = MicrophoneAuthorization::authorized;
    std::optional<bool> microphoneAnswer;  // none: the question stays open
    std::function<void(bool)> pendingMicrophone;
    int microphoneRequests = 0;
    std::optional<std::string> current = std::string("com.apple.keylayout.German");
    std::vector<InputSource> sources{{"com.apple.keylayout.German", true}, {"com.apple.keylayout.US", true}};
    // Zero means success for this and selectStatus. Another value is handed back and leaves the
    // layouts unchanged, although the attempt is still in `calls`.
    int32_t enableStatus = 0;
    int32_t selectStatus = 0;
    std::vector<std::string> calls;
    std::vector<std::filesystem::path> openedFolders;

    bool reduceMotion = false;
    bool desktopReducesMotion() override { return reduceMotion; }
    bool preflightListenEventAccess() override { return listenGranted; }
    bool requestListenEventAccess() override {
        ++listenRequests;
        return listenAfterRequest;
    }
    void activateApplication() override { ++activations; }
    MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
    void requestMicrophoneAccess(std::function<void(bool)> answer) override {
        ++microphoneRequests;
        // With an answer set, the callback runs before this call returns. Otherwise it is kept for
        // the test to call later, and a second open request replaces the first.
        if (microphoneAnswer) return answer(*microphoneAnswer);
        pendingMicrophone = std::move(answer);
    }
    std::optional<std::string> currentInputSourceID() override { return current; }
    std::vector<InputSource> keyboardInputSources() override { return sources; }
    int32_t enableInputSource(const std::string& id) override {
        calls.push_back("enable:" + id);
        // An identifier missing from `sources` changes nothing but still returns success.
        if (enableStatus == 0) {
            for (auto& source : sources) {
                if (source.id == id) source.enabled = true;
            }
        }
        return enableStatus;
    }
    int32_t selectInputSource(const std::string& id) override {
        calls.push_back("select:" + id);
        // Does not look whether the source is listed or enabled; a test checks that enabling came
        // first through `calls`.
        if (selectStatus == 0) current = id;
        return selectStatus;
    }
    int32_t disableInputSource(const std::string& id) override {
        // Leaves `current` alone even when it names the source being disabled, and has no status
        // to make it fail.
        calls.push_back("disable:" + id);
        for (auto& source : sources) {
            if (source.id == id) source.enabled = false;
        }
        return 0;
    }
    void openFolder(const std::filesystem::path& folder) override { openedFolders.push_back(folder); }
    bool openURL(const std::string& address) override {
        // Noted before the answer, so an address the desktop refuses is listed as well.
        openedURLs.push_back(address);
        return opensURLs;
    }
    std::vector<std::string> openedURLs;
    bool opensURLs = true;
};

class FakeWorkspaceServices : public WorkspaceServices {
public:
    std::vector<Entry> list;
    std::set<std::string> runningIDs;
    std::vector<std::string> stopped;
    bool mainSteamUninstalled = false;
    int uninstalledQueries = 0;
    std::vector<Entry> entries() override { return list; }
    bool isRunning(const std::string& id) override { return runningIDs.contains(id); }
    // Only notes the request: the entry stays in runningIDs until the test removes it, which lets
    // a test play an application that does not stop at once.
    void stop(const std::string& id) override { stopped.push_back(id); }
    bool wasMainSteamUninstalled() override {
        ++uninstalledQueries;
        return mainSteamUninstalled;
    }
};

// An AppState over the fakes, with a temporary support root and preferences, and two manual
// executors (GUI and worker) that the test runs by hand.
class AppStateFixture : public ::testing::Test {
protected:
    AppStateFixture() {
        ensureCoreApplication();
        // The preferences live in a file of the test's own temporary folder, so one test's
        // settings do not reach another or the user's. The body may use `prefs` because all
        // members are built before it runs.
        defaults = std::make_shared<UserDefaults>(std::string(CompatibilityPreferences::appSuiteName), prefs.path());
    }

    // `launchServices` and `steamLaunchServices` replace the fakes (the Wine tests' real ones).
    AppState& make(std::shared_ptr<LaunchServices> launchServices = nullptr,
                   std::shared_ptr<SetupServices> setupServices = nullptr,
                   std::shared_ptr<GraphicsServices> graphicsServices = nullptr,
                   std::shared_ptr<SteamLaunchServices> steamLaunchServices = nullptr) {
        // A null argument means the fixture's own fake; epic, host and workspace are always fakes.
        // Calling make() again in one test works like a restart: preferences and fakes carry over,
        // but the profile cache is new.
        AppState::Services services;
        services.launch = launchServices ? launchServices : launch;
        services.setup = setupServices ? setupServices : setup;
        services.graphics = graphicsServices ? graphicsServices : graphics;
        services.epic = epic;
        services.host = host;
        services.workspace = workspace;
        services.defaults = defaults;
        services.profileCache = std::make_shared<DiscoveredProfileCache>();
        services.steamLaunch = steamLaunchServices ? steamLaunchServices : steamLaunch;
        // The new state is built before the old one is destroyed, so for a moment both exist.
        // References from an earlier make() are invalid afterwards.
        state = std::make_unique<AppState>(services, gui, worker, keyboard);
        return *state;
    }

    // Runs both executors until neither has ready work.
    void drain() {
        // Work on one executor can queue work on the other, so rounds go on until one runs nothing
        // on either side. The sum makes both run in each round, where a logical "or" would skip
        // the worker whenever the GUI had work. Work that keeps queueing itself as ready would
        // never let this end.
        while (gui.runReady() + worker.runReady() > 0) {
        }
    }
    // Moves both clocks on together, draining at every step (1 ms steps past each due task).
    void advance(double seconds) {
        const auto step = std::chrono::milliseconds(100);
        // Fractions of a millisecond are dropped. With 0.25 the loop takes steps of 100, 100 and
        // 50 ms; with zero or less only the first drain happens.
        auto left = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        // Work that is ready now runs before time moves, so delays it starts are counted from the
        // present moment.
        drain();
        while (left.count() > 0) {
            auto by = std::min(step, left);
            // Both clocks move before anything is drained, so work that crosses between the
            // executors finds them at the same time.
            gui.advance(by);
            worker.advance(by);
            drain();
            left -= by;
        }
    }

    // Made first and gone last: the Steam clients a real core starts leave their sign-in helpers here.
    SignInHelperWatches signInHelpers;
    kw::test::TempSupportRoot root{"appstate"};
    kw::test::TempDir prefs{"appstate-prefs"};
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeLaunchServices> launch = std::make_shared<FakeLaunchServices>();
    // The core behind the Steam game launch and the client start.
    std::shared_ptr<kw::test::FakeSteamLaunchServices> steamLaunch =
        std::make_shared<kw::test::FakeSteamLaunchServices>();
    std::shared_ptr<FakeSetupServices> setup = std::make_shared<FakeSetupServices>();
    std::shared_ptr<FakeGraphicsServices> graphics = std::make_shared<FakeGraphicsServices>();
    std::shared_ptr<FakeEpicServices> epic = std::make_shared<FakeEpicServices>();
    std::shared_ptr<FakeHostServices> host = std::make_shared<FakeHostServices>();
    std::shared_ptr<FakeWorkspaceServices> workspace = std::make_shared<FakeWorkspaceServices>();
    ManualExecutor gui;
    ManualExecutor worker;
    // Built from the host fake, so `host` must stay declared above it: members are initialised in
    // the order of declaration.
    GameKeyboardLayout keyboard{*host};
    // Declared last and therefore destroyed first, while the executors and the keyboard it was
    // given still exist.
    std::unique_ptr<AppState> state;
};

}  // namespace kw::app::test
