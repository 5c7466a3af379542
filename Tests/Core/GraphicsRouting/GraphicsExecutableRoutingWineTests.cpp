#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UUID.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kw;
namespace router = kw::GraphicsExecutableRouter;
namespace fs = std::filesystem;

namespace {

LaunchRolePlan role(LaunchRole kind, std::string executable, GraphicsStack stack) {
    LaunchRolePlan plan;
    plan.role = kind;
    plan.executable = std::move(executable);
    plan.graphicsStack = stack;
    return plan;
}

// The eight built-in executables plus a game and a launcher client.
GraphicsExecutableRoutingPlan planFor(const std::string& game, GraphicsStack stack) {
    LaunchPlan launch;
    launch.steamAppID = 271590;
    launch.title = "Routing";
    launch.roles = {role(LaunchRole::launcher, "Client\\ClientLauncher.exe", GraphicsStack::wineD3D),
                    role(LaunchRole::game, game, stack)};
    return router::derive(launch, stack);
}

std::string bottleProcesses(const Bottle& bottle);

bool idle(const Bottle& bottle) {
    const bool answer = !LauncherUninstallActivity::isActive(bottle);
    if (!answer && std::getenv("KW_ROUTING_DEBUG")) std::fprintf(stderr, "busy: %s\n", bottleProcesses(bottle).c_str());
    return answer;
}

// The processes that name the bottle in their environment, for a failure message.
std::string bottleProcesses(const Bottle& bottle) {
    std::string out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), {});
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::error_code ec;
        const auto cwd = fs::read_symlink(entry.path() / "cwd", ec);
        if (text.find("WINEPREFIX=" + bottle.prefix.string()) != std::string::npos ||
            cwd.string().rfind(bottle.prefix.string(), 0) == 0)
            out += pid + ":" + name + " ";
    }
    return out;
}

// The real backend, with one way to fail after regedit has imported the routes, and a way to
// die there as a killed process would.
class FaultyBackend : public WineGraphicsExecutableRegistryBackend {
public:
    enum class Fault { none, failAfterImport, killAfterImport };
    FaultyBackend(WineProcess wine, Fault fault) : WineGraphicsExecutableRegistryBackend(std::move(wine)), fault_(fault) {}
    void applyRoutes(const std::vector<GraphicsExecutableRoute>& routes) override {
        WineGraphicsExecutableRegistryBackend::applyRoutes(routes);
        if (fault_ == Fault::killAfterImport) ::raise(SIGKILL);
        if (fault_ == Fault::failAfterImport)
            throw GraphicsExecutableRouterError::registryCommandFailed("import halvorn-executable-routes.reg", "exit 1: ");
    }

private:
    Fault fault_;
};

class RoutingWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::DebianWineRuntime::available()) return;
        dir_ = new test::TempDir("routing-wine");
        bottle_ = new Bottle(test::WinePrefix::makePrivate(dir_->path() / "prefix", "routing"));
    }
    static void TearDownTestSuite() {
        if (bottle_) test::WinePrefix::killServer(bottle_->prefix);
        delete bottle_;
        delete dir_;
        bottle_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    }

    static WineProcess wine() { return WineProcess(test::DebianWineRuntime::shared().runtime(), *bottle_); }

    // The watched values of every route key, read in one export.
    static std::vector<RegistryKeyState> read(const GraphicsExecutableRoutingPlan& plan) {
        WineGraphicsExecutableRegistryBackend backend(wine());
        std::vector<std::string> keys;
        for (const auto& route : plan.routes) keys.push_back(route.registryKey());
        auto states = backend.readKeys(keys);
        backend.settle();
        return states;
    }

    static RegistryStringValues valueOf(const GraphicsExecutableRoutingPlan& plan, const std::vector<RegistryKeyState>& states,
                                        const std::string& exe) {
        for (std::size_t i = 0; i < plan.routes.size(); ++i)
            if (plan.routes[i].executable == exe) return states[i].values;
        return {};
    }

    static RegistryStringValues valuesOf(const router::Policy& policy) {
        RegistryStringValues out;
        for (const auto& [module, mode] : policy) out[module] = toString(mode);
        return out;
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline Bottle* bottle_ = nullptr;
};

} // namespace

