/*
 * Drives the settings screen through its widgets on fake services, and checks both what it shows
 * and what it asks of them. The fixture makes the application state on first use, opens the screen
 * at a section, and records file requests, announcements and ways back. A test sets the fakes,
 * clicks controls found by their text or accessible name, and drains the worker before it reads an
 * outcome; reading before the drain shows the state in between. A changed engine phase reaches an
 * open page through publish().
 */
#include "App/Settings/SettingsTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "DesignSystem/Appearance.hpp"
#include "Platform/UserDefaults.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Settings/GeneralSettingsView.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>

#include <algorithm>

#include <sys/stat.h>

namespace kw::app {
namespace {

using namespace settingstest;

// `state`, `defaults` and the `graphics`, `launch` and `setup` fakes come from the base fixture. A
// test that needs a new start resets `state`, and the next open() makes it again from the fakes as
// they are then.
class SettingsScreenTest : public test::AppStateFixture {
protected:
    // Qt needs its application object before the first widget is made, so it is created ahead of
    // all tests of the suite.
    static void SetUpTestSuite() { test::application(); }

    // Makes the state only when there is none, so fakes that matter at the start have to be set
    // before the first call. The drain lets the work begun by that start end before the test goes
    // on.
    AppState& ready() {
        if (!state) make();
        drain();
        return *state;
    }

    std::unique_ptr<GeneralSettingsView> open(SettingsSection section, QSize size = {1180, 800}) {
        AppState& st = ready();
        SettingsScreenEnvironment environment{st, updates, whatsNew, defaults};
        // Answers within the call, without a real panel. An empty `answer`, which is how each test
        // begins, acts as a cancelled panel.
        environment.chooseFile = [this](const FileRequest& request, QWidget*, const FileAnswer& chosen) {
            requests.push_back(request);
            chosen(answer);
        };
        environment.versionText = [] { return settingsVersionText("1.2", "45"); };
        environment.announce = [this](QWidget& source, const QString& sentence) {
            // The sentence spoken must also be the source widget's accessible name at that moment,
            // so that what is announced and what is found by moving to the widget agree.
            EXPECT_EQ(source.accessibleName(), sentence);
            announced.push_back(sentence);
        };
        // Going back is only counted here. The view stays alive until the test lets go of it, so
        // it can still be inspected after it asked to leave.
        auto view = std::make_unique<GeneralSettingsView>(environment, section, [this] { ++backs; });
        view->resize(size);
        view->show();
        // First the worker's results, then the Qt events still queued, so the caller gets a view
        // it can read at once.
        drain();
        QApplication::processEvents();
        return view;
    }

    // A managed runtime that can serve D3DMetal: plain Wine whose wineserver is a program.
    void makeManagedRuntimeReady() {
        const auto bin = runtimes.path() / "bin";
        std::filesystem::create_directories(bin);
        const auto server = runtimes.write("bin/wineserver", "#!/bin/sh\n");
        ::chmod(server.c_str(), 0755);
        // The folder is captured by value because the selection runs long after this function has
        // returned. A state that already exists notices the new runtime only after
        // refreshRuntimeInfo().
        launch->select = [bin](RuntimePreference) { return test::fakeRuntime(bin.string()); };
    }

    // The version and the image name are what the page repeats: "Imported component 2.1" and the
    // .dmg name.
    static GPTKImporter::GPTKImport importRecord() {
        GPTKImporter::GPTKImport record;
        record.version = "2.1";
        record.sourceDMGName = "Game_Porting_Toolkit_2.1.dmg";
        return record;
    }

