// The release notes: when the controller shows them (a fake windowing host for the conditions,
// real windows for the registration and the sheet), what they say, how the keyboard works them,
// and, with the real root view, start-up and policy, when a person sees them.

#include "App/AppTesting.hpp"
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/RootView.hpp"
#include "Shell/StartupSequence.hpp"
#include "Support/TempDir.hpp"
#include "Updates/AppUpdateCommands.hpp"
#include "Updates/UpdateReadiness.hpp"
#include "Updates/WhatsNewController.hpp"
#include "Updates/WhatsNewView.hpp"
#include "Updates/WhatsNewWindowRegistration.hpp"

#include <nlohmann/json.hpp>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include <functional>
#include <memory>

namespace kw::app {
namespace {

class FakeWhatsNewHost final : public WhatsNewHost {
public:
    struct Facts {
        bool active = true;
        bool applicationModal = false;
        bool sheet = false;
        QWidget* key = nullptr;
        QWidget* sheetWindow = nullptr;  // a key window that is itself a sheet
        std::vector<QWidget*> raised;
    };
    explicit FakeWhatsNewHost(std::shared_ptr<Facts> facts) : facts_(std::move(facts)) {}
    bool applicationIsActive() const override { return facts_->active; }
    bool hasApplicationModalWindow() const override { return facts_->applicationModal; }
    bool anyWindowHasSheet() const override { return facts_->sheet; }
    QWidget* keyWindow() const override { return facts_->key; }
    bool isSheet(const QWidget* window) const override { return window && window == facts_->sheetWindow; }
    void makeKeyAndOrderFront(QWidget* window) override {
        facts_->raised.push_back(window);
        facts_->key = window;
    }

private:
    std::shared_ptr<Facts> facts_;
};

const WhatsNewInstallation currentBuild{"2.0.0-duro.29", 2000072};

// The application comes before the fixture's windows.
struct WithApplication {
    WithApplication() { test::application(); }
};

class WhatsNewControllerTest : public ::testing::Test, private WithApplication {
protected:
    WhatsNewControllerTest() {
        mainWindow.resize(400, 300);
        new WhatsNewWindowRegistration(*controller, &mainWindow);
        mainWindow.show();
        settings.resize(300, 200);
        settings.show();
        facts->key = &mainWindow;
    }
    ~WhatsNewControllerTest() override {
        if (controller->panel()) controller->panel()->done(QDialog::Rejected);
    }

    std::unique_ptr<WhatsNewController> makeController(std::optional<WhatsNewInstallation> installation = currentBuild) {
        return std::make_unique<WhatsNewController>(defaults, installation, std::make_unique<FakeWhatsNewHost>(facts));
    }
    nlohmann::json history() const {
        return defaults.dictionary(DictionaryPreferenceKey{WhatsNewController::historyKey}).value_or(nlohmann::json());
    }
    WhatsNewView& notes() { return *static_cast<WhatsNewPanel*>(controller->panel())->view(); }

