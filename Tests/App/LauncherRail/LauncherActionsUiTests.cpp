// The launcher screens' buttons reach the model's operations and, through them, the workspace:
// installation, client start and stop, by clicks.

#include "App/LauncherManagement/LauncherScreenFixture.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "GameSettings/ManagedGameSettingsSheet.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherDetailView.hpp"
#include "LauncherRail/LauncherDetailSheet.hpp"
#include "LauncherRail/LauncherOperationStatus.hpp"
#include "LauncherRail/SelectedLauncherHeader.hpp"
#include "MainWindow/MainView.hpp"
#include "MainWindow/OperationSummaryView.hpp"
#include "App/Support/Screenshots.hpp"
#include "Support/TempDir.hpp"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

class LauncherActionsTest : public LauncherScreenFixture {};

TEST_F(LauncherActionsTest, HeaderLaunchesAndStopsAfterConfirming) {
    appState(true);
    const LauncherEntry gog = entry(idA, "GOG GALAXY", LauncherKind::gog);
    library({gog}, {idA});
    SelectedLauncherHeader header(*state, model(), gog, false);
    header.show();
    QTest::mouseClick(header.primaryButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(services->count("openLauncher:" + std::string(idA)), 1);

    model().editLibraryForTesting([](LauncherLibrary& library) { library.running = {idA}; });
    QTest::mouseClick(header.primaryButton(), Qt::LeftButton);
    ASSERT_NE(header.stopConfirmation(), nullptr);
    QTest::keyClick(header.stopConfirmation(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(services->count("stop:" + std::string(idA)), 0) << "cancelled";
    QTest::mouseClick(header.primaryButton(), Qt::LeftButton);
    header.stopConfirmation()->actionButton()->click();
    settle();
    EXPECT_EQ(services->count("stop:" + std::string(idA)), 1);
    EXPECT_EQ(model().operation().notice, std::optional<std::string>("Stop requested for GOG GALAXY."));
}

// The detail's install action: the vendor's installer is downloaded, a custom launcher asks for a
// file first; the strip shows the outcome and a failure's retry runs the same installation again.
TEST_F(LauncherActionsTest, InstallFromTheDetailAndRetryFromTheStrip) {
    appState(true);
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    const LauncherEntry custom = entry(idB, "Mine", LauncherKind::custom, 2);
    library({epic, custom}, {});
    std::vector<std::string> asked;
    model().chooseInstallerFile = [&](const std::string& title, std::function<void(std::optional<std::filesystem::path>)> answer) {
        asked.push_back(title);
        answer(std::filesystem::path("/tmp/setup.msi"));
    };
    model().open(epic);
    LauncherDetailSheet sheet(model());
    sheet.show();
    settle();
    ASSERT_NE(sheet.detail(), nullptr);
    services->failures["install"] = "Installation incomplete; run the installer again.";
    QTest::mouseClick(sheet.detail()->primaryButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(services->installers.size(), 1u);
    EXPECT_EQ(services->installers[0], std::nullopt) << "the official installer";
    EXPECT_TRUE(asked.empty());
    ASSERT_NE(sheet.statusStrip(), nullptr);
    ASSERT_NE(sheet.statusStrip()->errorCard(), nullptr);
    QAbstractButton* retry = sheet.statusStrip()->errorCard()->retryButton();
    EXPECT_EQ(retry->text(), QStringLiteral("Retry installation"));
    services->failures.erase("install");
    QTest::mouseClick(retry, Qt::LeftButton);
    settle();
    ASSERT_EQ(services->installers.size(), 2u);
    EXPECT_EQ(services->installers[1], std::nullopt) << "the same installation again";
    ASSERT_NE(sheet.statusStrip()->noticeLabel(), nullptr);
    ASSERT_TRUE(model().operation().notice.has_value());
    EXPECT_EQ(sheet.statusStrip()->noticeLabel()->text(), QString::fromStdString(*model().operation().notice));
    EXPECT_EQ(sheet.statusStrip()->errorCard(), nullptr);

    // A custom launcher has no vendor installer: its primary action asks for a file first.
    LauncherDetail detail(model(), custom, {});
    detail.show();
    EXPECT_EQ(detail.primaryButton()->text(), ellipsized("Choose installer"));
    QTest::mouseClick(detail.primaryButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Choose a Windows installer for Mine");
    ASSERT_EQ(services->installers.size(), 3u);
    EXPECT_EQ(services->installers[2], std::optional<std::filesystem::path>("/tmp/setup.msi"));
}

// The strip's "Stop…" stops the operation's environment once the user confirms.
TEST_F(LauncherActionsTest, StripStopsTheRunningInstallation) {
    appState(true);
    kw::test::TempDir bottles{"launcher-actions"};
    services->driveCFolder = bottles / "launcher-A/drive_c";
    bottles.write("launcher-A/kestrelwick.json", "{}");
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    library({epic}, {});
    LauncherOperationStatus strip(model());
    strip.show();
    // The installation waits inside the workspace until the test has pressed Stop….
    bool stopped = false;
    services->during = [&](const std::string& call) {
        if (call != "install") return;
        gui.post([&] {
            ASSERT_NE(strip.stopButton(), nullptr);
            QTest::mouseClick(strip.stopButton(), Qt::LeftButton);
            ASSERT_NE(strip.stopConfirmation(), nullptr);
            EXPECT_EQ(strip.stopConfirmation()->actionButton()->text(), QStringLiteral("Stop launcher and installer"));
            strip.stopConfirmation()->actionButton()->click();
            stopped = true;
        });
    };
    model().startInstallation(epic, std::nullopt);
    for (int i = 0; i < 50 && !stopped; ++i) {
        // The worker runs the installation step by step; the GUI side runs what it posts.
        gui.runReady();
        worker.runReady();
        QApplication::processEvents();
    }
    settle();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(services->count("stop:" + std::string(idA)), 1);
    EXPECT_FALSE(model().operation().busy);
}

}  // namespace
}  // namespace kw::app::test

namespace kw::app::test {
namespace {

// A launcher game's settings: the main view opens one sheet while the model asks for it, closing
// the sheet clears the request, and a dropped request closes the sheet.
TEST_F(LauncherActionsTest, TheMainViewPresentsAGamesSettingsWhileTheModelAsksForThem) {
    appState(true);
    const LauncherEntry gog = entry(idA, "GOG Galaxy", LauncherKind::gog);
    library({gog}, {idA});
    MainView view(*state, model(), defaults);
    view.show();
    settle();
    const auto sheets = [&] { return view.findChildren<ManagedGameSettingsSheet*>(); };
    EXPECT_TRUE(sheets().empty());

    LauncherGameSettings asked;
    asked.entry = gog;
    asked.game = LauncherGame{"6A1D0C42-1B7E-4F43-9E1A-00000000000A", "Solitaire", "Games/sol.exe"};
    model().editSheets([&](LauncherSheets& s) { s.gameSettings = asked; });
    settle();
    ASSERT_EQ(sheets().size(), 1u);
    model().editSheets([&](LauncherSheets& s) { s.gameSettings = asked; });
    settle();
    EXPECT_EQ(sheets().size(), 1u) << "one sheet for one request";

    sheets().front()->reject();
    settle();
    EXPECT_FALSE(model().sheets().gameSettings.has_value());

    model().editSheets([&](LauncherSheets& s) { s.gameSettings = asked; });
    settle();
    ASSERT_EQ(sheets().size(), 1u);
    QPointer<ManagedGameSettingsSheet> open = sheets().front();
    model().editSheets([](LauncherSheets& s) { s.gameSettings.reset(); });
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull() || !open->isVisible());
}


// The main window's summary of a failed launcher operation says why in words on the page, not in
// a tooltip, and its button does what it says: "Try again" retries the failed work, "Details"
// opens the launcher it belongs to.
TEST_F(LauncherActionsTest, TheMainViewsSummarySaysWhyAndItsButtonLeadsOn) {
    appState(true);
    const LauncherEntry gog = entry(idA, "GOG GALAXY", LauncherKind::gog);
    services->records = {gog};  // what the refreshes after each operation read
    library({gog}, {});
    MainView view(*state, model(), defaults);
    view.resize(1180, 800);
    view.show();
    settle();
    const auto summary = [&]() -> OperationSummaryView* {
        for (auto* shown : view.findChildren<OperationSummaryView*>())
            if (shown->isVisibleTo(&view)) return shown;
        return nullptr;
    };
    const auto named = [&](const QString& name) -> QWidget* {
        for (auto* widget : view.findChildren<QWidget*>())
            if (widget->isVisibleTo(&view) && widget->accessibleName() == name) return widget;
        return nullptr;
    };

    // A failure that belongs to no launcher: the reason shows beneath "Needs attention".
    const QString outside = QStringLiteral("An installed-game location is outside this launcher's environment.");
    services->importFailure = outside.toStdString();
    model().retryLibrary();
    settle();
    ASSERT_NE(summary(), nullptr);
    EXPECT_EQ(summary()->accessibleName(), QStringLiteral("Launcher: Needs attention"));
    ASSERT_NE(summary()->reasonLabel(), nullptr);
    EXPECT_EQ(summary()->reasonLabel()->text(), outside);
    EXPECT_EQ(summary()->reasonLabel()->textFormat(), Qt::PlainText);
    QWidget* reason = named(outside);
    ASSERT_NE(reason, nullptr) << "the reason is not on the page";
    EXPECT_GT(reason->height(), 0);
    EXPECT_TRUE(QRect(QPoint(0, 0), view.size()).contains(QRect(reason->mapTo(&view, QPoint(0, 0)), reason->size())));
    shootEveryAppearance(view, {QSize(1180, 800)}, [&] { settle(); },
                         [](const QString& appearance, QSize) { return "main-summary-needs-attention-" + appearance; });
    ASSERT_NE(summary()->actionButton(), nullptr);
    EXPECT_EQ(summary()->actionButton()->text(), QStringLiteral("Try again"));
    services->importFailure.reset();
    QTest::mouseClick(summary()->actionButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(services->count("importPreviousLibrary"), 2);
    EXPECT_EQ(summary(), nullptr) << "the retry succeeded";

    // A failed installation of a launcher: its name, the reason and "Details", which opens it.
    services->failures["install"] = "Installation incomplete; run the installer again.";
    model().startInstallation(gog, std::nullopt);
    settle();
    ASSERT_NE(summary(), nullptr);
    EXPECT_EQ(summary()->accessibleName(), QStringLiteral("GOG GALAXY: Needs attention"));
    ASSERT_NE(named(QStringLiteral("Installation incomplete; run the installer again.")), nullptr);
    ASSERT_NE(summary()->actionButton(), nullptr);
    EXPECT_EQ(summary()->actionButton()->text(), QStringLiteral("Details"));
    ASSERT_FALSE(model().sheets().showDetail);
    QTest::mouseClick(summary()->actionButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(model().sheets().showDetail);
}

}  // namespace
}  // namespace kw::app::test
