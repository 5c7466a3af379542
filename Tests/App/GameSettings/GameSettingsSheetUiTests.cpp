/*
 * Drives the settings sheet through real Qt events and reads the result back from focus,
 * accessible names, dialog signals and the view model. A test first sets the state it wants on the
 * shared fixture, then builds a view with makeView, then acts. Saves and checks sit on queues that
 * the test runs itself, so drain() finishes the queued work and processEvents() lets the widgets
 * catch up before anything is read. Leaving drain() out is how a test holds the sheet in a
 * checking or saving state. The last test walks a table of states and writes pictures of them.
 */
#include "App/GameSettings/SettingsFixture.hpp"
#include "DesignSystem/WheelScrollsPage.hpp"
#include "GameSettings/GameCompatibilitySettingsView.hpp"
#include "GameSettings/GameSettingsControls.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace kw::app {
namespace {

using namespace settingstest;
using Model = GameSettingsViewModel;
using View = GameCompatibilitySettingsView;

// A widget with this accessible name that the view shows.
QWidget* shown(QWidget* root, const QString& name) {
    // Events posted by an earlier section change or model update are delivered first, so the
    // search sees the page as it stands now.
    QApplication::processEvents();
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // isVisibleTo(root) asks whether the widget is hidden below root, not whether it is inside
        // the scrolled area, so a text further down the page still counts. The name must match in
        // full, and the first match is returned.
        if (w->accessibleName() == name && w->isVisibleTo(root)) return w;
    }
    // Null is an answer too: tests use it to show that a page leaves a control out.
    return nullptr;
}

// Adds the dialog to the shared fixture. The views hold a callback that captures this fixture, so
// a view must not outlive the test that made it.
struct SheetFixture : SettingsFixture {
    // Without a target the view is for a Steam title; with one it is for a managed game, whose
    // saves run in the background. State on the fixture has to be set before this call if the
    // first checks are to see it.
    std::unique_ptr<View> makeView(CompatProfile profile, std::optional<ManagedGameSettingsTarget> target = std::nullopt) {
        auto view = std::make_unique<View>(Executors{gui, worker}, app, checks, std::move(profile), std::move(target),
                                           [this](QWidget* parent) -> QDialog* {
                                               // Counts runs of the factory, so a test can tell
                                               // that a click reached it once. The new dialog gets
                                               // the given parent, which then owns it under Qt's
                                               // rules.
                                               ++customCommandsOpened;
                                               return new QDialog(parent);
                                           });
        // Shown first and drained after, so the caller receives a sheet whose opening checks have
        // been answered. The "checking" picture below builds its view by hand because it needs the
        // state before that.
        view->show();
        drain();
        QApplication::processEvents();
        return view;
    }
    int customCommandsOpened = 0;
};

