#include "App/AppTesting.hpp"
#include "App/GameLibraryGrid/ArtworkFixture.hpp"

#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "GameLibraryGrid/ArtworkSources.hpp"
#include "GameLibraryGrid/GameArtworkCard.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LibraryLandscapeArtwork/LandscapeGameArt.hpp"
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"

#include <QBoxLayout>
#include <QBuffer>
#include <QPainter>
#include <QTest>

#include <map>
#include <mutex>

namespace kw::app::test {
namespace {

// Stores over the manual executors whose requests are answered from a table (no network).
// A valid 1-bit palette PNG (two colours, every pixel the first) as a store would serve it.
std::string onePaletteBitPNG(QColor colour) {
    QImage image(48, 27, QImage::Format_Mono);
    image.setColorTable({colour.rgb(), qRgb(255, 255, 255)});
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Every place that scales artwork shows a palette image in its own colour, never as a checker of
// black and white: the shared helper, the cover card's fill (the Steam grid's and a launcher's
// library's too) and the landscape picture.
TEST(ArtworkScalingTest, APaletteImageKeepsItsColourWhereverItIsScaled) {
    application();
    const QColor red(200, 40, 30);
    const QImage decoded = decodeArtwork(onePaletteBitPNG(red));
    ASSERT_FALSE(decoded.isNull());
    ASSERT_NE(decoded.format(), QImage::Format_ARGB32_Premultiplied);
    const auto allRed = [&](const QImage& image, const char* where) {
        ASSERT_FALSE(image.isNull()) << where;
        int wrong = 0;
        for (int y = 2; y < image.height() - 2; ++y) {
            for (int x = 2; x < image.width() - 2; ++x) {
                const QColor seen = image.pixelColor(x, y);
                if (std::abs(seen.red() - red.red()) > 3 || std::abs(seen.green() - red.green()) > 3 ||
                    std::abs(seen.blue() - red.blue()) > 3) {
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << where;
    };
    const QImage filled = filledArtwork(decoded, QSize(160, 90));
    EXPECT_EQ(filled.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(filled.size(), QSize(160, 90));
    allRed(filled, "helper");
    // The card draws its filled cover as a pixmap, as the painted grids do.
    QImage card(240, 240, QImage::Format_ARGB32_Premultiplied);
    card.setDevicePixelRatio(2);
    card.fill(Qt::transparent);
    {
        QPainter painter(&card);
        painter.setPen(Qt::black);
        painter.drawPixmap(0, 0, GameCardPainting::filledCover(decoded, QSize(120, 120), 2));
    }
    allRed(card, "cover card");

    QWidget around;
    QImage landscape(320, 180, QImage::Format_ARGB32_Premultiplied);
    landscape.fill(Qt::transparent);
    {
        QPainter painter(&landscape);
        LandscapeGameArt::paintPicture(painter, QRectF(0, 0, 320, 180), decoded, &around);
    }
    allRed(landscape.copy(20, 20, 280, 140), "landscape");

}

class LandscapeViewTest : public ::testing::Test {
protected:
    LandscapeViewTest() { application(); }
    std::optional<ArtworkResponse> answer(const std::string& url) {
        std::lock_guard lock(mutex);
        asked.push_back(url);
        const auto found = served.find(url);
        if (found == served.end()) return ArtworkResponse{404, {}};
        return ArtworkResponse{200, found->second};
    }
    void drain() {
        while (gui.runReady() + worker.runReady() > 0) {
        }
    }
    ArtworkFetch fetch = [this](const std::string& url, long) { return answer(url); };
    ArtworkAddresses addresses{"https://store.test/", "https://cdn.test/"};
    ManualExecutor gui;
    ManualExecutor worker;
    GameArtworkStore covers{GameArtworkStore::Dependencies{gui, worker, fetch, addresses,
                                                           [] { return std::filesystem::path("/nonexistent"); }}};
    LibraryLandscapeArtwork landscapes{LibraryLandscapeArtwork::Dependencies{gui, worker, fetch, addresses}};
    LandscapeArtContext context{std::nullopt, {}};
    std::function<LandscapeArtContext()> contextNow = [this] { return context; };
    std::map<std::string, std::string> served;
    std::vector<std::string> asked;
    std::mutex mutex;
};

LibraryOffer wideOffer(const std::string& id, const std::string& title, std::optional<int64_t> steamID,
                       std::optional<std::string> artwork = {}, bool epicRecord = false) {
    LibraryOffer offer;
    offer.id = id;
    offer.title = title;
    offer.steamID = steamID;
    if (artwork || epicRecord) {
        LibraryGameMetadata record;
        record.appID = title;
        record.title = title;
        record.artwork = artwork;
        offer.epic = record;
    }
    return offer;
}

// The cover store is asked only for an offer without a Steam id and without an Epic image.
TEST_F(LandscapeViewTest, AsksTheCoverStoreOnlyWhenNothingElseCanServe) {
    struct Case {
        const char* name;
        LibraryOffer offer;
        bool asksCovers;
    };
    const std::vector<Case> cases{
        {"Steam", wideOffer("steam:1", "One", 1), false},
        {"Epic with an image", wideOffer("launcher:A:epic:Two", "Two", std::nullopt, "https://img.test/two.png"), false},
        {"Epic without an image", wideOffer("launcher:A:epic:Three", "Three", std::nullopt, std::nullopt, true), true},
        {"a launcher game", wideOffer("local:A:B", "Four", std::nullopt), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LandscapeGameArt art(c.offer, landscapes, covers, contextNow);
        art.resize(320, 180);
        art.show();
        EXPECT_TRUE(landscapes.wasAttempted(c.offer.id));
        EXPECT_EQ(art.asksCovers(), c.asksCovers);
        EXPECT_EQ(covers.isTitleRequested(GameLibrarySnapshot::titleKey(c.offer.title)), c.asksCovers);
        drain();
    }
}

// Landscape first, then the cover filled into 16:9, then the placeholder; each shows as it arrives.
TEST_F(LandscapeViewTest, LandscapeThenCoverThenPlaceholder) {
    // A Steam game whose cover came through another view; its landscape arrives later.
    context.curatedGames = {[] {
        CompatProfile profile;
        profile.steamAppID = 7;
        profile.title = "Seven";
        return profile;
    }()};
    const LibraryOffer offer = wideOffer("steam:7", "Seven", 7);
    LandscapeGameArt art(offer, landscapes, covers, contextNow);
    art.resize(320, 180);
    EXPECT_EQ(art.picture(), LandscapeGameArt::Picture::placeholder);

    served["https://cdn.test/steam/apps/7/library_600x900_2x.jpg"] = imageBytes(60, 90, QColor(10, 200, 10));
    covers.load(7, std::nullopt);
    drain();
    EXPECT_EQ(art.picture(), LandscapeGameArt::Picture::cover);

    asked.clear();
    art.show();
    drain();
    // The view never asked the cover store: the landscape store alone was asked, and found nothing.
    EXPECT_EQ(asked, (std::vector<std::string>{"https://cdn.test/steam/apps/7/header.jpg",
                                               "https://store.test/api/appdetails?appids=7&filters=basic"}));
    EXPECT_EQ(art.picture(), LandscapeGameArt::Picture::cover);
    // A portrait cover fills the width and is cut at top and bottom, never letterboxed.
    const QImage shown = art.grab().toImage();
    EXPECT_EQ(shown.pixelColor(2, 90).green(), 200);
    EXPECT_EQ(shown.pixelColor(317, 90).green(), 200);

    // Another offer of the same game with its landscape cached shows that.
    served["https://cdn.test/steam/apps/8/header.jpg"] = imageBytes(460, 215, QColor(200, 10, 10));
    const LibraryOffer other = wideOffer("steam:8", "Seven", 8);
    landscapes.load(other, std::nullopt);
    drain();
    LandscapeGameArt second(other, landscapes, covers, contextNow);
    EXPECT_EQ(second.picture(), LandscapeGameArt::Picture::landscape);
}

TEST_F(LandscapeViewTest, Screenshots) {
    CompatProfile profile;
    profile.steamAppID = 9;
    profile.title = "Cover Only";
    context.curatedGames = {profile};
    served["https://cdn.test/steam/apps/9/library_600x900_2x.jpg"] = imageBytes(60, 90, QColor(40, 120, 200));
    served["https://cdn.test/steam/apps/10/header.jpg"] = imageBytes(460, 215, QColor(220, 120, 40));
    covers.load(9, std::nullopt);
    landscapes.load(wideOffer("steam:10", "Landscape", 10), std::nullopt);
    drain();
    for (const auto& [appearance, palette] : appearances()) {
        SCOPED_TRACE(appearance.toStdString());
        QApplication::setPalette(palette);
        AppBackground root;
        auto* row = new QHBoxLayout(&root);
        row->setContentsMargins(24, 24, 24, 24);
        row->setSpacing(18);
        std::vector<LandscapeGameArt*> views;
        for (const LibraryOffer& offer : {wideOffer("steam:10", "Landscape", 10), wideOffer("steam:9", "Cover Only", 9),
                                          wideOffer("local:A:B", "Nothing Yet", std::nullopt)}) {
            auto* view = new LandscapeGameArt(offer, landscapes, covers, contextNow, &root);
            view->setFixedSize(240, 135);
            row->addWidget(view);
            views.push_back(view);
        }
        root.resize(root.sizeHint());
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        QApplication::processEvents();
        EXPECT_EQ(views[0]->picture(), LandscapeGameArt::Picture::landscape);
        EXPECT_EQ(views[1]->picture(), LandscapeGameArt::Picture::cover);
        EXPECT_EQ(views[2]->picture(), LandscapeGameArt::Picture::placeholder);
        for (auto* view : views) EXPECT_TRUE(view->accessibleName().isEmpty());
        const QString file = screenshotFolder() + "/landscape-game-art-" + appearance + ".png";
        ASSERT_TRUE(root.grab().toImage().save(file)) << file.toStdString();
        drain();
    }
    QApplication::setPalette(systemPalette());
}

}  // namespace
}  // namespace kw::app::test
