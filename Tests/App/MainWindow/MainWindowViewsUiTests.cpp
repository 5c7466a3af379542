#include "App/AppTesting.hpp"
#include "Concurrency/Executor.hpp"
#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "GameLibraryGrid/GameArtworkCard.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"
#include "MainWindow/EpicConnectionSheet.hpp"
#include "MainWindow/HomeColumn.hpp"
#include "MainWindow/LibraryToolbar.hpp"
#include "MainWindow/OperationSummaryView.hpp"
#include "MainWindow/SteamGamesSection.hpp"
#include "MainWindow/UpdateBanner.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QBuffer>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace kw::app {
namespace {

// A widget, or an element a widget paints (a card of the games grid), named so.
bool hasAccessible(QWidget* root, const QString& name) {
    if (root->accessibleName() == name) return true;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        if (w->accessibleName() == name) return true;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        for (int i = 0; face && i < face->childCount(); ++i) {
            QAccessibleInterface* child = face->child(i);
            if (child && !child->object() && child->text(QAccessible::Name) == name) return true;
        }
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
    // The header's badge is Epic's own logo, 36 points, not a stand-in.
    auto* logo = sheet.findChild<LauncherLogo*>();
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->kind(), LauncherKind::epic);
    EXPECT_EQ(logo->size(), QSize(36, 36));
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
        const SteamGameItems games = {{10, "Half-Life 2"}, {20, "Portal 2"}, {30, "Hades"}, {40, "Celeste"},
                                                  {50, "A Game With A Rather Long Title That Does Not Fit"}};
        section->setGames(games, games);
        section->setLaunching(20, true);
        column->addWidget(section, 1);
        column->addWidget(new UpdateBanner(&root));
        root.resize(1040, 860);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        root.setEnabled(true);
        for (const char* name : {"Search this library", "Clear search", "Launch failed", "Half-Life 2", "Hades",
                                 "Update ready. Close running launchers and finish open tasks to install."}) {
            EXPECT_TRUE(hasAccessible(&root, name)) << name;
        }
        save(&root, "steam-library-column-" + appearance);

        // In every tile the caption's text starts at the cover's leading edge (2 in from it).
        const QImage image = root.grab().toImage();
        for (const SteamGameTile& tile : section->tiles()) {
            SCOPED_TRACE(tile.game.title.toStdString());
            const QRectF art(tile.artRect);
            const QPoint captionTop =
                section->mapTo(&root, QPoint(static_cast<int>(art.left()), static_cast<int>(art.bottom()) + 10));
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

// The grid paints each card with the card's own pixels: at rest, under the pointer and with
// the keyboard on it, a card of the grid matches a card widget of the same size drawn alone.
TEST(MainWindowViewsUiTests, TheGridPaintsACardAsTheCardWidgetDoes) {
    test::application();
    for (const auto& [appearance, palette] : test::appearances()) {
        SCOPED_TRACE(appearance.toStdString());
        QApplication::setPalette(palette);
        SteamGamesSection section;
        section.resize(240, 400);  // one column, cards 240 wide
        const SteamGameItems games = {{10, "A Game With A Rather Long Title That Does Not Fit"}};
        section.setGames(games, games);
        section.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
        const SteamGameTile tile = *section.tile(10);
        GameArtworkCard card(games[0].title);
        card.resize(tile.rect.size());
        card.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));

        // Neither holds the keyboard: the focus ring is the one difference by design (the card
        // rings its play control, the grid its current card).
        const auto compare = [&](const char* state) {
            EXPECT_EQ(test::differingFromAlone(section, section.tile(10)->rect, card, 3), 0) << state;
        };
        compare("at rest");
        test::movePointer(section, QRectF(tile.artRect).center().toPoint());
        card.setHovering(true);
        EXPECT_EQ(section.hoveredAppID(), 10);
        compare("hovered");
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&section, &leave);
        card.setHovering(false);
        EXPECT_EQ(section.hoveredAppID(), std::nullopt);
        compare("left again");
        section.setLaunching(std::nullopt, true);
        card.setLaunchState(false, true);
        compare("blocked");
    }
    QApplication::setPalette(test::systemPalette());
}

// Covers are asked for the rows in view (and one either side) as they scroll in, again when the
// main bottle moves, and a stored cover shows in its card.
TEST(MainWindowViewsUiTests, CardsInViewAskForTheirCoversAsTheyScrollIn) {
    test::application();
    ManualExecutor gui;
    ManualExecutor worker;
    const auto fetch = [](const std::string& url, long) -> std::optional<ArtworkResponse> {
        if (url.find("/1000/") == std::string::npos) return std::nullopt;  // only the first game has a cover
        QImage image(60, 90, QImage::Format_ARGB32);
        image.fill(QColor(200, 30, 30));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return ArtworkResponse{200, bytes.toStdString()};
    };
    GameArtworkStore covers(GameArtworkStore::Dependencies{gui, worker, fetch, ArtworkAddresses{"https://s.test/", "https://c.test/"},
                                                           [] { return std::filesystem::path("/nonexistent"); }});
    // In a column of a scroll area, as the main view holds it.
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* section = new SteamGamesSection;
    layout->addWidget(section);
    area.setWidget(column);
    area.resize(720, 500);
    SteamGameItems games;
    for (int i = 0; i < 300; ++i) games.push_back({1000 + i, QStringLiteral("Game %1").arg(i)});
    section->setGames(games, games);
    section->setArtwork(&covers, std::string("/bottles/main"));
    EXPECT_FALSE(covers.requestedPath(1000)) << "a hidden grid asks for nothing";
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    const auto asked = [&] {
        std::set<int64_t> ids;
        for (const SteamGameItem& game : games) {
            if (covers.requestedPath(game.appID)) ids.insert(game.appID);
        }
        return ids;
    };
    const std::set<int64_t> first = asked();
    EXPECT_TRUE(first.contains(1000));
    EXPECT_LT(first.size(), 30u);
    EXPECT_FALSE(first.contains(1299));
    while (gui.runReady() + worker.runReady() > 0) {
    }
    QApplication::processEvents();
    ASSERT_TRUE(section->tile(1000)->hasImage);
    const QRect art = section->tile(1000)->artRect;
    const QImage shown = section->grab(art).toImage();
    // Beside the play control, inside the rounded corners.
    const QPoint onCover(art.width() / 4, art.height() / 2);
    EXPECT_TRUE(sameColour(shown.pixelColor(onCover), QColor(200, 30, 30), 40)) << shown.pixelColor(onCover).name().toStdString();

    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QApplication::processEvents();

    EXPECT_TRUE(covers.requestedPath(1299));
    EXPECT_LT(asked().size(), 60u);
    // A moved bottle asks again for the covers in view, from the new bottle.
    while (gui.runReady() + worker.runReady() > 0) {
    }
    section->setArtwork(&covers, std::string("/bottles/moved"));
    EXPECT_EQ(covers.requestedPath(1299), "/bottles/moved");
    EXPECT_EQ(covers.requestedPath(1010), "/bottles/main");
}

}  // namespace
}  // namespace kw::app
