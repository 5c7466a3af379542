// Recording stand-ins for the launcher operations' neighbours: every call is logged by name (with
// the detail that tells the routes apart), answers are set per test, and the processes handed back
// are real short-lived children.
#pragma once

#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"

#include "Support/TempDir.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace kw::test {

// The sentence of what the body throws; "" when it returns.
inline std::string refusal(const std::function<void()>& body) {
    // Only exceptions derived from std::exception become text; anything else passes through to the
    // caller.
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Runs `body` in a child that SIGKILLs itself at step boundary number `killAt` (from 0), after
// writing that boundary's name to `trace`; answers whether it was killed.
inline bool killedAt(const std::function<void()>& body, int killAt, const std::filesystem::path& trace) {
    // Clears the trace of an earlier run, so after this call the file exists only if the wanted
    // boundary was reached this time.
    std::filesystem::remove(trace);
    // The body works on the child's copy of memory. What it changes in variables is lost to the
    // caller, and what it leaves on disk is what a test can look at afterwards.
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int reached = 0;
        StepBoundary::setHookForTesting([&](std::string_view boundary) {
            // The count is compared before it is raised. With killAt 2, the boundaries seen at 0
            // and 1 return and let the body go on, and the third one, seen at 2, falls through to
            // the kill.
            if (reached++ != killAt) return;
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file. A named stream still open at the SIGKILL would lose its buffered
            // text.
            std::ofstream(trace) << boundary;
            ::kill(::getpid(), SIGKILL);
        });
        // Both ways out of the body end in _exit, so the child never returns into the test runner
        // it was copied from and runs none of its exit handlers.
        try {
            body();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A body that finished (status 0) and one that threw (status 3) both give false. A test can
    // therefore raise killAt from 0 until it gets false, which means no boundary with that number
    // was reached.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class CallLog {
public:
    void add(std::string call) const {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy taken under the lock, so a test can walk through it while other threads go on
    // adding.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Matches a whole entry, not a part: "kill bound" is found, "kill" alone is not. The lock is
    // taken inside calls(), and taking it here as well would deadlock, since std::mutex is not
    // recursive.
    bool has(const std::string& call) const {
        const auto all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    void clear() const {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

inline const WineRuntime& boundEngine() {
    static const WineRuntime runtime{WineRuntime::Kind::wine, "/engines/bound/bin", "/engines/bound/bin/wine"};
    return runtime;
}
inline const WineRuntime& preparedEngine() {
    static const WineRuntime runtime{WineRuntime::Kind::wine, "/engines/prepared/bin", "/engines/prepared/bin/wine"};
    return runtime;
}

// A runtime that is neither of the two is logged by its binary path, so an unexpected engine shows
// up in the log as itself.
inline std::string engineName(const WineRuntime& runtime) {
    return runtime == boundEngine() ? "bound" : runtime == preparedEngine() ? "prepared" : runtime.wineBinary.string();
}

class RecordingEngines : public LauncherEngineServices {
public:
    // The log is kept by reference and must outlive this object.
    explicit RecordingEngines(const CallLog& log) : log_(log) {}

    WineRuntime prepareRuntime(const LauncherWorkspace&, const WorkspaceLock&,
                               const LauncherEntry&, const LaunchPlan* plan,
                               const CancellationCheck& isCancelled, const LauncherProgress&) const override {
        // Logged before anything can throw, so a cancelled preparation still appears. A plan
        // titled "X" gives "prepareRuntime plan=X", a null plan just "prepareRuntime".
        log_.add(std::string("prepareRuntime") + (plan ? " plan=" + plan->title : ""));
        // Runs before the cancellation test below, so a hook that sets the cancel flag makes this
        // same call throw.
        if (duringPreparation) duringPreparation();
        if (isCancelled && isCancelled()) throw CancellationError();
        return preparedEngine();
    }
    WineRuntime boundRuntime(const LauncherWorkspace&, const Bottle&) const override {
        // A non-empty text makes the lookup fail with that sentence. The lookup is not logged, in
        // either case.
        if (!bindingError.empty()) throw LauncherWorkspaceError::message(bindingError);
        return boundEngine();
    }

    std::function<void()> duringPreparation;
    std::string bindingError;

private:
    const CallLog& log_;
};

// Answers come from the public fields, which a test sets before or between calls, while the
// overrides record into the shared log. Some queries, such as isActive and hasSavedChoices, answer
// without logging, so their absence from the log says nothing. Overrides that start a process
// return a real /bin/true child.
class RecordingServices : public LauncherOperationServices {
public:
    explicit RecordingServices(const CallLog& log) : log_(log) {}

    // Answers.
    std::vector<LauncherGame> games;
    std::vector<LibraryInstallObservation> epicObservations;
    std::vector<BattleNetInstallation> installations;
    bool active = false;
    // When set, this decides for each bottle and the plain flag above is ignored.
    std::function<bool(const Bottle&)> activeTest;
    bool savedChoices = false;
    std::optional<LaunchPlan> savedPlan; // what applying puts on the client command
    std::optional<LaunchPlan> ownPlan;   // what a game's own settings resolve to
    bool restartNeeded = false;
    std::optional<std::string> incompatibility;
    std::string demandError;
    std::optional<GraphicsStack> receiptStack;
    // Called with the cancellation test every runner call gets.
    std::function<void(const CancellationCheck&)> onRunnerCall;
    // Filled in by the three runner calls, not by launchEpic. Unlike the log it has no lock, so
    // read it once the operation has finished.
    mutable std::optional<CustomCommandSpec> lastCommand;

    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace&, const LauncherEntry&) const override {
        log_.add("scan");
        return LauncherGameDiscoverySnapshot(games, {});
    }
    LibraryInstallScan epicScan(const LauncherWorkspace&, const LauncherEntry&) const override {
        return {epicObservations, {}};
    }
    BattleNetInstallScan battleNetScan(const LauncherWorkspace&, const LauncherEntry&) const override {
        return {installations, {}};
    }
    bool isActive(const Bottle& bottle) const override { return activeTest ? activeTest(bottle) : active; }
    std::optional<GraphicsStack> activatedStack(const Bottle&) const override { return receiptStack; }
    // The answer is fixed; what a test can check is which engine was asked about, with "none" for
    // a missing one.
    GraphicsStack overwatchDefaultStack(const std::optional<WineRuntime>& runtime) const override {
        log_.add("overwatchDefault " + (runtime ? engineName(*runtime) : std::string("none")));
        return GraphicsStack::dxmt;
    }
    std::optional<std::string> rendererIncompatibility(GraphicsStack stack) const override {
        log_.add("rendererCheck " + std::string(toString(stack)));
        return incompatibility;
    }
    void installComponent(GraphicsComponentID component, const CancellationCheck&, const std::function<void()>& guard,
                          const LauncherProgress&) const override {
        log_.add("install " + std::string(toString(component)));
        // The guard runs after the entry is logged. If it throws, the log still shows that the
        // install was reached, and the exception goes on to the caller.
        guard();
    }

    LaunchPlan gamePlan(const LauncherWorkspace&, const LauncherGame& game, const LauncherEntry&,
                        const Bottle&) const override {
        log_.add("gamePlan " + game.name);
        // Without an own plan this is a default-made LaunchPlan, so callers get a plan object
        // either way.
        return ownPlan.value_or(LaunchPlan{});
    }
    void checkRendererDemand(const std::optional<LaunchPlan>& plan) const override {
        // Logged before the refusal, so a test can see both that the check was made and with which
        // plan title.
        log_.add(std::string("demand") + (plan ? " " + plan->title : ""));
        if (!demandError.empty()) throw LauncherWorkspaceError::message(demandError);
    }
    CustomCommandSpec resolveGameCommand(const LauncherWorkspace&, const LauncherGame& game, const LauncherEntry&,
                                         const Bottle&, const CustomCommandSpec& base) const override {
        log_.add("resolveGame " + game.name);
        CustomCommandSpec command = base;
        // A game that opens in its launcher keeps whatever plan the base command carried, even
        // when ownPlan is set. gamePlan above makes no such distinction.
        if (ownPlan && !game.opensInLauncher) command.managedLaunchPlan = ownPlan;
        return command;
    }
    RunningProcess run(const WineRuntime& runtime, const CustomCommandSpec& command,
                       const CancellationCheck& isCancelled) const override {
        // The three ways of running a command share one body and differ in the logged name, which
        // is how a test tells which route was taken.
        return runner("run", runtime, command, isCancelled);
    }
    RunningProcess forwardPreparedCommand(const WineRuntime& runtime, const CustomCommandSpec& command,
                                          const CancellationCheck& isCancelled) const override {
        return runner("forwardCommand", runtime, command, isCancelled);
    }
    RunningProcess forwardPreparedGame(const WineRuntime& runtime, const CustomCommandSpec& command,
                                       const CancellationCheck& isCancelled) const override {
        return runner("forwardGame", runtime, command, isCancelled);
    }

    bool hasSavedChoices(const LauncherWorkspace&, const LauncherEntry&, const Bottle&) const override {
        return savedChoices;
    }
    CustomCommandSpec applyingGraphics(const LauncherWorkspace&, const CustomCommandSpec& command, const LauncherEntry&,
                                       const Bottle&) const override {
        // The suffix " routed" is added when the command already carries an executable routing
        // plan, as battleNetGameCommand gives it when battleNetRouted is set.
        log_.add("applying " + std::string(toString(command.graphicsStack)) +
                 (command.executableRoutingPlan ? " routed" : ""));
        CustomCommandSpec applied = command;
        // With no saved plan the command comes back unchanged, including any plan it already had.
        if (savedPlan) applied.managedLaunchPlan = savedPlan;
        return applied;
    }
    CustomCommandSpec clientCommand(const LauncherEntry& entry, const Bottle& bottle, const std::filesystem::path& exe,
                                    const std::optional<std::string>& installURI) const override {
        log_.add("clientCommand" + (installURI ? " " + *installURI : std::string()));
        std::vector<std::string> arguments = entry.arguments;
        // The install request goes after the entry's own arguments, so those keep their places.
        if (installURI) arguments.push_back(*installURI);
        return CustomCommandSpec(bottle.name, exe, arguments, {}, entry.graphics, MoltenVKSelection{}, true);
    }

    bool needsThreadContextRestart(const LauncherWorkspace&, const LauncherEntry&, const Bottle&,
                                   const std::optional<LaunchPlan>&, const CancellationCheck&,
                                   const LauncherProgress&) const override {
        log_.add("restartCheck");
        return restartNeeded;
    }
    // Records the request and sends nothing, so no real process is touched.
    void signalBottleProcesses(const Bottle&) const override { log_.add("signal"); }
    void killWineserver(const WineRuntime& runtime, const Bottle&) const override {
        log_.add("kill " + engineName(runtime));
    }
    bool waitForWineserver(const WineRuntime& runtime, const Bottle&, double seconds) const override {
        // The cast drops the fraction: a wait of 2.9 on the bound engine is logged as "wait bound
        // 2". No time is spent waiting.
        log_.add("wait " + engineName(runtime) + " " + std::to_string(static_cast<int>(seconds)));
        // The hook runs before wineserverEnds is read, so it can still change the answer of this
        // very call.
        if (duringWait) duringWait();
        return wineserverEnds;
    }
    bool wineserverEnds = true;
    std::function<void()> duringWait;

    std::vector<std::string> battleNetClientArguments(LauncherKind, const std::filesystem::path&,
                                                      const std::vector<std::string>& arguments) const override {
        // The extra flag goes in front and the given arguments follow in their order: {"a", "b"}
        // becomes {"--in-process-gpu", "a", "b"}.
        std::vector<std::string> result = {"--in-process-gpu"};
        result.insert(result.end(), arguments.begin(), arguments.end());
        return result;
    }
    std::map<std::string, std::string> battleNetClientEnvironment(LauncherKind, const std::filesystem::path&) const override {
        return {{"WINE_SIMULATE_WRITECOPY", "1"}};
    }
    LaunchPlan battleNetGraphicsPlan(GraphicsStack stack) const override;
    CustomCommandSpec battleNetGameCommand(const LauncherEntry& entry, const Bottle& bottle,
                                           const std::filesystem::path& client,
                                           const std::vector<BattleNetInstallation>&,
                                           const std::optional<BattleNetInstallation>& requested,
                                           const std::optional<WineRuntime>& runtime) const override {
        // The product and then the engine are logged. A request for "Pro" on the bound engine
        // gives "battleNetCommand Pro bound"; with neither, it is "battleNetCommand none".
        log_.add("battleNetCommand" + (requested ? " " + requested->product : std::string()) + " " +
                 (runtime ? engineName(*runtime) : std::string("none")));
        CustomCommandSpec command(bottle.name, client, {}, {{"WINE_SIMULATE_WRITECOPY", "1"}}, entry.graphics,
                                  MoltenVKSelection{}, true);
        // The same argument is used for whichever product is requested, so check the product in
        // the log and not in the command.
        if (requested) command.arguments = {"--exec=launch Pro"};
        // An empty routing plan is enough here, because applyingGraphics above looks only at
        // whether there is one.
        if (battleNetRouted) command.executableRoutingPlan = GraphicsExecutableRoutingPlan{};
        return command;
    }
    bool battleNetRouted = false;
    CustomCommandSpec epicGameCommand(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                                      const std::filesystem::path& client) const override {
        log_.add("epicCommand " + game.name);
        return CustomCommandSpec(bottle.name, client, {"-epicapp"}, {}, entry.graphics, MoltenVKSelection{}, true);
    }
    std::function<std::optional<std::filesystem::path>(const Bottle&)> epicClient;
    std::optional<std::filesystem::path> epicInstalledExecutable(const Bottle& bottle) const override {
        // Unset means that no Epic client is installed. A function instead of a fixed path lets
        // the answer change between calls, for example once an install has run.
        return epicClient ? epicClient(bottle) : std::nullopt;
    }
    void prepareRuntimeFrom(const LauncherWorkspace&, const std::filesystem::path& source,
                            const LauncherProgress&) const override {
        // Only the last part of the path is logged, so the entry stays the same wherever the
        // test's folder lies.
        log_.add("prepareRuntimeFrom " + source.filename().string());
    }
    void prepareBattleNet(const Bottle&) const override { log_.add("prepareBattleNet"); }
    void prepareRockstar(const Bottle&) const override { log_.add("prepareRockstar"); }
    RunningProcess launchEpic(const WineRuntime& runtime, const Bottle&, const std::optional<std::string>& installRequest,
                              const CancellationCheck& isCancelled, const LauncherProgress&) const override {
        // The install request comes before the engine name, giving "launchEpic bound" when there
        // is none.
        log_.add("launchEpic" + (installRequest ? " " + *installRequest : std::string()) + " " + engineName(runtime));
        // The hook receives the cancellation test, but this call does not check it afterwards,
        // unlike runner below, so a cancel made in the hook still yields a process.
        if (onRunnerCall) onRunnerCall(isCancelled);
        return ShellRunner::spawn("/bin/true", {});
    }
    void prepareEpicGraphics(const WineRuntime&, const Bottle&, const CancellationCheck&,
                             const LauncherProgress&) const override {
        log_.add("epicGraphics");
        // Lets a test act in the middle of the Epic preparation, after its entry has been logged.
        if (duringEpicPreparation) duringEpicPreparation();
    }
    std::function<void()> duringEpicPreparation;
    void ensureEpicUpdaterService(const WineRuntime&, const Bottle&, const CancellationCheck&) const override {
        log_.add("epicUpdater");
    }
    void ensureEpicOnlineServices(const WineRuntime&, const Bottle&, const CancellationCheck&) const override {
        log_.add("epicOnline");
    }
    void ensureEpicSoftwareRendering(const Bottle&, const CancellationCheck&) const override { log_.add("epicCEF"); }

private:
    RunningProcess runner(const std::string& name, const WineRuntime& runtime, const CustomCommandSpec& command,
                          const CancellationCheck& isCancelled) const {
        // Holds the route, the engine and the file name of the executable, for example "run
        // prepared Game.exe".
        log_.add(name + " " + engineName(runtime) + " " + command.executable.filename().string());
        lastCommand = command;
        // The order matters: the call and its command are recorded first, then the hook may
        // cancel, and only then is the cancellation tested. A cancelled run therefore leaves its
        // log entry and lastCommand behind but starts no child.
        if (onRunnerCall) onRunnerCall(isCancelled);
        if (isCancelled && isCancelled()) throw CancellationError();
        // The child exits at once with status 0, so waiting on it is short and ends in success.
        return ShellRunner::spawn("/bin/true", {});
    }

    const CallLog& log_;
};

inline LaunchPlan RecordingServices::battleNetGraphicsPlan(GraphicsStack stack) const {
    log_.add("battleNetPlan " + std::string(toString(stack)));
    LaunchPlan plan;
    // The title is what other entries repeat: passing this plan to checkRendererDemand logs
    // "demand Overwatch (Battle.net)".
    plan.title = "Overwatch (Battle.net)";
    LaunchRolePlan game;
    game.role = LaunchRole::game;
    game.executable = "Overwatch.exe";
    // The single role carries the stack that was asked for, so a test can follow the choice from
    // the request into the plan.
    game.graphicsStack = stack;
    plan.roles = {game};
    return plan;
}

} // namespace kw::test
