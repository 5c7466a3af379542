/*
 * Checks colours, button looks, symbols, labels, brand shapes, cards, dialog parts and the stored
 * appearance choice, mostly by asking widgets for resolved values and rectangles; only the symbol
 * test reads pixels. Many tests run a table of cases through one loop, each case with fresh
 * widgets or a fresh stored value. Contrast, reduced motion and palettes are set on a host widget,
 * and the part under test has to pick them up from there. Where a layout decides the geometry, the
 * host is shown and events are processed before anything is measured, because layouts settle
 * through posted events.
 */
#include "App/AppTesting.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace kw::app {
namespace {

// QColor::fromRgbF takes float in Qt 6, so the narrowing is spelled out here once instead of at
// each colour in the tables.
QColor srgb(double r, double g, double b) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
}


TEST(DesignTokensTests, AdaptiveTokensFollowThePaletteTheyArePaintedIn) {
    test::application();
    // Holds its token by reference, so an entry must name a lasting token such as the DS
    // constants, not a temporary.
    struct Case {
        const char* name;
        const ColorToken& token;
        QColor light;
        QColor dark;
    };
    // The first four tokens differ between light and dark; the last two have the same colour
    // twice, which shows that they ignore the palette.
    const std::vector<Case> cases = {
        {"canvas", DS::canvas, srgb(0.961, 0.961, 0.969), srgb(0.09, 0.09, 0.098)},
        {"surface", DS::surface, srgb(1, 1, 1), srgb(0.137, 0.137, 0.153)},
        {"inset", DS::inset, srgb(0.949, 0.949, 0.957), srgb(0.173, 0.173, 0.188)},
        {"halvineText", DS::halvineText, srgb(0.69, 0.173, 0.098), srgb(1.0, 0.56, 0.31)},
        {"halvineStart", DS::halvineStart, srgb(0.788, 0.255, 0.106), srgb(0.788, 0.255, 0.106)},
        {"bad", DS::bad, srgb(1.0, 0.231, 0.188), srgb(1.0, 0.231, 0.188)},
    };
    // The palette is passed in directly, so both appearances are checked whatever the
    // application's own palette is.
    for (const Case& c : cases) {
        EXPECT_EQ(c.token.resolved(lightPalette()), c.light) << c.name;
        EXPECT_EQ(c.token.resolved(darkPalette()), c.dark) << c.name;
    }
    // Alpha is rounded when a QColor stores it, hence the tolerance; 0.005 still tells the faint
    // light shadow from the strong dark one.
    EXPECT_NEAR(DS::CardShadow::color.resolved(lightPalette()).alphaF(), 0.06, 0.005);
    EXPECT_NEAR(DS::CardShadow::color.resolved(darkPalette()).alphaF(), 0.45, 0.005);
    // Text colours come from the palette; the hairline is stronger with increased contrast.
    EXPECT_EQ(DS::ink.resolved(darkPalette()), darkPalette().color(QPalette::WindowText));
    EXPECT_LT(DS::hairline.resolved(lightPalette()).alphaF(), DS::hairline.resolved(lightPalette(), true).alphaF());
}

TEST(DesignTokensTests, ALabelRecolorsWhenTheAppearanceChanges) {
    test::application();
    QWidget window;
    window.setPalette(lightPalette());
    auto* label = new TokenLabel("Title", DS::halvineText, QFont(), &window);
    EXPECT_EQ(label->textColor(), DS::halvineText.resolved(lightPalette()));
    // The label has no palette of its own, and QWidget hands a new one down to its children at
    // once, so the colour can be read without running events.
    window.setPalette(darkPalette());
    EXPECT_EQ(label->textColor(), DS::halvineText.resolved(darkPalette()));
}

