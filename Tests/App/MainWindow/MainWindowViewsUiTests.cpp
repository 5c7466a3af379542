#include "App/AppTesting.hpp"
#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TextField.hpp"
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
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>

namespace kw::app {
namespace {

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

bool sameColour(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `top` over `bottom`, as drawn.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// The sheet is made in the appearance the application has ("system"), then the appearance is
// switched at run time: the canvas, the code field's well and the spinner follow every switch.
TEST(MainWindowViewsUiTests, EpicSheetIdleConnectingAndFailed) {
    test::application();
    QApplication::setPalette(test::systemPalette());
    EpicConnectionSheet::Actions actions;
    actions.schedule = [](int, std::function<void()>) {};
    EpicConnectionSheet sheet(actions);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* connect = qobject_cast<StyledButton*>(sheet.connectButton());
    ASSERT_NE(connect, nullptr);
    for (const auto& [appearance, palette] : test::appearances()) {
        SCOPED_TRACE(appearance.toStdString());
        QApplication::setPalette(palette);
        sheet.setState(false, std::nullopt);
        QApplication::processEvents();
        for (const char* name : {"Connect Epic Games", "One-time authorization code", "Open Epic sign-in", "Cancel", "Connect"}) {
            EXPECT_TRUE(hasAccessible(&sheet, name)) << name;
        }
        save(&sheet, "epic-sheet-idle-" + appearance);
        const QImage idle = sheet.grab().toImage();
        const QColor canvas = DS::canvas.resolved(palette);
        EXPECT_EQ(idle.pixelColor(2, 2).name(), canvas.name());
        // The code field is the design system's rounded well, not a square, hard-bordered frame:
        // its corner shows the canvas and its inside the well's fill.
        const QRect field(sheet.codeField()->mapTo(&sheet, QPoint(0, 0)), sheet.codeField()->size());
        EXPECT_EQ(idle.pixelColor(field.topLeft()).name(), canvas.name());
        const QColor well = over(TextField::wellColor(palette), canvas);
        const QColor inside = idle.pixelColor(field.right() - 6, field.center().y());
        EXPECT_TRUE(sameColour(inside, well, 2)) << inside.name().toStdString() << " instead of " << well.name().toStdString();

        sheet.setState(true, std::nullopt);
        EXPECT_EQ(connect->text(), QString::fromUtf8("Connecting\u2026"));
        QApplication::processEvents();
        // The spinner stands inside the Connect button's shape, before its text.
        ASSERT_TRUE(connect->showsSpinner());
        ASSERT_NE(connect->spinner(), nullptr);
        EXPECT_TRUE(connect->spinner()->isVisible());
        const QRect shape = connect->rect().marginsRemoved(connect->shapeMargins());
        EXPECT_TRUE(shape.contains(connect->spinner()->geometry())) << "the spinner stands outside the button";
        EXPECT_LT(connect->spinner()->geometry().center().x(), shape.center().x() - 20);
        for (const Spinner* spinner : sheet.findChildren<Spinner*>()) {
            if (spinner->isVisible()) {
                EXPECT_EQ(spinner->parentWidget(), connect);
            }
        }
        save(&sheet, "epic-sheet-connecting-" + appearance);
        sheet.setState(false, QStringLiteral("Epic did not accept the code. Open sign-in again and paste the new code."));
        EXPECT_FALSE(connect->showsSpinner());
        save(&sheet, "epic-sheet-failed-" + appearance);
        EXPECT_TRUE(sheet.shownError().has_value());
        // The error line grows the sheet: no text on it is cut off to make room.
        for (const QLabel* label : sheet.findChildren<QLabel*>()) {
            if (label->isVisible() && label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            }
        }
    }
    QApplication::setPalette(test::systemPalette());
}

// The search field's placeholder reads on its well at 4.5:1 or more in every appearance: in the
// one it was made in and after every switch at run time.
TEST(MainWindowViewsUiTests, TheSearchPlaceholderReadsAfterEverySwitch) {
    test::application();
    QApplication::setPalette(test::systemPalette());
    AppBackground root;
    auto* column = new QVBoxLayout(&root);
    column->setContentsMargins(32, 24, 32, 24);
    auto* toolbar = new LibraryToolbar(&root);
    column->addWidget(toolbar);
    root.resize(720, 90);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto order = test::appearances();
    order.push_back(order.front()); // and back to the desktop's
    for (const auto& [appearance, palette] : order) {
        SCOPED_TRACE(appearance.toStdString());
        QApplication::setPalette(palette);
        QLineEdit* field = toolbar->searchField();
        field->clearFocus(); // no text cursor among the placeholder's pixels
        QApplication::processEvents();
        ASSERT_FALSE(field->hasFocus());
        const QImage image = root.grab().toImage();
        const QRect box(field->mapTo(&root, QPoint(0, 0)), field->size());
        const QColor well = image.pixelColor(box.right() - 3, box.center().y());
        const QFontMetrics metrics(field->font());
        const QRect placeholder(box.left(), box.top(), metrics.horizontalAdvance(field->placeholderText()) + 4, box.height());
        const QColor ink = test::strongestPixel(image, placeholder, well);
        EXPECT_GE(test::contrastRatio(ink, well), 4.5) << ink.name().toStdString() << " on " << well.name().toStdString();
    }
    QApplication::setPalette(test::systemPalette());
}

// The pieces of the Steam library column together, as the main window stacks them, made while
// disabled (as under the start-up splash) and then enabled.
TEST(MainWindowViewsUiTests, SteamLibraryColumn) {
    test::application();
    for (const auto& [appearance, palette] : test::appearances()) {
        SCOPED_TRACE(appearance.toStdString());
        QApplication::setPalette(palette);
        AppBackground root;
        root.setEnabled(false);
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
        root.setEnabled(true);
        for (const char* name : {"Search this library", "Clear search", "Launch failed", "Half-Life 2", "Play Hades",
                                 "Update ready. Close running launchers and finish open tasks to install."}) {
            EXPECT_TRUE(hasAccessible(&root, name)) << name;
        }
        save(&root, "steam-library-column-" + appearance);

        // In every tile the caption's text starts at the cover's leading edge (2 in from it).
        const QImage image = root.grab().toImage();
        for (GameTile* tile : section->tiles()) {
            SCOPED_TRACE(tile->accessibleName().toStdString());
            const QRectF art = tile->artRect();
            const QPoint captionTop = tile->mapTo(&root, QPoint(static_cast<int>(art.left()), static_cast<int>(art.bottom()) + 10));
            const QRect titleBox(captionTop, QSize(static_cast<int>(art.width()), 18));
            // A row the section has no room to show is cut off; its caption is not on screen.
            if (!QRect(section->mapTo(&root, QPoint(0, 0)), section->size()).contains(titleBox)) continue;
            const QColor background = image.pixelColor(titleBox.right(), titleBox.top());
            int titleLeft = -1;
            for (int x = titleBox.left(); x <= titleBox.right() && titleLeft < 0; ++x) {
                for (int y = titleBox.top(); y <= titleBox.bottom(); ++y) {
                    const QColor p = image.pixelColor(x, y);
                    if (std::abs(p.red() - background.red()) + std::abs(p.green() - background.green()) +
                            std::abs(p.blue() - background.blue()) > 200) {
                        titleLeft = x;
                        break;
                    }
                }
            }
            ASSERT_GE(titleLeft, 0);
            EXPECT_GE(titleLeft - titleBox.left(), 2);
            EXPECT_LE(titleLeft - titleBox.left(), 6) << "the title starts at " << titleLeft;
        }
    }
    QApplication::setPalette(test::systemPalette());
}

}  // namespace
}  // namespace kw::app
