/*
 * Checks that the launcher model's state appears in the status strip, the Manage sheet and the
 * sheets and alerts a presenter opens over a window, and that clicks and closes there change the
 * model back. The tests seed the library first, then edit the model's operation or sheet flags and
 * let the events settle before looking. Widgets are fetched again through their accessors after a
 * change, since a null result is how a part that is not shown reports itself. Names and messages
 * containing markup run through several tests, which expect them to appear exactly as typed.
 */
#include "App/LauncherManagement/LauncherScreenFixture.hpp"
#include "App/ShownText.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/AddLauncherSheet.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherDetailView.hpp"
#include "LauncherRail/LauncherDetailSheet.hpp"
#include "LauncherRail/LauncherOperationStatus.hpp"
#include "LauncherRail/LauncherPresentation.hpp"
#include "Support/TempDir.hpp"

#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

// Adds a way to make a shown strip, and a temporary folder that plays the part of the place where
// environments are kept.
class StatusStripTest : public LauncherScreenFixture {
protected:
    // Returns a strip that has already settled on the model's present state; the caller owns it. A
    // test that wants the strip to start from certain data must set that data before calling this.
    std::unique_ptr<LauncherOperationStatus> strip() {
        auto made = std::make_unique<LauncherOperationStatus>(model());
        made->resize(492, 300);
        made->show();
        settle();
        return made;
    }
    kw::test::TempDir bottles{"launcher-strip"};
};

// The bar counts in thousandths: 50 of 100 gives 500, 150 of 100 is held at 1000 and -10 of 100 at
// 0. A missing size and a size of zero both leave nothing to divide by, so the bar turns
// indeterminate.
TEST_F(StatusStripTest, DownloadBarIsIndeterminateWithoutASizeAndClampedAbove) {
    appState(true);
    library({entry(idA, "Epic Games", LauncherKind::epic)}, {});
    auto shown = strip();
    EXPECT_EQ(shown->progressRow(), nullptr) << "nothing runs";
    struct Case {
        const char* name;
        LauncherDownloadProgress progress;
        std::optional<int> value;  // of 1000; none: indeterminate
    };
    const std::vector<Case> cases{
        {"no size", {5'000'000, std::nullopt}, std::nullopt},
        {"size zero", {5'000'000, 0}, std::nullopt},
        {"half", {50, 100}, 500},
        {"more than expected", {150, 100}, 1000},
        {"negative", {-10, 100}, 0},
    };
    // One strip goes through the cases in turn, so the bar must also change from indeterminate to
    // measured when a size becomes known.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        operation([&](LauncherOperation& op) {
            op.busy = true;
            op.operationID = idA;
            op.progress = "Downloading the installer";
            op.downloadProgress = c.progress;
        });
        ASSERT_NE(shown->downloadBar(), nullptr);
        EXPECT_EQ(shown->downloadBar()->accessibleName(), QStringLiteral("Installer download"));
        if (c.value) {
            EXPECT_EQ(shown->downloadBar()->maximum(), 1000);
            EXPECT_EQ(shown->downloadBar()->value(), *c.value);
        } else {
            // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead
            // of a share.
            EXPECT_EQ(shown->downloadBar()->maximum(), 0);
        }
        EXPECT_EQ(shown->downloadLabel()->text(), QString::fromStdString(c.progress.description()));
    }
    // The helper is held to the same limits: 3 of 2 would be 1.5 and is cut to 1.0, and without a
    // size there is no fraction at all.
    EXPECT_EQ(launcherDownloadFraction(3, 2), 1.0);
    EXPECT_FALSE(launcherDownloadFraction(3, std::nullopt));
    EXPECT_EQ(shown->progressLabel()->text(), QStringLiteral("Downloading the installer"));
}