// The window's content is built while the start-up splash keeps it disabled: a label made then
// must show its token's colour, not the disabled grey, once the content is enabled, and the
// disabled colour again whenever it is disabled, in every appearance.
TEST(DesignTokensTests, ALabelBuiltWhileDisabledShowsEachStatesColour) {
    for (const auto& [appearance, palette] : test::appearances()) {
        // Pointers give the three pairs one common type and keep the tokens from being copied into
        // the list.
        for (const auto& [name, token] : {std::pair{"ink", &DS::ink}, std::pair{"inkSecondary", &DS::inkSecondary},
                                          std::pair{"halvineText", &DS::halvineText}}) {
            SCOPED_TRACE(appearance.toStdString() + " " + name);
            QWidget window;
            window.setPalette(palette);
            window.setEnabled(false);
            auto* label = new TokenLabel("Title", *token, QFont(), &window);
            QPalette disabled = palette;
            // QPalette::color(role) reads the current group, so this copy makes a token resolve as
            // it does for a disabled widget, while the colours in the palette stay as they were.
            disabled.setCurrentColorGroup(QPalette::Disabled);
            EXPECT_EQ(label->textColor(), token->resolved(disabled));
            // Only the window was disabled, not the label itself, so enabling the window enables
            // the label with it.
            window.setEnabled(true);
            EXPECT_EQ(label->textColor(), token->resolved(palette));
            window.setEnabled(false);
            EXPECT_EQ(label->textColor(), token->resolved(disabled));
        }
    }
}

TEST(ButtonStylesTests, LooksPerStateAndEnvironment) {
    test::application();
    // The four flags are what the case sets up; the numbers after them are the look expected from
    // it.
    struct Case {
        const char* what;
        bool enabled;
        bool pressed;
        bool contrast;
        bool reduceMotion;
        double fillOpacity;
        double shadowOpacity;
        double shadowRadius;
        double strokeWidth;
        double strokeOpacity;
        double scale;
    };
    // The disabled case keeps a shadow radius of 7, since opacity 0 alone removes the shadow.
    // Pressing shrinks the radius from 7 to 2 and the scale to 0.98; with reduced motion the scale
    // stays 1 while the radius still drops to 2.
    const std::vector<Case> cases = {
        {"resting", true, false, false, false, 1, 0.2, 7, 1, 0.18, 1},
        {"pressed", true, true, false, false, 1, 0.2, 2, 1, 0.18, 0.98},
        {"disabled: fill fades, no shadow", false, false, false, false, 0.45, 0, 7, 1, 0.18, 1},
        {"increased contrast", true, false, true, false, 1, 0.2, 7, 2, 0.72, 1},
        {"reduced motion keeps its size but not its shadow", true, true, false, true, 1, 0.2, 2, 1, 0.18, 1},
    };
    for (const Case& c : cases) {
        QWidget host;
        // Both settings go on the host and not on the button, so the look is right only if the
        // button finds them through its parent.
        DesignEnvironment::setIncreasedContrast(&host, c.contrast);
        DesignEnvironment::setReduceMotion(&host, c.reduceMotion);
        auto* button = new PrimaryButton("Continue", ButtonSize::large, &host);
        button->setEnabled(c.enabled);
        button->setDown(c.pressed);
        // The look is worked out on request from the present state, so the button needs neither
        // showing nor painting.
        const ButtonLook look = button->resolvedLook();
        EXPECT_DOUBLE_EQ(look.fillOpacity, c.fillOpacity) << c.what;
        EXPECT_DOUBLE_EQ(look.shadowOpacity, c.shadowOpacity) << c.what;
        EXPECT_DOUBLE_EQ(look.shadowRadius, c.shadowRadius) << c.what;
        EXPECT_DOUBLE_EQ(look.strokeWidth, c.strokeWidth) << c.what;
        // Rounding an alpha to 8 bits moves it by at most half of 1/255, about 0.002, so 0.003
        // lets that through and nothing much larger.
        EXPECT_NEAR(look.stroke.alphaF(), c.strokeOpacity, 0.003) << c.what;
        EXPECT_DOUBLE_EQ(look.scale, c.scale) << c.what;
        EXPECT_EQ(look.foreground, QColor(Qt::white)) << c.what; // white in every state
        EXPECT_DOUBLE_EQ(look.opacity, 1) << c.what;
    }

    // Sizes: the primary's horizontal padding is twice its vertical one.
    QWidget host;
    // The temporary button leaves its host at the end of the statement; the look is a copy and
    // stays usable.
    const ButtonLook large = PrimaryButton("A", ButtonSize::large, &host).resolvedLook();
    const ButtonLook regular = PrimaryButton("A", ButtonSize::regular, &host).resolvedLook();
    // Exact comparison is fine for these small whole numbers: 26 is twice 13, and 18 below is
    // twice 9.
    EXPECT_EQ(std::make_tuple(large.horizontalPadding, large.verticalPadding, large.cornerRadius), std::make_tuple(26.0, 13.0, 12.0));
    EXPECT_EQ(std::make_tuple(regular.horizontalPadding, regular.verticalPadding, regular.cornerRadius), std::make_tuple(18.0, 9.0, 10.0));

    // Secondary: the whole button fades when disabled; hover swaps the material for the inset well.
    host.setPalette(lightPalette());
    // Lives on the stack although it has a parent. It is declared after host, so it goes first and
    // takes itself off the host's child list; in the other order the host would delete a stack
    // object.
    SecondaryButton secondary("Cancel", ButtonSize::regular, &host);
    EXPECT_EQ(std::make_tuple(secondary.resolvedLook().horizontalPadding, secondary.resolvedLook().verticalPadding),
              std::make_tuple(16.0, 8.0));
    EXPECT_NE(secondary.resolvedLook().fill, DS::inset.resolved(lightPalette()));
    // Hover is sent by hand, so no mouse or visible window is needed. It is a plain QEvent and not
    // a QHoverEvent, so the button may go by the event's type but must not read a position from
    // it.
    QEvent enter(QEvent::HoverEnter);
    QApplication::sendEvent(&secondary, &enter);
    EXPECT_TRUE(secondary.isHovering());
    EXPECT_EQ(secondary.resolvedLook().fill, DS::inset.resolved(lightPalette()));
    QEvent leave(QEvent::HoverLeave);
    QApplication::sendEvent(&secondary, &leave);
    // Leaving must bring the resting fill back. The test fixes only that it is not the inset
    // colour, not which colour it is.
    EXPECT_NE(secondary.resolvedLook().fill, DS::inset.resolved(lightPalette()));
    secondary.setDown(true);
    EXPECT_DOUBLE_EQ(secondary.resolvedLook().scale, 0.98);
    // Here the opacity of the whole button drops to 0.5, text included, whereas a disabled primary
    // button keeps 1 and fades its fill to 0.45.
    secondary.setEnabled(false);
    EXPECT_DOUBLE_EQ(secondary.resolvedLook().opacity, 0.5);

    // Tinted: a pressed button deepens its fill from 12 % to 20 %.
    TintedButton tinted("Try Again", &host);
    EXPECT_NEAR(tinted.resolvedLook().fill.alphaF(), 0.12, 0.003);
    tinted.setDown(true);
    EXPECT_NEAR(tinted.resolvedLook().fill.alphaF(), 0.2, 0.003);
    // The light palette set on the host above reaches this button too, so its text is compared
    // with the light colour.
    EXPECT_EQ(tinted.resolvedLook().foreground, DS::halvineText.resolved(lightPalette()));
}

