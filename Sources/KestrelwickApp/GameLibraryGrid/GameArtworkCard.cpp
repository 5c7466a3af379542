/*
 * Draws one game's card and runs its controls. The painting functions take all their state as
 * arguments, and the widget's paintEvent and its two child buttons call them with the card's
 * current state. Pointer moves end in setHovering, which starts the easing of hoverProgress_ for
 * the art and at once resizes the play control. Launch state goes through refreshControls, which
 * shows, enables and places the children. Clicks, the menu entry and the accessibility action meet
 * in activatePlay, which emits playRequested unless play is blocked.
 */
#include "GameLibraryGrid/GameArtworkCard.hpp"

#include "GameLibraryGrid/ArtworkSources.hpp"

#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kw::app {
namespace {

// The shadow, the clip and the edge line share this radius, so their corners stay on top of each
// other.
constexpr double artCornerRadius = 20;
// The caption's measures are used twice, by heightFor to reserve the room and by paintCaption to
// fill it. A new line of text has to be added in both.
constexpr int captionGap = 10;
constexpr int titleLine = 18;     // 14-pixel semibold title, one line
constexpr int subtitleLine = 14;  // 11-pixel subtitle, one line
constexpr int subtitleGap = 2;
constexpr int captionInset = 2;
constexpr double blockedOpacity = 0.45;
// The circle's symbol is drawn at a fixed offset of 15, which centres its 14 pixels only in a side
// of 44: (44 - 14) / 2 = 15.
constexpr int circleSide = 44;
using GameCardPainting::menuInset;
using GameCardPainting::menuSide;

// Menu texts show as typed: "&" would otherwise mark a shortcut and vanish.
QString cardMenuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Linear and not clamped, so progress is expected between 0 and 1. The shadow radius half-way to
// hover is cardBlend(12, 18, 0.5) = 15.
double cardBlend(double from, double to, double progress) { return from + (to - from) * progress; }

}  // namespace

