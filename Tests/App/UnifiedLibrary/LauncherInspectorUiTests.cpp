// The launcher column of the unified library: each card's values and enablement from the
// models, the folded strip, the fold states and the stop that only a confirmation carries out.

#include "App/Support/ScrollBarChecks.hpp"
#include "App/UnifiedLibrary/UnifiedLibraryScreenFixture.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"

#include <QMenu>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyleFactory>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

using LauncherInspectorTest = UnifiedLibraryScreenFixture;

// Makes an offer in one of two shapes. With withGameID it carries a launcher game id and no
// observation, and installed is ignored: launcherOffer("a3", idA, false, true) gets the game id
// "G-a3". Without it, the offer carries an observation that is installed or not. The kind is Epic
// in both shapes, even for offers given to the GOG launcher, so counts have to go by launcherID.
LibraryOffer launcherOffer(const std::string& id, const std::string& launcherID, bool installed, bool withGameID) {
    LibraryOffer offer;
    offer.id = id;
    offer.kind = LauncherKind::epic;
    offer.launcherID = launcherID;
    if (withGameID) offer.gameID = "G-" + id;
    if (!withGameID) offer.observation = observed(id, id, installed);
    return offer;
}

TEST_F(LauncherInspectorTest, SteamCardValues) {
    struct Case {
        bool running;
        bool wineActivity;
        std::optional<std::string> account;
        std::string connection;
        bool shownRunning;
    };
    // Two of these four count for Steam: "steam:1" and "steam:3". "steam:2" is observed but not
    // installed, and the "launcher:X" one belongs to another launcher, hence the expected 2 in
    // each case below.
    const std::vector<LibraryInstallObservation> observations{observed("steam:1", "A"), observed("steam:2", "B", false),
                                                              observed("launcher:X:epic:c", "C"), observed("steam:3", "D")};
    // The connection line and the running flag are separate answers. A known account turns the
    // line into "Saved sign-in" whether or not Steam runs, while the flag, which picks play or
    // stop, still follows the client and the bottle.
    for (const Case& c : {Case{false, false, std::nullopt, "Not running", false}, Case{true, false, std::nullopt, "Running", true},
                          // A busy bottle reads as running for the button while the line says "Not running".
                          Case{false, true, std::nullopt, "Not running", true},
                          Case{false, false, "gabe", "Saved sign-in", false}, Case{true, false, "gabe", "Saved sign-in", true}}) {
        appState(true, c.running, c.wineActivity);
        const LauncherCardValues values = steamCardValues(*state, model(), c.account, observations);
        EXPECT_EQ(values.name, "Steam");
        EXPECT_EQ(values.connection, c.connection) << c.running << c.wineActivity;
        EXPECT_EQ(values.account, c.account);
        EXPECT_EQ(values.running, c.shownRunning) << c.running << c.wineActivity;
        EXPECT_EQ(values.installed, 2);
        EXPECT_FALSE(values.offersConnect);
        EXPECT_FALSE(values.disabled);
        EXPECT_EQ(values.activity, std::nullopt);
    }
}

