/*
 * Checks the artwork lookups that need nothing but local files and strings: a cover from a
 * bottle's Steam cache, the catalogue read from a folder of JSON records, and the escaping of
 * query values. The file tests write small files into a temporary folder, call the static
 * CoverArtwork function and compare what comes back. Images are told apart by their size alone, so
 * competing files in a case have different sizes. The shared fixture class with its server and
 * executors is not used, just the free helpers beside it.
 */
#include "App/GameLibraryGrid/ArtworkFixture.hpp"

#include "GameLibraryGrid/GameArtworkStore.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace kw::app::test {
namespace {

// The bottle's own cache: the named files in their order, then the app folder's largest files.
TEST(CoverArtworkLocal, NamedFilesFirstThenTheLargestEightOfTheAppFolder) {
    ensureArtworkApplication();
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& cache)> arrange;
        QSize found;  // empty: no image
    };
    const std::vector<Case> cases{
        {"the folder's portrait wins over the flat header name",
         [](const auto& cache) {
             // Both files carry known names, and the size found tells which one won. The winner's
             // 60 by 90 also lies under the 180 that unnamed files must reach.
             writeBytes(cache / "70_header.jpg", imageBytes(460, 215));
             writeBytes(cache / "70" / "library_600x900.jpg", imageBytes(60, 90));
         },
         QSize(60, 90)},
        {"a named file needs no size; a damaged one is passed over",
         [](const auto& cache) {
             writeBytes(cache / "70" / "library_600x900.jpg", "not an image");
             writeBytes(cache / "70_library_600x900.jpg", imageBytes(20, 30));
         },
         QSize(20, 30)},
        {"only the ninth-largest file is good: none",
         [](const auto& cache) {
             for (int index = 0; index < 8; ++index) {
                 // Sizes run from 100000 down to 99993 bytes. A one-colour 200 by 200 PNG
                 // compresses to far less, so the junk takes all eight places and good.png comes
                 // ninth, though it would otherwise qualify.
                 writeBytes(cache / "70" / ("junk" + std::to_string(index)), std::string(100000 - index, 'x'));
             }
             writeBytes(cache / "70" / "good.png", imageBytes(200, 200));
             writeBytes(cache / "70" / "small.png", imageBytes(1, 1));
         },
         QSize()},
        {"a 179-wide picture is passed over for the next",
         [](const auto& cache) {
             // The padding after the PNG's end does not stop it decoding but makes a.bin the
             // larger file, so it is tried first. Its width of 179 fails despite the height of
             // 400, while 180 by 180 just passes.
             writeBytes(cache / "70" / "a.bin", imageBytes(179, 400, QColor(1, 2, 3)) + std::string(50000, '\0'));
             writeBytes(cache / "70" / "b.bin", imageBytes(180, 180));
         },
         QSize(180, 180)},
        {"hidden files are not looked at",
         [](const auto& cache) { writeBytes(cache / "70" / ".hidden.png", imageBytes(300, 300)); },
         QSize()},
        {"a link or a FIFO counts as unloadable",
         [](const auto& cache) {
             // This lies outside the app's folder, so it could be reached only through the links.
             writeBytes(cache / "elsewhere.png", imageBytes(300, 300));
             std::filesystem::create_directories(cache / "70");
             std::filesystem::create_symlink(cache / "elsewhere.png", cache / "70" / "library_600x900.jpg");
             std::filesystem::create_symlink(cache / "elsewhere.png", cache / "70" / "link.png");
             // Opening a FIFO for reading normally blocks until a writer comes, so a lookup that
             // opened it would hang. A failed ASSERT leaves just this lambda, not the test.
             ASSERT_EQ(::mkfifo((cache / "70" / "header.jpg").c_str(), 0600), 0);
         },
         QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::test::TempDir bottle("cover-local");
        c.arrange(steamLibraryCache(bottle.path()));
        const QImage image = CoverArtwork::local(70, bottle.path().string());
        // A null QImage reports a size of 0 by 0, while QSize() is -1 by -1, so the null case has
        // to be mapped by hand.
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.found);
        EXPECT_TRUE(CoverArtwork::local(70, std::string()).isNull());
        EXPECT_TRUE(CoverArtwork::local(70, std::nullopt).isNull());
    }
}

// The catalogue is kept between lookups and read again when a record is added, rewritten or removed.
TEST(CoverArtworkLocal, TheCatalogueFollowsItsFolder) {
    kw::test::TempDir folder("epic-catalogue");
    const auto record = [](const std::string& app, const std::string& title) {
        // The values go into the JSON unescaped, so they must hold no quotes or backslashes.
        return R"({"app_name":")" + app + R"(","app_title":")" + title + R"(","metadata":{"namespace":"n","id":"c"}})";
    };
    const auto titles = [&] {
        std::vector<std::string> list;
        for (const auto& entry : CoverArtwork::epicCatalogue(folder.path())) list.push_back(entry.title);
        // Sorted so that the order in which the folder is read does not matter.
        std::sort(list.begin(), list.end());
        return list;
    };
    writeBytes(folder / "a.json", record("A", "Alpha"));
    EXPECT_EQ(titles(), std::vector<std::string>{"Alpha"});
    // Nothing changed since the last call, so the kept catalogue must give the same answer.
    EXPECT_EQ(titles(), std::vector<std::string>{"Alpha"});
    writeBytes(folder / "b.json", record("B", "Beta"));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha", "Beta"}));
    // The number and names of the files stay the same here, so counting or listing them would miss
    // this change.
    writeBytes(folder / "a.json", record("A", "Alpha Remastered"));  // rewritten in place
    EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha Remastered", "Beta"}));
    std::filesystem::remove(folder / "b.json");
    EXPECT_EQ(titles(), std::vector<std::string>{"Alpha Remastered"});
    EXPECT_TRUE(CoverArtwork::epicCatalogue(folder / "missing").empty());
}

TEST(CoverArtworkLocal, QueryValuesStayOneValue) {
    // A bare "&" would begin another parameter and "#" would end the query. "+" is often read back
    // as a space, so it becomes %2B and a space becomes %20.
    EXPECT_EQ(artworkQueryValue("Fish & Chips #2 + C=1"), "Fish%20%26%20Chips%20%232%20%2B%20C%3D1");
    EXPECT_EQ(artworkQueryValue("Caf\u00e9"), "Caf%C3%A9");
}

}  // namespace
}  // namespace kw::app::test
