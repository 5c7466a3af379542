/*
 * Drives the launcher sidebar and the selected launcher's header as live widgets and checks both
 * what they show and what a click or key makes the model and the app state do. A test typically
 * sets Steam's state with appState and the entries with library, builds the widget, acts on it,
 * and calls settle so that queued work is done before it reads results. Results are read from the
 * model, from the calls the service fakes recorded, or from the widget itself. One test swaps the
 * fakes for services over a real workspace in a temporary directory. Checks that must happen in
 * the middle of a Steam stop run inside the launch fake's onHardKill hook, because after settle
 * the stop is already over.
 */
#include "App/LauncherManagement/LauncherScreenFixture.hpp"
#include "App/ShownText.hpp"
#include "App/Support/Screenshots.hpp"
#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "LauncherRail/LauncherPresentation.hpp"
#include "LauncherRail/LauncherSidebar.hpp"
#include "LauncherRail/SelectedLauncherHeader.hpp"
#include "MainWindow/MainView.hpp"
#include "MainWindow/SteamGamesSection.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/LockHolder.hpp"
#include "Support/TempDir.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

// Adds a shown sidebar and three counters to the shared fixture. The sidebar gets plain callbacks
// for settings, graphics and commands, so a test can tell that a button led out of the rail
// without any of those windows existing.
class LauncherRailTest : public LauncherScreenFixture {
protected:
    // The callbacks capture this, so the returned rail must not outlive the test object. Tests
    // keep it in a local variable, which is destroyed before the fixture is.
    std::unique_ptr<LauncherSidebar> rail() {
        auto made = std::make_unique<LauncherSidebar>(
            *state, model(), defaults, [this] { ++settingsOpened; }, [this] { ++graphicsOpened; },
            [this] { ++commandOpened; });
        made->resize(216, 640);
        made->show();
        return made;
    }
    // The counters start at zero for each test, since googletest builds a new fixture object per
    // test; an expected 1 therefore means exactly one call.
    int settingsOpened = 0;
    int graphicsOpened = 0;
    int commandOpened = 0;
};

// Flattens the rows into strings so that one vector comparison covers order, names, identifiers,
// running dot and selection. A running, selected Steam row reads "Steam
// library|library-steam|running|selected"; an idle, unselected one ends after the identifier.
std::vector<std::string> rowNames(const LauncherSidebar& rail) {
    std::vector<std::string> names;
    for (const LauncherRailRow* row : rail.rows()) {
        // Checked here rather than in the string: a running row must also say so to assistive
        // technology, and an idle one must say nothing. It has to be an EXPECT, because ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_EQ(row->accessibleDescription(), row->isActive() ? QStringLiteral("Running") : QString());
        names.push_back(row->accessibleName().toStdString() + "|" + row->objectName().toStdString() +
                        (row->isActive() ? "|running" : "") + (row->isChecked() ? "|selected" : ""));
    }
    return names;
}

// Which rows show, in order, with their names, identifiers, running dots and selection.
TEST_F(LauncherRailTest, RowsFollowSteamAndTheInstalledLaunchers) {
    // One state of Steam and the library, with the row strings rowNames should give for it.
    struct Case {
        const char* name;
        bool steamInstalled;
        bool steamRunning;
        std::set<std::string> installed;
        std::set<std::string> running;
        std::string selection;
        std::vector<std::string> rows;
    };
    // std::string copies, so that the table below can join them to literals with +.
    const std::string a = idA, b = idB;
    // Both launchers are in the library in all four cases, and only the installed set differs. The
    // last case installs just b, so its single row shows that an entry alone brings no row; its
    // empty selection leaves that row unselected.
    const std::vector<Case> cases{
        {"nothing installed", false, false, {}, {}, "steam", {}},
        {"Steam only, running", true, true, {}, {}, "steam", {"Steam library|library-steam|running|selected"}},
        {"Steam and two launchers, the second selected and running", true, false, {a, b}, {b}, b,
         {"Steam library|library-steam", "Epic Games library|library-" + a,
          "<b>Mine</b> & co library|library-" + b + "|running|selected"}},
        {"an entry that is not installed has no row", false, false, {b}, {}, "", {"<b>Mine</b> & co library|library-" + b}},
    };
    // The rail is built after the state is set and is destroyed at the end of the loop body, so no
    // rail from one case is still listening when the next case changes the state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appState(c.steamInstalled, c.steamRunning);
        library({entry(idA, "Epic Games", LauncherKind::epic), entry(idB, "<b>Mine</b> & co", LauncherKind::custom, 2)}, c.installed,
                c.running, c.selection);
        auto shown = rail();
        EXPECT_EQ(rowNames(*shown), c.rows);
    }
}

