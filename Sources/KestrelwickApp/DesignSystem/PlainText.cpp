#include "DesignSystem/PlainText.hpp"

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

namespace kw::app {

// The tooltip label decides by Qt::mightBeRichText, as a label in the automatic format does;
// asking the same question gives the same answer.
QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget& widget, const QString& text) { widget.setToolTip(plainToolTip(text)); }

void setPlainText(QLabel& label, const QString& text) {
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
}

// Qt's own setText replaces the button's shortcut with the one an "&" in the title makes; a
// shortcut set on purpose is put back, one an earlier title made is dropped.
void setPlainText(QAbstractButton& button, const QString& text) {
    const QKeySequence before = button.shortcut();
    const bool madeByTitle = before.isEmpty() || before == QKeySequence::mnemonic(button.text());
    // A name given as the title's copy would keep saying the old title; one of its own stays.
    const bool nameIsTitle = !button.accessibleName().isEmpty() && button.accessibleName() == button.text();
    button.setText(text);
    button.setShortcut(madeByTitle ? QKeySequence() : before);
    if (nameIsTitle) button.setAccessibleName(text);
}

QString plainWindowTitle(const QString& text) {
    QString title = text;
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

void setPlainWindowTitle(QWidget& window, const QString& text) { window.setWindowTitle(plainWindowTitle(text)); }

}  // namespace kw::app
