// The whole setup in a fresh support folder against Debian's Wine: the engine from the archive
// the build ships, a real bottle "main", the stand-in Steam installer and a stand-in Visual C++
// installer from the local HTTPS server (signed under the test root), the real mouse-capture
// values, the catalog and the marker. The first run is killed (SIGKILL, in a child process) as
// the Steam step begins, right after the bottle was made; the run started again must finish with
// the whole end state, and a third run must pass every step without downloading or installing.
// Then a run is killed inside a Wine step of the graphics step and started again at once, over
// the Wine session the killed run leaves ending: it must finish.
// One prefix is made in all; the kill points of every other step are covered with stand-ins in
// the unit tests.

#include "SetupSandbox.hpp"

#include "Engine/EngineProvisioner.hpp"
#include "Foundation/KWPaths.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>
#include <sstream>

namespace kw {
namespace {

namespace fs = std::filesystem;

fs::path fixturePath(const std::string& name) { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name; }

constexpr const char* steamPath = "/client/installer/SteamSetup.exe";
constexpr const char* vcPath = "/vs/17/release/vc_redist.x64.exe";

// A fixture program padded past the installers' minimum size and signed under the test root.
std::string signedInstaller(const std::string& fixture, const std::string& organization) {
    return test::CodeSigningRoot::shared().signedFixtureInstaller(fixture, organization);
}

struct Reports {
    std::mutex lock;
    std::vector<SetupProgress> all;
    SetupPipeline::ProgressHandler handler() {
        return [this](const SetupProgress& p) {
            std::lock_guard guard(lock);
            all.push_back(p);
        };
    }
    // (step, fraction, message) of the reports whose message is one of the pipeline's headlines.
    std::vector<std::tuple<SetupStep, double, std::string>> headlines(const std::set<std::string>& known) {
        std::vector<std::tuple<SetupStep, double, std::string>> out;
        for (const auto& p : all)
            if (known.count(p.message) || p.message.rfind("Loaded ", 0) == 0) out.emplace_back(p.step, p.fraction, p.message);
        return out;
    }
};

// Runs the setup in a child that SIGKILLs itself at the first report `killAt` accepts, writing
// every report to `traceFile` first; the child's wait status.
int runKilledAt(const SetupPipeline::Services& services, const fs::path& traceFile,
                const std::function<bool(const SetupProgress&)>& killAt) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::mutex lock;
        try {
            SetupPipeline::run(
                [&](const SetupProgress& p) {
                    std::lock_guard guard(lock);
                    const std::string line = toString(p.step) + "|" + std::to_string(p.stepIndex) + "|" +
                                             std::to_string(p.fraction) + "|" + p.message + "\n";
                    const int fd = ::open(traceFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                    (void)!::write(fd, line.data(), line.size());
                    ::close(fd);
                    if (killAt(p)) ::kill(::getpid(), SIGKILL);
                },
                services);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(SetupPipelineWineTests, WholeSetupKilledOnceResumedThenRunAgain) {
    if (!test::DebianWineRuntime::available() || !fs::exists(fixturePath("steam-standin.exe")) ||
        !fs::exists(fixturePath("vcredist-standin.exe")))
        KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
    EngineProvisioner::setShippedResourceFolder(std::nullopt); // the archive the build ships
    ASSERT_TRUE(EngineProvisioner::shippedArchive()) << "the build ships no engine archive";

    test::TempSupportRoot support("setup-wine");
    test::HttpsServer server;
    server.serve(steamPath, signedInstaller("steam-standin.exe", "Valve Corp."));
    server.serve(vcPath, signedInstaller("vcredist-standin.exe", "Throw-away signer"));

    SetupPipeline::Services services;
    services.freeDiskGB = [] { return int64_t{40}; };
    services.steam.installerURL = server.url(steamPath);
    services.steam.transport = server.transport();
    services.steam.trustedRoot = test::CodeSigningRoot::shared().root();
    services.steam.settleTimeoutSeconds = 60;
    services.prereqs.vcRedistURL = server.url(vcPath);
    services.prereqs.transport = server.transport();
    services.prereqs.vcRedistTrustedRoot = test::CodeSigningRoot::shared().root();
    const Bottle bottle = SetupPipeline::mainBottle();
    struct StopServer {
        fs::path prefix;
        ~StopServer() { test::WinePrefix::killServer(prefix); }
    } stopServer{bottle.prefix};

    // First run, killed as the Steam step begins. Its reports go to a file, one per line.
    const test::TempDir trace("setup-trace");
    const fs::path traceFile = trace / "reports";
    int status = runKilledAt(services, traceFile, [](const SetupProgress& p) { return p.step == SetupStep::steam; });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_TRUE(EngineProvisioner::engineInstalled());
    EXPECT_TRUE(bottle.exists());
    EXPECT_FALSE(SetupPipeline::isComplete());
    EXPECT_EQ(server.hits(steamPath), 0);
    std::vector<std::string> firstHeadlines;
    {
        std::istringstream in(test::slurp(traceFile));
        for (std::string line; std::getline(in, line);) {
            const bool engineLine = line.rfind("engine|1|", 0) == 0 && line.find("|Installing ") == std::string::npos;
            const bool bottleLine = line.rfind("bottle|2|0.340000|", 0) == 0;
            if (!engineLine && !bottleLine) firstHeadlines.push_back(line);
        }
    }
    EXPECT_EQ(firstHeadlines, (std::vector<std::string>{
                                  "rosetta|0|0.000000|Checking Rosetta 2",
                                  "rosetta|0|0.020000|Rosetta 2 is available",
                                  "engine|1|0.020000|Installing HalvornRuntime-2.0",
                                  "bottle|2|0.300000|Creating the Windows environment (wineboot)",
                                  "steam|3|0.380000|Downloading and installing Steam",
                              }));

    // Started again: it goes on from the Steam step.
    Reports resumed;
    SetupPipeline::run(resumed.handler(), services);
    EXPECT_TRUE(SetupPipeline::isComplete());
    EXPECT_EQ(test::slurp(SetupPipeline::markerURL(bottle)), "v1\n");
    EXPECT_TRUE(fs::exists(bottle.driveC() / "windows/system32/vcruntime140.dll"));
    EXPECT_TRUE(fs::exists(bottle.prefix / ".halvorn-mouse-capture-v2"));
    EXPECT_EQ(server.hits(steamPath), 1);
    EXPECT_EQ(server.hits(vcPath), 1);
    for (const auto& p : resumed.all) {
        EXPECT_EQ(p.stepIndex, stepIndex(p.step)) << p.message;
        EXPECT_LE(p.fraction, 1.0);
    }
    const std::set<std::string> known = {
        "Checking Rosetta 2", "Rosetta 2 is available", "HalvornRuntime-2.0 already installed",
        "Windows environment 'main' already exists", "Downloading and installing Steam", "Installing the VC++ runtime",
        "Preparing per-game graphics routing", "Setup complete \u2014 Halvorn Duro is ready", "Steam already installed",
        "Game prerequisites already installed", "Graphics already configured"};
    using H = std::tuple<SetupStep, double, std::string>;
    // The killed run had seeded nothing yet: the catalog is loaded now.
    auto headlines = resumed.headlines(known);
    ASSERT_EQ(headlines.size(), 9u);
    EXPECT_EQ(std::get<2>(headlines[7]).rfind("Loaded ", 0), 0u);
    headlines.erase(headlines.begin() + 7);
    EXPECT_EQ(headlines, (std::vector<H>{
                             {SetupStep::rosetta, 0.0, "Checking Rosetta 2"},
                             {SetupStep::rosetta, 0.02, "Rosetta 2 is available"},
                             {SetupStep::engine, 0.3, "HalvornRuntime-2.0 already installed"},
                             {SetupStep::bottle, 0.38, "Windows environment 'main' already exists"},
                             {SetupStep::steam, 0.38, "Downloading and installing Steam"},
                             {SetupStep::prereqs, 0.7, "Installing the VC++ runtime"},
                             {SetupStep::graphics, 0.9, "Preparing per-game graphics routing"},
                             {SetupStep::done, 1.0, "Setup complete \u2014 Halvorn Duro is ready"},
                         }));
    // Installer output came through as reports of its own step, within the step's share.
    for (const auto& p : resumed.all) {
        if (known.count(p.message)) continue;
        if (p.step == SetupStep::steam) {
            EXPECT_GT(p.fraction, 0.38);
            EXPECT_LE(p.fraction, 0.668);
        }
        if (p.step == SetupStep::prereqs) {
            EXPECT_GT(p.fraction, 0.7);
            EXPECT_LE(p.fraction, 0.88);
        }
    }

    // A third run only looks: no download, no installer, every step reported as done.
    Reports again;
    SetupPipeline::run(again.handler(), services);
    EXPECT_EQ(server.hits(steamPath), 1);
    EXPECT_EQ(server.hits(vcPath), 1);
    EXPECT_EQ(again.headlines(known), settledRunHeadlines());

    EXPECT_EQ(again.all.size(), 8u);
    EXPECT_TRUE(SetupPipeline::isComplete());

    // Killed again inside a Wine step (as the first mouse-capture value's `reg add` reports,
    // while the Wine session it started runs) and started again at once: the killed run's
    // Wine processes are still ending, and the new run waits for them instead of refusing.
    fs::remove(SetupPipeline::markerURL(bottle));
    fs::remove(bottle.prefix / ".halvorn-mouse-capture-v2");
    const fs::path secondTrace = trace / "killed-in-wine";
    status = runKilledAt(services, secondTrace, [](const SetupProgress& p) {
        return p.step == SetupStep::graphics && p.message.find("completed successfully") != std::string::npos;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status << "\n"
                                                                    << test::slurp(secondTrace);
    Reports restarted;
    try {
        SetupPipeline::run(restarted.handler(), services);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the setup started again at once failed: " << error.what();
    }
    EXPECT_TRUE(SetupPipeline::isComplete());
    EXPECT_TRUE(fs::exists(bottle.prefix / ".halvorn-mouse-capture-v2"));
    EXPECT_EQ(server.hits(vcPath), 1);
}

} // namespace
} // namespace kw
