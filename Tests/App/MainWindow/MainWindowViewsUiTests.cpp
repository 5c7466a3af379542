#include "App/AppTesting.hpp"
#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "MainWindow/EpicConnectionSheet.hpp"
#include "MainWindow/HomeColumn.hpp"
#include "MainWindow/LibraryToolbar.hpp"
#include "MainWindow/OperationSummaryView.hpp"
#include "MainWindow/SteamGamesSection.hpp"
#include "MainWindow/UpdateBanner.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace kw::app {
namespace {

const std::vector<std::pair<QString, QPalette>>& appearances() {
    static const std::vector<std::pair<QString, QPalette>> all = {{"light", lightPalette()}, {"dark", darkPalette()}};
    return all;
}

bool hasAccessible(QWidget* root, const QString& name) {
    if (root->accessibleName() == name) return true;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->accessibleName() == name && w->isVisibleTo(root)) return true;
    }
    return false;
}

void save(QWidget* view, const QString& name) {
    QApplication::processEvents();
    const QString file = test::screenshotFolder() + "/" + name + ".png";
    ASSERT_TRUE(view->grab().toImage().save(file)) << file.toStdString();
}

TEST(MainWindowViewsUiTests, EpicSheetIdleConnectingAndFailed) {
    test::application();
    for (const auto& [appearance, palette] : appearances()) {
        QApplication::setPalette(palette);
        EpicConnectionSheet::Actions actions;
        actions.schedule = [](int, std::function<void()>) {};
        EpicConnectionSheet sheet(actions);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        for (const char* name : {"Connect Epic Games", "One-time authorization code", "Open Epic sign-in", "Cancel", "Connect"}) {
            EXPECT_TRUE(hasAccessible(&sheet, name)) << name;
        }
        save(&sheet, "epic-sheet-idle-" + appearance);
        sheet.setState(true, std::nullopt);
        EXPECT_TRUE(hasAccessible(&sheet, QString::fromUtf8("Connecting\u2026")) ||
                    sheet.connectButton()->text() == QString::fromUtf8("Connecting\u2026"));
        save(&sheet, "epic-sheet-connecting-" + appearance);
        sheet.setState(false, QStringLiteral("Epic did not accept the code. Open sign-in again and paste the new code."));
        save(&sheet, "epic-sheet-failed-" + appearance);
        EXPECT_TRUE(sheet.shownError().has_value());
    }
    QApplication::setPalette(QPalette());
}

// The pieces of the Steam library column together, as the main window stacks them.
TEST(MainWindowViewsUiTests, SteamLibraryColumn) {
    test::application();
    for (const auto& [appearance, palette] : appearances()) {
        QApplication::setPalette(palette);
        AppBackground root;
        auto* column = new QVBoxLayout(&root);
        column->setContentsMargins(32, 32, 32, 0);
        column->setSpacing(28);
        column->addWidget(new ErrorCard("Launch failed", "Steam did not start: the environment is still in use.", "Try again",
                                        [] {}, [] {}, &root));
        OperationSummaryInput busy;
        busy.busy = true;
        busy.progress = QStringLiteral("Downloading the official installer: GOG GALAXY\u2026");
        column->addWidget(new OperationSummaryView(*operationSummary(busy), &root));
        column->addWidget(new TokenLabel("Preparing Portal 2\u2026", DS::inkSecondary, DesignFonts::system(12), &root));
        auto* toolbar = new LibraryToolbar(&root);
        toolbar->setSearch("a");
        column->addWidget(toolbar);
        auto* section = new SteamGamesSection(&root);
        const std::vector<SteamGameItem> games = {{10, "Half-Life 2"}, {20, "Portal 2"}, {30, "Hades"}, {40, "Celeste"},
                                                  {50, "A Game With A Rather Long Title That Does Not Fit"}};
        section->setGames(games, games);
        section->setLaunching(20, true);
        column->addWidget(section, 1);
        column->addWidget(new UpdateBanner(&root));
        root.resize(1040, 860);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        for (const char* name : {"Search this library", "Clear search", "Launch failed", "Half-Life 2", "Play Hades",
                                 "Update ready. Close running launchers and finish open tasks to install."}) {
            EXPECT_TRUE(hasAccessible(&root, name)) << name;
        }
        save(&root, "steam-library-column-" + appearance);
    }
    QApplication::setPalette(QPalette());
}

}  // namespace
}  // namespace kw::app