namespace GameCardPainting {

// A card 220 wide gets a tile of 200 by 200 at (10, 10). The height is never consulted, and a card
// of 20 or less gets an empty tile, which paintArt and paintEvent test for.
QRectF artRect(const QSize& card) {
    const double side = std::max(0, card.width() - 2 * bleed);
    return QRectF(bleed, bleed, side, side);
}

// The capsule's width follows the label but never drops below 92. With a label 30 wide the content
// is 14 + 8 + 30 = 52 and the capsule 96; with one 20 wide the sum is 86, so 92 applies.
QSize playControlSize(bool wide, const QString& playLabel) {
    if (!wide) return {circleSide, circleSide};
    const QFontMetrics metrics(DesignFonts::headline(QFont::DemiBold));
    const int content = 14 + 8 + metrics.horizontalAdvance(playLabel);
    return {std::max(92, content + 44), metrics.height() + 24};
}

// Centres the control on the tile, so the circle and the capsule grow from the same point. In a
// 220 card the tile's centre is (110, 110) and the circle starts at (88, 88).
QRect playControlRect(const QRectF& art, bool wide, const QString& playLabel) {
    const QSize size = playControlSize(wide, playLabel);
    return QRect(static_cast<int>(art.center().x() - size.width() / 2.0), static_cast<int>(art.center().y() - size.height() / 2.0),
                 size.width(), size.height());
}

// Measured from the unscaled tile, so the button stays put while the art grows under the pointer.
// In a 220 card it lands at (170, 20): 210 - 10 - 30 across and 10 + 10 down.
QRect menuButtonRect(const QRectF& art) {
    return QRect(static_cast<int>(art.right()) - menuInset - menuSide, static_cast<int>(art.top()) + menuInset, menuSide,
                 menuSide);
}

QPixmap filledCover(const QImage& image, const QSize& size, qreal ratio) {
    // The image is scaled in device pixels and then tagged with the ratio, so it draws at its
    // logical size and stays sharp. A tile of 200 at ratio 1.5 is filled at 300 pixels.
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    QPixmap cover = QPixmap::fromImage(filledArtwork(image, pixels));
    cover.setDevicePixelRatio(ratio);
    return cover;
}

void paintArt(QPainter& painter, const QRectF& art, const QPixmap& cover, double hoverProgress, bool launching,
              const QWidget& colours) {
    const double p = hoverProgress;
    // Reduced motion stops only the growth; the shadow and the dimming still follow the hover
    // progress. At full hover a tile of 200 becomes 205, which adds 2.5 on each side and fits
    // within the bleed of 10.
    const double scale = DesignEnvironment::reduceMotion(&colours) ? 1.0 : cardBlend(1.0, 1.025, p);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the origin to the tile's centre and back makes the scale act about that centre.
    // Without the pair the tile would drift down and to the right as it grows.
    painter.translate(art.center());
    painter.scale(scale, scale);
    painter.translate(-art.center());
    Shapes::paintShadow(painter, art, artCornerRadius, DS::CardShadow::color.resolved(&colours), cardBlend(12, 18, p),
                        cardBlend(4, 8, p));
    const QPainterPath tile = Shapes::continuousRoundedRect(art, artCornerRadius);
    // This inner save holds the clip alone. Its restore has to come before the edge is stroked, or
    // the rounded clip would also cut the line, while the scale from the outer save must still
    // apply.
    painter.save();
    painter.setClipPath(tile);
    if (!cover.isNull() && art.width() > 0) {
        // Drawn at its own size, with no target rectangle, so the cover must already fill the tile
        // as filledCover makes it. A smaller pixmap would leave part of the tile bare.
        painter.drawPixmap(art.topLeft(), cover);
    } else {
        painter.fillRect(art, DS::inset.resolved(&colours));
        QColor symbol = DS::inkSecondary.resolved(&colours);
        symbol.setAlphaF(symbol.alphaF() * 0.45);
        // The symbol is 26 wide and sits 18 in from the right and bottom edges, so in a 220 card
        // it spans 166 to 192 both ways.
        SystemSymbol::paint(painter, QStringLiteral("gamecontroller.fill"),
                            QRectF(art.right() - 18 - 26, art.bottom() - 18 - 26, 26, 26), symbol);
    }
    // Launching overrides the hover progress rather than adding to it. Its 0.45 becomes an alpha
    // of 115, from 114.75 rounded, and at rest nothing is filled.
    const double dimming = launching ? 0.45 : cardBlend(0, 0.30, p);
    if (dimming > 0) painter.fillRect(art, QColor(0, 0, 0, static_cast<int>(std::lround(dimming * 255))));
    painter.restore();
    Shapes::strokeInside(painter, art, artCornerRadius, DS::hairline.resolved(&colours), 1);
    painter.restore();
}

void paintPlayControl(QPainter& painter, const QRect& rect, bool wide, const QString& playLabel, bool enabled,
                      bool focused, const QWidget& colours) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplied into the painter's present opacity, so a caller that paints a whole card faded
    // keeps its own fade. The closing restore takes it back.
    if (!enabled) painter.setOpacity(painter.opacity() * blockedOpacity);
    // The half-pixel inset keeps the antialiased edge inside the rectangle, which is the whole
    // widget when a button paints itself.
    const QRectF shape = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor white(Qt::white);
    if (wide) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(
            Shapes::diagonalGradient(shape, DS::halvineStart.resolved(&colours), DS::halvineEnd.resolved(&colours)));
        painter.drawPath(Shapes::continuousRoundedRect(shape, 12));
        Shapes::strokeInside(painter, shape, 12, QColor(255, 255, 255, 46), 1);
        const QFont font = DesignFonts::headline(QFont::DemiBold);
        const QFontMetrics metrics(font);
        // This has to be the same sum as in playControlSize, or the label would sit off centre.
        // When the minimum of 92 applies to a content of 42, the symbol starts 25 in, leaving
        // equal room on both sides.
        const int content = 14 + 8 + metrics.horizontalAdvance(playLabel);
        const double left = rect.left() + (rect.width() - content) / 2.0;
        SystemSymbol::paint(painter, QStringLiteral("play.fill"), QRectF(left, rect.top() + (rect.height() - 14) / 2.0, 14, 14),
                            white);
        painter.setFont(font);
        painter.setPen(white);
        // The 22 is the symbol's 14 plus the gap of 8.
        painter.drawText(QRectF(left + 22, rect.top(), content - 22, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         playLabel);
        if (focused) FocusRing::paint(painter, shape, 12);
    } else {
        // The frosted circle: a smoky veil, so the white symbol reads on light covers and on
        // the light placeholder as well as on dark ones.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 64));
        painter.drawEllipse(shape);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 255, 255, 82), 1));
        painter.drawEllipse(shape.adjusted(0.5, 0.5, -0.5, -0.5));
        SystemSymbol::paint(painter, QStringLiteral("play.fill"), QRectF(rect.left() + 15, rect.top() + 15, 14, 14), white);
        if (focused) FocusRing::paint(painter, shape, circleSide / 2.0);
    }
    painter.restore();
}