// Selecting by mouse and by keyboard must reach the model, and the checked marks must follow it.
TEST_F(LauncherRailTest, PressingARowSelectsItsLibraryEveryTime) {
    appState(true);
    library({entry(idA, "Epic Games", LauncherKind::epic)}, {idA});
    auto shown = rail();
    // An ASSERT, because the lines below index rows()[1]: Steam comes first, then the one
    // installed launcher.
    ASSERT_EQ(shown->rows().size(), 2u);
    QTest::mouseClick(shown->rows()[1], Qt::LeftButton);
    EXPECT_EQ(model().library().librarySelection, idA);
    EXPECT_TRUE(shown->rows()[1]->isChecked());
    EXPECT_FALSE(shown->rows()[0]->isChecked());
    // The selected row again: the same value is assigned (and written) again.
    defaults->setString(StringPreferenceKey{"library.selectedLauncher"}, "elsewhere");
    // The preference was just overwritten behind the model's back, so finding idA in it again
    // proves that this click wrote it, although the model's selection did not change.
    QTest::mouseClick(shown->rows()[1], Qt::LeftButton);
    EXPECT_EQ(defaults->string(StringPreferenceKey{"library.selectedLauncher"}).value_or(""), idA);
    // By keyboard: the Steam row, Space.
    shown->rows()[0]->setFocus();
    QTest::keyClick(shown->rows()[0], Qt::Key_Space);
    EXPECT_EQ(model().library().librarySelection, "steam");
}

// The popover offers every kind in the vendors' order, Steam only while it is not installed, a
// checkmark where an installed launcher of that kind exists (never for custom).
TEST_F(LauncherRailTest, PopoverKindsAndCheckmarks) {
    // Steam's own entry depends on whether it is installed, so the whole check runs once for each
    // state.
    for (bool steamInstalled : {false, true}) {
        SCOPED_TRACE(steamInstalled);
        appState(steamInstalled);
        // Three entries cover the three outcomes: Epic is installed and gets a mark, GOG is known
        // but not installed and gets none, and the custom launcher is installed yet is listed
        // without one.
        library({entry(idA, "Epic Games", LauncherKind::epic), entry(idB, "Mine", LauncherKind::custom, 2),
                 entry(idC, "Old GOG", LauncherKind::gog, 3)},
                {idA, idB});
        auto shown = rail();
        std::vector<std::string> kinds;
        for (const auto& choice : shown->offeredKinds()) {
            // Writes a marked kind as "epic+" and an unmarked one as "gog". Custom is written
            // plain whatever its installed flag says, since the library may hold several launchers
            // of that kind.
            kinds.push_back(toString(choice.kind) + (choice.installed && choice.kind != LauncherKind::custom ? "+" : ""));
        }
        std::vector<std::string> expected{"epic+", "rockstar", "steam", "gog", "ubisoft", "ea", "battlenet", "custom"};
        // Index 2 is "steam". With Steam installed the list shrinks from eight kinds to seven and
        // the others keep their order.
        if (steamInstalled) expected.erase(expected.begin() + 2);
        EXPECT_EQ(kinds, expected);

        QTest::mouseClick(shown->addButton(), Qt::LeftButton);
        ASSERT_NE(shown->popover(), nullptr);
        EXPECT_TRUE(shown->popover()->windowFlags() & Qt::Popup);
        QStringList titles;
        for (QAbstractButton* button : shown->popover()->buttons()) titles.push_back(button->accessibleName());
        EXPECT_EQ(titles.front(), QStringLiteral("Epic Games"));
        EXPECT_EQ(titles.back(), ellipsized("Custom launcher"));
        // Escape closes it with no choice: nothing happens.
        QTest::keyClick(shown->popover(), Qt::Key_Escape);
        settle();
        EXPECT_EQ(shown->popover(), nullptr);
        EXPECT_FALSE(model().sheets().showAdd);
        // The fake counts calls by name; zero shows that dismissing the popover did not reach the
        // services at all.
        EXPECT_EQ(services->count("selectOrAdd"), 0);
    }
}

