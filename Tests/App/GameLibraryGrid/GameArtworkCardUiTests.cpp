/*
 * Drives the game card and the library tile as real widgets: a test sets the launch, block and
 * hover state, then reads the resolved look, presses controls and counts the signals that come
 * out. The tile test adds an artwork store whose executors run only when told to, so it can look
 * at a request while it is still in flight. The last test draws the card's states under each
 * palette, saves a picture per appearance and samples pixels from it. The application object has
 * to exist before the first widget, hence the call that opens each test.
 */
#include "App/AppTesting.hpp"

#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "GameLibraryGrid/GameArtworkCard.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "GameLibraryGrid/GameTile.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace kw::app::test {
namespace {

using Centre = GameArtworkCardLook::Centre;

// An opaque vertical gradient in the 2:3 shape of a cover. With the default colours red climbs
// from 40 at the top to almost 220 at the bottom, which lets a test tell from one pixel that the
// cover was drawn.
QImage coverImage(QColor top = QColor(40, 90, 160), QColor bottom = QColor(220, 120, 40)) {
    QImage image(300, 450, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const double t = y / double(image.height());
        const QColor row(int(top.red() * (1 - t) + bottom.red() * t), int(top.green() * (1 - t) + bottom.green() * t),
                         int(top.blue() * (1 - t) + bottom.blue() * t));
        for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, row);
    }
    return image;
}