TEST(ButtonStylesTests, SpaceAndReturnPressTheFocusedButton) {
    test::application();
    QWidget window;
    auto* button = new SecondaryButton("Open", ButtonSize::regular, &window);
    window.show();
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    // Runs the event loop until both clicks are counted or the time is up, so a click that arrives
    // a little after its key still passes.
    QTRY_COMPARE(clicks, 2);
}

// A button's symbol stands before its title, as a label reads ("‹ Library", "↓ Install"), in both
// filled and bordered buttons, and the two never overlap.
TEST(ButtonStylesTests, TheSymbolComesBeforeTheTitle) {
    test::application();
    PrimaryButton install(QStringLiteral("Install"), ButtonSize::large);
    install.setSymbol(QStringLiteral("arrow.down.circle.fill"));
    SecondaryButton back(QStringLiteral("Library"));
    back.setSymbol(QStringLiteral("chevron.left"));
    // Base class pointers let one loop check the filled and the bordered button by the same rules.
    for (StyledButton* button : std::vector<StyledButton*>{&install, &back}) {
        // No layout is at work here, so the button gets the size it asks for, which must hold
        // symbol, title and margins.
        button->resize(button->sizeHint());
        const QRectF symbol = button->symbolRect();
        const QRectF title = button->titleRect();
        ASSERT_FALSE(symbol.isEmpty()) << button->text().toStdString();
        // These are QRectF, whose right() is the true edge, so symbol and title may not even
        // touch. The check after it compares the room left of the symbol with the room right of
        // the title, both inside the shape; 1.5 leaves space for rounding.
        EXPECT_LT(symbol.right(), title.left()) << button->text().toStdString();
        // Centred together inside the shape.
        EXPECT_NEAR(symbol.left() - button->shapeMargins().left(),
                    button->width() - button->shapeMargins().right() - title.right(), 1.5)
            << button->text().toStdString();
    }
    // Without a symbol the rectangle is empty, which is also how the loop above tells that a
    // symbol was laid out.
    SecondaryButton plain(QStringLiteral("Cancel"));
    EXPECT_TRUE(plain.symbolRect().isEmpty());
}