// "Stop…" is offered only once the operation's bottle has its metadata file, and never for an
// owner that has left the records.
TEST_F(StatusStripTest, StopOnlyOnceTheEnvironmentExists) {
    appState(true);
    // The metadata file is looked for next to drive_c, in launcher-A itself. That file does not
    // exist yet, so the strip starts without a Stop button.
    services->driveCFolder = bottles / "launcher-A/drive_c";
    library({entry(idA, "Epic Games", LauncherKind::epic)}, {});
    operation([](LauncherOperation& op) {
        op.busy = true;
        op.operationID = idA;
        op.progress = "Preparing";
    });
    auto shown = strip();
    EXPECT_EQ(shown->stopButton(), nullptr);
    // Writing the file tells the model nothing, so the button stays away until the next change to
    // the operation, here a new progress text.
    bottles.write("launcher-A/kestrelwick.json", "{}");
    EXPECT_EQ(shown->stopButton(), nullptr) << "asked again only when the model changes";
    operation([](LauncherOperation& op) { op.progress = "Running the installer"; });
    settle();
    ASSERT_NE(shown->stopButton(), nullptr);

    QTest::mouseClick(shown->stopButton(), Qt::LeftButton);
    // The confirmation is there as soon as the click returns, so it opens without blocking the
    // caller.
    ASSERT_NE(shown->stopConfirmation(), nullptr);
    LauncherConfirmation* box = shown->stopConfirmation();
    EXPECT_EQ(box->text(), QStringLiteral("Stop this operation?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("The installation may be incomplete. You can run the installer again in the same environment."));
    EXPECT_EQ(box->actionButton()->text(), QStringLiteral("Stop launcher and installer"));
    // Escape leaves the operation running; the progress row checked below depends on that.
    QTest::keyClick(box, Qt::Key_Escape);
    settle();

    // The owner's record is gone: progress without Stop.
    model().editLibraryForTesting([](LauncherLibrary& library) { library.entries.clear(); });
    settle();
    EXPECT_NE(shown->progressRow(), nullptr);
    EXPECT_EQ(shown->stopButton(), nullptr);
    // A bottle the workspace refuses hides it too, silently.
    library({entry(idA, "Epic Games", LauncherKind::epic)}, {});
    services->failures["driveC"] = "A Windows environment cannot link to another environment.";
    operation([](LauncherOperation& op) { op.progress = "Still running"; });
    settle();
    EXPECT_EQ(shown->stopButton(), nullptr);
    // The refusal comes from a lookup the user never asked for, so it must not turn up as the
    // operation's error.
    EXPECT_FALSE(model().operation().error);
}

// Follows one error card from its plain retry, through the retry after an installation, to its
// dismissal, and then checks a notice. The error and the notice contain tags that must be shown as
// characters.
TEST_F(StatusStripTest, ErrorCardRetryLabelsDismissAndNotice) {
    appState(true);
    library({entry(idA, "<b>Epic</b>", LauncherKind::epic)}, {});
    auto shown = strip();
    model().setError(std::string("<a href=\"https://x\">Installation incomplete</a>; run the installer again."));
    settle();
    ASSERT_NE(shown->errorCard(), nullptr);
    EXPECT_EQ(shownLabel(*shown->errorCard()->detailLabel()).characters,
              QStringLiteral("<a href=\"https://x\">Installation incomplete</a>; run the installer again."));
    // With no installation remembered, the retry button offers a fresh check.
    EXPECT_EQ(shown->errorCard()->retryButton()->text(), QStringLiteral("Check again"));
    EXPECT_TRUE(named(shown.get(), QStringLiteral("Launcher needs attention")));

    // Check again re-runs the library import.
    QTest::mouseClick(shown->errorCard()->retryButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(services->count("importPreviousLibrary"), 1);

    // After an installation the retry offers it again.
    // (The import's refresh read the fake's empty records.)
    model().retryInstallation = LauncherModel::RetryInstallation{entry(idA, "<b>Epic</b>", LauncherKind::epic), std::nullopt};
    model().setError(std::string("Installation incomplete; run the installer again."));
    settle();
    EXPECT_EQ(shown->errorCard()->retryButton()->text(), QStringLiteral("Retry installation"));

    // Dismissing drops the error and a game start waiting for confirmation.
    model().pendingGameStart = PendingLauncherGameStart{nullptr, std::make_shared<LauncherInstallCancellation>()};
    QTest::mouseClick(shown->errorCard()->dismissButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model().operation().error);
    EXPECT_FALSE(model().pendingGameStart);
    EXPECT_EQ(shown->errorCard(), nullptr);

    operation([](LauncherOperation& op) { op.notice = "Stop requested for <b>Epic</b>."; });
    ASSERT_NE(shown->noticeLabel(), nullptr);
    EXPECT_EQ(shownLabel(*shown->noticeLabel()).characters, QStringLiteral("Stop requested for <b>Epic</b>."));
}

// --- Manage launcher ---

TEST(ManageSheetStatusTest, TheStripBelongsToNoLauncherOrTheOneShown) {
    struct Case {
        std::optional<std::string> owner;
        std::optional<std::string> selected;
        bool shown;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, true}, {std::nullopt, "A", true}, {"A", "A", true}, {"B", "A", false}, {"A", std::nullopt, false}};
    // Without an owner the strip shows whatever is selected. With one, the selected launcher must
    // be the same: owner B hides it while A is selected, and owner A hides it while nothing is.
    for (const Case& c : cases) {
        EXPECT_EQ(manageSheetShowsStatus(c.owner, c.selected), c.shown)
            << c.owner.value_or("-") << " / " << c.selected.value_or("-");
    }
}

class ManageSheetTest : public LauncherScreenFixture {};

// Walks the sheet from no owner and no selection, through another launcher's operation, to an
// operation of the launcher on screen.
TEST_F(ManageSheetTest, ShowsTheStripAndTheSelectedLaunchersDetail) {
    appState(true);
    library({entry(idA, "Epic Games", LauncherKind::epic), entry(idB, "GOG GALAXY", LauncherKind::gog, 2)}, {idB});
    LauncherDetailSheet sheet(model());
    sheet.show();
    EXPECT_EQ(sheet.size(), QSize(540, 430));
    EXPECT_NE(sheet.statusStrip(), nullptr) << "no owner: the status belongs to every launcher";
    EXPECT_EQ(sheet.detail(), nullptr) << "nothing selected";

    // Opening an entry selects it, and the detail has to follow without the sheet being made
    // again.
    model().open(model().library().entries[1]);
    settle();
    ASSERT_NE(sheet.detail(), nullptr);
    EXPECT_EQ(sheet.detail()->entry().id, idB);
    operation([](LauncherOperation& op) {
        op.busy = true;
        op.operationID = idA;
        op.statusOwnerID = idA;
    });
    settle();
    EXPECT_EQ(sheet.statusStrip(), nullptr) << "another launcher's operation";
    // Only the status owner changes; operationID still names the other launcher. The strip
    // therefore follows the owner, not the operation's own ID.
    operation([](LauncherOperation& op) { op.statusOwnerID = idB; });
    settle();
    EXPECT_NE(sheet.statusStrip(), nullptr);

    // Done closes it through the model.
    QTest::mouseClick(sheet.doneButton(), Qt::LeftButton);
    EXPECT_FALSE(model().sheets().showDetail);
}

// --- The prompts and sheets the window presents ---

class PresentationTest : public LauncherScreenFixture {
protected:
    PresentationTest() {
        host.resize(900, 600);
        host.show();
    }
    // The presenters are local to each test and the host belongs to the fixture, so the parent of
    // their sheets is still there when they are destroyed.
    QWidget host;
};

// Both ways out of the add sheet clear its flag, but only the one that created a launcher may lead
// on to Manage. The cancelled round comes first, so a Manage sheet seen later can only come from
// the created launcher.
TEST_F(PresentationTest, AddSheetHandsOverToManageOnlyAfterCreating) {
    appState(true);
    library({}, {});
    LauncherPresentation presentation(model(), &host);
    // The flag in the model is the whole request; the presenter opens the sheet when it sees the
    // flag.
    model().editSheets([](LauncherSheets& sheets) { sheets.showAdd = true; });
    settle();
    auto* add = qobject_cast<AddLauncherSheet*>(presentation.addSheet());
    ASSERT_NE(add, nullptr);
    // Escape: closed, written back, no Manage sheet.
    QTest::keyClick(add, Qt::Key_Escape);
    settle();
    EXPECT_EQ(presentation.addSheet(), nullptr);
    EXPECT_FALSE(model().sheets().showAdd);
    EXPECT_EQ(presentation.manageSheet(), nullptr);

    model().editSheets([](LauncherSheets& sheets) { sheets.showAdd = true; });
    settle();
    add = qobject_cast<AddLauncherSheet*>(presentation.addSheet());
    ASSERT_NE(add, nullptr);
    add->nameField()->setText(QStringLiteral("Mine"));
    // Return in the name field submits the sheet, just as its button would.
    QTest::keyClick(add->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(presentation.addSheet(), nullptr);
    // The mark left by creating is used up in the hand-over, while showDetail stays set for as
    // long as Manage is open.
    EXPECT_FALSE(model().sheets().createdFromSheet);
    EXPECT_TRUE(model().sheets().showDetail);
    auto* manage = qobject_cast<LauncherDetailSheet*>(presentation.manageSheet());
    ASSERT_NE(manage, nullptr);
    ASSERT_NE(manage->detail(), nullptr);
    EXPECT_EQ(manage->detail()->entry().name, "Mine");

    // Escape closes it like Done, and a parked uninstall is taken out as it goes.
    model().pendingUninstall = LauncherUninstallSelection{"S1", std::string(idA), "Mine", LauncherKind::custom};
    QTest::keyClick(manage, Qt::Key_Escape);
    settle();
    EXPECT_EQ(presentation.manageSheet(), nullptr);
    EXPECT_FALSE(model().sheets().showDetail);
    EXPECT_FALSE(model().pendingUninstall);
}

// The alert is closed once with Return and once through its window, and each time the model must
// forget the restart. Otherwise the flag would go on asking for an alert that has gone.
TEST_F(PresentationTest, RestartAlertNamesTheGameAsTypedAndEveryCloseWritesBack) {
    appState(true);
    LauncherEntry launcher = entry(idA, "<b>Ubisoft</b> Connect", LauncherKind::ubisoft);
    library({launcher}, {idA});
    LauncherPresentation presentation(model(), &host);
    const LauncherGameRestart restart{{LauncherGame{idB, "Far <i>Cry</i>", "Games/fc.exe"}, launcher}};
    model().editSheets([&](LauncherSheets& sheets) { sheets.gameRestart = restart; });
    settle();
    auto* alert = qobject_cast<LauncherConfirmation*>(presentation.restartAlert());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Restart launcher to play?"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("<b>Ubisoft</b> Connect needs to restart once to prepare Far <i>Cry</i>. Games and downloads in "
                             "this launcher will stop. Your installed games and sign-in are kept."));
    // A QLabel left on its default format guesses whether its text is rich and would swallow the
    // tags. Labels with no text have nothing to misread and are skipped.
    for (QLabel* label : alert->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_EQ(alert->actionButton()->text(), QStringLiteral("Restart & Play"));
    // Return takes the harmless answer, since the other one stops running games and downloads.
    QTest::keyClick(alert, Qt::Key_Return);
    settle();
    EXPECT_FALSE(model().sheets().gameRestart) << "Return cancels";
    EXPECT_EQ(presentation.restartAlert(), nullptr);

    // The same restart is asked for again, which also shows that a cancelled one can come back.
    model().editSheets([&](LauncherSheets& sheets) { sheets.gameRestart = restart; });
    settle();
    ASSERT_NE(presentation.restartAlert(), nullptr);
    // Closing the dialog directly uses neither button nor key, yet has to write back as they do.
    presentation.restartAlert()->close();
    settle();
    EXPECT_FALSE(model().sheets().gameRestart);
}

}  // namespace
}  // namespace kw::app::test

namespace kw::app::test {
namespace {

// The window's content can be made again while a sheet is open: the old presenter's sheet goes
// with it and nothing reaches the presenter that is gone.
TEST_F(PresentationTest, ASheetOutlivingItsPresenterGoesWithIt) {
    appState(true);
    library({}, {});
    // Holds the sheet without owning it, so its deletion can be seen from outside the presenter's
    // scope.
    QPointer<QDialog> sheet;
    {
        LauncherPresentation presentation(model(), &host);
        model().editSheets([](LauncherSheets& sheets) { sheets.showAdd = true; });
        settle();
        sheet = presentation.addSheet();
        ASSERT_FALSE(sheet.isNull());
    }
    // The presenter may leave the sheet to deleteLater(), so the pending deletions are delivered
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());
    // The first presenter went away without clearing showAdd, because its end is not the user
    // closing the sheet. A new presenter on the same model therefore opens the sheet again, and
    // only Escape there clears the flag.
    LauncherPresentation again(model(), &host);
    settle();
    ASSERT_NE(again.addSheet(), nullptr) << "the flag still asks for it";
    QTest::keyClick(again.addSheet(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model().sheets().showAdd);
}

}  // namespace
}  // namespace kw::app::test
