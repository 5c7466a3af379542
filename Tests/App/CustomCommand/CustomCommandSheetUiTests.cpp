/*
 * Drives the custom command sheet through its widgets and checks what it shows, while the
 * fixture's fakes play the runtimes, the file chooser and the Wine program. Work posted to the gui
 * and worker executors waits until a test calls drain(), so a look before drain() sees the loading
 * or starting state and a look after it the settled one. Widgets are mostly found by accessible
 * name, which ties the tests to the sheet's wording. The runner keeps the handlers of the last
 * start, so a test feeds output and exit codes itself, even after the sheet is gone.
 */
#include "App/CustomCommand/CommandFixture.hpp"
#include "App/Support/ScrollBarChecks.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "CustomCommand/CustomCommandSheet.hpp"
#include "DesignSystem/Cards.hpp"
#include "LauncherOperations/StandardLauncherWorkspace.hpp"
#include "ManagedSessions/CustomCommandError.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStandardItemModel>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kw::app {
namespace {

using namespace commandtest;

// A widget with this accessible name that the sheet shows.
QWidget* shown(QWidget* root, const QString& name) {
    QApplication::processEvents(); // rows made since the last look show on the next turn
    // Several widgets may carry one name, some of them hidden; the first one not hidden wins.
    // isVisibleTo() asks about the way up to root only, so the answer does not depend on the
    // root's own window being on screen.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->accessibleName() == name && w->isVisibleTo(root)) return w;
    }
    return nullptr;
}

// `atEnd`: the column scrolled to its last card (the run status, the environment rows).
void saveShot(QWidget* sheet, const QString& name, bool atEnd) {
    // The layout has to settle first: the bar's maximum is only right once the cards have their
    // sizes. The second turn below lets the scrolled column take its place before the grab.
    QApplication::processEvents();
    if (auto* scroll = sheet->findChild<QScrollArea*>()) {
        scroll->verticalScrollBar()->setValue(atEnd ? scroll->verticalScrollBar()->maximum() : 0);
    }
    QApplication::processEvents();
    const QString file = test::screenshotFolder() + QStringLiteral("/custom-command-") + name + QStringLiteral(".png");
    // A failed save ends this helper only; the calling test is marked failed but goes on with its
    // next step.
    ASSERT_TRUE(sheet->grab().toImage().save(file)) << file.toStdString();
}

// Builds sheets over the fixture's fakes. The ports capture the fixture and the sheet uses its
// executors, so a sheet has to be destroyed before the fixture, as a local of the test body is.
struct SheetFixture : CommandFixture {
    std::unique_ptr<CustomCommandSheet> makeSheet() {
        auto sheet = std::make_unique<CustomCommandSheet>(Executors{gui, worker}, ports());
        // No drain() here: the caller gets the sheet with its discovery still queued and can look
        // at the loading texts first.
        sheet->show();
        return sheet;
    }
    // A bound bottle, a runtime, a real program chosen.
    std::unique_ptr<CustomCommandSheet> readySheet() {
        // The runtime, its version and the bottle's binding are all in place before the first
        // drain(), because discovery reads them then. The binding names the same wine file as the
        // candidate, which is how the two are matched.
        const auto wine = scriptRuntime(support / "Runtime/wine-9/bin");
        candidates = {wine};
        versions[wine.wineBinary.string()] = "wine-9.0";
        bind(makeBottle("Main"), wine.wineBinary);
        auto sheet = makeSheet();
        drain();
        sheet->executableField()->setText(QString::fromStdString(makeExe().string()));
        // setText() does not emit textEdited, the signal a user's typing gives, so it is sent by
        // hand. Without it the sheet would not learn of the path and Run would stay disabled.
        Q_EMIT sheet->executableField()->textEdited(sheet->executableField()->text());
        drain();
        EXPECT_TRUE(sheet->runButton()->isEnabled());
        return sheet;
    }
};

