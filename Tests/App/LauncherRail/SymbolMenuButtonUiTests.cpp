// The symbol menu button draws as a borderless tool button whose menu arrow is hidden by a style
// sheet, in every state and appearance, without carrying a style sheet of its own.

#include "App/AppTesting.hpp"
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

}  // namespace
}  // namespace kw::app