    FakeSettingsUpdates updates;
    WhatsNewController whatsNew;
    std::vector<FileRequest> requests;
    std::optional<std::filesystem::path> answer;
    std::vector<QString> announced;
    int backs = 0;
    // Holds the fake wineserver and also the files that the tests choose as disk images.
    kw::test::TempDir runtimes{"settings-runtimes"};
};

QStringList sidebarTitles(const GeneralSettingsView& view) {
    QStringList titles;
    for (int i = 0; i < view.sidebar()->count(); ++i) titles << view.sidebar()->item(i)->text();
    return titles;
}

TEST_F(SettingsScreenTest, OpensAtItsSectionAndTheSidebarNeverEmpties) {
    // Opened at the third section, so a screen that ignored the requested section and began at the
    // first would be noticed.
    auto view = open(SettingsSection::appleGraphics);
    EXPECT_EQ(sidebarTitles(*view), (QStringList{"General", "Updates", "Apple graphics", "Maintenance",
                                                 "Help & feedback", "About"}));
    QStringList symbols;
    for (int i = 0; i < view->sidebar()->count(); ++i) {
        // The symbol is compared by name, which the item carries as its accessible description.
        symbols << view->sidebar()->item(i)->data(Qt::AccessibleDescriptionRole).toString();
    }
    EXPECT_EQ(symbols, (QStringList{"paintbrush", "arrow.triangle.2.circlepath", "apple.logo", "wrench.and.screwdriver",
                                    "bubble.left.and.text.bubble.right", "info.circle"}));
    EXPECT_EQ(view->selectedSection(), SettingsSection::appleGraphics);
    EXPECT_EQ(view->sidebar()->selectedItems().size(), 1);
    EXPECT_EQ(view->sidebar()->selectedItems().front()->text(), "Apple graphics");
    EXPECT_NE(shown(view->page(), "Set up in three steps"), nullptr);

    // Arrows move the selection and the page follows.
    view->sidebar()->setFocus();
    // From Apple graphics, Down reaches Maintenance; the two Ups below pass Apple graphics again
    // and end on Updates.
    QTest::keyClick(view->sidebar(), Qt::Key_Down);
    EXPECT_EQ(view->selectedSection(), SettingsSection::maintenance);
    EXPECT_NE(shown(view->page(), "Reset setup"), nullptr);
    QTest::keyClick(view->sidebar(), Qt::Key_Up);
    QTest::keyClick(view->sidebar(), Qt::Key_Up);
    EXPECT_EQ(view->selectedSection(), SettingsSection::updates);

    // An empty selection from the list keeps the section and its page.
    view->sidebar()->clearSelection();
    // Events are handled before the checks, so it does not matter whether the list restores its
    // selection at once or from the event loop.
    QApplication::processEvents();
    EXPECT_EQ(view->selectedSection(), SettingsSection::updates);
    ASSERT_EQ(view->sidebar()->selectedItems().size(), 1);
    EXPECT_EQ(view->sidebar()->selectedItems().front()->text(), "Updates");
    EXPECT_NE(shown(view->page(), "Compatibility engine"), nullptr);

    // Help & feedback is the feedback pane alone, with its own heading and no page title above;
    // its summary names the engine as the update controller describes it.
    updates.engineDescription = "Managed engine 3.1";
    view->selectSection(SettingsSection::feedback);
    // The cast gives null if the page merely contains the pane, so this also proves that nothing
    // is wrapped around it.
    auto* pane = qobject_cast<FeedbackSettingsView*>(view->page());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->objectName(), "feedback-settings");
    EXPECT_EQ(pane->accessibleName(), "Help & feedback");
    drain();
    // With diagnostics switched on, the engine line has to be the last one of the summary, which
    // is why the end of the text is compared.
    pane->diagnosticsSwitch()->setChecked(true);
    EXPECT_TRUE(pane->summaryLabel()->text().endsWith("\nEngine: Managed engine 3.1")) << pane->summaryLabel()->text().toStdString();

