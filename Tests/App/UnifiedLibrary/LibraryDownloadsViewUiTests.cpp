/*
 * Checks how game download requests, launcher scans and launcher operations become the rows of the
 * downloads view. One test feeds requests and observations straight to LibraryDownloadLists::make
 * and compares the resulting facts. The others change the fixture's models, let the queued work
 * run, then compare the view's outline, rows and buttons. The view is built on first use, so a
 * test may fill the models before or after that. One test also reads back the saved request file.
 */
#include "App/UnifiedLibrary/LibraryGameDetailFixture.hpp"

#include "DesignSystem/PlainText.hpp"
#include "Foundation/ByteCountText.hpp"
#include "LauncherRail/LauncherOperationStatus.hpp"
#include "UnifiedLibrary/LibraryDownloadsView.hpp"

#include <QMenu>
#include <QProgressBar>

#include <fstream>
#include <sstream>

namespace kw::app::test {
namespace {

// The request has no error and no completedAt, so it counts as in progress until a test sets those
// fields.
GameDownloadRequest requestFor(const std::string& id, const std::string& sourceID, const std::string& title,
                               const std::string& sourceName = "Steam") {
    GameDownloadRequest request;
    request.id = id;
    request.sourceID = sourceID;
    request.title = title;
    request.sourceName = sourceName;
    request.createdAt = 100;
    return request;
}

// The byte counts stay unset by default, which is a different case from a reported 0.
LibraryInstallObservation downloading(const std::string& sourceID, const std::string& title,
                                      std::optional<int64_t> done = {}, std::optional<int64_t> total = {}) {
    LibraryInstallObservation observation = observed(sourceID, title, false, true);
    observation.downloadedBytes = done;
    observation.totalBytes = total;
    return observation;
}

UnifiedGame gameOf(const std::string& id, std::vector<LibraryOffer> offers) {
    // Braces evaluate their items left to right, so the title is copied out of the first offer
    // before the offers are moved away. With no offers the id serves as title.
    return UnifiedGame{id, offers.empty() ? id : offers.front().title, std::move(offers)};
}

constexpr char idOne[] = "11111111-1111-4111-8111-111111111111";
constexpr char idTwo[] = "22222222-2222-4222-8222-222222222222";
constexpr char idThree[] = "33333333-3333-4333-8333-333333333333";

class LibraryDownloadsViewTest : public LibraryPaneFixture {
protected:
    // Builds the view at the first call and returns the same one afterwards, so later model
    // changes test how a living view updates.
    LibraryDownloadsView& view() {
        if (!view_) {
            // The callback stands in for navigation: it records the game id that an open button
            // passes.
            view_ = std::make_unique<LibraryDownloadsView>(library(), [this](const std::string& id) { opened.push_back(id); });
            view_->setArtSources(artSources());
            view_->setEnvironment(*state, launchers());
            view_->resize(760, 600);
        }
        return *view_;
    }
    void haveRequests(std::vector<GameDownloadRequest> requests) {
        // Replaces the whole list rather than adding to it.
        library().editRequests([&](std::vector<GameDownloadRequest>& list) { list = std::move(requests); });
        drain();
    }
    // A scan whose Steam library reports `observations`.
    void haveSteam(std::vector<LibraryInstallObservation> observations) {
        // The observations must be in place before the refresh reads them. They stay for later
        // scans, so an empty list is how a test ends the downloads.
        scans->steam.observations = std::move(observations);
        refreshed();
    }
    // Gives the first row with exactly this title, markup included, or null.
    LibraryDownloadsView::Row* rowTitled(const QString& title) {
        for (auto* row : view().rows()) {
            if (row->title() == title) return row;
        }
        return nullptr;
    }
    std::vector<std::string> opened;
    // Declared after opened and in the derived class, so the view is destroyed before the list its
    // callback writes to and before the base fixture's models.
    std::unique_ptr<LibraryDownloadsView> view_;
};

// The rows' facts, from the request and what the launcher reports.
TEST_F(LibraryDownloadsViewTest, StatusLinesAndTheProgressBar) {
    // Carries both an error and a completion time, to show which one decides the status.
    GameDownloadRequest failedAndDone = requestFor(idOne, "steam:1", "One");
    failedAndDone.error = "Steam refused the request.";
    failedAndDone.completedAt = 200;
    GameDownloadRequest done = requestFor(idOne, "steam:2", "Two");
    done.completedAt = 200;
    struct Case {
        const char* name;
        GameDownloadRequest request;
        std::vector<LibraryInstallObservation> observations;
        std::string status;
        bool failed;
        // Unset means that no fraction is known, as distinct from 0.0.
        std::optional<double> progress;
    };
    // Progress is downloaded over total, held between 0 and 1: 50 of 200 gives 0.25, 300 of 200
    // gives 1.0 and -5 of 200 gives 0.0. A missing or zero total gives no fraction. Status is
    // decided separately, so a completed request reads "Installed" while its download still shows
    // 0.25, and an installed observation alone leaves a request waiting.
    const std::vector<Case> cases{
        {"an error wins over completion", failedAndDone, {}, "Steam refused the request.", true, std::nullopt},
        {"completed", done, {}, "Installed", false, std::nullopt},
        {"completed, the game still downloading", done, {downloading("steam:2", "Two", 50, 200)}, "Installed", false, 0.25},
        {"no observation", requestFor(idOne, "steam:3", "Three"), {}, "Waiting for Steam", false, std::nullopt},
        {"an installed observation", requestFor(idOne, "steam:3", "Three"), {observed("steam:3", "Three")},
         "Waiting for Steam", false, std::nullopt},
        {"downloading", requestFor(idOne, "steam:3", "Three"), {downloading("steam:3", "Three", 50, 200)},
         "Installing in Steam", false, 0.25},
        {"no total", requestFor(idOne, "steam:3", "Three"), {downloading("steam:3", "Three", 50)}, "Installing in Steam",
         false, std::nullopt},
        {"a total of 0", requestFor(idOne, "steam:3", "Three"), {downloading("steam:3", "Three", 0, 0)},
         "Installing in Steam", false, std::nullopt},
        {"more than the total", requestFor(idOne, "steam:3", "Three"), {downloading("steam:3", "Three", 300, 200)},
         "Installing in Steam", false, 1.0},
        {"a negative count", requestFor(idOne, "steam:3", "Three"), {downloading("steam:3", "Three", -5, 200)},
         "Installing in Steam", false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lists = LibraryDownloadLists::make({c.request}, c.observations, {}, {});
        // The completion time alone picks the list, so a request with an error and a completion
        // time is looked up under completed.
        const auto& facts = c.request.completedAt ? lists.completed : lists.active;
        // Stops the test before facts[0] could read an empty list.
        ASSERT_EQ(facts.size(), 1u);
        EXPECT_EQ(facts[0].status, c.status);
        EXPECT_EQ(facts[0].failed, c.failed);
        EXPECT_EQ(facts[0].progress, c.progress);
        // An observation matched to a request must not be listed again as a download of its own.
        EXPECT_TRUE(lists.external.empty());
    }
}

TEST_F(LibraryDownloadsViewTest, ListsInOrderWithTheLauncherStatusFirst) {
    const LauncherEntry gog = launcherRecord("G0000000-0000-4000-8000-000000000002", "My GOG", LauncherKind::gog);
    haveLaunchers({gog});
    EXPECT_EQ(view().outline(), QStringList{"empty"});

    // Busy with nothing listed: the status alone; no entry matches the operation: "Launcher".
    launchers().editOperation([](LauncherOperation& operation) { operation.busy = true; });
    EXPECT_EQ(view().outline(), (QStringList{"launcher:Launcher", "status"}));
    launchers().editOperation([&](LauncherOperation& operation) { operation.operationID = gog.id; });
    EXPECT_EQ(view().outline(), (QStringList{"launcher:My GOG", "status"}));
    // The view has not been shown here, so isVisible would be false; isVisibleTo asks whether the
    // status would appear along with the view.
    EXPECT_TRUE(view().launcherStatus()->isVisibleTo(&view()));

    // An error alone shows the status too, while the list shows again.
    launchers().editOperation([](LauncherOperation& operation) {
        // With busy off and the id cleared, the error is the one thing left that keeps the status
        // up, and its heading falls back to "Launcher".
        operation.busy = false;
        operation.operationID.reset();
        operation.error = "Could not start.";
    });
    GameDownloadRequest completed = requestFor(idTwo, "steam:2", "Two");
    completed.completedAt = 300;
    completed.error = "Steam refused the request.";
    haveRequests({requestFor(idOne, "steam:1", "One"), completed, requestFor(idThree, "steam:3", "Three")});
    // Nine has no request and gets a row of its own, Two belongs to the completed request, and
    // Eight is not downloading, so it gets no row.
    haveSteam({downloading("steam:9", "Nine"), downloading("steam:2", "Two"), observed("steam:8", "Eight")});
    // One and Three keep their order from the request list although Two stood between them. Nine
    // follows the completed rows without a heading of its own.
    EXPECT_EQ(view().outline(), (QStringList{"launcher:Launcher", "status", "heading:In progress", "row:One", "row:Three",
                                             "heading:Completed", "row:Two", "row:Nine"}));
    const auto* failed = rowTitled("Two");
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->statusIsError());
    EXPECT_EQ(failed->status(), QStringLiteral("Steam refused the request."));
}

TEST_F(LibraryDownloadsViewTest, DownloadsFoundOnTheirOwn) {
    const LibraryOffer nine = steamOffer(9, "Nine");
    // Nine is the one download with a known game, which is what gives its row a picture and an
    // open button.
    view().setGames({gameOf("nine", {nine})});
    // The source id other:1 names neither launcher and is expected to read as Epic Games, just as
    // epic:Fern does.
    haveSteam({downloading("steam:9", "Nine", 1'000'000, 4'000'000), downloading("epic:Fern", "Fern"),
               downloading("other:1", "Other")});
    const auto rows = view().rows();
    // The loop below indexes expected by row number, so the counts must agree first.
    ASSERT_EQ(rows.size(), 3u);
    struct Expect {
        const char* title;
        const char* status;
        bool opens;
    };
    const std::vector<Expect> expected{{"Nine", "Installing in Steam", true},
                                       {"Fern", "Installing in Epic Games", false},
                                       {"Other", "Installing in Epic Games", false}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(rows[i]->title(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(rows[i]->status(), QString::fromUtf8(expected[i].status));
        // The options menu removes a request, and these rows have none.
        EXPECT_EQ(rows[i]->optionsButton(), nullptr);
        EXPECT_EQ(rows[i]->openButton() != nullptr, expected[i].opens);
    }
    EXPECT_EQ(rows[0]->bytes(), QString::fromStdString(formattedByteCount(1'000'000) + " / " + formattedByteCount(4'000'000)));
    // The bar counts in thousandths: 1,000,000 of 4,000,000 is 0.25, shown as 250.
    EXPECT_EQ(rows[0]->progressBar()->value(), 250);
    ASSERT_NE(rows[0]->art(), nullptr);
    EXPECT_EQ(rows[1]->art(), nullptr);
    rows[0]->openButton()->click();
    // The callback receives the id of the game, "nine", not the source id "steam:9".
    EXPECT_EQ(opened, std::vector<std::string>{"nine"});
}

// A request for an Epic game of a launcher environment carries the launcher-qualified id; it finds
// that environment's download, which is then not listed a second time.
TEST_F(LibraryDownloadsViewTest, AnEpicRequestFindsItsEnvironmentsDownload) {
    const std::string epicID = epicA;
    const LibraryOffer fern = epicOffer(epicID, "Fern", "Fern");
    // The offer's id has the form launcher:<epicID>:epic:Fern, while the scan below reports plain
    // epic:Fern, so comparing the two strings directly would not match them.
    haveRequests({requestFor(idOne, fern.id, "Fern", "Epic Games")});
    LibraryInstallObservation fernDownload = downloading("epic:Fern", "Fern");
    // Filed under the environment's own id, which supplies the launcher part missing from the
    // observation.
    scans->epic[epicID].observations = {fernDownload};
    refreshed({launcherRecord(epicID, "Epic Games", LauncherKind::epic)});
    view().setGames({gameOf("fern", {fern})});
    EXPECT_EQ(view().outline(), (QStringList{"heading:In progress", "row:Fern"}));
    const auto* row = rowTitled("Fern");
    ASSERT_NE(row, nullptr);
    // "Installing" rather than "Waiting for" shows that the request found the download.
    EXPECT_EQ(row->status(), QStringLiteral("Installing in Epic Games"));
    ASSERT_NE(row->openButton(), nullptr);
    EXPECT_EQ(row->openButton()->text(), QStringLiteral("View game"));
}

TEST_F(LibraryDownloadsViewTest, RemovingARequestSavesTheListAndDropsAnEmptyHeading) {
    // The markup in the title checks that the button's name and tooltip carry it as literal text.
    GameDownloadRequest completed = requestFor(idTwo, "steam:2", "<b>Two</b>");
    completed.completedAt = 300;
    haveRequests({requestFor(idOne, "steam:1", "One"), completed});
    ASSERT_EQ(view().outline(), (QStringList{"heading:In progress", "row:One", "heading:Completed", "row:<b>Two</b>"}));
    auto* row = rowTitled("<b>Two</b>");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->optionsButton(), nullptr);
    EXPECT_EQ(row->optionsButton()->accessibleName(), QStringLiteral("Options for <b>Two</b>"));
    // Qt tooltips detect rich text by themselves, so the text has to pass through plainToolTip.
    EXPECT_EQ(row->optionsButton()->toolTip(), plainToolTip(QStringLiteral("Options for <b>Two</b>")));
    // A refresh keeps the row (and its menu) as it is.
    auto* kept = rowTitled("One");
    haveSteam({});
    // Compares addresses: a rebuilt row with the same title would not do, since its menu would be
    // a new one.
    EXPECT_EQ(rowTitled("One"), kept);

    const QList<QAction*> actions = row->optionsMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Remove from list"));
    actions[0]->trigger();
    // Lets the removal and the save finish before the outline and the file are read.
    settle();
    EXPECT_EQ(view().outline(), (QStringList{"heading:In progress", "row:One"}));
    std::ifstream file(requestFile());
    std::stringstream saved;
    saved << file.rdbuf();
    // Finding the remaining id proves that the file was written; without this, a missing or empty
    // file would pass the next check.
    EXPECT_NE(saved.str().find(idOne), std::string::npos);
    EXPECT_EQ(saved.str().find(idTwo), std::string::npos);
}

TEST_F(LibraryDownloadsViewTest, TextsFromLaunchersShowAsPlainText) {
    GameDownloadRequest failed = requestFor(idOne, "steam:1", "<img src=/dev/zero>");
    failed.error = "<b>refused</b>";
    haveRequests({failed});
    view().show();
    settle();
    // Covers every label in the view, because Qt's default format would guess from the text and
    // render such titles as markup.
    for (const QLabel* label : view().findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Collects visible labels, hence the show above; both strings must come back with their tags
    // intact.
    const QStringList texts = shownTexts(view());
    EXPECT_TRUE(texts.contains(QStringLiteral("<img src=/dev/zero>")));
    EXPECT_TRUE(texts.contains(QStringLiteral("<b>refused</b>")));
}

}  // namespace
}  // namespace kw::app::test
