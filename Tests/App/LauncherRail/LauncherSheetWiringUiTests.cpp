// The launcher screens present the settings screens' launcher sheets and the launcher's game
// library, and every close of those sheets reaches the launcher model.

#include "App/LauncherManagement/LauncherScreenFixture.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/SymbolButton.hpp"
#include "LauncherManagement/LauncherSettingsSheet.hpp"
#include "LauncherRail/LauncherDetailSheet.hpp"
#include "LauncherRail/LauncherGraphicsEditorHost.hpp"
#include "LauncherRail/LauncherPresentation.hpp"
#include "MainWindow/LibraryToolbar.hpp"
#include "MainWindow/MainView.hpp"
#include "MainWindow/SteamGamesSection.hpp"
#include "Settings/AddManagedGameSheet.hpp"
#include "Settings/LauncherClientGraphicsEditor.hpp"
#include "Settings/LauncherHealthSheet.hpp"
#include "Settings/LauncherUninstallSheet.hpp"
#include "Settings/ManagedGameLibrary.hpp"
#include "Support/TempDir.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <fstream>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

// Gives the tests a visible window to parent their presenters and sheets to. The first test builds
// a whole MainView instead and looks for its sheet among that view's children.
class SheetWiringTest : public LauncherScreenFixture {
protected:
    SheetWiringTest() {
        host.resize(1000, 700);
        host.show();
    }
    QWidget host;
};

// The main view shows a launcher's games below the toolbar, and its add button opens the real
// add-game sheet: a program chosen inside the environment is added, and closing writes back.
TEST_F(SheetWiringTest, TheLauncherLibraryAndItsAddGameSheet) {
    // A real folder stands in for the environment's drive_c. The program file exists on disk below
    // it, so the chosen absolute path can be turned into one relative to that folder.
    kw::test::TempDir root{"launcher-wiring"};
    const auto driveC = root.path() / "drive_c";
    std::filesystem::create_directories(driveC / "Games");
    std::ofstream(driveC / "Games" / "Run Away.exe") << "MZ";
    services->driveCFolder = driveC;
    appState(true);
    // The name carries markup on purpose: the file panel's title is later expected to contain it
    // character for character.
    const LauncherEntry gog = entry(idA, "GOG <b>Galaxy</b>", LauncherKind::gog);
    services->records = {gog};
    services->installedIDs = {idA};
    library({gog}, {idA}, {}, idA);
    // Puts one installed game straight into the model and lists the launcher as observed, so the
    // grid has exactly one game to show before anything is added.
    model().editLibraryForTesting([](LauncherLibrary& library) {
        library.installedGames[idA] = {LauncherGame{"g1", "Solitaire", "Games/sol.exe"}};
        library.observedLibraryIDs = {idA};
    });
    std::vector<LauncherFilePanel> panels;
    // The replacement answers within the call, so no file dialog opens. It also keeps each panel
    // it was given, which lets the test check the title and that one click asked once.
    model().chooseFile = [&](const LauncherFilePanel& panel, std::function<void(std::optional<std::filesystem::path>)> answer) {
        panels.push_back(panel);
        answer(driveC / "Games" / "Run Away.exe");
    };

    MainView view(*state, model(), defaults);
    view.resize(1100, 760);
    view.show();
    // The view is told by hand to read the selection again, as it is once more after the selection
    // changes to Steam below.
    view.librarySelectionChanged();
    settle();
    ASSERT_NE(view.launcherGames(), nullptr);
    // isVisibleTo asks whether the section would show along with the view, so the check does not
    // depend on how the window system treats the window.
    EXPECT_TRUE(view.launcherGames()->isVisibleTo(&view));
    EXPECT_FALSE(view.steamGames()->isVisibleTo(&view));
    ASSERT_EQ(view.launcherGames()->grid()->shownGames().size(), 1u);
    EXPECT_EQ(view.launcherGames()->grid()->shownGames()[0].name, "Solitaire");

    auto* add = view.toolbar()->addGameButton();
    ASSERT_TRUE(add->isVisibleTo(&view));
    QTest::mouseClick(add, Qt::LeftButton);
    settle();
    // The open sheet is represented in the model by the entry it adds to. The widget is looked up
    // separately, so both sides of the wiring are checked.
    ASSERT_EQ(model().sheets().addingGameTo, std::optional<LauncherEntry>(gog));
    auto sheets = view.findChildren<AddManagedGameSheet*>();
    ASSERT_EQ(sheets.size(), 1u);
    // The QPointer becomes null when the sheet is deleted, so it can still be examined after the
    // sheet closes.
    QPointer<AddManagedGameSheet> sheet = sheets.front();
    EXPECT_TRUE(sheet->isVisible());

    auto* choose = named<QAbstractButton>(sheet, QStringLiteral("Choose .exe…"));
    ASSERT_NE(choose, nullptr);
    QTest::mouseClick(choose, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->executable().has_value(); }));
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].title, "Choose a game in GOG <b>Galaxy</b>");
    // The path is taken relative to drive_c, so drive_c/Games/Run Away.exe becomes "Games/Run
    // Away.exe". The name field is filled from the file name without its extension.
    EXPECT_EQ(*sheet->executable(), "Games/Run Away.exe");
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Run Away"));
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    // The cleared entry is the write-back. Until it is empty the model still counts the sheet as
    // open, so this is what the test waits for.
    ASSERT_TRUE(waitFor([&] { return !model().sheets().addingGameTo; }));
    EXPECT_EQ(services->count("addGame:" + std::string(idA) + ":Run Away:Games/Run Away.exe"), 1);
    // deleteLater() takes effect only when its posted event is delivered. Delivering it here keeps
    // the next check from depending on a return to the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());

    // Escape closes a sheet that added nothing and writes that back.
    ASSERT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    settle();
    ASSERT_TRUE(model().sheets().addingGameTo.has_value());
    sheets = view.findChildren<AddManagedGameSheet*>();
    ASSERT_FALSE(sheets.empty());
    // The first sheet may be hidden but still a child of the view, so the newest one is taken from
    // the back of the list.
    sheet = sheets.back();
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model().sheets().addingGameTo);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());

    // The Steam library shows its own section instead.
    model().setLibrarySelection("steam");
    view.librarySelectionChanged();
    settle();
    EXPECT_FALSE(view.launcherGames()->isVisibleTo(&view));
    EXPECT_FALSE(add->isVisibleTo(&view));
}

