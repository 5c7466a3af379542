/*
 * Drives the launcher health sheet and the uninstall sheet as real widgets over a fake model and
 * checks what the user can read, press and leave. The fixture fills the model's library, a test
 * adds a report or an uninstall selection, and the open helpers build and show the sheet. After
 * that a test writes straight into the model's state and calls publish() so that the open sheet
 * follows. Button presses come back as strings in model.calls, which grow through a test and are
 * compared in order. Some tests set the application-wide palette or take screenshots, and those
 * that change the palette put it back.
 */
#include "App/Settings/FakeLauncherSheetModel.hpp"
#include "App/Settings/SettingsTesting.hpp"
#include "App/Support/ScrollBarChecks.hpp"
#include "App/Support/Screenshots.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"
#include "Settings/LauncherHealthSheet.hpp"
#include "Settings/LauncherUninstallSheet.hpp"

#include <QLocale>
#include <QScrollArea>

namespace kw::app {
namespace {

using namespace settingstest;

// The library entry, the reports and the Epic uninstall selections carry this same id, which ties
// a sheet to the launcher in the model's library.
const char* const epicID = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// The name given here is what the sheets are expected to show, since a report carries an id and a
// kind but no name.
LauncherEntry epicEntry() { return LauncherEntry(epicID, "Epic Games", LauncherKind::epic); }

// Title and detail are built from the id, so each row's texts can be looked up without confusion:
// id "a" gives "Title a" and "Detail of a". A check with a component is what brings up the
// graphics repair part of the sheet; without one the check is only a row.
LauncherHealthCheck healthCheck(const std::string& id, LauncherCheckLevel level,
                                std::optional<GraphicsComponentID> component = std::nullopt) {
    return {id, level, "Title " + id, "Detail of " + id, component};
}

// The kind can be left out with std::nullopt, which ExportNames needs; the id stays the same
// whatever the kind.
LauncherHealthReport healthReport(std::vector<LauncherHealthCheck> checks, std::optional<LauncherKind> kind = LauncherKind::epic) {
    LauncherHealthReport report;
    report.id = epicID;
    report.launcherKind = kind;
    report.checks = std::move(checks);
    // 14:05 local time on some day: only the time of day is shown.
    QDateTime when(QDate(2026, 3, 9), QTime(14, 5));
    // A QDateTime made from a date and a time alone is local time. Going through its milliseconds
    // since the epoch gives the moment that reads 14:05 on this machine, so "2:05 PM" is expected
    // in whatever time zone the tests run.
    report.checkedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
    return report;
}

// A report of a dozen checks, more than the health sheet shows at once.
LauncherHealthReport manyChecks() {
    std::vector<LauncherHealthCheck> checks;
    for (const char* id : {"engine", "runtime", "binding", "prefix", "registry", "fonts", "dxvk", "dxmt", "browser", "storage",
                           "services", "activity"}) {
        // No component is passed, so a long report has no repair section and its length comes from
        // its rows.
        checks.push_back(healthCheck(id, LauncherCheckLevel::passed));
    }
    return healthReport(checks);
}

class ReviewSheetsTest : public ::testing::Test {
protected:
    // Runs once, before any sheet exists. The default locale is fixed to US English because the
    // time of the report is expected as "2:05 PM"; with the machine's own locale 14:05 could be
    // written differently.
    static void SetUpTestSuite() {
        test::application();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Resets the library part of the model and nothing else: op, sh, un and the recorded calls
    // keep their values. Google Test runs it before each test, and a test that calls it again in a
    // loop has to reset the other parts itself.
    void SetUp() override {
        model.lib = {};
        model.lib.entries = {epicEntry()};
        model.lib.runtimeReady = true;
    }
    // Puts the report into the model as well as into the sheet, because dismissing the sheet is
    // expected to clear model.sh.healthReport. Events are processed after show() so that the
    // layout is done before a test looks for texts. The caller owns the sheet and must drop it
    // before the fixture's model goes.
    std::unique_ptr<LauncherHealthSheet> openHealth(const LauncherHealthReport& report) {
        model.sh.healthReport = report;
        auto sheet = std::make_unique<LauncherHealthSheet>(model, report);
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }
    // Works like openHealth, with the selection in the model's uninstall state. The plan, error or
    // progress must already be in model.un if the sheet is to open with it; later changes need
    // publish().
    std::unique_ptr<LauncherUninstallSheet> openUninstall(LauncherUninstallSelection selection) {
        model.un.uninstallSelection = selection;
        auto sheet = std::make_unique<LauncherUninstallSheet>(model, selection);
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }
    static LauncherUninstallSelection epicSelection() { return {"S-1", epicID, "Epic Games", LauncherKind::epic}; }
    // Declared in the fixture, so it outlives the sheets that tests hold as local variables and
    // that refer to it.
    FakeLauncherSheetModel model;
};

// A warning does not change the summary: passed with warning still reads "No blocking issues", as
// does an empty report, while one blocked check turns it to "Needs attention".
TEST_F(ReviewSheetsTest, HealthSummariesLevelsAndTime) {
    struct Case {
        std::vector<LauncherHealthCheck> checks;
        const char* summary;
    };
    for (const Case& c : {Case{{}, "No blocking issues"},
                          Case{{healthCheck("a", LauncherCheckLevel::passed), healthCheck("b", LauncherCheckLevel::warning)},
                               "No blocking issues"},
                          Case{{healthCheck("a", LauncherCheckLevel::passed), healthCheck("b", LauncherCheckLevel::blocked)},
                               "Needs attention"}}) {
        SCOPED_TRACE(c.summary);
        // The sheet lives for one round, so a text found here cannot come from the sheet of the
        // case before.
        auto sheet = openHealth(healthReport(c.checks));
        EXPECT_NE(shown(sheet.get(), c.summary), nullptr);
        EXPECT_NE(shown(sheet.get(), "2:05 PM"), nullptr);
        EXPECT_NE(shown(sheet.get(), "Environment check"), nullptr);
        EXPECT_NE(shown(sheet.get(), "Epic Games"), nullptr);
        for (const auto& check : c.checks) {
            EXPECT_NE(shown(sheet.get(), QString::fromStdString(check.title)), nullptr);
            EXPECT_NE(shown(sheet.get(), QString::fromStdString(check.detail)), nullptr);
        }
    }
    auto sheet = openHealth(healthReport({healthCheck("p", LauncherCheckLevel::passed),
                                          healthCheck("w", LauncherCheckLevel::warning),
                                          healthCheck("x", LauncherCheckLevel::blocked)}));
    // The level is written out as a word in its row, so the state of a check does not depend on
    // colour or icon.
    for (const char* level : {"passed", "warning", "blocked"}) EXPECT_NE(shown(sheet.get(), level), nullptr) << level;
    // A divider above every row but the first: two between three rows.
    QWidget* first = sheet->findChild<QWidget*>("p");
    ASSERT_NE(first, nullptr);
    // The row is found by its object name, which is the check's id; its parent is then the column
    // that holds rows and dividers side by side.
    auto* rows = first->parentWidget();
    int dividers = 0;
    // Direct children only: a line one pixel high inside a row would otherwise be counted as a
    // divider. With rows p, w and x the expected count is 3 - 1 = 2.
    for (QWidget* child : rows->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->height() == 1) ++dividers;
    }
    EXPECT_EQ(dividers, 2);
}

// Repair is allowed when the runtime is ready, no operation is busy and nothing is running. Each
// refusing case breaks one of these conditions alone, so a condition dropped from the rule fails
// under its own name.
TEST_F(ReviewSheetsTest, TheRepairRuleAndItsButtons) {
    struct Case {
        const char* name;
        std::function<void(LauncherLibrary&, LauncherOperation&)> arrange;
        bool canRepair;
    };
    const std::vector<Case> cases{
        {"idle", [](LauncherLibrary&, LauncherOperation&) {}, true},
        {"runtime not ready", [](LauncherLibrary& l, LauncherOperation&) { l.runtimeReady = false; }, false},
        {"busy", [](LauncherLibrary&, LauncherOperation& o) { o.busy = true; }, false},
        {"an environment in use", [](LauncherLibrary& l, LauncherOperation&) { l.anyEnvironmentRunning = true; }, false},
        {"a launcher running", [](LauncherLibrary& l, LauncherOperation&) { l.running = {epicID}; }, false},
    };
    // One blocked and one warning check, both with a component: dxmt brings the archive button,
    // and both together give the repair section something to repair.
    const auto report = healthReport({healthCheck("dxmt", LauncherCheckLevel::blocked, GraphicsComponentID::dxmt),
                                      healthCheck("dxvk", LauncherCheckLevel::warning, GraphicsComponentID::dxvk)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both resets are needed. SetUp() renews the library but leaves op alone, so without the
        // next line the "busy" case would still hold in the two cases after it.
        SetUp();
        model.op = {};
        c.arrange(model.lib, model.op);
        auto sheet = openHealth(report);
        // The rule, both buttons and the explaining sentence are checked together, since they must
        // agree: a disabled button comes with the text that says what to stop.
        EXPECT_EQ(sheet->canRepair(), c.canRepair);
        EXPECT_EQ(button(sheet.get(), "Repair graphics")->isEnabled(), c.canRepair);
        EXPECT_EQ(button(sheet.get(), "Import DXMT archive…")->isEnabled(), c.canRepair);
        EXPECT_NE(shown(sheet.get(), c.canRepair ? "Repairs use verified component versions. DXMT requires the matching local archive."
                                                 : "Stop Steam, all launchers and their games before repairing shared graphics components."),
                  nullptr);
    }
    // The last case left a launcher running, which would keep both buttons disabled and the clicks
    // below without effect.
    SetUp();
    model.op = {};
    auto sheet = openHealth(report);
    button(sheet.get(), "Repair graphics")->click();
    button(sheet.get(), "Import DXMT archive…")->click();
    // The two buttons make the same request for the same launcher; the ":archive" ending marks the
    // one that imports a local file.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"repairGraphics:Epic Games", "repairGraphics:Epic Games:archive"}));
    // Without dxmt among the components only "Repair graphics" shows; without components, neither.
    auto noArchive = openHealth(healthReport({healthCheck("dxvk", LauncherCheckLevel::warning, GraphicsComponentID::dxvk)}));
    EXPECT_NE(shown(noArchive.get(), "Repair graphics"), nullptr);
    EXPECT_EQ(shown(noArchive.get(), "Import DXMT archive…"), nullptr);
    auto none = openHealth(healthReport({healthCheck("a", LauncherCheckLevel::passed)}));
    // The heading is looked for rather than a button, which shows that the whole section is gone
    // when no check names a component.
    EXPECT_EQ(shown(none.get(), "Graphics repair"), nullptr);
}

// The report can outlast its launcher. With no entry to match, the title falls back to "Launcher"
// and the actions that need an entry are gone, while saving works from the report's own id.
TEST_F(ReviewSheetsTest, AGoneLauncherKeepsSaveAndDoneOnly) {
    model.lib.entries.clear();
    // The dxmt check would normally bring up the repair section, so its absence below is due to
    // the missing entry and not to the report.
    auto sheet = openHealth(healthReport({healthCheck("dxmt", LauncherCheckLevel::blocked, GraphicsComponentID::dxmt)}));
    EXPECT_NE(shown(sheet.get(), "Launcher"), nullptr);
    EXPECT_EQ(shown(sheet.get(), "Check again"), nullptr);
    EXPECT_EQ(shown(sheet.get(), "Graphics repair"), nullptr);
    EXPECT_EQ(sheet->findChild<LauncherLogo*>(), nullptr);
    button(sheet.get(), "Save report…")->click();
    // The call carries the id where the other calls carry a name, since no entry is left to give
    // one.
    EXPECT_EQ(model.calls, (std::vector<std::string>{std::string("exportReport:") + epicID}));
    // Return answers for "Done": it clears the report in the model and hides the sheet.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(model.sh.healthReport);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ReviewSheetsTest, CheckAgainFollowsTheModelAndErrorsShow) {
    auto sheet = openHealth(healthReport({}));
    // The click is just recorded as a request; the state of a running check is set by hand below.
    button(sheet.get(), "Check again")->click();
    EXPECT_EQ(model.calls, (std::vector<std::string>{"inspect:Epic Games"}));
    model.sh.healthChecking = true;
    // Fields written directly do not reach the open sheet by themselves; publish() is what makes
    // it read the model again. The button then changes its label to "Checking…" and is disabled.
    model.publish();
    ASSERT_NE(button(sheet.get(), "Checking…"), nullptr);
    EXPECT_FALSE(button(sheet.get(), "Checking…")->isEnabled());
    model.sh.healthChecking = false;
    model.op.busy = true;
    // The message holds markup on purpose: an error may quote text from outside, and the tags must
    // be seen as typed.
    model.op.error = "Diagnostic report could not be saved: <b>disk full</b>";
    model.publish();
    // The check has ended and the label is back, but the busy operation still keeps the button
    // disabled.
    EXPECT_FALSE(button(sheet.get(), "Check again")->isEnabled());
    EXPECT_EQ(sheet->errorText(), "Diagnostic report could not be saved: <b>disk full</b>");
    // A QLabel left to detect the format itself would take <b> as rich text and drop the tags from
    // view, so the format must be plain text.
    EXPECT_EQ(qobject_cast<QLabel*>(shown(sheet.get(), sheet->errorText()))->textFormat(), Qt::PlainText);
}

TEST_F(ReviewSheetsTest, ExportNames) {
    struct Case {
        std::optional<LauncherKind> kind;
        const char* name;
    };
    // The kind forms the middle of the name; without a kind the neutral word "launcher" stands
    // there.
    for (const Case& c : {Case{std::nullopt, "Halvorn-launcher-health.json"}, Case{LauncherKind::battlenet, "Halvorn-battlenet-health.json"},
                          Case{LauncherKind::epic, "Halvorn-epic-health.json"}}) {
        EXPECT_EQ(healthReport({}, c.kind).defaultExportFileName(), c.name);
    }
}

// The height of the review area depends on its state: 180 while preparing or with an error, 120
// for a bare plan, 156 with a line counting games and 260 with external libraries listed.
// Confirming is possible when there is a plan and no error.
TEST_F(ReviewSheetsTest, UninstallHeightsAndContentFollowTheReview) {
    struct Case {
        const char* name;
        std::function<void(LauncherUninstallState&)> arrange;
        int height;
        std::vector<QString> texts;
        bool confirmEnabled;
    };
    // The lambdas capture this plan by value, so what one case adds to its copy does not show up
    // in another.
    LauncherUninstallPlan plan;
    plan.launcherID = epicID;
    const std::vector<Case> cases{
        {"preparing", [](LauncherUninstallState& s) { s.preparingUninstall = true; }, 180, {"Checking installation…"}, false},
        {"error", [](LauncherUninstallState& s) { s.uninstallError = "Stop this environment first. A launcher, installer or game is still running."; },
         180, {"Stop this environment first. A launcher, installer or game is still running."}, false},
        {"no count", [plan](LauncherUninstallState& s) { s.uninstallPlan = plan; }, 120,
         {"The launcher, all games and local saves in this Halvorn environment will move to the Trash.",
          "You can recover the files from the Trash until you empty it."},
         true},
        {"zero games",
         [plan](LauncherUninstallState& s) {
             s.uninstallPlan = plan;
             // A count of zero is treated like no count: the height stays at 120 and no line about
             // games is asked for.
             s.uninstallPlan->detectedGameCount = 0;
         },
         120, {}, true},
        {"three games",
         [plan](LauncherUninstallState& s) {
             s.uninstallPlan = plan;
             // The line with the count adds 36 to the bare plan's 120, giving 156.
             s.uninstallPlan->detectedGameCount = 3;
         },
         156, {"3 installed games detected"}, true},
        {"external libraries",
         [plan](LauncherUninstallState& s) {
             s.uninstallPlan = plan;
             s.uninstallPlan->detectedGameCount = 2;
             // Each preserved path is shown in full under the heading, and the game count still
             // shows next to them.
             s.uninstallPlan->preservedExternalLibraries = {"/Volumes/Games/SteamLibrary", "/Volumes/Other/Epic"};
         },
         260, {"External libraries stay on disk", "/Volumes/Games/SteamLibrary", "/Volumes/Other/Epic", "2 installed games detected"},
         true},
        {"error replaces the plan",
         [plan](LauncherUninstallState& s) {
             s.uninstallPlan = plan;
             s.uninstallPlan->preservedExternalLibraries = {"/Volumes/Games/SteamLibrary"};
             // An error wins over a plan that is still set: the height is the error's 180, not
             // that of the listed libraries, and confirming is disabled.
             s.uninstallError = "This installation changed. Review its uninstall details again.";
         },
         180, {"This installation changed. Review its uninstall details again."}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The uninstall state is emptied before each case; otherwise an error from one case would
        // hide the plan of the next.
        model.un = {};
        c.arrange(model.un);
        auto sheet = openUninstall(epicSelection());
        // The height is checked twice, once as computed from the state alone and once as the
        // opened sheet reports it, so a sheet that ignores the computed value fails as well.
        EXPECT_EQ(LauncherUninstallSheet::reviewHeight(model.un), c.height);
        EXPECT_EQ(sheet->shownReviewHeight(), c.height);
        for (const QString& text : c.texts) EXPECT_NE(shown(sheet.get(), text), nullptr) << text.toStdString();
        if (model.un.uninstallError) {
            // This sentence belongs to the plan; finding none shows that the error took the plan's
            // place and was not added below it.
            EXPECT_EQ(shown(sheet.get(), "You can recover the files from the Trash until you empty it."), nullptr);
        }
        ASSERT_NE(sheet->confirmButton(), nullptr);
        EXPECT_EQ(sheet->confirmButton()->isEnabled(), c.confirmEnabled);
        // The object name is a fixed handle by which the button can be found whatever its label
        // says.
        EXPECT_EQ(sheet->confirmButton()->objectName(), "launcher-confirm-uninstall");
        EXPECT_NE(shown(sheet.get(), "Uninstall Epic Games?"), nullptr);
    }
}

// A long launcher name keeps every sheet that shows it at the width it is made for: the title
// (and the health sheet's subtitle) end with "…".
TEST_F(ReviewSheetsTest, ALongNameEndsWithAnEllipsisAndKeepsTheSheetsWidth) {
    const std::string name = "Community Edition Launcher For Every Game I Own";
    LauncherUninstallPlan plan;
    model.un.uninstallPlan = plan;
    // The selection carries its own name, so the title comes from it and not from the entry in the
    // library.
    auto uninstall = openUninstall({"S-3", epicID, name, LauncherKind::epic});
    EXPECT_EQ(uninstall->geometry().width(), 480);
    const QString title = QStringLiteral("Uninstall ") + QString::fromStdString(name) + QStringLiteral("?");
    // Finds the label by its full text and then looks at what is really painted, which must end in
    // U+2026. A label that is missing gives false, so a changed title fails here too.
    const auto elided = [](QWidget* sheet, const QString& text) {
        for (auto* label : sheet->findChildren<TokenLabel*>()) {
            if (label->text() == text) return label->isElided() && label->shownText().endsWith(QChar(0x2026));
        }
        return false;
    };
    EXPECT_TRUE(elided(uninstall.get(), title));
    test::shootEveryAppearance(*uninstall, {uninstall->size()}, [] { QApplication::processEvents(); },
                               [](const QString& appearance, QSize) { return QStringLiteral("uninstall-long-name-") + appearance; });
    // Measured again after the pictures, because the layout has by then gone through each
    // appearance and must not have grown to fit the name.
    EXPECT_EQ(uninstall->geometry().width(), 480);
    uninstall.reset();

    // The health sheet is 610 wide against 480 for the uninstall sheet, so the name is repeated
    // three times to be sure it does not fit.
    LauncherEntry longEntry(epicID, name + " " + name + " " + name, LauncherKind::epic);
    model.lib.entries = {longEntry};
    auto health = openHealth(healthReport({healthCheck("a", LauncherCheckLevel::passed)}));
    EXPECT_TRUE(elided(health.get(), QString::fromStdString(longEntry.name)));
    EXPECT_EQ(health->size(), QSize(610, 570));
}

// Follows one sheet through review, running move and failure. While the move runs neither Escape
// nor close() may hide the sheet, since its outcome has to be shown there; before and after it,
// Escape is free to cancel.
TEST_F(ReviewSheetsTest, EscapeCancelsExceptWhileTheMoveRuns) {
    LauncherUninstallPlan plan;
    model.un.uninstallPlan = plan;
    // A selection without a launcher id: Steam is identified by its kind, which also picks the
    // logo.
    auto sheet = openUninstall({"S-2", std::nullopt, "Steam", LauncherKind::steam});
    EXPECT_NE(shown(sheet.get(), "Uninstall Steam?"), nullptr);
    ASSERT_NE(sheet->findChild<LauncherLogo*>(), nullptr);
    EXPECT_EQ(sheet->findChild<LauncherLogo*>()->kind(), LauncherKind::steam);
    // Return presses no destructive button.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(model.calls.empty());
    sheet->confirmButton()->click();
    EXPECT_TRUE(model.un.uninstalling);
    // The button is removed while the move runs, not just disabled, so confirmButton() is null
    // until the review returns.
    EXPECT_EQ(sheet->confirmButton(), nullptr);
    EXPECT_NE(shown(sheet.get(), "Uninstalling…"), nullptr);
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    // close() goes through the widget's close event, a different way out than the Escape key; both
    // have to be refused.
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    // One entry proves that the earlier Return and the refused attempts to leave sent nothing to
    // the model.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"confirmUninstall"}));
    // A failed move: the error replaces the review and Cancel closes.
    model.un.uninstalling = false;
    // The failure is written by hand. Publishing it brings the confirm button back, disabled
    // because an error stands.
    model.un.uninstallError = "The uninstall recovery folder already exists. Nothing was changed.";
    model.publish();
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // Cancelling clears the selection in the model as well as hiding the sheet, so the two do not
    // disagree.
    EXPECT_FALSE(model.un.uninstallSelection);
}

// A report longer than the sheet scrolls under one bar that reads in every appearance.
TEST_F(ReviewSheetsTest, ALongReportScrollsUnderOneReadableBar) {
    for (const auto& [appearance, palette] : test::appearances()) {
        // The palette is set before the sheet is built, so each appearance gets a sheet that has
        // known no other colours.
        QApplication::setPalette(palette);
        auto sheet = openHealth(manyChecks());
        auto* area = sheet->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        test::expectReadableScrollBar(*area, appearance.toStdString());
    }
    // The palette belongs to the whole application and would otherwise stay for the tests that
    // follow.
    QApplication::setPalette(test::systemPalette());
}

TEST_F(ReviewSheetsTest, TabOrderAndScreenshots) {
    auto health = openHealth(healthReport({healthCheck("engine", LauncherCheckLevel::passed),
                                           healthCheck("dxmt", LauncherCheckLevel::blocked, GraphicsComponentID::dxmt),
                                           healthCheck("browser", LauncherCheckLevel::warning)}));
    health->activateWindow();
    // The walk starts from the widget that has the focus, so the first expected stop is this
    // button; the window is activated first because focus needs an active window.
    button(health.get(), "Repair graphics")->setFocus();
    EXPECT_EQ(tabWalk(health.get(), 6), (std::vector<QString>{"Repair graphics", "Import DXMT archive…", "About this report",
                                                              "Save report…", "Check again", "Done"}));
    shootAppearances(health.get(), "launcher-health");
    model.op.busy = true;
    model.op.error = "Diagnostic report could not be saved.";
    // Checking, busy and error are set together to get the three of them into one picture.
    model.sh.healthChecking = true;
    model.publish();
    shootAppearances(health.get(), "launcher-health-checking");
    // The next sheet opens on the same model and would otherwise show the error and the disabled
    // buttons again.
    model.op = {};
    model.sh.healthChecking = false;
    health.reset();
    // More checks than the sheet holds: its column scrolls.
    auto longHealth = openHealth(manyChecks());
    shootAppearances(longHealth.get(), "launcher-health-scrolling");
    longHealth.reset();

    LauncherUninstallPlan plan;
    plan.detectedGameCount = 4;
    plan.preservedExternalLibraries = {"/Volumes/Games/SteamLibrary"};
    model.un.preparingUninstall = true;
    // The same sheet stays open through checking, plan, running and error, so the pictures also
    // cover the change from one state to the next.
    auto uninstall = openUninstall(epicSelection());
    shootAppearances(uninstall.get(), "launcher-uninstall-checking");
    model.un.preparingUninstall = false;
    model.un.uninstallPlan = plan;
    model.publish();
    uninstall->activateWindow();
    uninstall->cancelButton()->setFocus();
    EXPECT_EQ(tabWalk(uninstall.get(), 2), (std::vector<QString>{"Cancel", "Move to Trash"}));
    shootAppearances(uninstall.get(), "launcher-uninstall-plan");
    model.un.uninstalling = true;
    model.publish();
    shootAppearances(uninstall.get(), "launcher-uninstall-running");
    model.un.uninstalling = false;
    // The plan is left in place, as after a real refusal; the picture shows the error in front of
    // it.
    model.un.uninstallError = "Stop this environment first. A launcher, installer or game is still running.";
    model.publish();
    shootAppearances(uninstall.get(), "launcher-uninstall-error");
}

}  // namespace
}  // namespace kw::app