    auto general = open(SettingsSection::general);
    EXPECT_EQ(general->sidebar()->selectedItems().front()->text(), "General");
    EXPECT_NE(shown(general->page(), "Theme"), nullptr);
}

TEST_F(SettingsScreenTest, BackLeavesAndAFreshScreenForgetsItsViewState) {
    // A toolkit is detected but nothing is imported, so the page shows the guide that holds the
    // consent box.
    graphics->detected = GPTKDetector::Installation{};
    auto view = open(SettingsSection::appleGraphics);
    auto* consent = qobject_cast<QCheckBox*>(shown(view.get(), "I downloaded it from Apple and accepted Apple's licence"));
    ASSERT_NE(consent, nullptr);
    consent->click();
    view->selectSection(SettingsSection::maintenance);
    button(view.get(), "Reset options…")->click();
    EXPECT_NE(shown(view.get(), "Reset setup and keep games"), nullptr);
    // Switching pages within one screen keeps its view state.
    view->selectSection(SettingsSection::appleGraphics);
    // The box is looked up again instead of using `consent`, because the page it belonged to may
    // have been replaced by the switch.
    EXPECT_TRUE(qobject_cast<QCheckBox*>(shown(view.get(), "I downloaded it from Apple and accepted Apple's licence"))->isChecked());

    button(view.get(), "Library")->click();
    EXPECT_EQ(backs, 1);
    // Only the view is destroyed and `state` lives on, so whatever the second screen has forgotten
    // was kept by the view itself.
    view.reset();
    auto again = open(SettingsSection::appleGraphics);
    EXPECT_FALSE(qobject_cast<QCheckBox*>(shown(again.get(), "I downloaded it from Apple and accepted Apple's licence"))->isChecked());
    again->selectSection(SettingsSection::maintenance);
    EXPECT_NE(shown(again.get(), "Reset options…"), nullptr);
    EXPECT_EQ(shown(again.get(), "Reset setup and keep games"), nullptr);
}

TEST_F(SettingsScreenTest, TheStatusLineIsReadyOnlyWithBothFlags) {
    struct Case {
        bool importRoute;
        bool managedRuntime;
        const char* text;
    };
    // All four combinations of the two flags; just the last one, with a valid route and a managed
    // runtime, may read as ready.
    for (const Case& c : {Case{false, false, "Apple graphics optional"}, Case{true, false, "Apple graphics optional"},
                          Case{false, true, "Apple graphics optional"}, Case{true, true, "Apple graphics ready"}}) {
        SCOPED_TRACE(c.text + std::string(c.importRoute ? " route" : "") + (c.managedRuntime ? " runtime" : ""));
        // The next open() builds a new state from this row's fakes, so nothing found out for the
        // row before carries over.
        state.reset();
        graphics->current = importRecord();  // an import alone does not make it ready
        graphics->routeValidates = c.importRoute;
        if (c.managedRuntime) {
            makeManagedRuntimeReady();
        } else {
            // Set explicitly, because a selection installed by makeManagedRuntimeReady() stays in
            // the fake until it is replaced.
            launch->select = [](RuntimePreference) { return test::fakeRuntime(); };
        }
        auto view = open(SettingsSection::general);
        drain();
        EXPECT_EQ(view->statusLineText(), c.text);
        EXPECT_EQ(view->statusLineReady(), c.importRoute && c.managedRuntime);
        // The text must also be visible on the screen and not just be returned by the accessor.
        EXPECT_NE(shown(view.get(), c.text), nullptr);
    }
}

TEST_F(SettingsScreenTest, TheThemePickerReadsAndWritesTheStoredAppearance) {
    struct Case {
        std::optional<std::string> stored;
        const char* checked;
    };
    ready();
    // An absent value, an unknown one and an empty one all check System; the three known values
    // check their own segment.
    for (const Case& c : {Case{std::nullopt, "System"}, Case{"bogus", "System"}, Case{"", "System"},
                          Case{"system", "System"}, Case{"light", "Light"}, Case{"dark", "Dark"}}) {
        SCOPED_TRACE(c.stored.value_or("<absent>"));
        if (c.stored) {
            defaults->setString(appearancePreferenceKey, *c.stored);
        } else {
            // Removing the name tests an absent value, which the defaults tell apart from the
            // stored empty string of a later row.
            defaults->remove(appearancePreferenceKey.name);
        }
        auto view = open(SettingsSection::general);
        for (const char* segment : {"System", "Light", "Dark"}) {
            auto* b = button(view.get(), segment);
            ASSERT_NE(b, nullptr) << segment;
            // Every segment is compared, so a row passes only with exactly one of the three
            // checked.
            EXPECT_EQ(b->isChecked(), std::string(segment) == c.checked) << segment;
        }
        // An unknown value stays stored until a segment is chosen.
        EXPECT_EQ(defaults->string(appearancePreferenceKey), c.stored);
    }
    auto view = open(SettingsSection::general);
    button(view.get(), "Dark")->click();
    EXPECT_EQ(defaults->string(appearancePreferenceKey), "dark");
    button(view.get(), "System")->click();
    EXPECT_EQ(defaults->string(appearancePreferenceKey), "system");
    // Arrows move between segments and choose.
    button(view.get(), "System")->setFocus();
    // The key goes to whichever widget took the focus. The segments are in the order System,
    // Light, Dark, so Right from System chooses Light, and moving alone stores it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(defaults->string(appearancePreferenceKey), "light");

    // With the application's controller the choice applies at once.
    AppearanceController appearance(*defaults);
    // open() passes no appearance controller, so the clicks above were checked through the stored
    // value only. This environment adds one, and the click must change the palette as well.
    SettingsScreenEnvironment environment{*state, updates, whatsNew, defaults, &appearance};
    GeneralSettingsView applied(environment, SettingsSection::general, [] {});
    applied.show();
    button(&applied, "Dark")->click();
    EXPECT_EQ(appearance.preference(), AppearancePreference::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
    // The palette belongs to the whole application, so it is put back here; otherwise later tests
    // would run and take their screenshots in dark colours.
    QApplication::setPalette(test::systemPalette());
}

TEST_F(SettingsScreenTest, EachEnginePhaseHasItsDetailControlAndRollBackRule) {
    using Kind = SettingsUpdates::EnginePhase::Kind;
    struct Case {
        Kind kind;
        const char* message;
        const char* control;  // the accessible name of the engine row's control
        bool rollbackEnabled;
    };
    updates.canRollback = true;
    // One screen serves all rows, so each phase has to reach a page that is already open.
    auto view = open(SettingsSection::updates);
    // Roll back is on offer in every row through `canRollback`, so the two disabled rows, checking
    // and downloading, come from the phase alone.
    for (const Case& c : {Case{Kind::idle, "Engine updates have not been checked yet.", "Check now", true},
                          Case{Kind::checking, "Checking for a compatible engine update…", "In progress", false},
                          Case{Kind::current, "The compatibility engine is up to date.", "Check now", true},
                          Case{Kind::available, "Engine 2.1 is ready. Installation waits until games and launchers are closed.",
                               "Download and install", true},
                          Case{Kind::downloading, "Downloading and validating engine 2.1…", "In progress", false},
                          Case{Kind::failed, "The signature did not verify.", "Check now", true}}) {
        SCOPED_TRACE(c.message);
        updates.phase = {c.kind, c.message};
        updates.publish();
        EXPECT_NE(shown(view->page(), c.message), nullptr);
        EXPECT_NE(shown(view->page(), c.control), nullptr);
        // The engine's "Check now" is the second one on the page, after the application's.
        int checks = 0;
        // findChildren() also returns hidden buttons, so only those visible within the page are
        // counted.
        for (auto* b : view->page()->findChildren<QAbstractButton*>()) {
            if (b->accessibleName() == "Check now" && b->isVisibleTo(view->page())) ++checks;
            if (b->accessibleName() == "Download and install") {
                EXPECT_TRUE(b->isEnabled());
            }
        }
        // An idle engine gives two "Check now" buttons, the application's and the engine's. While
        // an update is available the engine's reads "Download and install", which leaves one.
        EXPECT_EQ(checks, std::string(c.control) == "Check now" ? 2 : 1);
        EXPECT_EQ(button(view->page(), "Roll back")->isEnabled(), c.rollbackEnabled);
    }
    // The phase used next allows a roll back, as its row above showed, so here the button is
    // disabled by `canRollback` alone.
    updates.canRollback = false;
    updates.phase = {Kind::current, "The compatibility engine is up to date."};
    updates.publish();
    EXPECT_FALSE(button(view->page(), "Roll back")->isEnabled());

    // The controls forward to the controller.
    updates.canRollback = true;
    updates.publish();
    button(view->page(), "Roll back")->click();
    updates.phase = {Kind::available, "Engine 2.1 is ready. Installation waits until games and launchers are closed."};
    updates.publish();
    button(view->page(), "Download and install")->click();
    // The list is compared whole: each click makes one call, and stepping through the phases made
    // none.
    EXPECT_EQ(updates.calls, (std::vector<std::string>{"rollbackEngine", "installAvailableEngine"}));
}

TEST_F(SettingsScreenTest, TheApplicationRowsFollowConfigurationAndTheNotice) {
    updates.appDetail = "Updates are off in this build.";
    updates.engineDescription = "11.2 · build 40";
    auto view = open(SettingsSection::updates);
    QWidget* page = view->page();
    // While the application's updates are configured the row shows its general sentence, and
    // `appDetail` takes its place only once they are not.
    EXPECT_NE(shown(page, "Review and install available updates."), nullptr);
    EXPECT_EQ(shown(page, "Updates are off in this build."), nullptr);
    EXPECT_NE(shown(page, "11.2 · build 40"), nullptr);
    EXPECT_EQ(shown(page, "Update ready. Close your games and launchers to finish installing."), nullptr);

    updates.appConfigured = false;
    updates.canCheck = false;
    updates.engineConfigured = false;
    updates.deferred = true;
    // One publish carries all four changed flags, so the page must read each of them again and not
    // just one.
    updates.publish();
    EXPECT_NE(shown(page, "Updates are off in this build."), nullptr);
    EXPECT_NE(shown(page, "Update ready. Close your games and launchers to finish installing."), nullptr);
    std::vector<bool> enabled;
    for (auto* b : page->findChildren<QAbstractButton*>()) {
        if (b->isVisibleTo(page) && (b->accessibleName() == "Check now" || b->accessibleName() == "Automatic")) {
            enabled.push_back(b->isEnabled());
        }
    }
    // Four controls are expected: a "Check now" and an "Automatic" for the application, and the
    // same pair for the engine. Comparing the whole list also fails if one of them is hidden.
    EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, false}));

    // `canCheck` stays false here, so the toggles have to follow the configuration and not whether
    // a check can start.
    updates.appConfigured = true;
    updates.engineConfigured = true;
    updates.publish();
    std::vector<QCheckBox*> toggles;
    for (auto* b : page->findChildren<QCheckBox*>()) toggles.push_back(b);
    ASSERT_EQ(toggles.size(), 2u);
    toggles[0]->click();
    toggles[1]->click();
    // The recorded values show what the toggles started from: the application's was off and the
    // engine's on, so one click each turns them the other way.
    EXPECT_EQ(updates.calls, (std::vector<std::string>{"automaticDownloads:on", "automaticEngine:off"}));
}