// The symbols the settings and the game settings name are drawn from our set.
TEST(SystemSymbolTests, TheSettingsSymbolsExist) {
    test::application();
    for (const char* name : {"paintbrush", "app.badge"}) EXPECT_TRUE(SystemSymbol::exists(name)) << name;
}

// A label that elides keeps its whole text and draws it shortened with "…" only when its room
// ends; it asks its layout for no more than the ellipsis as its minimum.
// A symbol draws in the tint it is given, at the size and scale asked, with room around it left
// clear; a name with no drawing draws nothing.
TEST(SystemSymbolTests, ASymbolDrawsInItsTint) {
    test::application();
    // Three different channel values, so a drawing with red and blue swapped would be counted as
    // another colour.
    const QColor tint(200, 40, 90);
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const QImage image = SystemSymbol::pixmap("checkmark.circle.fill", tint, 24, scale).toImage();
        // The size is in logical pixels and the image in real ones: 24 at scale 2 gives 48 by 48.
        ASSERT_EQ(image.size(), QSize(24, 24) * scale);
        int opaqueInTint = 0;
        int otherColours = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are judged. Smoothed edges are partly clear, and their
                // colour may be off by a little after being multiplied by alpha and back.
                if (pixel.alpha() == 255) {
                    (pixel.rgb() == tint.rgb() ? opaqueInTint : otherColours) += 1;
                }
            }
        }
        // At least a quarter of the square must be solid tint: more than 144 pixels at scale 1 and
        // more than 576 at scale 2.
        EXPECT_GT(opaqueInTint, image.width() * image.height() / 4);
        EXPECT_EQ(otherColours, 0);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
    // Passes for a wholly clear picture and also for an empty one, where the loops have nothing to
    // visit.
    const QImage none = SystemSymbol::pixmap("no.such.symbol", tint, 24).toImage();
    for (int y = 0; y < none.height(); ++y) {
        for (int x = 0; x < none.width(); ++x) ASSERT_EQ(none.pixelColor(x, y).alpha(), 0);
    }
}

TEST(DesignTokensTests, AnElidingLabelShortensOnlyWhenItMust) {
    test::application();
    const QString name = QStringLiteral("Community Edition Launcher For Every Game I Own");
    TokenLabel label(name, DS::ink, QFont());
    label.setElideMode(Qt::ElideRight);
    label.resize(label.sizeHint());
    EXPECT_FALSE(label.isElided());
    EXPECT_EQ(label.shownText(), name);
    // sizeHint asks for the width of the whole text, so half of it is sure to be too little and
    // forces the ellipsis.
    label.resize(label.sizeHint().width() / 2, label.sizeHint().height());
    EXPECT_TRUE(label.isElided());
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    // Shortening touches only what is drawn; code that reads text() still gets the full name.
    EXPECT_EQ(label.text(), name);
    // The width of an ellipsis depends on the font, so the minimum is only bounded: below a
    // quarter of the full width it cannot be holding the text.
    EXPECT_LT(label.minimumSizeHint().width(), label.sizeHint().width() / 4);
}