// Takes the hover state of the whole card, not of the button, because the disk and the ellipsis
// must suit the art behind them, which darkens as a whole.
void paintMenuButton(QPainter& painter, const QRect& rect, bool hovering, bool focused, const QWidget& colours) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    // Over the dimmed art (hovering) the white ellipsis needs a smoky disk; otherwise the disk
    // follows the appearance, under the secondary ink.
    painter.setBrush(hovering                             ? QColor(0, 0, 0, 72)
                     : isDarkPalette(colours.palette()) ? QColor(30, 30, 30, 150)
                                                        : QColor(255, 255, 255, 170));
    painter.drawEllipse(shape);
    QColor hairline = DS::hairline.resolved(&colours);
    hairline.setAlphaF(hairline.alphaF() * 0.6);
    painter.setPen(QPen(hairline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(shape.adjusted(0.5, 0.5, -0.5, -0.5));
    // The offset of 8.5 centres 13 pixels in the button's side of 30.
    SystemSymbol::paint(painter, QStringLiteral("ellipsis"), QRectF(rect.left() + 8.5, rect.top() + 8.5, 13, 13),
                        hovering ? QColor(Qt::white) : DS::inkSecondary.resolved(&colours));
    if (focused) FocusRing::paint(painter, shape, menuSide / 2.0);
    painter.restore();
}

void paintCaption(QPainter& painter, const QRectF& art, int width, const QString& title,
                  const std::optional<QString>& subtitle, const QWidget& colours) {
    // The text starts 12 in from each side, so a 220 card leaves 196 for it. Longer text is elided
    // to that width rather than wrapped, since heightFor reserves one line for each.
    const double textWidth = width - 2 * (bleed + captionInset);
    double y = art.bottom() + captionGap;
    const QFont titleFont = DesignFonts::system(14, QFont::DemiBold);
    painter.setFont(titleFont);
    painter.setPen(DS::ink.resolved(&colours));
    const QFontMetrics titleMetrics(titleFont);
    painter.drawText(QRectF(bleed + captionInset, y, textWidth, titleLine), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title, Qt::ElideRight, static_cast<int>(textWidth)));
    if (subtitle) {
        // With the tile's bottom at 210, the title starts at 220 and the subtitle at 240, ending
        // at 254. The 4 that heightFor adds at the end makes the card 258 high.
        y += titleLine + subtitleGap;
        const QFont subtitleFont = DesignFonts::system(11);
        painter.setFont(subtitleFont);
        painter.setPen(DS::inkSecondary.resolved(&colours));
        painter.drawText(QRectF(bleed + captionInset, y, textWidth, subtitleLine), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(subtitleFont).elidedText(*subtitle, Qt::ElideRight, static_cast<int>(textWidth)));
    }
}

}  // namespace GameCardPainting

