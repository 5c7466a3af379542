/*
 * Builds the rows, labels, alerts and small painted controls of the settings screens. Label text
 * passes through setLabelText, which keeps the visible words and the accessible name the same.
 * Widgets are handed to Qt parents, which delete them. The painted controls resolve their colour
 * tokens on every paint instead of storing a colour, so a repaint is enough to pick up a changed
 * one.
 */
#include "Settings/SettingsWidgets.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/Divider.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QAccessible>
#include <QBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>

namespace kw::app::settingsui {

QWidget* symbol(const QString& name, const ColorToken& token, int pixelSize, int boxWidth, QWidget* parent) {
    if (SystemSymbol::exists(name)) {
        auto* view = new SymbolView(name, token, pixelSize, boxWidth, parent);
        view->setAccessibleName(name);
        return view;
    }
    // The empty box keeps texts aligned across rows: for a size of 15 and a width of 24 it is 24
    // by 15. It keeps the accessible name too.
    auto* box = new QWidget(parent);
    box->setFixedSize(std::max(boxWidth, pixelSize), pixelSize);
    box->setAccessibleName(name);
    return box;
}

void setButtonSymbol(StyledButton& button, const QString& name) {
    if (SystemSymbol::exists(name)) button.setSymbol(name);
}

TokenLabel* label(const QString& text, const ColorToken& token, const QFont& font, QWidget* parent, bool wraps) {
    // Created empty and then filled, so that the text takes the same plain-text path as later
    // changes.
    auto* shown = new TokenLabel(QString(), token, font, parent);
    setLabelText(*shown, text);
    shown->setWordWrap(wraps);
    return shown;
}

void setLabelText(QLabel& label, const QString& text) {
    setPlainText(label, text);
    label.setAccessibleName(text);
}

// The box is returned unopened, since the caller still has to add buttons and show it. Without a
// parent the caller must also delete it.
QMessageBox* alert(const QString& title, const QString& message, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    // Qt's default format guesses, and would render a title that looks like markup as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    setPlainWindowTitle(*box, title);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

// Call this after the sheet's own content is in the column, because the divider and the footer are
// both appended.
QHBoxLayout* sheetFooter(QBoxLayout& column, QWidget* sheet, const std::vector<QWidget*>& leading,
                         const std::vector<QWidget*>& trailing) {
    column.addWidget(divider(sheet));
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(20, 20, 20, 20);
    footer->setSpacing(10);
    for (QWidget* widget : leading) {
        if (widget) footer->addWidget(widget);
    }
    // Added even when a list is empty, so a lone trailing button still sits at the right edge.
    footer->addStretch(1);
    for (QWidget* widget : trailing) {
        if (widget) footer->addWidget(widget);
    }
    column.addLayout(footer);
    return footer;
}

QWidget* divider(QWidget* parent) { return new Divider(parent); }

TokenLabel* sectionLabel(const QString& text, QWidget* parent) {
    return label(text, DS::inkSecondary, DesignFonts::system(12, QFont::DemiBold), parent);
}

SettingsRow::SettingsRow(const QString& icon, const QString& title, const QString& detail, QWidget* trailing,
                         QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(13);
    row_->addWidget(symbol(icon, DS::inkSecondary, 15, 24, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    title_ = label(title, DS::ink, DesignFonts::system(13, QFont::Medium), this);
    texts->addWidget(title_);
    // Starts empty; setDetail at the end of the constructor fills it and decides whether it shows.
    detail_ = label(QString(), DS::inkSecondary, DesignFonts::system(12), this, true);
    texts->addWidget(detail_);
    row_->addLayout(texts, 1);
    row_->addSpacing(16);
    if (trailing_) {
        trailing_->setParent(this);
        // A fixed width holds the control at its size hint, so spare width goes to the texts,
        // which have the stretch. Its vertical policy is kept.
        trailing_->setSizePolicy(QSizePolicy::Fixed, trailing_->sizePolicy().verticalPolicy());
        row_->addWidget(trailing_, 0, Qt::AlignVCenter);
    }
    setDetail(detail);
}

void SettingsRow::setTitle(const QString& title) { setLabelText(*title_, title); }

void SettingsRow::setDetail(const QString& detail) {
    setLabelText(*detail_, detail);
    detail_->setVisible(!detail.isEmpty());
}

void SettingsRow::setTrailing(QWidget* trailing) {
    // Passing the current control again must do nothing; otherwise it would be scheduled for
    // deletion and then put back in the row.
    if (trailing == trailing_) return;
    if (trailing_) {
        row_->removeWidget(trailing_);
        trailing_->hide();
        // Deletion waits for the event loop, since this call may come from one of the old
        // control's own signals. Hiding it first makes it vanish at once.
        trailing_->deleteLater();
    }
    trailing_ = trailing;
    if (trailing_) {
        trailing_->setParent(this);
        trailing_->setSizePolicy(QSizePolicy::Fixed, trailing_->sizePolicy().verticalPolicy());
        row_->addWidget(trailing_, 0, Qt::AlignVCenter);
        // A child added to a parent that is already visible stays hidden until shown. The
        // constructor needs no such call, as its children appear with the row.
        trailing_->show();
    }
}

DisclosureToggle::DisclosureToggle(const QString& title, const QFont& font, const ColorToken& token, QWidget* content,
                                   QWidget* parent)
    : QToolButton(parent), token_(token) {
    setCheckable(true);
    setChecked(false);
    setText(title);
    setAccessibleName(title);
    setFont(font);
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    if (content) content->setVisible(false);
    // The handler holds a plain pointer to the content, so the content must not be deleted while
    // this toggle can still change.
    connect(this, &QAbstractButton::toggled, this, [this, content](bool expanded) {
        if (content) content->setVisible(expanded);
        QAccessible::State changed;
        // In a state change event this marks which state changed, not its new value, so it is true
        // for collapsing as well.
        changed.expanded = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
        update();
    });
    const QFontMetrics metrics(font);
    // Text starts 18 in, after the chevron, which leaves 8 spare: a title 60 wide needs at least
    // 86.
    setMinimumSize(metrics.horizontalAdvance(title) + 26, metrics.height() + 6);
}

void DisclosureToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = token_.resolved(this);
    // The chevron points right when collapsed, down when expanded.
    const double cy = height() / 2.0;
    QPainterPath chevron;
    // In a height of 20 the expanded chevron runs (3,8), (7,12), (11,8) and the collapsed one
    // (5,6), (9,10), (5,14).
    if (isChecked()) {
        chevron.moveTo(3, cy - 2);
        chevron.lineTo(7, cy + 2);
        chevron.lineTo(11, cy - 2);
    } else {
        chevron.moveTo(5, cy - 4);
        chevron.lineTo(9, cy);
        chevron.lineTo(5, cy + 4);
    }
    painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
    painter.setFont(font());
    painter.drawText(QRectF(18, 0, width() - 18, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) {
        painter.setPen(QPen(DS::info.resolved(this), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the one-wide line on whole pixels and inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

// Derives from QAbstractButton, which has no default or auto-default behaviour, unlike
// QPushButton.
DestructiveButton::DestructiveButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setAccessibleName(text);
    setFont(DesignFonts::system(13, QFont::DemiBold));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize DestructiveButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 28, 30};
}

void DestructiveButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = DS::bad.resolved(this);
    // Disabled is tested before pressed, so a disabled button only fades.
    if (!isEnabled()) fill.setAlphaF(0.4);
    else if (isDown()) fill = fill.darker(115);
    painter.setPen(hasFocus() ? QPen(DS::info.resolved(this), 2) : Qt::NoPen);
    painter.setBrush(fill);
    // The inset of 1 leaves room for the outer half of the two-wide focus outline.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    painter.setPen(QColor(255, 255, 255, isEnabled() ? 255 : 170));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

Dot::Dot(int side, QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

void Dot::setColor(const ColorToken& token, double opacity) {
    token_ = token;
    opacity_ = opacity;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = token_.resolved(this);
    // Multiplies the token's own opacity instead of replacing it: 0.5 in the token and 0.4 here
    // paint at 0.2.
    fill.setAlphaF(fill.alphaF() * opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
}

}  // namespace kw::app::settingsui
