/*
 * Draws the settings widgets by hand with QPainter and keeps no settings of its own. The segmented
 * control reports a wanted index through chosen() and holds its highlight until the owner answers
 * with setCurrent(), so the owner decides whether a choice counts. Symbol names pass through
 * drawnSettingsSymbol() before they are painted. GameSettingsBlock::show() compares the new key
 * with the last one and swaps its child widgets when the two differ.
 */
#include "GameSettings/GameSettingsControls.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace kw::app {

// Tries the name itself, then the substitute table, and checks that a substitute exists before
// returning it. With "checkmark.seal.fill" absent and "checkmark.circle.fill" present, the second
// name comes back. A name found neither way gives an empty string, which callers must be ready
// for.
QString drawnSettingsSymbol(const QString& name) {
    if (SystemSymbol::exists(name)) return name;
    static const std::vector<std::pair<QString, QString>> nearest{
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("checkmark.circle.fill")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("checkmark.shield.fill")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("arrow.down.circle.fill")},
        {QStringLiteral("exclamationmark.octagon.fill"), QStringLiteral("exclamationmark.circle")},
        {QStringLiteral("gamecontroller.fill"), QStringLiteral("gamecontroller")},
        {QStringLiteral("shippingbox.fill"), QStringLiteral("shippingbox")},
        {QStringLiteral("minus.circle"), QStringLiteral("minus.circle.fill")},
    };
    for (const auto& [wanted, drawn] : nearest)
        if (name == wanted && SystemSymbol::exists(drawn)) return drawn;
    return QString();
}

// --- Segmented control ---------------------------------------------------------------------------

GameSettingsSegmentedControl::GameSettingsSegmentedControl(const QStringList& segments, const QString& accessibleName,
                                                           QWidget* parent)
    : QWidget(parent), segments_(segments) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(accessibleName);
    setFont(DesignFonts::system(12, QFont::Medium));
    setFixedHeight(26);
}

// The index is not checked: one outside the segments is stored and leaves no segment highlighted.
// The equality test saves a repaint when a refresh sets the same value again.
void GameSettingsSegmentedControl::setCurrent(int index) {
    if (index == current_) return;
    current_ = index;
    update();
}

QSize GameSettingsSegmentedControl::sizeHint() const { return {220, 26}; }

// Asks without changing current_, so a refused choice leaves the highlight where it was.
// Out-of-range indexes end here, which is what stops the arrow keys at both ends without wrapping.
void GameSettingsSegmentedControl::choose(int index) {
    if (index < 0 || index >= segments_.size()) return;
    Q_EMIT chosen(index);
}

void GameSettingsSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor well = DS::ink.resolved(this);
    well.setAlphaF(0.07);
    painter.setPen(Qt::NoPen);
    painter.setBrush(well);
    painter.drawPath(Shapes::continuousRoundedRect(frame, 7));
    if (segments_.isEmpty()) return;
    const double width = frame.width() / segments_.size();
    for (int i = 0; i < segments_.size(); ++i) {
        const QRectF segment(frame.left() + i * width, frame.top(), width, frame.height());
        const bool selected = i == current_;
        if (selected) {
            painter.setBrush(DS::halvineFlat.resolved(this));
            painter.drawPath(Shapes::continuousRoundedRect(segment.adjusted(2, 2, -2, -2), 5));
        }
        painter.setPen(selected ? QColor(Qt::white) : DS::ink.resolved(this));
        painter.drawText(segment, Qt::AlignCenter, segments_[i]);
        // The text needed a pen; without this reset a selected segment drawn after another one
        // would get an outline.
        painter.setPen(Qt::NoPen);
    }
    if (hasFocus()) FocusRing::paint(painter, frame, 7);
}

void GameSettingsSegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (segments_.isEmpty()) return;
    // At a width of 220 with two segments a press at x = 150 gives 150 / 110 = 1.36, so segment 1.
    // x = 220 would give 2, which the clamp brings back to 1.
    const int index = static_cast<int>(event->position().x() / (width() / static_cast<double>(segments_.size())));
    choose(std::clamp(index, 0, static_cast<int>(segments_.size()) - 1));
}

// A handled arrow returns without the base class, so the key stays accepted even at the first or
// last segment and does not travel on to the parent.
void GameSettingsSegmentedControl::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left: choose(current_ - 1); return;
    case Qt::Key_Right: choose(current_ + 1); return;
    default: QWidget::keyPressEvent(event);
    }
}

void GameSettingsSegmentedControl::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void GameSettingsSegmentedControl::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// --- Section button ------------------------------------------------------------------------------

GameSettingsSectionButton::GameSettingsSectionButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setPlainText(*this, title);
    setAccessibleName(title);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(DesignFonts::system(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

QSize GameSettingsSectionButton::sizeHint() const { return {156, 38}; }

void GameSettingsSectionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isChecked()) {
        QColor fill = DS::ink.resolved(this);
        fill.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(Shapes::continuousRoundedRect(shape, 9));
    }
    const QColor ink = (isChecked() ? DS::ink : DS::inkSecondary).resolved(this);
    const QString drawn = drawnSettingsSymbol(symbol_);
    // The 14-pixel symbol is centred in a 20-pixel slot after a 12-pixel margin: x = 15 and, at
    // the hinted height of 38, y = 12. The text starts at 12 + 20 + 10 = 42, and width() - 54
    // leaves 12 pixels free on the right.
    if (!drawn.isEmpty()) SystemSymbol::paint(painter, drawn, QRectF(12 + 3, (height() - 14) / 2.0, 14, 14), ink);
    painter.setPen(ink);
    painter.drawText(QRectF(12 + 20 + 10, 0, width() - 54, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) FocusRing::paint(painter, shape, 9);
}

// --- Note ----------------------------------------------------------------------------------------

GameSettingsNote::GameSettingsNote(const QString& symbol, const ColorToken& tint, double opacity, const QString& text,
                                   const QFont& font, QWidget* parent)
    : QWidget(parent), tint_(tint), opacity_(opacity), text_(text) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(9);
    const QString drawn = drawnSettingsSymbol(symbol);
    auto* mark = new SymbolView(drawn, tint, 13, 0, this);
    mark->setAccessibleName(symbol);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* label = new TokenLabel(QString(), DS::inkSecondary, font, this);
    setPlainText(*label, text);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label, 1);
    setAccessibleName(text);
}

void GameSettingsNote::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint_.resolved(this);
    fill.setAlphaF(opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(Shapes::continuousRoundedRect(QRectF(rect()), 10));
}

// --- Block ---------------------------------------------------------------------------------------

GameSettingsBlock::GameSettingsBlock(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

// The key must cover everything `build` draws: an equal key keeps the old children, however much
// the data behind them has changed. Visibility follows the key and is set even when nothing is
// rebuilt.
void GameSettingsBlock::show(const QString& key, const std::function<void(QVBoxLayout*, QWidget*)>& build) {
    setVisible(!key.isEmpty());
    // built_ tells the first call from a repeat, since key_ starts out empty and could equal the
    // first key.
    if (built_ && key == key_) return;
    built_ = true;
    key_ = key;
    // Later, not now: the press that changed the key may come from one of these widgets.
    for (QWidget* widget : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop, so the old widgets are hidden now to keep them from
        // showing among the new ones.
        widget->hide();
        widget->deleteLater();
    }
    while (QLayoutItem* item = column_->takeAt(0)) delete item;
    if (!key.isEmpty()) build(column_, this);
}

}  // namespace kw::app
