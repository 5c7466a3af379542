#pragma once

#include "Compatibility/CompatProfileList.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QPainter;

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw::app {

class AppState;
class GameArtworkStore;
class LibraryLandscapeArtwork;

// What the picture reads of the application state, asked afresh at each use.
struct LandscapeArtContext {
    std::optional<std::string> bottlePath;
    CompatProfileList curatedGames;
};

// The wide (16:9) picture of one offer: its landscape image, else the game's cover cropped to
// fill, else the inset placeholder with a controller. Each time it comes into view (and when its
// offer changes while in view) it asks the landscape store for the offer's picture and, for an
// offer that neither a Steam id nor an Epic image address can serve, the cover store for the
// title. It repaints as the stores announce pictures; it is decoration, hidden from assistive
// technology.
class LandscapeGameArt : public QWidget {
    Q_OBJECT

public:
    enum class Picture { landscape, cover, placeholder };

    LandscapeGameArt(LibraryOffer offer, LibraryLandscapeArtwork& landscapes, GameArtworkStore& covers,
                     std::function<LandscapeArtContext()> context, QWidget* parent = nullptr);
    // The context read from the application state.
    static std::function<LandscapeArtContext()> contextOf(const AppState& state);

    // What a list of many pictures draws with, without a widget per picture: the image chosen the
    // way this view chooses it, the stores asked the way it asks them when it comes into view,
    // and the picture painted (filled into the 16:9 `box`, rounded, or the placeholder) with the
    // scaled copy kept in QPixmapCache.
    static QImage chosenImage(const LibraryOffer& offer, const LibraryLandscapeArtwork* landscapes,
                              const GameArtworkStore* covers, const LandscapeArtContext& context);
    static void askStores(const LibraryOffer& offer, LibraryLandscapeArtwork* landscapes, GameArtworkStore* covers,
                          const LandscapeArtContext& context);
    static void paintPicture(QPainter& painter, const QRectF& box, const QImage& image, const QWidget* around);

    void setOffer(LibraryOffer offer);
    const LibraryOffer& offer() const { return offer_; }
    // What it shows now.
    Picture picture() const;
    // Whether an appearance asks the cover store (no Steam id and no Epic image address).
    bool asksCovers() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }
    QSize sizeHint() const override { return {320, 180}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void appear();
    QImage chosenImage() const;

    LibraryOffer offer_;
    QPointer<LibraryLandscapeArtwork> landscapes_;
    QPointer<GameArtworkStore> covers_;
    std::function<LandscapeArtContext()> context_;
    QPixmap filled_;
    qint64 filledKey_ = 0;
    QSize filledSize_;
};

}  // namespace kw::app