TEST(BrandMarksTests, GlyphAndTileGeometry) {
    test::application();
    // One wide and one tall rectangle, both with a short side of 20: the glyph must fit a square
    // of that side and centre it along the longer one.
    for (const QRectF offered : {QRectF(0, 0, 40, 20), QRectF(0, 0, 20, 40)}) {
        const auto capsules = HalvornGlyph::capsules(offered);
        ASSERT_EQ(capsules.size(), 3u);
        // Side 20, centred: the upright capsule is 0.334 of it high and 0.083 wide.
        EXPECT_NEAR(capsules[0].rect.height(), 0.334 * 20, 1e-9);
        // For the wide rectangle the centre is 20, so the capsule stands at 20 - 10 + 6.72 =
        // 16.72; for the tall one it is 10, which gives 6.72.
        EXPECT_NEAR(capsules[0].rect.center().x(), offered.center().x() - 10 + 0.336 * 20, 1e-9);
        // The same sum along y, with 0.512 * 20 = 10.24: the wide rectangle expects 10.24 and the
        // tall one 20.24.
        EXPECT_NEAR(capsules[1].rect.center().y(), offered.center().y() - 10 + 0.512 * 20, 1e-9);
    }
    const LogoMarkGeometry tile = LogoMarkGeometry::forSize(100);
    EXPECT_DOUBLE_EQ(tile.cornerRadius, 22.5);
    EXPECT_DOUBLE_EQ(tile.shadowRadius, 12);
    EXPECT_DOUBLE_EQ(tile.shadowOffsetY, 4);
    // 8.3 is 0.083 of the tile's 100, the same share as in the bare glyph, so the glyph is laid
    // out over the whole tile.
    for (const GlyphCapsule& capsule : tile.capsules) EXPECT_NEAR(capsule.rect.width(), 8.3, 1e-9);
    // The second and third capsules lean by the same angle in opposite directions.
    EXPECT_EQ(tile.capsules[1].rotation, 38);
    EXPECT_EQ(tile.capsules[2].rotation, -38);

    QWidget host;
    // A missing version is std::nullopt, and the lockup then shows none.
    EXPECT_FALSE(BrandLockup(32, 15, std::nullopt, &host).showsVersion());
    EXPECT_TRUE(BrandLockup(32, 15, QStringLiteral("1.2.0"), &host).showsVersion());
    EXPECT_EQ(HalvornLinks::support().scheme(), "https");
    EXPECT_EQ(HalvornLinks::discord().scheme(), "https");
}

TEST(CardsTests, MiniLogShowsTheTailOrThePlaceholder) {
    test::application();
    QStringList hundred;
    for (int i = 1; i <= 100; ++i) hundred << QStringLiteral("line %1").arg(i);
    struct Case {
        QStringList lines;
        int maxLines;
        QStringList shown;
        bool placeholder;
    };
    const std::vector<Case> cases = {
        {hundred, 6, hundred.mid(94), false},
        {{}, 6, {}, true},
        {{"a", "b"}, 0, {}, false},
        {{"a", "b"}, 5, {"a", "b"}, false},
    };
    for (const Case& c : cases) {
        const MiniLogView view(c.lines, c.maxLines);
        EXPECT_EQ(view.shownLines(), c.shown);
        EXPECT_EQ(view.showsPlaceholder(), c.placeholder);
    }
    // The text ends in the single character U+2026, not in three full stops.
    EXPECT_EQ(MiniLogView::placeholder(), QString::fromUtf8("Waiting for output\u2026"));
}

TEST(CardsTests, PageDotsStretchOnlyTheCurrentPage) {
    test::application();
    PageDots dots(4, 1);
    const auto rects = dots.dotRects();
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[1].size(), QSizeF(22, 7));
    EXPECT_EQ(rects[0].size(), QSizeF(7, 7));
    // QRectF has true edges, so the gap is a plain difference with no 1 to take off as there would
    // be with QRect.
    EXPECT_EQ(rects[2].left() - rects[1].right(), 7);
    // Four dots have indexes 0 to 3, so 7 matches none of them; the widget accepts it instead of
    // falling back to the nearest page.
    dots.setCurrent(7); // outside the pages: every dot inactive
    for (const QRectF& r : dots.dotRects()) EXPECT_EQ(r.size(), QSizeF(7, 7));
    // With no pages there are no dots and no gaps, so the width has to be 0 and not a negative or
    // leftover gap.
    EXPECT_EQ(PageDots(0).sizeHint().width(), 0);
}

