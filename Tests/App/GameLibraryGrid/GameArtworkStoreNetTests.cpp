#include "App/GameLibraryGrid/ArtworkFixture.hpp"

#include "GameLibraryGrid/GameArtworkStore.hpp"

#include <QSignalSpy>

namespace kw::app::test {
namespace {

CompatProfile profileOf(int64_t appID, const std::string& title) {
    CompatProfile profile;
    profile.steamAppID = appID;
    profile.title = title;
    return profile;
}

std::string appDetails(int64_t appID, const std::string& entry) { return "{\"" + std::to_string(appID) + "\":" + entry + "}"; }

std::string cdn(int64_t appID, const std::string& name) { return "/cdn/steam/apps/" + std::to_string(appID) + "/" + name; }

const std::string details = "/store/api/appdetails";

// The CDN's names in order, a 404 and a 200 that is no image each passing to the next; then the
// app details' image keys in order, only with "success" true and status 200.
TEST(CoverArtworkNet, ResolvesThroughTheCDNThenTheAppDetails) {
    ensureArtworkApplication();
    using Server = kw::test::HttpsServer;
    struct Case {
        const char* name;
        std::function<void(Server&)> arrange;
        QSize found;
        std::vector<std::string> asked;
    };
    const std::vector<std::string> cdnNames{cdn(10, "library_600x900_2x.jpg"), cdn(10, "library_600x900.jpg"),
                                            cdn(10, "header.jpg")};
    const auto then = [&](std::vector<std::string> more) {
        auto all = cdnNames;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<Case> cases{
        {"404, a page, then the header",
         [](Server& s) {
             s.serve(cdn(10, "library_600x900_2x.jpg"), "missing", 404);
             s.serve(cdn(10, "library_600x900.jpg"), "<html>hello</html>");
             s.serve(cdn(10, "header.jpg"), imageBytes(46, 21));
         },
         QSize(46, 21), cdnNames},
        {"app details: the first image key that downloads",
         [](Server& s) {
             s.serve(details, appDetails(10, R"({"success":true,"data":{"header_image":")" + s.url("/img/broken") +
                                                 R"(","capsule_image":")" + s.url("/img/capsule") + "\"}}"));
             s.serve("/img/capsule", imageBytes(23, 11));
         },
         QSize(23, 11), then({details, "/img/broken", "/img/capsule"})},
        {"success false: none",
         [](Server& s) {
             s.serve(details, appDetails(10, R"({"success":false,"data":{"header_image":")" + s.url("/img/h") + "\"}}"));
             s.serve("/img/h", imageBytes(5, 5));
         },
         QSize(), then({details})},
        {"data without any image key: none",
         [](Server& s) { s.serve(details, appDetails(10, R"({"success":true,"data":{"name":"Ten"}})")); }, QSize(),
         then({details})},
        {"app details answered with 201: none",
         [](Server& s) {
             s.serve(details, appDetails(10, R"({"success":true,"data":{"header_image":")" + s.url("/img/h") + "\"}}"), 201);
             s.serve("/img/h", imageBytes(5, 5));
         },
         QSize(), then({details})},
        {"an image answered with 203 is no image",
         [](Server& s) {
             s.serve(details, appDetails(10, R"({"success":true,"data":{"header_image":")" + s.url("/img/h") + "\"}}"));
             s.serve("/img/h", imageBytes(5, 5), 203);
         },
         QSize(), then({details, "/img/h"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        kw::test::ScopedSharedTransport transport(server.transport());
        c.arrange(server);
        const QImage image = CoverArtwork::resolve(10, std::nullopt, standardArtworkFetch(),
                                                   ArtworkAddresses{server.url("/store/"), server.url("/cdn/")});
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.found);
        std::vector<std::string> asked;
        for (const auto& request : server.received()) asked.push_back(request.path);
        EXPECT_EQ(asked, c.asked);
    }
}

class GameArtworkStoreTest : public ArtworkFixture {
protected:
    GameArtworkStore& store() {
        if (!store_) {
            store_ = std::make_unique<GameArtworkStore>(
                GameArtworkStore::Dependencies{gui, worker, fetch, addresses(), [this] { return epicFolder.path(); }});
        }
        return *store_;
    }
    kw::test::TempDir epicFolder{"epic-metadata"};
    std::unique_ptr<GameArtworkStore> store_;
};

// One resolution per app id at a time; a failure is remembered per bottle path; a request for
// another bottle that came in meanwhile is served when the attempt fails.
TEST_F(GameArtworkStoreTest, OneAttemptPerPathKey) {
    auto& covers = store();
    covers.load(20, bottlePath());
    covers.load(20, bottlePath());
    EXPECT_TRUE(covers.isInFlight(20));
    worker.runReady();
    // While it ran, a request for no bottle came in.
    covers.load(20, std::string());
    gui.runReady();  // failed for the bottle: the newer path starts at once
    EXPECT_EQ(covers.failedPath(20), bottlePath());
    EXPECT_TRUE(covers.isInFlight(20));
    drain();
    EXPECT_EQ(covers.failedPath(20), "");
    EXPECT_EQ(server.hits(cdn(20, "header.jpg")), 2);

    // The same path again: nothing; the bottle again: a new attempt, which finds the local cover.
    covers.load(20, std::string());
    EXPECT_FALSE(covers.isInFlight(20));
    writeBytes(cache() / "20" / "library_600x900.jpg", imageBytes(30, 45));
    QSignalSpy stored(&covers, &GameArtworkStore::imageStored);
    covers.load(20, bottlePath());
    drain();
    ASSERT_EQ(stored.count(), 1);
    EXPECT_EQ(stored.at(0).at(0).toLongLong(), 20);
    EXPECT_EQ(covers.image(20).size(), QSize(30, 45));
    EXPECT_FALSE(covers.failedPath(20));
    EXPECT_EQ(server.hits(cdn(20, "header.jpg")), 2);

    // Stored: a load still records its path and starts nothing. A 0 or negative id is not refused.
    covers.load(20, std::string("/elsewhere"));
    EXPECT_EQ(covers.requestedPath(20), "/elsewhere");
    EXPECT_FALSE(covers.isInFlight(20));
    covers.load(-1, std::nullopt);
    drain();
    EXPECT_EQ(server.hits(cdn(-1, "header.jpg")), 1);

    // A success while another path was requested starts nothing more.
    server.serve(cdn(21, "header.jpg"), imageBytes(4, 4));
    covers.load(21, std::nullopt);
    worker.runReady();
    covers.load(21, bottlePath());
    drain();
    EXPECT_EQ(server.hits(cdn(21, "header.jpg")), 1);
    EXPECT_FALSE(covers.image(21).isNull());
}

// A title without an app id: the Epic catalogue's https image first, then the store search with
// the title as typed (one "term", whatever it holds); the find is kept under the title's key.
TEST_F(GameArtworkStoreTest, TitlesAreLookedUpByCatalogueThenSearch) {
    auto& covers = store();
    const std::string title = "Fish & Chips #2 + Peas";
    writeBytes(epicFolder / "fish.json",
               R"({"app_name":"Fish","app_title":"FISH & chips #2 + peas","metadata":{"namespace":"n","id":"c",)"
               R"("keyImages":[{"type":"DieselGameBoxWide","url":"http://insecure.example/box.png"}]}})");
    server.serve("/store/api/storesearch/", R"({"items":[{"id":30,"name":"Fish & Chips #2 + Peas","type":"app"}]})");
    server.serve(cdn(30, "header.jpg"), imageBytes(12, 7));

    // A profile naming two different ids is no app id: the title road is taken.
    const std::vector<CompatProfile> profiles{profileOf(1, title), profileOf(2, title)};
    QSignalSpy stored(&covers, &GameArtworkStore::titleImageStored);
    covers.load(title, profiles, std::nullopt);
    covers.load(title, profiles, std::nullopt);  // running: nothing
    drain();
    ASSERT_EQ(stored.count(), 1);
    EXPECT_EQ(covers.image(title, profiles).size(), QSize(12, 7));
    EXPECT_TRUE(covers.images().empty());
    EXPECT_EQ(server.hits("/store/api/storesearch/"), 1);
    const auto received = server.received();
    const auto search = std::find_if(received.begin(), received.end(),
                                     [](const auto& request) { return request.path == "/store/api/storesearch/"; });
    ASSERT_NE(search, received.end());
    EXPECT_EQ(search->query.count("term"), 1u);
    EXPECT_EQ(search->query.find("term")->second, title);
    EXPECT_EQ(search->query.find("l")->second, "english");
    EXPECT_EQ(search->query.find("cc")->second, "US");

    // Found: not asked again. A title that finds nothing is asked again each time.
    covers.load(title, profiles, std::nullopt);
    drain();
    EXPECT_EQ(server.hits("/store/api/storesearch/"), 1);
    covers.load("Nothing Here", {}, std::nullopt);
    drain();
    covers.load("Nothing Here", {}, std::nullopt);
    drain();
    EXPECT_EQ(server.hits("/store/api/storesearch/"), 3);
    // A title that folds to nothing does nothing.
    covers.load("\u2122", {}, std::nullopt);
    EXPECT_FALSE(covers.isTitleRequested(""));
    EXPECT_TRUE(covers.image("\u2122", {}).isNull());
}

TEST_F(GameArtworkStoreTest, TheCataloguesHttpsImageComesFirstAndAUniqueProfileIdWins) {
    auto& covers = store();
    writeBytes(epicFolder / "oak.json", R"({"app_name":"Oak","app_title":"Oak","metadata":{"namespace":"n","id":"c",)"
                                        R"("keyImages":[{"type":"DieselGameBoxWide","url":")" +
                                            server.url("/epic/oak.png") + R"("}]}})");
    server.serve("/epic/oak.png", imageBytes(9, 16));
    covers.load("Oak", {}, std::nullopt);
    drain();
    EXPECT_EQ(covers.image("OAK", {}).size(), QSize(9, 16));
    EXPECT_EQ(server.hits("/store/api/storesearch/"), 0);

    // A profile naming one id: the cover is sought and stored under that id.
    server.serve(cdn(40, "library_600x900_2x.jpg"), imageBytes(6, 9));
    covers.load("Birch\u2122", {profileOf(40, "birch")}, std::nullopt);
    drain();
    EXPECT_EQ(covers.image(40).size(), QSize(6, 9));
    EXPECT_EQ(covers.image("Birch", {profileOf(40, "Birch")}).size(), QSize(6, 9));
}

// A server that stops sending ends the request at its time limit instead of holding the worker.
TEST_F(GameArtworkStoreTest, AStalledServerEndsAtTheTimeLimit) {
    kw::test::HttpsServer::Response stalled;
    stalled.body = "partial";
    stalled.stallAfterBody = true;
    server.route("/cdn/stalled.jpg", stalled);
    DownloadTransport patient = server.transport();
    patient.lowSpeedTimeSeconds = 60;  // only the whole-request limit can end it
    kw::test::ScopedSharedTransport slow(patient);
    EXPECT_FALSE(standardArtworkFetch()(server.url("/cdn/stalled.jpg"), 1));
}

}  // namespace
}  // namespace kw::app::test
