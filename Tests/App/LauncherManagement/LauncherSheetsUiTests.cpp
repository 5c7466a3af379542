/*
 * Drives the launcher sheets and the detail view through their own widgets, over a real
 * LauncherModel whose services are recording fakes. A test publishes library, sheet and operation
 * state in the model first, then builds the screen, presses keys or buttons, and reads back widget
 * state, the model's sheet flags and what the fake recorded. The executors are manual, so work
 * that a press hands to them stays pending until settle() runs; checks made before that call look
 * at the state in between. Small fixture subclasses build a shown screen with its record already
 * in the library, and the settings one also swaps in a recording graphics editor and a counted
 * graphics check.
 */
#include "App/LauncherManagement/LauncherScreenFixture.hpp"
#include "App/ShownText.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/AddLauncherSheet.hpp"
#include "LauncherManagement/ExecutableSheet.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherDetailView.hpp"
#include "LauncherManagement/LauncherSettingsSheet.hpp"
#include "LauncherManagement/SelectableValue.hpp"

#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

using Sheets = LauncherScreenFixture;

// --- Add custom launcher ---

TEST_F(Sheets, AddSheetAcceptsNamesByTheirTrimmedTextAndVisibleLength) {
    // The expected name in sent is read only for rows with enabled set, so the refused rows leave
    // it empty.
    struct Case {
        const char* name;
        QString typed;
        bool enabled;
        std::string sent;
    };
    // Exactly at the limit: 80 characters are accepted.
    const QString eighty(80, QLatin1Char('x'));
    // "e" with a combining acute accent is one character as a person counts it.
    const QString accented = QString(79, QLatin1Char('y')) + QStringLiteral("e\u0301");
    // Blankness and the name sent go by the trimmed text, but the length goes by the text as
    // typed: 78 letters and 3 spaces make 81 and are refused, though trimming would leave 78. The
    // accented name holds 79 letters plus two code points, 81 code units in all, and passes
    // because it is 80 graphemes. U+2028 counts as blank like the spaces around it.
    const std::vector<Case> cases{
        {"empty", QString(), false, ""},
        {"spaces and line breaks", QStringLiteral("  \n\t \u2028 "), false, ""},
        {"spaced", QStringLiteral("  My launcher  "), true, "My launcher"},
        {"80 characters", eighty, true, eighty.toStdString()},
        {"80 graphemes, one of two code points", accented, true, accented.toStdString()},
        {"81 with trailing spaces", QString(78, QLatin1Char('z')) + QStringLiteral("   "), false, ""},
        {"markup", QStringLiteral("<img src=x>"), true, "<img src=x>"},
    };
    appState(true);
    library({}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake and the model live through the whole loop, so the call record is emptied to
        // make the count and front() below speak of this case alone.
        services->calls.clear();
        // A successful add lowers showAdd, so it is raised again for each case; otherwise the
        // check that the model closed the sheet could pass on the previous case's result.
        model().editSheets([](LauncherSheets& sheets) { sheets.showAdd = true; });
        AddLauncherSheet sheet(model());
        sheet.show();
        sheet.nameField()->setText(c.typed);
        // Read straight after setText, so the button has to follow the field without any executor
        // running.
        EXPECT_EQ(sheet.addButton()->isEnabled(), c.enabled);
        // Return in the name field presses "Add launcher" once, and only when it is enabled.
        QTest::keyClick(sheet.nameField(), Qt::Key_Return);
        // The add is carried out by the manual executors, so the fake has nothing dependable to
        // show until they are drained.
        settle();
        // rfind with position 0 can match only at the start, which makes it a prefix test;
        // counting by prefix keeps other service calls out of the number.
        const auto adds = std::count_if(services->calls.begin(), services->calls.end(),
                                        [](const std::string& call) { return call.rfind("add:", 0) == 0; });
        EXPECT_EQ(adds, c.enabled ? 1 : 0);
        // A refused name may leave the record empty, and front() on an empty vector is undefined,
        // so these checks are kept to the accepted cases. Using front() also demands that the add
        // comes before any other call.
        if (c.enabled) {
            EXPECT_EQ(services->calls.front(), "add:" + c.sent);
            EXPECT_FALSE(model().sheets().showAdd) << "the model closes it";
            EXPECT_TRUE(model().sheets().createdFromSheet);
        }
    }
}

