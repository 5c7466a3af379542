/*
 * Builds and paints the panels and small status pieces that screens are put together from: a
 * shadowed container, a failure message with optional actions, a row with a state badge, the tail
 * of some output and a page indicator. The two cards let a layout place their child widgets and
 * paint a background inside shapeRect, which can be smaller than the widget. The log and the dots
 * have no child widgets and draw their own content, so their size hints follow the same arithmetic
 * as their painting and the two must change together.
 */
#include "DesignSystem/Cards.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolButton.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kw::app {

namespace {

// Room around a card's shape for its shadow (blur 12, 4 down).
constexpr QMargins cardShadowMargins{8, 6, 8, 12};

// Multiplies the colour's own alpha: a factor of 0.06 gives 0.06 on an opaque colour and 0.03 on
// one at 0.5.
QColor withAlphaScaled(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

}  // namespace

// Card

Card::Card(QWidget* content, double padding, double radius, QWidget* parent)
    : QWidget(parent), padding_(padding), radius_(radius) {
    auto* layout = new QVBoxLayout(this);
    const int p = static_cast<int>(std::lround(padding));
    // The margins hold the shadow's room and the padding together, so the content sits inside the
    // painted shape. A padding of 16 makes them 24, 22, 24 and 28 (left, top, right, bottom).
    layout->setContentsMargins(cardShadowMargins.left() + p, cardShadowMargins.top() + p, cardShadowMargins.right() + p,
                               cardShadowMargins.bottom() + p);
    // Adding the content to the layout makes the card its parent, and so its owner.
    layout->addWidget(content);
}

QRectF Card::shapeRect() const { return QRectF(rect()).marginsRemoved(cardShadowMargins.toMarginsF()); }

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = shapeRect();
    // Drawn first, so that the fill lies over it. A larger blur or drop needs wider
    // cardShadowMargins, or the widget's edge cuts the shadow off.
    Shapes::paintShadow(painter, shape, radius_, DS::CardShadow::color.resolved(this), 12, 4);
    // The regular material: the surface, slightly translucent over the canvas.
    QColor material = DS::surface.resolved(this);
    material.setAlphaF(0.82f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(material);
    painter.drawPath(Shapes::continuousRoundedRect(shape, radius_));
    Shapes::strokeInside(painter, shape, radius_, DS::hairline.resolved(this), 1);
}

// ErrorCard

ErrorCard::ErrorCard(const QString& title, const QString& detail, const QString& retryLabel,
                     std::function<void()> onRetry, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    const QFont titleFont = DesignFonts::system(15, QFont::DemiBold);
    header->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), DS::bad, 15, 0, this));
    auto* titleLabel = new TokenLabel(title, DS::ink, titleFont, this);
    header->addWidget(titleLabel, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // An empty callback means no button. The lambda keeps its own copy of the callable, so the
    // caller's may go away.
    if (onDismiss) {
        auto* dismiss = new SymbolButton(QStringLiteral("xmark"), QStringLiteral("Dismiss"), DS::inkSecondary, 20, 10, this);
        connect(dismiss, &QAbstractButton::clicked, this, [onDismiss] { onDismiss(); });
        header->addWidget(dismiss);
        dismiss_ = dismiss;
    }
    column->addLayout(header);

    detail_ = new TokenLabel(detail, DS::inkSecondary, DesignFonts::system(13), this);
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // No size policy of our own: the one word wrap sets asks for the height of the wrapped text
    // at the card's width; another would drop that and take the height of a narrow guess,
    // opening gaps above and below the text.
    column->addWidget(detail_);

    if (onRetry) {
        auto* retry = new TintedButton(retryLabel, this);
        connect(retry, &QAbstractButton::clicked, this, [onRetry] { onRetry(); });
        column->addWidget(retry, 0, Qt::AlignLeft);
        retry_ = retry;
    }
    // A container that offers more height than the card needs leaves the rest below it: the
    // parts keep their spacing and the card its shape (see shapeRect).
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QAbstractButton* ErrorCard::retryButton() const { return retry_; }
QAbstractButton* ErrorCard::dismissButton() const { return dismiss_; }

QRectF ErrorCard::shapeRect() const {
    // The card ends below its last part in view. A part the screen hides (the Retry of a failure
    // a new run cannot change) keeps the place it last had, which is no longer the card's: a
    // sentence that grew since would run out of the card.
    const QLayout* column = layout();
    // Starts one pixel above the content area, so a column with nothing in view comes to its two
    // margins: 15 + 1 + 16 = 32.
    int bottom = column->contentsMargins().top() - 1;
    for (int index = 0; index < column->count(); ++index) {
        const QLayoutItem* item = column->itemAt(index);
        // Hidden widgets and the closing stretch count as empty, so they do not move the edge.
        if (!item->isEmpty()) bottom = std::max(bottom, item->geometry().bottom());
    }
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. If the last part in
    // view ends at row 85, the card is 85 + 1 + 16 = 102 high, or as high as the widget where that
    // is less.
    return QRectF(0, 0, width(), std::min(height(), bottom + 1 + column->contentsMargins().bottom()));
}

void ErrorCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = shapeRect();
    const QColor bad = DS::bad.resolved(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlphaScaled(bad, 0.06));
    painter.drawPath(Shapes::continuousRoundedRect(shape, 14));
    Shapes::strokeInside(painter, shape, 14, withAlphaScaled(bad, 0.28), 1);
}

