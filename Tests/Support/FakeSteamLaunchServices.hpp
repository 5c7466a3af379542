/*
 * Answers the launch operation from fields a test sets beforehand and keeps what it was handed for
 * the test to read afterwards. Where an override has a hook, it records the call or stores its
 * argument first, so a hook that throws still leaves that trace. The small builders at the top
 * supply default answers and test input. The mutex guards only the list of calls: the answer and
 * capture fields have no lock, so a test that runs the operation on another thread must set them
 * before it starts and read them once it has finished.
 */
#pragma once

// A recording fake of the core behind the Steam game launch and the client start, shared by the
// core's tests of the operation and the application's tests of what it publishes. Every member is
// answered here (nothing reaches Wine) except reading a game-process log, which parses the file.

#include "SteamOperations/SteamLaunchServices.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kw::test {

// The calls a fake received, in order; any thread.
struct CallRecorder {
    std::mutex mutex;
    // Reading this directly bypasses the mutex, so do it only when no other thread can still
    // record; called() takes the lock.
    std::vector<std::string> calls;
    void record(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // Matches the whole string: a call recorded with a suffix, such as selectRuntime: and its
    // preference, is not found by the bare method name.
    bool called(const std::string& call) {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

// Only builds paths, by default /runtimes/managed/bin and the wine inside it; nothing is created
// on disk.
inline WineRuntime fakeSteamRuntime(const std::string& folder = "/runtimes/managed/bin") {
    return WineRuntime{WineRuntime::Kind::wine, folder, std::filesystem::path(folder) / "wine"};
}

inline LaunchRolePlan fakeRolePlan(LaunchRole kind, GraphicsStack stack, std::optional<std::string> executable = {}) {
    LaunchRolePlan plan;
    plan.role = kind;
    plan.graphicsStack = stack;
    plan.executable = std::move(executable);
    return plan;
}

inline CompatProfile fakeProfileNamed(int64_t appID, const std::string& title) {
    CompatProfile profile;
    profile.steamAppID = appID;
    profile.title = title;
    profile.graphicsBackend = "dxmt";
    return profile;
}

// What the automatic profile of an installed game looks like to the tests: the client's rule, and
// the game's when its install folder was found.
inline CompatProfile fakeAutomaticProfile(int64_t appID, const std::string& title, bool root, bool gptkImported) {
    // Starts from the named profile, then replaces its "dxmt" backend so that the backend string
    // and the scheme's stack agree: d3dmetal-user with d3dMetalUser, or wined3d with wineD3D.
    CompatProfile profile = fakeProfileNamed(appID, title);
    profile.status = CompatProfile::Status::tweaksRequired;
    profile.graphicsBackend = gptkImported ? "d3dmetal-user" : "wined3d";
    CompatibilityScheme scheme;
    scheme.graphicsStack = gptkImported ? GraphicsStack::d3dMetalUser : GraphicsStack::wineD3D;
    ExecutableRule client;
    client.executable = "steam.exe";
    client.role = LaunchRole::steamClient;
    scheme.executableRules.push_back(client);
    // Without a root the scheme holds the client's rule alone; with one, the game's rule comes
    // second.
    if (root) {
        ExecutableRule game;
        game.executable = "Bin/game.exe";
        game.role = LaunchRole::game;
        scheme.executableRules.push_back(game);
    }
    profile.compatibilityScheme = scheme;
    return profile;
}

// Watches of its own for the base it overrides, made before that base: the fake starts no client,
// so nothing is ever handed to them.
struct OwnSignInHelperWatches {
    SignInHelperWatches signInHelpers;
};

// Bases are built in the order listed, so the watches' holder must stay first: SteamLaunchServices
// receives its member during construction. Destruction runs in reverse, so the watches also
// outlive that base.
class FakeSteamLaunchServices : private OwnSignInHelperWatches, public SteamLaunchServices, public CallRecorder {
public:
    FakeSteamLaunchServices() : SteamLaunchServices(signInHelpers) {}

    // Answers.
    bool steamInstalled = true;
    bool clientRunning = false;
    bool noKill = false;
    std::vector<SteamLibrary::InstalledGame> games;
    // An app ID with no entry here is a game whose install folder was not found.
    std::map<int64_t, std::filesystem::path> roots;
    std::optional<WineRuntime> located = fakeSteamRuntime();
    std::vector<WineRuntime> candidates{fakeSteamRuntime()};
    std::optional<WineRuntime> recorded = fakeSteamRuntime();
    // A test makes a step fail by assigning a hook that throws. The hooks with a default are
    // called unchecked, so assigning an empty function would raise std::bad_function_call.
    std::function<WineRuntime(RuntimePreference)> select = [](RuntimePreference) { return fakeSteamRuntime(); };
    std::function<void()> bind = [] {};
    std::function<WineRuntime(const WineRuntime&)> prepareVariant = [](const WineRuntime& runtime) { return runtime; };
    std::vector<CompatProfile> catalog;
    bool gptk = false;
    std::optional<LaunchPlan> clientPlan;
    std::optional<GraphicsStack> clientOverride;
    LaunchPlan plan;
    std::optional<std::string> blocker;
    std::optional<std::string> dependency;
    std::vector<RecipeAction> recipes;
    std::function<std::optional<std::filesystem::path>()> receipt = [] { return std::nullopt; };
    std::function<void(const std::string&)> backendCheck = [](const std::string&) {};
    std::function<void()> splitCheck = [] {};
    std::function<void(const SteamLauncher::GameLaunch&)> onLaunchGame = [](const SteamLauncher::GameLaunch&) {};
    std::function<void(const ClientStart&)> onLaunchClient = [](const ClientStart&) {};
    // May stay empty, unlike the other hooks: the real log parser then answers.
    std::function<SteamGameProcessSnapshot(const std::filesystem::path&, uint64_t, int64_t)> readLog;

    // What reached the core.
    std::optional<EngineSwitcher::EngineSessionRequest> engineRequest;
    // Holds the latest launch only, and is empty until one arrives.
    std::optional<SteamLauncher::GameLaunch> gameLaunch;
    std::optional<ClientStart> clientStart;
    std::optional<std::vector<LaunchRolePlan>> sessionPlanRoles;
    std::optional<GraphicsStack> sessionPlanStack;
    // Empty both when no routes were derived and when they were derived without a client
    // executable.
    std::optional<std::string> routedClientExecutable;
    std::optional<std::string> backendChecked;
    std::optional<CompatibilityUserOverride> resolvedOverride;
    // The outer optional tells whether the variant was prepared at all; the function inside may
    // itself be empty. Calling it after the operation ends is valid only if what it captured still
    // lives.
    std::optional<std::function<bool()>> variantCancellation;
    // Grows by one entry for each automatic profile asked for, including an empty one when no root
    // was known.
    std::vector<std::optional<std::filesystem::path>> automaticProfileRoots;

    bool isSteamInstalled(const Bottle&) override {
        record("isSteamInstalled");
        return steamInstalled;
    }
    bool isClientRunning(const Bottle&) override {
        record("isClientRunning");
        return clientRunning;
    }
    // Not recorded, like several of the plain getters here, so called() cannot show whether it was
    // asked.
    bool diagnosticNoKill() override { return noKill; }
    std::vector<SteamLibrary::InstalledGame> installedGames(const Bottle&) override { return games; }
    std::optional<std::filesystem::path> gameRoot(int64_t appID, const Bottle&) override {
        auto found = roots.find(appID);
        return found == roots.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<WineRuntime> locateRuntime() override {
        record("locateRuntime");
        return located;
    }
    std::vector<WineRuntime> runtimeCandidates() override { return candidates; }
    std::optional<WineRuntime> recordedRuntime(const WineRuntime&, const Bottle&) override { return recorded; }
    // Does not touch `recorded`: recordedRuntime() goes on returning that field whatever was
    // bound, unless the hook changes it.
    void bindRuntime(const WineRuntime&, const WineRuntime&, const Bottle&) override {
        record("bindRuntime");
        bind();
    }
    WineRuntime selectRuntime(RuntimePreference preference, const std::optional<WineRuntime>&,
                              const std::vector<WineRuntime>&) override {
        record("selectRuntime:" + toString(preference));
        return select(preference);
    }
    bool applyMouseCapture(const WineRuntime&, const Bottle&, const LineHandler&) override {
        record("applyMouseCapture");
        return true;
    }
    std::optional<CompatProfile> findProfile(int64_t appID) override {
        // The first match wins when the catalog holds an app ID twice.
        for (const auto& profile : catalog) {
            if (profile.steamAppID == appID) return profile;
        }
        return std::nullopt;
    }
    bool gptkImported() override { return gptk; }
    // The gptkImported argument hides the method of that name, so the profile follows what the
    // caller passed, not the `gptk` field.
    CompatProfile automaticProfile(int64_t appID, const std::string& title,
                                   const std::optional<std::filesystem::path>& root, bool gptkImported) override {
        automaticProfileRoots.push_back(root);
        return fakeAutomaticProfile(appID, title, root.has_value(), gptkImported);
    }
    std::optional<LaunchPlan> mainSteamClientPlan(const WineRuntime& runtime, const Bottle&) override {
        // The folder is part of the entry so that a test can tell which runtime the plan was asked
        // for, as in mainSteamClientPlan:/runtimes/managed/bin.
        record("mainSteamClientPlan:" + runtime.binDirectory.string());
        return clientPlan;
    }
    WineRuntime prepareMainSteamVariant(const WineRuntime& runtime, const Bottle&, const std::optional<LaunchPlan>&,
                                        const std::function<bool()>& isCancelled, const LineHandler&) override {
        record("prepareMainSteamVariant");
        // Stored before the hook runs, so the hook can already call it to act out a cancellation
        // midway.
        variantCancellation = isCancelled;
        return prepareVariant(runtime);
    }
    void launchClient(const ClientStart& start) override {
        record("launchClient");
        clientStart = start;
        onLaunchClient(start);
    }
    std::optional<GraphicsStack> mainSteamOverride() override { return clientOverride; }
    // Returns the same `plan` whatever the profile or override; the override is kept so that a
    // test can check what was passed.
    LaunchPlan resolvePlan(const CompatProfile&, const CompatibilityUserOverride& userOverride) override {
        record("resolvePlan");
        resolvedOverride = userOverride;
        return plan;
    }
    void validateMainSteamOverride(const WineRuntime&, const Bottle&) override {}
    void validateD3DMetalSelection(const LaunchPlan&, const Bottle&) override {}
    std::optional<std::string> executionBlocker(const LaunchPlan&, const WineRuntime&) override { return blocker; }
    GraphicsExecutableRoutingPlan deriveRoutes(const LaunchPlan&, GraphicsStack,
                                               const std::optional<std::string>& clientExecutable) override {
        routedClientExecutable = clientExecutable;
        return GraphicsExecutableRoutingPlan{};
    }
    std::vector<std::string> loaderRouteExecutables(const LaunchPlan&, const GraphicsExecutableRoutingPlan&,
                                                    const std::optional<std::string>&) override {
        return {"game.exe"};
    }
    GraphicsStackSessionPlan resolveSessionPlan(GraphicsStack stack, const MoltenVKSelection&,
                                                const std::vector<std::string>&,
                                                const std::vector<LaunchRolePlan>& roles) override {
        sessionPlanStack = stack;
        sessionPlanRoles = roles;
        GraphicsStackSessionPlan sessionPlan;
        // Puts the stack's name in one variable, which a test can then look for in the environment
        // a launch receives.
        sessionPlan.trustedEnvironment = {{"TRUSTED", toString(stack)}};
        return sessionPlan;
    }
    std::vector<RecipeAction> prepareLauncherRecipes(const CompatProfile&, const Bottle&,
                                                     const LineHandler&) override {
        return recipes;
    }
    std::optional<std::filesystem::path> writeLaunchReceipt(const CompatProfile&, const LaunchPlan&,
                                                            const WineRuntime&,
                                                            const std::vector<RecipeAction>&) override {
        return receipt();
    }
    std::optional<std::string> dependencyBlocker(const LaunchPlan&, const Bottle&) override { return dependency; }
    void validateBackendAvailable(const std::string& backend, const std::string&, const WineRuntime&) override {
        // Set before the check, so a backend the hook refuses can still be read.
        backendChecked = backend;
        backendCheck(backend);
    }
    WineRuntime ensureEngine(const EngineSwitcher::EngineSessionRequest& request) override {
        record("ensureEngine");
        engineRequest = request;
        // Hands back the runtime the request carried, so the launch continues on the one chosen
        // earlier.
        return request.managedRuntime;
    }
    void validateSplitRuntime(const WineRuntime&, const WineRuntime&, const std::string&) override { splitCheck(); }
    void launchGame(const SteamLauncher::GameLaunch& launch) override {
        record("launchGame");
        gameLaunch = launch;
        onLaunchGame(launch);
    }
    SteamGameProcessSnapshot readGameProcessLog(const std::filesystem::path& file, uint64_t offset,
                                                int64_t appID) override {
        if (readLog) return readLog(file, offset, appID);
        // The qualified name calls the base's parser directly; an unqualified call would come back
        // to this override and recurse without end.
        return SteamLaunchServices::readGameProcessLog(file, offset, appID);
    }
};

}  // namespace kw::test
