/*
 * Guards the bound where the user's text enters: pastes and drops are cut to fit, while a
 * keystroke is taken or refused whole. Both measure against room(), and both emit the same signal
 * when something is left out.
 */
#include "DesignSystem/BoundedTextEditor.hpp"

#include "DesignSystem/ScrollBars.hpp"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace kw::app {

BoundedTextEditor::BoundedTextEditor(int maximumCharacters, QWidget* parent)
    : QPlainTextEdit(parent), maximum_(std::max(0, maximumCharacters)) {
    useDesignScrollBars(*this);
}

int BoundedTextEditor::characterCount() const { return std::max(0, document()->characterCount() - 1); }

// With a maximum of 100, 98 characters held and 10 of them selected, 100 - (98 - 10) leaves 12.
// The clamp covers a document already past the bound.
int BoundedTextEditor::room() const {
    const QTextCursor cursor = textCursor();
    const int selected = cursor.selectionEnd() - cursor.selectionStart();
    return std::max(0, maximum_ - (characterCount() - selected));
}

void BoundedTextEditor::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) return QPlainTextEdit::insertFromMimeData(source);
    QString text = source->text();
    const int free = room();
    if (text.size() <= free) return QPlainTextEdit::insertFromMimeData(source);
    // The beginning of what came, never half of a surrogate pair.
    int kept = free;
    // With 5 units free and a high surrogate as the fifth, 4 are kept.
    if (kept > 0 && text.at(kept - 1).isHighSurrogate()) --kept;
    text.truncate(kept);
    textCursor().insertText(text);
    ensureCursorVisible();
    Q_EMIT refused();
}

void BoundedTextEditor::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    // Arrows, Backspace and Control or Meta shortcuts do not count as writing, so moving, deleting
    // and copying still work at the bound.
    const bool writes = !typed.isEmpty() && (typed.at(0).isPrint() || typed.at(0) == u'\r' || typed.at(0) == u'\t') &&
                        !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (writes && typed.size() > room()) {
        event->accept();
        Q_EMIT refused();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

}  // namespace kw::app