// Two errors in a row: one already in the model when the sheet is built, and one produced by the
// sheet's own attempt, which must replace the first in the same label.
TEST_F(Sheets, AddSheetShowsTheModelsErrorAndCancelClosesIt) {
    appState(true);
    library({}, {});
    // The tags are there to show that the message is displayed literally: the label must show all
    // the characters and yield no markup elements.
    model().setError(std::string("<b>Halvorn</b> is completing another operation."));
    model().editSheets([](LauncherSheets& sheets) { sheets.showAdd = true; });
    AddLauncherSheet sheet(model());
    sheet.show();
    ASSERT_NE(sheet.errorLabel(), nullptr) << "an earlier error shows at once";
    EXPECT_EQ(shownLabel(*sheet.errorLabel()).characters, QStringLiteral("<b>Halvorn</b> is completing another operation."));
    EXPECT_TRUE(shownLabel(*sheet.errorLabel()).elements.empty());
    // The token is resolved against the label itself, so the expected colour is the one that
    // applies to that widget.
    EXPECT_EQ(sheet.errorLabel()->textColor(), DS::bad.resolved(sheet.errorLabel()));
    // An entry in failures under "add" makes the fake's add fail with this text, which must then
    // reach the label unchanged.
    services->failures["add"] = "The launcher library could not be locked.";
    sheet.nameField()->setText(QStringLiteral("Mine"));
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(model().sheets().showAdd) << "a failure leaves it open";
    EXPECT_EQ(sheet.errorLabel()->text(), QStringLiteral("The launcher library could not be locked."));
    // Cancel lowers the flag within the click; there is no settle() before the check.
    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(model().sheets().showAdd);
}

// --- Choose executable ---

class ExecutableSheetTest : public LauncherScreenFixture {
protected:
    // Builds the sheet for one installed record. The candidates are not a constructor argument but
    // reach the sheet through the model, so they are published before it is made. Passing nullopt
    // as the executable gives a record with no choice yet, for which the sheet preselects the
    // first candidate.
    std::unique_ptr<ExecutableSheet> sheet(std::vector<std::string> candidates, std::optional<std::string> executable) {
        appState(true);
        LauncherEntry edited = entry(idA, "Battle.net", LauncherKind::battlenet);
        edited.executable = std::move(executable);
        library({edited}, {idA});
        model().editSheets([&](LauncherSheets& sheets) {
            sheets.candidates = candidates;
            sheets.editingEntry = edited;
            sheets.showExecutable = true;
        });
        auto made = std::make_unique<ExecutableSheet>(model(), edited);
        made->show();
        return made;
    }
};

// A search is a plain substring match over the whole relative path, ignoring case and without
// trimming the search text.
TEST_F(ExecutableSheetTest, SearchKeepsPathsThroughAFolderInAnyCaseAndALoneSpaceIsASearch) {
    // The first two paths spell the folder with different capitals and both contain the space of
    // "Program Files"; the last two contain no space at all.
    const std::vector<std::string> paths{"Program Files/Battle.net/Battle.net Launcher.exe",
                                         "Program Files/battle.net/Agent/Agent.exe", "Games/Setup.exe", "tool.exe"};
    auto shown = sheet(paths, std::nullopt);
    struct Case {
        QString search;
        QStringList rows;
    };
    // An empty search keeps all four paths in their given order. A single space keeps the two
    // under "Program Files", where a trimmed search would have kept all four. "games/" shows that
    // the separator takes part in the match.
    const std::vector<Case> cases{
        {QString(), {QString::fromStdString(paths[0]), QString::fromStdString(paths[1]), QString::fromStdString(paths[2]),
                     QStringLiteral("tool.exe")}},
        {QStringLiteral("BATTLE.NET"), {QString::fromStdString(paths[0]), QString::fromStdString(paths[1])}},
        {QStringLiteral(" "), {QString::fromStdString(paths[0]), QString::fromStdString(paths[1])}},
        {QStringLiteral("games/"), {QStringLiteral("Games/Setup.exe")}},
        {QStringLiteral("nothing"), {}},
    };
    // The cases run on one sheet, each replacing the previous search. The row without matches has
    // to stay last, because the checks after the loop read the empty state it leaves behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        shown->searchField()->setText(c.search);
        EXPECT_EQ(shown->shownCandidates(), c.rows);
        // The view's own model must agree with shownCandidates(), so the filter is checked on what
        // the list really displays.
        EXPECT_EQ(shown->list()->model()->rowCount(), c.rows.size());
    }
    // No match: the empty state says so and "Use executable" is off though the first path stays chosen.
    EXPECT_EQ(shown->selection(), std::optional<QString>(QString::fromStdString(paths[0])));
    EXPECT_EQ(shown->emptyTitle(), QStringLiteral("No matching files"));
    EXPECT_EQ(shown->emptyHint(), QStringLiteral("Try another name."));
    // The choice alone is not enough for the button: the chosen path must also be among the rows
    // shown.
    EXPECT_FALSE(shown->useButton()->isEnabled());
    // Clearing the search enables the button again without a new pick, because filtering never
    // dropped the selection.
    shown->searchField()->clear();
    EXPECT_TRUE(shown->useButton()->isEnabled());
    EXPECT_TRUE(shown->emptyTitle().isEmpty());
    // A row's tooltip and accessible name are the whole path, as typed.
    const QModelIndex first = shown->list()->model()->index(0, 0);
    EXPECT_EQ(first.data(Qt::AccessibleTextRole).toString(), QString::fromStdString(paths[0]));
    // The tooltip is compared by the characters it would show, the accessible text by its raw
    // value.
    EXPECT_EQ(shownToolTip(first.data(Qt::ToolTipRole).toString()).characters, QString::fromStdString(paths[0]));
}

