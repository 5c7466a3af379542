/*
 * Lays out, paints and animates cards that have no widgets of their own. The geometry functions
 * all derive from the columns and card width at a given grid width, so they agree only when called
 * with the same width. CardFaces::paint takes cards already placed, copies kept art for those at
 * rest and draws art live for those launching or with hover progress. CardHover holds that
 * progress for one key at a time and asks for repaints as it changes. Kept art is checked against
 * size, cover key and device pixel ratio at use, so a change in these needs no drop().
 */
#include "GameLibraryGrid/PaintedCardGrid.hpp"

#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "GameLibraryGrid/GameArtworkCard.hpp"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kw::app {

namespace {

constexpr double minimumTileWidth = 184;
constexpr double maximumTileWidth = 260;
constexpr double columnSpacing = 22;
constexpr double rowSpacing = 26;
constexpr double topPadding = 6;

}  // namespace

namespace CardGrid {

std::pair<int, double> columns(double width) {
    // A row has one gap fewer than columns, so one gap is added to the width before dividing. A
    // width of 800 gives 822 / 206, so 3 columns of (800 - 44) / 3 = 252; at 802 a fourth fits,
    // 184 wide. Below 184 there is still one column, and the clamp keeps its card at 184, wider
    // than the grid.
    const int columns = std::max(1, static_cast<int>(std::floor((width + columnSpacing) / (minimumTileWidth + columnSpacing))));
    const double tileWidth = std::clamp((width - columnSpacing * (columns - 1)) / columns, minimumTileWidth, maximumTileWidth);
    return {columns, tileWidth};
}

int rowHeight(double tileWidth) { return GameArtworkCard::heightFor(static_cast<int>(tileWidth), false); }

QRect tileRect(size_t index, double gridWidth) {
    const auto [columnCount, width] = columns(gridWidth);
    const int column = static_cast<int>(index % static_cast<size_t>(columnCount));
    const int row = static_cast<int>(index / static_cast<size_t>(columnCount));
    const int height = rowHeight(width);
    // Positions are multiplied out in doubles and cut to whole pixels only here, so lost fractions
    // do not add up from column to column.
    return QRect(static_cast<int>(column * (width + columnSpacing)), static_cast<int>(topPadding + row * (height + rowSpacing)),
                 static_cast<int>(width), height);
}

int height(size_t count, double gridWidth) {
    if (count == 0) return 0;
    const auto [columnCount, width] = columns(gridWidth);
    // Rounds up to whole rows: 7 cards in 3 columns give (7 + 2) / 3 = 3. The empty grid has
    // returned already, so the number of gaps below is not negative.
    const int rows = static_cast<int>((count + static_cast<size_t>(columnCount) - 1) / static_cast<size_t>(columnCount));
    return static_cast<int>(topPadding + rows * rowHeight(width) + (rows - 1) * rowSpacing);
}

std::pair<size_t, size_t> cardsBetween(int top, int bottom, size_t count, double gridWidth, int margin) {
    const auto [columnCount, width] = columns(gridWidth);
    const double rowPitch = rowHeight(width) + rowSpacing;
    // The floor takes in a row cut by the top edge. The max has to come before the conversion to
    // size_t, where a negative row would become a huge index.
    const int firstRow = std::max(0, static_cast<int>(std::floor((top - topPadding) / rowPitch)) - margin);
    const int lastRow = std::max(0, static_cast<int>(std::ceil((bottom - topPadding) / rowPitch)) + margin);
    const size_t first = std::min(count, static_cast<size_t>(firstRow) * static_cast<size_t>(columnCount));
    // lastRow itself is included, hence the + 1. With 3 columns, no margin and a band from 0 to 6
    // + 2 pitches, rows 0 to 2 are taken and the result is [0, 9), cut to count.
    const size_t last = std::min(count, static_cast<size_t>(lastRow + 1) * static_cast<size_t>(columnCount));
    return {first, last};
}

}  // namespace CardGrid

// CardFaces