// Twelve steps are recorded for eleven stops: the twelfth must be "Compatibility" again, which
// shows that Tab wraps from Done back to the sidebar and that no extra widget takes focus on the
// way.
TEST_F(SheetFixture, TabWalksSidebarSchemePageControlsAndFooterInReadingOrder) {
    verify({{RuntimePreference::managed, runtimeAt("/managed")}});
    CompatibilityUserOverride saved;
    // A stored override opens the sheet in custom mode, where Restore Recommended is enabled. A
    // disabled button takes no focus, so without this the walk would miss that stop.
    saved.metalHUD = true;
    app.stored[620] = saved;
    auto view = makeView(profileWith(schemeOn(GraphicsStack::dxmt)));
    // QApplication::focusWidget() is null while no window of the application is active, and the
    // loop dereferences it.
    view->activateWindow();
    view->sectionButtons()[0]->setFocus();
    std::vector<QString> walk;
    for (int i = 0; i < 12; ++i) {
        // The name is taken before Tab is pressed, so entry 0 is the button that was given focus
        // by hand.
        walk.push_back(QApplication::focusWidget()->accessibleName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const std::vector<QString> expected{"Compatibility", "Graphics",        "Dependencies", "Diagnostics",
                                        "Compatibility scheme", "Runtime",  "Windows version", "Sync mode",
                                        "Keyboard mapping", "Restore Recommended", "Done",  "Compatibility"};
    EXPECT_EQ(walk, expected);
}

// Covers both ways out of the sheet, first when idle and then with a save on its way.
TEST_F(SheetFixture, ReturnIsDoneAndEscapeClosesUnlessSaving) {
    const auto profile = profileWith(schemeOn(GraphicsStack::dxmt));
    {
        auto view = makeView(profile);
        QSignalSpy accepted(view.get(), &QDialog::accepted);
        // Return goes to a picker and not to Done: the sheet must accept even when the focus is in
        // a combo box.
        QTest::keyClick(view->picker("Windows version"), Qt::Key_Return);
        EXPECT_EQ(accepted.count(), 1);
    }
    // A managed target is needed here, because its save waits on the queue until drain(). A Steam
    // title's save is done when the choose call returns, which would leave no saving state to look
    // at.
    auto view = makeView(profile, managedTarget(profile));
    QSignalSpy rejected(view.get(), &QDialog::rejected);
    QSignalSpy accepted(view.get(), &QDialog::accepted);
    // True means that the save was started, not that it has finished.
    ASSERT_TRUE(view->model().chooseMetalHUD(true));
    QApplication::processEvents();
    EXPECT_FALSE(view->content()->isEnabled());
    EXPECT_FALSE(view->doneButton()->isEnabled());
    EXPECT_FALSE(view->restoreButton()->isEnabled());
    // Both keys are sent to the dialog itself, as the page and the footer buttons are disabled at
    // this point. Neither signal may fire, or the sheet would close on a save whose outcome is
    // unknown.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_TRUE(view->isVisible());
    drain();
    QApplication::processEvents();
    EXPECT_TRUE(view->content()->isEnabled());
    // The same key that was ignored above now closes the sheet, so it was the running save that
    // held it open.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
}

TEST_F(SheetFixture, ArrowsAndWheelNeverPickADisabledEntry) {
    const WineRuntime managed = runtimeAt("/managed");
    verify({{RuntimePreference::managed, managed}});
    syncModes[managed.wineBinary.string()] = {}; // MSync and ESync disabled
    auto view = makeView(profileWith(schemeOn(GraphicsStack::dxmt)));
    auto* sync = view->picker("Sync mode");
    ASSERT_TRUE(sync);
    // The starting entry matters: Down proves nothing about skipping unless the disabled entries
    // lie below the current one.
    ASSERT_EQ(sync->currentText(), QStringLiteral("Automatic"));
    sync->setFocus();
    QTest::keyClick(sync, Qt::Key_Down); // past the disabled MSync and ESync to Standard
    drain();
    QApplication::processEvents();
    EXPECT_NE(view->model().effectiveScheme().syncMode, SyncMode::mSync);
    EXPECT_NE(view->model().effectiveScheme().syncMode, SyncMode::eSync);
    EXPECT_NE(sync->currentText(), QStringLiteral("MSync"));

    // The stack picker: D3DMetal and the Vulkan stacks are disabled while the check is refused.
    incompatibilities = {{GraphicsStack::dxvk, "No."}, {GraphicsStack::vkd3d, "No."}};
    d3dMetalReason = "No toolkit.";
    // Another app ID keeps anything the first view stored under 620 out of this one.
    auto other = makeView(profileWith(schemeOn(GraphicsStack::dxmt), 44));
    // The stack picker belongs to the Graphics page, so that section is selected before the picker
    // is looked up.
    other->model().setSelectedSection(Model::Section::graphics);
    auto* stack = other->picker("Graphics stack");
    ASSERT_TRUE(stack);
    stack->setFocus();
    // A round sends one wheel notch and one Down key, so up to six moves are tried on the list.
    // The queue is drained in between, so that each round starts from a settled choice.
    for (int i = 0; i < 3; ++i) {
        // An angle delta of -120 is one notch of an ordinary wheel turned towards the user, which
        // moves a combo box to a later entry.
        QWheelEvent wheel(QPointF(5, 5), stack->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(stack, &wheel);
        QTest::keyClick(stack, Qt::Key_Down);
        drain();
        QApplication::processEvents();
        const auto chosen = other->model().effectiveScheme().graphicsStack;
        // These three are the stacks with no refusal set above. The set is checked instead of one
        // exact value, since the rule is about which entries can be reached, not where the picker
        // ends up.
        EXPECT_TRUE(chosen == GraphicsStack::dxmt || chosen == GraphicsStack::wineD3D || chosen == GraphicsStack::moltenVK)
            << toString(chosen);
    }
}

// Scrolling the sheet with the wheel over a picker nobody clicked scrolls the page and changes
// nothing; once clicked (focused), the picker takes the wheel as before.
TEST_F(SheetFixture, AWheelOverAnUnclickedPickerScrollsThePage) {
    // A plain QComboBox can change its entry on a wheel turn without having been clicked, so the
    // behaviour tested here comes from this install.
    WheelScrollsPage::install(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    verify({{RuntimePreference::managed, runtimeAt("/managed")}});
    auto view = makeView(profileWith(schemeOn(GraphicsStack::dxmt)));
    // Made low on purpose: a page that fits its pane has a scroll range of 0, and the bar could
    // not move whatever the wheel did.
    view->resize(view->width(), 360);
    QApplication::processEvents();
    QScrollBar* bar = view->content()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page must be taller than its pane";
    // Sends one notch down through the application, so that application-wide event filters see it
    // as they would a real one.
    const auto turn = [](QWidget* over) {
        QWheelEvent wheel(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &wheel);
    };
    for (const char* title : {"Sync mode", "Windows version"}) {
        SCOPED_TRACE(title);
        auto* picker = view->picker(QString::fromUtf8(title));
        ASSERT_TRUE(picker);
        // Puts the focus somewhere else, so the picker counts as one that nobody clicked.
        view->doneButton()->setFocus();
        const int index = picker->currentIndex();
        const int scrolled = bar->value();
        turn(picker);
        drain();
        QApplication::processEvents();
        EXPECT_EQ(picker->currentIndex(), index);
        // A combo box accepts focus from the wheel by default. If it did so here, the next notch
        // would change the setting instead of moving the page.
        EXPECT_FALSE(picker->hasFocus());
        EXPECT_GT(bar->value(), scrolled);
        // Back to the top, so the second picker's turn has room to scroll as well.
        bar->setValue(0);
    }
    // Checked after both pickers: an entry that changed and changed back would still have left a
    // save behind.
    EXPECT_EQ(app.saves, 0);
    EXPECT_TRUE(app.stored.empty());

    auto* windows = view->picker("Windows version");
    // Focus stands in for the click. The same notch that moved the page above must now change the
    // entry.
    windows->setFocus();
    const int index = windows->currentIndex();
    turn(windows);
    drain();
    QApplication::processEvents();
    EXPECT_NE(windows->currentIndex(), index);
}

TEST_F(SheetFixture, PagesShowTheirTextsAndTheCustomCommandOnlyForSteam) {
    auto scheme = schemeOn(GraphicsStack::dxmt);
    // These rules are looked for on the page the sheet opens with, before any section is selected.
    scheme.executableRules = {ExecutableRule::routing("bin\\game.exe", LaunchRole::game),
                              ExecutableRule::routing("launcher.exe", LaunchRole::launcher, {}, GraphicsStack::wineD3D)};
    // The pin is 64 characters long, but the page is asked for the words "Checksum pinned" and not
    // for the digits.
    scheme.dependencies = {{"vcrun2022", "14.38", true, std::string(64, 'a')}};
    auto view = makeView(profileWith(scheme));
    EXPECT_TRUE(shown(view.get(), "bin\\game.exe"));
    EXPECT_TRUE(shown(view.get(), "Inherit"));
    view->model().setSelectedSection(Model::Section::dependencies);
    EXPECT_TRUE(shown(view.get(), "vcrun2022"));
    EXPECT_TRUE(shown(view.get(), "Version 14.38"));
    EXPECT_TRUE(shown(view.get(), "Checksum pinned"));
    view->model().setSelectedSection(Model::Section::diagnostics);
    EXPECT_TRUE(shown(view.get(), "Authenticated app launch"));
    auto* custom = shown(view.get(), QString::fromUtf8("Custom command\u2026"));
    ASSERT_TRUE(custom);
    // The cast relies on this accessible name belonging to a button. The click has to return for
    // the checks below to run, so the command's dialog must not be opened in a blocking way.
    static_cast<QAbstractButton*>(custom)->click();
    EXPECT_EQ(customCommandsOpened, 1);
    EXPECT_TRUE(view->showsCustomCommand());
    static_cast<QAbstractButton*>(shown(view.get(), "Show logs folder"))->click();
    EXPECT_EQ(app.logsOpened, 1);

    const auto profile = profileWith(schemeOn(GraphicsStack::dxmt));
    // makeView hands over the same command factory as before, so it is the managed target that
    // removes the button.
    auto managed = makeView(profile, managedTarget(profile));
    managed->model().setSelectedSection(Model::Section::diagnostics);
    EXPECT_FALSE(shown(managed.get(), QString::fromUtf8("Custom command\u2026")));
    EXPECT_TRUE(shown(managed.get(), "Show logs folder"));
    EXPECT_TRUE(shown(managed.get(), "Game executable"));
}

// A QLabel left on its automatic format would take this title for rich text, hide the tags and try
// to load the image. Finding it by its exact text and checking the plain format covers both
// halves.
TEST_F(SheetFixture, AnOutsideTitleShowsAsTyped) {
    auto profile = profileWith(schemeOn(GraphicsStack::dxmt), 620, "<b>Bold</b> & <img src=x>");
    auto view = makeView(profile);
    auto* title = shown(view.get(), "<b>Bold</b> & <img src=x>");
    ASSERT_TRUE(title);
    EXPECT_EQ(static_cast<QLabel*>(title)->textFormat(), Qt::PlainText);
}

// Each state, light, dark and the desktop's own, at the default and the smallest size. The
// pictures go to <build>/screenshots for a person to look at; the test checks names.
TEST_F(SheetFixture, Screenshots) {
    // Made once outside the loops, because app.current is replaced for every picture and needs the
    // same runtime put back.
    const WineRuntime managedRuntime = runtimeAt("/managed");
    // The name goes into the file name, and expected is the accessible name that proves the state
    // was reached. The view is built by a function and not stored, since it must be made after the
    // fixture has been reset for that picture.
    struct Shot {
        const char* name;
        QString expected;
        std::function<std::unique_ptr<View>()> make;
    };
    auto steamOn = [this](Model::Section section, CompatibilityScheme scheme = schemeOn(GraphicsStack::dxmt)) {
        auto view = makeView(profileWith(scheme));
        view->model().setSelectedSection(section);
        return view;
    };
    auto managedOn = [this](Model::Section section) {
        const auto profile = profileWith(schemeOn(GraphicsStack::dxmt));
        auto view = makeView(profile, managedTarget(profile));
        view->model().setSelectedSection(section);
        return view;
    };
    // One entry with a version and a checksum and one with neither, so both forms of a row end up
    // in the same picture.
    auto withDependencies = [] {
        auto scheme = schemeOn(GraphicsStack::dxmt);
        scheme.dependencies = {{"vcrun2022", "14.38", true, std::string(64, 'a')}, {"d3dcompiler_47", std::nullopt, false, std::nullopt}};
        return scheme;
    };
    // The closures run later, inside the loop below, and copy the local helpers they use. Several
    // change the fixture before they build the view, so that the sheet opens in that state.
    const std::vector<Shot> shots{
        {"steam-compatibility", "Compatibility layer", [=, this] { return steamOn(Model::Section::compatibility); }},
        {"steam-graphics", "Graphics components", [=, this] { return steamOn(Model::Section::graphics); }},
        {"steam-dependencies-empty", "No additional dependencies", [=, this] { return steamOn(Model::Section::dependencies); }},
        {"steam-dependencies-listed", "vcrun2022",
         [=, this] { return steamOn(Model::Section::dependencies, withDependencies()); }},
        {"steam-diagnostics", "Effective launch plan", [=, this] { return steamOn(Model::Section::diagnostics); }},
        {"managed-compatibility", "This launcher uses your current Mac keyboard layout.",
         [=, this] { return managedOn(Model::Section::compatibility); }},
        {"managed-graphics", "Apple D3DMetal", [=, this] { return managedOn(Model::Section::graphics); }},
        {"managed-dependencies", "Profile requirements", [=, this] { return managedOn(Model::Section::dependencies); }},
        {"managed-diagnostics", "Game executable", [=, this] { return managedOn(Model::Section::diagnostics); }},
        {"custom", "Custom profile",
         [=, this] {
             // Choosing custom by itself changes no setting, so this picture differs from the
             // plain Steam page by the mode alone.
             auto view = steamOn(Model::Section::compatibility);
             view->model().chooseSchemeMode(Model::SchemeMode::custom);
             return view;
         }},
        {"checking", QString::fromUtf8("Checking graphics compatibility\u2026"),
         [=, this] {
             // Built without makeView and therefore without drain(): the renderer check is still
             // queued, and the page has to say so.
             auto view = std::make_unique<View>(Executors{gui, worker}, app, checks,
                                                profileWith(schemeOn(GraphicsStack::dxvk)), std::nullopt, nullptr);
             view->show();
             view->model().setSelectedSection(Model::Section::graphics);
             return view;
         }},
        {"pairing-note",
         QStringLiteral("VKD3D-Proton cannot translate Direct3D 11 in the installed Halvorn engine. Choose a compatible "
                        "API explicitly, or select a DX12 backend such as VKD3D-Proton / your own Apple D3DMetal. Launch "
                        "is blocked until the pair is coherent."),
         [=, this] {
             // Stack and API are stored together as an override, because the note is about the
             // pair and not about either value.
             CompatibilityUserOverride saved;
             saved.graphicsStack = GraphicsStack::vkd3d;
             saved.graphicsAPI = GraphicsAPI::direct3D11;
             app.stored[620] = saved;
             return steamOn(Model::Section::graphics);
         }},
        {"d3dmetal-unavailable", "Apple D3DMetal needs an imported Game Porting Toolkit.",
         [=, this] {
             d3dMetalReason = "Apple D3DMetal needs an imported Game Porting Toolkit.";
             return steamOn(Model::Section::graphics, schemeOn(GraphicsStack::d3dMetalUser, GraphicsAPI::direct3D12));
         }},
        {"component-installing", "Downloading DXVK 2.4 (40%)",
         [=, this] {
             app.current.components.installing = GraphicsComponentID::dxvk;
             app.current.components.progress = GraphicsComponentInstallProgress{
                 GraphicsComponentID::dxvk, GraphicsComponentInstallStage::downloading, "Downloading DXVK 2.4 (40%)"};
             return steamOn(Model::Section::graphics);
         }},
        {"component-failed", "The download of DXVK was cut short.",
         [=, this] {
             app.current.components.installError = "The download of DXVK was cut short.";
             return steamOn(Model::Section::graphics);
         }},
        {"component-invalid", "Repair required",
         [=, this] {
             // One broken component beside one installed component, so that the picture shows both
             // kinds of row.
             app.current.components.statuses.insert_or_assign(GraphicsComponentID::moltenVK,
                                                              GraphicsComponentStatus::invalid("digest mismatch"));
             app.current.components.statuses.insert_or_assign(GraphicsComponentID::dxvk, installedComponent("2.4"));
             return steamOn(Model::Section::graphics);
         }},
        {"resolver-error", "Resolver error", [=, this] {
             auto profile = brokenProfile();
             auto view = makeView(profile);
             view->model().setSelectedSection(Model::Section::diagnostics);
             return view;
         }},
        {"saving", QString::fromUtf8("Saving\u2026"),
         [=, this] {
             // No drain() after the choice, which leaves the save queued and the footer in its
             // saving state while the pictures are taken.
             auto view = managedOn(Model::Section::compatibility);
             view->model().chooseWindowsVersion(WindowsVersion::windows11);
             return view;
         }},
        {"save-error", "The settings record is a link.",
         [=, this] {
             // Set before the save starts; the drain() further down lets the save run and fail
             // before the view is returned.
             managedSaveError = "The settings record is a link.";
             auto view = managedOn(Model::Section::compatibility);
             view->model().chooseWindowsVersion(WindowsVersion::windows11);
             drain();
             return view;
         }},
    };
    for (const auto& [appearance, palette] : test::appearances()) {
        QApplication::setPalette(palette);
        for (const auto& shot : shots) {
            SCOPED_TRACE(std::string(shot.name) + " " + appearance.toStdString());
            // Puts back all that the closures below may change: current state, stored overrides,
            // toolkit refusal and save error. It has to come before make(), which sets up the next
            // state on top of it.
            app.current = {};
            app.current.verifiedRuntimeSelections = {{RuntimePreference::managed, managedRuntime}};
            app.stored.clear();
            d3dMetalReason.reset();
            managedSaveError.reset();
            auto view = shot.make();
            QWidget* expected = shown(view.get(), shot.expected);
            // Does not stop the test, so a state with a missing text still gets its pictures for
            // someone to look at.
            EXPECT_TRUE(expected);
            for (const auto& [size, suffix] : std::vector<std::pair<QSize, QString>>{
                     {QSize(View::defaultWidth, View::defaultHeight), QString()},
                     {QSize(View::minimumWidth, View::minimumHeight), QStringLiteral("-minimum")}}) {
                view->resize(size);
                QApplication::processEvents();
                // The state's own text in view.
                if (expected && view->content()->isAncestorOf(expected)) view->content()->ensureWidgetVisible(expected, 0, 60);
                QApplication::processEvents();
                // A layout that needs more room than the minimum would force the window larger,
                // and this is where that shows.
                EXPECT_EQ(view->size(), size);
                // For example, "steam-graphics" at the smallest size becomes
                // game-settings-steam-graphics-, then the appearance name, then -minimum.png. The
                // default size has no suffix.
                const QString file = test::screenshotFolder() + QStringLiteral("/game-settings-") +
                                     QString::fromUtf8(shot.name) + "-" + appearance + suffix + QStringLiteral(".png");
                ASSERT_TRUE(view->grab().toImage().save(file)) << file.toStdString();
            }
            // The view goes before the queue is drained. The checking and saving pictures leave
            // work behind, which must finish without a view and must not run into the next state.
            view.reset();
            drain();
        }
    }
    // The palette belongs to the whole application, so later tests would otherwise inherit the
    // last appearance.
    QApplication::setPalette(test::systemPalette());
}

}  // namespace
}  // namespace kw::app