TEST_F(SettingsScreenTest, TheAppleStatusTable) {
    GPTKDetector::Installation versioned;
    versioned.version = "2.0";
    // An installation without a version still counts as detected, and the page writes "?" where
    // the version would be.
    GPTKDetector::Installation unversioned;
    const QString optional = "This component is optional. Halvorn remains usable with its open-source graphics stacks.";
    const QString attention = "Detected, but launch route needs attention";
    struct Case {
        bool ready;
        bool imported;
        std::optional<GPTKDetector::Installation> toolkit;
        QString title;
        QString detail;
        QString symbol;
    };
    // Readiness wins over everything, even without an import or a toolkit. After that, either an
    // import or a detected toolkit is enough for the attention title, but only a detected toolkit
    // changes the detail: the third row has an import alone and keeps the sentence about the
    // optional component.
    const std::vector<Case> cases{
        {true, false, std::nullopt, "Ready for compatible games",
         "The imported Apple graphics component is available to compatible per-game profiles.", "checkmark.circle.fill"},
        {false, true, versioned, attention,
         "Apple graphics 2.0 was detected, but no complete Wine + D3DMetal launch route is currently available.",
         "apple.logo"},
        {false, true, std::nullopt, attention, optional, "apple.logo"},
        {false, false, unversioned, attention,
         "Apple graphics ? was detected, but no complete Wine + D3DMetal launch route is currently available.",
         "apple.logo"},
        {false, false, std::nullopt, "Not added", optional, "apple.logo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " / " + c.detail.toStdString());
        state.reset();
        graphics->detected = c.toolkit;
        graphics->current = c.imported ? std::optional(importRecord()) : std::nullopt;
        graphics->routeValidates = c.ready;
        // The managed runtime chosen for the first row stays selected for the others. They remain
        // unready because their route does not validate.
        if (c.ready) makeManagedRuntimeReady();
        auto view = open(SettingsSection::appleGraphics);
        drain();
        QWidget* page = view->page();
        EXPECT_NE(shown(page, c.title), nullptr);
        EXPECT_NE(shown(page, c.detail), nullptr);
        EXPECT_NE(shown(page, c.symbol), nullptr);
        // The guide shows exactly while nothing is imported, whatever the readiness.
        EXPECT_EQ(shown(page, "Set up in three steps") != nullptr, !c.imported);
        EXPECT_EQ(shown(page, "Imported component 2.1") != nullptr, c.imported);
        if (c.imported) {
            EXPECT_NE(shown(page, "Game_Porting_Toolkit_2.1.dmg"), nullptr);
        }
    }
}

TEST_F(SettingsScreenTest, TheGuideImportsOnlyAfterConsentAndShowsItsError) {
    bool release = false;
    // Captures `release` by reference, so the test can let the same fake fail first and succeed
    // later. The chosen path is ignored, so the content of the file does not matter.
    graphics->import = [&release](const std::string&, const GraphicsServices::LineHandler&) -> GPTKImporter::GPTKImport {
        if (!release) throw kw::Error("The disk image holds no Game Porting Toolkit.");
        return importRecord();
    };
    auto view = open(SettingsSection::appleGraphics);
    auto* import = button(view.get(), "Choose GPTK DMG…");
    ASSERT_NE(import, nullptr);
    EXPECT_FALSE(import->isEnabled());
    import->click();  // disabled: nothing opens
    EXPECT_TRUE(requests.empty());

    qobject_cast<QCheckBox*>(shown(view.get(), "I downloaded it from Apple and accepted Apple's licence"))->click();
    EXPECT_TRUE(import->isEnabled());
    // A cancelled panel changes nothing.
    import->click();
    // The panel did open, which the recorded request proves, but the empty `answer` ends it
    // without a file and no import starts.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].prompt, "Import");
    EXPECT_EQ(requests[0].message, "Select the Game Porting Toolkit .dmg you downloaded from Apple.");
    EXPECT_FALSE(state->toolkit().isImportingGPTK);

    answer = runtimes.write("toolkit.iso", "image");
    import->click();
    // Checked before the drain: the state reports the import as soon as it is asked for, while the
    // work itself still waits for the worker.
    EXPECT_TRUE(state->toolkit().isImportingGPTK);
    EXPECT_NE(shown(view.get(), "Importing…"), nullptr);
    EXPECT_FALSE(button(view.get(), "Importing…")->isEnabled());
    drain();
    EXPECT_NE(shown(view.get(), "The disk image holds no Game Porting Toolkit."), nullptr);
    // The consent stays, so another file can be chosen at once; the error goes when it starts.
    EXPECT_TRUE(import->isEnabled());
    release = true;
    import->click();
    // Also read before the drain, so the old error has to go when the new import starts and not
    // when it ends.
    EXPECT_EQ(shown(view.get(), "The disk image holds no Game Porting Toolkit."), nullptr);
    // The fake's import only returns a record. What counts as imported afterwards is read from
    // `current`, so it is set before the drain lets the import finish.
    graphics->current = importRecord();
    drain();
    EXPECT_NE(shown(view.get(), "Imported component 2.1"), nullptr);
    EXPECT_EQ(shown(view.get(), "Set up in three steps"), nullptr);
}

TEST_F(SettingsScreenTest, RemoveAsksFirstAndThenUnticksTheConsent) {
    graphics->current = importRecord();
    auto view = open(SettingsSection::appleGraphics);
    ASSERT_NE(shown(view.get(), "Imported component 2.1"), nullptr);
    view->selectSection(SettingsSection::general);
    view->selectSection(SettingsSection::appleGraphics);

    button(view.get(), "Remove")->click();
    // The click returns while the alert is open, so the test can look at the alert and press its
    // buttons itself.
    QMessageBox* alert = openAlert(view.get());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->defaultButton()->text(), "Cancel");  // the destructive choice is never the default
    EXPECT_EQ(alert->buttonRole(alertButton(alert, "Remove")), QMessageBox::DestructiveRole);
    alertButton(alert, "Cancel")->click();
    drain();
    EXPECT_EQ(graphics->removals, 0);
    EXPECT_TRUE(state->toolkit().gptkImport.has_value());

    // Escape is the alert's Cancel.
    button(view.get(), "Remove")->click();
    // The key is sent to the alert itself, so the result does not depend on which window has the
    // focus.
    QTest::keyClick(openAlert(view.get()), Qt::Key_Escape);
    drain();
    EXPECT_EQ(graphics->removals, 0);

    button(view.get(), "Remove")->click();
    // The component is taken away in the fake before the confirmation, so the look that follows
    // the removal finds nothing and the guide comes back.
    graphics->current.reset();
    alertButton(openAlert(view.get()), "Remove")->click();
    drain();
    // Three alerts were opened, and only the confirmed one may reach the service.
    EXPECT_EQ(graphics->removals, 1);
    EXPECT_NE(shown(view.get(), "Set up in three steps"), nullptr);
    auto* consent = qobject_cast<QCheckBox*>(shown(view.get(), "I downloaded it from Apple and accepted Apple's licence"));
    EXPECT_FALSE(consent->isChecked());
    EXPECT_FALSE(button(view.get(), "Choose GPTK DMG…")->isEnabled());
}

