/*
 * Turns a read-only text edit into a label-like value that grows with its wrapped text.
 * heightForWidth() is the single source of the height: the layout asks for it, sizeHint() reports
 * it and resizeEvent() enforces it. Colours follow the parent's palette through recolor(), which
 * runs once at construction and again on palette changes.
 */
#include "LauncherManagement/SelectableValue.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"

#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace kw::app {

SelectableValue::SelectableValue(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setFont(DesignFonts::system(12));
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setValue(text);
    recolor();
}

void SelectableValue::setValue(const QString& text) {
    // Setting the same text again would reset the cursor and lose a selection in progress.
    if (toPlainText() == text) return;
    setPlainText(text);
    setAccessibleName(text);
    updateGeometry();
}

// Measures in a scratch document, leaving the visible one alone. Font, zero margin and wrap mode
// must match what the constructor sets, or lines would break elsewhere and the height would be
// wrong. The result is rounded up with one pixel to spare: 29.2 becomes 31.
int SelectableValue::heightForWidth(int width) const {
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(0);
    QTextOption option = measure.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    measure.setDefaultTextOption(option);
    measure.setPlainText(toPlainText());
    measure.setTextWidth(std::max(1, width));
    return static_cast<int>(std::ceil(measure.size().height())) + 1;
}

QSize SelectableValue::sizeHint() const {
    const int width = std::max(120, this->width());
    return {width, heightForWidth(width)};
}

void SelectableValue::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // setFixedHeight() causes another resize event. At the same width that pass computes the same
    // height, finds nothing to change and ends the loop.
    const int wanted = heightForWidth(width());
    if (wanted != height()) {
        setFixedHeight(wanted);
        updateGeometry();
    }
}

void SelectableValue::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // setPalette() in recolor() raises PaletteChange itself; the flag keeps that from calling
    // recolor() again without end.
    if (event->type() == QEvent::PaletteChange && !recoloring_) recolor();
}

// The text in the ink of the palette around it, in every colour group (made while disabled too).
void SelectableValue::recolor() {
    recoloring_ = true;
    QPalette own = palette();
    const QPalette around = parentWidget() ? parentWidget()->palette() : palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        own.setColor(group, QPalette::Text, DS::ink.resolved(around));
        own.setColor(group, QPalette::Base, Qt::transparent);
    }
    setPalette(own);
    recoloring_ = false;
}

}  // namespace kw::app
