// The symbol menu button draws as a borderless tool button whose menu arrow is hidden by a style
// sheet, in every state and appearance, without carrying a style sheet of its own.

#include "App/AppTesting.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "LauncherRail/SymbolMenuButton.hpp"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kw::app {
namespace {

TEST(SymbolMenuButtonTest, DrawsAsAToolButtonWithItsMenuArrowHidden) {
    test::application();
    struct State {
        const char* name;
        bool hovered, down, enabled;
    };
    const State states[] = {
        {"at rest", false, false, true},
        {"under the pointer", true, false, true},
        {"pressed", true, true, true},
        {"disabled", false, false, false},
    };
    for (const auto& [appearance, palette] : test::appearances()) {
        QApplication::setPalette(palette);
        QWidget host;
        host.setPalette(palette);
        QMenu menu;
        menu.addAction(QStringLiteral("Settings"));
        auto* button = new SymbolMenuButton(QStringLiteral("ellipsis.circle"), QStringLiteral("More"),
                                            QStringLiteral("More"), QSize(28, 28), &host);
        button->setMenu(&menu);
        auto* reference = new QToolButton(&host);
        reference->setAutoRaise(true);
        reference->setFixedSize(28, 28);
        reference->setPopupMode(QToolButton::InstantPopup);
        reference->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        reference->setIcon(button->icon());
        reference->setMenu(&menu);
        reference->move(40, 0);
        host.resize(80, 40);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        EXPECT_TRUE(button->styleSheet().isEmpty());
        for (const State& state : states) {
            SCOPED_TRACE(appearance.toStdString() + ", " + state.name);
            for (QToolButton* each : {static_cast<QToolButton*>(button), reference}) {
                each->setAttribute(Qt::WA_UnderMouse, state.hovered);
                each->setDown(state.down);
                each->setEnabled(state.enabled);
            }
            const QImage drawn = button->grab().toImage();
            EXPECT_EQ(drawn, reference->grab().toImage());
            // The symbol shows: the button is not one flat colour.
            const QImage flat = drawn.copy(0, 0, 1, 1).scaled(drawn.size());
            EXPECT_NE(drawn, flat) << "nothing drawn";
        }
        // With the keyboard on it.
        for (QToolButton* each : {static_cast<QToolButton*>(button), reference}) {
            each->setAttribute(Qt::WA_UnderMouse, false);
            each->setDown(false);
            each->setEnabled(true);
        }
        host.activateWindow();
        if (QTest::qWaitForWindowActive(&host)) {
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            const QImage focused = button->grab().toImage();
            reference->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(reference->hasFocus());
            EXPECT_EQ(focused, reference->grab().toImage()) << appearance.toStdString() << ", focused";
        }
    }
    QApplication::setPalette(test::systemPalette());
}

// Switching the appearance at run time recolours the symbol: the dots take the secondary ink of
// the new appearance, not the one the button was made in (dark dots on a dark rail).
TEST(SymbolMenuButtonTest, AnAppearanceSwitchRecoloursTheSymbol) {
    test::application();
    const std::pair<QPalette, QPalette> switches[] = {{lightPalette(), darkPalette()}, {darkPalette(), lightPalette()}};
    for (const auto& [made, switched] : switches) {
        QApplication::setPalette(made);
        QWidget host;
        auto* button = new SymbolMenuButton(QStringLiteral("ellipsis"), QStringLiteral("Options"), QStringLiteral("Options"),
                                            QSize(28, 28), &host);
        host.resize(60, 40);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        QApplication::setPalette(switched);
        QApplication::processEvents();
        const QColor ink = DS::inkSecondary.resolved(&host);
        const QImage symbol = button->icon().pixmap(QSize(16, 16), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
        // The most covered pixel of the drawing is the ink itself.
        QColor strongest(Qt::transparent);
        for (int y = 0; y < symbol.height(); ++y) {
            for (int x = 0; x < symbol.width(); ++x) {
                if (symbol.pixelColor(x, y).alpha() > strongest.alpha()) strongest = symbol.pixelColor(x, y);
            }
        }
        ASSERT_GT(strongest.alpha(), 0);
        EXPECT_LE(std::abs(strongest.red() - ink.red()) + std::abs(strongest.green() - ink.green()) +
                      std::abs(strongest.blue() - ink.blue()),
                  6)
            << strongest.name().toStdString() << " where the ink is " << ink.name().toStdString();
    }
    QApplication::setPalette(test::systemPalette());
}

}  // namespace
}  // namespace kw::app
