/*
 * Builds the release notes as a page of fixed size and the dialog that carries it. The page stacks
 * a scrolling body, a one-pixel divider and a footer in a layout, while the close button floats
 * above them and is placed by resizeEvent. The child widgets leave the background to paintEvent,
 * which fills the canvas and draws the divider and the outer edge. Neither the page nor the panel
 * closes itself on a button press: the owner of the onDismiss callback has to end the dialog.
 */
#include "Updates/WhatsNewView.hpp"

#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>

namespace kw::app {

namespace {

// The symbol is aligned to the top so that it stays beside the title when the description wraps.
// The texts take the remaining width: 540 less the body's margins of 2 × 36 gives 468, and less
// the symbol's 30 and the gap of 17 leaves 421, before any scroll bar takes its share.
QWidget* whatsNewFeatureRow(const WhatsNewView::Feature& feature, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(17);
    auto* symbol = new SymbolView(QString::fromUtf8(feature.symbol), DS::halvineText, 23, 30, row);
    symbol->setFixedSize(30, 30);
    line->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto* title = new TokenLabel(QString::fromUtf8(feature.title), DS::ink, DesignFonts::system(14, QFont::DemiBold), row);
    auto* description =
        new TokenLabel(QString::fromUtf8(feature.description), DS::inkSecondary, DesignFonts::system(13), row);
    description->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(description);
    line->addLayout(texts, 1);
    return row;
}

}  // namespace

const std::vector<WhatsNewView::Feature>& WhatsNewView::features() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The texts are narrow literals read with fromUtf8, so the escaped apostrophe needs a UTF-8
    // execution character set.
    static const std::vector<Feature> list{
        {"gamecontroller", "More controller mappings",
         "SDL controller support translates supported gamepads into Windows game input. Compatibility depends on "
         "your controller, connection and game."},
        {"play.circle", "A smoother Steam startup",
         "Improved recovery when Steam\u2019s first download or a client update is interrupted before the sign-in "
         "window opens."},
        {"slider.horizontal.3", "Your graphics choices stay yours",
         "Controller support follows each managed game environment while keeping your selected graphics renderer "
         "and saved settings."},
    };
    return list;
}