TEST_F(SettingsScreenTest, VersionTextExamples) {
    struct Case {
        std::optional<std::string> shortVersion;
        std::optional<std::string> build;
        const char* text;
    };
    // The build is added in brackets only when it is present, not empty and different from the
    // version: 7 with build 7 gives "Version 7". Without a version the word "Development" takes
    // its place, and the build still follows if there is one.
    for (const Case& c : {Case{"1.2", "45", "Version 1.2 (45)"}, Case{"7", "7", "Version 7"},
                          Case{std::nullopt, "45", "Version Development (45)"},
                          Case{std::nullopt, std::nullopt, "Version Development"}, Case{"1.2", "", "Version 1.2"},
                          Case{"1.2", std::nullopt, "Version 1.2"}}) {
        EXPECT_EQ(settingsVersionText(c.shortVersion, c.build), c.text);
    }
    auto view = open(SettingsSection::about);
    // This is the text the fixture's environment supplies, so the page must take it from there and
    // not work out its own.
    EXPECT_NE(shown(view->page(), "Version 1.2 (45)"), nullptr);
    EXPECT_NE(shown(view->page(), "Halvorn Duro"), nullptr);
    EXPECT_NE(button(view->page(), "What’s New…"), nullptr);
}

TEST_F(SettingsScreenTest, ResetsConfirmedCancelledRefusedAndAccepted) {
    setup->complete = true;
    AppState& st = ready();
    // The state is put in the main phase, so that a refused reset can be told from an accepted one
    // by the phase staying as it is.
    st.setPhase(AppPhase::main);
    auto view = open(SettingsSection::maintenance);
    button(view.get(), "Reset options…")->click();
    EXPECT_NE(shown(view.get(), "Hide options"), nullptr);
    button(view.get(), "Hide options")->click();
    EXPECT_EQ(shown(view.get(), "Reset setup and keep games"), nullptr);
    button(view.get(), "Reset options…")->click();

    // Deleting asks first; Cancel deletes nothing and keeps the options open.
    button(view.get(), "Delete Windows environment")->click();
    QMessageBox* alert = openAlert(view.get());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Delete the Windows environment?");
    EXPECT_EQ(alert->defaultButton()->text(), "Cancel");
    alertButton(alert, "Cancel")->click();
    drain();
    // Neither the marker nor the bottle is touched on Cancel, so the service has seen no call at
    // all.
    EXPECT_TRUE(setup->calls.empty());
    EXPECT_EQ(backs, 0);
    EXPECT_NE(shown(view.get(), "Reset setup and keep games"), nullptr);

    // Refused while the main bottle is busy: the screen stays and says why.
    setup->bottleActive = true;
    button(view.get(), "Reset setup and keep games")->click();
    drain();
    QApplication::processEvents();
    EXPECT_EQ(backs, 0);
    // The sentence is taken from the state and not spelled out, so the check is that the screen
    // repeats the state's own words.
    const QString inUse = QString::fromStdString(*st.setup().setupError);
    EXPECT_FALSE(inUse.isEmpty());
    EXPECT_NE(shown(view.get(), inUse), nullptr);
    EXPECT_EQ(st.setup().phase, AppPhase::main);

    // Accepted: the environment is deleted and the screen leaves once the state answers.
    setup->bottleActive = false;
    button(view.get(), "Delete Windows environment")->click();
    alertButton(openAlert(view.get()), "Delete environment")->click();
    // Confirming does not leave at once; the way back is counted only after the drain has brought
    // the state's answer.
    EXPECT_EQ(backs, 0);
    drain();
    QApplication::processEvents();
    // The setup marker goes before the bottle. As the list is compared whole, it also shows that
    // the refused reset above had called nothing.
    EXPECT_EQ(setup->calls, (std::vector<std::string>{"removeSetupMarker", "deleteBottle:main"}));
    EXPECT_EQ(backs, 1);
}

