// Text from outside the application shows as typed everywhere the window can show it: a game
// title written by any Windows program into a Steam manifest, a launcher's messages and every
// error sentence go through labels, tooltips, buttons, accessible names and window titles. The
// window is the real root view over the application state with recording fakes; every text from
// outside is one title full of markup, and every widget that holds it is checked the way Qt
// decides what to show.

#include "App/AppTesting.hpp"
#include "App/ShownText.hpp"
#include "App/State/FakeServices.hpp"
#include "Foundation/Error.hpp"
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "MainWindow/EpicConnectionSheet.hpp"
#include "MainWindow/MainView.hpp"
#include "MainWindow/SteamGamesSection.hpp"
#include "DesignSystem/Cards.hpp"
#include "Onboarding/OnboardingPages.hpp"
#include "Onboarding/OnboardingView.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/RootView.hpp"
#include "Updates/AppUpdateCommands.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QAccessible>
#include <QAction>
#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolTip>
#include <QWindow>

namespace kw::app {
namespace {

const QString outsideTitle = QStringLiteral("<b>bold</b> <img src=/dev/zero> &amp; Tom & Jerry [*]");
// Any text that holds this holds some of the title.
const QString outsideMarker = QStringLiteral("bold");

std::string outside() { return outsideTitle.toStdString(); }

// How many places of each kind showed the title.
struct OutsideTextSeen {
    int labels = 0;
    int toolTips = 0;
    int buttons = 0;
    int accessibleTexts = 0;
    int windowTitles = 0;
};

// Walks every widget of the application, visible or not, and requires each text that holds the
// title to show it as typed.
OutsideTextSeen requireOutsideTextAsTyped() {
    QApplication::processEvents();
    OutsideTextSeen seen;
    for (QWidget* widget : QApplication::allWidgets()) {
        const std::string where = widget->metaObject()->className() + std::string(" \"") +
                                  widget->objectName().toStdString() + "\"";
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->text().contains(outsideMarker)) {
            ++seen.labels;
            const test::ShownText shown = test::shownLabel(*label);
            EXPECT_TRUE(shown.elements.empty()) << where << ": " << label->text().toStdString();
            EXPECT_TRUE(test::readsAsTyped(shown.characters, outsideTitle))
                << where << " shows " << shown.characters.toStdString();
        }
        if (widget->toolTip().contains(outsideMarker)) {
            ++seen.toolTips;
            const test::ShownText shown = test::shownToolTip(widget->toolTip());
            EXPECT_TRUE(shown.elements.empty()) << where << ": " << widget->toolTip().toStdString();
            EXPECT_TRUE(test::readsAsTyped(shown.characters, outsideTitle)) << where << ": " << shown.characters.toStdString();
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->text().contains(outsideMarker)) {
            ++seen.buttons;
            EXPECT_TRUE(test::readsAsTyped(button->text(), outsideTitle)) << where;
            EXPECT_TRUE(button->shortcut().isEmpty()) << where << ": " << button->shortcut().toString().toStdString();
        }
        for (const QString& accessible : {widget->accessibleName(), widget->accessibleDescription()}) {
            if (!accessible.contains(outsideMarker)) continue;
            ++seen.accessibleTexts;
            EXPECT_TRUE(test::readsAsTyped(accessible, outsideTitle)) << where << ": " << accessible.toStdString();
        }
        if (widget->isWindow() && widget->windowHandle() && widget->windowTitle().contains(outsideMarker)) {
            ++seen.windowTitles;
            EXPECT_TRUE(test::readsAsTyped(widget->windowHandle()->title(), outsideTitle))
                << where << " is titled " << widget->windowHandle()->title().toStdString();
        }
    }
    // Message boxes are walked above through their labels and buttons; their own text format
    // decides too.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->text().contains(outsideMarker)) {
            EXPECT_EQ(box->textFormat(), Qt::PlainText) << box->text().toStdString();
        }
    }
    return seen;
}

class NoWaitingUpdate final : public AppUpdateCommands {
public:
    bool appInstallDeferred() const override { return false; }
};

class OutsideTextWindowTest : public test::AppStateFixture {
protected:
    OutsideTextWindowTest() {
        test::application();
        launch->catalog = {test::profileNamed(220, outside()), test::profileNamed(620, "Portal 2")};
        launch->games = {{220, outside()}, {620, "Portal 2"}};
        // Every error sentence, progress line and name from outside is the title too.
        epic->launchHook = [] { throw kw::Error(outside()); };
        epic->auth = [](const std::string&) -> EpicNativeStatus { throw kw::Error(outside()); };
        setup->run = [](const SetupServices::ProgressHandler& progress) {
            SetupProgress report;
            report.message = outside();
            progress(report);
            throw kw::Error(outside());
        };
        launchers.editOperation([&](LauncherOperation& operation) {
            operation.busy = true;
            operation.progress = outside();
            operation.error = outside();
        });
        launchers.editLibraryForTesting([&](LauncherLibrary& library) { library.libraryReadError = outside(); });
    }
    ~OutsideTextWindowTest() override {
        view.reset();
        QApplication::processEvents();
    }