// The application's sheet asks its chooser over itself for one Windows program, in any letter
// case, and takes the file when the panel answers.
TEST_F(SheetFixture, TheApplicationsSheetAsksItsChooserForAWindowsProgram) {
    std::vector<FileRequest> requests;
    std::vector<QWidget*> parents;
    std::vector<FileAnswer> answers;
    // The chooser only records what it is asked and keeps the answer callback, so the panel stays
    // open, as it were, until the test calls that callback.
    std::unique_ptr<CustomCommandSheet> sheet(CustomCommandSheet::make(
        Executors{gui, worker}, nullptr, nullptr, [&](const FileRequest& request, QWidget* parent, FileAnswer answer) {
            requests.push_back(request);
            parents.push_back(parent);
            answers.push_back(std::move(answer));
        }));
    sheet->model().chooseExecutable();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(parents[0], sheet.get());
    EXPECT_EQ(requests[0].kind, FileRequest::Kind::open);
    EXPECT_EQ(requests[0].title, QStringLiteral("Choose a Windows executable"));
    EXPECT_EQ(requests[0].prompt, QStringLiteral("Choose"));
    ASSERT_EQ(requests[0].filters.size(), 1);
    // contains() minds letter case, so each spelling must stand in the one filter by itself;
    // "*.exe" alone would not satisfy the check for "*.eXe".
    for (const char* pattern : {"*.exe", "*.EXE", "*.Exe", "*.eXe"})
        EXPECT_TRUE(requests[0].filters[0].contains(QLatin1String(pattern))) << pattern;
    const auto exe = makeExe("Tool.exe");
    // The answer is taken at once: the model's path is checked with no drain() in between.
    answers[0](exe);
    EXPECT_EQ(sheet->model().executablePath(), QString::fromStdString(exe.string()));
}

// Follows one sheet from loading to settled, then changes the runtime by keyboard and by
// accessible press, and last the bottle. The steps build on each other, so their order matters.
TEST_F(SheetFixture, CardsBindingAndRuntimeRowsByAccessibleName) {
    const auto wine = scriptRuntime(support / "Runtime/wine-9/bin");
    // Both runtimes have the same kind; only the folder differs. The one under Runtime in the
    // support folder is named as managed, the one elsewhere as found locally.
    const auto other = scriptRuntime(support / "Elsewhere/bin");
    candidates = {wine, other};
    versions[wine.wineBinary.string()] = "wine-9.0";
    bind(makeBottle("Main"), wine.wineBinary);
    makeBottle("Spare");
    auto sheet = makeSheet();
    // Nothing has been drained yet, so all three loading texts must show together.
    EXPECT_TRUE(shown(sheet.get(), QString::fromUtf8("Finding environments\u2026")));
    EXPECT_TRUE(shown(sheet.get(), QString::fromUtf8("Finding installed runtimes\u2026")));
    EXPECT_TRUE(shown(sheet.get(), QString::fromUtf8("Loading local configuration\u2026")));
    drain();

    for (const char* card : {"Target", "Wine runtime", "Graphics stack", "Arguments", "Environment", "Run status"}) {
        EXPECT_TRUE(shown(sheet.get(), QString::fromUtf8(card))) << card;
    }
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Bottle runtime binding")));
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Ready")));
    // The log box and the note about child processes belong to a run, so they must be absent
    // before the first one.
    EXPECT_FALSE(shown(sheet.get(), QStringLiteral("Output")));
    EXPECT_FALSE(shown(sheet.get(), QStringLiteral("Status follows the Wine launcher. Child processes may continue after it exits.")));
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Choose a Windows .exe.")));
    EXPECT_FALSE(sheet->runButton()->isEnabled());

    auto rows = sheet->runtimeRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->accessibleName(), QString::fromUtf8("Local managed runtime \u00b7 Wine"));
    EXPECT_EQ(rows[1]->accessibleName(), QStringLiteral("Wine found locally"));
    EXPECT_TRUE(rows[0]->isChecked());
    // Reads the state that assistive tools see, which can differ from the button's own
    // isChecked(); both are checked after a change. The interface is asked anew each time, so the
    // state is never an old copy.
    const auto accessibleState = [](QWidget* row) { return QAccessible::queryAccessibleInterface(row)->state(); };
    EXPECT_TRUE(accessibleState(rows[0]).checked);
    EXPECT_TRUE(accessibleState(rows[0]).selectable);
    EXPECT_TRUE(accessibleState(rows[0]).selected);
    EXPECT_FALSE(accessibleState(rows[1]).checked);
    EXPECT_FALSE(accessibleState(rows[1]).selected);

    // Space on a focused row selects it; the bound runtime then loses the mark.
    rows[1]->setFocus();
    // The key goes through the widget's own handling, and drain() then lets the model's queued
    // work finish before the marks are compared.
    QTest::keyClick(rows[1], Qt::Key_Space);
    drain();
    EXPECT_EQ(sheet->model().selectedRuntimeID(), CustomCommandViewModel::runtimeKey(other));
    EXPECT_TRUE(rows[1]->isChecked());
    EXPECT_FALSE(rows[0]->isChecked());
    EXPECT_TRUE(accessibleState(rows[1]).selected);
    EXPECT_FALSE(accessibleState(rows[0]).selected);

    // The accessible press selects a row as a click does.
    auto* press = QAccessible::queryAccessibleInterface(rows[0])->actionInterface();
    ASSERT_NE(press, nullptr);
    press->doAction(QAccessibleActionInterface::pressAction());
    drain();
    EXPECT_TRUE(rows[0]->isChecked());
    EXPECT_TRUE(accessibleState(rows[0]).selected);
    EXPECT_EQ(sheet->model().selectedRuntimeID(), sheet->model().runtimes()[0].id);
    // Puts the choice back on the unbound runtime before the bottle changes. The checks below then
    // also prove that a choice made by hand for one bottle is not carried over to the next.
    press = QAccessible::queryAccessibleInterface(rows[1])->actionInterface();
    press->doAction(QAccessibleActionInterface::pressAction());
    drain();

    // Another bottle: its own binding, no runtime marked.
    sheet->bottlePicker()->setCurrentIndex(1);
    // setCurrentIndex() moves the picker but does not emit activated, which stands for a user's
    // choice, so the test sends it. Index 1 is Spare, the bottle made without a binding.
    Q_EMIT sheet->bottlePicker()->activated(1);
    drain();
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Bottle has no runtime binding")));
    // Two runtimes are on offer, yet none is picked on the bottle's behalf: the form asks for a
    // choice instead.
    for (auto* row : sheet->runtimeRows()) EXPECT_FALSE(row->isChecked());
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Choose a Wine runtime.")));
}