// A refusal in the words already on the page is still an answer: they leave the page while the
// request is answered and come back, and assistive technology hears them every time. Refused
// on the worker (the bottle in use) and at once (the setup running).
TEST_F(SettingsScreenTest, ARefusalInTheWordsAlreadyShownIsSeenAndHeardAgain) {
    setup->complete = true;
    AppState& st = ready();
    st.setPhase(AppPhase::main);
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "refused at once" : "refused on the worker");
        announced.clear();
        auto view = open(SettingsSection::maintenance);
        button(view.get(), "Reset options…")->click();
        setup->bottleActive = !atOnce;
        if (atOnce) st.runSetup();  // left running: the worker is not drained until the end
        // In the row refused at once, draining would let the running setup finish and end the
        // reason for the refusal, so only Qt events are handled there.
        const auto ask = [&] {
            button(view.get(), "Reset setup and keep games")->click();
            if (!atOnce) drain();
            QApplication::processEvents();
        };
        // Looked up by object name on every use, so no pointer is kept across a change of the
        // page.
        const auto refusal = [&] { return qobject_cast<QLabel*>(view->findChild<QWidget*>("reset-refusal")); };
        ask();
        // An absent error becomes an empty string, which the next line reports as a failure
        // instead of reading an empty optional.
        const QString inUse = QString::fromStdString(st.setup().setupError.value_or(""));
        ASSERT_FALSE(inUse.isEmpty());
        EXPECT_TRUE(refusal()->isVisibleTo(view.get()));
        EXPECT_EQ(refusal()->text(), inUse);
        EXPECT_EQ(announced, std::vector<QString>{inUse});

        ask();
        EXPECT_EQ(st.setup().setupError, inUse.toStdString());
        // The state holds the same words as before, yet the label is hidden for now. Without that
        // gap a second refusal would look as if the click had done nothing.
        EXPECT_FALSE(refusal()->isVisibleTo(view.get()));
        EXPECT_TRUE(button(view.get(), "Reset setup and keep games")->isEnabled());
        // Keeps handling events until the label is back, for ten seconds at most, because it
        // returns by itself some time after the answer.
        QTRY_VERIFY_WITH_TIMEOUT(refusal()->isVisibleTo(view.get()), 10000);
        EXPECT_EQ(refusal()->text(), inUse);
        // The same sentence twice: a repeated refusal is announced again although the text did not
        // change.
        EXPECT_EQ(announced, (std::vector<QString>{inUse, inUse}));
        if (!atOnce) shootAppearances(view.get(), "settings-maintenance-refused");
        EXPECT_EQ(backs, 0);
        EXPECT_EQ(st.setup().phase, AppPhase::main);
    }
    // The setup started in the last row may finish only now, after the checks that needed it
    // running.
    drain();
    // Counts one call instead of expecting an empty list, because the setup that just ran may have
    // made calls of its own.
    EXPECT_EQ(std::count(setup->calls.begin(), setup->calls.end(), "removeSetupMarker"), 0);
}