TEST_F(RoutingWine, AppliesReplacesRollsBackAndRefusesABusyBottle) {
    const Bottle& bottle = *bottle_;
    const auto planA = planFor("Binaries\\Game.exe", GraphicsStack::dxvk);
    ASSERT_EQ(planA.routes.size(), 10u);

    WineGraphicsExecutableRegistryBackend backend(wine());
    router::apply(planA, bottle, idle, backend, std::chrono::system_clock::now(), newUUIDString());
    EXPECT_LE(backend.wineProcessesStarted(), 6u);
    EXPECT_TRUE(router::isPrepared(planA, bottle));
    auto states = read(planA);
    for (std::size_t i = 0; i < planA.routes.size(); ++i) {
        ASSERT_TRUE(states[i].exists) << planA.routes[i].executable;
        EXPECT_EQ(states[i].values, valuesOf(planA.routes[i].dllOverrides)) << planA.routes[i].executable;
    }

    // Plan B drops game.exe: its key ends all builtin, and B's receipt does not list it.
    const auto planB = planFor("Other.exe", GraphicsStack::dxvk);
    const auto receiptB = router::apply(planB, wine(), idle);
    EXPECT_EQ(valueOf(planA, read(planA), "game.exe"), valuesOf(router::builtinPolicy()));
    EXPECT_EQ(receiptB.routes, planB.routes);

    // A failing import is rolled back to the checkpoint (the transaction compares fresh exports
    // of every key with the saved ones), and B's routes are in force again.
    const auto planC = planFor("Third.exe", GraphicsStack::vkd3d);
    FaultyBackend failing(wine(), FaultyBackend::Fault::failAfterImport);
    try {
        router::apply(planC, bottle, idle, failing, std::chrono::system_clock::now(), newUUIDString());
        FAIL() << "expected transactionFailed";
    } catch (const GraphicsExecutableRouterError& error) {
        EXPECT_EQ(error.kind(), GraphicsExecutableRouterError::Kind::transactionFailed) << error.what();
    }
    EXPECT_TRUE(router::isPrepared(planB, bottle, backend));

    // A Wine program of the bottle is running: refused, and no checkpoint folder is made.
    std::size_t checkpoints = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(router::checkpointsURL(bottle))) ++checkpoints;
    auto running = wine().spawn({"cmd", "/c", "ping", "-n", "60", "127.0.0.1"}, 1024);
    const test::ProgramEnd runningEnd(bottle.prefix, running);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (idle(bottle) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    try {
        router::apply(planA, wine(), idle);
        ADD_FAILURE() << "expected bottleBusy";
    } catch (const GraphicsExecutableRouterError& error) {
        EXPECT_EQ(error.description(),
                  "Bottle routing is running. Quit its Windows apps before changing per-executable graphics routes.");
    }
    // The program may still have been starting its server at the first stop; stop it until it is gone.
    for (int attempt = 0; attempt < 5 && running.isRunning(); ++attempt) {
        wine().killWineserver();
        running.waitFor(5);
    }
    EXPECT_FALSE(running.isRunning());
    wine().waitForWineserver(15);
    std::size_t after = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(router::checkpointsURL(bottle))) ++after;
    EXPECT_EQ(after, checkpoints);
}