// The uninstall sheet: the plan's review, Escape ends the session, "Move to Trash" removes.
TEST_F(SheetWiringTest, TheUninstallSheetReviewsCancelsAndRemoves) {
    appState(true);
    model().application = state.get();
    const LauncherEntry gog = entry(idA, "GOG Galaxy", LauncherKind::gog);
    services->records = {gog};
    services->installedIDs = {idA};
    // The plan the sheet reviews is filled in by hand. With this name and folder the confirm
    // button is expected to be enabled.
    services->plan.name = "GOG Galaxy";
    services->plan.ownedPrefix = "/support/Bottles/gog";
    library({gog}, {idA}, {}, idA);
    LauncherPresentation presentation(model(), &host);

    // The request goes to the model alone. The presenter has to notice the change and open the
    // sheet, which is why the test settles before asking for it.
    model().requestUninstall(std::string(idA));
    settle();
    auto* sheet = qobject_cast<LauncherUninstallSheet*>(presentation.uninstallSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->confirmButton(), nullptr);
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_EQ(presentation.uninstallSheet(), nullptr);
    // Closing the sheet is not enough: the session and the selection must end too, and nothing may
    // have been removed.
    EXPECT_FALSE(model().uninstallSessionActive());
    EXPECT_FALSE(model().uninstallState().uninstallSelection);
    EXPECT_TRUE(services->removed.empty());

    // Makes the fake behave like a real removal, so a later look at the installed launchers no
    // longer finds this one.
    services->onUninstall = [this] { services->installedIDs.erase(idA); };
    model().requestUninstall(std::string(idA));
    settle();
    // The sheet from the first request has closed, so the pointer is fetched again before it is
    // used.
    sheet = qobject_cast<LauncherUninstallSheet*>(presentation.uninstallSheet());
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return presentation.uninstallSheet() == nullptr; }));
    ASSERT_EQ(services->removed.size(), 1u);
    EXPECT_EQ(services->removed[0].launcherID, std::optional<std::string>(idA));
    EXPECT_FALSE(model().uninstallSessionActive());
}

// The health sheet over "Manage launcher": a new report from "Check again" replaces the one on
// screen (the sheet stays), and Done lets the model drop the report.
TEST_F(SheetWiringTest, TheHealthSheetShowsEachNewReportAndDoneWritesBack) {
    appState(true);
    const LauncherEntry gog = entry(idA, "GOG Galaxy", LauncherKind::gog);
    library({gog}, {idA}, {}, idA);
    model().editLibraryForTesting([](LauncherLibrary& library) { library.selectedID = idA; });
    LauncherDetailSheet manage(model(), &host);
    manage.show();
    LauncherHealthReport first;
    first.id = idA;
    // The reports are told apart by their check time, so the first gets a fixed one.
    first.checkedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    // Storing a report is what opens the health sheet. No inspection runs for it, which matters
    // for the count below.
    model().editSheets([&](LauncherSheets& sheets) { sheets.healthReport = first; });
    settle();
    auto* health = qobject_cast<LauncherHealthSheet*>(manage.healthSheet());
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->report().checkedAt, first.checkedAt);

    // The next inspection answers with a time five minutes later, 1'700'000'300 seconds instead of
    // 1'700'000'000.
    services->report.checkedAt = first.checkedAt + std::chrono::minutes(5);
    auto* again = named<QAbstractButton>(health, QStringLiteral("Check again"));
    ASSERT_NE(again, nullptr);
    QTest::mouseClick(again, Qt::LeftButton);
    // The sheet is looked up afresh on each try, so the wait holds whether the same widget takes
    // the new report or another one replaces it.
    ASSERT_TRUE(waitFor([&] {
        auto* shown = qobject_cast<LauncherHealthSheet*>(manage.healthSheet());
        return shown && shown->report().checkedAt == services->report.checkedAt;
    }));
    // The first report was put into the model directly, so the single inspection comes from "Check
    // again".
    EXPECT_EQ(services->inspectCount, 1);
    ASSERT_TRUE(model().sheets().healthReport) << "the new report stays on screen";

    health = qobject_cast<LauncherHealthSheet*>(manage.healthSheet());
    QTest::mouseClick(named<QAbstractButton>(health, QStringLiteral("Done")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model().sheets().healthReport);
    EXPECT_EQ(manage.healthSheet(), nullptr);
}