// Having no candidates at all is worded differently from a search without matches: the hint points
// to the installer instead of to another name.
TEST_F(ExecutableSheetTest, EmptyListAndAPreselectionOutsideTheList) {
    auto none = sheet({}, std::nullopt);
    EXPECT_EQ(none->emptyTitle(), QStringLiteral("No executables found"));
    EXPECT_EQ(none->emptyHint(), QStringLiteral("Finish the installer, then open this list again."));
    EXPECT_FALSE(none->useButton()->isEnabled());
    // The next sheet() call rewrites the candidates, the edited record and the flag in the shared
    // model, so the first sheet is destroyed before that.
    none.reset();

    // The record names a file that is not among the candidates. It stays the selection instead of
    // falling back to the first row, but cannot be confirmed.
    auto outside = sheet({"a/one.exe", "b/two.exe"}, std::string("gone/old.exe"));
    EXPECT_EQ(outside->selection(), std::optional<QString>(QStringLiteral("gone/old.exe")));
    EXPECT_FALSE(outside->useButton()->isEnabled()) << "until a listed file is picked";
    // Picking a listed file meets the button's condition, and the ASSERT stops the test here if it
    // does not, since Return below depends on it.
    outside->select(QStringLiteral("b/two.exe"));
    ASSERT_TRUE(outside->useButton()->isEnabled());
    // Return presses "Use executable": the edited copy goes to the model's save.
    QTest::keyClick(outside->searchField(), Qt::Key_Return);
    settle();
    // Exactly one update: Return in the search field must not trigger the save twice.
    ASSERT_EQ(services->updated.size(), 1u);
    EXPECT_EQ(services->updated.front().executable, std::optional<std::string>("b/two.exe"));
    EXPECT_FALSE(model().sheets().showExecutable);
}

