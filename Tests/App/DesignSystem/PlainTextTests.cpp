// Outside text through the design system's plain-text helpers shows as typed in a tooltip, a
// label, a button and a window title, whatever markup, entities, mnemonics or placeholders it
// holds.

#include "App/AppTesting.hpp"
#include "App/ShownText.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolButton.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWindow>

namespace kw::app {
namespace {

// Built on the first call and handed out by reference afterwards, so the loop's references stay
// valid. Among the entries are text that is already escaped, runs of spaces with a line break, and
// a null string, which must come through as empty.
const std::vector<QString>& outsideTexts() {
    static const std::vector<QString> texts = {
        QStringLiteral("<b>bold</b> <img src=/dev/zero> &amp; Tom & Jerry [*]"),
        QStringLiteral("Tom & Jerry"),
        QStringLiteral("&lt;b&gt; is how a tag is written"),
        QStringLiteral("<i>two  spaces</i>\n  and an indented second line"),
        QStringLiteral("  <a href=\"https://example.com\">a link</a>"),
        QStringLiteral("<!DOCTYPE html><p>a whole page"),
        QStringLiteral("[*][*] stars [*]"),
        QString::fromUtf8("Ni no Kuni\u2122 \u2013 \u30c6\u30b9\u30c8 <3"),
        QStringLiteral("Half-Life 2"),
        QString(),
    };
    return texts;
}

TEST(PlainTextTests, ToolTipsLabelsButtonsAndTitlesShowTheTextAsTyped) {
    // Qt widgets cannot be built before the application object exists, so this comes first.
    test::application();
    for (const QString& typed : outsideTexts()) {
        SCOPED_TRACE(typed.toStdString());

        const std::string expected = typed.toStdString();
        const test::ShownText tip = test::shownToolTip(plainToolTip(typed));
        EXPECT_EQ(tip.characters.toStdString(), expected);
        // The streamed front() is evaluated only when the expectation fails, which is when the
        // list has an element to show.
        EXPECT_TRUE(tip.elements.empty()) << tip.elements.front().toStdString();
        SymbolButton symbol(QStringLiteral("gearshape"), typed, DS::inkSecondary, 28, 15);
        EXPECT_EQ(test::shownToolTip(symbol.toolTip()).characters.toStdString(), expected);
        EXPECT_EQ(symbol.accessibleName().toStdString(), expected);

        QLabel label;
        label.setTextFormat(Qt::RichText);  // whatever the label was set to before
        setPlainText(label, typed);
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        EXPECT_EQ(test::shownLabel(label).characters.toStdString(), expected);

        // The design system's buttons paint their title as it is; an "&" makes no shortcut.
        SecondaryButton button(typed);
        // Qt takes an Alt shortcut from an "&" in a button's text. Doubling the "&" would avoid
        // that but fail this check, since text() has to stay exactly as typed.
        EXPECT_EQ(button.text().toStdString(), expected);
        EXPECT_TRUE(button.shortcut().isEmpty()) << button.shortcut().toString().toStdString();
        setPlainText(button, QStringLiteral("again ") + typed);
        EXPECT_TRUE(button.shortcut().isEmpty()) << button.shortcut().toString().toStdString();

        // The null entry skips this part, so nothing here pins down what an empty title shows.
        if (!typed.isEmpty()) {
            QWidget window;
            setPlainWindowTitle(window, typed);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // "[*]" is QWidget's placeholder for the modified marker. windowTitle() would return
            // it untouched, so the check reads the title that reached the native window, which
            // exists once the widget has been shown.
            EXPECT_EQ(window.windowHandle()->title().toStdString(), expected);
            // A title changed while the window is on screen has to pass through the same
            // treatment.
            setPlainWindowTitle(window, typed + QStringLiteral(" (2)"));
            EXPECT_EQ(window.windowHandle()->title().toStdString(), expected + " (2)");
        }
    }
}

TEST(PlainTextTests, AShortcutSetOnPurposeStays) {
    test::application();
    PrimaryButton button(QStringLiteral("Connect"));
    // QAbstractButton::setText replaces the shortcut with whatever the new text's "&" gives, so a
    // bare setText would lose Ctrl+Return here.
    button.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    setPlainText(button, QStringLiteral("Tom & Jerry"));
    EXPECT_EQ(button.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    EXPECT_EQ(button.text(), QStringLiteral("Tom & Jerry"));
}

TEST(PlainTextTests, ANameThatRepeatedTheTitleFollowsIt) {
    test::application();
    PrimaryButton copied(QStringLiteral("Install"));
    copied.setAccessibleName(QStringLiteral("Install"));
    setPlainText(copied, QStringLiteral("Retry install"));
    EXPECT_EQ(copied.accessibleName(), QStringLiteral("Retry install"));

    PrimaryButton own(QStringLiteral("Play"));
    // This name begins with the title but is not equal to it, so it counts as the button's own and
    // stays when the title changes.
    own.setAccessibleName(QStringLiteral("Play Portal 2"));
    setPlainText(own, QStringLiteral("Stop"));
    EXPECT_EQ(own.accessibleName(), QStringLiteral("Play Portal 2"));
}

}  // namespace
}  // namespace kw::app