WhatsNewView::WhatsNewView(WhatsNewRelease release, std::function<void()> onDismiss, const QString& appearanceRaw,
                           QWidget* parent)
    : QWidget(parent) {
    setFixedSize(width, height);
    setAccessibleName(QString::fromUtf8("What\u2019s new in Halvorn"));
    // A value that is not recognised, or one that is neither light nor dark, sets no palette and
    // leaves forced_ empty. A palette set here is passed on by Qt to the child widgets created
    // below.
    if (const auto preference = appearancePreferenceFromRawValue(appearanceRaw)) {
        if (*preference == AppearancePreference::light) {
            forced_ = QStringLiteral("light");
            setPalette(lightPalette());
        } else if (*preference == AppearancePreference::dark) {
            forced_ = QStringLiteral("dark");
            setPalette(darkPalette());
        }
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    useDesignScrollBars(*scroll);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, which makes the descriptions wrap instead of running
    // out sideways; with the horizontal bar off, such text could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area out of the Tab chain, which is meant for the two buttons.
    scroll->setFocusPolicy(Qt::NoFocus);
    // A viewport that filled its own background would cover the canvas that paintEvent draws
    // beneath it.
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto* groups = new QVBoxLayout(body);
    groups->setContentsMargins(36, 32, 36, 28);
    groups->setSpacing(28);

    auto* header = new QVBoxLayout;
    header->setSpacing(15);
    header->addWidget(new LogoMark(56, body), 0, Qt::AlignLeft);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    auto* title = new TokenLabel(QString::fromUtf8("What\u2019s new in Halvorn"), DS::ink,
                                 DesignFonts::system(27, QFont::DemiBold), body);
    title->setAccessibleName(title->text());
    title->setAccessibleDescription(QStringLiteral("heading"));
    titles->addWidget(title);
    // The version is the bundle's text: shown as it is.
    titles->addWidget(new TokenLabel(QString::fromStdString(release.version), DS::inkSecondary,
                                     DesignFonts::system(12, QFont::Medium), body));
    header->addLayout(titles);
    groups->addLayout(header);

    auto* featureColumn = new QVBoxLayout;
    featureColumn->setSpacing(25);
    for (const Feature& feature : features()) featureColumn->addWidget(whatsNewFeatureRow(feature, body));
    groups->addLayout(featureColumn);
    // Takes up spare height, so the rows keep their spacing at the top when the content is shorter
    // than the viewport.
    groups->addStretch(1);
    scroll->setWidget(body);
    // The canvas shows through (setWidget turns the fill on).
    body->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    // paintEvent finds the widget by this name and draws the line at its place; the widget itself
    // only reserves the height. Renaming it here alone would make the line vanish.
    divider->setObjectName(QStringLiteral("divider"));
    column->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(28, 20, 28, 20);
    footer->setSpacing(20);
    auto* note = new TokenLabel(QStringLiteral("Your games, accounts and saved settings stay in place."),
                                DS::inkSecondary, DesignFonts::system(11), this);
    note->setWordWrap(true);
    footer->addWidget(note, 1);
    continue_ = new PrimaryButton(QStringLiteral("Continue"), ButtonSize::large, this);
    continue_->setAccessibleName(QStringLiteral("Continue"));
    // Each button holds its own copy of the callback, and an empty one makes the press do nothing.
    connect(continue_, &QAbstractButton::clicked, this, [onDismiss] {
        if (onDismiss) onDismiss();
    });
    footer->addWidget(continue_, 0, Qt::AlignVCenter);
    column->addLayout(footer);

    close_ = new DialogCloseButton(
        [onDismiss] {
            if (onDismiss) onDismiss();
        },
        this);
    // The button belongs to no layout and overlaps the scroll area, so it must be stacked above it
    // to be seen and to get the clicks.
    close_->raise();
    // Reading order: the close button at the top, then the footer's "Continue".
    setTabOrder(close_, continue_);
}

void WhatsNewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
    const QColor hairline = DS::hairline.resolved(this);
    if (auto* divider = findChild<QWidget*>(QStringLiteral("divider"))) {
        // The divider is a direct child of the view, so its geometry is already in the painter's
        // coordinates.
        painter.fillRect(divider->geometry(), hairline);
    }
    // The sheet's own edge: the notes share the main window's canvas colour, so without a line of
    // their own they run into the window behind them wherever the window system draws no frame.
    painter.setPen(QPen(hairline, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom lines just outside the given rectangle. For 540 ×
    // 558 the rectangle becomes 539 × 557, which puts those lines on the last column and row.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void WhatsNewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The size set in the constructor, while the widget is hidden, is reported here before the
    // first show, when close_ already exists.
    const QSize size = close_->sizeHint();
    // Here width is the class constant, which hides QWidget::width(). With a size hint of 30, for
    // example, the left edge would be 540 − 16 − 30 = 494, leaving 16 pixels on the right.
    close_->setGeometry(width - 16 - size.width(), 16, size.width(), size.height());
}

QString WhatsNewPanel::title() { return QString::fromUtf8("What\u2019s New in Halvorn"); }

WhatsNewPanel::WhatsNewPanel(WhatsNewRelease release, std::function<void()> onDismiss, const QString& appearanceRaw,
                             QWidget* parent)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setPlainWindowTitle(*this, title());
    setAccessibleName(title());
    // The same size as the view, which fills the panel because the layout has no margins.
    setFixedSize(WhatsNewView::width, WhatsNewView::height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view_ = new WhatsNewView(std::move(release), std::move(onDismiss), appearanceRaw, this);
    column->addWidget(view_);
    // Gives the keyboard focus to "Continue" from the start, although the close button comes first
    // in the Tab order.
    view_->continueButton()->setFocus();
}

// Enter on the keypad carries KeypadModifier, which is masked out so that it counts as a plain
// Return. With another modifier, such as Shift, the key goes on to QDialog.
void WhatsNewPanel::keyPressEvent(QKeyEvent* event) {
    // "Continue" is the default action: Return presses it unless a focused button took the key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Going through click() takes the same path as the mouse, so onDismiss runs and the owner
        // ends the dialog.
        view_->continueButton()->click();
        event->accept();
        return;
    }
    // Escape presses the close button through its own shortcut; QDialog's reject is not used.
    if (event->key() == Qt::Key_Escape) {
        // Passed on, the key would make QDialog end the sheet without calling onDismiss, and notes
        // shown automatically would not be acknowledged.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kw::app
