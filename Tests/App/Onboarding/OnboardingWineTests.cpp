// The first-run flow from its welcome page to the library on Debian's Wine, driven by the names a
// screen reader hears, over the real application state and core: the one-time setup against the
// local HTTPS server with the signed stand-in installers (the Visual C++ one missing at first),
// the toolkit imported from a disk image through the open panel, and the stand-in Steam client
// started from the sign-in page. A second pass through the flow, with a client that never signs
// in, moves on by the person's word. Nothing of the bottle may be left running.

#include "App/AppTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "App/Support/WineAppSupport.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/FileChooser.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Onboarding/OnboardingPages.hpp"
#include "Onboarding/OnboardingView.hpp"
#include "Services/SetupServices.hpp"
#include "Services/GraphicsServices.hpp"
#include "Services/LaunchServices.hpp"
#include "Setup/SetupPipeline.hpp"
#include "Shell/MainWindow.hpp"
#include "State/LauncherShutdown.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "SteamOperations/SteamLaunchServices.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempDir.hpp"
#include "Support/ToolkitImage.hpp"
#include "Support/WinePrefix.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace kw::app {
namespace {

namespace fs = std::filesystem;

fs::path onboardingFixture(const std::string& name) {
    return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name;
}

// The application's setup services, with the pipeline's downloads pointed at the local server.
class ServedSetupServices final : public SetupServices {
public:
    explicit ServedSetupServices(SetupPipeline::Services pipeline) : pipeline_(std::move(pipeline)) {}
    bool isSetupComplete() override { return core_.isSetupComplete(); }
    void runSetup(const ProgressHandler& progress, const CancellationCheck& isCancelled) override {
        SetupPipeline::Services services = pipeline_;
        services.isCancelled = isCancelled;
        SetupPipeline::run(progress, services);
    }
    SystemInfo systemInfo() override { return core_.systemInfo(); }
    void removeSetupMarker(const Bottle& bottle) override { core_.removeSetupMarker(bottle); }
    void deleteBottle(const WineRuntime& runtime, const std::string& name) override { core_.deleteBottle(runtime, name); }
    bool isBottleActive(const Bottle& bottle) override { return core_.isBottleActive(bottle); }
    void runRosettaInstaller() override { core_.runRosettaInstaller(); }
    void seedProfileCatalog() override { core_.seedProfileCatalog(); }

private:
    CoreSetupServices core_;
    SetupPipeline::Services pipeline_;
};

// HOME for the length of a test.
class TemporaryHome {
public:
    TemporaryHome() {
        if (const char* home = std::getenv("HOME")) previous_ = home;
        ::setenv("HOME", folder_.path().c_str(), 1);
    }
    ~TemporaryHome() {
        if (previous_)
            ::setenv("HOME", previous_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    kw::test::TempDir folder_{"onboarding-home"};
    std::optional<std::string> previous_;
};

// The widget under `root` that shows and that assistive technology calls `name`.
QWidget* onboardingNamed(QWidget* root, const QString& name) {
    QApplication::processEvents();
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (accessible && accessible->text(QAccessible::Name) == name) return widget;
    }
    return nullptr;
}

class OnboardingWineTests : public test::WineAppStateFixture {
protected:
    static constexpr const char* steamPath = "/client/installer/SteamSetup.exe";
    static constexpr const char* vcPath = "/vs/17/release/vc_redist.x64.exe";