TEST_F(LauncherInspectorTest, EnvironmentCardValuesAndCounts) {
    appState(true);
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    const LauncherEntry gog = entry(idB, "GOG", LauncherKind::gog);
    // The second set holds the installed environments and the third the running ones, so GOG is
    // expected to read "Running" and Epic "Not running".
    library({epic, gog}, {idA, idB}, {idB});
    UnifiedGame twice;  // two installed offers of one launcher count once
    twice.offers = {launcherOffer("a1", idA, true, false), launcherOffer("a2", idA, true, false)};
    UnifiedGame byGameID;  // a launcher game record counts as installed
    byGameID.offers = {launcherOffer("a3", idA, false, true)};
    UnifiedGame notInstalled;
    notInstalled.offers = {launcherOffer("a4", idA, false, false)};
    UnifiedGame other;
    other.offers = {launcherOffer("b1", idB, true, false)};
    const std::vector<UnifiedGame> games{twice, byGameID, notInstalled, other};

    LauncherCardValues values = launcherCardValues(epic, *state, model(), games);
    // Counted per game, not per offer: "twice" gives 1 despite its two offers, byGameID gives 1
    // and notInstalled gives 0, which makes 2. The game in "other" belongs to idB and must not
    // leak into this card.
    EXPECT_EQ(values.installed, 2);
    EXPECT_EQ(values.connection, "Not running");
    EXPECT_EQ(values.account, std::nullopt);
    EXPECT_TRUE(values.offersConnect);
    values = launcherCardValues(gog, *state, model(), games);
    EXPECT_EQ(values.installed, 1);
    EXPECT_EQ(values.connection, "Running");
    EXPECT_TRUE(values.running);
    EXPECT_FALSE(values.offersConnect);  // only Epic ever offers to connect

    state->connectEpic("code");
    drain();
    // Stops the test here if the sign-in did not go through, because the values below would then
    // fail for a reason that has nothing to do with the card.
    ASSERT_TRUE(state->epic().isEpicConnected());
    values = launcherCardValues(epic, *state, model(), games);
    // Once connected, the account state takes the place of "Not running" in the line, and the
    // offer to connect goes away.
    EXPECT_EQ(values.connection, "Connected to Halvorn");
    EXPECT_EQ(values.account, "player@example.com");
    EXPECT_FALSE(values.offersConnect);
    // The connected account belongs to Epic alone; the GOG card must not pick it up although both
    // cards are computed from the same application state.
    EXPECT_FALSE(launcherCardValues(gog, *state, model(), games).account.has_value());
}

TEST_F(LauncherInspectorTest, PendingStopsAndOperationsDisableEveryCard) {
    appState(true);
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    const LauncherEntry gog = entry(idB, "GOG", LauncherKind::gog);
    library({epic, gog}, {idA, idB});
    screen();
    // Flattens each card to "id=activity", with "-" for no activity and " disabled" added when its
    // play button is off. One list comparison then checks the order of the cards, their labels and
    // their enablement together.
    const auto activities = [&] {
        QStringList shown;
        for (LauncherInspectorCard* card : screen().inspector()->cards()) {
            shown.push_back(QString::fromStdString(card->values().id) + "=" +
                            (card->values().activity ? QString::fromStdString(*card->values().activity) : QString("-")) +
                            (card->playButton()->isEnabled() ? "" : " disabled"));
        }
        return shown;
    };
    EXPECT_EQ(activities(), (QStringList{"steam=-", QString(idA) + "=-", QString(idB) + "=-"}));

    operation([](LauncherOperation& o) { o.stoppingIDs = {idA}; });
    settle();
    // The stop is recorded for idA alone, so only that card says "Stopping…", yet the play buttons
    // of all three cards are off.
    EXPECT_EQ(activities(), (QStringList{"steam=- disabled", QString(idA) + QString::fromUtf8("=Stopping\u2026 disabled"),
                                         QString(idB) + "=- disabled"}));
    // The card's uninstall item is disabled by a pending stop; the folded icon's is not.
    LauncherInspectorCard* card = screen().inspector()->card(idA);
    EXPECT_FALSE(menuItem(*card->optionsMenu(), ellipsized("Uninstall launcher and games"))->isEnabled());
    screen().setInspectorCollapsed(true);
    // Steam's icon comes first in the strip, so index 1 is idA, the same launcher whose card item
    // was just found disabled.
    EXPECT_TRUE(menuItem(*screen().inspector()->icons()[1]->contextMenu(), ellipsized("Uninstall launcher and games"))->isEnabled());
    screen().setInspectorCollapsed(false);

    operation([](LauncherOperation& o) {
        // The pending stop is removed first, so what follows can only be caused by the running
        // operation.
        o.stoppingIDs.clear();
        o.busy = true;
        // Names the card that shows "Working…"; the busy flag alone is what turns the buttons of
        // the others off.
        o.operationID = idB;
    });
    settle();
    EXPECT_EQ(activities(), (QStringList{"steam=- disabled", QString(idA) + "=- disabled",
                                         QString(idB) + QString::fromUtf8("=Working\u2026 disabled")}));
    screen().setInspectorCollapsed(true);
    // The operation belongs to idB, but idA's folded icon is checked: a busy model disables
    // uninstalling in the strip for other launchers too, unlike the pending stop above.
    EXPECT_FALSE(menuItem(*screen().inspector()->icons()[1]->contextMenu(), ellipsized("Uninstall launcher and games"))->isEnabled());
}