// A runtime's version is what its program printed: a long one ends with "…" inside its row, and
// the runtime's name beside it stays whole.
TEST_F(SheetFixture, ALongRuntimeVersionEndsWithAnEllipsisInsideItsRow) {
    const auto wine = scriptRuntime(support / "Runtime/wine-9/bin");
    candidates = {wine};
    const std::string version = "wine-9.0 (Staging, built for the current project with every patch set that the "
                                "maintainers could find, and then some more)";
    versions[wine.wineBinary.string()] = version;
    bind(makeBottle("Main"), wine.wineBinary);
    auto sheet = makeSheet();
    drain();
    // The labels get their widths in this turn; whether a text is elided depends on them.
    QApplication::processEvents();
    auto rows = sheet->runtimeRows();
    ASSERT_EQ(rows.size(), 1u);
    TokenLabel* shownVersion = nullptr;
    TokenLabel* shownName = nullptr;
    // text() keeps the full version even when the label paints a shortened one, so the label can
    // be found by the whole string; shownText() is what is painted.
    for (auto* label : rows[0]->findChildren<TokenLabel*>()) {
        if (label->text() == QString::fromStdString(version)) shownVersion = label;
        if (label->text() == rows[0]->accessibleName()) shownName = label;
    }
    ASSERT_NE(shownVersion, nullptr);
    ASSERT_NE(shownName, nullptr);
    EXPECT_TRUE(shownVersion->isElided());
    EXPECT_TRUE(shownVersion->shownText().endsWith(QChar(0x2026)));
    // Maps the label's right edge into the row's coordinates. A label that starts at 200 and is
    // 150 wide ends at 350, which must not pass the row's width.
    EXPECT_LE(shownVersion->mapTo(rows[0], QPoint(shownVersion->width(), 0)).x(), rows[0]->width());
    EXPECT_FALSE(shownName->isElided());
    saveShot(sheet.get(), QStringLiteral("long-runtime-version"), false);
}

// No bottle and no candidate is set up, so discovery finishes with both lists empty.
TEST_F(SheetFixture, EmptyListsSayWhatIsMissing) {
    auto sheet = makeSheet();
    drain();
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("No initialized environments found")));
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("No executable Wine runtime was found on this Mac.")));
    EXPECT_FALSE(sheet->bottlePicker()->isVisibleTo(sheet.get()));
    // With a bottle, a runtime and a program all missing, the form names the bottle first.
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Initialize a bottle first.")));
}