// The tile's look in each state, with and without reduce motion.
TEST(GameArtworkCardUiTests, LookFollowsHoverLaunchAndBlock) {
    application();
    struct Case {
        const char* name;
        bool hovering, launching, blocked, reduceMotion;
        double dimming;
        Centre centre;
        bool whiteIcon;
        double shadowRadius, shadowOffsetY, scale, centreOpacity;
    };
    // The states combine by a few rules. Launching sets the dimming to 0.45 in place of the
    // hover's 0.30, not on top of it, and puts the spinner where the play control was. Hovering
    // still brings the white icon and the deeper shadow during a launch. Reduce motion takes away
    // just the growth to 1.025, and a block lowers the centre's opacity to 0.45 without touching
    // the rest.
    const std::vector<Case> cases{
        {"idle", false, false, false, false, 0, Centre::playCircle, false, 12, 4, 1.0, 1},
        {"hovering", true, false, false, false, 0.30, Centre::playCapsule, true, 18, 8, 1.025, 1},
        {"hovering, reduce motion", true, false, false, true, 0.30, Centre::playCapsule, true, 18, 8, 1.0, 1},
        {"launching, pointer away", false, true, false, false, 0.45, Centre::spinner, false, 12, 4, 1.0, 1},
        {"launching, hovering", true, true, false, false, 0.45, Centre::spinner, true, 18, 8, 1.025, 1},
        {"launching, hovering, reduce motion", true, true, false, true, 0.45, Centre::spinner, true, 18, 8, 1.0, 1},
        {"blocked", false, false, true, false, 0, Centre::playCircle, false, 12, 4, 1.0, 0.45},
        {"blocked, hovering", true, false, true, false, 0.30, Centre::playCapsule, true, 18, 8, 1.025, 0.45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameArtworkCard card(QStringLiteral("Hades"));
        DesignEnvironment::setReduceMotion(&card, c.reduceMotion);
        card.resize(220, card.heightForWidth(220));
        card.setLaunchState(c.launching, c.blocked);
        card.setHovering(c.hovering);
        const GameArtworkCardLook look = card.resolvedLook();
        EXPECT_DOUBLE_EQ(look.dimming, c.dimming);
        EXPECT_EQ(look.centre, c.centre);
        // Away from the pointer the icon's colour depends on the palette, so the expected value is
        // resolved against the same card.
        EXPECT_EQ(look.settingsIcon, c.whiteIcon ? QColor(Qt::white) : DS::inkSecondary.resolved(&card));
        EXPECT_DOUBLE_EQ(look.shadowRadius, c.shadowRadius);
        EXPECT_DOUBLE_EQ(look.shadowOffsetY, c.shadowOffsetY);
        EXPECT_DOUBLE_EQ(look.scale, c.scale);
        EXPECT_DOUBLE_EQ(look.centreOpacity, c.centreOpacity);
        EXPECT_EQ(look.centreEnabled, !c.blocked);
        // The card is never shown, so isVisible() would be false for both children. isVisibleTo()
        // asks whether they would appear if the card did.
        EXPECT_EQ(card.playControl()->isVisibleTo(&card), !c.launching);
        EXPECT_EQ(card.spinner()->isVisibleTo(&card), c.launching);
        // No image was set, so the placeholder stands in every state.
        EXPECT_TRUE(look.placeholder);
    }
}

// A blocked play does nothing from any of its three places; the caller's entries stay live. While
// the game starts, only the block disables the menu's play entry.
TEST(GameArtworkCardUiTests, ABlockedPlayIsRefusedEverywhere) {
    application();
    GameArtworkCard card(QStringLiteral("Celeste"));
    int settings = 0;
    QAction* extra = card.addMenuAction(QStringLiteral("Compatibility settings\u2026"), [&] { ++settings; });
    QSignalSpy played(&card, &GameArtworkCard::playRequested);
    // Qt keeps ownership of this interface; the test must not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Celeste"));
    EXPECT_EQ(accessible->actionInterface()->actionNames(), QStringList{QStringLiteral("Play")});

    // The first argument is launching, the second blocked.
    card.setLaunchState(false, true);
    card.playControl()->click();
    card.playAction()->trigger();
    // Qt itself ignores click() and trigger() on a disabled button or action. The accessible
    // action is called by name, so its refusal is checked as a way in of its own.
    accessible->actionInterface()->doAction(QStringLiteral("Play"));
    EXPECT_EQ(played.count(), 0);
    EXPECT_FALSE(card.playControl()->isEnabled());
    EXPECT_FALSE(card.playAction()->isEnabled());
    EXPECT_TRUE(extra->isEnabled());
    extra->trigger();
    EXPECT_EQ(settings, 1);

    // Only the entry's enabled state is checked while launching; nothing is triggered until the
    // card is idle again.
    card.setLaunchState(true, false);
    EXPECT_TRUE(card.playAction()->isEnabled());
    card.setLaunchState(false, false);
    card.playControl()->click();
    card.playAction()->trigger();
    accessible->actionInterface()->doAction(QStringLiteral("Play"));
    // The spy has counted since before the block, so 3 means one signal from each place now and
    // none from the refused attempts.
    EXPECT_EQ(played.count(), 3);
}

// One caption line without a subtitle, two with; a long title is cut on screen and whole in the
// help texts and names; texts are shown as typed.
TEST(GameArtworkCardUiTests, CaptionAndNames) {
    application();
    const QString title = QStringLiteral("A <b>Very</b> Long Title & Its Sequel, Remastered In Every Way Possible");
    GameArtworkCard card(title, QStringLiteral("Play"));
    // The height at a fixed width stands for the number of caption lines: it must grow with a
    // subtitle and return to exactly this value once the subtitle is gone.
    const int oneLine = card.heightForWidth(220);
    card.setSubtitle(QStringLiteral("Epic Games"));
    EXPECT_GT(card.heightForWidth(220), oneLine);
    card.setSubtitle(std::nullopt);
    EXPECT_EQ(card.heightForWidth(220), oneLine);
    EXPECT_EQ(card.accessibleName(), title);
    EXPECT_EQ(card.playControl()->accessibleName(), QStringLiteral("Play ") + title);
    EXPECT_EQ(card.menuButton()->accessibleName(), QStringLiteral("Settings for ") + title);
    // A tooltip may be read as rich text, so the title's tags must arrive there as entities, while
    // the accessible names above carry the title unescaped.
    EXPECT_TRUE(card.playControl()->toolTip().contains(QStringLiteral("&lt;b&gt;Very&lt;/b&gt;"))) << card.playControl()->toolTip().toStdString();
    card.addMenuAction(QStringLiteral("Fish & Chips"), [] {});
    // Menus treat a single "&" as a mnemonic mark, so it is doubled to be shown as one. The new
    // entry is the last one in the menu.
    EXPECT_EQ(card.menu()->actions().last()->text(), QStringLiteral("Fish && Chips"));
}

// Tab reaches play, then the menu button (a blocked play is passed over); Space and Return press
// them; Escape closes the menu.
TEST(GameArtworkCardUiTests, Keyboard) {
    application();
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked" : "playable");
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        // Tab order follows the order in which widgets are created, so this field has to be made
        // before the card for one Tab to lead into it.
        auto* before = new QLineEdit(&window);
        column->addWidget(before);
        auto* card = new GameArtworkCard(QStringLiteral("Portal 2"), QStringLiteral("Play"), &window);
        column->addWidget(card);
        card->setLaunchState(false, blocked);
        window.resize(260, 360);
        window.show();
        QApplication::setActiveWindow(&window);
        // A widget gets keyboard focus only in the active window, so the hasFocus() checks below
        // would fail without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QSignalSpy played(card, &GameArtworkCard::playRequested);
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        // A disabled button takes no focus. When play is blocked, the Tab just sent has already
        // gone past it to the menu button, so the second Tab is left out.
        if (!blocked) {
            ASSERT_TRUE(card->playControl()->hasFocus());
            QTest::keyClick(card->playControl(), Qt::Key_Space);
            QTest::keyClick(card->playControl(), Qt::Key_Return);
            // One signal for Space and one for Return. The retrying check also allows for signals
            // that arrive from the event loop.
            QTRY_COMPARE(played.count(), 2);
            QTest::keyClick(card->playControl(), Qt::Key_Tab);
        }
        ASSERT_TRUE(card->menuButton()->hasFocus());
        QTest::keyClick(card->menuButton(), Qt::Key_Return);
        QTRY_VERIFY(card->menu()->isVisible());
        QTest::keyClick(card->menu(), Qt::Key_Escape);
        QTRY_VERIFY(!card->menu()->isVisible());
        // Opening the menu a second time, by the other key, also shows that Escape left the button
        // usable.
        QTest::keyClick(card->menuButton(), Qt::Key_Space);
        QTRY_VERIFY(card->menu()->isVisible());
        // An open popup takes the keyboard, so it is closed before this window goes and the next
        // round begins.
        card->menu()->close();
    }
}