// While the application state reports a launch, the Steam card reads "Starting…" and every
// card's play/stop, connect and uninstall controls are disabled (managing stays open); the end of
// the launch gives them back.
TEST_F(LauncherInspectorTest, ALaunchInProgressStartsSteamAndDisablesEveryCard) {
    appState(true, true);
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    const LauncherEntry gog = entry(idB, "GOG", LauncherKind::gog);
    library({epic, gog}, {idA, idB}, {idB});
    screen();
    // Per card: activity, then which of play/stop, manage, connect and uninstall are enabled.
    const auto rules = [&] {
        QStringList shown;
        for (LauncherInspectorCard* card : screen().inspector()->cards()) {
            // The accessible name is part of the line, so each comparison also shows whether the
            // button means play or stop, as in "steam Stop Steam: play Manage Uninstall".
            QString line = QString::fromStdString(card->values().id) + " " + card->playButton()->accessibleName() + ":";
            if (card->playButton()->isEnabled()) line += " play";
            for (const char* item : {"Manage launcher", "Connect Epic Games account", "Uninstall launcher and games"}) {
                const QAction* action = menuItem(*card->optionsMenu(), ellipsized(item));
                // The connect item is present in every card's menu and merely hidden where it does
                // not apply, so visibility has to be tested along with enablement. Only the first
                // word is kept: "Manage launcher" becomes "Manage".
                if (action->isVisible() && action->isEnabled()) line += QString(" ") + QString(item).section(' ', 0, 0);
            }
            shown.push_back(line);
        }
        return shown;
    };
    EXPECT_EQ(rules(), (QStringList{"steam Stop Steam: play Manage Uninstall",
                                    QString(idA) + " Play Epic Games: play Manage Connect Uninstall",
                                    QString(idB) + " Stop GOG: play Manage Uninstall"}));

    // The helper makes fatal assertions of its own, and those only leave the helper. The wrapper
    // ends this test as well, so the rules below are not checked without a launch in progress.
    ASSERT_NO_FATAL_FAILURE(holdSteamGameLaunch(570));
    const QString starting = ellipsized("Starting");
    // Only Steam's button changes its name to "Starting…". The others keep "Play" or "Stop" and
    // just lose their enabled state, so a running GOG still reads "Stop GOG".
    EXPECT_EQ(rules(), (QStringList{"steam " + starting + " Steam: Manage", QString(idA) + " Play Epic Games: Manage",
                                    QString(idB) + " Stop GOG: Manage"}));
    LauncherInspectorCard* steam = screen().inspector()->card("steam");
    EXPECT_EQ(steam->values().activity, starting.toStdString());
    EXPECT_EQ(steam->playButton()->text(), starting);
    EXPECT_TRUE(static_cast<SecondaryButton*>(steam->playButton())->showsSpinner());
    // The launch belongs to Steam, so the Epic card is disabled without showing an activity of its
    // own.
    EXPECT_EQ(screen().inspector()->card(idA)->values().activity, std::nullopt);
    // The running Steam client asks for no stop while it starts.
    steam->pressPlayback();
    settle();
    EXPECT_EQ(steam->stopConfirmation(), nullptr);
    // The folded strip's uninstall items follow the launch too.
    screen().setInspectorCollapsed(true);
    for (LauncherInspectorIcon* icon : screen().inspector()->icons()) {
        EXPECT_FALSE(menuItem(*icon->contextMenu(), ellipsized("Uninstall launcher and games"))->isEnabled());
        EXPECT_TRUE(menuItem(*icon->contextMenu(), ellipsized("Manage launcher"))->isEnabled());
    }
    screen().setInspectorCollapsed(false);

    // Answers the question the held launch is waiting on, which lets the launch end; the lines
    // must then match the ones from before it started.
    host->pendingMicrophone(true);
    settle();
    EXPECT_EQ(rules(), (QStringList{"steam Stop Steam: play Manage Uninstall",
                                    QString(idA) + " Play Epic Games: play Manage Connect Uninstall",
                                    QString(idB) + " Stop GOG: play Manage Uninstall"}));
    // Uses the card pointer taken during the launch, which relies on the cards being updated in
    // place and not rebuilt on each publish.
    EXPECT_FALSE(static_cast<SecondaryButton*>(steam->playButton())->showsSpinner());
}

