#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Core/LauncherDiagnostics/DiagnosticsTesting.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace settings = LauncherGraphicsSettings;
namespace router = GraphicsExecutableRouter;

bool idle(const Bottle& bottle) { return !LauncherUninstallActivity::isActive(bottle); }

template <class Condition> bool eventually(double seconds, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// Debian's Wine carries none of the managed engine's pins; these forms take a folder's own
// bin/wine as verified, so the tests reach the bottle.
class OwnFolderForms final : public settings::MainSteamEngineForms {
public:
    WineRuntime verifyControllerClone(const fs::path& clone, bool) const override { return own(clone); }
    WineRuntime verifySource(const fs::path& folder) const override { return own(folder); }
    WineRuntime verifyThreadContext(const fs::path& folder) const override { return own(folder); }

private:
    static WineRuntime own(const fs::path& folder) { return *WineRuntime::runtime(folder / "bin", WineRuntime::Kind::wine); }
};

// A data root whose main bottle is a real prefix bound to the managed engine's folder, which
// holds Debian's Wine in the product's layout.
class MainSteamWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::DebianWineRuntime::available()) return;
        support_ = new test::TempSupportRoot("main-steam-wine");
        const fs::path engine = *support_ / "Runtime/HalvornRuntime-2.0";
        test::DebianWineRuntime debian(engine);
        runtime_ = new WineRuntime(debian.runtime());
        bottle_ = new Bottle(test::WinePrefix::makePrivate(*support_ / "Bottles/main", "main"));
        writeFileAtomically(bottle_->metadataURL(),
                            BottleMetadata{runtime_->wineBinary.string(), "2026-01-01T00:00:00Z", {}}.encode());
        test::writeBytes(bottle_->driveC() / "Program Files (x86)/Steam/steam.exe", "MZ");
    }
    static void TearDownTestSuite() {
        if (bottle_) test::WinePrefix::killServer(bottle_->prefix);
        delete bottle_;
        delete runtime_;
        delete support_;
        bottle_ = nullptr;
        runtime_ = nullptr;
        support_ = nullptr;
    }
    void SetUp() override {
        if (!test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
        ASSERT_TRUE(eventually(30, [] { return idle(*bottle_); }));
    }

    static fs::path root() { return support_->path(); }
    static settings::MainSteamServices services() { return {std::make_shared<OwnFolderForms>(), {}, {}}; }
    static WineProcess wine() { return WineProcess(*runtime_, *bottle_); }
    static settings::ClientPlan plan() {
        auto made = settings::mainSteamClientPlan(*runtime_, *bottle_, root(), services());
        if (!made) throw std::runtime_error("no client plan");
        return *made;
    }
    static bool routesInRegistry(const settings::ClientPlan& plan) {
        WineGraphicsExecutableRegistryBackend backend(wine());
        const bool prepared = router::isPrepared(plan.routing, *bottle_, backend);
        backend.settle();
        return prepared;
    }

    void killSweep(std::size_t half);

    static inline test::TempSupportRoot* support_ = nullptr;
    static inline WineRuntime* runtime_ = nullptr;
    static inline Bottle* bottle_ = nullptr;
};