namespace {

// The centre play control: a small frosted circle, or the labelled gradient capsule while the
// pointer is over the card.
class CardPlayControl : public QAbstractButton {
public:
    // The card is both the parent and the source of state, so the reference stays valid as long as
    // the button lives as its child. Hover and label are read at each paint, and the card has to
    // call update() when they change.
    CardPlayControl(GameArtworkCard& card) : QAbstractButton(&card), card_(card) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    bool wide() const { return card_.isHovering(); }
    QSize sizeHint() const override { return GameCardPainting::playControlSize(wide(), card_.playLabel()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        GameCardPainting::paintPlayControl(painter, rect(), wide(), card_.playLabel(), isEnabled(), hasFocus(), *this);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // A key that the helper does not take goes on to the base class, which keeps Space working
        // as a button key.
        if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
    }

private:
    GameArtworkCard& card_;
};

// The ellipsis in its frosted circle, opening the card's menu.
class CardMenuButton : public QAbstractButton {
public:
    CardMenuButton(GameArtworkCard& card) : QAbstractButton(&card), card_(card) {
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(menuSide, menuSide);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        GameCardPainting::paintMenuButton(painter, rect(), card_.isHovering(), hasFocus(), *this);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
    }

private:
    GameArtworkCard& card_;
};

// To assistive technology the card is one element named by its title, with one action named by
// the play label.
class CardAccessible : public QAccessibleWidget {
public:
    // Built on the plain widget interface with the grouping role. The title and play label are
    // read from the card on each query, so nothing here can go stale.
    explicit CardAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}
    GameArtworkCard* card() const { return static_cast<GameArtworkCard*>(widget()); }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return card()->title();
        return QAccessibleWidget::text(kind);
    }
    // Replaces the base list, so the play label is the one action offered. doAction compares
    // against the same string and ignores other names.
    QStringList actionNames() const override { return {card()->playLabel()}; }
    void doAction(const QString& name) override {
        // Goes through activatePlay rather than the button's click, so the blocked test applies
        // here too, and the action works while the spinner hides the button.
        if (name == card()->playLabel()) card()->activatePlay();
    }
};

QAccessibleInterface* cardAccessibleFactory(const QString& className, QObject* object) {
    // The name must match the meta-object's, namespaces included; renaming the class or a
    // namespace would drop the interface without a compile error. The widget test comes before the
    // cast, and a null result lets Qt try its other factories.
    if (className == QLatin1String("kw::app::GameArtworkCard") && object && object->isWidgetType()) {
        return new CardAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

GameArtworkCard::GameArtworkCard(const QString& title, const QString& playLabel, QWidget* parent)
    : QWidget(parent), title_(title), playLabel_(playLabel) {
    // The static runs its initialiser once per process, with the first card. Installing the
    // factory for each card would stack up copies of it.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(cardAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setAccessibleName(title);
    // Without tracking, Qt sends move events only while a button is held, and mouseMoveEvent could
    // not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets a layout ask heightForWidth, which keeps the tile square at whatever width the card is
    // given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // The children are made before the closing refreshControls, which uses play_, spinner_,
    // playAction_ and menuButton_ without null checks.
    play_ = new CardPlayControl(*this);
    play_->setAccessibleName(playLabel + QLatin1Char(' ') + title);
    setPlainToolTip(*play_, playLabel + QLatin1Char(' ') + title);
    connect(play_, &QAbstractButton::clicked, this, &GameArtworkCard::activatePlay);

    spinner_ = new Spinner(28, this);
    spinner_->setTint(Qt::white);
    spinner_->hide();

    menuButton_ = new CardMenuButton(*this);
    menuButton_->setAccessibleName(QStringLiteral("Settings for ") + title);
    setPlainToolTip(*menuButton_, QStringLiteral("Settings for ") + title);
    menu_ = new QMenu(this);
    playAction_ = menu_->addAction(cardMenuText(playLabel));
    connect(playAction_, &QAction::triggered, this, &GameArtworkCard::activatePlay);
    menu_->addSeparator();
    connect(menuButton_, &QAbstractButton::clicked, this, [this] {
        // popup returns at once, unlike exec, so the card goes on handling events while the menu
        // is open. It opens 4 pixels below the button, along its left edge.
        menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height() + 4)));
    });
    setTabOrder(play_, menuButton_);
    refreshControls();
}