// A launcher's environment is listed by the launcher's name, not its folder ("launcher-<id>"),
// in the order of the names shown; a bottle of no launcher keeps its folder name. The folder
// name stays what the choice selects.
TEST_F(SheetFixture, LauncherEnvironmentsAreListedByTheLaunchersNames) {
    const LauncherWorkspace workspace = standardLauncherWorkspace();
    // The markup in the name is there on purpose: the picker has to list it letter for letter, as
    // the comparison of titles below shows.
    const LauncherEntry gog = workspace.add(LauncherKind::gog, std::string("Zebra <b>Games</b>"));
    const LauncherEntry epic = workspace.add(LauncherKind::epic, std::string("Epic at home"));
    const std::string gogFolder = workspace.bottle(gog).name;
    const std::string epicFolder = workspace.bottle(epic).name;
    // If the folder were not named this way, the test would prove nothing about the launcher's
    // name taking its place.
    ASSERT_EQ(gogFolder.rfind("launcher-", 0), 0u);
    makeBottle(gogFolder);
    makeBottle(epicFolder);
    makeBottle("main");
    CustomCommandPorts standard = CustomCommandPorts::standard(nullptr, {});
    auto withNames = ports();
    // Only the name lookup is the application's own; every other port stays a fake, so no real
    // runtime or runner comes into play.
    withNames.launcherNames = standard.launcherNames;
    auto sheet = std::make_unique<CustomCommandSheet>(Executors{gui, worker}, withNames);
    sheet->show();
    drain();
    QComboBox* picker = sheet->bottlePicker();
    QStringList titles, folders;
    for (int i = 0; i < picker->count(); ++i) {
        titles << picker->itemText(i);
        folders << picker->itemData(i).toString();
    }
    // The order ignores letter case. By plain character codes "Zebra" would come before "main",
    // since Z is 90 and m is 109.
    EXPECT_EQ(titles, (QStringList{"Epic at home", "main", "Zebra <b>Games</b>"}));
    EXPECT_EQ(folders, (QStringList{QString::fromStdString(epicFolder), "main", QString::fromStdString(gogFolder)}));
    picker->setCurrentIndex(2);
    Q_EMIT picker->activated(2);
    drain();
    // The title is for reading only; the model gets the folder name held in the item's data, here
    // that of the third entry.
    EXPECT_EQ(sheet->model().selectedBottleName(), gogFolder);
    saveShot(sheet.get(), QStringLiteral("launcher-names"), false);
}

TEST_F(SheetFixture, UnavailableStacksAreListedDisabledAndTheMoltenVKRowKeepsItsChoice) {
    // Has to be set before the sheet is made and drained, as the component status is read from it.
    // A component not listed here counts as not installed.
    installed = {{GraphicsComponentID::dxvk, true}, {GraphicsComponentID::moltenVK, true}};
    auto sheet = readySheet();
    auto* stacks = static_cast<QStandardItemModel*>(sheet->stackPicker()->model());
    // The checks below address stacks by row: 0 is Software CEF, 1 DXMT, 3 DXVK and 4 DXVK macOS.
    // A stack added or moved in the picker shifts these numbers.
    ASSERT_EQ(stacks->rowCount(), 8);
    EXPECT_FALSE(stacks->item(0)->isEnabled()); // Software CEF
    EXPECT_EQ(stacks->item(4)->text(), QString::fromUtf8("DXVK macOS \u2014 component not installed"));
    EXPECT_FALSE(stacks->item(4)->isEnabled());
    EXPECT_TRUE(stacks->item(3)->isEnabled()); // DXVK

    EXPECT_FALSE(sheet->moltenVKPicker()->isVisibleTo(sheet.get()));
    Q_EMIT sheet->stackPicker()->activated(3);
    EXPECT_TRUE(sheet->moltenVKPicker()->isVisibleTo(sheet.get()));
    // Row 2 is the installed MoltenVK, as the model's source confirms below. It is chosen before
    // the row hides, so the later check can tell a kept choice from a default.
    Q_EMIT sheet->moltenVKPicker()->activated(2);
    Q_EMIT sheet->stackPicker()->activated(1); // DXMT: the row hides
    EXPECT_FALSE(sheet->moltenVKPicker()->isVisibleTo(sheet.get()));
    Q_EMIT sheet->stackPicker()->activated(3);
    EXPECT_EQ(sheet->moltenVKPicker()->currentIndex(), 2);
    EXPECT_EQ(sheet->model().selectedMoltenVKSource(), MoltenVKSelection::Source::installed);

    // A disabled stack that still arrives (an old choice, a script) runs nothing.
    Q_EMIT sheet->stackPicker()->activated(4);
    // Sending the signal by hand gets past the disabled item, which a click in the picker could
    // not do.
    EXPECT_FALSE(sheet->runButton()->isEnabled());
    // Calls the model directly, past the disabled button, to show that the model refuses by
    // itself. drain() then gives a wrongly queued start the chance to be counted.
    sheet->model().run();
    drain();
    EXPECT_EQ(runner->calls, 0);
}

