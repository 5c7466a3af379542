#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QAction;
class QPainter;
class QVariantAnimation;

namespace kw::app {

class Spinner;

// The card's parts as drawn, for a view that paints many cards itself with the same pixels as the
// widget. Colours come from `colours` (a widget in the card's palette and environment).
namespace GameCardPainting {
// Room the card leaves around its art tile, and the fixed sizes of its controls.
inline constexpr int bleed = 10;
inline constexpr int menuSide = 30;
inline constexpr int menuInset = 10;
inline constexpr int spinnerSide = 28;
// The art tile of a card of this size (the width sets the square).
QRectF artRect(const QSize& card);
// The centre play control's size: the circle, or the labelled capsule while hovered.
QSize playControlSize(bool wide, const QString& playLabel);
// Where the play control and the menu button sit over the art tile.
QRect playControlRect(const QRectF& art, bool wide, const QString& playLabel);
QRect menuButtonRect(const QRectF& art);
// The cover filled into an art tile of this size, centre-cropped.
QPixmap filledCover(const QImage& image, const QSize& size, qreal ratio);
// The shadow, the cover (the placeholder for a null pixmap), the dimming and the edge, part-way
// (0 to 1) to the hover look.
void paintArt(QPainter& painter, const QRectF& art, const QPixmap& cover, double hoverProgress, bool launching,
              const QWidget& colours);
void paintPlayControl(QPainter& painter, const QRect& rect, bool wide, const QString& playLabel, bool enabled,
                      bool focused, const QWidget& colours);
void paintMenuButton(QPainter& painter, const QRect& rect, bool hovering, bool focused, const QWidget& colours);
// The title (and subtitle) under the art tile of a card `width` wide, each one line cut with an ellipsis.
void paintCaption(QPainter& painter, const QRectF& art, int width, const QString& title,
                  const std::optional<QString>& subtitle, const QWidget& colours);
}  // namespace GameCardPainting

// What the card's art tile shows in its current state, for tests to read rather than pixels.
struct GameArtworkCardLook {
    enum class Centre { playCircle, playCapsule, spinner };
    bool placeholder = true;      // no cover: the inset fill and the controller symbol
    double dimming = 0;           // opacity of the black layer over the art
    Centre centre = Centre::playCircle;
    bool centreEnabled = true;
    double centreOpacity = 1;     // 0.45 while play is blocked
    QColor settingsIcon;          // the ellipsis
    double shadowRadius = 12;
    double shadowOffsetY = 4;
    double scale = 1;             // about the art tile's centre
    bool operator==(const GameArtworkCardLook&) const = default;
};

// The card of one playable game: square cover art (a placeholder without one) with a centre play
// control, a dimming layer while the pointer is over it or the game starts, an ellipsis menu in
// its top-trailing corner (play, a divider, then the caller's entries), and the title (and an
// optional subtitle) underneath. It paints itself and knows nothing of where its game comes from.
// To assistive technology it is one element named by the title, with one action named by the
// play label that plays unless play is blocked.
class GameArtworkCard : public QWidget {
    Q_OBJECT

public:
    explicit GameArtworkCard(const QString& title, const QString& playLabel = QStringLiteral("Play"),
                             QWidget* parent = nullptr);
    ~GameArtworkCard() override;

    // Room around the art tile for its shadow and its hover growth.
    static constexpr int bleed = GameCardPainting::bleed;
    // The card's height at a width, with or without a subtitle.
    static int heightFor(int width, bool withSubtitle);

    void setImage(const QImage& image);
    void setSubtitle(const std::optional<QString>& subtitle);
    // The game is starting (the centre shows a spinner), or play is not possible now (every play
    // control is disabled).
    void setLaunchState(bool isLaunchingThisGame, bool launchBlocked);
    // The pointer entering and leaving the art tile sets it; tests set it directly.
    void setHovering(bool hovering);
    // A caller's menu entry, after the divider. Its text shows as typed ("&" is no shortcut).
    QAction* addMenuAction(const QString& text, std::function<void()> run);

    const QString& title() const { return title_; }
    const QString& playLabel() const { return playLabel_; }
    const std::optional<QString>& subtitle() const { return subtitle_; }
    bool hasImage() const { return !image_.isNull(); }
    bool isHovering() const { return hovering_; }
    bool isLaunchingThisGame() const { return launching_; }
    bool isLaunchBlocked() const { return blocked_; }
    GameArtworkCardLook resolvedLook() const;
    QAbstractButton* playControl() const { return play_; }
    QAbstractButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    QAction* playAction() const { return playAction_; }
    QWidget* spinner() const;
    QRectF artRect() const;

    // What the play controls and the accessibility action do: play, unless blocked.
    void activatePlay();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightFor(width, subtitle_.has_value()); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void playRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeChildren();
    void refreshControls();
    void animateTo(double hover);
    const QPixmap& coverPixmap(const QSize& size, qreal ratio);

    QString title_;
    QString playLabel_;
    std::optional<QString> subtitle_;
    QImage image_;
    QPixmap cover_;  // the image filled into the art tile at its current size
    qint64 coverKey_ = 0;
    QSize coverSize_;
    bool hovering_ = false;
    bool launching_ = false;
    bool blocked_ = false;
    double hoverProgress_ = 0;  // eases towards hovering_ (at once without animations)
    QVariantAnimation* animation_ = nullptr;

    QAbstractButton* play_;
    QAbstractButton* menuButton_;
    Spinner* spinner_;
    QMenu* menu_;
    QAction* playAction_;
};

}  // namespace kw::app