TEST(CardsTests, ErrorCardShowsOnlyTheActionsItWasGiven) {
    test::application();
    // A button title alone makes no button: with empty callbacks both accessors return null, so
    // callers must test them before use.
    const ErrorCard bare("Steam did not start", "The bottle is in use.", "Retry", {}, {});
    EXPECT_EQ(bare.retryButton(), nullptr);
    EXPECT_EQ(bare.dismissButton(), nullptr);
    EXPECT_TRUE(bare.detailLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Plain text keeps a detail that contains markup, such as "<b>", as written instead of letting
    // Qt guess that it is rich text.
    EXPECT_EQ(bare.detailLabel()->textFormat(), Qt::PlainText);

    int retries = 0;
    int dismissals = 0;
    ErrorCard card("Steam did not start", "<b>not bold</b>", "Try Again", [&] { ++retries; }, [&] { ++dismissals; });
    ASSERT_NE(card.retryButton(), nullptr);
    ASSERT_NE(card.dismissButton(), nullptr);
    EXPECT_EQ(card.retryButton()->text(), "Try Again");
    card.retryButton()->click();
    card.dismissButton()->click();
    EXPECT_EQ(std::make_pair(retries, dismissals), std::make_pair(1, 1));

    // The pending row spins instead of showing a symbol; the others show their state's symbol.
    EXPECT_NE(qobject_cast<Spinner*>(StatusRow("gearshape", "Engine", "", StatusRow::State::pending).badge()), nullptr);
    // The state decides the badge, not the symbol passed in: "gearshape" goes in and the failure
    // cross comes out.
    const StatusRow failed("gearshape", "Engine", "Missing", StatusRow::State::fail);
    EXPECT_EQ(qobject_cast<SymbolView*>(failed.badge())->symbolName(), "xmark.circle.fill");
    // An unknown name draws nothing and raises no error, so a missing drawing would only show as a
    // gap on screen; this check catches it.
    for (const char* name : {"xmark", "checkmark.circle.fill", "xmark.circle.fill", "info.circle.fill",
                             "exclamationmark.triangle.fill"}) {
        EXPECT_TRUE(SystemSymbol::exists(name)) << name;
    }
}

// The error card's title row, detail and action stand 10 apart whatever room its container
// offers: in the page's column (a stretch after the blocks), alone in a taller container, and
// with a detail that wraps, which grows the card instead.
TEST(CardsTests, ErrorCardKeepsTenBetweenTitleDetailAndAction) {
    test::application();
    const QString shortDetail = QStringLiteral("Steam did not start: the environment is still in use.");
    const QString longDetail = QStringLiteral("The environment is still in use by another program. Stop it and try again; "
                                              "a long detail wraps onto as many lines as it needs and is never cut off.");
    struct Case {
        const char* what;
        QString detail;
        int width;
        bool stretchAfter;
    };
    for (const Case& c : {Case{"in the page's column", shortDetail, 720, true},
                          Case{"alone in a tall container", shortDetail, 720, false},
                          Case{"with a wrapping detail", longDetail, 320, true}}) {
        SCOPED_TRACE(c.what);
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 0, 0, 0);
        auto* card = new ErrorCard("Launch failed", c.detail, "Try again", [] {}, [] {}, &host);
        column->addWidget(card);
        // The stretch takes what is left of the host's 600. Without it the layout gives the card
        // the whole height, and the card must still keep its blocks together.
        if (c.stretchAfter) column->addStretch(1);
        host.resize(c.width, 600);
        host.show();
        QApplication::processEvents();

        const TokenLabel* detail = card->detailLabel();
        // The title row ends at the lowest of its members, be it the dismiss button or a label, so
        // the loop takes the maximum and leaves the detail out.
        int headerBottom = card->dismissButton()->geometry().bottom();
        // geometry() is relative to the parent widget, so these sums hold only while the labels
        // and buttons are direct children of the card.
        for (const TokenLabel* label : card->findChildren<TokenLabel*>()) {
            if (label != detail) headerBottom = std::max(headerBottom, label->geometry().bottom());
        }
        // QRect::bottom() is the last row inside, one less than the true edge. A header ending at
        // row 49 and a detail starting at 60 give 60 - 49 - 1 = 10.
        EXPECT_EQ(detail->geometry().top() - headerBottom - 1, 10);
        EXPECT_EQ(card->retryButton()->geometry().top() - detail->geometry().bottom() - 1, 10);
        // Equal means the label is neither cut off nor stretched for the width it got.
        EXPECT_EQ(detail->height(), detail->heightForWidth(detail->width()));
        // shapeRect() is a QRectF with a true bottom edge, while the button's is its last row: 200
        // - 183 - 1 leaves the padding of 16.
        EXPECT_EQ(card->shapeRect().bottom() - card->retryButton()->geometry().bottom() - 1, 16);
        // Where the blocks after it take the rest, the card takes only what it needs.
        if (c.stretchAfter) {
            EXPECT_EQ(card->shapeRect().height(), card->height());
        }
        // Makes sure the long text really wraps past two lines at this width; otherwise the case
        // would prove nothing about wrapping.
        if (c.detail == longDetail) {
            EXPECT_GT(detail->height(), 2 * detail->fontMetrics().lineSpacing());
        }
    }
}