TEST_F(RoutingWine, ConcurrentAppliesTakeTurnsAndAKilledApplyIsRecovered) {
    const Bottle& bottle = *bottle_;
    // Whatever an earlier test stopped must have gone before the first idle check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!idle(bottle) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(idle(bottle)) << bottleProcesses(bottle);
    const auto first = planFor("First.exe", GraphicsStack::dxvk);
    // A name beyond ASCII, which a REGEDIT4 import would mangle through the ANSI code page.
    const auto second = planFor("Zweites\xC3\x84.exe", GraphicsStack::dxvk);
    // The second apply starts once the first holds the lock.
    std::promise<void> firstLocked;
    auto locked = firstLocked.get_future();
    std::atomic<bool> signalled{false};
    StepBoundary::setHookForTesting([&](std::string_view step) {
        if (step == "routing.locked" && !signalled.exchange(true)) firstLocked.set_value();
    });
    auto a = std::async(std::launch::async, [&] { return router::apply(first, wine(), idle); });
    locked.wait();
    auto b = std::async(std::launch::async, [&] { return router::apply(second, wine(), idle); });
    a.get();
    b.get();
    StepBoundary::setHookForTesting({});
    EXPECT_TRUE(router::isPrepared(second, bottle));
    EXPECT_EQ(valueOf(first, read(first), "first.exe"), valuesOf(router::builtinPolicy()));

    // A transaction killed right after regedit imported its routes.
    const auto killed = planFor("Killed.exe", GraphicsStack::dxvk);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FaultyBackend dying(wine(), FaultyBackend::Fault::killAfterImport);
        try {
            router::apply(killed, bottle, idle, dying, std::chrono::system_clock::now(), newUUIDString());
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    wine().waitForWineserver(15);

    // The registry holds the new routes but no receipt says so; neither plan counts as prepared.
    EXPECT_EQ(valueOf(killed, read(killed), "killed.exe"), valuesOf(router::gamePolicy(GraphicsStack::dxvk)));
    EXPECT_FALSE(router::isPrepared(killed, bottle));
    EXPECT_FALSE(router::isPrepared(second, bottle));

    // The next apply rolls the interrupted one back first, then ends as it says; the killed
    // transaction's session FIFO is gone with it. Programs of other test runs on this machine
    // may hold sessions meanwhile: their FIFOs have a reader.
    router::apply(killed, wine(), idle);
    EXPECT_TRUE(router::isPrepared(killed, bottle));
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        if (entry.path().filename().string().rfind("halvorn-routing-session-", 0) != 0) continue;
        const int fd = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_FALSE(fd < 0 && errno == ENXIO) << "nobody reads " << entry.path();
        if (fd >= 0) ::close(fd);
    }
}

// The transaction's own Wine session stays up from the checkpoint's export to the import, but a
// program of the bottle started in between still stops it before the import.
TEST_F(RoutingWine, AProgramStartedAfterTheCheckpointStopsTheTransaction) {
    const Bottle& bottle = *bottle_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!idle(bottle) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(idle(bottle)) << bottleProcesses(bottle);
    const auto before = planFor("Before.exe", GraphicsStack::dxvk);
    router::apply(before, wine(), idle);

    std::optional<RunningProcess> program;
    const test::ProgramEnd programEnd(bottle.prefix, program);
    StepBoundary::setHookForTesting([&](std::string_view step) {
        if (step == "routing.checkpoint-written" && !program)
            program = wine().spawn({"cmd", "/c", "ping", "-n", "60", "127.0.0.1"}, 1024);
    });
    try {
        router::apply(planFor("After.exe", GraphicsStack::dxvk), wine(), idle);
        ADD_FAILURE() << "expected bottleBusy";
    } catch (const GraphicsExecutableRouterError& error) {
        EXPECT_EQ(error.kind(), GraphicsExecutableRouterError::Kind::bottleBusy) << error.what();
    }
    StepBoundary::setHookForTesting({});
    ASSERT_TRUE(program);
    for (int attempt = 0; attempt < 5 && program->isRunning(); ++attempt) {
        wine().killWineserver();
        program->waitFor(5);
    }
    EXPECT_FALSE(program->isRunning());
    wine().waitForWineserver(15);
    EXPECT_TRUE(router::isPrepared(before, bottle));
    EXPECT_FALSE(fs::exists(router::receiptURL(bottle).parent_path() / "pending.json"));
    EXPECT_EQ(valueOf(before, read(before), "before.exe"), valuesOf(router::gamePolicy(GraphicsStack::dxvk)));
}
