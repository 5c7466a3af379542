/*
 * Paints one game's picture in a rounded 16:9 frame: its landscape image if stored, else its
 * cover, else a controller symbol on a plain fill. Showing the widget, or giving it another game
 * while visible, asks the stores to load; painting only looks up what they already hold. When a
 * store reports a new image the widget repaints and chooses again. The static functions offer the
 * same choice, requests and drawing to callers without a widget of this class.
 */
#include "LibraryLandscapeArtwork/LandscapeGameArt.hpp"

#include "GameLibraryGrid/ArtworkSources.hpp"

#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"
#include "State/AppState.hpp"

#include <QPainter>
#include <QPixmapCache>

namespace kw::app {

LandscapeGameArt::LandscapeGameArt(LibraryOffer offer, LibraryLandscapeArtwork& landscapes, GameArtworkStore& covers,
                                   std::function<LandscapeArtContext()> context, QWidget* parent)
    : QWidget(parent), offer_(std::move(offer)), landscapes_(&landscapes), covers_(&covers), context_(std::move(context)) {
    // Decoration: the title next to it names the game.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells layouts that the height depends on the width, so they ask heightForWidth() when
    // placing the widget.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Landscape images are stored by offer id, so other games' images cause no repaint. Covers are
    // looked up by title and curated games instead, so the two connections below repaint on each
    // stored image.
    connect(&landscapes, &LibraryLandscapeArtwork::imageStored, this, [this](const QString& id) {
        if (id.toStdString() == offer_.id) update();
    });
    connect(&covers, &GameArtworkStore::imageStored, this, qOverload<>(&QWidget::update));
    connect(&covers, &GameArtworkStore::titleImageStored, this, qOverload<>(&QWidget::update));
}

// The returned function reads the state at each call, so it gives the current bottle path and
// curated games. It may outlive the AppState: the guard is then null and an empty context comes
// back.
std::function<LandscapeArtContext()> LandscapeGameArt::contextOf(const AppState& state) {
    return [guard = QPointer<const AppState>(&state)] {
        if (!guard) return LandscapeArtContext{};
        return LandscapeArtContext{guard->runtimeFacts().bottlePath, guard->steam().curatedGames};
    };
}

void LandscapeGameArt::setOffer(LibraryOffer offer) {
    // Compared before offer_ is overwritten. New details under the same id only repaint; another
    // id also asks the stores, at once if visible and otherwise in the next showEvent().
    const bool changed = offer.id != offer_.id;
    offer_ = std::move(offer);
    if (changed && isVisible()) appear();
    update();
}

// The same condition as in askStores(); the two must change together, or this would misreport
// which offers ask for a cover.
bool LandscapeGameArt::asksCovers() const { return !offer_.steamID && !(offer_.epic && offer_.epic->artwork); }

QImage LandscapeGameArt::chosenImage(const LibraryOffer& offer, const LibraryLandscapeArtwork* landscapes,
                                     const GameArtworkStore* covers, const LandscapeArtContext& context) {
    if (landscapes) {
        QImage landscape = landscapes->image(offer.id);
        if (!landscape.isNull()) return landscape;
    }
    if (!covers) return {};
    return covers->image(offer.title, context.curatedGames);
}

void LandscapeGameArt::askStores(const LibraryOffer& offer, LibraryLandscapeArtwork* landscapes, GameArtworkStore* covers,
                                 const LandscapeArtContext& context) {
    if (landscapes) landscapes->load(offer, context.bottlePath);
    // Only an offer with neither a Steam id nor Epic artwork asks for a cover by title. The
    // landscape store is asked for every offer.
    if (covers && !offer.steamID && !(offer.epic && offer.epic->artwork)) {
        covers->load(offer.title, context.curatedGames, context.bottlePath);
    }
}

void LandscapeGameArt::paintPicture(QPainter& painter, const QRectF& box, const QImage& image, const QWidget* around) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter belongs to the caller, so the clip is intersected with the one already set, and
    // restore() at the end brings the caller's state back.
    painter.setClipPath(Shapes::continuousRoundedRect(box, 10), Qt::IntersectClip);
    if (!image.isNull() && !box.isEmpty()) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // Scaled in device pixels to stay sharp: a 160x90 box at ratio 2 gives a 320x180 pixmap,
        // which setDevicePixelRatio() then makes cover 160x90 again.
        const QSize pixels = (box.size() * ratio).toSize();
        const QString key = QStringLiteral("landscape-%1-%2x%3").arg(image.cacheKey()).arg(pixels.width()).arg(pixels.height());
        QPixmap filled;
        if (!QPixmapCache::find(key, &filled)) {
            filled = QPixmap::fromImage(filledArtwork(image, pixels));
            filled.setDevicePixelRatio(ratio);
            // The cache may refuse or later evict the pixmap; the local copy is drawn either way.
            QPixmapCache::insert(key, filled);
        }
        painter.drawPixmap(box.topLeft(), filled);
    } else {
        painter.fillRect(box, DS::inset.resolved(around));
        SystemSymbol::paint(painter, QStringLiteral("gamecontroller"),
                            QRectF(box.center().x() - 16, box.center().y() - 16, 32, 32),
                            DS::inkSecondary.resolved(around));
    }
    painter.restore();
}