// With a listed executable in the record, the preselection is that file and not the first row,
// both in selection() and in the list's current index.
TEST_F(ExecutableSheetTest, TheRecordsExecutableIsPreselectedAndCancelWritesBack) {
    auto shown = sheet({"a/one.exe", "b/two.exe"}, std::string("b/two.exe"));
    EXPECT_EQ(shown->selection(), std::optional<QString>(QStringLiteral("b/two.exe")));
    EXPECT_EQ(shown->list()->currentIndex().data().toString(), QStringLiteral("b/two.exe"));
    QTest::keyClick(shown.get(), Qt::Key_Escape);
    EXPECT_FALSE(shown->isVisible());
    QTest::mouseClick(shown->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(model().sheets().showExecutable);
}

// --- Launcher settings ---

// A graphics editor that records what the sheet tells it.
class RecordingGraphicsEditor : public LauncherClientGraphicsEditorView {
public:
    using LauncherClientGraphicsEditorView::LauncherClientGraphicsEditorView;
    // The overrides only store what they are given, so a test can read the last value the sheet
    // pushed. The opposite direction goes through the inherited onSelection and onRefresh
    // callbacks, which the tests call as if the user had used the editor.
    void setSelection(std::optional<GraphicsStack> value) override { selection = value; }
    void setAutomaticStack(GraphicsStack stack) override { automatic = stack; }
    void setSupport(const std::optional<LauncherGraphicsSettings::Snapshot>& value) override { support = value; }
    void setChecking(bool value) override { checking = value; }
    std::optional<GraphicsStack> selection;
    // Starts at a stack other than the one the epic test expects, so finding DXMT there proves
    // that the sheet set it.
    GraphicsStack automatic = GraphicsStack::softwareCEF;
    // Empty until the sheet passes on the answer of a graphics check.
    std::optional<LauncherGraphicsSettings::Snapshot> support;
    bool checking = false;
};

// Supplies the settings sheet with its two replaceable parts, the graphics editor and the support
// check, and keeps what they see for the tests to read.
class SettingsSheetTest : public LauncherScreenFixture {
protected:
    // Publishes the record as installed and idle, since library() also empties the running set,
    // then builds and shows the sheet. The first graphics check is still pending on return, so a
    // test calls settle() before it expects an answer.
    std::unique_ptr<LauncherSettingsSheet> sheet(LauncherEntry edited) {
        appState(true);
        library({edited}, {edited.id});
        model().editSheets([&](LauncherSheets& sheets) {
            sheets.editingEntry = edited;
            sheets.showSettings = true;
        });
        LauncherSettingsParts parts;
        // The editor is created under the parent the sheet provides. The fixture's pointer owns
        // nothing and refers to the newest sheet's editor, so it must not be used once that sheet
        // is gone.
        parts.graphicsEditor = [this](QWidget* parent) {
            editor = new RecordingGraphicsEditor(parent);
            return editor;
        };
        // Stands in for the real support check: it counts the calls and notes the name it was
        // given, which shows whether a check used the stored record or the edited form. In its
        // options a reason text marks a stack as unavailable and nullopt marks it as usable, so
        // DXMT blocks saving while WineD3D does not.
        parts.snapshot = [this](const LauncherEntry& checked) {
            ++checks;
            checkedNames.push_back(checked.name);
            LauncherGraphicsSettings::Snapshot answer;
            answer.automaticStack = LauncherGraphicsSettings::automaticStack(checked);
            answer.options = {{GraphicsStack::wineD3D, std::nullopt}, {GraphicsStack::dxmt, std::string("DXMT is not installed.")}};
            return answer;
        };
        auto made = std::make_unique<LauncherSettingsSheet>(model(), edited, parts);
        made->show();
        return made;
    }
    RecordingGraphicsEditor* editor = nullptr;
    int checks = 0;
    std::vector<std::string> checkedNames;
};

// Each row starts from a sheet that could be saved and changes one thing, so a row that turns Save
// off does so through that condition alone.
TEST_F(SettingsSheetTest, EachSaveConditionAloneKeepsSaveOff) {
    const LauncherEntry base = entry(idA, "Ubisoft Connect", LauncherKind::ubisoft);
    struct Case {
        const char* name;
        std::function<void(LauncherSettingsSheet&)> arrange;
        bool enabled;
    };
    // The first row is the baseline. The name rows sit on both sides of the limit, with 80 letters
    // allowed and 81 refused, and three spaces count as no name. The lambdas capture the fixture,
    // so editor means the sheet built for the current row.
    const std::vector<Case> cases{
        {"all well", [](LauncherSettingsSheet&) {}, true},
        {"busy", [this](LauncherSettingsSheet&) { operation([](LauncherOperation& op) { op.busy = true; }); }, false},
        {"running", [this](LauncherSettingsSheet&) {
             // Replaces the whole running set with this record; the next sheet() call empties it
             // again through library().
             model().editLibraryForTesting([](LauncherLibrary& library) { library.running = {idA}; });
         }, false},
        {"checking", [](LauncherSettingsSheet& s) { s.recheckGraphics(); }, false},
        {"a blank name", [](LauncherSettingsSheet& s) { s.nameField()->setText(QStringLiteral("   ")); }, false},
        {"81 characters", [](LauncherSettingsSheet& s) { s.nameField()->setText(QString(81, QLatin1Char('n'))); }, false},
        {"80 characters", [](LauncherSettingsSheet& s) { s.nameField()->setText(QString(80, QLatin1Char('n'))); }, true},
        {"an unavailable override", [this](LauncherSettingsSheet&) { editor->onSelection(GraphicsStack::dxmt); }, false},
        {"an offered override", [this](LauncherSettingsSheet&) { editor->onSelection(GraphicsStack::wineD3D); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model outlives the sheets in this loop, so a busy flag from an earlier row would
        // otherwise carry over and keep Save off in the later ones.
        operation([](LauncherOperation& op) { op = LauncherOperation{}; });
        auto shown = sheet(base);
        // Building the sheet requests the check, but the answer waits on the manual executors, so
        // this is the state before any support is known.
        EXPECT_FALSE(shown->saveButton()->isEnabled()) << "off until the first check answers";
        EXPECT_TRUE(editor->checking);
        settle();
        EXPECT_FALSE(editor->checking);
        EXPECT_TRUE(editor->support.has_value());
        // No settle() follows the arrangement: in the "checking" row it would let the repeated
        // check finish and Save would come on again.
        c.arrange(*shown);
        EXPECT_EQ(shown->saveButton()->isEnabled(), c.enabled);
        EXPECT_EQ(shown->canSave(), c.enabled);
    }
    // Back to Automatic from an unavailable stack enables it again.
    auto shown = sheet(base);
    settle();
    editor->onSelection(GraphicsStack::dxmt);
    EXPECT_FALSE(shown->saveButton()->isEnabled());
    // nullopt stands for Automatic, which needs no entry among the offered options.
    editor->onSelection(std::nullopt);
    EXPECT_TRUE(shown->saveButton()->isEnabled());
}

TEST_F(SettingsSheetTest, ArgumentsSplitAtEveryLineBreakAndAreKeptAsTyped) {
    // Four lines go in and three arguments come out: the blank line is dropped, while the spaces
    // around "-padded" and inside "--mode fast" are kept, so one line is one argument whatever it
    // contains.
    EXPECT_EQ(launchArgumentsFromText(QStringLiteral("-silent\n\n  -padded  \n--mode fast")),
              (std::vector<std::string>{"-silent", "  -padded  ", "--mode fast"}));
    // Windows line ends must leave no carriage return on an argument, and the blank line at the
    // end adds none.
    EXPECT_EQ(launchArgumentsFromText(QStringLiteral("-a\r\n-b\r\n\r\n")), (std::vector<std::string>{"-a", "-b"}));
    // Text can also carry the Unicode line and paragraph separators, vertical tab, form feed and
    // next line; each of them ends an argument here.
    EXPECT_EQ(launchArgumentsFromText(QStringLiteral("-a\u2028-b\u2029-c\u000b-d\u000c-e\u0085-f")),
              (std::vector<std::string>{"-a", "-b", "-c", "-d", "-e", "-f"}));

    LauncherEntry edited = entry(idA, "GOG GALAXY", LauncherKind::gog);
    // The second argument contains a space, so joining and splitting by line has to bring it back
    // as one.
    edited.arguments = {"-one", "two words"};
    auto shown = sheet(edited);
    settle();
    // The taller of two heights: 620 with the arguments group, against 485 for the epic kind that
    // has none.
    EXPECT_EQ(shown->height(), 620);
    ASSERT_NE(shown->argumentsEditor(), nullptr);
    EXPECT_EQ(shown->argumentsEditor()->accessibleName(), QStringLiteral("Launch arguments"));
    EXPECT_EQ(shown->argumentsEditor()->toPlainText(), QStringLiteral("-one\ntwo words"));
    // Return in the editor makes a new line, it does not save.
    shown->argumentsEditor()->setFocus();
    // The cursor goes to the end first, so the new line and the typed text become a third argument
    // and do not split an existing one.
    shown->argumentsEditor()->moveCursor(QTextCursor::End);
    QTest::keyClick(shown->argumentsEditor(), Qt::Key_Return);
    QTest::keyClicks(shown->argumentsEditor(), QStringLiteral("  -x  "));
    settle();
    // Checked after settle(), so a save started by Return would have been recorded by now.
    EXPECT_TRUE(services->updated.empty());
    // The surrounding spaces stay in the saved name, unlike in the add sheet, which sends the
    // trimmed text.
    shown->nameField()->setText(QStringLiteral(" GOG "));
    QTest::mouseClick(shown->saveButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(services->updated.size(), 1u);
    EXPECT_EQ(services->updated[0].name, " GOG ") << "sent as typed";
    EXPECT_EQ(services->updated[0].arguments, (std::vector<std::string>{"-one", "two words", "  -x  "}));
    EXPECT_FALSE(model().sheets().showSettings);
}

// Without an editor the arguments still go through the sheet and back to the model. The empty one
// is dropped on the way, so "-a", "" and "-b" are saved as "-a" and "-b".
TEST_F(SettingsSheetTest, EpicHasNoArgumentsGroupAndSavesWhatItLoaded) {
    LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    epic.arguments = {"-a", "", "-b"};
    auto shown = sheet(epic);
    settle();
    EXPECT_EQ(shown->height(), 485);
    EXPECT_EQ(shown->argumentsEditor(), nullptr);
    EXPECT_EQ(editor->automatic, GraphicsStack::dxmt);
    QTest::mouseClick(shown->saveButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(services->updated.size(), 1u);
    EXPECT_EQ(services->updated[0].arguments, (std::vector<std::string>{"-a", "-b"}));
}

// "Check again" twice: only the second answer counts, and it checks the record as edited.
TEST_F(SettingsSheetTest, CheckAgainTwiceKeepsOnlyTheNewestAnswerAndAPollNeverRewritesTheForm) {
    auto shown = sheet(entry(idA, "EA app", LauncherKind::ea));
    settle();
    // The check made on opening has already been counted, so the later count is compared with this
    // value.
    const int before = checks;
    shown->nameField()->setText(QStringLiteral("Renamed"));
    // Called twice without draining the executors, so the second request is made while the first
    // is still waiting.
    editor->onRefresh();
    const int first = shown->supportRevision();
    editor->onRefresh();
    // The revision rises by one with each request, even with another outstanding, which is what
    // tells the newest answer from an older one.
    EXPECT_EQ(shown->supportRevision(), first + 1);
    EXPECT_TRUE(shown->checkingGraphics());
    settle();
    // The superseded check still runs; it is its answer that no longer matters.
    EXPECT_EQ(checks, before + 2);
    EXPECT_FALSE(shown->checkingGraphics());
    // The check is given the name from the field, although nothing has been saved yet.
    EXPECT_EQ(checkedNames.back(), "Renamed");

    // A snapshot that renames the record while the user types leaves the field alone.
    QTest::keyClicks(shown->nameField(), QStringLiteral(" 2"));
    // refresh() reads these records from the fake, so the model's entry changes its name
    // underneath the open form.
    services->records = {entry(idA, "EA app (from disk)", LauncherKind::ea)};
    services->installedIDs = {idA};
    model().refresh();
    settle();
    // Confirms that the new name really arrived in the model; without this, an unchanged field
    // would prove nothing.
    EXPECT_EQ(model().library().entries.front().name, "EA app (from disk)");
    EXPECT_EQ(shown->nameField()->text(), QStringLiteral("Renamed 2"));
    // The header's subtitle follows the field, not the record.
    EXPECT_EQ(shown->header()->subtitleLabel()->text(), QStringLiteral("Renamed 2"));
}

// While an operation is busy the sheet cannot be dismissed in three ways: the disabled Cancel
// button, Escape and closing the window.
TEST_F(SettingsSheetTest, BusyRefusesEscapeTheWindowsCloseAndCancel) {
    auto shown = sheet(entry(idA, "Battle.net", LauncherKind::battlenet));
    settle();
    model().setError(std::string("<i>Stop this environment first.</i>"));
    ASSERT_TRUE(shown->errorLabel()->isVisibleTo(shown.get()));
    EXPECT_EQ(shownLabel(*shown->errorLabel()).characters, QStringLiteral("<i>Stop this environment first.</i>"));
    // The sheet reacts to the model's change at once, so the button is read without settle().
    operation([](LauncherOperation& op) { op.busy = true; });
    EXPECT_FALSE(shown->cancelButton()->isEnabled());
    QTest::keyClick(shown.get(), Qt::Key_Escape);
    EXPECT_TRUE(shown->isVisible());
    // close() sends the same close event as the window's own button, and the sheet has to refuse
    // it.
    shown->close();
    EXPECT_TRUE(shown->isVisible());
    // The same key works once the flag is cleared, which shows that busy alone was holding the
    // sheet open.
    operation([](LauncherOperation& op) { op.busy = false; });
    QTest::keyClick(shown.get(), Qt::Key_Escape);
    EXPECT_FALSE(shown->isVisible());
}

// --- The detail view ---

class DetailViewTest : public LauncherScreenFixture {
protected:
    // The fixed width of 492 matters to the test of long paths, which compares a value's width
    // with the view's and expects it to wrap.
    std::unique_ptr<LauncherDetail> detail(const LauncherEntry& shown) {
        auto made = std::make_unique<LauncherDetail>(model(), shown, LauncherBadgeMaker{});
        made->resize(492, 400);
        made->show();
        return made;
    }
};

// The state text depends on installed and running, while the button also depends on whether an
// operation is busy and whose it is.
TEST_F(DetailViewTest, StateTextAndPrimaryActionPerState) {
    struct Case {
        const char* name;
        LauncherKind kind;
        std::set<std::string> installed;
        std::set<std::string> running;
        std::function<void(LauncherOperation&)> op;
        QString state;
        QString primary;
        bool primaryEnabled;
        bool optionsEnabled;
    };
    const std::string a = idA;
    const auto idle = [](LauncherOperation&) {};
    // Busy under this record's own ID, as opposed to otherWork below, which is busy under a
    // different one.
    const auto ownWork = [a](LauncherOperation& op) {
        op.busy = true;
        op.operationID = a;
    };
    const auto otherWork = [](LauncherOperation& op) {
        op.busy = true;
        op.operationID = idB;
    };
    // Another record's operation turns Launch off but leaves Stop on, so a running launcher can
    // still be stopped. The record's own operation turns the button off and changes its text.
    // Options are off whenever the launcher runs or any operation is busy.
    const std::vector<Case> cases{
        {"not installed, vendor", LauncherKind::steam, {}, {}, idle, QStringLiteral("Not installed"),
         QStringLiteral("Download & install"), true, true},
        {"not installed, custom", LauncherKind::custom, {}, {}, idle, QStringLiteral("Not installed"), ellipsized("Choose installer"),
         true, true},
        {"installed", LauncherKind::gog, {a}, {}, idle, QStringLiteral("Installed"), QStringLiteral("Launch"), true, true},
        {"installed, another's operation", LauncherKind::gog, {a}, {}, otherWork, QStringLiteral("Installed"),
         QStringLiteral("Launch"), false, false},
        {"running", LauncherKind::gog, {a}, {a}, idle, QStringLiteral("Running"), ellipsized("Stop"), true, false},
        {"running, another's operation", LauncherKind::gog, {a}, {a}, otherWork, QStringLiteral("Running"), ellipsized("Stop"),
         true, false},
        {"running, its own operation", LauncherKind::gog, {a}, {a}, ownWork, QStringLiteral("Running"), ellipsized("Working"),
         false, false},
        {"downloading", LauncherKind::gog, {}, {}, [a](LauncherOperation& op) {
             op.busy = true;
             op.operationID = a;
             // With progress present the button reads "Downloading" instead of the "Working" of an
             // ordinary operation.
             op.downloadProgress = LauncherDownloadProgress{10, 100};
         }, QStringLiteral("Not installed"), ellipsized("Downloading"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appState(true);
        const LauncherEntry shown = entry(idA, "Mine", c.kind);
        library({shown}, c.installed, c.running);
        // Resets the operation before applying the row, because the model is shared by all rows
        // and the last one would otherwise leak in.
        operation([&](LauncherOperation& op) {
            op = LauncherOperation{};
            c.op(op);
        });
        auto view = detail(shown);
        EXPECT_EQ(view->stateLabel()->text(), c.state);
        EXPECT_EQ(view->primaryButton()->accessibleName(), c.primary);
        EXPECT_EQ(view->primaryButton()->isEnabled(), c.primaryEnabled);
        EXPECT_EQ(view->optionsButton()->isEnabled(), c.optionsEnabled);
        // Compares two booleans, so the object name must be present for the two install actions
        // and absent for the others.
        EXPECT_EQ(view->primaryButton()->objectName() == QStringLiteral("launcher-download-latest"),
                  c.primary == QStringLiteral("Download & install") || c.primary == ellipsized("Choose installer"));
    }
}

// Walks one view through its menu, the installer source line, the sheets its items open and the
// setup note; the custom kind serves as the contrast without a download address.
TEST_F(DetailViewTest, OptionsItemsPerKindAndTheInstallerNotes) {
    appState(true);
    const LauncherEntry custom = entry(idA, "Mine", LauncherKind::custom);
    const LauncherEntry epic = entry(idB, "Epic Games", LauncherKind::epic);
    library({custom, epic}, {});
    auto customView = detail(custom);
    // Compares the whole list, so the order and the position of the dividers are fixed along with
    // the texts.
    EXPECT_EQ(menuTexts(*customView->optionsMenu()),
              (QStringList{ellipsized("Choose installer"), ellipsized("Choose executable"), QStringLiteral("-"),
                           ellipsized("Settings"), ellipsized("Check environment"), QStringLiteral("Show files"),
                           QStringLiteral("-"), ellipsized("Uninstall launcher and games")}));
    EXPECT_EQ(customView->installerSourceLabel(), nullptr) << "no address, no line";
    auto epicView = detail(epic);
    // A kind with a download address gets this item in second place, where the custom menu has
    // "Choose executable".
    EXPECT_EQ(menuTexts(*epicView->optionsMenu())[1], ellipsized("Download latest installer"));
    ASSERT_NE(epicView->installerSourceLabel(), nullptr);
    EXPECT_TRUE(epicView->installerSourceLabel()->text().startsWith(QString::fromUtf8("Latest Windows installer \u00b7 ")));
    EXPECT_FALSE(epicView->installerSourceLabel()->text().endsWith(QStringLiteral("Publisher")));
    // Every vendor with an address names its host (or "Publisher"); the custom kind has none.
    for (LauncherKind kind : {LauncherKind::epic, LauncherKind::rockstar, LauncherKind::steam, LauncherKind::gog,
                              LauncherKind::ubisoft, LauncherKind::ea, LauncherKind::battlenet}) {
        EXPECT_TRUE(launcherInstallerSourceLine(kind).has_value()) << toString(kind);
    }
    EXPECT_FALSE(launcherInstallerSourceLine(LauncherKind::custom));
    // The download page's host first, else the installer's; "Publisher" for an address without one.
    EXPECT_EQ(launcherInstallerSourceLine(std::string("https://www.example.com/get"), std::string("https://cdn.example.net/i.exe")),
              QString::fromUtf8("Latest Windows installer \u00b7 www.example.com"));
    EXPECT_EQ(launcherInstallerSourceLine(std::nullopt, std::string("https://cdn.example.net/i.exe")),
              QString::fromUtf8("Latest Windows installer \u00b7 cdn.example.net"));
    EXPECT_EQ(launcherInstallerSourceLine(std::string("urn:publisher:page"), std::nullopt),
              QString::fromUtf8("Latest Windows installer \u00b7 Publisher"));

    // "Settings…" hands the record to the settings sheet; "Choose executable…" asks the model.
    menuItem(*epicView->optionsMenu(), ellipsized("Settings"))->trigger();
    // The settings flag is set within the trigger, whereas the executable list below comes from
    // the services and needs settle() first.
    EXPECT_TRUE(model().sheets().showSettings);
    EXPECT_EQ(model().sheets().editingEntry, std::optional<LauncherEntry>(epic));
    services->executables = {"EpicGamesLauncher.exe"};
    menuItem(*epicView->optionsMenu(), ellipsized("Choose executable"))->trigger();
    settle();
    EXPECT_TRUE(model().sheets().showExecutable);
    EXPECT_EQ(model().sheets().candidates, std::vector<std::string>{"EpicGamesLauncher.exe"});

    // "Check environment…" is off while any health check runs.
    model().editSheets([](LauncherSheets& sheets) { sheets.healthChecking = true; });
    // The item is looked up again after the change, so the test does not rely on an action
    // obtained earlier.
    EXPECT_FALSE(menuItem(*epicView->optionsMenu(), ellipsized("Check environment"))->isEnabled());

    // The setup note shows for an unfinished installation while nothing runs, and only once an
    // installer ran: one that was never fetched, or refused, left no setup to finish.
    const std::vector<std::pair<std::optional<std::string>, bool>> stages = {
        {std::nullopt, true},
        {"Installation started", true},
        {"Installation incomplete; run the installer again.", true},
        {"Installer exited with code 1.", true},
        {"Preparing installation; an interrupted installation can be retried.", false},
    };
    for (const auto& [stage, noted] : stages) {
        SCOPED_TRACE(stage.value_or("no stage"));
        LauncherEntry pending = epic;
        pending.installationPending = true;
        pending.lastAction = stage;
        epicView->setEntry(pending);
        // The label is absent, not merely hidden, when there is no note, so its pointer is fetched
        // anew after each setEntry().
        ASSERT_EQ(epicView->setupNoteLabel() != nullptr, noted);
        if (noted) {
            EXPECT_EQ(epicView->setupNoteLabel()->text(),
                      QStringLiteral("Setup is incomplete. Finish the installer or run it again."));
        }
    }
    // An installer that stopped halfway, then an attempt refused before its own: still to finish.
    LauncherEntry refusedAfterAHalfwayInstaller = epic;
    refusedAfterAHalfwayInstaller.installationPending = true;
    // This flag outweighs the last action: the text below is the one that gave no note in the
    // table, and here the note must appear.
    refusedAfterAHalfwayInstaller.pendingInstallerStarted = true;
    refusedAfterAHalfwayInstaller.lastAction = "Preparing installation; an interrupted installation can be retried.";
    epicView->setEntry(refusedAfterAHalfwayInstaller);
    EXPECT_NE(epicView->setupNoteLabel(), nullptr);
    LauncherEntry pending = epic;
    pending.installationPending = true;
    epicView->setEntry(pending);
    // The entry has no stage, which showed the note in the table's first row; going busy removes
    // it without another setEntry().
    operation([](LauncherOperation& op) { op.busy = true; });
    EXPECT_EQ(epicView->setupNoteLabel(), nullptr);
}

TEST_F(DetailViewTest, DetailRowsShowExitCodeZeroTheAutomaticStackAndTheRecordAsTyped) {
    appState(true);
    LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    // Zero must still produce a row, so it is the presence of a code that counts and not its
    // value.
    epic.installerExitCode = 0;
    LauncherEntry battle = entry(idB, "<b>Battle</b>.net", LauncherKind::battlenet);
    // The 120 letters offer no space or separator to break at, so the value has to wrap inside the
    // name itself.
    battle.executable = "Program Files (x86)/Battle.net/" + std::string(120, 'x') + "/Battle.net Launcher.exe";
    LauncherEntry chosen = entry(idC, "GOG", LauncherKind::gog);
    // A chosen stack is listed by its name alone, without the "Automatic" suffix that the other
    // two records show.
    chosen.clientGraphicsOverride = GraphicsStack::dxvk;
    library({epic, battle, chosen}, {idA, idB}, {idA});
    // Opens the details on a fresh view for each record and returns the rows by value, since the
    // view is destroyed when the lambda ends.
    const auto rows = [&](const LauncherEntry& shown) {
        auto view = detail(shown);
        QTest::mouseClick(view->detailsToggle(), Qt::LeftButton);
        EXPECT_TRUE(view->detailsShown());
        return view->detailRows();
    };
    using Rows = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(rows(epic), (Rows{{QStringLiteral("Installation"), QStringLiteral("Installed")},
                                {QStringLiteral("Executable"), QStringLiteral("Selected after installation")},
                                {QStringLiteral("Client graphics"), QString::fromUtf8("DXMT \u00b7 Automatic")},
                                {QStringLiteral("Installer result"), QStringLiteral("Exit code 0")}}))
        << "running shows Installed here";
    EXPECT_EQ(rows(battle)[1].second, QString::fromStdString(*battle.executable));
    EXPECT_EQ(rows(battle)[2].second, QString::fromUtf8("WineD3D \u00b7 Automatic"));
    {
        // A long path wraps rather than running off the sheet, and copies exactly.
        auto view = detail(battle);
        QTest::mouseClick(view->detailsToggle(), Qt::LeftButton);
        settle();
        SelectableValue* value = nullptr;
        // Picks the field by its complete value, which also proves that the path is stored
        // unshortened.
        for (auto* candidate : view->findChildren<SelectableValue*>()) {
            if (candidate->value() == QString::fromStdString(*battle.executable)) value = candidate;
        }
        ASSERT_NE(value, nullptr);
        EXPECT_LE(value->width(), view->width());
        // Taller than two lines of its font, so the text must have wrapped rather than been cut
        // off.
        EXPECT_GT(value->height(), 2 * QFontMetrics(value->font()).lineSpacing()) << "wrapped onto several lines";
        value->selectAll();
        value->copy();
        // The clipboard must hold the path itself, without any break characters that wrapping
        // might add.
        EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(*battle.executable));
    }
    EXPECT_EQ(rows(battle).size(), 3u) << "no exit code, no row";
    // Index 2 is the client graphics row, in the same order as the full list compared above.
    EXPECT_EQ(rows(chosen)[2].second, QStringLiteral("DXVK"));

    // The name reads as typed, and the stop confirmation carries it.
    model().editLibraryForTesting([](LauncherLibrary& library) { library.running = {idB}; });
    // Only this record is running now, so the view's primary button is Stop and the click below
    // asks for confirmation.
    auto view = detail(battle);
    const auto* name = named<QLabel>(view.get(), QStringLiteral("<b>Battle</b>.net"));
    ASSERT_NE(name, nullptr);
    // No elements means that the tags in the name were not interpreted as formatting.
    EXPECT_TRUE(shownLabel(*name).elements.empty());
    QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
    ASSERT_NE(view->stopConfirmation(), nullptr);
    EXPECT_EQ(view->stopConfirmation()->text(), QStringLiteral("Stop <b>Battle</b>.net?"));
    EXPECT_EQ(view->stopConfirmation()->actionButton()->text(), QStringLiteral("Stop launcher and games"));
    view->stopConfirmation()->close();
}

}  // namespace
}  // namespace kw::app::test