// The tile shows its game's cover once the store has it, asks for it as it comes into view and
// again when the main bottle moves, and offers the game's compatibility settings.
TEST(GameArtworkCardUiTests, TileAsksTheStoreAndRepaintsWithItsCover) {
    application();
    ManualExecutor gui;
    ManualExecutor worker;
    std::vector<std::string> requested;
    const auto fetch = [&](const std::string& url, long) -> std::optional<ArtworkResponse> {
        requested.push_back(url);
        return std::nullopt;  // nothing anywhere
    };
    // Declared after the executors and the list that the fetch captures, so it is destroyed before
    // them. The tile, which holds a pointer to the store, comes later still and goes first.
    GameArtworkStore covers(GameArtworkStore::Dependencies{gui, worker, fetch, ArtworkAddresses{"https://s.test/", "https://c.test/"},
                                                           [] { return std::filesystem::path("/nonexistent"); }});
    CompatProfile profile;
    profile.steamAppID = 620;
    profile.title = "Portal 2";
    GameTile tile(profile, &covers);
    QSignalSpy settings(&tile, &GameTile::settingsRequested);
    QSignalSpy play(&tile, &GameTile::playGame);
    tile.settingsAction()->trigger();
    tile.playControl()->click();
    ASSERT_EQ(settings.count(), 1);
    // Both signals carry the Steam app number as their first argument, which tells the receiver
    // which game is meant.
    EXPECT_EQ(settings.at(0).at(0).toLongLong(), 620);
    EXPECT_EQ(play.at(0).at(0).toLongLong(), 620);
    EXPECT_EQ(tile.settingsAction()->text(), QStringLiteral("Compatibility settings\u2026"));

    // Pressing play or opening the settings asks for no cover.
    EXPECT_FALSE(covers.isInFlight(620));
    tile.setBottlePath(std::string("/bottles/main"));
    EXPECT_FALSE(covers.requestedPath(620));  // not in view: nothing asked
    tile.resize(220, tile.heightForWidth(220));
    // The show event is delivered within this call, so the request is already in flight on the
    // next line. It stays so because neither executor has run yet.
    tile.show();
    EXPECT_TRUE(covers.isInFlight(620));
    EXPECT_EQ(covers.requestedPath(620), "/bottles/main");
    // Work on one executor may post to the other, so both are run until a whole pass finds nothing
    // to do.
    while (gui.runReady() + worker.runReady() > 0) {
    }
    // The store remembers which bottle path failed. That lets a tile leave the same path alone and
    // still ask when the path changes.
    EXPECT_EQ(covers.failedPath(620), "/bottles/main");
    // A repaint is no appearance; moving the bottle asks again.
    tile.update();
    // update() only schedules a paint; this delivers it.
    QApplication::processEvents();
    EXPECT_FALSE(covers.isInFlight(620));
    tile.setBottlePath(std::string("/bottles/moved"));
    EXPECT_TRUE(covers.isInFlight(620));
    EXPECT_FALSE(tile.hasImage());
    // A double negative: it passes when the placeholder is still shown.
    EXPECT_FALSE(tile.resolvedLook().placeholder == false);
}

