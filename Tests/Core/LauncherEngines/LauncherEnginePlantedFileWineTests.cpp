// A Windows program of a launcher bottle replaces a pinned file of the launcher engine with a FIFO:
// through its Z: drive it deletes the file and starts the host's mkfifo in its place. The engine
// checks read the pinned files, the launch-time choice while it holds the workspace operation
// lock, so a read that waited for a writer would hang the launch and lock out every other
// operation. Each check must refuse at once and leave the lock free.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "LauncherDiagnostics/LauncherHealth.hpp"
#include "LauncherEngines/LauncherEngineChoice.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/Watchdog.hpp"
#include "Support/WinePrefix.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace kw {
namespace {

namespace fs = std::filesystem;

// The Windows form of a host path, as a program in a bottle reaches it through Z:.
std::string throughDriveZ(const fs::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

bool isPlantedFIFO(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// The base launcher engine laid out from the tests' front-ends to Debian's Wine and a copy of
// Debian's ntdll.so, every file pinned; a gog record whose bottle is a real prefix.
struct PlantedEngineScene {
    // The application's own data root: the health report inspects no other.
    test::TempSupportRoot dir{"planted-engine"};
    fs::path root = dir.path();
    fs::path engine = root / LauncherWorkspace::baseRuntimeFolder;
    fs::path ntdll = engine / "lib/wine/x86_64-unix/ntdll.so";
    std::string ntdllBytes = readFile("/usr/lib/x86_64-linux-gnu/wine/x86_64-unix/ntdll.so");
    std::unique_ptr<LauncherWorkspace> workspace;
    LauncherEntry entry;
    Bottle bottle;

    PlantedEngineScene() {
        const test::DebianWineRuntime frontEnds(root / "front-ends");
        const auto lay = [&](const std::string& path, const std::string& bytes, unsigned mode) {
            fs::create_directories((engine / path).parent_path());
            writeFileAtomically(engine / path, bytes, mode);
        };
        lay("bin/wine", readFile(frontEnds.root() / "bin/wine"), 0755);
        lay("bin/wineserver", readFile(frontEnds.root() / "bin/wineserver"), 0755);
        lay("lib/wine/x86_64-unix/ntdll.so", ntdllBytes, 0644);
        LauncherWorkspace::Pins pins;
        for (const char* path : {"bin/wine", "bin/wineserver", "lib/wine/x86_64-unix/ntdll.so"})
            pins[path] = sha256::hexOfFile(engine / path);
        workspace = std::make_unique<LauncherWorkspace>(
            LauncherWorkspace::Configuration{root, pins, {}, std::nullopt, nullptr, {}});
        workspace->initialize();
        entry = workspace->add(LauncherKind::gog);
        // In memory only (a record cannot store it): the launch then asks for no thread-context layer.
        entry.graphics = GraphicsStack::softwareCEF;
        const Bottle place = workspace->bottle(entry);
        bottle = test::WinePrefix::makePrivate(place.prefix, place.name);
        // As an installation leaves it: the user folders no longer lead to the host's.
        workspace->isolateUserFolders(bottle);
    }
    ~PlantedEngineScene() { test::WinePrefix::killServer(bottle.prefix); }

    ShellResult run(const WineRuntime& runtime, const std::vector<std::string>& arguments) const {
        return ShellRunner::run(runtime.wineBinary, arguments,
                                {.environment = test::WinePrefix::environment(bottle.prefix), .timeoutSeconds = 120});
    }
};

TEST(LauncherEnginePlantedFileWine, AFIFOPlantedFromTheBottleIsRefusedAtOnceAndFreesTheLock) {
    if (!test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    PlantedEngineScene scene;
    LauncherEngineCopies::Configuration configuration;
    configuration.delivery.origin = "https://127.0.0.1:9/engine/components/";
    const LauncherEngineCopies copies(*scene.workspace, configuration);
    // The engine's pins stand in for the audited ones; no controller layer.
    ControllerRuntime::Manifests manifests;
    manifests.current = std::nullopt;
    const auto& pins = scene.workspace->expectedRuntimePins();
    manifests.threadContext = LauncherThreadContextRuntime::makeManifest(pins, {}, pins, {}, sha256::hex("tc1"), 3);
    const LauncherEngineFamily family(copies, manifests);
    const LauncherEngineChoice choice(
        family, LauncherEngineChoiceServices::standard([](const LaunchPlan*) { return ManagedRendererDemand::unchanged; }));
    const auto launchCheck = [&](const LauncherEntry& entry) {
        return scene.workspace->withMutation(
            [&](const WorkspaceLock& lock) { return choice.prepareRuntime(lock, entry, nullptr, {}, {}); });
    };

    const auto engineCheckLevel = [&] {
        const auto report = inspect(*scene.workspace, scene.entry.id);
        const auto runtime = std::find_if(report.checks.begin(), report.checks.end(),
                                          [](const LauncherHealthCheck& c) { return c.id == "runtime"; });
        return runtime == report.checks.end() ? std::nullopt : std::optional<LauncherCheckLevel>(runtime->level);
    };

    // The launch binds the bottle to the engine, which runs a program in it; the health report
    // passes the engine.
    const WineRuntime engine = launchCheck(scene.entry);
    EXPECT_EQ(engine.wineBinary, scene.engine / "bin/wine");
    EXPECT_NE(scene.run(engine, {"cmd", "/c", "echo", "halvorn-engine"}).output.find("halvorn-engine"), std::string::npos);
    EXPECT_EQ(engineCheckLevel(), LauncherCheckLevel::passed);

    // A program of the bottle plants the FIFO, then its session ends.
    const auto planted = scene.run(engine, {"cmd", "/c", "del", throughDriveZ(scene.ntdll), "&&", "start", "/wait",
                                            "/unix", "/usr/bin/mkfifo", scene.ntdll.string()});
    test::WinePrefix::killServer(scene.bottle.prefix);
    ASSERT_TRUE(isPlantedFIFO(scene.ntdll)) << planted.output;

    // 0: refused with an error naming the planted file, and a second operation then takes the lock;
    // 1: not refused; 2: refused for another reason; 3: the lock was still held; -1: hung.
    const auto refusedThenFree = [&](const std::function<void()>& check) {
        return test::exitCodeUnderWatchdog([&] {
            try {
                check();
                return 1;
            } catch (const std::exception& error) {
                if (std::string(error.what()).find(scene.ntdll.string()) == std::string::npos) return 2;
            }
            try {
                scene.workspace->withMutation([](const WorkspaceLock&) {});
                return 0;
            } catch (const std::exception&) {
                return 3;
            }
        });
    };
    // The bound bottle's engine is verified first; an environment not bound yet reaches the
    // verification of the engine it is to be bound to.
    EXPECT_EQ(refusedThenFree([&] { launchCheck(scene.entry); }), 0);
    LauncherEntry unbound = scene.workspace->add(LauncherKind::gog);
    unbound.graphics = GraphicsStack::softwareCEF;
    EXPECT_EQ(refusedThenFree([&] { launchCheck(unbound); }), 0);

    // The health report blocks on the engine instead of waiting for it.
    EXPECT_EQ(test::exitCodeUnderWatchdog([&] { return engineCheckLevel() == LauncherCheckLevel::blocked ? 0 : 1; }), 0);

    // With the file restored the same launch passes again.
    fs::remove(scene.ntdll);
    writeFileAtomically(scene.ntdll, scene.ntdllBytes, 0644);
    EXPECT_EQ(launchCheck(scene.entry).wineBinary, engine.wineBinary);
}

} // namespace
} // namespace kw
