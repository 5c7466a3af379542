/*
 * Checks the library's download history, its refreshes, and how offers are installed and played.
 * The first test takes the request file's encoding alone; the others drive a model through the
 * fixture, scripting scans and then stepping or draining the executors. Requests enter the history
 * through an install or a direct edit, and a later refresh marks them completed from what the
 * scans saw. Several tests read the file back as well, since the list in memory alone would not
 * show that it was saved.
 */
#include "App/UnifiedLibraryModel/UnifiedLibraryFixture.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kw::app::test {
namespace {

// Upper case on purpose: the lower-case id in the file test must come back equal to this.
constexpr char requestID[] = "5D1B3C1E-2F4A-4B7E-9C11-6A7F000000AA";

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // a model reads it.
    std::ofstream(file, std::ios::binary) << text;
}
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pending means that neither the completion time nor the error, the last two values, is set.
GameDownloadRequest pending(const std::string& id, const std::string& sourceID) {
    return GameDownloadRequest{id, sourceID, "Title", "Steam", 100.0, std::nullopt, std::nullopt};
}

// The request file is usable only as a whole; keys come in any order, unknown ones are ignored.
TEST(GameDownloadRequestFile, ReadsOnlyAWholeValidFile) {
    struct Case {
        const char* name;
        std::string text;
        // No value means the whole text must be refused, which differs from 0, a valid file with
        // no requests.
        std::optional<size_t> count;
    };
    // Left without its closing brace so that cases can append further keys before closing it; the
    // truncated case uses it just as it is.
    const std::string good = std::string(R"({"title":"T","sourceName":"Steam","createdAt":1.5,"id":")") + requestID +
                             R"(","sourceID":"steam:1")";
    const std::vector<Case> cases{
        {"empty array", "[]", 0},
        {"one element, keys in another order", "[" + good + "}]", 1},
        {"a key this version does not know", "[" + good + R"(,"priority":3})" + "]", 1},
        {"completed and failed", "[" + good + R"(,"completedAt":700000000.25,"error":"No."})" + "]", 1},
        {"lower-case id", "[" + std::string(R"({"title":"T","sourceName":"S","createdAt":1,"sourceID":"s","id":"5d1b3c1e-2f4a-4b7e-9c11-6a7f000000aa"})") + "]", 1},
        {"one element without createdAt", "[" + good + "}," + R"({"id":"5D1B3C1E-2F4A-4B7E-9C11-6A7F000000AB","sourceID":"s","title":"T","sourceName":"S"})" + "]", std::nullopt},
        {"createdAt as text", "[" + std::string(R"({"title":"T","sourceName":"S","createdAt":"1","sourceID":"s","id":")") + requestID + "\"}]", std::nullopt},
        {"an id that is no UUID", R"([{"title":"T","sourceName":"S","createdAt":1,"sourceID":"s","id":"abc"}])", std::nullopt},
        {"error of the wrong type", "[" + good + R"(,"error":5})" + "]", std::nullopt},
        {"an object, not an array", "{}", std::nullopt},
        {"truncated", "[" + good, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One bad element refuses the entire array: in the case without `createdAt`, the valid
        // first element is not returned either.
        const auto decoded = decodeGameDownloadRequests(c.text);
        ASSERT_EQ(decoded.has_value(), c.count.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->size(), *c.count);
        }
    }
    // Index 4 is the lower-case id case, so adding or moving cases above it means changing this
    // number. Ids are brought to upper case on reading.
    const auto lower = decodeGameDownloadRequests(cases[4].text);
    EXPECT_EQ(lower->front().id, requestID);

    // What is written reads back the same, without the keys of unset values.
    std::vector<GameDownloadRequest> list{pending(requestID, "steam:1")};
    list.push_back(GameDownloadRequest{"5D1B3C1E-2F4A-4B7E-9C11-6A7F000000AB", "epic:Fir", "Fir & \"Co\"", "Epic Games",
                                       7.25, 9.5, "No."});
    const std::string bytes = encodeGameDownloadRequests(list);
    // The first and last places where the key occurs are the same, so it is written for the second
    // request only. Were it missing altogether this would hold too, but then the comparison below
    // would fail on the 9.5.
    EXPECT_EQ(bytes.find("completedAt"), bytes.rfind("completedAt"));
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(decodeGameDownloadRequests(bytes), list);
}

