/*
 * Drives the landscape artwork store through local and remote sources and checks both the picture
 * an offer ends with and the exact requests made to get it. The fixture builds one store per test
 * on first use. A test sets up server answers or cache files, calls load, and then drains the
 * queued work before it reads results, because loading finishes asynchronously. The store
 * remembers attempts by offer id, so cases that share a store need ids of their own.
 */
#include "App/GameLibraryGrid/ArtworkFixture.hpp"

#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"

#include <QSignalSpy>

namespace kw::app::test {
namespace {

std::string cdnHeader(int64_t appID) { return "/cdn/steam/apps/" + std::to_string(appID) + "/header.jpg"; }
const std::string landscapeDetails = "/store/api/appdetails";

// Leaving out the artwork leaves offer.epic unset, which differs from a record without art. The id
// doubles as the title, so a test only has to choose what decides the sources: the Steam id and
// the Epic address.
LibraryOffer offerOf(const std::string& id, std::optional<int64_t> steamID, std::optional<std::string> artwork = {}) {
    LibraryOffer offer;
    offer.id = id;
    offer.title = id;
    offer.steamID = steamID;
    if (artwork) {
        LibraryGameMetadata record;
        record.appID = id;
        record.title = id;
        record.artwork = artwork;
        offer.epic = record;
    }
    return offer;
}

class LandscapeArtworkTest : public ArtworkFixture {
protected:
    LibraryLandscapeArtwork& store() {
        if (!store_) {
            store_ = std::make_unique<LibraryLandscapeArtwork>(
                LibraryLandscapeArtwork::Dependencies{gui, worker, fetch, addresses()});
        }
        return *store_;
    }
    // Being a member of the derived fixture, the store is destroyed before the base fixture
    // members that it was given as dependencies.
    std::unique_ptr<LibraryLandscapeArtwork> store_;
};

// Which sources each offer reaches, and what it ends with.
TEST_F(LandscapeArtworkTest, SourcesInOrderFirstBytesDecide) {
    struct Case {
        const char* name;
        // Run just before the load rather than when the table is built: cases 52 and 54 put
        // different answers on the same app details path.
        std::function<LibraryOffer()> arrange;
        // The bottle decides whether a cache on disk is consulted; with nullopt a Steam offer goes
        // straight to the CDN.
        std::optional<std::string> bottle;
        QSize found;
        std::vector<std::string> asked;
    };
    const auto detailsWith = [this](int64_t appID, const std::string& entry) {
        server.serve(landscapeDetails, "{\"" + std::to_string(appID) + "\":" + entry + "}");
    };
    const std::vector<Case> cases{
        {"neither a Steam id nor Epic art: nothing read or asked", [] { return offerOf("local:A:B", std::nullopt); },
         std::string("/unused"), QSize(), {}},
        {"Epic art only: only its address",
         [this] {
             server.serve("/epic/wide.png", imageBytes(32, 18));
             return offerOf("epic:Fir", std::nullopt, server.url("/epic/wide.png"));
         },
         std::nullopt, QSize(32, 18), {"/epic/wide.png"}},
        {"the bottle's cached header: no request",
         [this] {
             writeBytes(cache() / "50_header.jpg", imageBytes(46, 21));
             return offerOf("steam:50", 50);
         },
         bottlePath(), QSize(46, 21), {}},
        {"a damaged cached header ends it without a request",
         [this] {
             // The CDN holds a good 4x4 image for this game, so an empty result with no request
             // shows that an unreadable cached file stops the search instead of falling through.
             // The file also sits in a folder per game, unlike the flat 50_header.jpg above.
             writeBytes(cache() / "51" / "header.jpg", "garbage");
             server.serve(cdnHeader(51), imageBytes(4, 4));
             return offerOf("steam:51", 51);
         },
         bottlePath(), QSize(), {}},
        {"no bottle: the CDN header, then app details with success false",
         [this, detailsWith] {
             // Nothing is served at the CDN path for 52, which sends the store on to app details.
             // The image named there is used even though success is false.
             detailsWith(52, R"({"success":false,"data":{"header_image":")" + server.url("/img/52.png") + "\"}}");
             server.serve("/img/52.png", imageBytes(8, 4));
             return offerOf("steam:52", 52);
         },
         std::nullopt, QSize(8, 4), {cdnHeader(52), landscapeDetails, "/img/52.png"}},
        {"a 200 page from the CDN: no image and no app details",
         [this] {
             server.serve(cdnHeader(53), "<html>not here</html>");
             return offerOf("steam:53", 53);
         },
         std::nullopt, QSize(), {cdnHeader(53)}},
        {"app details naming an http image: none",
         [this, detailsWith] {
             detailsWith(54, R"({"success":true,"data":{"header_image":"http://127.0.0.1/img.png"}})");
             return offerOf("steam:54", 54);
         },
         std::nullopt, QSize(), {cdnHeader(54), landscapeDetails}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests pile up over the whole table, so each case compares only what was added after
        // this mark.
        const size_t before = server.received().size();
        const LibraryOffer offer = c.arrange();
        QSignalSpy stored(&store(), &LibraryLandscapeArtwork::imageStored);
        store().load(offer, c.bottle);
        drain();
        EXPECT_TRUE(store().wasAttempted(offer.id));
        const QImage image = store().image(offer.id);
        // A null QImage reports a size of 0x0 while QSize() is -1x-1, so the null image is mapped
        // by hand to match the table.
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.found);
        EXPECT_EQ(stored.count(), c.found.isEmpty() ? 0 : 1);
        auto all = asked();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.asked);
    }
}

// One attempt per offer for the life of the store, whatever came of it and whatever the bottle;
// two offers of one game are kept apart.
TEST_F(LandscapeArtworkTest, EachOfferIsAttemptedOnce) {
    auto& landscapes = store();
    landscapes.load(offerOf("steam:60", 60), std::nullopt);
    landscapes.load(offerOf("steam:60", 60), bottlePath());  // still running: nothing
    drain();
    EXPECT_EQ(server.hits(cdnHeader(60)), 1);
    // The header is available from now on, so a second attempt would succeed; the hit count
    // staying at 1 proves that the earlier failure is final.
    server.serve(cdnHeader(60), imageBytes(16, 9));
    landscapes.load(offerOf("steam:60", 60), bottlePath());  // failed before: nothing
    drain();
    EXPECT_EQ(server.hits(cdnHeader(60)), 1);
    EXPECT_TRUE(landscapes.image("steam:60").isNull());

    server.serve("/epic/60.png", imageBytes(20, 10));
    landscapes.load(offerOf("launcher:X:epic:Sixty", std::nullopt, server.url("/epic/60.png")), std::nullopt);
    // Another offer id with the same Steam id 60. It gets its own attempt and finds the header now
    // served, 16x9, while steam:60 stays without an image.
    landscapes.load(offerOf("steam:61", 60), std::nullopt);
    drain();
    EXPECT_EQ(landscapes.image("launcher:X:epic:Sixty").size(), QSize(20, 10));
    EXPECT_EQ(landscapes.image("steam:61").size(), QSize(16, 9));
}

}  // namespace
}  // namespace kw::app::test