GameArtworkCard::~GameArtworkCard() = default;

// A width of 220 gives 10 + 200 + 10 + 18 + 4 = 242, and 258 with a subtitle. It is static, so a
// grid can size its rows before it has a card.
int GameArtworkCard::heightFor(int width, bool withSubtitle) {
    const int side = std::max(0, width - 2 * bleed);
    return bleed + side + captionGap + titleLine + (withSubtitle ? subtitleGap + subtitleLine : 0) + 4;
}

QSize GameArtworkCard::sizeHint() const { return {220, heightForWidth(220)}; }
QSize GameArtworkCard::minimumSizeHint() const { return {120, heightForWidth(120)}; }

QRectF GameArtworkCard::artRect() const { return GameCardPainting::artRect(size()); }

// Defined here because the header only declares Spinner, and turning it into a QWidget pointer
// needs the full type.
QWidget* GameArtworkCard::spinner() const { return spinner_; }

void GameArtworkCard::setImage(const QImage& image) {
    image_ = image;
    // Zero marks the scaled cover as stale. A non-null image has a non-zero cache key, so the next
    // paint with a cover fills it again. The size does not depend on the image, so no new layout
    // is asked for.
    coverKey_ = 0;
    update();
}

void GameArtworkCard::setSubtitle(const std::optional<QString>& subtitle) {
    subtitle_ = subtitle;
    // Gaining or losing the subtitle changes the height by 16, which the layout learns only
    // through this call.
    updateGeometry();
    update();
}

// The two flags are independent: launching swaps the play control for the spinner, while blocked
// is what disables the controls and stops activatePlay.
void GameArtworkCard::setLaunchState(bool isLaunchingThisGame, bool launchBlocked) {
    launching_ = isLaunchingThisGame;
    blocked_ = launchBlocked;
    refreshControls();
}

void GameArtworkCard::setHovering(bool hovering) {
    // Each pointer move over the card ends up here. Without this test every move would restart the
    // animation and place the children again.
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    animateTo(hovering ? 1.0 : 0.0);
    refreshControls();
}

// The menu owns the returned action, and the caller may keep the pointer to enable or rename it.
// An empty function is allowed and does nothing when triggered.
QAction* GameArtworkCard::addMenuAction(const QString& text, std::function<void()> run) {
    QAction* action = menu_->addAction(cardMenuText(text));
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        if (run) run();
    });
    return action;
}

void GameArtworkCard::activatePlay() {
    if (!blocked_) Q_EMIT playRequested();
}

// Describes the settled state from the flags, not the current frame: it ignores hoverProgress_.
// Launching wins over hovering for the dimming and the centre, but the shadow, scale and ellipsis
// colour still follow the hover. The numbers repeat those in paintArt and must change with them.
GameArtworkCardLook GameArtworkCard::resolvedLook() const {
    GameArtworkCardLook look;
    look.placeholder = image_.isNull();
    look.dimming = launching_ ? 0.45 : hovering_ ? 0.30 : 0.0;
    look.centre = launching_ ? GameArtworkCardLook::Centre::spinner
                  : hovering_ ? GameArtworkCardLook::Centre::playCapsule
                              : GameArtworkCardLook::Centre::playCircle;
    look.centreEnabled = !blocked_;
    look.centreOpacity = blocked_ ? blockedOpacity : 1.0;
    look.settingsIcon = hovering_ ? QColor(Qt::white) : DS::inkSecondary.resolved(this);
    look.shadowRadius = hovering_ ? 18 : 12;
    look.shadowOffsetY = hovering_ ? 8 : 4;
    look.scale = hovering_ && !DesignEnvironment::reduceMotion(this) ? 1.025 : 1.0;
    return look;
}