TEST_F(SheetFixture, KeyboardReturnRunsNothingCtrlReturnRunsEscapeClosesAndTheCommandRunsOn) {
    auto sheet = readySheet();
    sheet->activateWindow();
    sheet->executableField()->setFocus();
    // Plain Return in the field must neither start the command nor close the sheet.
    QTest::keyClick(sheet->executableField(), Qt::Key_Return);
    drain();
    EXPECT_EQ(runner->calls, 0);
    EXPECT_TRUE(sheet->isVisible());

    QTest::keyClick(sheet->executableField(), Qt::Key_Return, Qt::ControlModifier);
    drain();
    EXPECT_EQ(runner->calls, 1);
    // The fake program has not exited, so the sheet stays in its running state and Run stays off
    // until onExit is called.
    EXPECT_EQ(sheet->runButton()->accessibleName(), QString::fromUtf8("Running\u2026"));
    EXPECT_FALSE(sheet->runButton()->isEnabled());
    // While Run is disabled Ctrl+Return starts nothing more.
    QTest::keyClick(sheet->executableField(), Qt::Key_Return, Qt::ControlModifier);
    drain();
    EXPECT_EQ(runner->calls, 1);

    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // The closed sheet's model ignores the command's later output; nothing fails.
    sheet.reset();
    // The handlers live in the runner script, which the fixture holds, so they can still be
    // called. Anything they queue for the GUI runs in the drain() below, when the sheet and its
    // model are already destroyed.
    runner->onLine("after close");
    runner->onExit(0);
    EXPECT_NO_FATAL_FAILURE(drain());
}

