// The launcher model over the real workspace on Debian's Wine: a kind is chosen, its signed
// stand-in installer comes from the local HTTPS server with download progress, the stand-in
// client starts and shows as running, a stop reaches an installer that waits, and the retry
// installs. The worker is a real thread pool (an installer blocks it for as long as it runs);
// the GUI executor is run by the test. No Wine process of the bottles is left at the end.

#include "App/LauncherManagement/LauncherWineServices.hpp"
#include "App/State/FakeServices.hpp"
#include "App/Support/UntilWhileRunning.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "Wine/WineProcess.hpp"

#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianEngine.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/LauncherStandin.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"

#include <QThreadPool>

#include <chrono>
#include <fstream>
#include <sstream>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

class LauncherModelWineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new kw::test::HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!kw::test::DebianWineRuntime::available() || !kw::test::LauncherStandin::available() ||
            !fs::exists(windowsFixturePath("epic-standin.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64, wixl or the Windows fixtures are missing");
        ensureCoreApplication();
        pool.setMaxThreadCount(4);
        services = wineLauncherServices(support.path(), *server_, {LauncherKind::rockstar, LauncherKind::gog},
                                        std::make_shared<WineClientRunner>(support.path()));
        model = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, services, nullptr});
    }
    void TearDown() override {
        model.reset();
        pool.waitForDone(120'000);
        for (const fs::path& prefix : prefixes) kw::test::WinePrefix::killServer(prefix);
    }

    void serve(LauncherKind kind, const std::string& bytes) { serveLauncherInstaller(*server_, kind, bytes); }

    // Real processes take real time: run the GUI executor, look, wait, for at most `seconds`.
    bool until(double seconds, const std::function<bool()>& condition) {
        return untilWhileRunning(gui, seconds, [this] { gui.runReady(); }, condition);
    }
    bool idle() { return !model->operation().busy && model->operation().stoppingIDs.empty(); }
    // Reads the environments again until the condition holds.
    bool untilRead(double seconds, const std::function<bool()>& condition) {
        return until(seconds, [&] {
            if (condition()) return true;
            if (!model->library().libraryRefreshing) model->refresh();
            return false;
        });
    }

    // The record the library now holds for the kind, with its bottle made from the shared prefix.
    LauncherEntry choose(LauncherKind kind) {
        model->selectLauncher(kind);
        LauncherEntry entry;
        EXPECT_TRUE(until(60, [&] {
            const auto selected = model->library().selected();
            if (!selected || selected->kind != kind) return false;
            entry = *selected;
            return true;
        }));
        const Bottle bottle = services->workspace().bottle(entry);
        fs::create_directories(bottle.prefix.parent_path());
        kw::test::WinePrefix::makePrivate(bottle.prefix, bottle.name);
        prefixes.push_back(bottle.prefix);
        return entry;
    }
    std::string standinLog(const LauncherEntry& entry) {
        const fs::path log = services->workspace().bottle(entry).driveC() / "standin-log.txt";
        return fs::exists(log) ? kw::test::slurp(log) : std::string();
    }
    static std::string wineProcesses() { return wineProcessTable(); }
    std::optional<LauncherEntry> recorded(const std::string& id) {
        for (const LauncherEntry& entry : model->library().entries) {
            if (entry.id == id) return entry;
        }
        return std::nullopt;
    }

    kw::test::TempSupportRoot support{"launcher-model-wine"};
    ManualExecutor gui;
    QObject timers;
    QThreadPool pool;
    PoolExecutor worker{&timers, pool};
    std::shared_ptr<LauncherServices> services;
    std::unique_ptr<LauncherModel> model;
    std::vector<fs::path> prefixes;
    static kw::test::HttpsServer* server_;
};

kw::test::HttpsServer* LauncherModelWineTest::server_ = nullptr;

