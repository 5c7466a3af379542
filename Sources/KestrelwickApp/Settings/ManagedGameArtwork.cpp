/*
 * Supplies the default cover store and draws a game tile with its title, play control and menu.
 * The store's base methods hold no covers, so a card without an image paints a colour wash
 * instead. A card's image and launch state can change after construction through setImage() and
 * setLaunchState(), while its texts and play callback are fixed when it is built.
 */
#include "Settings/ManagedGameArtwork.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Settings/SettingsWidgets.hpp"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace kw::app {

// Gives none for every title; being virtual, it can be answered by a subclass.
std::optional<QImage> ManagedGameArtwork::image(const std::string&, const std::vector<CompatProfile>&) const {
    return std::nullopt;
}

void ManagedGameArtwork::load(const std::string&, const std::vector<CompatProfile>&, const std::optional<std::string>&) {}

ManagedGameArtwork& ManagedGameArtwork::shared() {
    // Created on first use and never deleted, so the reference stays valid through shutdown, and
    // no QObject destructor runs among the static ones.
    static ManagedGameArtwork* store = new ManagedGameArtwork();
    return *store;
}

ManagedGameCard::ManagedGameCard(const QString& title, std::optional<QImage> image, std::optional<QString> subtitle,
                                 bool isLaunchingThisGame, bool launchBlocked, std::function<void()> onPlay,
                                 const QString& playLabel, QMenu* menuContent, QWidget* parent)
    : QWidget(parent), title_(title), image_(std::move(image)), menu_(menuContent) {
    setAccessibleName(title);
    setFixedHeight(tileHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    // Pushes the title and controls to the tile's lower edge, leaving the art visible above them.
    column->addStretch(1);
    auto* name = settingsui::label(title, DS::ink,
                                   DesignFonts::system(13, QFont::DemiBold), this);
    name->setWordWrap(true);
    column->addWidget(name);
    if (subtitle) column->addWidget(settingsui::label(*subtitle, DS::inkSecondary, DesignFonts::system(11), this));
    auto* controls = new QHBoxLayout();
    controls->setSpacing(8);
    auto* play = new PrimaryButton(playLabel, ButtonSize::regular, this);
    play->setAccessibleName(playLabel + QStringLiteral(" ") + title);
    setPlainToolTip(*play, playLabel + QStringLiteral(" ") + title);
    connect(play, &QAbstractButton::clicked, this, [onPlay = std::move(onPlay)] {
        // An empty callback makes the click do nothing; calling an empty std::function would
        // throw.
        if (onPlay) onPlay();
    });
    play_ = play;
    controls->addWidget(play);
    spinner_ = new Spinner(18, this);
    spinner_->setAccessibleName(QStringLiteral("Starting ") + title);
    controls->addWidget(spinner_);
    controls->addStretch(1);
    auto* more = new QToolButton(this);
    more->setText(QStringLiteral("…"));
    more->setAccessibleName(QStringLiteral("Settings for ") + title);
    setPlainToolTip(*more, QStringLiteral("Settings for ") + title);
    more->setPopupMode(QToolButton::InstantPopup);
    more->setAutoRaise(true);
    if (menu_) {
        // Gives the button ownership of the menu. The flags are passed along because setParent()
        // without them would clear the popup window type and turn the menu into an ordinary child
        // widget.
        menu_->setParent(more, menu_->windowFlags());
        more->setMenu(menu_);
    }
    menuButton_ = more;
    controls->addWidget(more);
    column->addLayout(controls);
    // Needs both play_ and spinner_, so it comes after they are created.
    setLaunchState(isLaunchingThisGame, launchBlocked);
}

void ManagedGameCard::setImage(std::optional<QImage> image) {
    image_ = std::move(image);
    update();
}

void ManagedGameCard::setLaunchState(bool isLaunchingThisGame, bool launchBlocked) {
    // While this game starts the spinner takes the play control's place.
    play_->setVisible(!isLaunchingThisGame);
    spinner_->setVisible(isLaunchingThisGame);
    // Blocking is independent of the spinner: another game's launch can block this card, whose
    // play button then stays visible but disabled and faded.
    play_->setEnabled(!launchBlocked);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(play_->graphicsEffect());
    // The effect itself records whether the button is faded, so repeated calls with the same state
    // neither stack nor replace it.
    if (launchBlocked && !fade) {
        fade = new QGraphicsOpacityEffect(play_);
        fade->setOpacity(0.45);
        play_->setGraphicsEffect(fade);
    } else if (!launchBlocked && fade) {
        // Removing the effect also deletes it, as the widget owns it; fade must not be used after
        // this.
        play_->setGraphicsEffect(nullptr);
    }
}

bool ManagedGameCard::showsSpinner() const { return spinner_->isVisibleTo(this); }

void ManagedGameCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the 1-wide outline on the edge pixels: on a tile 200 wide the
    // path runs from 0.5 to 199.5, and its stroke covers 0 to 1 and 199 to 200.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.setClipPath(shape);
    if (image_ && !image_->isNull()) {
        // The cover arrives already scaled to the tile; it is only placed here.
        painter.drawImage(rect(), *image_);
    } else {
        // Placeholder art: the brand's two ends, faint, under the surface.
        painter.fillRect(rect(), DS::surface.resolved(this));
        // Runs from the top left to the bottom right corner. Its colours are translucent, 0.18
        // fading to 0.08, so the opaque tone has to come from the surface fill painted before it.
        QLinearGradient wash(QPointF(0, 0), QPointF(width(), height()));
        QColor start = DS::halvineStart.resolved(this);
        QColor end = DS::halvineEnd.resolved(this);
        start.setAlphaF(0.18);
        end.setAlphaF(0.08);
        wash.setColorAt(0, start);
        wash.setColorAt(1, end);
        painter.fillRect(rect(), wash);
    }
    // The clip follows the middle of the outline, so left on it would cut away the outer half of
    // the stroke.
    painter.setClipping(false);
    painter.setPen(QPen(DS::hairline.resolved(this), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

}  // namespace kw::app