// A choice acts once the popover has gone: a vendor goes to selectLauncher, custom opens the add
// sheet with createdFromSheet reset, Steam returns to the Steam setup.
TEST_F(LauncherRailTest, ChoosingAKindActsAfterThePopoverCloses) {
    // Steam has to be absent here, or the popover would not offer it and the last choice below
    // would find no button to press.
    appState(false);
    library({entry(idA, "Epic Games", LauncherKind::epic)}, {idA});
    auto shown = rail();
    // Opens a fresh popover, finds the button by its accessible name and presses Return on it. The
    // lambda returns nothing because ASSERT needs that, and a failed ASSERT leaves the lambda but
    // not the test. If no button matches, nothing closes the popover and the wait at the end
    // fails.
    const auto choose = [&](const QString& title) {
        shown->openPopover();
        ASSERT_NE(shown->popover(), nullptr);
        for (QAbstractButton* button : shown->popover()->buttons()) {
            if (button->accessibleName() == title) {
                button->setFocus();
                QTest::keyClick(button, Qt::Key_Return);
                // Stops at the match: the key press has started closing the popover, so its
                // remaining buttons should not be touched.
                break;
            }
        }
        // Acted on once the popover has closed and the event loop turned.
        ASSERT_TRUE(waitFor([&] { return shown->popover() == nullptr; }));
    };
    choose(QStringLiteral("Epic Games"));
    EXPECT_EQ(services->count("selectOrAdd"), 1) << "an installed kind is still asked for";

    // Set to true beforehand, so the false expected below can come only from the choice itself
    // resetting it.
    model().editSheets([](LauncherSheets& sheets) { sheets.createdFromSheet = true; });
    choose(ellipsized("Custom launcher"));
    EXPECT_TRUE(model().sheets().showAdd);
    EXPECT_FALSE(model().sheets().createdFromSheet);

    choose(QStringLiteral("Steam"));
    EXPECT_EQ(state->setup().phase, AppPhase::onboarding);
}