TEST_F(SheetFixture, TabWalksTheControlsInReadingOrder) {
    auto sheet = readySheet();
    QApplication::processEvents();
    sheet->bottlePicker()->setFocus();
    std::vector<QString> walk;
    QWidget* at = sheet->bottlePicker();
    // Twelve steps bound the walk should the chain never come back to the picker. Eleven named
    // controls are expected, which leaves room for one stop without a name.
    for (int i = 0; i < 12; ++i) {
        walk.push_back(at->accessibleName());
        at = at->nextInFocusChain();
        // The focus chain holds hidden, disabled and click-only widgets too, which Tab would skip.
        // The policy is a set of bits: StrongFocus is 11 and contains TabFocus, 1; ClickFocus is 2
        // and does not.
        while (at && (!at->isVisibleTo(sheet.get()) || !(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled())) {
            at = at->nextInFocusChain();
        }
        if (!at || at == sheet->bottlePicker()) break;
    }
    const std::vector<QString> expected{
        QStringLiteral("Environment"),
        QStringLiteral("Executable"),
        QString::fromUtf8("Choose\u2026"),
        QString::fromUtf8("Local managed runtime \u00b7 Wine"),
        QStringLiteral("Graphics stack"),
        QStringLiteral("Add argument"),
        QStringLiteral("Add variable"),
        QStringLiteral("Logs"),
        QStringLiteral("Create log"),
        QStringLiteral("Close"),
        QStringLiteral("Run"),
    };
    std::vector<QString> named;
    // Stops without an accessible name are left out, so the comparison covers the order of the
    // named controls only.
    for (const auto& name : walk) {
        if (!name.isEmpty()) named.push_back(name);
    }
    EXPECT_EQ(named, expected);
}

// A paste longer than Windows takes on a command line is cut at that length and the row says so;
// the sheet does the paste's work once, not once a character.
TEST_F(SheetFixture, AnArgumentPastedPastTheCommandLineLimitIsCutAndSaid) {
    auto sheet = readySheet();
    auto* add = qobject_cast<QAbstractButton*>(shown(sheet.get(), QStringLiteral("Add argument")));
    ASSERT_TRUE(add);
    add->click();
    drain();
    auto* field = qobject_cast<QLineEdit*>(shown(sheet.get(), QStringLiteral("Argument")));
    ASSERT_TRUE(field);
    field->setFocus();
    // Well past the limit: against the 32,767 characters the message names, 7,233 of these 40,000
    // are dropped.
    QApplication::clipboard()->setText(QString(40'000, QChar(u'y')));
    // Sends the platform's paste shortcut, so the text takes the field's real paste path;
    // setText() would go round it.
    QTest::keySequence(field, QKeySequence::Paste);
    drain();
    QApplication::processEvents();
    EXPECT_EQ(field->text().size(), CustomCommandSheet::argumentLimit);
    auto* said = shown(sheet.get(), QStringLiteral("Argument too long"));
    ASSERT_TRUE(said) << "the cut is not said";
    EXPECT_EQ(qobject_cast<QLabel*>(said)->text(),
              QStringLiteral("An argument holds at most 32,767 characters; the rest was not pasted."));
    // The model must hold the cut text as well, since the command is built from the model and not
    // from the field.
    EXPECT_EQ(sheet->model().arguments().front().value.size(), CustomCommandSheet::argumentLimit);
    // Shortened, the row no longer says it.
    field->setText(QStringLiteral("--short"));
    // As with the executable field, setText() alone does not count as a user's edit, so the signal
    // is sent to make the sheet look at the length again.
    Q_EMIT field->textEdited(field->text());
    drain();
    EXPECT_EQ(shown(sheet.get(), QStringLiteral("Argument too long")), nullptr);
}

// Each row keeps its own issue line when rows are added: the lines of the rows the sheet just
// replaced are deleted later, and none of them is shown in a row's place.
TEST_F(SheetFixture, EachEnvironmentRowShowsItsOwnIssueAfterRowsAreAdded) {
    auto sheet = readySheet();
    // Names are compared without regard to letter case, so these two clash and both rows get the
    // issue.
    for (const char* name : {"Foo", "foo"}) {
        sheet->model().addEnvironmentRow();
        sheet->model().setEnvironmentName(sheet->model().environmentRows().back().id, QString::fromUtf8(name));
    }
    // Carries out the pending deleteLater() calls now rather than waiting for an event loop. What
    // findChildren() returns after this belongs to the rows in use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int shown = 0;
    for (const QLabel* label : sheet->findChildren<QLabel*>())
        if (label->isVisibleTo(sheet.get()) && label->text() == QStringLiteral("Variable names must be unique.")) ++shown;
    // One line for each of the two rows: one would mean a row lost its issue, three that a
    // replaced row's line still shows.
    EXPECT_EQ(shown, 2);
}

TEST_F(SheetFixture, RunStatesShowTheirStatusLogNoteAndLogsMenu) {
    auto sheet = readySheet();
    // Without a log file the model knows of no log at the end, which the check of the logs menu
    // relies on.
    sheet->model().setCreateLog(false);
    // The click only queues the start. Until drain() the sheet must show the starting state, with
    // the log box present but holding just its placeholder.
    QTest::mouseClick(sheet->runButton(), Qt::LeftButton);
    EXPECT_TRUE(shown(sheet.get(), QString::fromUtf8("Starting Wine off the UI thread\u2026")));
    EXPECT_EQ(sheet->runButton()->accessibleName(), QString::fromUtf8("Starting\u2026"));
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("In progress")));
    auto* log = static_cast<MiniLogView*>(shown(sheet.get(), QStringLiteral("Output")));
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->showsPlaceholder());
    drain();
    for (int i = 1; i <= 12; ++i) runner->onLine("line " + std::to_string(i));
    drain();
    EXPECT_EQ(log->shownLines().size(), 8);
    EXPECT_EQ(log->shownLines().back(), QStringLiteral("line 12"));
    runner->onExit(3);
    drain();
    // A code other than 0 is still reported as an exit, with the warning symbol and the output
    // kept; only a refused start counts as a failure.
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Direct Wine launcher exited with code 3")));
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("exclamationmark.triangle.fill")));
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Output")));
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Status follows the Wine launcher. Child processes may continue after it exits.")));

    // A run without output drops the log box; a refusal shows the runner's words.
    runner->duringStart = [](const CustomCommandSpec&) { throw CustomCommandError::protectedEnvironmentKey("WINEPREFIX"); };
    // Starts again on the same sheet. The fake runner throws while starting and sends no line, so
    // the first run's output must not linger in the box.
    QTest::mouseClick(sheet->runButton(), Qt::LeftButton);
    drain();
    EXPECT_TRUE(shown(sheet.get(), QStringLiteral("Command could not be started")));
    EXPECT_TRUE(shown(sheet.get(), *sheet->model().errorMessage()));
    EXPECT_FALSE(shown(sheet.get(), QStringLiteral("Output")));

    // The logs menu offers the reveal only once a log is known.
    auto* menu = sheet->logsMenuButton()->menu();
    // Sent by hand so that the menu brings its entries up to date as if it were opening, without a
    // popup taking over the test. The reveal entry stays in the menu but hidden, hence two
    // actions.
    Q_EMIT menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Open logs folder"));
    EXPECT_FALSE(menu->actions()[1]->isVisible());
}