// The launcher settings sheet edits its client's graphics through the settings screens' card:
// a stack the check refuses is not taken, one it offers is saved into the record.
TEST_F(SheetWiringTest, TheSettingsSheetsGraphicsCardTakesOnlyOfferedStacks) {
    appState(true);
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    services->records = {epic};
    library({epic}, {idA}, {}, idA);
    model().editLibraryForTesting([](LauncherLibrary& library) { library.selectedID = idA; });

    // As "Manage launcher" presents it.
    {
        LauncherDetailSheet manage(model(), &host);
        manage.show();
        // The entry and the flag are set in one edit, so the sheet never opens without knowing
        // which launcher it edits.
        model().editSheets([&](LauncherSheets& sheets) {
            sheets.editingEntry = epic;
            sheets.showSettings = true;
        });
        settle();
        auto* settings = qobject_cast<LauncherSettingsSheet*>(manage.settingsSheet());
        ASSERT_NE(settings, nullptr);
        // The cast checks that the Manage sheet supplies the settings screens' own card and not
        // some other widget.
        auto* card = qobject_cast<LauncherGraphicsEditorHost*>(settings->graphicsEditor());
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->editor()->entryTexts().front().startsWith(QStringLiteral("Automatic · DXMT")))
            << card->editor()->entryTexts().front().toStdString();
        QTest::keyClick(settings, Qt::Key_Escape);
        settle();
        EXPECT_FALSE(model().sheets().showSettings);
    }

    // The second half builds the sheet directly, with a snapshot function that decides which
    // stacks are available instead of relying on the real check.
    LauncherSettingsParts parts;
    parts.graphicsEditor = [](QWidget* parent) { return new LauncherGraphicsEditorHost(parent); };
    parts.snapshot = [](const LauncherEntry& checked) {
        LauncherGraphicsSettings::Snapshot answer;
        answer.automaticStack = LauncherGraphicsSettings::automaticStack(checked);
        for (GraphicsStack stack : LauncherGraphicsSettings::visibleStacks()) {
            // An option without a reason is on offer; one with a reason is refused. Here only dxvk
            // has none, so dxmt comes back as "Not installed."
            answer.options.push_back({stack, stack == GraphicsStack::dxvk ? std::nullopt
                                                                           : std::optional<std::string>("Not installed.")});
        }
        return answer;
    };
    LauncherSettingsSheet sheet(model(), epic, parts, &host);
    sheet.show();
    auto* card = qobject_cast<LauncherGraphicsEditorHost*>(sheet.graphicsEditor());
    ASSERT_NE(card, nullptr);
    settle();
    // The choices below depend on the snapshot's answer, so the check must have finished first.
    ASSERT_FALSE(sheet.checkingGraphics());
    EXPECT_TRUE(card->editor()->entryTexts().contains(QStringLiteral("DXMT · Unavailable")));

    // The refused stack is tried first, while no override is set, so an unchanged empty value
    // proves that the choice was ignored.
    card->editor()->choose(GraphicsStack::dxmt);
    EXPECT_EQ(sheet.entry().clientGraphicsOverride, std::nullopt) << "a refused stack is not taken";
    card->editor()->choose(GraphicsStack::dxvk);
    EXPECT_EQ(sheet.entry().clientGraphicsOverride, std::optional(GraphicsStack::dxvk));
    ASSERT_TRUE(sheet.saveButton()->isEnabled());
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    // Saving is complete for this test once the record reaches the services, and that record must
    // carry the chosen stack.
    ASSERT_TRUE(waitFor([&] { return !services->updated.empty(); }));
    EXPECT_EQ(services->updated.back().clientGraphicsOverride, std::optional(GraphicsStack::dxvk));

    // "Check again" on the card asks the sheet for a new check.
    QAbstractButton* recheck = nullptr;
    for (auto* button : card->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("Check again")) recheck = button;
    }
    ASSERT_NE(recheck, nullptr);
    // Only an increase is checked, because opening the sheet and the earlier steps may already
    // have moved the revision.
    const int before = sheet.supportRevision();
    QTest::mouseClick(recheck, Qt::LeftButton);
    settle();
    EXPECT_GT(sheet.supportRevision(), before);
}

}  // namespace
}  // namespace kw::app::test
