#include "LauncherOperations/StandardLauncherWorkspace.hpp"

#include "Core/LauncherEngines/LauncherEngineChoiceScene.hpp"
#include "Core/LauncherOperations/LauncherOperationsTesting.hpp"
#include "Foundation/KWPaths.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "LauncherOperations/LauncherLaunch.hpp"
#include "Launchers/LauncherInstallation.hpp"
#include "Support/LockHolder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::refusal;

// The application's workspace runs its bottles on the launcher engine copies, checked against the
// shipped pins, not on the managed engine a bare workspace falls back to.
TEST(StandardLauncherWorkspaceTests, RunsOnTheLauncherEngineCopies) {
    const LauncherWorkspace workspace = standardLauncherWorkspace();
    EXPECT_EQ(workspace.root(), KWPaths::appSupport());
    ASSERT_TRUE(workspace.configuration().engines);
    EXPECT_NE(workspace.configuration().engines, LauncherEngineServices::managedEngine());
    EXPECT_EQ(workspace.expectedRuntimePins(), LauncherEngineCopies::runtimePins());
    EXPECT_EQ(workspace.expectedNotificationPins(), LauncherEngineCopies::notificationRuntimePins());
    EXPECT_TRUE(workspace.expectedFilesystemPins());
}

struct StoppedAfterThePreparation {};

// An installation and a launch whose engine is prepared by the engine services the application's
// workspace has (the engine choice on the launcher engine copies), on fixture engines; only the
// graphics preflight, the baseline attestation and the activity check stand in. Both prepare the
// engine inside the operation lock they hold, so that preparation must not lock again.
TEST(StandardLauncherWorkspaceTests, InstallAndLaunchPrepareTheirEngineUnderTheirOwnLock) {
    test::ChoiceScene scene(true, false);
    LauncherEngineCopies::Configuration copies;
    copies.delivery.origin = "https://127.0.0.1:9/engine/components/";
    copies.bundles = scene.fixture.tables();
    copies.componentPins = scene.fixture.componentPins();
    LauncherEngineChoiceServices choice = LauncherEngineChoiceServices::standard();
    choice.graphicsPreflight = [](const LauncherEntry&, const Bottle&, const WineRuntime&,
                                  const GraphicsStackActivator::BindingCheck&) {};
    choice.attestBaseline = [](const Bottle&, const WineRuntime&, const std::string&,
                               const GraphicsStackActivator::BindingCheck&) {};
    choice.isActive = [](const Bottle&) { return false; };
    LauncherWorkspace::Configuration configuration = standardWorkspaceConfiguration(scene.fixture.root());
    configuration.expectedRuntimePins = scene.fixture.runtimePins;
    configuration.expectedNotificationPins = scene.fixture.notificationPins;
    configuration.expectedFilesystemPins = scene.fixture.filesystemPins;
    configuration.engines =
        launcherEngineCopyServices(copies, {std::nullopt, scene.fixture.threadContextManifest()}, choice);
    const LauncherWorkspace workspace(configuration);
    const LauncherEntry entry = scene.record(LauncherKind::gog, GraphicsStack::wineD3D, std::nullopt);
    const Bottle bottle = workspace.bottle(entry);
    const std::string busy = LauncherWorkspace::busyMessage;

    // The installation gets past the engine's preparation; it is stopped before any installer runs.
    std::vector<std::string> steps;
    LauncherInstallServices installation;
    installation.onStep = [&](const std::string& step) {
        steps.push_back(step);
        if (step == "bottle-prepared") throw StoppedAfterThePreparation();
    };
    const auto install = [&] {
        LauncherInstaller::install(workspace, entry.id, scene.fixture.root() / "setup.exe", {}, {}, {}, installation);
    };
    try {
        install();
        ADD_FAILURE() << "the installation went past its stop";
    } catch (const StoppedAfterThePreparation&) {
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"locked", "preparing-saved", "bottle-prepared"}));
    const WineRuntime installed = workspace.boundRuntime(bottle);
    EXPECT_TRUE(installed.binDirectory.parent_path().filename().string().starts_with("LauncherRuntime-11-cp28"))
        << installed.wineBinary;

    // The launch prepares the engine again and starts the client, the lock held all along.
    LauncherEntry record = workspace.entry(entry.id);
    record.executable = "Program Files/GOG Galaxy/GalaxyClient.exe";
    workspace.save(record);
    scene.fixture.dir().write(fs::relative(workspace.executableURL(*record.executable, record), scene.fixture.root()),
                              "MZ");
    test::CallLog log;
    test::RecordingServices services(log);
    std::string duringStart;
    services.onRunnerCall = [&](const CancellationCheck&) {
        std::thread([&] { duringStart = refusal([&] { workspace.withMutation([](const WorkspaceLock&) {}); }); }).join();
    };
    RunningProcess process = openLauncher(workspace, entry.id, {}, {}, services);
    process.wait();
    const auto calls = log.calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
        return call == "run " + installed.wineBinary.string() + " GalaxyClient.exe";
    })) << ::testing::PrintToString(calls);
    EXPECT_EQ(duringStart, busy);
    EXPECT_EQ(refusal([&] { workspace.withMutation([](const WorkspaceLock&) {}); }), "");

    // An operation of another process still refuses both with the sentence, at once.
    const test::LockHolder other(workspace.root() / LauncherWorkspace::lockFileName);
    steps.clear();
    EXPECT_EQ(refusal(install), busy);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(refusal([&] { openLauncher(workspace, entry.id, {}, {}, services); }), busy);
}

} // namespace
} // namespace kw