// At its smallest the sheet's cards scroll under one bar that reads in every appearance.
TEST_F(SheetFixture, TheCardsScrollUnderOneReadableBar) {
    for (const auto& [appearance, palette] : test::appearances()) {
        // Made in the appearance, as the sheet takes its canvas when it is made.
        QApplication::setPalette(palette);
        // readySheet() lays out the same bottle, runtime and program each time, so every
        // appearance begins with an empty support folder.
        for (const auto& entry : fs::directory_iterator(support.path())) fs::remove_all(entry.path());
        auto sheet = readySheet();
        // The smallest size is where the cards no longer fit and the bar is needed.
        sheet->resize(CustomCommandSheet::minimumWidth, CustomCommandSheet::minimumHeight);
        QApplication::processEvents();
        auto* area = sheet->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        test::expectReadableScrollBar(*area, appearance.toStdString());
    }
    // The palette belongs to the whole application, so later tests would otherwise run in the last
    // appearance.
    QApplication::setPalette(test::systemPalette());
}

// The sheet in each state, light, dark and the desktop's own, at its default and smallest size.
// The pictures go to <build>/screenshots for a person to look at; the test checks names.
TEST_F(SheetFixture, Screenshots) {
    // One state to picture: the name goes into the file name and the trace, the expected text
    // proves the state was reached, and make builds it. It is a function because the sheet must be
    // made after the palette is set and the folder emptied.
    struct Shot {
        const char* name;
        QString expected;
        std::function<std::unique_ptr<CustomCommandSheet>()> make;
    };
    auto boundSheet = [this]() { return readySheet(); };
    // The order counts: from the eighth entry on, the pictures are taken scrolled to the end. A
    // new state belongs on the side that fits what it has to show.
    const std::vector<Shot> shots{
        {"discovering", QString::fromUtf8("Finding environments\u2026"), [this] { return makeSheet(); }},
        {"no-bottle", QStringLiteral("No initialized environments found"),
         [this] {
             auto sheet = makeSheet();
             drain();
             return sheet;
         }},
        {"no-runtime", QStringLiteral("No executable Wine runtime was found on this Mac."),
         [this] {
             makeBottle("Main");
             auto sheet = makeSheet();
             drain();
             return sheet;
         }},
        {"unbound", QStringLiteral("Bottle has no runtime binding"),
         [this] {
             candidates = {scriptRuntime(support / "Runtime/wine-9/bin")};
             makeBottle("Main");
             auto sheet = makeSheet();
             drain();
             return sheet;
         }},
        {"unreadable", QStringLiteral("Bottle runtime binding is unreadable"),
         [this] {
             candidates = {scriptRuntime(support / "Runtime/wine-9/bin")};
             // The file is there but names no runtime, which is told apart from a bottle that has
             // no such file.
             writeFile(makeBottle("Main") / "kestrelwick.json", "{}");
             auto sheet = makeSheet();
             drain();
             return sheet;
         }},
        {"bound", QStringLiteral("Bottle runtime binding"), boundSheet},
        {"form-issue", QStringLiteral("Executable must end in .exe."),
         [this] {
             auto sheet = readySheet();
             sheet->model().setExecutablePath(QStringLiteral("/tmp/readme.txt"));
             drain();
             return sheet;
         }},
        {"environment-issue", QStringLiteral("Variable names must be unique."),
         [this] {
             auto sheet = readySheet();
             for (const char* name : {"Foo", "foo"}) {
                 sheet->model().addEnvironmentRow();
                 sheet->model().setEnvironmentName(sheet->model().environmentRows().back().id, QString::fromUtf8(name));
             }
             return sheet;
         }},
        {"starting", QString::fromUtf8("Starting Wine off the UI thread\u2026"),
         [this] {
             auto sheet = readySheet();
             // Left undrained on purpose: draining would carry the sheet on to the running state.
             // The queued start runs only after the sheet is gone, in the loop's last drain().
             sheet->model().run();
             return sheet;
         }},
        {"running", QStringLiteral("Direct Wine launcher is running"),
         [this] {
             auto sheet = readySheet();
             sheet->model().run();
             drain();
             for (int i = 1; i <= 10; ++i) runner->onLine("Output line " + std::to_string(i));
             drain();
             return sheet;
         }},
        {"exited-0", QStringLiteral("Direct Wine launcher exited with code 0"),
         [this] {
             auto sheet = readySheet();
             sheet->model().run();
             drain();
             runner->onLine("done");
             runner->onExit(0);
             drain();
             return sheet;
         }},
        {"exited-3", QStringLiteral("Direct Wine launcher exited with code 3"),
         [this] {
             auto sheet = readySheet();
             sheet->model().run();
             drain();
             runner->onExit(3);
             drain();
             return sheet;
         }},
        {"failed", QStringLiteral("Command could not be started"),
         [this] {
             auto sheet = readySheet();
             runner->duringStart = [](const CustomCommandSpec&) {
                 throw CustomCommandError::protectedEnvironmentKey("WINEPREFIX");
             };
             sheet->model().run();
             drain();
             // The runner script outlives this sheet, so the throwing hook is removed, but only
             // after drain(): the refusal happens there, and without the hook the start would
             // succeed.
             runner->duringStart = nullptr;
             return sheet;
         }},
    };
    for (const auto& [appearance, palette] : test::appearances()) {
        QApplication::setPalette(palette);
        for (const auto& shot : shots) {
            SCOPED_TRACE(std::string(shot.name) + " " + appearance.toStdString());
            // Every state starts from an empty support folder.
            for (const auto& entry : fs::directory_iterator(support.path())) fs::remove_all(entry.path());
            *runner = RunnerScript{};
            // The fixture lives through the whole loop. A runtime left by an earlier state would
            // otherwise turn up in "no-runtime" when the next appearance begins.
            candidates.clear();
            auto sheet = shot.make();
            EXPECT_TRUE(shown(sheet.get(), shot.expected));
            sheet->resize(CustomCommandSheet::defaultWidth, CustomCommandSheet::defaultHeight);
            // The place in the list decides the scroll: 0 to 6, up to "form-issue", show the top
            // cards; 7 to 12, from "environment-issue", concern the environment rows and the run
            // status at the bottom.
            const bool atEnd = &shot - shots.data() >= 7;
            saveShot(sheet.get(), QString::fromUtf8(shot.name) + "-" + appearance, atEnd);
            sheet->resize(CustomCommandSheet::minimumWidth, CustomCommandSheet::minimumHeight);
            // A window does not shrink below what its layout needs, so the exact size shows that
            // this state's contents fit the declared minimum.
            EXPECT_EQ(sheet->size(), QSize(CustomCommandSheet::minimumWidth, CustomCommandSheet::minimumHeight));
            saveShot(sheet.get(), QString::fromUtf8(shot.name) + "-" + appearance + "-minimum", atEnd);
            sheet.reset();
            // Some states leave work queued, "discovering" and "starting" among them. It is run
            // off here, with the sheet already gone, so that it cannot spill into the next state.
            drain();
        }
    }
    QApplication::setPalette(test::systemPalette());
}

}  // namespace
}  // namespace kw::app