TEST_F(SettingsScreenTest, AResetDuringALauncherRemovalLeavesWithoutResetting) {
    setup->complete = true;
    AppState& st = ready();
    st.setPhase(AppPhase::main);
    st.setRemovingLauncher(true);
    auto view = open(SettingsSection::maintenance);
    button(view.get(), "Reset options…")->click();
    button(view.get(), "Reset setup and keep games")->click();
    drain();
    // Unlike the refusal for a busy bottle, this one does close the screen, although the services
    // were never called and the phase is still main.
    EXPECT_EQ(backs, 1);
    EXPECT_TRUE(setup->calls.empty());
    EXPECT_EQ(st.setup().phase, AppPhase::main);
}

TEST_F(SettingsScreenTest, TabWalksTheScreenInReadingOrder) {
    auto view = open(SettingsSection::maintenance);
    // Keyboard focus needs an active window, so this comes before the first setFocus().
    view->activateWindow();
    button(view.get(), "Library")->setFocus();
    // The names begin with the widget that already has the focus, so four names cover the back
    // button, the section list and the two controls of the page.
    const auto names = tabWalk(view.get(), 4);
    EXPECT_EQ(names, (std::vector<QString>{"Library", "Settings sections", "Show logs folder", "Reset options…"}));
    button(view.get(), "Reset options…")->click();
    QWidget* hide = shown(view.get(), "Hide options");
    hide->setFocus();
    // The options opened by the click follow directly after the button that shows them, the
    // harmless choice before the deleting one.
    EXPECT_EQ(tabWalk(view.get(), 3),
              (std::vector<QString>{"Hide options", "Reset setup and keep games", "Delete Windows environment"}));
}