TEST_F(MainSteamWine, TheClientPlanRoutesSteamInTheRegistry) {
    settings::saveMainSteamOverride(GraphicsStack::wineD3D, root(), services());
    const auto made = plan();
    std::vector<std::string> lines;
    made.prepare([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{"==> Applying WineD3D to Steam's client; browser helpers retain their "
                                              "compatibility settings."});
    EXPECT_TRUE(routesInRegistry(made));
    EXPECT_TRUE(made.graphics.isPrepared(*bottle_));
}

TEST_F(MainSteamWine, AChangedBindingFileStopsThePreparation) {
    settings::saveMainSteamOverride(GraphicsStack::wineD3D, root(), services());
    const auto made = plan();
    // Another routing state, which the stopped preparation must leave alone.
    LaunchPlan other = settings::mainSteamLaunchPlan(GraphicsStack::wineD3D);
    other.roles[0].executable = "otherclient.exe";
    const auto otherRouting = router::derive(other, GraphicsStack::wineD3D, std::string("otherclient.exe"));
    router::apply(otherRouting, wine(), idle);
    const std::string receipt = readFile(router::receiptURL(*bottle_));
    const std::string metadata = readFile(bottle_->metadataURL());

    StepBoundary::setHookForTesting([&](std::string_view step) {
        if (step == "steamClientGraphics.sessionPlan") writeFileAtomically(bottle_->metadataURL(), metadata + " ");
    });
    EXPECT_EQ(test::failure([&] { made.prepare(); }), "Steam's environment changed during graphics preparation.");
    StepBoundary::setHookForTesting({});
    EXPECT_EQ(readFile(router::receiptURL(*bottle_)), receipt);
    EXPECT_TRUE(router::isPrepared(otherRouting, *bottle_));
    writeFileAtomically(bottle_->metadataURL(), metadata);
}

TEST_F(MainSteamWine, SavingWhileAWineProgramRunsIsRefused) {
    settings::saveMainSteamOverride(std::nullopt, root(), services());
    const std::string before = readFile(root() / settings::mainSteamRecordPath);
    auto running = wine().spawn({"cmd", "/c", "ping", "-n", "60", "127.0.0.1"}, 1024);
    const test::ProgramEnd runningEnd(bottle_->prefix, running);
    ASSERT_TRUE(eventually(30, [] { return !idle(*bottle_); }));
    EXPECT_EQ(test::failure([&] { settings::saveMainSteamOverride(GraphicsStack::wineD3D, root(), services()); }),
              LauncherWorkspace::stopEnvironmentMessage);
    EXPECT_EQ(readFile(root() / settings::mainSteamRecordPath), before);
    for (int attempt = 0; attempt < 5 && running.isRunning(); ++attempt) {
        wine().killWineserver();
        running.waitFor(5);
    }
    wine().waitForWineserver(15);
}

// The preparation killed at every step boundary it passes (its own and those of the
// transactions it calls): the routes are whole, the old ones or the new ones, and the next
// preparation completes.
// Each half of the boundaries is its own test, so that neither runs into the test time-out.
void MainSteamWine::killSweep(std::size_t half) {
    settings::saveMainSteamOverride(GraphicsStack::wineD3D, root(), services());
    const auto made = plan();
    // Before each kill another game is routed to DXVK; the preparation turns that route back to builtin.
    LaunchPlan other = settings::mainSteamLaunchPlan(GraphicsStack::dxvk);
    other.roles[0].role = LaunchRole::game;
    other.roles[0].executable = "othergame.exe";
    const auto otherRouting = router::derive(other, GraphicsStack::dxvk);
    std::vector<std::string> keys;
    for (const auto* routing : {&made.routing, &otherRouting})
        for (const auto& route : routing->routes)
            if (std::find(keys.begin(), keys.end(), route.registryKey()) == keys.end())
                keys.push_back(route.registryKey());
    const auto read = [&] {
        WineGraphicsExecutableRegistryBackend backend(wine());
        auto states = backend.readKeys(keys);
        backend.settle();
        return states;
    };

    // The old state, and the boundaries and new state of one whole preparation from it.
    router::apply(otherRouting, wine(), idle);
    const auto oldKeys = read();
    std::vector<std::string> boundaries;
    StepBoundary::setHookForTesting([&](std::string_view step) { boundaries.emplace_back(step); });
    made.prepare();
    StepBoundary::setHookForTesting({});
    const auto newKeys = read();
    ASSERT_FALSE(boundaries.empty());
    ASSERT_NE(oldKeys, newKeys);

    std::vector<std::string> covered;
    for (std::size_t kill = half; kill < boundaries.size(); kill += 2) {
        router::apply(otherRouting, wine(), idle);
        ASSERT_TRUE(eventually(30, [] { return idle(*bottle_); }));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::size_t reached = 0;
            StepBoundary::setHookForTesting([&](std::string_view) {
                if (reached++ == kill) ::raise(SIGKILL);
            });
            try {
                made.prepare();
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) continue; // a boundary this run did not pass
        covered.push_back(boundaries[kill]);
        wine().killWineserver();
        wine().waitForWineserver(15);

        const auto keysNow = read();
        EXPECT_TRUE(keysNow == oldKeys || keysNow == newKeys) << "killed at " << boundaries[kill];
        made.prepare();
        EXPECT_TRUE(router::isPrepared(made.routing, *bottle_)) << "killed at " << boundaries[kill];
        EXPECT_EQ(read(), newKeys) << "killed at " << boundaries[kill];
    }
    std::string names;
    for (const auto& name : covered) names += name + " ";
    std::printf("kill points covered (%zu of %zu): %s\n", covered.size(), boundaries.size(), names.c_str());
    EXPECT_EQ(covered.size(), (boundaries.size() - half + 1) / 2);
}

TEST_F(MainSteamWine, APreparationKilledAtAnEvenBoundaryIsFinishedByTheNext) { killSweep(0); }
TEST_F(MainSteamWine, APreparationKilledAtAnOddBoundaryIsFinishedByTheNext) { killSweep(1); }

} // namespace
} // namespace kw