// Every state of the card, with and without cover and subtitle, in each appearance.
TEST(GameArtworkCardUiTests, GalleryScreenshots) {
    application();
    for (const auto& [appearance, palette] : appearances()) {
        SCOPED_TRACE(appearance.toStdString());
        // Set before the widgets are built, as they take their colours from the application's
        // palette.
        QApplication::setPalette(palette);
        AppBackground root;
        auto* grid = new QGridLayout(&root);
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setHorizontalSpacing(18);
        grid->setVerticalSpacing(18);
        struct State {
            const char* title;
            bool hovering, launching, blocked;
        };
        const std::vector<State> states{{"Idle", false, false, false},
                                        {"Hovering", true, false, false},
                                        {"Launching", false, true, false},
                                        {"Launching, hovering", true, true, false},
                                        {"Blocked", false, false, true}};
        // Filled row by row with five states to a row: cards[0] is the idle card with a cover and
        // subtitle, cards[5] the idle one without either.
        std::vector<GameArtworkCard*> cards;
        for (int row = 0; row < 2; ++row) {
            for (size_t column = 0; column < states.size(); ++column) {
                const State& state = states[column];
                auto* card = new GameArtworkCard(QString::fromUtf8(state.title), QStringLiteral("Play"), &root);
                if (row == 0) {
                    card->setImage(coverImage());
                    card->setSubtitle(QStringLiteral("Steam"));
                }
                card->setLaunchState(state.launching, state.blocked);
                card->setHovering(state.hovering);
                // The height depends on whether there is a subtitle, so the size is fixed after
                // the subtitle has been set.
                card->setFixedSize(200, card->heightForWidth(200));
                grid->addWidget(card, row, static_cast<int>(column));
                cards.push_back(card);
            }
        }
        root.resize(root.sizeHint());
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        QApplication::processEvents();
        const QString file = screenshotFolder() + "/game-artwork-cards-" + appearance + ".png";
        const QImage image = root.grab().toImage();
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        for (GameArtworkCard* card : cards) {
            EXPECT_FALSE(card->accessibleName().isEmpty());
            EXPECT_EQ(card->playControl()->accessibleName(), QStringLiteral("Play ") + card->title());
        }
        // A cover card shows its cover in the middle of the art; a placeholder the inset fill.
        const QRectF art = cards[0]->artRect();
        const QColor coverPixel = image.pixelColor(cards[0]->mapTo(&root, QPoint(int(art.left()) + 30, int(art.top()) + 30)));
        // The cover's red passes 120 at about 44% of its height, since 40 + 180 × 0.44 is roughly
        // 120. A sample near the top of the art therefore stays below it.
        EXPECT_LT(coverPixel.red(), 120) << coverPixel.name().toStdString();
        const QRectF plain = cards[5]->artRect();
        const QColor placeholder =
            image.pixelColor(cards[5]->mapTo(&root, QPoint(int(plain.left()) + 30, int(plain.top()) + 30)));
        const QColor inset = DS::inset.resolved(cards[5]);
        // The three channel differences are added up, so 12 allows about 4 levels for each
        // channel.
        EXPECT_LE(std::abs(placeholder.red() - inset.red()) + std::abs(placeholder.green() - inset.green()) +
                      std::abs(placeholder.blue() - inset.blue()),
                  12)
            << placeholder.name().toStdString() << " vs " << inset.name().toStdString();
    }
    // The palette belongs to the whole application, so later tests would otherwise run in the last
    // appearance.
    QApplication::setPalette(systemPalette());
}

}  // namespace
}  // namespace kw::app::test