// A screen may hide the card's Retry (a failure a new run cannot change): the card then ends 16
// below its sentence, which lies wholly inside it, however many lines it wraps onto and whether
// the button was hidden before the card was first shown or after; shown again, the card takes it
// back in.
TEST(CardsTests, AnErrorCardWhoseRetryIsHiddenEndsBelowItsSentence) {
    test::application();
    const QString longDetail = QStringLiteral(
        "Setup step 'Installing Steam' failed: SteamSetup.exe is a 32-bit Windows program, and this computer "
        "cannot run 32-bit programs: its system runs no 32-bit code. Trying again changes nothing on this "
        "computer: start it with a system that runs 32-bit programs, then open the application again.");
    struct Case {
        const char* what;
        int width;
        bool hiddenBeforeShown;
        bool dismiss;
    };
    for (const Case& c : {Case{"hidden before the card was shown", 640, true, false},
                          Case{"hidden after the card was shown", 640, false, false},
                          Case{"narrow, with a dismiss button", 320, false, true},
                          Case{"narrow, hidden before shown", 320, true, true}}) {
        SCOPED_TRACE(c.what);
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 0, 0, 0);
        // An empty std::function means no dismiss action. Both branches name the type because a
        // lambda and an empty function have no common type for the conditional.
        auto* card = new ErrorCard("Setup hit a snag", QStringLiteral("Short."), "Retry", [] {},
                                   c.dismiss ? std::function<void()>([] {}) : std::function<void()>(), &host);
        column->addWidget(card);
        column->addStretch(1);
        host.resize(c.width, 900);
        // A child hidden by its own call stays hidden when its parent is shown, so in these cases
        // the card is first laid out without the button.
        if (c.hiddenBeforeShown) card->retryButton()->hide();
        host.show();
        QApplication::processEvents();
        // The sentence grows once the button is gone, as a page sets its failure after hiding it.
        card->retryButton()->hide();
        // Going from one word to several lines makes the card grow after it was already laid out,
        // so a height kept from the short text would cut the sentence off.
        card->detailLabel()->setText(longDetail);
        // The label's new height reaches the card's layout, then the host's: one pass each.
        QApplication::processEvents();
        QApplication::processEvents();

        const TokenLabel* detail = card->detailLabel();
        // Stops here if the text did not wrap past three lines, since the checks below would then
        // say little.
        ASSERT_GT(detail->height(), 3 * detail->fontMetrics().lineSpacing());
        EXPECT_TRUE(card->shapeRect().contains(QRectF(detail->geometry())))
            << "the sentence spans " << detail->geometry().top() << " to " << detail->geometry().bottom()
            << ", the card ends at " << card->shapeRect().bottom();
        // The sentence is now the last block, so the padding of 16 is measured from it and not
        // from the place of the hidden button.
        EXPECT_EQ(card->shapeRect().bottom() - detail->geometry().bottom() - 1, 16);

        card->retryButton()->show();
        QApplication::processEvents();
        EXPECT_EQ(card->shapeRect().bottom() - card->retryButton()->geometry().bottom() - 1, 16);
    }
}