TEST_F(SettingsScreenTest, Screenshots) {
    graphics->detected = GPTKDetector::Installation{};
    updates.deferred = true;
    updates.canRollback = true;
    // The whole series is taken at the usual size and again at a smaller one, whose pictures get
    // their own suffix so that they do not replace the first.
    for (QSize size : {QSize(1180, 800), QSize(1040, 680)}) {
        const QString suffix = size.width() == 1180 ? QString() : QStringLiteral("-minimum");
        auto view = open(SettingsSection::general, size);
        for (SettingsSection section : allSettingsSections) {
            view->selectSection(section);
            shootAppearances(view.get(), "settings-" + rawValue(section) + suffix);
        }
        using Kind = SettingsUpdates::EnginePhase::Kind;
        view->selectSection(SettingsSection::updates);
        for (auto [kind, name] : {std::pair{Kind::checking, "checking"}, std::pair{Kind::available, "available"},
                                  std::pair{Kind::failed, "failed"}}) {
            // The message is made up for the picture; the real wording of each phase is checked in
            // the phase table test.
            updates.phase = {kind, std::string("Engine phase ") + name};
            updates.publish();
            shootAppearances(view.get(), QStringLiteral("settings-updates-") + name + suffix);
        }
        view->selectSection(SettingsSection::maintenance);
        button(view.get(), "Reset options…")->click();
        shootAppearances(view.get(), "settings-maintenance-options" + suffix);
        button(view.get(), "Delete Windows environment")->click();
        QMessageBox* alert = openAlert(view.get());
        ASSERT_NE(alert, nullptr);
        shootAppearances(alert, "settings-maintenance-alert" + suffix);
        // Closes the alert without deleting anything before the next size opens its own screen.
        alertButton(alert, "Cancel")->click();
    }
    // The Apple graphics page in its states: not added is above; importing, failed, imported, ready.
    graphics->import = [](const std::string&, const GraphicsServices::LineHandler&) -> GPTKImporter::GPTKImport {
        throw kw::Error("The disk image holds no Game Porting Toolkit.");
    };
    auto view = open(SettingsSection::appleGraphics);
    qobject_cast<QCheckBox*>(shown(view.get(), "I downloaded it from Apple and accepted Apple's licence"))->click();
    answer = runtimes.write("toolkit.iso", "image");
    button(view.get(), "Choose GPTK DMG…")->click();
    // Taken before the drain, while the import still waits for the worker. The drain then lets it
    // fail, and the next picture shows the error.
    shootAppearances(view.get(), "settings-apple-importing");
    drain();
    shootAppearances(view.get(), "settings-apple-failed");
    graphics->current = importRecord();
    // The fake was changed behind the state's back, so the state is told to look again before the
    // picture is taken.
    state->refreshGPTK();
    drain();
    shootAppearances(view.get(), "settings-apple-imported");
    graphics->routeValidates = true;
    // Ready needs the route and the runtime together, so both are changed, and both refreshes run
    // before the drain.
    makeManagedRuntimeReady();
    state->refreshGPTK();
    state->refreshRuntimeInfo();
    drain();
    // Stops here if the state did not get there, so no picture named "ready" can show another
    // state.
    ASSERT_TRUE(view->statusLineReady());
    shootAppearances(view.get(), "settings-apple-ready");
    button(view.get(), "Remove")->click();
    shootAppearances(openAlert(view.get()), "settings-apple-remove-alert");
}

}  // namespace
}  // namespace kw::app