// A vendor chosen from the popover on the real workspace, one launcher record unreadable: the
// launcher is still added and selected, its sheet says which record could not be read, and that
// file is left byte for byte. A choice the library refuses (another operation holds it) says why
// in the popover the person chose from, instead of in a sheet that never opens.
TEST_F(LauncherRailTest, AChoiceSaysWhatItCouldNotReadOrDoWhereThePersonChose) {
    kw::test::TempDir root{"rail-unreadable"};
    // A second view of the same directory, separate from the model's services. It prepares the
    // records and later reads back what the model really wrote to disk.
    const LauncherWorkspace workspace(standardWorkspaceConfiguration(root.path()));
    const LauncherEntry epic = workspace.add(LauncherKind::epic);
    const std::string unreadableID = "5C0D1A2B-3E4F-4A5B-8C6D-7E8F0000000F";
    // JSON that breaks off inside a string value, so parsing must fail. The text is kept in a
    // variable to compare the file with it after each operation.
    const std::string bytes = "{\"id\": \"" + unreadableID + "\", \"kind\": \"rocks";
    const auto unreadable = root.write(std::filesystem::path("Launchers") / (unreadableID + ".json"), bytes);
    // Replaces the fixture's model with one over the real workspace, on the same gui and worker
    // queues and preferences. This must come before the presentation and the rail are built, as
    // both are handed model() and would otherwise refer to the destroyed one.
    model_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{
        gui, worker,
        LauncherServices::over(standardWorkspaceConfiguration(root.path()), {}, LauncherOperationServices::standard()),
        defaults});
    appState(false);
    library({epic}, {});
    // Parent window for the sheets the presentation opens. It is declared first so that it
    // outlives the presentation. Inside this test the name hides the fixture's own host.
    QWidget host;
    host.resize(1000, 700);
    host.show();
    LauncherPresentation presentation(model(), &host);
    auto shown = rail();
    // Unlike the helper in the previous test, this waits for one particular popover to be
    // destroyed, which QPointer reports by turning null. Waiting for popover() to be null could
    // time out, because a refused choice opens a new popover.
    const auto choose = [&](const QString& title) {
        shown->openPopover();
        ASSERT_NE(shown->popover(), nullptr);
        const QPointer<AddLauncherPopover> opened = shown->popover();
        for (QAbstractButton* button : opened->buttons()) {
            if (button->accessibleName() == title) {
                button->setFocus();
                QTest::keyClick(button, Qt::Key_Return);
                break;
            }
        }
        // This popover is gone; another may have opened in its place.
        ASSERT_TRUE(waitFor([&] { return opened.isNull(); }));
    };

    choose(QStringLiteral("Rockstar Games Launcher"));
    ASSERT_TRUE(waitFor([&] { return presentation.manageSheet() != nullptr; }));
    const auto records = workspace.scanEntries().entries;
    // Epic and the new Rockstar record. The unreadable file is not among the entries, so it
    // neither counts here nor stops the scan.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.back().kind, LauncherKind::rockstar);
    EXPECT_EQ(model().library().selectedID, records.back().id);
    const QString sentence = QString::fromStdString("Launcher record " + unreadableID +
                                                    " could not be read. Its saved data was left unchanged.");
    // Searches all labels under the sheet and asks for visibility relative to it, so a hidden
    // label with the right text would not pass.
    const auto labels = presentation.manageSheet()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
        return label->isVisibleTo(presentation.manageSheet()) && label->text() == sentence;
    })) << "the sheet that opens says which record could not be read";
    EXPECT_EQ(kw::test::slurp(unreadable), bytes);
    // Closes the sheet opened by the first choice. Without this, the later check that
    // manageSheet() is null could not show that the refused choice opened none.
    model().editSheets([](LauncherSheets& sheets) { sheets.showDetail = false; });
    settle();

    {
        // Holds the workspace's lock file until the end of this block, which makes the model's
        // next operation find the library busy. The scan after the block runs with the lock
        // released.
        const kw::test::LockHolder other(root / LauncherWorkspace::lockFileName);
        choose(QStringLiteral("Epic Games"));
        ASSERT_TRUE(waitFor([&] { return shown->popover() != nullptr; })) << "the popover opens again";
        ASSERT_NE(shown->popover()->problemLabel(), nullptr);
        EXPECT_TRUE(shown->popover()->problemLabel()->isVisibleTo(shown->popover()));
        EXPECT_EQ(shown->popover()->problemLabel()->text(), QString::fromUtf8(LauncherWorkspace::busyMessage));
        EXPECT_EQ(presentation.manageSheet(), nullptr);
        shown->popover()->close();
        settle();
    }
    // Still the same two records: the refused choice left nothing behind.
    EXPECT_EQ(workspace.scanEntries().entries.size(), 2u);
    EXPECT_EQ(kw::test::slurp(unreadable), bytes);
}

// The same rail is kept through not loaded, loaded and busy, so this also checks that its controls
// follow the model's changes without being rebuilt.
TEST_F(LauncherRailTest, BusyAndLoadingDisableAddAndUninstallButNotSelection) {
    appState(true);
    auto shown = rail();
    EXPECT_FALSE(shown->addButton()->isEnabled()) << "not loaded yet";
    library({entry(idA, "Epic Games", LauncherKind::epic)}, {idA});
    EXPECT_TRUE(shown->addButton()->isEnabled());
    operation([](LauncherOperation& op) { op.busy = true; });
    EXPECT_FALSE(shown->addButton()->isEnabled());
    // Covers the Steam row as well as the launcher's: an operation in progress blocks uninstalling
    // either.
    for (LauncherRailRow* row : shown->rows()) EXPECT_FALSE(row->uninstallEnabled());
    QTest::mouseClick(shown->rows()[1], Qt::LeftButton);
    EXPECT_EQ(model().library().librarySelection, idA);
    // Called directly, bypassing the disabled button, to show that openPopover itself refuses
    // while an operation is busy.
    shown->openPopover();
    EXPECT_EQ(shown->popover(), nullptr);
}