TEST(DialogPartsTests, HeaderCloseButtonAndGroup) {
    test::application();
    // An empty subtitle and an empty callback leave out the label and the close button, so both
    // accessors return null.
    const DialogHeader plain("Connect Epic", "", {});
    EXPECT_EQ(plain.subtitleLabel(), nullptr);
    EXPECT_EQ(plain.closeButton(), nullptr);

    // Escape calls onClose exactly as a click does.
    QWidget sheet;
    int closes = 0;
    auto* header = new DialogHeader("Connect Epic", "Paste the one-time code.", [&] { ++closes; }, &sheet);
    auto* layout = new QVBoxLayout(&sheet);
    layout->addWidget(header);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.activateWindow();
    // The key goes to the sheet and not to the header, so the header must react to Escape pressed
    // in the window that holds it.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    header->closeButton()->click();
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(header->closeButton()->toolTip(), "Close");
    EXPECT_EQ(header->closeButton()->accessibleName(), "Close");
    EXPECT_TRUE(header->subtitleLabel()->wordWrap());

    EXPECT_DOUBLE_EQ(header->closeButton()->circleOpacity(), 0.05);
    QEvent enter(QEvent::HoverEnter);
    QApplication::sendEvent(header->closeButton(), &enter);
    EXPECT_DOUBLE_EQ(header->closeButton()->circleOpacity(), 0.1);

    QWidget host;
    auto* group = new SettingsGroup(14, new QWidget, &host);
    EXPECT_EQ(std::make_pair(group->borderOpacity(), group->borderWidth()), std::make_pair(0.55, 0.5));
    // Contrast changes after the group was built, so the group must follow its host and not keep
    // the border it started with.
    DesignEnvironment::setIncreasedContrast(&host, true);
    EXPECT_EQ(std::make_pair(group->borderOpacity(), group->borderWidth()), std::make_pair(1.0, 1.0));
}

TEST(AppearanceTests, StoredChoiceReachesEveryWindow) {
    test::application();
    // The settings are stored in a temporary folder, away from the user's own. Objects go in
    // reverse order of declaration: the controller before the defaults it was given, and the
    // folder last.
    const kw::test::TempDir dir("appearance");
    UserDefaults defaults("com.halvorn.tests", dir.path());
    AppearanceController controller(defaults);

    struct Case {
        std::optional<std::string> stored;
        AppearancePreference expected;
    };
    // Only the exact words "light" and "dark" count. A missing value, an empty one, an unknown
    // word and even "Dark" with a capital all mean the system's appearance.
    const std::vector<Case> cases = {
        {std::nullopt, AppearancePreference::system}, {"light", AppearancePreference::light},
        {"dark", AppearancePreference::dark},         {"Dark", AppearancePreference::system},
        {"night", AppearancePreference::system},      {"", AppearancePreference::system},
    };
    // The value is written straight to the store, past the controller, so preference() must follow
    // the store and not a copy from its construction.
    for (const Case& c : cases) {
        if (c.stored) defaults.setString(appearancePreferenceKey, *c.stored);
        else defaults.remove(appearancePreferenceKey.name);
        EXPECT_EQ(controller.preference(), c.expected) << c.stored.value_or("(missing)");
    }

    QWidget first;
    QWidget second;
    // Created after the table has run, so it counts only the changes made through the controller
    // below.
    QSignalSpy changes(&controller, &AppearanceController::preferenceChanged);
    controller.setPreference(AppearancePreference::dark);
    QApplication::processEvents(); // windows take the new palette from a posted event
    EXPECT_TRUE(isDarkPalette(first.palette()));
    EXPECT_TRUE(isDarkPalette(second.palette()));
    EXPECT_EQ(defaults.string(appearancePreferenceKey), "dark");
    controller.setPreference(AppearancePreference::light);
    QApplication::processEvents();
    EXPECT_FALSE(isDarkPalette(first.palette()));
    // One signal for dark and one for light; the return to the system choice comes after this
    // count.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(title(AppearancePreference::system), "System");
    // Puts the shared application palette back to the system's, so the light choice does not carry
    // over into later tests.
    controller.setPreference(AppearancePreference::system);
}

}  // namespace
}  // namespace kw::app