// A record may keep its id in lower case while the library's offers carry the upper-case form:
// the card still counts that environment's installed games.
TEST_F(LauncherInspectorTest, ARecordWithALowerCaseIdCountsItsGames) {
    appState(true);
    const std::string lower = QString(idB).toLower().toStdString();
    library({entry(lower, "GOG", LauncherKind::gog)}, {lower});
    // The games are filed under the lower-case id, as a record with such an id would have them.
    model().editLibraryForTesting([&](LauncherLibrary& l) {
        l.installedGames[lower] = {LauncherGame{"g1", "Gwent", "Gwent/gwent.exe"},
                                   LauncherGame{"g2", "Thronebreaker", "Thronebreaker/tb.exe"}};
    });
    screen().setFilter(LibraryFilter::all);
    // Shows first that both games reached the library, so a wrong number on the card can only come
    // from matching the ids.
    ASSERT_EQ(gridTitles(), (QStringList{"Gwent", "Thronebreaker"}));
    LauncherInspectorCard* card = screen().inspector()->card(lower);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->values().installed, 2);
}

// The column is hidden while the downloads view shows, yet its cards follow every publish in
// place, so they never stand for an older state than the models hold.
TEST_F(LauncherInspectorTest, CardsFollowPublishesWhileTheDownloadsViewShows) {
    appState(true);
    library({entry(idA, "Epic Games", LauncherKind::epic)}, {idA});
    screen();
    // Kept from before the view changes, so the later comparison can tell a card updated in place
    // from a newly made one.
    LauncherInspectorCard* card = screen().inspector()->card(idA);
    screen().showDownloads();
    // isVisibleTo() asks whether the column would show if the screen did, so the answer does not
    // depend on the screen itself being on display.
    ASSERT_FALSE(screen().inspector()->isVisibleTo(&screen()));
    operation([](LauncherOperation& o) {
        o.busy = true;
        o.operationID = idA;
    });
    settle();
    EXPECT_EQ(screen().inspector()->card(idA), card);
    EXPECT_EQ(card->values().activity, ellipsized("Working").toStdString());
    EXPECT_FALSE(card->playButton()->isEnabled());
    // The operation names idA, but its busy flag must reach Steam's card as well, even while the
    // column is hidden.
    EXPECT_FALSE(screen().inspector()->card("steam")->playButton()->isEnabled());
}

// A bar as wide as another desktop's style draws it.
class WideScrollBarStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the style it is given, so the Fusion style lives exactly as
    // long as this object.
    WideScrollBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        // Only the thickness of the bar is replaced; every other metric still comes from Fusion.
        if (metric == PM_ScrollBarExtent) return 24;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Every card lies wholly in the column's viewport, clear of the bar while it shows, its "…"