// The context menu opens with the mouse, the Menu key and Shift+F10; its one item.
TEST_F(LauncherRailTest, RowContextMenuByMouseAndKeyboard) {
    appState(true);
    // With no launchers the Steam row is the only one, so front() below is sure to be it.
    library({}, {});
    auto shown = rail();
    LauncherRailRow* steam = shown->rows().front();
    steam->setFocus();
    QTest::keyClick(steam, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_NE(steam->openMenu(), nullptr);
    EXPECT_EQ(menuTexts(*steam->openMenu()), QStringList{ellipsized("Uninstall launcher and games")});
    EXPECT_TRUE(steam->openMenu()->actions().front()->isEnabled());
    // The menu is closed and settled before each new way of opening it; otherwise openMenu() could
    // still return the previous menu and the next check would prove nothing.
    steam->openMenu()->close();
    settle();
    QTest::keyClick(steam, Qt::Key_Menu);
    ASSERT_NE(steam->openMenu(), nullptr);
    steam->openMenu()->close();
    settle();
    // Built by hand with both the position in the row and the matching screen position. sendEvent
    // delivers it before returning and does not take ownership, so the event can live on the stack
    // and the menu can be checked on the next line.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), steam->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(steam, &click);
    ASSERT_NE(steam->openMenu(), nullptr);
    steam->openMenu()->close();
}

// Triggers the tools menu's entries through their actions instead of opening the menu, and follows
// each to its effect: a signal and a stored preference, a callback counter, or an opened link.
TEST_F(LauncherRailTest, BottomBarAndToolsMenu) {
    appState(true);
    auto shown = rail();
    QTest::mouseClick(shown->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
    QToolButton* tools = shown->toolsButton();
    EXPECT_EQ(tools->accessibleName(), QStringLiteral("Halvorn tools"));
    EXPECT_EQ(tools->toolTip(), QStringLiteral("Halvorn tools"));
    EXPECT_EQ(menuTexts(*tools->menu()), (QStringList{QStringLiteral("Try unified library"), ellipsized("Apple graphics"),
                                                     ellipsized("Run Windows executable"), QStringLiteral("-"),
                                                     QStringLiteral("Help & community")}));
    int chosen = 0;
    QObject::connect(shown.get(), &LauncherSidebar::unifiedExperimentChosen, [&] { ++chosen; });
    menuItem(*tools->menu(), QStringLiteral("Try unified library"))->trigger();
    EXPECT_EQ(chosen, 1);
    // The choice is announced by signal and also stored; both are needed for this check and the
    // one above to pass.
    EXPECT_TRUE(defaults->boolean(BoolPreferenceKey{"library.unifiedExperiment"}));
    menuItem(*tools->menu(), ellipsized("Apple graphics"))->trigger();
    menuItem(*tools->menu(), ellipsized("Run Windows executable"))->trigger();
    EXPECT_EQ(graphicsOpened, 1);
    EXPECT_EQ(commandOpened, 1);
    menuItem(*tools->menu(), QStringLiteral("Help & community"))->trigger();
    ASSERT_EQ(host->openedURLs.size(), 1u);
    EXPECT_EQ(host->openedURLs.front(), HalvornLinks::discord().toString().toStdString());
}

// --- The selected launcher's header ---

class LauncherHeaderTest : public LauncherScreenFixture {
protected:
    // Builds a shown header for either subject: Steam is passed as no entry with isSteam true, a
    // launcher as its entry with isSteam false.
    std::unique_ptr<SelectedLauncherHeader> header(std::optional<LauncherEntry> shown, bool isSteam) {
        auto made = std::make_unique<SelectedLauncherHeader>(*state, model(), std::move(shown), isSteam);
        made->resize(900, 60);
        made->show();
        return made;
    }
};

// Launch and Stop follow different rules. Any busy operation disables Launch, whichever launcher
// it belongs to, while Stop stays available during another launcher's operation. The options
// button is disabled by a busy operation in both situations.
TEST_F(LauncherHeaderTest, PrimaryButtonAndEnabledStatesByState) {
    struct Case {
        const char* name;
        bool isSteam;
        bool steamRunning;
        bool wineActivity;
        std::set<std::string> running;
        // Applied to a blank operation, so a case states only the fields that matter to it.
        std::function<void(LauncherOperation&)> op;
        QString primary;
        bool primaryEnabled;
        bool optionsEnabled;
        bool runningShown;
    };
    const std::string a = idA;
    const auto idle = [](LauncherOperation&) {};
    // The second case separates two things that usually coincide: with the client gone but its
    // bottle still busy, the button offers Stop while the running label stays hidden.
    const std::vector<Case> cases{
        {"Steam idle", true, false, false, {}, idle, QStringLiteral("Launch Steam"), true, true, false},
        {"Steam stopped but its bottle busy", true, false, true, {}, idle, ellipsized("Stop"), true, true, false},
        {"Steam running", true, true, false, {}, idle, ellipsized("Stop"), true, true, true},
        {"launcher idle", false, false, false, {}, idle, QStringLiteral("Launch Epic Games"), true, true, false},
        {"another launcher's operation", false, false, false, {}, [](LauncherOperation& op) {
             op.busy = true;
             op.operationID = idB;
         }, QStringLiteral("Launch Epic Games"), false, false, false},
        {"its own operation", false, false, false, {}, [a](LauncherOperation& op) {
             op.busy = true;
             op.operationID = a;
         }, QStringLiteral("Launch Epic Games"), false, false, false},
        {"running during another operation", false, false, false, {a}, [](LauncherOperation& op) {
             op.busy = true;
             op.operationID = idB;
         }, ellipsized("Stop"), true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appState(true, c.steamRunning, c.wineActivity);
        library({entry(idA, "Epic Games", LauncherKind::epic)}, {idA}, c.running);
        operation([&](LauncherOperation& op) {
            // The model is shared by all the cases, so the operation is reset first; otherwise
            // busy or an operationID from an earlier case could carry over.
            op = LauncherOperation{};
            c.op(op);
        });
        auto shown = header(c.isSteam ? std::nullopt : std::optional<LauncherEntry>(model().library().entries[0]), c.isSteam);
        StyledButton* primary = shown->primaryButton();
        EXPECT_EQ(primary->accessibleName(), c.primary);
        EXPECT_EQ(primary->isEnabled(), c.primaryEnabled);
        EXPECT_EQ(shown->optionsButton()->isEnabled(), c.optionsEnabled);
        EXPECT_EQ(shown->runningLabel()->isVisibleTo(shown.get()), c.runningShown);
        // The accessible name is "Launch Epic Games" in both of these cases, so the visible text
        // is what tells them apart: "Starting" for the launcher's own operation, plain "Launch"
        // for another's. The std::string makes this a comparison of characters instead of
        // pointers.
        if (std::string(c.name) == "its own operation") {
            EXPECT_EQ(primary->text(), ellipsized("Starting"));
        }
        if (std::string(c.name) == "another launcher's operation") {
            EXPECT_EQ(primary->text(), QStringLiteral("Launch"));
        }
    }
}

// While a stop runs, the button that shows once the environment no longer runs names the stop.
TEST_F(LauncherHeaderTest, AStopUnderWaySaysSo) {
    appState(true, true);
    library({entry(idA, "Epic Games", LauncherKind::epic)}, {idA}, {idA});
    auto steam = header(std::nullopt, true);
    ASSERT_EQ(steam->primaryButton()->text(), ellipsized("Stop"));
    // Stays empty if the hook never runs, so the comparison after settle fails then too, instead
    // of passing unnoticed.
    std::optional<QString> during;
    launch->onHardKill = [&] {
        // The poll that saw the client gone lands while the stop still runs.
        gui.runReady();
        during = steam->primaryButton()->text();
        EXPECT_FALSE(steam->primaryButton()->isEnabled());
    };
    // The order matters: the client is already gone and the poll has been asked for before the
    // stop begins, so that its result is there for the hook to deliver.
    launch->clientRunning = false;
    state->pollSteamNow();
    state->stopSteam();
    settle();
    EXPECT_EQ(during, ellipsized("Stopping"));
    EXPECT_EQ(steam->primaryButton()->text(), QStringLiteral("Launch"));

    // A launcher being stopped says the same.
    operation([&](LauncherOperation& op) { op.stoppingIDs = {idA}; });
    // Not in the running set but listed in stoppingIDs: the header would offer Launch here if it
    // looked at the running set alone.
    library({entry(idA, "Epic Games", LauncherKind::epic)}, {idA}, {});
    auto launcher = header(model().library().entries[0], false);
    EXPECT_EQ(launcher->primaryButton()->text(), ellipsized("Stopping"));
    EXPECT_FALSE(launcher->primaryButton()->isEnabled());
    test::shootEveryAppearance(*launcher, {launcher->size()}, [this] { settle(); },
                               [](const QString& appearance, QSize) {
                                   return QStringLiteral("launcher-header-stopping-") + appearance;
                               });
}

// While Steam stops, its games' Play waits as it does while a game starts: the launch refuses
// then, and a Play offered would start nothing and say nothing.
TEST_F(LauncherHeaderTest, SteamGamesWaitForTheStop) {
    // The games are given to the fake before the app state and the view are built, so the section
    // has its tile by the first settle.
    launch->games = {{4000002, "Ember"}};
    appState(true, true);
    MainView view(*state, model(), defaults);
    view.resize(1100, 760);
    view.show();
    settle();
    auto* games = view.findChild<SteamGamesSection*>();
    ASSERT_NE(games, nullptr);
    ASSERT_TRUE(games->tile(4000002));
    EXPECT_FALSE(games->tile(4000002)->blocked);
    // Three outcomes stay distinct: empty means the hook did not run or found no tile, false means
    // Play was offered during the stop, true means it waited.
    std::optional<bool> during;
    launch->onHardKill = [&] {
        // Runs what is queued for the GUI first, so the tile is read after the view could take in
        // that a stop is under way.
        gui.runReady();
        if (const auto tile = games->tile(4000002)) during = tile->blocked;
    };
    launch->clientRunning = false;
    state->stopSteam();
    settle();
    EXPECT_EQ(during, std::optional<bool>(true));
    ASSERT_TRUE(games->tile(4000002));
    EXPECT_FALSE(games->tile(4000002)->blocked);
}

// "Stop launcher and games" while the game Steam was handed runs: a stop that ended it frees its
// tile at once (no spinner, Play starts it again) instead of at the timed clear; a stop that left
// something running keeps the tile as it was.
TEST_F(LauncherHeaderTest, AStopThatEndedTheGameFreesItsTile) {
    constexpr int64_t ember = 4000002;
    launch->games = {{ember, "Ember"}};
    steamLaunch->catalog.push_back(profileNamed(ember, "Ember"));
    // The plan the launch fake works from: the Steam client and the game as separate roles, as for
    // a game handed to Steam.
    LaunchPlan plan;
    plan.steamAppID = ember;
    plan.roles = {role(LaunchRole::steamClient, GraphicsStack::wineD3D, "steam.exe"),
                  role(LaunchRole::game, GraphicsStack::dxmt, "C:\\Games\\Ember\\ember.exe")};
    steamLaunch->plan = plan;
    appState(true, true);
    MainView view(*state, model(), defaults);
    view.resize(1100, 760);
    view.show();
    // The stop is pressed in this header while the tile is read from the main view. They are
    // linked only through the shared state, which is the path under test.
    auto steam = header(std::nullopt, true);
    settle();
    auto* games = view.findChild<SteamGamesSection*>();
    ASSERT_NE(games, nullptr);
    // Counts afresh at each call, so the loop can compare the number before and after a launch.
    const auto launches = [this] { return std::count(steamLaunch->calls.begin(), steamLaunch->calls.end(), "launchGame"); };

    // The stop that leaves something running comes first. The last round must end everything,
    // because the Play click after the loop needs a free tile.
    for (const bool leftRunning : {true, false}) {
        SCOPED_TRACE(leftRunning ? "something outlives the stop" : "the stop ends everything");
        const auto before = launches();
        state->launchGame(ember);
        settle();
        ASSERT_EQ(launches(), before + 1);
        ASSERT_TRUE(games->tile(ember));
        ASSERT_TRUE(games->tile(ember)->launching) << "the handed-off game's tile spins";
        launch->clientRunning = true;
        launch->wineActivity = true;  // the game runs beside the client
        // Decides what the stop achieves: the client is gone either way, and activity remains only
        // when leftRunning is true. In that round the tile must keep spinning and the launch stage
        // must stay set; in the other both must be cleared.
        launch->onHardKill = [&] {
            launch->clientRunning = false;
            launch->wineActivity = leftRunning;
        };
        QTest::mouseClick(steam->primaryButton(), Qt::LeftButton);
        ASSERT_NE(steam->stopConfirmation(), nullptr);
        steam->stopConfirmation()->actionButton()->click();
        settle();
        ASSERT_TRUE(games->tile(ember));
        EXPECT_EQ(games->tile(ember)->launching, leftRunning);
        EXPECT_EQ(state->launch().launchStage.has_value(), leftRunning);
        state->clearLaunchError();
    }
    // The click goes to the section at the centre of the tile's playRect, since the tile is
    // reached as a rectangle inside the section and not as a button of its own.
    QTest::mouseClick(games, Qt::LeftButton, {}, games->tile(ember)->playRect.center());
    settle();
    // One launch from each of the two rounds plus this click makes 3.
    EXPECT_EQ(launches(), 3) << "Play does nothing";
}

// Checks the header's names and tooltips for Steam and for a launcher, and that a stop starts only
// from the confirmation's own action button. The launcher's name contains tags and an ampersand,
// so any place that interpreted it would show something else.
TEST_F(LauncherHeaderTest, SettingsButtonsOptionsAndTheStopConfirmation) {
    appState(true, true);
    library({entry(idA, "<i>Epic</i> &Co", LauncherKind::epic)}, {idA});
    auto steam = header(std::nullopt, true);
    EXPECT_EQ(steam->settingsButton()->accessibleName(), QStringLiteral("Steam launcher settings"));
    EXPECT_EQ(steam->settingsButton()->toolTip(), QStringLiteral("Steam launcher settings"));
    QTest::mouseClick(steam->settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(model().sheets().showMainSteamSettings);
    EXPECT_EQ(steam->optionsButton()->accessibleName(), QStringLiteral("Options for Steam"));
    EXPECT_EQ(steam->optionsButton()->toolTip(), QStringLiteral("Launcher options"));
    EXPECT_EQ(menuTexts(*steam->optionsButton()->menu()), QStringList{ellipsized("Uninstall launcher and games")});

    // Stop asks first; the title carries the name as typed; Escape and Return both cancel.
    QTest::mouseClick(steam->primaryButton(), Qt::LeftButton);
    ASSERT_NE(steam->stopConfirmation(), nullptr);
    LauncherConfirmation* box = steam->stopConfirmation();
    EXPECT_EQ(box->text(), QStringLiteral("Stop Steam?"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("This closes games and installers in this environment. Unsaved progress may be lost."));
    EXPECT_EQ(box->actionButton()->text(), QStringLiteral("Stop launcher and games"));
    QTest::keyClick(box, Qt::Key_Return);
    settle();
    EXPECT_EQ(steam->stopConfirmation(), nullptr);
    EXPECT_FALSE(state->steam().isStoppingSteam) << "Return never confirms";
    QTest::mouseClick(steam->primaryButton(), Qt::LeftButton);
    QTest::keyClick(steam->stopConfirmation(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(state->steam().isStoppingSteam);
    QTest::mouseClick(steam->primaryButton(), Qt::LeftButton);
    steam->stopConfirmation()->actionButton()->click();
    // Read without a settle in between, while the stop is still under way; once the queued work
    // has run, the flag may already be cleared.
    EXPECT_TRUE(state->steam().isStoppingSteam) << "the action stops Steam";

    // A launcher: "Manage launcher" opens its detail; names with markup read as typed.
    auto launcher = header(model().library().entries[0], false);
    EXPECT_EQ(launcher->settingsButton()->accessibleName(), QStringLiteral("Manage <i>Epic</i> &Co"));
    EXPECT_EQ(launcher->settingsButton()->toolTip(), QStringLiteral("Manage launcher"));
    QTest::mouseClick(launcher->settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(model().sheets().showDetail);
    EXPECT_EQ(model().library().selectedID, std::optional<std::string>(idA));
    // Looked up by the name as typed. shownLabel then reports what the label displays: the tags
    // must be among the characters, and no formatting elements may result from them.
    const auto* name = named<QLabel>(launcher.get(), QStringLiteral("<i>Epic</i> &Co"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(shownLabel(*name).characters, QStringLiteral("<i>Epic</i> &Co"));
    EXPECT_TRUE(shownLabel(*name).elements.empty());
    // Marks the launcher as running so that its primary button asks to stop instead of launching.
    model().editLibraryForTesting([](LauncherLibrary& library) { library.running = {idA}; });
    QTest::mouseClick(launcher->primaryButton(), Qt::LeftButton);
    ASSERT_NE(launcher->stopConfirmation(), nullptr);
    EXPECT_EQ(launcher->stopConfirmation()->text(), QStringLiteral("Stop <i>Epic</i> &Co?"));
    launcher->stopConfirmation()->close();
}

}  // namespace
}  // namespace kw::app::test