// StatusRow

StatusRow::StatusRow(const QString& icon, const QString& label, const QString& value, State state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(12);
    row->addWidget(new SymbolView(icon, DS::inkSecondary, 15, 22, this));
    label_ = new TokenLabel(label, DS::ink, DesignFonts::system(14), this);
    row->addWidget(label_);
    row->addStretch(1);
    row->addWidget(new TokenLabel(value, DS::inkSecondary, DesignFonts::system(13), this));
    // Each state has to set badge_, because the row adds it right after the switch; a new state
    // needs its own case here.
    switch (state) {
        case State::ok:
            badge_ = new SymbolView(QStringLiteral("checkmark.circle.fill"), DS::good, 14, 0, this);
            break;
        case State::warn:
            badge_ = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), DS::warn, 14, 0, this);
            break;
        case State::fail:
            badge_ = new SymbolView(QStringLiteral("xmark.circle.fill"), DS::bad, 14, 0, this);
            break;
        case State::pending:
            badge_ = new Spinner(14, this);
            break;
    }
    row->addWidget(badge_);
    setAccessibleName(label);
}

// MiniLogView

MiniLogView::MiniLogView(QStringList lines, int maxLines, QWidget* parent)
    : QWidget(parent), lines_(std::move(lines)), maxLines_(std::max(0, maxLines)) {
    // With a fixed vertical policy the layout gives the view the height of its size hint, neither
    // more nor less.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Output"));
}

QString MiniLogView::placeholder() { return QStringLiteral("Waiting for output\u2026"); }

// Replaces the whole text rather than appending. The height grows with the number of rows until
// maxLines_ is reached, so the layout is told as well.
void MiniLogView::setLines(QStringList lines) {
    lines_ = std::move(lines);
    updateGeometry();
    update();
}

// Keeps the last maxLines_ lines: of 10 with a limit of 4, first is 6 and four remain. With fewer
// lines than the limit the start is held at 0, and a limit of 0 leaves none.
QStringList MiniLogView::shownLines() const {
    if (lines_.isEmpty()) return {};
    const qsizetype first = std::max<qsizetype>(0, lines_.size() - maxLines_);
    return lines_.mid(first);
}

// Counts the rows, gaps of 3 between them, and 12 above and below: four rows of 14 come to 56 + 9
// + 24 = 89. Without lines, one row is kept for the placeholder.
QSize MiniLogView::sizeHint() const {
    const QFontMetricsF metrics(DesignFonts::monospaced(11));
    const qsizetype rows = lines_.isEmpty() ? 1 : shownLines().size();
    const double height = rows * metrics.height() + std::max<qsizetype>(0, rows - 1) * 3 + 24;
    return QSize(240, static_cast<int>(std::ceil(height)));
}