    RootView& root() {
        AppState& state = make();
        drain();
        launchers.editLibraryForTesting([](LauncherLibrary& library) { library.hasLoaded = true; });
        view = std::make_unique<RootView>(
            RootView::Models{state, launchers, updates, whatsNew, defaults, QUrl("https://login.example/epic")}, false);
        view->resize(MainWindow::defaultSize);
        view->show();
        drain();
        launchers.editOperation([](LauncherOperation&) {});
        return *view;
    }

    LauncherModel launchers{{gui, worker, std::make_shared<test::FakeLauncherServices>(), defaults}};
    NoWaitingUpdate updates;
    WhatsNewController whatsNew;
    std::unique_ptr<RootView> view;
};

TEST_F(OutsideTextWindowTest, TheLauncherHomeItsErrorsAndItsSheetsShowTheTitleAsTyped) {
    setup->complete = true;
    RootView& rootView = root();
    MainView* main = rootView.mainView();
    ASSERT_NE(main, nullptr);

    // A failed start of the Epic launcher: the launch error card.
    state->launchEpic();
    drain();
    ASSERT_EQ(state->launch().launchError, outside());
    // A refused Epic code: the connection sheet's error.
    state->beginEpicConnection();
    state->connectEpic("f00dcafe");
    drain();
    ASSERT_NE(rootView.epicSheet(), nullptr);
    ASSERT_EQ(rootView.epicSheet()->shownError().value_or(QString()).toStdString(), outside());
    // The games grid paints its cards: what it tells the pointer and assistive technology.
    SteamGamesSection* grid = main->steamGames();
    const std::optional<SteamGameTile> tile = grid->tile(220);
    ASSERT_TRUE(tile.has_value());
    int gridToolTips = 0;
    for (const QRect& control : {tile->playRect, tile->menuRect}) {
        QHelpEvent help(QEvent::ToolTip, control.center(), grid->mapToGlobal(control.center()));
        QApplication::sendEvent(grid, &help);
        const QString text = QToolTip::text();
        ASSERT_TRUE(text.contains(outsideMarker)) << text.toStdString();
        ++gridToolTips;
        const test::ShownText shown = test::shownToolTip(text);
        EXPECT_TRUE(shown.elements.empty()) << text.toStdString();
        EXPECT_TRUE(test::readsAsTyped(shown.characters, outsideTitle)) << shown.characters.toStdString();
        QToolTip::hideText();
    }
    EXPECT_EQ(gridToolTips, 2);  // the card's play control and its menu button
    QAccessibleInterface* gridAccessible = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(gridAccessible, nullptr);
    bool cardNamed = false;
    for (int i = 0; i < gridAccessible->childCount(); ++i) {
        if (gridAccessible->child(i)->text(QAccessible::Name) == outsideTitle) cardNamed = true;
    }
    EXPECT_TRUE(cardNamed);
    // The game's settings sheet, titled with the game.
    QMenu* menu = grid->menu(220);
    ASSERT_NE(menu, nullptr);
    menu->actions().last()->trigger();
    QApplication::processEvents();

    const OutsideTextSeen seen = requireOutsideTextAsTyped();
    // The settings sheet's header; the launch error, the library read error, the launcher progress
    // and the Epic sheet's error (the grid paints the cards' captions itself).
    EXPECT_GE(seen.labels, 5);
    EXPECT_GE(seen.windowTitles, 1);    // the settings sheet
}

TEST_F(OutsideTextWindowTest, TheFirstRunFlowShowsSetupLinesAndErrorsAsTyped) {
    setup->complete = false;
    setup->facts.architecture = "x86_64";
    setup->facts.rosettaInstalled = true;
    root();
    ASSERT_EQ(view->mainView(), nullptr);
    auto* flow = dynamic_cast<OnboardingView*>(view->phaseContent());
    ASSERT_NE(flow, nullptr);
    flow->nextButton()->click();
    drain();
    flow->nextButton()->click();
    drain();
    auto* page = dynamic_cast<OnboardingInstallPage*>(flow->pageWidget());
    ASSERT_NE(page, nullptr);
    state->runSetup();
    drain();
    ASSERT_EQ(state->setup().setupError, outside());
    const OutsideTextSeen seen = requireOutsideTextAsTyped();
    EXPECT_GE(seen.labels, 1);  // the error card; the setup's lines are drawn in the log well
    EXPECT_TRUE(page->log()->shownLines().contains(QString::fromStdString(outside())));
}

}  // namespace
}  // namespace kw::app