class UnifiedLibraryModelTest : public UnifiedLibraryFixture {};

TEST_F(UnifiedLibraryModelTest, HistoryLoadsOnTheWorkerAndAnUnusableFileGivesNone) {
    writeText(requestFile(), "[" + encodeGameDownloadRequests({pending(requestID, "steam:1")}).substr(1));
    EXPECT_EQ(library().requests().requests.size(), 1u);
    // Drops the model so that the next call to `library()` builds another one, which reads the
    // file written below.
    library_.reset();

    writeText(requestFile(), R"([{"id":"x"}])");
    EXPECT_TRUE(library().requests().requests.empty());
    // An unreadable history is not reported to the user; the list just starts empty.
    EXPECT_FALSE(library().requests().error);
    // The damaged file is left as it is until the next save replaces it.
    EXPECT_EQ(readText(requestFile()), R"([{"id":"x"}])");
}

// A refresh that finishes after a newer one started publishes nothing, and neither does a cancelled one.
TEST_F(UnifiedLibraryModelTest, OnlyTheNewestUncancelledRefreshApplies) {
    // Builds the model first, so the drain that belongs to its creation is over before the
    // refreshes are stepped by hand.
    library();
    scans->steam.observations = {observed("steam:1", "Old")};
    int doneCount = 0;
    library().refresh({}, [&] { ++doneCount; });
    // The first scan is under way on the worker; a second refresh starts before it is applied.
    worker.runReady();
    // The first scan has already taken its copy with "Old", so only the second refresh can see
    // this.
    scans->steam.observations = {observed("steam:2", "New")};
    library().refresh({}, [&] { ++doneCount; });
    gui.runReady();  // the first answer arrives: overtaken
    EXPECT_FALSE(library().scan().loaded);
    drain();
    // The overtaken refresh calls its completion too, so a caller waiting for it is not left
    // hanging.
    EXPECT_EQ(doneCount, 2);
    ASSERT_EQ(library().scan().observations.size(), 1u);
    EXPECT_EQ(library().scan().observations[0].sourceID, "steam:2");

    UnifiedLibraryFixture::library_.reset();
    auto cancelled = library().refresh({});
    // Cancelled before either executor has run anything for this refresh.
    cancelled->cancel();
    drain();
    EXPECT_FALSE(library().scan().loaded);
    // The count starts over with the new model, and a refresh counts from its start, even if it is
    // cancelled.
    EXPECT_EQ(library().refreshGeneration(), 1);
}

// Incomplete scans keep what the earlier scan saw and complete nothing that depends on them;
// only Epic environments are scanned.
TEST_F(UnifiedLibraryModelTest, IncompleteScansKeepEarlierObservationsAndCompleteNothing) {
    // The second entry has an id that is just as valid; its kind alone keeps it from being
    // scanned.
    const std::vector<LauncherEntry> entries{LauncherEntry(epicA, "Epic", LauncherKind::epic),
                                             LauncherEntry(epicB, "GOG", LauncherKind::gog)};
    scans->steam.observations = {observed("steam:1", "One", false, true), observed("steam:2", "Two")};
    scans->epic[epicA].observations = {observed("epic:Fir", "Fir", false, true), observed("epic:Oak", "Oak")};
    scans->metadata = {catalogue("Fir", "Fir")};
    scans->account = "Gabe";
    refreshed(entries);
    EXPECT_EQ(scans->scanned, std::vector<std::string>{epicA});
    EXPECT_EQ(library().scan().steamAccount, "Gabe");

    // Both games finish, but each scan now misses one earlier game and reports an issue.
    library().editRequests([&](auto& list) {
        // The second request names its environment, while the scan reports plain "epic:Fir"; the
        // two are matched through the launcher whose scan saw the game.
        list = {pending("5D1B3C1E-2F4A-4B7E-9C11-6A7F00000001", "steam:1"),
                pending("5D1B3C1E-2F4A-4B7E-9C11-6A7F00000002", std::string("launcher:") + epicA + ":epic:Fir")};
    });
    scans->steam = {{observed("steam:1", "One")}, {"Could not read a library folder."}};
    scans->epic[epicA] = {{observed("epic:Fir", "Fir")}, {"Could not read the Epic Games installation library."}};
    refreshed(entries);
    const auto& scan = library().scan();
    std::vector<std::string> sources;
    for (const auto& observation : scan.observations) sources.push_back(observation.sourceID);
    // steam:2 and epic:Oak are missing from the second scans and are kept from the first, each
    // after what its own source has just reported.
    EXPECT_EQ(sources, (std::vector<std::string>{"steam:1", "steam:2", "epic:Fir", "epic:Oak"}));
    EXPECT_EQ(scan.observationIssues.at(epicA).size(), 1u);
    EXPECT_EQ(scan.steamObservationIssues.size(), 1u);
    // Both games are now seen as installed, so only the issues in their scans hold the requests
    // back.
    for (const auto& request : library().requests().requests) EXPECT_TRUE(request.isPending()) << request.sourceID;

    // Complete scans again: both requests complete, and the history is saved once.
    scans->steam = {{observed("steam:1", "One")}, {}};
    scans->epic[epicA] = {{observed("epic:Fir", "Fir")}, {}};
    refreshed(entries);
    EXPECT_TRUE(library().scan().observationIssues.empty());
    for (const auto& request : library().requests().requests) EXPECT_TRUE(request.completedAt) << request.sourceID;
    const auto stored = decodeGameDownloadRequests(readText(requestFile()));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->at(0).completedAt && stored->at(1).completedAt);
}