TEST_F(LauncherModelWineTest, InstallLaunchStopAndRetry) {
    model->refresh();
    ASSERT_TRUE(until(60, [&] { return model->library().hasLoaded; }));
    EXPECT_TRUE(model->library().runtimeReady);

    // Choose Rockstar: not installed, so its detail sheet opens.
    const LauncherEntry rockstar = choose(LauncherKind::rockstar);
    EXPECT_TRUE(model->sheets().showDetail);

    // Install it with its official installer: the download reports as it goes.
    serve(LauncherKind::rockstar, kw::test::LauncherStandin::installer(LauncherKind::rockstar));
    std::vector<LauncherDownloadProgress> downloads;
    QObject::connect(model.get(), &LauncherModel::operationChanged, [&] {
        const auto& value = model->operation().downloadProgress;
        if (value && (downloads.empty() || downloads.back() != *value)) downloads.push_back(*value);
    });
    model->startInstallation(rockstar, std::nullopt);
    ASSERT_TRUE(model->operation().busy);
    ASSERT_TRUE(until(600, [&] { return idle(); }));
    ASSERT_FALSE(model->operation().error) << *model->operation().error;
    EXPECT_EQ(model->operation().notice, rockstar.name + " is installed. You can launch it now.");
    EXPECT_TRUE(model->library().installedIDs.contains(rockstar.id));
    EXPECT_EQ(model->library().librarySelection, rockstar.id);
    EXPECT_FALSE(model->retryInstallation);
    EXPECT_FALSE(model->installationCancellation);
    ASSERT_FALSE(downloads.empty());
    for (size_t i = 1; i < downloads.size(); ++i) EXPECT_GE(downloads[i].receivedBytes, downloads[i - 1].receivedBytes);
    EXPECT_GT(downloads.back().receivedBytes, 0);
    EXPECT_FALSE(model->operation().downloadProgress);

    // The installer named the client; the stand-in client sits there. Launch it: it runs.
    const auto installed = recorded(rockstar.id);
    ASSERT_TRUE(installed && installed->executable);
    const fs::path client = services->workspace().bottle(rockstar).driveC() / *installed->executable;
    fs::create_directories(client.parent_path());
    fs::copy_file(windowsFixturePath("epic-standin.exe"), client, fs::copy_options::overwrite_existing);
    model->launch(rockstar);
    ASSERT_TRUE(until(300, [&] { return idle(); }));
    ASSERT_FALSE(model->operation().error) << *model->operation().error;
    EXPECT_FALSE(model->commandCancellation);
    EXPECT_TRUE(untilRead(120, [&] { return model->library().running.contains(rockstar.id); }));
    EXPECT_TRUE(model->library().anyEnvironmentRunning);
    // The client is up once it has taken its single-instance mutex.
    const fs::path clientLog = services->workspace().bottle(rockstar).driveC() / "client-log.txt";
    ASSERT_TRUE(until(120, [&] { return fs::exists(clientLog) && kw::test::slurp(clientLog).find("mutex=") != std::string::npos; }))
        << wineProcesses();

    // Stop it: the stop's notice, and the environment is idle again.
    model->stop(rockstar);
    EXPECT_TRUE(model->operation().stoppingIDs.contains(rockstar.id));
    ASSERT_TRUE(until(120, [&] { return idle(); }));
    EXPECT_EQ(model->operation().notice, "Stop requested for " + rockstar.name + ".");
    EXPECT_TRUE(untilRead(120, [&] { return !model->library().running.contains(rockstar.id); })) << wineProcesses();

    // A second launcher whose installer waits: the stop reaches it, the retry is offered.
    const LauncherEntry gog = choose(LauncherKind::gog);
    serve(LauncherKind::gog, kw::test::LauncherStandin::installer(LauncherKind::gog, {.wait = true}));
    std::vector<std::string> shown;  // notices and errors, in the order they were shown
    QObject::connect(model.get(), &LauncherModel::operationChanged, [&] {
        for (const auto& text : {model->operation().notice, model->operation().error}) {
            if (text && (shown.empty() || shown.back() != *text)) shown.push_back(*text);
        }
    });
    model->startInstallation(gog, std::nullopt);
    ASSERT_TRUE(until(600, [&] { return standinLog(gog).find("waiting") != std::string::npos; }))
        << model->operation().progress;
    ASSERT_TRUE(model->operation().busy);
    model->stop(gog);
    ASSERT_TRUE(until(300, [&] { return idle(); }));
    const bool cancelNotice =
        std::find(shown.begin(), shown.end(), "Download stopped. You can retry whenever you\u2019re ready.") != shown.end();
    const bool stopError = model->operation().error ==
                           std::optional<std::string>("Installation stopped. You can run the installer again in this environment.");
    EXPECT_TRUE(cancelNotice || stopError) << ::testing::PrintToString(shown);
    EXPECT_FALSE(model->installationCancellation);
    ASSERT_TRUE(model->retryInstallation);
    EXPECT_EQ(model->retryInstallation->entry.id, gog.id);

    // The retry installs with the installer that now finishes.
    serve(LauncherKind::gog, kw::test::LauncherStandin::installer(LauncherKind::gog));
    const auto retry = *model->retryInstallation;
    model->startInstallation(retry.entry, retry.installer);
    ASSERT_TRUE(until(600, [&] { return idle(); }));
    ASSERT_FALSE(model->operation().error) << *model->operation().error;
    EXPECT_TRUE(model->library().installedIDs.contains(gog.id));
    EXPECT_EQ(model->library().librarySelection, gog.id);
    EXPECT_FALSE(model->retryInstallation);

    // Nothing of either environment is left running.
    for (const LauncherEntry& entry : {rockstar, gog}) {
        model->stop(entry);
        ASSERT_TRUE(until(120, [&] { return idle(); }));
        const Bottle bottle = services->workspace().bottle(entry);
        EXPECT_TRUE(WineProcess(kw::test::DebianWineRuntime::shared().runtime(), bottle).waitForWineserver(60));
        EXPECT_FALSE(LauncherUninstallActivity::isActive(bottle)) << entry.name;
    }
    EXPECT_TRUE(untilRead(120, [&] { return model->library().running.empty(); }));
}

}  // namespace
}  // namespace kw::app::test