    void SetUp() override {
        test::application();
        if (!kw::test::DebianWineRuntime::available() || !fs::exists(onboardingFixture("steam-standin.exe")) ||
            !fs::exists(onboardingFixture("vcredist-standin.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        EngineProvisioner::setShippedResourceFolder(std::nullopt);  // the archive the build ships
        ASSERT_TRUE(EngineProvisioner::shippedArchive()) << "the build ships no engine archive";
        server.serve(steamPath, kw::test::CodeSigningRoot::shared().signedFixtureInstaller("steam-standin.exe", "Valve Corp."));
        // The Visual C++ installer is not served yet: the first setup fails on it.
        pipeline.freeDiskGB = [] { return int64_t{40}; };
        pipeline.steam.installerURL = server.url(steamPath);
        pipeline.steam.transport = server.transport();
        pipeline.steam.trustedRoot = kw::test::CodeSigningRoot::shared().root();
        pipeline.steam.settleTimeoutSeconds = 60;
        pipeline.prereqs.vcRedistURL = server.url(vcPath);
        pipeline.prereqs.transport = server.transport();
        pipeline.prereqs.vcRedistTrustedRoot = kw::test::CodeSigningRoot::shared().root();

        kw::test::writeToolkitLibrary(images / "inner/Evaluation environment/redist/lib", "3.0b2");
        kw::test::makeDiskImage(images / "inner", images / "outer/Evaluation environment for Windows games.dmg");
        kw::test::makeDiskImage(images / "outer", images / "Game_Porting_Toolkit_3.0.dmg");
    }

    void TearDown() override {
        flow.reset();
        if (state) LauncherShutdown::runBlocking({workspace, launchServices, epic});
        kw::test::WinePrefix::killServer(SetupPipeline::mainBottle().prefix);
    }

    AppState& makeReal() {
        launchServices = std::make_shared<CoreLaunchServices>();
        return make(launchServices, std::make_shared<ServedSetupServices>(pipeline),
                    std::make_shared<CoreGraphicsServices>(), std::make_shared<SteamLaunchServices>(signInHelpers));
    }

    OnboardingView& openFlow() {
        flow = std::make_unique<OnboardingView>(
            *state, [this](const FileRequest& request, QWidget*, FileAnswer answer) {
                panels.push_back(request.title);
                answer(images.path() / "Game_Porting_Toolkit_3.0.dmg");
            });
        flow->resize(MainWindow::defaultSize);
        flow->show();
        drain();
        return *flow;
    }

    QAbstractButton* button(const QString& name) {
        auto* found = qobject_cast<QAbstractButton*>(onboardingNamed(flow.get(), name));
        EXPECT_NE(found, nullptr) << "no button " << name.toStdString();
        return found;
    }
    bool press(const QString& name) {
        QAbstractButton* found = button(name);
        if (!found || !found->isEnabled()) {
            ADD_FAILURE() << name.toStdString() << (found ? " is disabled" : " is missing");
            return false;
        }
        found->click();
        drain();
        return true;
    }
    bool shows(const QString& name) { return onboardingNamed(flow.get(), name) != nullptr; }
    bool enabled(const QString& name) {
        QWidget* found = onboardingNamed(flow.get(), name);
        return found && found->isEnabled();
    }

    // Each wait moves the application's clocks on (its Steam polls) and lets the screen repaint.
    void step() override {
        advance(0.5);
        QApplication::processEvents();
    }

    template <class PageType>
    PageType& page() {
        auto* shown = qobject_cast<PageType*>(flow->pageWidget());
        EXPECT_NE(shown, nullptr);
        return *shown;
    }

    TemporaryHome home;
    kw::test::HttpsServer server;
    SetupPipeline::Services pipeline;
    kw::test::TempDir images{"onboarding-images"};
    std::shared_ptr<CoreLaunchServices> launchServices;
    std::unique_ptr<OnboardingView> flow;
    std::vector<QString> panels;
};

TEST_F(OnboardingWineTests, FromWelcomeToTheLibraryOnTheRealCore) {
    using Page = OnboardingView::Page;
    AppState& st = makeReal();
    drain();
    ASSERT_EQ(st.setup().phase, AppPhase::onboarding);
    OnboardingView& f = openFlow();
    ASSERT_EQ(f.page(), Page::welcome);

    ASSERT_TRUE(press("Get started"));
    ASSERT_EQ(f.page(), Page::system);
    ASSERT_TRUE(until(30, [&] { return enabled("Continue"); }))
        << "this machine's processor was not taken as supported";
    ASSERT_TRUE(press("Continue"));
    ASSERT_EQ(f.page(), Page::install);

    // The setup runs for real; the rows, the bar and the log tail move while it does, as the page
    // shows each state the application publishes. The Visual C++ installer answers 404: the run
    // stops with the error card.
    std::set<int> currentRows;
    std::set<int> barValues;
    std::set<QString> tails;
    bool installingShown = false;
    const auto watchInstall = [&] {
        if (f.page() != Page::install) return;
        auto& install = page<OnboardingInstallPage>();
        installingShown = installingShown || (st.setup().isInstalling && install.storyPlayer()->isVisibleTo(&install));
        currentRows.insert(install.currentIndex());
        barValues.insert(install.progressBar()->value());
        tails.insert(install.log()->shownLines().join(QLatin1Char('\n')));
    };
    // Connected after the page's own: each look comes after the page redrew.
    QObject::connect(&st, &AppState::setupChanged, &f, watchInstall);
    QObject::connect(&st, &AppState::logChanged, &f, watchInstall);
    ASSERT_TRUE(press("Install"));
    ASSERT_TRUE(until(420, [&] { return !st.setup().isInstalling; })) << transcript();
    EXPECT_TRUE(installingShown);
    ASSERT_EQ(f.page(), Page::install);
    ASSERT_TRUE(shows("Setup hit a snag")) << transcript();
    EXPECT_TRUE(shows("Retry install"));
    EXPECT_TRUE(st.setup().setupError);
    EXPECT_FALSE(st.setup().setupFinished);
    EXPECT_GE(server.hits(vcPath), 1);
    EXPECT_TRUE(currentRows.count(3)) << "the Steam row never ran";
    EXPECT_TRUE(currentRows.count(4)) << "the prerequisites row never ran";
    EXPECT_GE(tails.size(), 3u) << "the log tail stood still";
    EXPECT_GE(barValues.size(), 3u) << "the bar stood still";
    EXPECT_FALSE(f.nextButton()->isEnabled());

    // With the installer back, Retry finishes the setup and the flow moves on by itself.
    server.serve(vcPath, kw::test::CodeSigningRoot::shared().signedFixtureInstaller("vcredist-standin.exe", "Throw-away signer"));
    ASSERT_TRUE(press("Retry"));
    ASSERT_TRUE(until(420, [&] { return !st.setup().isInstalling; })) << transcript();
    ASSERT_TRUE(st.setup().setupFinished) << st.setup().setupError.value_or("") << "\n" << transcript();
    EXPECT_TRUE(SetupPipeline::isComplete());
    ASSERT_EQ(f.page(), Page::appleGraphics);

    // The toolkit image, chosen through the open panel, is imported.
    auto* licence = qobject_cast<QCheckBox*>(onboardingNamed(&f, "I downloaded it from Apple and accepted Apple's licence"));
    ASSERT_NE(licence, nullptr);
    licence->click();
    ASSERT_TRUE(press(QString::fromUtf8("Choose GPTK DMG\u2026")));
    ASSERT_EQ(panels.size(), 1u);
    ASSERT_TRUE(until(120, [&] { return !st.toolkit().isImportingGPTK; }));
    ASSERT_TRUE(st.toolkit().gptkImport) << st.toolkit().gptkImportError.value_or("");
    EXPECT_EQ(f.page(), Page::appleGraphics);
    ASSERT_TRUE(press("Continue"));
    ASSERT_EQ(f.page(), Page::login);

    // The stand-in client starts, updates itself and signs in: the flow reaches its end alone.
    ASSERT_TRUE(press("Open Steam & Sign in"));
    ASSERT_TRUE(until(180, [&] { return f.page() == Page::done; })) << st.launch().launchError.value_or("") << "\n"
                                                                   << transcript();
    EXPECT_TRUE(st.steam().steamLoggedIn);
    EXPECT_TRUE(shows("You're ready to play!"));
    ASSERT_TRUE(press("Start playing"));
    EXPECT_EQ(st.setup().phase, AppPhase::main);

    // Again with a client that never signs in: the person's word moves the flow on.
    const Bottle main = SetupPipeline::mainBottle();
    st.stopSteam();
    ASSERT_TRUE(until(120, [&] { return !st.steam().isStoppingSteam && !st.steam().isSteamRunning; })) << transcript();
    std::ofstream(SteamInstaller::steamDirectory(main) / "standin-behaviour.txt") << "never-sign-in\n";
    fs::remove(SteamInstaller::steamDirectory(main) / "logs/connection_log.txt");
    fs::remove(SteamInstaller::steamDirectory(main) / "config/loginusers.vdf");
    ASSERT_TRUE(until(30, [&] { return !st.steam().steamLoggedIn; }));
    st.setPhase(AppPhase::onboarding);
    flow.reset();
    OnboardingView& again = openFlow();
    ASSERT_TRUE(press("Get started"));
    ASSERT_TRUE(until(30, [&] { return enabled("Continue"); }));
    ASSERT_TRUE(press("Continue"));
    ASSERT_EQ(again.page(), Page::appleGraphics);  // the setup is done: its page is passed
    ASSERT_TRUE(press("Continue"));
    ASSERT_EQ(again.page(), Page::login);
    ASSERT_TRUE(press("Open Steam & Sign in"));
    ASSERT_TRUE(until(180, [&] { return st.steam().isSteamRunning && st.steam().steamBootstrapped && !st.launch().isLaunching; }))
        << st.launch().launchError.value_or("") << "\n"
        << transcript();
    EXPECT_EQ(again.page(), Page::login);
    EXPECT_FALSE(st.steam().steamLoggedIn);
    ASSERT_TRUE(press(QString::fromUtf8("I'm signed in \u2014 continue")));
    ASSERT_EQ(again.page(), Page::done);
    ASSERT_TRUE(press("Start playing"));
    EXPECT_EQ(st.setup().phase, AppPhase::main);

    // Leaving stops the client: nothing of the bottle is left running.
    flow.reset();
    LauncherShutdown::runBlocking({workspace, launchServices, epic});
    EXPECT_FALSE(SteamLauncher::isClientRunning(main));
    EXPECT_FALSE(LauncherUninstallActivity::isActive(main));
}

}  // namespace
}  // namespace kw::app
