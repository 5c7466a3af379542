#pragma once

// What the grids that paint game cards themselves (the Steam library's and a launcher's own
// library) share, so that a card looks and moves the same in both and as the card widget: the
// grid's geometry, the cards drawn from faces kept once per size and cover, and the hover that
// eases one card in and out of its hover look. GUI thread.

#include "DesignSystem/KeptPicture.hpp"

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QPainter;
class QVariantAnimation;
class QWidget;

namespace kw::app {

// As many columns as fit, each 184 to 260 wide and 22 apart, rows 26 apart, under a little room
// for the first row's shadow.
namespace CardGrid {
// The columns and the card width at a grid width.
std::pair<int, double> columns(double width);
// A row's height at a card width: the square art and the one-line title under it.
int rowHeight(double tileWidth);
QRect tileRect(size_t index, double gridWidth);
int height(size_t count, double gridWidth);
// The cards painted into the band from `top` to `bottom`, with `margin` rows more either side:
// [first, last).
std::pair<size_t, size_t> cardsBetween(int top, int bottom, size_t count, double gridWidth, int margin);
}  // namespace CardGrid

// One card as a grid paints it now.
struct PaintedCard {
    std::string key;
    QString title;
    QString playLabel;
    QImage cover;             // none: the placeholder
    QRect rect;               // the card, in the grid
    QRect playRect;           // the centre play control, in the grid
    QRect menuRect;           // the "…" button, in the grid
    bool launching = false;   // the grid's spinner stands in the play control's place
    bool blocked = false;     // play is disabled and faded
    bool current = false;     // the keyboard's card in a focused grid
    double hoverProgress = 0; // 0 at rest to 1 in the hover look
    bool hovered = false;     // under the pointer: the labelled capsule and the white ellipsis
};

// The cards' pictures: each card's resting art (shadow, cover or placeholder, edge) drawn once per
// size and cover and copied at each paint; the hovered and the starting card drawn live from a
// cover filled once.
class CardFaces {
public:
    // Paints the cards (already placed) with `grid`'s colours; `live` names the cards drawn live
    // now, whose filled covers are kept.
    void paint(QPainter& painter, const std::vector<PaintedCard>& cards, const std::vector<std::string>& live,
               const QWidget& grid);
    // The palette (or the enabled state) changed: every face is drawn again.
    void drop();
    // Keeps the faces of covers of the cards in `keys` and of `spare` others at most.
    void keepFor(const std::vector<std::string>& keys, size_t spare);

private:
    struct RestingFace {
        CompactPicture picture;
        qint64 coverKey = 0;
        QSize size;
    };
    struct LiveCover {
        QPixmap pixmap;
        qint64 coverKey = 0;
        QSize size;
    };
    const CompactPicture& restingFace(const PaintedCard& card, const QWidget& grid);
    const QPixmap& liveCover(const PaintedCard& card, const QSize& size, const QWidget& grid);
    const QPixmap& controlFace(bool menuButton, bool enabled, const QWidget& grid);

    std::map<std::string, RestingFace> faces_;
    RestingFace placeholder_;
    std::map<std::string, LiveCover> liveCovers_;
    std::map<int, QPixmap> controlFaces_;
};

// The card under the pointer: it eases into its hover look (0.18 s, at once without animations)
// and, left for no other card, out of it; a card entered after another takes over at once.
class CardHover {
public:
    // `repaint` redraws the card of a key.
    CardHover(QWidget& grid, std::function<void(const std::string& key)> repaint);
    void set(std::optional<std::string> key);
    // The card under the pointer now, if any.
    std::optional<std::string> entered() const { return entering_ ? hovered_ : std::nullopt; }
    bool isEntered(const std::string& key) const { return entering_ && hovered_ == key; }
    // How far a card is in its hover look (it may still be easing out).
    double progress(const std::string& key) const { return hovered_ == key ? progress_ : 0; }
    const std::optional<std::string>& last() const { return hovered_; }
    // The hovered card is no longer shown.
    void forget();

private:
    QWidget& grid_;
    std::function<void(const std::string&)> repaint_;
    std::optional<std::string> hovered_;
    bool entering_ = false;
    double progress_ = 0;
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace kw::app