void GameArtworkCard::refreshControls() {
    // Play gives way to the spinner while the game starts; a blocked play is disabled (and so
    // left out of the keyboard's path). The card keeps the focus a hidden or disabled play had,
    // rather than let it fall to the menu button.
    if (play_->hasFocus() && (launching_ || blocked_)) setFocus(Qt::OtherFocusReason);
    // The focus has to leave before this, because Qt passes it to another widget as soon as the
    // focused one is hidden or disabled.
    play_->setVisible(!launching_);
    play_->setEnabled(!blocked_);
    spinner_->setVisible(launching_);
    playAction_->setEnabled(!blocked_);
    // Gives back the focus the card was holding, once play is visible and enabled again. If the
    // user has tabbed to the menu button meanwhile, the card has no focus and nothing moves.
    if (hasFocus() && !launching_ && !blocked_) play_->setFocus(Qt::OtherFocusReason);
    placeChildren();
    update();
}

void GameArtworkCard::placeChildren() {
    const QRectF art = artRect();
    // The control takes its circle or capsule size at once from hovering_, while the art behind it
    // eases over.
    play_->setGeometry(GameCardPainting::playControlRect(art, hovering_, playLabel_));
    const QSize spin = spinner_->sizeHint();
    spinner_->setGeometry(QRect(static_cast<int>(art.center().x() - spin.width() / 2.0),
                                static_cast<int>(art.center().y() - spin.height() / 2.0), spin.width(), spin.height()));
    menuButton_->move(GameCardPainting::menuButtonRect(art).topLeft());
    // Repaints are asked for explicitly, since the colours and the enabled look can change while
    // the geometry stays the same.
    menuButton_->update();
    play_->update();
}

void GameArtworkCard::animateTo(double hover) {
    if (!DesignEnvironment::animationsEnabled()) {
        hoverProgress_ = hover;
        update();
        return;
    }
    // Made on the first hover and then reused, so a card that is never hovered has no animation
    // object.
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(180);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            hoverProgress_ = value.toDouble();
            update();
        });
    }
    // start() does nothing on a running animation, so it is stopped first. It then sets off from
    // the present progress: a pointer that leaves at 0.4 eases from 0.4 to 0 with no jump.
    animation_->stop();
    animation_->setStartValue(hoverProgress_);
    animation_->setEndValue(hover);
    animation_->start();
}

const QPixmap& GameArtworkCard::coverPixmap(const QSize& size, qreal ratio) {
    // The cover filled into the tile, scaled once per size rather than on every paint.
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    // Both the image and the size in device pixels must match, so a resize or a move to a screen
    // with another ratio refills the cover. A tile of 200 going from ratio 1 to 2 changes the size
    // from 200 to 400.
    if (coverKey_ != image_.cacheKey() || coverSize_ != pixels) {
        cover_ = GameCardPainting::filledCover(image_, size, ratio);
        coverKey_ = image_.cacheKey();
        coverSize_ = pixels;
    }
    return cover_;
}

void GameArtworkCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF art = artRect();
    // Made on the first paint, when the application object that QPixmap needs exists. Being a
    // lasting object, it can be passed by reference like the cached cover.
    static const QPixmap noCover;
    const bool withCover = !image_.isNull() && art.width() > 0;
    GameCardPainting::paintArt(painter, art, withCover ? coverPixmap(art.size().toSize(), devicePixelRatioF()) : noCover,
                               hoverProgress_, launching_, *this);
    // The caption: one line each, cut with an ellipsis; the tooltips and the name carry it whole.
    GameCardPainting::paintCaption(painter, art, width(), title_, subtitle_, *this);
}

void GameArtworkCard::resizeEvent(QResizeEvent*) { placeChildren(); }

void GameArtworkCard::mouseMoveEvent(QMouseEvent* event) {
    // Only the tile counts: over the caption or the bleed the pointer is inside the widget, yet
    // the hover ends.
    setHovering(artRect().contains(event->position()));
    QWidget::mouseMoveEvent(event);
}

void GameArtworkCard::leaveEvent(QEvent* event) {
    // Entering a child control is no leave: Qt sends none then.
    setHovering(false);
    QWidget::leaveEvent(event);
}

void GameArtworkCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // The next paint then fills the cover again as well as resolving the colours, which are
        // looked up at paint time and never stored.
        coverKey_ = 0;
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace kw::app
