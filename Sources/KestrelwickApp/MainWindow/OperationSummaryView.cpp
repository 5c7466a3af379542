/*
 * Shows one operation summary as a row of mark, name and detail, with at most one link button and,
 * if given, a reason beneath. The constructor reads the summary once, so a changed one needs a new
 * view, which MainView makes on each column refresh. Clicks leave as signals carrying the owner's
 * ID or the kind of retry; acting on them is up to the receiver.
 */
#include "MainWindow/OperationSummaryView.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace kw::app {

namespace {

// A borderless text button in the brand's text colour.
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setPlainText(*this, text);
        setAccessibleName(text);
        setFocusPolicy(Qt::StrongFocus);
        setFont(DesignFonts::system(12, QFont::Medium));
    }
    // The text is centred, so the extra 8 and 6 leave 4 at each side and 3 above and below. A
    // label 40 wide and 15 high asks for 48 by 21.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 6};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(DS::halvineText.resolved(this));
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) FocusRing::paint(painter, QRectF(rect()), 4);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Keys that pressOnReturn does not take go on to the base class, which keeps the space bar
        // working.
        if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
    }
};

}  // namespace

OperationSummaryView::OperationSummaryView(const OperationSummary& summary, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    column->addLayout(row);
    if (summary.spinner) {
        row->addWidget(new Spinner(12, this));
    } else {
        row->addWidget(new SymbolView(QStringLiteral("exclamationmark.circle"), DS::warn, 12, 0, this));
    }
    row->addWidget(new TokenLabel(summary.name, DS::ink, DesignFonts::system(12, QFont::Medium), this));
    auto* detail = new TokenLabel(summary.detail, DS::inkSecondary, DesignFonts::system(12), this);
    detail->setWordWrap(false);
    row->addWidget(detail);
    row->addStretch(1);
    row->addSpacing(8);
    // A summary that asks for details but names no owner gets no button, as there would be nothing
    // to open.
    if (summary.action == OperationSummary::Action::details && summary.owner) {
        action_ = new LinkButton(QStringLiteral("Details"), this);
        // Copied into the handler, because the summary is the caller's and may be gone by the time
        // of a click. The retry kind below is copied for the same reason.
        const QUuid owner = *summary.owner;
        connect(action_, &QAbstractButton::clicked, this, [this, owner] { Q_EMIT detailsRequested(owner); });
    } else if (summary.action == OperationSummary::Action::tryAgain) {
        action_ = new LinkButton(QStringLiteral("Try again"), this);
        const auto retry = summary.retry;
        connect(action_, &QAbstractButton::clicked, this, [this, retry] { Q_EMIT tryAgainRequested(retry); });
    }
    if (action_) row->addWidget(action_);
    if (summary.reason) {
        // Beneath the name, as plain text that wraps: a launcher's or the network's words are
        // never read as markup.
        reason_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(12), this);
        setPlainText(*reason_, *summary.reason);
        reason_->setWordWrap(true);
        reason_->setAccessibleName(*summary.reason);
        reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* indented = new QHBoxLayout;
        // The mark's width of 12 plus the row's spacing of 10, so the reason starts 22 in, level
        // with the name above.
        indented->setContentsMargins(12 + 10, 0, 0, 0);
        indented->addWidget(reason_, 1);
        column->addLayout(indented);
    }
    // Gives assistive technology the row as one phrase, name first: a name "A" with the detail "B"
    // reads "A: B".
    setAccessibleName(summary.name + QStringLiteral(": ") + summary.detail);
}

}  // namespace kw::app