void LandscapeGameArt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    appear();
}

void LandscapeGameArt::appear() {
    // An empty std::function throws when called, so a missing context is replaced by an empty one.
    askStores(offer_, landscapes_.data(), covers_.data(), context_ ? context_() : LandscapeArtContext{});
}

QImage LandscapeGameArt::chosenImage() const {
    // The landscape is tried before context_ is called, so a stored one spares building the
    // context on each paint. Passing nullptr below skips a second landscape lookup.
    if (landscapes_) {
        QImage landscape = landscapes_->image(offer_.id);
        if (!landscape.isNull()) return landscape;
    }
    if (!covers_) return {};
    return chosenImage(offer_, nullptr, covers_.data(), context_ ? context_() : LandscapeArtContext{});
}

LandscapeGameArt::Picture LandscapeGameArt::picture() const {
    if (landscapes_ && !landscapes_->image(offer_.id).isNull()) return Picture::landscape;
    return chosenImage().isNull() ? Picture::placeholder : Picture::cover;
}

void LandscapeGameArt::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The 16:9 frame fitted into what the view was given, centred.
    QSizeF frame(width(), width() * 9.0 / 16.0);
    // In a 320x100 widget the full width would need a height of 180, so the height decides: the
    // frame becomes about 178x100 and starts about 71 from the left.
    if (frame.height() > height()) frame = QSizeF(height() * 16.0 / 9.0, height());
    const QRectF box(QPointF((width() - frame.width()) / 2.0, (height() - frame.height()) / 2.0), frame);
    painter.setClipPath(Shapes::continuousRoundedRect(box, 10));
    const QImage image = chosenImage();
    if (!image.isNull() && !box.isEmpty()) {
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (box.size() * ratio).toSize();
        // Keeps the scaled pixmap between paints and rebuilds it only when another image is chosen
        // or the frame's pixel size changes.
        if (filledKey_ != image.cacheKey() || filledSize_ != pixels) {
            // Filled, never letterboxed: what overhangs the frame is cut off.
            filled_ = QPixmap::fromImage(filledArtwork(image, pixels));
            filled_.setDevicePixelRatio(ratio);
            filledKey_ = image.cacheKey();
            filledSize_ = pixels;
        }
        painter.drawPixmap(box.topLeft(), filled_);
        return;
    }
    painter.fillRect(box, DS::inset.resolved(this));
    SystemSymbol::paint(painter, QStringLiteral("gamecontroller"),
                        QRectF(box.center().x() - 16, box.center().y() - 16, 32, 32), DS::inkSecondary.resolved(this));
}

}  // namespace kw::app