// Each case puts one request in the history and one observation in a scan, then checks whether a
// single refresh completes the request.
TEST_F(UnifiedLibraryModelTest, CompletionRules) {
    struct Case {
        const char* name;
        GameDownloadRequest request;
        LibraryInstallObservation seen;
        bool completes;
    };
    const std::string id = "5D1B3C1E-2F4A-4B7E-9C11-6A7F00000009";
    GameDownloadRequest failed = pending(id, "steam:3");
    failed.error = "Open Steam and finish signing in, then try again.";
    const std::vector<Case> cases{
        {"installed", pending(id, "steam:3"), observed("steam:3", "Three"), true},
        {"installed but still downloading", pending(id, "steam:3"), observed("steam:3", "Three", true, true), false},
        {"a failed request never completes", failed, observed("steam:3", "Three"), false},
        {"a bare Epic id seen once", pending(id, "epic:Fir"), observed("epic:Fir", "Fir"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the model and its file have to go, or the next model would load the request that
        // the previous case saved.
        library_.reset();
        std::filesystem::remove(requestFile());
        library().editRequests([&](auto& list) { list = {c.request}; });
        // The scripts survive the model's reset, so they are emptied here; otherwise a game from
        // an earlier case would still be seen.
        scans->steam = {};
        scans->epic.clear();
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        if (c.seen.sourceID.rfind("steam:", 0) == 0) {
            scans->steam.observations = {c.seen};
        } else {
            scans->epic[epicA].observations = {c.seen};
        }
        refreshed({LauncherEntry(epicA, "Epic", LauncherKind::epic)});
        EXPECT_EQ(library().requests().requests.at(0).completedAt.has_value(), c.completes);
    }
}

TEST_F(UnifiedLibraryModelTest, ASaveThatFailsSaysSoAndKeepsTheList) {
    // The model loads its history while the path is still free, so the error checked below can
    // come only from the save.
    library();
    // A file where the folder must be.
    writeText(root / "LibraryTest", "not a folder");
    library().editRequests([](auto& list) { list.push_back(pending(requestID, "steam:1")); });
    drain();
    const auto& error = library().requests().error;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("Could not save download history: ", 0), 0u) << *error;
    // The message must go on after the fixed prefix, so that the user is told the reason as well.
    EXPECT_GT(error->size(), std::string("Could not save download history: ").size());
    EXPECT_EQ(library().requests().requests.size(), 1u);
}

// --- Install and play ---------------------------------------------------------------------------

LibraryOffer steamOffer(int64_t appID) {
    LibraryOffer offer;
    offer.id = "steam:" + std::to_string(appID);
    offer.kind = LauncherKind::steam;
    offer.title = "Game " + std::to_string(appID);
    offer.steamID = appID;
    return offer;
}
// The id has the same form as the source id stored in the request, for example
// "launcher:A0...:epic:Fir".
LibraryOffer epicOffer(const std::string& launcherID, const std::string& appID) {
    LibraryOffer offer;
    offer.id = "launcher:" + launcherID + ":epic:" + appID;
    offer.kind = LauncherKind::epic;
    offer.title = appID;
    offer.launcherID = launcherID;
    offer.epic = catalogue(appID, appID);
    return offer;
}

class UnifiedLibraryInstallTest : public UnifiedLibraryFixture {
protected:
    void SetUp() override {
        // Set before `make()`, so the application state finds a running, signed-in Steam client
        // when it is built.
        launch->clientRunning = true;
        launch->loggedIn = true;
        make();
        drain();
        // Needed by `sources()`, which reads `library_` directly because a const method cannot
        // build the model.
        library();
    }
    std::vector<std::string> sources() const {
        std::vector<std::string> list;
        for (const auto& request : library_->requests().requests) {
            // Completion is looked at first, so a request with both a completion time and an error
            // reads as completed.
            list.push_back(request.sourceID + (request.completedAt ? " completed" : request.error ? " failed: " + *request.error : " pending"));
        }
        return list;
    }
};

TEST_F(UnifiedLibraryInstallTest, HandOversRecordTheirOutcome) {
    ASSERT_TRUE(state->steam().isSteamRunning);
    // Steam: handed over, pending, no error; the address reached the Steam client.
    library().install(steamOffer(70), *state, launchers());
    // Set by the call itself, before any executor runs; this is what makes the second install a
    // no-op.
    EXPECT_TRUE(library().requests().dispatching);
    // A second install while the first is handed over is ignored.
    library().install(steamOffer(71), *state, launchers());
    drain();
    EXPECT_EQ(launch->installAddresses, std::vector<std::string>{"steam://install/70"});
    EXPECT_FALSE(library().requests().dispatching);
    EXPECT_EQ(sources(), std::vector<std::string>{"steam:70 pending"});
    EXPECT_EQ(library().requests().requests[0].sourceName, "Steam");

    // A launcher game has no way to be installed from here.
    LibraryOffer local;
    local.id = "local:X:Y";
    local.kind = LauncherKind::battlenet;
    local.title = "Overwatch";
    local.launcherID = epicA;
    library().install(local, *state, launchers());
    drain();
    EXPECT_EQ(library().requests().error, "Install this launcher first, then try again.");
    // New requests go to the front, so index 0 is now this one and steam:70 has moved to index 1.
    // The source name follows the offer's kind.
    EXPECT_EQ(library().requests().requests[0].sourceName, "Battle.net");

    // The Steam client refuses: the request fails with its sentence. Installing again replaces it.
    state->setRemovingLauncher(true);
    library().install(steamOffer(72), *state, launchers());
    drain();
    EXPECT_EQ(library().requests().error, "Finish uninstalling the launcher first.");
    state->setRemovingLauncher(false);
    // The last element is the oldest request, which is why `back()` is steam:70 here.
    library().editRequests([](auto& list) { list.back().completedAt = 5.0; });  // steam:70 completed
    library().install(steamOffer(72), *state, launchers());
    library().install(steamOffer(70), *state, launchers());  // ignored: dispatching
    drain();
    library().install(steamOffer(70), *state, launchers());
    drain();
    // Installing again replaced the failed steam:72, which is listed once. The completed steam:70
    // stayed as history, so its new request stands beside it and the list has four entries.
    EXPECT_EQ(sources(), (std::vector<std::string>{"steam:70 pending", "steam:72 pending",
                                                   "local:X:Y failed: Install this launcher first, then try again.",
                                                   "steam:70 completed"}));
    // The refusal shown earlier does not outlast the later successful hand-overs.
    EXPECT_FALSE(library().requests().error);
    const auto stored = decodeGameDownloadRequests(readText(requestFile()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 4u);
}

TEST_F(UnifiedLibraryInstallTest, EpicGoesThroughTheRunnerAndIsLeftAloneWhileALauncherStops) {
    // While a launcher is being stopped the runner would refuse silently: the offer is ignored.
    launchers().editOperation([](LauncherOperation& operation) { operation.stoppingIDs.insert(epicB); });
    library().install(epicOffer(epicA, "Fir"), *state, launchers());
    drain();
    EXPECT_TRUE(library().requests().requests.empty());
    EXPECT_FALSE(library().requests().dispatching);
    // A Steam offer does not go through the runner and is still handed over.
    library().install(steamOffer(80), *state, launchers());
    drain();
    EXPECT_EQ(sources(), std::vector<std::string>{"steam:80 pending"});
    launchers().editOperation([](LauncherOperation& operation) { operation.stoppingIDs.clear(); });

    // While busy, nothing at all.
    launchers().editOperation([](LauncherOperation& operation) { operation.busy = true; });
    // Steam offers are refused here too, unlike during a stop, where only the Epic offer was
    // ignored.
    library().install(steamOffer(81), *state, launchers());
    EXPECT_EQ(sources().size(), 1u);
    launchers().editOperation([](LauncherOperation& operation) { operation.busy = false; });

    library().install(epicOffer(epicA, "Fir"), *state, launchers());
    // The launcher model is taken at once, before the worker runs, so no other launcher operation
    // can slip in between.
    EXPECT_TRUE(launchers().operation().busy);
    EXPECT_EQ(launchers().operation().operationID, epicA);
    drain();
    EXPECT_EQ(scans->epicRequests, std::vector<std::string>{std::string(epicA) + "|ns-Fir|cat-Fir|Fir"});
    EXPECT_EQ(sources().front(), std::string("launcher:") + epicA + ":epic:Fir pending");
    EXPECT_FALSE(library().requests().dispatching);

    // Thrown only after the request has been recorded and progress reported. The same sentence
    // must then reach the request, the library's error and the launcher operation.
    scans->epicFailure = "Choose the Epic Games environment.";
    library().install(epicOffer(epicA, "Fir"), *state, launchers());
    drain();
    EXPECT_EQ(sources().front(), std::string("launcher:") + epicA + ":epic:Fir failed: Choose the Epic Games environment.");
    EXPECT_EQ(library().requests().error, "Choose the Epic Games environment.");
    EXPECT_EQ(launchers().operation().error, "Choose the Epic Games environment.");
}

TEST_F(UnifiedLibraryInstallTest, PlayGoesToItsLauncher) {
    const std::string gameID = "D0000000-0000-4000-8000-00000000000D";
    launchers().editLibraryForTesting([&](LauncherLibrary& library) {
        library.entries = {LauncherEntry(epicA, "Epic", LauncherKind::epic)};
        // The launcher must be listed and marked as installed, and have the game among its
        // installed games, for the two Epic plays below to find it.
        library.installedIDs = {epicA};
        library.installedGames[epicA] = {LauncherGame{gameID, "Fir", "Games/Fir.exe"}};
    });
    struct Case {
        const char* name;
        LibraryOffer offer;
        std::vector<std::string> played;
        std::optional<std::string> error;
    };
    LibraryOffer byGame = epicOffer(epicA, "Fir");
    byGame.gameID = gameID;
    // Without a game id, the game is found by comparing the observed executable with the launcher
    // game's own path, "Games/Fir.exe" in both.
    LibraryOffer byExecutable = epicOffer(epicA, "Fir");
    byExecutable.observation = observed("epic:Fir", "Fir", true, false, std::string("Games/Fir.exe"));
    // Carries a launcher and a game that do exist, so choosing the route by launcher instead of by
    // kind would show up in `played`.
    LibraryOffer steamWithLauncher = steamOffer(90);
    steamWithLauncher.launcherID = epicA;
    steamWithLauncher.gameID = gameID;
    const std::vector<Case> cases{
        {"Steam always goes to the application state", steamWithLauncher, {}, std::nullopt},
        {"the launcher game named by the offer", byGame, {std::string(epicA) + "/" + gameID}, std::nullopt},
        {"the game with the install's executable", byExecutable, {std::string(epicA) + "/" + gameID}, std::nullopt},
        {"a removed launcher: nothing, no message", epicOffer("B0000000-0000-4000-8000-00000000000B", "Fir"), {}, std::nullopt},
        {"an account game not installed", epicOffer(epicA, "Oak"), {},
         "This game is no longer available in the selected launcher. Refresh the library and try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded plays and the error outlive a case, so both are cleared before the next
        // one.
        played.clear();
        library().setError(std::nullopt);
        // Nothing is drained afterwards: the launcher plays and the error are expected as soon as
        // the call returns.
        library().play(c.offer, *state, launchers());
        EXPECT_EQ(played, c.played);
        EXPECT_EQ(library().requests().error, c.error);
    }
    // The default of 90 also accepts a launch that is no longer recorded; an app id other than the
    // Steam offer's fails.
    EXPECT_EQ(state->launch().launchingAppID.value_or(90), 90);
}

}  // namespace
}  // namespace kw::app::test