// whole inside it: with more launchers than the column holds or a few, with a name whose one
// word, or an account, is longer than a card's line, and under our bar or a wider one. More
// launchers than the column holds scroll under one bar that reads in every appearance.
TEST_F(LauncherInspectorTest, CardsFitTheColumnBesideItsBar) {
    struct Case {
        const char* what;
        std::vector<LauncherEntry> entries;
        std::string account;
        bool wideBar;
        bool scrolls;
    };
    std::vector<LauncherEntry> longNames = manyLaunchers();
    longNames[1].name = "GOG <b>Galaxy</b> & more";
    // One word without a space, so it cannot be wrapped between words and has to be broken inside.
    longNames[3].name = "EverythingAndTheKitchenSinkGamesLauncher";
    const std::vector<LauncherEntry> few{entry(idA, "EverythingAndTheKitchenSinkGamesLauncher", LauncherKind::epic)};
    const std::string longAccount = "someone.with.a.long.name@mail.example.org";
    const std::vector<Case> cases{
        {"many launchers", manyLaunchers(), "", false, true},
        {"long names and account", longNames, longAccount, false, true},
        {"long names under a wide bar", longNames, longAccount, true, true},
        {"a few, no bar", few, longAccount, false, false},
    };
    // Declared outside the loop because QWidget::setStyle() does not take ownership: the style has
    // to outlive every bar that still uses it.
    WideScrollBarStyle wide;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's screen before the application state under it is made anew.
        screen_.reset();
        appState(true);
        // Set before the refresh, which is what brings the account into the library and so onto
        // the card.
        scans->account = c.account.empty() ? std::nullopt : std::optional<std::string>(c.account);
        unified().refresh(model().library().entries);
        std::set<std::string> installed;
        for (const LauncherEntry& e : c.entries) installed.insert(e.id);
        library(c.entries, installed);
        screen();
        QScrollArea* column = nullptr;
        for (auto* area : screen().inspector()->findChildren<QScrollArea*>()) {
            // The inspector may hold scroll areas that are not on show, so the visible one is
            // taken as the column.
            if (area->isVisible()) column = area;
        }
        ASSERT_NE(column, nullptr);
        QScrollBar* bar = column->verticalScrollBar();
        if (c.wideBar) {
            bar->setStyle(&wide);
            // Announces the changed size hint, so the layout gives the bar its new width and the
            // cards theirs.
            bar->updateGeometry();
        }
        for (const auto& [appearance, palette] : test::appearances()) {
            SCOPED_TRACE(appearance.toStdString());
            QApplication::setPalette(palette);
            settle();
            ASSERT_EQ(bar->isVisible(), c.scrolls);
            if (c.scrolls) {
                EXPECT_EQ(bar->width(), c.wideBar ? 24 : ScrollBarStyle::extent);
            }
            // Limited to our own bar, since the wide style is only there for its width. The check
            // scrolls to both ends and leaves the bar at its start.
            if (c.scrolls && !c.wideBar) test::expectReadableScrollBar(*column, appearance.toStdString());
            // The viewport's geometry is relative to the column, and the cards and the bar are
            // mapped to the column as well, so their edges can be compared directly.
            const QRect seen = column->viewport()->geometry();
            const int barLeft = bar->mapTo(column, QPoint(0, 0)).x();
            const auto cards = column->widget()->findChildren<LauncherInspectorCard*>();
            ASSERT_FALSE(cards.empty());
            for (auto* card : cards) {
                const std::string name = card->accessibleName().toStdString();
                const QRect cardRect(card->mapTo(column, QPoint(0, 0)), card->size());
                EXPECT_GE(cardRect.left(), seen.left()) << name;
                // QRect::right() is the last pixel inside the rectangle, on both sides of this
                // comparison, so a card that exactly fills the viewport passes.
                EXPECT_LE(cardRect.right(), seen.right()) << name << " is " << card->width() << " wide in "
                                                          << seen.width();
                // Nothing in it is squeezed below what it needs: a long name breaks, an account
                // is shortened.
                EXPECT_LE(card->minimumSizeHint().width(), card->width()) << name;
                // A name longer than its line gets its second line.
                TokenLabel* label = nullptr;
                // The fold button may hold several labels, so the name's label is found by its
                // text.
                for (auto* candidate : card->foldButton()->findChildren<TokenLabel*>()) {
                    if (candidate->text() == card->accessibleName()) label = candidate;
                }
                ASSERT_NE(label, nullptr) << name;
                // Applies only when the name measured on one line is wider than the label's
                // content; shorter names may keep a single line.
                if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()) {
                    EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing()) << name;
                }
                // Its right edge, and so its "…", stand apart from the bar.
                if (c.scrolls) {
                    // right() + 1 is the first pixel after the card, and 4 more are the gap: a
                    // card whose last pixel is at 200 needs the bar to start at 205 or later.
                    EXPECT_LE(cardRect.right() + 1 + 4, barLeft) << name;
                }
                QWidget* options = named<QAbstractButton>(card, QStringLiteral("Options for ") + card->accessibleName());
                ASSERT_NE(options, nullptr) << name;
                const QRect optionsRect(options->mapTo(card, QPoint(0, 0)), options->size());
                // The button is mapped into the card's own coordinates, so the card's rectangle
                // starts at 0, 0; being contained means that no side of the "…" is cut off.
                EXPECT_TRUE(QRect(QPoint(0, 0), card->size()).contains(optionsRect)) << name;
                EXPECT_EQ(optionsRect.width(), 20) << name;
            }
        }
        // The palette belongs to the whole application and would otherwise carry over into the
        // next case and into later tests.
        QApplication::setPalette(test::systemPalette());
        // Takes the bar off the local style before that style is destroyed at the end of the test,
        // while the fixture may still hold the screen.
        bar->setStyle(&ScrollBarStyle::shared());
    }
}