    kw::test::TempDir folder{"whats-new"};
    UserDefaults defaults{"org.halvorn.whatsnew-tests", folder.path()};
    std::shared_ptr<FakeWhatsNewHost::Facts> facts = std::make_shared<FakeWhatsNewHost::Facts>();
    std::unique_ptr<WhatsNewController> controller = makeController();
    QWidget mainWindow;
    QWidget settings;
};

TEST_F(WhatsNewControllerTest, TheRegistrationFollowsItsWindow) {
    EXPECT_EQ(controller->mainWindows(), std::vector<QWidget*>{&mainWindow});
    EXPECT_TRUE(controller->hasVisibleMainWindow());
    auto* registration = mainWindow.findChild<WhatsNewWindowRegistration*>();
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->size(), QSize(0, 0));
    // Moved into another window: the old one is dropped, the new one registered.
    registration->setParent(&settings);
    EXPECT_EQ(controller->mainWindows(), std::vector<QWidget*>{&settings});
    delete registration;
    EXPECT_TRUE(controller->mainWindows().empty());
    EXPECT_FALSE(controller->hasVisibleMainWindow());
    {
        // A window that closes for good drops out on its own.
        auto* other = new QWidget;
        new WhatsNewWindowRegistration(*controller, other);
        other->show();
        EXPECT_EQ(controller->mainWindows().size(), 1u);
        delete other;
    }
    EXPECT_TRUE(controller->mainWindows().empty());
}

// Each condition alone keeps the notes away and leaves the automatic check for a later call.
TEST_F(WhatsNewControllerTest, EachBlockingConditionLeavesTheCheckUnused) {
    struct Case {
        const char* name;
        std::function<void()> apply;
        std::function<void()> undo;
        bool isReady = true;
        bool safe = true;
    };
    const std::vector<Case> cases{
        {"not ready", [] {}, [] {}, false, true},
        {"not safe", [] {}, [] {}, true, false},
        {"inactive application", [&] { facts->active = false; }, [&] { facts->active = true; }},
        {"application-modal window", [&] { facts->applicationModal = true; }, [&] { facts->applicationModal = false; }},
        {"a sheet on some window", [&] { facts->sheet = true; }, [&] { facts->sheet = false; }},
        {"no key window", [&] { facts->key = nullptr; }, [&] { facts->key = &mainWindow; }},
        {"settings window key", [&] { facts->key = &settings; }, [&] { facts->key = &mainWindow; }},
        {"hidden key window", [&] { mainWindow.hide(); }, [&] { mainWindow.show(); }},
        {"key window is a sheet", [&] { facts->sheetWindow = &mainWindow; }, [&] { facts->sheetWindow = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply();
        controller->presentIfReady(c.isReady, c.safe);
        EXPECT_EQ(controller->panel(), nullptr);
        EXPECT_FALSE(controller->didCheckAutomatically());
        EXPECT_TRUE(history().is_null()) << history().dump();
        c.undo();
    }
    controller->presentIfReady(true, true);
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_TRUE(controller->panel()->isVisible());
    EXPECT_EQ(controller->panel()->parentWidget(), &mainWindow);
    EXPECT_EQ(controller->panel()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(controller->panel()->size(), QSize(540, 558));
    EXPECT_EQ(controller->panel()->accessibleName(), QString::fromUtf8("What\u2019s New in Halvorn"));
    EXPECT_EQ(history(), nlohmann::json({{"highestObservedBuild", 2000072}, {"acknowledgedReleaseIDs", nlohmann::json::array()}}));
}

TEST_F(WhatsNewControllerTest, ContinueAfterAnAutomaticShowingStoresTheHistory) {
    controller->presentIfReady(true, true);
    ASSERT_NE(controller->panel(), nullptr);
    notes().continueButton()->click();
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_EQ(history(), nlohmann::json({{"highestObservedBuild", 2000072},
                                         {"acknowledgedReleaseIDs", {"halvorn-2.0.0-duro.29-controller-support"}}}));
    // A later run of the same build finds nothing due.
    controller = makeController();
    new WhatsNewWindowRegistration(*controller, &mainWindow);
    controller->presentIfReady(true, true);
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_TRUE(controller->didCheckAutomatically());
}

// One automatic check a run: when it found nothing due, a later change of the history does not
// bring the notes on their own in the same run.
TEST_F(WhatsNewControllerTest, OneAutomaticCheckARun) {
    defaults.setDictionary(DictionaryPreferenceKey{WhatsNewController::historyKey},
                           {{"highestObservedBuild", 2000072},
                            {"acknowledgedReleaseIDs", {"halvorn-2.0.0-duro.29-controller-support"}}});
    controller->presentIfReady(true, true);
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_TRUE(controller->didCheckAutomatically());
    defaults.remove(WhatsNewController::historyKey);
    controller->presentIfReady(true, true);
    EXPECT_EQ(controller->panel(), nullptr);
    // Without a valid installation nothing is ever due on its own.
    controller = makeController(std::nullopt);
    new WhatsNewWindowRegistration(*controller, &mainWindow);
    controller->presentIfReady(true, true);
    EXPECT_EQ(controller->panel(), nullptr);
}

// A request while the settings window is key brings the main window forward; the next readiness
// call shows the notes even when an automatic showing would not be safe, and closing them
// acknowledges nothing: the next run still shows them on its own.
TEST_F(WhatsNewControllerTest, ARequestIsServedWhenAMainWindowIsKeyAndAcknowledgesNothing) {
    facts->key = &settings;
    controller->requestPresentation();
    EXPECT_TRUE(controller->hasManualRequest());
    EXPECT_EQ(facts->raised, std::vector<QWidget*>{&mainWindow});
    controller->presentIfReady(true, false);
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_FALSE(controller->hasManualRequest());
    EXPECT_TRUE(controller->didCheckAutomatically());
    // A request while the notes are open changes nothing.
    controller->requestPresentation();
    EXPECT_FALSE(controller->hasManualRequest());
    notes().closeButton()->click();
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_TRUE(history().is_null());

    controller = makeController();
    new WhatsNewWindowRegistration(*controller, &mainWindow);
    controller->presentIfReady(true, true);
    EXPECT_NE(controller->panel(), nullptr);
}

TEST_F(WhatsNewControllerTest, ARequestWithoutAVisibleMainWindowWaitsForOne) {
    mainWindow.hide();
    controller->requestPresentation();
    EXPECT_TRUE(controller->hasManualRequest());
    EXPECT_TRUE(facts->raised.empty());
    controller->presentIfReady(true, false);
    EXPECT_EQ(controller->panel(), nullptr);
    mainWindow.show();
    // Even a run without a valid installation shows the notes on request.
    controller->presentIfReady(true, false);
    ASSERT_NE(controller->panel(), nullptr);
}

// Another end of the sheet than its own two buttons only forgets it.
TEST_F(WhatsNewControllerTest, ASheetEndedOtherwiseIsNotAcknowledged) {
    controller->presentIfReady(true, true);
    ASSERT_NE(controller->panel(), nullptr);
    controller->panel()->reject();
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_EQ(history()["acknowledgedReleaseIDs"], nlohmann::json::array());
    // The run's one automatic check is used: a request is the way back.
    controller->presentIfReady(true, true);
    EXPECT_EQ(controller->panel(), nullptr);
}

TEST(WhatsNewViewUiTests, TheNotesSayWhatIsNew) {
    test::application();
    int dismissals = 0;
    WhatsNewView view(WhatsNewRelease::current, [&] { ++dismissals; });
    QStringList texts;
    for (auto* label : view.findChildren<QLabel*>()) texts << label->text();
    for (const char* text :
         {"What\u2019s new in Halvorn", "2.0.0-duro.29", "More controller mappings",
          "SDL controller support translates supported gamepads into Windows game input. Compatibility depends on "
          "your controller, connection and game.",
          "A smoother Steam startup",
          "Improved recovery when Steam\u2019s first download or a client update is interrupted before the sign-in "
          "window opens.",
          "Your graphics choices stay yours",
          "Controller support follows each managed game environment while keeping your selected graphics renderer and "
          "saved settings.",
          "Your games, accounts and saved settings stay in place."}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    }
    EXPECT_EQ(view.continueButton()->text(), QStringLiteral("Continue"));
    EXPECT_EQ(view.closeButton()->accessibleName(), QStringLiteral("Close"));
    view.continueButton()->click();
    view.closeButton()->click();
    EXPECT_EQ(dismissals, 2);

    // The version comes from the bundle: markup in it stays text.
    WhatsNewRelease odd = WhatsNewRelease::current;
    odd.version = "<b>2.0</b><img src=\"/dev/zero\">";
    WhatsNewView shown(odd, {});
    bool found = false;
    for (auto* label : shown.findChildren<QLabel*>()) {
        if (label->text() == QString::fromStdString(odd.version)) {
            found = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(found);
}

TEST(WhatsNewViewUiTests, TheStoredAppearanceChoosesTheNotesPalette) {
    test::application();
    struct Case {
        const char* raw;
        std::optional<QString> forced;
    };
    for (const Case& c : {Case{"system", std::nullopt}, Case{"light", QStringLiteral("light")},
                          Case{"dark", QStringLiteral("dark")}, Case{"Dark", std::nullopt}}) {
        SCOPED_TRACE(c.raw);
        WhatsNewView view(WhatsNewRelease::current, {}, QString::fromUtf8(c.raw));
        EXPECT_EQ(view.forcedAppearance(), c.forced);
        const QColor expected = c.forced == QStringLiteral("light")  ? lightPalette().color(QPalette::Window)
                                : c.forced == QStringLiteral("dark") ? darkPalette().color(QPalette::Window)
                                                                     : QApplication::palette().color(QPalette::Window);
        EXPECT_EQ(view.palette().color(QPalette::Window), expected);
    }
}

// Tab walks the close button and "Continue"; Return presses "Continue" and Escape the close button.
TEST_F(WhatsNewControllerTest, TheKeyboardWorksTheNotes) {
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
        controller->requestPresentation();
        controller->presentIfReady(true, false);
        ASSERT_NE(controller->panel(), nullptr);
        QDialog* panel = controller->panel();
        panel->activateWindow();
        QApplication::setActiveWindow(panel);
        QApplication::processEvents();
        WhatsNewView& view = notes();
        EXPECT_TRUE(view.continueButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(view.closeButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(view.continueButton()->hasFocus());
        if (key == Qt::Key_Return) {
            // Return with the focus on "Continue" and anywhere else alike.
            view.setFocus();
            QTest::keyClick(panel, Qt::Key_Return);
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }
        QApplication::processEvents();
        EXPECT_EQ(controller->panel(), nullptr) << key;
    }
}

// The notes in each appearance, as the screenshot tests keep them.
TEST_F(WhatsNewControllerTest, Screenshots) {
    controller->requestPresentation();
    controller->presentIfReady(true, false);
    ASSERT_NE(controller->panel(), nullptr);
    QDialog* panel = controller->panel();
    for (const auto& [appearance, palette] : test::appearances()) {
        QApplication::setPalette(palette);
        QApplication::processEvents();
        for (const char* name : {"Continue", "Close"}) {
            bool inside = false;
            for (auto* button : panel->findChildren<QAbstractButton*>()) {
                if (button->accessibleName() != QString::fromUtf8(name)) continue;
                inside = QRect(QPoint(0, 0), panel->size())
                             .contains(QRect(button->mapTo(panel, QPoint(0, 0)), button->size()));
            }
            EXPECT_TRUE(inside) << name;
        }
        const QImage shot = panel->grab().toImage();
        // The edge is a line of its own, not the canvas running into the window behind.
        const QColor canvas = DS::canvas.resolved(&notes());
        for (const QPoint point : {QPoint(0, shot.height() / 2), QPoint(shot.width() / 2, 0),
                                   QPoint(shot.width() - 1, shot.height() / 3), QPoint(shot.width() / 3, shot.height() - 1)}) {
            EXPECT_NE(shot.pixelColor(point).rgb(), canvas.rgb()) << appearance.toStdString() << " at " << point.x() << "," << point.y();
        }
        const QString file = test::screenshotFolder() + "/whats-new-" + appearance + ".png";
        ASSERT_TRUE(shot.save(file));
    }
    QApplication::setPalette(test::systemPalette());
}

// The real root view, start-up and policy for version 2.0.0-duro.29 build 2000072: the notes come
// once the splash is gone and the launchers' first snapshot is in; after "Continue" a second run
// shows none; the Help menu shows them again.
class WhatsNewStartupUiTest : private WithApplication, public test::AppStateFixture {
protected:
    class ReadyUpdates : public UpdateReadiness {
    public:
        void updateApplicationActivity(bool) override {}
        void recoverLocalEngineState(std::function<void(LocalEngineRecovery)> done) override { done({}); }
        void updateSetupState(bool, bool) override {}
    };

    WhatsNewStartupUiTest() {
        test::application();
        setup->complete = true;
    }

    // The window system makes the window key (and the application active) through its events.
    static void activate(QWidget& window) {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    }

    // One run of the application: a window with the root view, the start-up and a controller over
    // the application's defaults. Returns once the splash has gone.
    struct Run {
        std::unique_ptr<WhatsNewController> whatsNew;
        std::unique_ptr<LauncherModel> launchers;
        std::unique_ptr<MainWindow> window;
        RootView* root = nullptr;
        std::unique_ptr<StartupSequence> startup;
    };
    std::unique_ptr<Run> run() {
        auto r = std::make_unique<Run>();
        AppState& state = make();
        drain();
        r->whatsNew = std::make_unique<WhatsNewController>(*defaults, currentBuild);
        r->launchers = std::make_unique<LauncherModel>(
            LauncherModel::Dependencies{gui, launcherWorker, std::make_shared<test::FakeLauncherServices>(), defaults});
        r->window = std::make_unique<MainWindow>(
            MainWindow::Commands{commands, *r->whatsNew, nullptr, [](const QUrl&) { return true; }, [] {}, false});
        r->root = new RootView(RootView::Models{state, *r->launchers, commands, *r->whatsNew, defaults, QUrl()}, true);
        r->window->setCentralWidget(r->root);
        r->startup = std::make_unique<StartupSequence>(state, *r->launchers, readiness, *r->whatsNew, gui, false, true);
        r->root->follow(*r->startup);
        r->window->show();
        activate(*r->window);
        r->startup->start();
        drain();
        return r;
    }
    // The launcher model's first snapshot comes in.
    void loadLaunchers(Run& r) {
        while (launcherWorker.runReady() + gui.runReady() > 0) {
        }
        ASSERT_TRUE(r.launchers->library().hasLoaded);
    }
    void tick(Run& r, double seconds = 1.0) {
        activate(*r.window);
        advance(seconds);
        QApplication::processEvents();
    }

    AppUpdateCommands commands;
    ReadyUpdates readiness;
    // The launcher model reads on a worker of its own, run when the test lets its snapshot come.
    ManualExecutor launcherWorker;
};

TEST_F(WhatsNewStartupUiTest, TheNotesComeAfterTheSplashOnceAndTheHelpMenuBringsThemBack) {
    auto first = run();
    // The launchers' first snapshot has not come: nothing, the splash first, then still nothing.
    tick(*first, 0.5);
    EXPECT_TRUE(first->root->isShowingSplash());
    EXPECT_EQ(first->whatsNew->panel(), nullptr);
    tick(*first, 2.0);
    EXPECT_FALSE(first->root->isShowingSplash());
    EXPECT_EQ(first->whatsNew->panel(), nullptr);
    EXPECT_FALSE(first->whatsNew->didCheckAutomatically());
    loadLaunchers(*first);
    tick(*first);
    ASSERT_NE(first->whatsNew->panel(), nullptr);
    EXPECT_EQ(first->whatsNew->panel()->parentWidget(), first->window.get());
    static_cast<WhatsNewPanel*>(first->whatsNew->panel())->view()->continueButton()->click();
    EXPECT_EQ(first->whatsNew->panel(), nullptr);
    first->startup->cancel();
    first.reset();

    auto second = run();
    loadLaunchers(*second);
    tick(*second, 3.0);
    EXPECT_TRUE(second->whatsNew->didCheckAutomatically());
    EXPECT_EQ(second->whatsNew->panel(), nullptr);
    second->window->whatsNewAction()->trigger();
    tick(*second);
    ASSERT_NE(second->whatsNew->panel(), nullptr);
    second->whatsNew->panel()->reject();
    second->startup->cancel();
}

}  // namespace
}  // namespace kw::app