void CardFaces::paint(QPainter& painter, const std::vector<PaintedCard>& cards, const std::vector<std::string>& live,
                      const QWidget& grid) {
    // Filled covers of cards no longer live go first, so the map does not grow with every card
    // ever hovered.
    for (auto it = liveCovers_.begin(); it != liveCovers_.end();) {
        it = std::find(live.begin(), live.end(), it->first) == live.end() ? liveCovers_.erase(it) : std::next(it);
    }
    // The placeholder serves every card without a cover: put back together once a paint.
    QImage placeholderWhole;
    for (const PaintedCard& card : cards) {
        painter.save();
        painter.translate(card.rect.topLeft());
        const QRectF art = GameCardPainting::artRect(card.rect.size());
        if (card.launching || card.hoverProgress > 0) {
            // The shadow reaches a little past the card, as the card's own widget clipped it.
            painter.setClipRect(QRect(QPoint(0, 0), card.rect.size()));
            GameCardPainting::paintArt(painter, art, liveCover(card, art.size().toSize(), grid), card.hoverProgress,
                                       card.launching, grid);
        } else {
            const CompactPicture& face = restingFace(card, grid);
            // Compared by address: restingFace returns the shared placeholder's own picture for a
            // card without a cover.
            if (&face != &placeholder_.picture) {
                painter.drawImage(0, 0, face.whole());
            } else {
                if (placeholderWhole.isNull()) placeholderWhole = face.whole();
                painter.drawImage(0, 0, placeholderWhole);
            }
        }
        // The painter now stands at the card's corner while playRect and menuRect are in grid
        // coordinates, so both are shifted back by this origin.
        const QPoint origin = card.rect.topLeft();
        if (!card.launching) {
            const QRect play = card.playRect.translated(-origin);
            if (card.hovered || card.current) {
                GameCardPainting::paintPlayControl(painter, play, card.hovered, card.playLabel, !card.blocked, card.current,
                                                   grid);
            } else {
                painter.drawPixmap(play.topLeft(), controlFace(false, !card.blocked, grid));
            }
        } else if (card.current) {
            // A launching card has no play control to carry the focus mark, so the ring goes round
            // the art instead.
            painter.setRenderHint(QPainter::Antialiasing);
            FocusRing::paint(painter, art, 20);
        }
        const QRect menu = card.menuRect.translated(-origin);
        if (card.hovered) {
            GameCardPainting::paintMenuButton(painter, menu, true, false, grid);
        } else {
            painter.drawPixmap(menu.topLeft(), controlFace(true, true, grid));
        }
        GameCardPainting::paintCaption(painter, art, card.rect.width(), card.title, std::nullopt, grid);
        painter.restore();
    }
}

void CardFaces::drop() {
    faces_.clear();
    liveCovers_.clear();
    placeholder_ = RestingFace{};
    controlFaces_.clear();
}

void CardFaces::keepFor(const std::vector<std::string>& keys, size_t spare) {
    // Nothing is dropped until the limit is passed, then every face outside keys goes, not just
    // the excess. With 20 keys and 10 spare, 30 faces all stay; at 31 only those named in keys do.
    if (faces_.size() <= keys.size() + spare) return;
    for (auto it = faces_.begin(); it != faces_.end();) {
        it = std::find(keys.begin(), keys.end(), it->first) == keys.end() ? faces_.erase(it) : std::next(it);
    }
}

const CompactPicture& CardFaces::restingFace(const PaintedCard& card, const QWidget& grid) {
    const QSize size = card.rect.size();
    const qreal ratio = grid.devicePixelRatioF();
    // Cards without a cover share one face, which holds one size at a time. For a new key the map
    // makes an empty face here, and its null picture forces the drawing below.
    RestingFace& face = card.cover.isNull() ? placeholder_ : faces_[card.key];
    const qint64 coverKey = card.cover.isNull() ? 0 : card.cover.cacheKey();
    if (face.picture.isNull() || face.size != size || face.coverKey != coverKey || face.picture.devicePixelRatio() != ratio) {
        // Drawn once per size and cover: the shadow, the clipped cover and the edge are the
        // costly part of a card, and a resting card looks the same at every paint.
        QPixmap pixmap(size * ratio);
        // The pixmap has size * ratio real pixels; setting the ratio lets the painter work in the
        // card's own units. A card 200 wide at ratio 2 is drawn as 200 onto 400 pixels.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const QRectF art = GameCardPainting::artRect(size);
        const QPixmap cover = card.cover.isNull() ? QPixmap() : GameCardPainting::filledCover(card.cover, art.size().toSize(), ratio);
        GameCardPainting::paintArt(painter, art, cover, 0, false, grid);
        painter.end();
        face = RestingFace{CompactPicture(pixmap.toImage()), coverKey, size};
    }
    return face.picture;
}