// The width may shrink because painting shortens lines to fit; the height may not, or rows would
// be cut off.
QSize MiniLogView::minimumSizeHint() const { return QSize(80, sizeHint().height()); }

void MiniLogView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(DS::inset.resolved(this));
    painter.drawPath(Shapes::continuousRoundedRect(shape, 10));
    Shapes::strokeInside(painter, shape, 10, DS::hairline.resolved(this), 1);

    const QFont font = DesignFonts::monospaced(11);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    const double width = shape.width() - 24;
    double y = 12;
    if (lines_.isEmpty()) {
        painter.setPen(withAlphaScaled(DS::inkSecondary.resolved(this), 0.6));
        painter.drawText(QRectF(12, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, placeholder());
        return;
    }
    painter.setPen(DS::inkSecondary.resolved(this));
    for (const QString& line : shownLines()) {
        // Shortening in the middle keeps the start and the end of a long line readable.
        painter.drawText(QRectF(12, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(line, Qt::ElideMiddle, width));
        y += metrics.height() + 3;
    }
}

// PageDots

PageDots::PageDots(int count, int current, QWidget* parent)
    : QWidget(parent), count_(std::max(0, count)), current_(current), previous_(current) {
    // With previous_ equal to current_ there is no transition: rectsAt gives the same rectangles
    // for any progress.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Page %1 of %2").arg(current + 1).arg(count_));
}

// previous_ has to be saved before current_ is overwritten, since rectsAt blends from one to the
// other. Setting the same page again returns early and starts no animation.
void PageDots::setCurrent(int current) {
    if (current == current_) return;
    previous_ = current_;
    current_ = current;
    setAccessibleName(QStringLiteral("Page %1 of %2").arg(current + 1).arg(count_));
    if (!DesignEnvironment::animationsEnabled()) {
        progress_ = 1;
        update();
        return;
    }
    // A critically damped spring of 0.3 s: eases out without overshoot.
    auto* animation = new QVariantAnimation(this);
    // Both ends are doubles so that Qt interpolates in fractions; integers would step from 0 to 1.
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        update();
    });
    // The animation deletes itself when it ends, so no pointer to it is kept.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// A dot is 7 wide, the current one 22, with gaps of 7. Going from page 0 to page 1 of 3, halfway
// the widths are 14.5, 14.5 and 7, starting at 0, 21.5 and 43; at the end they are 7, 22 and 7,
// starting at 0, 14 and 43. What one dot loses the other gains, so the row stays 50 wide
// throughout.
std::vector<QRectF> PageDots::rectsAt(double progress) const {
    std::vector<QRectF> rects;
    double x = 0;
    for (int i = 0; i < count_; ++i) {
        const double now = i == current_ ? 1.0 : 0.0;
        const double before = i == previous_ ? 1.0 : 0.0;
        const double active = before + (now - before) * progress;
        const double width = 7 + 15 * active;
        rects.emplace_back(x, 0, width, 7);
        x += width + 7;
    }
    return rects;
}

std::vector<QRectF> PageDots::dotRects() const { return rectsAt(1); }

QSize PageDots::sizeHint() const {
    // Calling back() on an empty vector is undefined, so a count of 0 has to be answered first.
    if (count_ == 0) return QSize(0, 7);
    const auto rects = dotRects();
    return QSize(static_cast<int>(std::ceil(rects.back().right())), 7);
}

void PageDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double top = (height() - 7) / 2.0;
    const auto rects = rectsAt(progress_);
    const QColor inactive = DS::hairline.resolved(this);
    for (int i = 0; i < count_; ++i) {
        const QRectF dot = rects[static_cast<size_t>(i)].translated(0, top);
        // The gradient moves to the new dot at once, while the widths follow progress_.
        if (i == current_) {
            painter.setBrush(Shapes::diagonalGradient(dot, DS::halvineStart.resolved(this), DS::halvineEnd.resolved(this)));
        } else {
            painter.setBrush(inactive);
        }
        painter.drawPath(Shapes::capsule(dot));
    }
}

}  // namespace kw::app