TEST_F(LauncherInspectorTest, EmptyColumnFoldedStripAndFoldStates) {
    appState(false);
    library({}, {});
    screen();
    EXPECT_TRUE(screen().inspector()->emptyText()->isVisibleTo(screen().inspector()));
    screen().setInspectorCollapsed(true);
    // Steam is not there and the library is empty, so the strip has no icon at all, yet it keeps
    // its fixed width of 52.
    EXPECT_TRUE(screen().inspector()->icons().empty());
    EXPECT_EQ(screen().inspector()->width(), 52);
    screen().setInspectorCollapsed(false);

    appState(true);
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    library({epic}, {idA});
    settle();
    EXPECT_FALSE(screen().inspector()->emptyText()->isVisibleTo(screen().inspector()));
    LauncherInspectorCard* card = screen().inspector()->card(idA);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->foldButton()->accessibleName(), "Collapse Epic Games");
    // The "-" stands for the separator that keeps uninstalling apart from the other two items.
    EXPECT_EQ(menuTexts(*card->optionsMenu()), (QStringList{ellipsized("Manage launcher"), ellipsized("Connect Epic Games account"),
                                                            "-", ellipsized("Uninstall launcher and games")}));
    // Steam's menu has the connect item too, but hidden, which is why visibility is checked and
    // not absence.
    EXPECT_FALSE(menuItem(*screen().inspector()->card("steam")->optionsMenu(), ellipsized("Connect Epic Games account"))->isVisible());
    card->foldButton()->click();
    settle();
    EXPECT_EQ(screen().collapsedLauncherIDs(), (std::set<std::string>{idA}));
    EXPECT_EQ(card->foldButton()->accessibleName(), "Expand Epic Games");
    EXPECT_FALSE(card->playButton()->isVisibleTo(card));
    // A folded card loses its play button but keeps its options, so the launcher can still be
    // managed from there.
    EXPECT_NE(named<QAbstractButton>(card, "Options for Epic Games"), nullptr);

    // Folding the column keeps each card's fold; an icon unfolds the column.
    named<QAbstractButton>(&screen(), "Collapse launchers")->click();
    settle();
    EXPECT_TRUE(screen().inspectorCollapsed());
    ASSERT_EQ(screen().inspector()->icons().size(), 2u);
    EXPECT_EQ(screen().inspector()->icons()[1]->accessibleName(), "Expand Epic Games");
    EXPECT_NE(named<QAbstractButton>(&screen(), "Expand launchers"), nullptr);
    // Clicks Steam's icon. It unfolds the column only: Epic's card stays folded and Steam's stays
    // open, as the checks below show.
    screen().inspector()->icons()[0]->click();
    settle();
    EXPECT_FALSE(screen().inspectorCollapsed());
    EXPECT_TRUE(screen().inspector()->card(idA)->isCollapsed());
    EXPECT_FALSE(screen().inspector()->card("steam")->isCollapsed());

    // The icon's menu manages and uninstalls.
    menuItem(*screen().inspector()->icons()[1]->contextMenu(), ellipsized("Manage launcher"))->trigger();
    settle();
    // Managing leads to different sheets: an environment opens the launcher's detail sheet, while
    // Steam, at index 0, opens the main Steam settings.
    EXPECT_TRUE(model().sheets().showDetail);
    menuItem(*screen().inspector()->icons()[0]->contextMenu(), ellipsized("Manage launcher"))->trigger();
    settle();
    EXPECT_TRUE(model().sheets().showMainSteamSettings);
}