const QPixmap& CardFaces::liveCover(const PaintedCard& card, const QSize& size, const QWidget& grid) {
    // The result is a reference, so the case without a cover needs an object that outlives the
    // call.
    static const QPixmap none;
    if (card.cover.isNull()) return none;
    const qreal ratio = grid.devicePixelRatioF();
    // The hovered and the starting card are drawn at every frame of their animations: their
    // covers are filled once, not at each frame.
    LiveCover& cover = liveCovers_[card.key];
    if (cover.pixmap.isNull() || cover.coverKey != card.cover.cacheKey() || cover.size != size ||
        cover.pixmap.devicePixelRatio() != ratio) {
        cover = LiveCover{GameCardPainting::filledCover(card.cover, size, ratio), card.cover.cacheKey(), size};
    }
    return cover.pixmap;
}

const QPixmap& CardFaces::controlFace(bool menuButton, bool enabled, const QWidget& grid) {
    // 0 is the disabled play control, 1 the enabled one and 2 the menu button, for which enabled
    // makes no difference.
    const int key = menuButton ? 2 : enabled ? 1 : 0;
    const qreal ratio = grid.devicePixelRatioF();
    auto found = controlFaces_.find(key);
    if (found != controlFaces_.end() && found->second.devicePixelRatio() == ratio) return found->second;
    // At rest the play control is the circle, whatever its label.
    const QRect rect = menuButton ? QRect(0, 0, GameCardPainting::menuSide, GameCardPainting::menuSide)
                                  : QRect(QPoint(0, 0), GameCardPainting::playControlSize(false, QString()));
    QPixmap pixmap(rect.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (menuButton) {
        GameCardPainting::paintMenuButton(painter, rect, false, false, grid);
    } else {
        GameCardPainting::paintPlayControl(painter, rect, false, QString(), enabled, false, grid);
    }
    painter.end();
    // Replaces a face kept for another ratio. The returned reference points into the map, so it is
    // good only until the entry is replaced or drop() clears it.
    return controlFaces_[key] = keptPicture(pixmap);
}

// CardHover

CardHover::CardHover(QWidget& grid, std::function<void(const std::string& key)> repaint)
    : grid_(grid), repaint_(std::move(repaint)) {}

void CardHover::set(std::optional<std::string> key) {
    // The key alone is not enough: a card being left stays in hovered_, so coming back to it gives
    // an equal key with entering_ false, and has to ease in again.
    if (key == hovered_ && key.has_value() == entering_) return;
    const auto repaint = [this] {
        if (hovered_) repaint_(*hovered_);
    };
    // The lambda reads hovered_ at each call, so this one names the card before the change and
    // later ones the card after it.
    repaint();
    entering_ = key.has_value();
    // Without a key hovered_ stays, because the card just left must still be named while it eases
    // out. Coming back to it midway keeps its progress.
    if (key) {
        // Another card: the one left gives way at once, the new one eases in.
        if (hovered_ != key) progress_ = 0;
        hovered_ = std::move(key);
    }
    const double target = entering_ ? 1.0 : 0.0;
    if (!DesignEnvironment::animationsEnabled()) {
        progress_ = target;
        repaint();
        return;
    }
    if (!animation_) {
        // Made at the first animated change, then reused for whichever card is hovered; the grid
        // widget owns it as its parent.
        animation_ = new QVariantAnimation(&grid_);
        animation_->setDuration(180);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
        QObject::connect(animation_, &QVariantAnimation::valueChanged, &grid_, [this, repaint](const QVariant& value) {
            progress_ = value.toDouble();
            repaint();
        });
    }
    // Starts from where the card stands, so turning round midway shows no jump: left at 0.6, it
    // runs from 0.6 to 0, again over the full 180 ms.
    animation_->stop();
    animation_->setStartValue(progress_);
    animation_->setEndValue(target);
    animation_->start();
}

// Ends the hover at once, with no easing out and no call to repaint_. The animation is stopped
// first so that it does not go on writing progress_ after the reset.
void CardHover::forget() {
    if (animation_) animation_->stop();
    hovered_.reset();
    entering_ = false;
    progress_ = 0;
}

}  // namespace kw::app