TEST_F(LauncherInspectorTest, StoppingGoesOnlyThroughTheConfirmation) {
    appState(true);
    // The markup in the name tests three places at once: the accessible name keeps it as it is,
    // the tooltip, which Qt may read as rich text, has it escaped, and the confirmation shows it
    // as plain text.
    const LauncherEntry gog = entry(idB, "GOG <b>Galaxy</b>", LauncherKind::gog);
    services->records = {gog};
    library({gog}, {idB}, {idB});
    screen();
    LauncherInspectorCard* card = screen().inspector()->card(idB);
    QAbstractButton* button = card->playButton();
    EXPECT_EQ(button->objectName(), "launcher-play-stop-gog");
    EXPECT_EQ(button->accessibleName(), "Stop GOG <b>Galaxy</b>");
    EXPECT_EQ(button->toolTip().contains("Stop GOG &lt;b&gt;Galaxy&lt;/b&gt; and its games"), true);
    button->click();
    settle();
    LauncherConfirmation* confirmation = card->stopConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->windowModality(), Qt::WindowModal);
    EXPECT_EQ(confirmation->text(), "Stop GOG <b>Galaxy</b>?");
    EXPECT_EQ(confirmation->textFormat(), Qt::PlainText);
    // The click has only opened the question; no stop may be pending until the confirmation's own
    // button is pressed.
    EXPECT_TRUE(model().operation().stoppingIDs.empty());
    // Return and Escape cancel.
    QTest::keyClick(confirmation, Qt::Key_Return);
    settle();
    EXPECT_EQ(card->stopConfirmation(), nullptr);
    EXPECT_TRUE(model().operation().stoppingIDs.empty());
    button->click();
    settle();
    QTest::keyClick(card->stopConfirmation(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(card->stopConfirmation(), nullptr);

    // A publish while it is open keeps it, and follows the disabled rule.
    button->click();
    settle();
    confirmation = card->stopConfirmation();
    operation([](LauncherOperation& o) { o.busy = true; });
    settle();
    // Comparing the pointers shows that the open question survived the publish and was not closed
    // and asked again.
    EXPECT_EQ(card->stopConfirmation(), confirmation);
    EXPECT_EQ(screen().inspector()->card(idB), card);
    EXPECT_FALSE(confirmation->actionButton()->isEnabled());
    // The action button has to be enabled again before the click below, because a disabled button
    // would swallow it and no stop would be recorded.
    operation([](LauncherOperation& o) { o.busy = false; });
    settle();
    confirmation->actionButton()->click();
    settle();
    // The service call is the proof of the stop: it names the launcher's id and comes only after
    // the action button was clicked.
    EXPECT_NE(std::find(services->calls.begin(), services->calls.end(), "stop:" + std::string(idB)), services->calls.end());
}

TEST_F(LauncherInspectorTest, PlayStartsTheLauncherAndSteamCardActs) {
    appState(true, false);
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    services->records = {epic};
    library({epic}, {idA});
    screen();
    QAbstractButton* play = screen().inspector()->card(idA)->playButton();
    EXPECT_EQ(play->accessibleName(), "Play Epic Games");
    play->click();
    settle();
    // Play goes straight to the service without a confirmation, unlike stopping.
    EXPECT_NE(std::find(services->calls.begin(), services->calls.end(), "openLauncher:" + std::string(idA)),
              services->calls.end());
    QAbstractButton* steamPlay = screen().inspector()->card("steam")->playButton();
    EXPECT_EQ(steamPlay->objectName(), "launcher-play-stop-steam");
    // Steam was set up as not running, so its button offers to play; only its names are checked
    // here and it is not pressed.
    EXPECT_EQ(steamPlay->accessibleName(), "Play Steam");
}

}  // namespace
}  // namespace kw::app::test
