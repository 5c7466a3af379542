/*
 * Runs the downloader against a local HTTPS server and checks what lands on disk, what is reported
 * and which error comes out. The fixture's tests share one server for the whole suite, so they
 * keep to their own route paths, and where a path is requested more than once they compare
 * differences in hit counts. Folder and progress log belong to a single test. Calls mostly go
 * through a helper that passes the server's own transport settings, and a second helper turns an
 * expected throw into a value. The POST test starts its own server, because it compares the
 * complete list of requests received.
 */
#include "Foundation/Downloader.hpp"
#include "Foundation/FileError.hpp"

#include "Support/HttpsServer.hpp"
#include "Support/TempDir.hpp"
#include "Support/Watchdog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using kw::DownloadError;
using kw::test::HttpsServer;
using kw::test::slurp;
using kw::test::TempDir;

namespace {

// A shared server: a fresh certificate per test would cost more than the tests themselves.
class DownloaderNetTest : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the fixture and TearDownTestSuite once
    // after the last, so routes and hit counts live on from one test to the next.
    static void SetUpTestSuite() { server_ = new HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    HttpsServer& server() { return *server_; }

    // Downloads with the server's trust and a progress log.
    fs::path fetch(const std::string& path, const fs::path& destination, bool reuse = false,
                   const kw::Downloader::Validator& validator = {}) {
        // Progress lines are appended to the member, so a test that fetches twice sees both runs'
        // lines unless it clears the log in between.
        return kw::Downloader::fetch(server().url(path), destination, reuse, validator,
                                     [this](const std::string& line) { progress.push_back(line); },
                                     server().transport());
    }

    // Everything in the folder, so that a test can see a leftover temporary file.
    static std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // Directory iteration has no specified order, so the names are sorted before tests compare
        // them with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the call and returns the DownloadError it throws, so that a test can look at its kind,
    // status and text. An exception of another type passes through, and a call that returns
    // normally ends in the runtime_error below; both make the test fail.
    template <typename Call>
    static DownloadError downloadError(Call call) {
        try {
            call();
        } catch (const DownloadError& error) {
            return error;
        }
        throw std::runtime_error("no DownloadError was thrown");
    }

    // GoogleTest builds a new fixture object for each test, so a listing of this folder shows just
    // what the running test left there.
    TempDir dir{"downloader"};
    std::vector<std::string> progress;
    static HttpsServer* server_;
};

HttpsServer* DownloaderNetTest::server_ = nullptr;

// A validator refuses a file by throwing and accepts it by returning, so this one turns down
// whatever it is given.
void rejectEverything(const fs::path& file) { throw DownloadError::invalidContent(file.filename().string(), "rejected"); }

TEST_F(DownloaderNetTest, DownloadsIntoNewFoldersAndReportsEachStep) {
    server().serve("/files/tool.exe", "fresh bytes");
    // Neither a nor b exists yet, so the fetch has to create both levels before it can store the
    // file.
    const fs::path destination = dir / "a/b/tool.exe";

    EXPECT_EQ(fetch("/files/tool.exe", destination), destination);

    EXPECT_EQ(slurp(destination), "fresh bytes");
    EXPECT_EQ(progress, (std::vector<std::string>{"Downloading " + server().url("/files/tool.exe") + " ...",
                                                  "Saved tool.exe"}));
    // The finished name is the sole entry, which shows that the file used while downloading is
    // gone after success as well.
    EXPECT_EQ(entries(dir / "a/b"), std::vector<std::string>{"tool.exe"});
}

TEST_F(DownloaderNetTest, ReusesACachedFileWithoutTouchingTheNetwork) {
    server().serve("/cache/ok.bin", "server copy");
    // The cached bytes differ from the served ones, so the contents alone tell which source was
    // used.
    const fs::path destination = dir.write("ok.bin", "cached copy");
    bool validated = false;

    // For a cached file the validator is handed the destination path itself, which the comparison
    // in the lambda checks.
    fetch("/cache/ok.bin", destination, true, [&](const fs::path& file) { validated = file == destination; });

    EXPECT_TRUE(validated);
    EXPECT_EQ(slurp(destination), "cached copy");
    EXPECT_EQ(progress, std::vector<std::string>{"Using cached ok.bin"});
    EXPECT_EQ(server().hits("/cache/ok.bin"), 0);

    // Without a validator an existing file is used as it is; without reuse it is replaced.
    progress.clear();
    fetch("/cache/ok.bin", destination, true);
    EXPECT_EQ(progress, std::vector<std::string>{"Using cached ok.bin"});
    // The file is still there from the calls before, but with reuse off it is fetched again and
    // its contents become the server's.
    fetch("/cache/ok.bin", destination, false);
    EXPECT_EQ(slurp(destination), "server copy");
}

TEST_F(DownloaderNetTest, DiscardsAnInvalidCachedFileAndDownloadsAgain) {
    server().serve("/cache/bad.bin", "good");
    const fs::path destination = dir.write("bad.bin", "bad");
    // Judges by content, so one validator serves both stages: it throws for the cached "bad",
    // which starts the download, and accepts the "good" that arrives.
    const auto acceptGood = [](const fs::path& file) {
        if (slurp(file) != "good") throw DownloadError::invalidContent(file.filename().string(), "not good");
    };

    fetch("/cache/bad.bin", destination, true, acceptGood);

    EXPECT_EQ(slurp(destination), "good");
    // The three lines are the discard, the download and the save. The middle one holds the
    // server's URL and is left uncompared.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0], "Discarded invalid cached bad.bin; downloading again");
    EXPECT_EQ(progress[2], "Saved bad.bin");
    EXPECT_EQ(server().hits("/cache/bad.bin"), 1);
}

// Whatever goes wrong, the destination keeps what it held and no temporary file is left.
TEST_F(DownloaderNetTest, FailuresKeepTheOldFileAndLeaveNoTemporaryFile) {
    HttpsServer::Response shortBody;
    shortBody.body = std::string(600, 'x');
    // The server promises 1000 bytes and delivers 600. Both numbers return in the expected
    // sentence, so the error has to carry the received and the announced size.
    shortBody.announcedLength = 1000;
    server().route("/fail/short.bin", shortBody);
    server().serve("/fail/missing.bin", "not here", 404);
    server().serve("/fail/content.bin", "unacceptable");
    server().redirect("/fail/downgrade.bin", "http://127.0.0.1:" + std::to_string(server().port()) + "/x");

    struct Case {
        std::string path;
        kw::Downloader::Validator validator;
        DownloadError::Kind kind;
        // Left empty where only the kind of error is checked; the loop then skips the comparison
        // of the text.
        std::string description;
    };
    const std::vector<Case> cases{
        {"/fail/short.bin", {}, DownloadError::Kind::truncated,
         "Download of short.bin was incomplete (600 of 1000 bytes) \u2014 check your connection and retry"},
        {"/fail/missing.bin", {}, DownloadError::Kind::badResponse, "Download of missing.bin failed with HTTP 404"},
        {"/fail/content.bin", rejectEverything, DownloadError::Kind::invalidContent, ""},
        {"/fail/downgrade.bin", {}, DownloadError::Kind::network, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Written again for each case, so a case that damaged the file could not spoil the
        // starting point of the next.
        const fs::path destination = dir.write("keep.bin", "old contents");
        const DownloadError error = downloadError([&] { fetch(c.path, destination, false, c.validator); });
        EXPECT_EQ(error.kind(), c.kind);
        if (!c.description.empty()) {
            EXPECT_EQ(error.description(), c.description);
        }
        EXPECT_EQ(slurp(destination), "old contents");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"keep.bin"});
    }
}

TEST_F(DownloaderNetTest, RefusesStatusesOutsideTheSuccessRange) {
    // 304 is the row to notice: it lies in the redirect range, yet it brings no file, so it has to
    // be refused with its status just like 404 and 500.
    for (const int status : {304, 404, 500}) {
        SCOPED_TRACE(status);
        const std::string path = "/status/" + std::to_string(status) + ".bin";
        server().serve(path, "", status);
        const DownloadError error = downloadError([&] { fetch(path, dir / "out.bin"); });
        EXPECT_EQ(error.kind(), DownloadError::Kind::badResponse);
        EXPECT_EQ(error.status(), status);
        EXPECT_EQ(error.description(),
                  "Download of " + std::to_string(status) + ".bin failed with HTTP " + std::to_string(status));
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
}

TEST_F(DownloaderNetTest, FollowsHttpsRedirectsButNeverPlainHttp) {
    server().serve("/redirect/target.bin", "moved here");
    server().redirect("/redirect/start.bin", server().url("/redirect/target.bin"));
    fetch("/redirect/start.bin", dir / "start.bin");
    EXPECT_EQ(slurp(dir / "start.bin"), "moved here");

    // The same server spoken to over http: refused before any request is made.
    const std::string plain = "http://127.0.0.1:" + std::to_string(server().port()) + "/redirect/target.bin";
    // The redirected fetch above has already hit this path, so the check compares with the count
    // taken here instead of with zero.
    const int hitsBefore = server().hits("/redirect/target.bin");
    const DownloadError error = downloadError(
        [&] { kw::Downloader::fetch(plain, dir / "plain.bin", false, {}, {}, server().transport()); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::network);
    // A result of 0 from rfind with start position 0 means the text begins with this prefix. What
    // follows the prefix is not pinned down.
    EXPECT_EQ(error.description().rfind("Download of target.bin failed: ", 0), 0u) << error.description();
    EXPECT_EQ(server().hits("/redirect/target.bin"), hitsBefore);
    // The fetch into memory has to turn down plain http too, not just the one that writes a file.
    EXPECT_THROW(kw::Downloader::fetchData(plain, server().transport()), DownloadError);
}

// The staged file is the downloader's own: a refusal of it names the destination, in the file's
// name and wherever the checking tool's text gave its path. A refused redirect is told in the
// caller's sentence when it gives one.
TEST_F(DownloaderNetTest, RefusalsNameTheDestinationAndTheCallersSentence) {
    server().serve("/named/setup.exe", "unacceptable");
    // Puts both the name and the full path of the file it was given into the error. The sentences
    // expected below hold the destination in both places, so the downloader has to replace the two
    // before the error reaches the caller.
    const auto rejectNamingThePath = [](const fs::path& file) {
        throw DownloadError::invalidContent(file.filename().string(), "tool said: " + file.string() + " is unsigned");
    };
    const fs::path destination = dir / "vendor-installer.exe";
    // Two overloads of fetch take the validator, one with a reuse flag and one with a
    // DownloadControl. Running both through the same checks keeps their error texts alike.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"fetch", [&] { fetch("/named/setup.exe", destination, false, rejectNamingThePath); }},
        {"fetch with control",
         [&] {
             kw::Downloader::fetch(server().url("/named/setup.exe"), destination, rejectNamingThePath,
                                   kw::DownloadControl{}, server().transport());
         }},
    };
    for (const auto& [name, call] : calls) {
        const DownloadError error = downloadError(call);
        EXPECT_EQ(error.file(), "vendor-installer.exe") << name;
        EXPECT_EQ(error.description(), "vendor-installer.exe is not a valid Windows installer: tool said: " +
                                           destination.string() + " is unsigned")
            << name;
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});

    server().redirect("/named/downgrade.exe",
                      "http://127.0.0.1:" + std::to_string(server().port()) + "/named/setup.exe");
    const DownloadError refused = downloadError([&] {
        kw::Downloader::fetch(server().url("/named/downgrade.exe"), destination, true, {}, {}, server().transport(),
                              "Sent away from https.");
    });
    EXPECT_EQ(refused.kind(), DownloadError::Kind::network);
    // A failed transfer is named after the last part of the URL, downgrade.exe, whereas the
    // refused content above was named after the destination, vendor-installer.exe.
    EXPECT_EQ(refused.description(), "Download of downgrade.exe failed: Sent away from https.");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
}

TEST_F(DownloaderNetTest, AStalledTransferFailsAfterTheLowSpeedTimeout) {
    HttpsServer::Response stalled;
    stalled.body = "first bytes";
    // The connection stays open after the first bytes, so no end of data and no closed connection
    // ends the transfer; the client's own limit on slow transfers has to.
    stalled.stallAfterBody = true;
    server().route("/slow/stall.bin", stalled);
    const fs::path destination = dir.write("stall.bin", "old contents");

    const auto start = std::chrono::steady_clock::now();
    const DownloadError error = downloadError([&] { fetch("/slow/stall.bin", destination); });
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(error.kind(), DownloadError::Kind::network);
    EXPECT_LT(elapsed, std::chrono::seconds(20)); // a guard against hanging, not a speed target
    EXPECT_EQ(slurp(destination), "old contents");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"stall.bin"});
}

// The streamed request that the component delivery client uses: what it was asked to refuse
// never reaches the caller as success, and every way of ending is told apart.
TEST_F(DownloaderNetTest, StreamedRequestsEndAsTheyWereAsked) {
    using Outcome = kw::Downloader::StreamResult::Outcome;
    server().serve("/stream/target.bin", "moved here");
    server().redirect("/stream/start.bin", server().url("/stream/target.bin"));
    HttpsServer::Response stalled;
    stalled.body = "first bytes";
    // Only 11 of the announced 4096 bytes are sent, so the client has reason to go on waiting and
    // cannot take the body as complete.
    stalled.announcedLength = 4096;
    stalled.stallAfterBody = true;
    server().route("/stream/stall.bin", stalled);

    struct Case {
        std::string label;
        std::string path;
        bool followRedirects;
        bool cancelOnceBytesCame;
        bool keepGoing;
        Outcome outcome;
        long status;      // as onResponse saw it; 0: never called
        std::string body; // as onData saw it
    };
    // A refused redirect counts as completed, with the 302 itself as the answer. The two stalled
    // rows differ only in cancellation, and so tell timedOut from cancelled. In the last row
    // onResponse declines, so the status was seen but no byte was handed over.
    const std::vector<Case> cases{
        {"redirect followed", "/stream/start.bin", true, false, true, Outcome::completed, 200, "moved here"},
        {"redirect refused", "/stream/start.bin", false, false, true, Outcome::completed, 302, ""},
        {"stalled", "/stream/stall.bin", true, false, true, Outcome::timedOut, 200, "first bytes"},
        {"cancelled while stalled", "/stream/stall.bin", true, true, true, Outcome::cancelled, 200,
         "first bytes"},
        {"stopped by the caller", "/stream/target.bin", true, false, false, Outcome::stopped, 200, ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        const int targetHits = server().hits("/stream/target.bin");
        kw::Downloader::Request request;
        request.url = server().url(item.path);
        request.followRedirects = item.followRedirects;
        long status = 0;
        std::string body;
        // Turns true only after onData has stored something. In the cancelled row that is after
        // "first bytes", when the server has gone quiet, so the flag must be asked while no data
        // arrives.
        request.isCancelled = [&] { return item.cancelOnceBytesCame && !body.empty(); };
        kw::Downloader::StreamHandlers handlers;
        handlers.onResponse = [&](const kw::Downloader::Response& response) {
            status = response.status;
            return item.keepGoing;
        };
        handlers.onData = [&](const char* data, size_t size) {
            body.append(data, size);
            return true;
        };
        const auto result = kw::Downloader::stream(request, handlers, server().transport());
        EXPECT_EQ(result.outcome, item.outcome) << result.errorText;
        EXPECT_EQ(status, item.status);
        EXPECT_EQ(body, item.body);
        if (!item.followRedirects) {
            // The redirect's target must not have been asked for at all. Its count is compared
            // with the one from the start of this round, since the first row does reach it.
            EXPECT_EQ(server().hits("/stream/target.bin"), targetHits);
        }
    }

    // A handler's own failure ends the transfer and reaches the caller unchanged.
    kw::Downloader::Request request;
    request.url = server().url("/stream/target.bin");
    kw::Downloader::StreamHandlers throwing;
    // Only onData is set here, so a handler may be left out. The error is a FileError, which must
    // not come back as a DownloadError or as a result with a failed outcome.
    throwing.onData = [](const char*, size_t) -> bool { throw kw::FileError("/x", "disk full"); };
    EXPECT_THROW(kw::Downloader::stream(request, throwing, server().transport()), kw::FileError);
}

TEST_F(DownloaderNetTest, TrustsOnlyTheConfiguredCertificate) {
    server().serve("/trust/file.bin", "secret");
    kw::DownloadTransport systemTrust = server().transport();
    // Just the certificate file is taken away and the other settings stay as in the tests that
    // succeed, so the refusal comes from trust alone.
    systemTrust.caFile.reset();

    const DownloadError error = downloadError(
        [&] { kw::Downloader::fetch(server().url("/trust/file.bin"), dir / "file.bin", false, {}, {}, systemTrust); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::network);
    EXPECT_FALSE(fs::exists(dir / "file.bin"));
}

TEST_F(DownloaderNetTest, ADestinationThatCannotBeReplacedStaysAsItWas) {
    server().serve("/move/busy", "new");
    // The destination is a folder with a file in it, and a file cannot be renamed over a folder.
    // The failure therefore comes from the file system after a good download, which is why a
    // FileError is expected.
    fs::create_directories(dir / "busy");
    dir.write("busy/inside.txt", "kept");

    EXPECT_THROW(fetch("/move/busy", dir / "busy"), kw::FileError);

    EXPECT_EQ(slurp(dir / "busy/inside.txt"), "kept");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"busy"});
}

TEST_F(DownloaderNetTest, FetchDataReturnsTheBody) {
    server().serve("/data/manifest.json", "{\"ok\":true}");
    // An empty body with a success status is a valid answer and comes back as an empty string. The
    // 500 below does have a body, but the status decides and "oops" is not returned.
    server().serve("/data/empty", "");
    server().serve("/data/broken", "oops", 500);

    EXPECT_EQ(kw::Downloader::fetchData(server().url("/data/manifest.json"), server().transport()), "{\"ok\":true}");
    EXPECT_EQ(kw::Downloader::fetchData(server().url("/data/empty"), server().transport()), "");
    const DownloadError error =
        downloadError([&] { kw::Downloader::fetchData(server().url("/data/broken"), server().transport()); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::badResponse);
    EXPECT_EQ(error.description(), "Download of broken failed with HTTP 500");
}

// A body fetched into memory ends at its byte bound or its time bound, whichever comes first, with a
// sentence and no part of the body. Each fetch runs in a child whose memory, time and files are
// bounded, so that a fetch without bounds fails the test rather than the machine.
TEST_F(DownloaderNetTest, FetchDataEndsAtItsBounds) {
    constexpr size_t mebibyte = 1024 * 1024;
    HttpsServer::Response endless;
    endless.body = std::string(64 * 1024, 'e');
    endless.endless = true;
    HttpsServer::Response announced = endless;
    // The cast matters: shifting a 32-bit int by 40 places is undefined, while size_t holds the
    // 1,099,511,627,776 bytes on a 64-bit platform.
    announced.announcedLength = std::size_t{1} << 40;
    HttpsServer::Response refusedAnnouncing = announced;
    // Breaks two rules at once, the status and the size. The expected sentence names 503, so the
    // status has to be judged before the announced length.
    refusedAnnouncing.status = 503;
    HttpsServer::Response exact;
    exact.body = std::string(mebibyte, 'x');
    HttpsServer::Response oneOver;
    oneOver.body = std::string(mebibyte + 1, 'y');
    // Without a length the excess cannot be known up front, so it has to be found by counting what
    // arrives. Together with the exact case this fixes the bound as inclusive: 1048576 bytes pass
    // and 1048577 do not.
    oneOver.withoutLength = true;
    HttpsServer::Response dripping;
    dripping.body = std::string(16 * 1024, 'd');
    dripping.endless = true;
    // Slow enough that time runs out first: even if each piece were the full 16 KiB, ten pieces in
    // the one second allowed make 160 KiB, far below the bound of 1 MiB. Data keeps coming, so
    // this is not the stalled case.
    dripping.pauseBetweenPiecesMs = 100;

    struct Case {
        const char* label;
        HttpsServer::Response response;
        long timeoutSeconds;
        std::optional<std::string> failure; // none: the whole body arrives
    };
    const std::string tooLarge = "Download of feed.json failed: the response is larger than 1048576 bytes";
    const std::vector<Case> cases{
        {"a body without end", endless, 60, tooLarge},
        {"a body announcing a terabyte", announced, 60, tooLarge},
        {"a refusal announcing a terabyte is told by its status", refusedAnnouncing, 60,
         "Download of feed.json failed with HTTP 503"},
        {"a body of exactly the bound", exact, 60, std::nullopt},
        {"one byte past the bound, unannounced", oneOver, 60, tooLarge},
        {"a body dripping without end", dripping, 1, "Download of feed.json failed: it did not finish within 1 second"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        // The same path is given a new answer in each round, so the expected sentences can all
        // name feed.json.
        server().route("/bounded/feed.json", item.response);
        // The child reports through its exit code: 0 when the case ended as expected, 1 when a
        // body came back that was wrong or should have been refused, 2 when the DownloadError had
        // another text. That text goes to stderr, since the parent sees no more than the code.
        const int outcome = kw::test::exitCodeUnderBoundedWatchdog([&] {
            try {
                const std::string body = kw::Downloader::fetchData(
                    server().url("/bounded/feed.json"), kw::FetchDataLimits{mebibyte, item.timeoutSeconds},
                    server().transport());
                return !item.failure && body == item.response.body ? 0 : 1;
            } catch (const DownloadError& error) {
                // An optional without a value is unequal to any string, so for the row that
                // expects the whole body an error of whatever text leads to the 2 below.
                if (item.failure == error.description()) return 0;
                std::fprintf(stderr, "%s\n", error.description().c_str());
                return 2;
            }
        });
        EXPECT_EQ(outcome, 0);
    }
}

// A file download with a byte bound writes nothing past it: an endless body stops, one announced
// larger is refused before its first byte, and the destination keeps what it held.
TEST_F(DownloaderNetTest, FetchStopsAtItsByteBound) {
    HttpsServer::Response endless;
    endless.body = std::string(10000, 'e');
    endless.endless = true;
    server().route("/bounded/endless.bin", endless);
    HttpsServer::Response announced = endless;
    announced.announcedLength = std::size_t{1} << 40;
    server().route("/bounded/announced.bin", announced);
    HttpsServer::Response refusedAnnouncing = announced;
    refusedAnnouncing.status = 404;
    server().route("/bounded/refused.bin", refusedAnnouncing);
    // Exactly as long as maximumBytes, so this body must still be accepted and published.
    server().serve("/bounded/exact.bin", std::string(100000, 'x'));

    struct Case {
        const char* path;
        // Zero for the announced and the refused body, which have to be turned down before any
        // byte is reported; otherwise the bound itself.
        int64_t mostReceived; // the most bytes onBytes may report
        bool published;
        int refusedStatus = 0; // an answer told by its status rather than its size
    };
    for (const Case item : {Case{"/bounded/endless.bin", 100000, false}, Case{"/bounded/announced.bin", 0, false},
                            Case{"/bounded/refused.bin", 0, false, 404}, Case{"/bounded/exact.bin", 100000, true}}) {
        SCOPED_TRACE(item.path);
        const fs::path destination = dir.write("bounded.bin", "old contents");
        // A download that does not stop by itself is ended here, failing the test instead of hanging it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        kw::DownloadControl control;
        control.isCancelled = [&] { return std::chrono::steady_clock::now() > giveUp; };
        int64_t received = 0;
        // Keeps the value of the latest report and ignores the second argument. If no report is
        // made, received stays 0, which the rows with a limit of 0 need.
        control.onBytes = [&](int64_t bytes, int64_t) { received = bytes; };
        control.maximumBytes = 100000;
        if (item.published) {
            kw::Downloader::fetch(server().url(item.path), destination, {}, control, server().transport());
            EXPECT_EQ(slurp(destination), std::string(100000, 'x'));
        } else {
            const DownloadError error = downloadError(
                [&] { kw::Downloader::fetch(server().url(item.path), destination, {}, control, server().transport()); });
            if (item.refusedStatus != 0) {
                EXPECT_EQ(error.kind(), DownloadError::Kind::badResponse);
                EXPECT_EQ(error.status(), item.refusedStatus);
            } else {
                EXPECT_EQ(error.kind(), DownloadError::Kind::network);
                // The underlying text is the bare cause, without the "Download of ... failed: "
                // that description puts in front of it.
                EXPECT_EQ(error.underlying(), "the response is larger than 100000 bytes");
            }
            EXPECT_EQ(slurp(destination), "old contents");
        }
        EXPECT_LE(received, item.mostReceived);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bounded.bin"});
    }
}

// A cached download cancelled part-way (a quit during the setup) keeps no part of it under any
// name; the next fetch downloads the whole file instead of taking a piece for the file.
TEST_F(DownloaderNetTest, ACancelledCachedFetchLeavesNoPartForTheNextOne) {
    HttpsServer::Response slow;
    slow.body = std::string(48 * 1024, 's');
    // The one-second pauses leave time to notice the first piece and cancel while the rest of the
    // 48 KiB is still to come.
    slow.pauseBetweenPiecesMs = 1000;
    server().route("/cancel/slow.exe", slow);
    const fs::path destination = dir / "slow.exe";
    // Patient enough for the pauses.
    kw::DownloadTransport transport = server().transport();
    transport.lowSpeedTimeSeconds = 30;
    // Cancelled once the first piece is in, or before anything was asked.
    for (const bool afterFirstPiece : {true, false}) {
        SCOPED_TRACE(afterFirstPiece ? "during the transfer" : "before it");
        const int hitsBefore = server().hits("/cancel/slow.exe");
        // Watches the folder for a file with bytes in it, so it needs no knowledge of the
        // temporary name. It does rely on the partial file being kept in the destination's own
        // folder.
        const auto isCancelled = [&] {
            if (!afterFirstPiece) return true;
            for (const auto& entry : fs::directory_iterator(dir.path()))
                if (fs::file_size(entry.path()) > 0) return true;
            return false;
        };
        EXPECT_THROW(kw::Downloader::fetch(server().url("/cancel/slow.exe"), destination, true, {}, {}, transport, {},
                                           isCancelled),
                     kw::CancellationError);
        // Cancelled during the transfer, the server has seen one request; cancelled from the
        // start, none, so the flag has to be asked before connecting.
        EXPECT_EQ(server().hits("/cancel/slow.exe") - hitsBefore, afterFirstPiece ? 1 : 0);
        EXPECT_TRUE(entries(dir.path()).empty());
    }
    // Reuse is on, so a piece left under the destination's name would be taken for the cached
    // file. Comparing with the full body shows that a real download took place.
    kw::Downloader::fetch(server().url("/cancel/slow.exe"), destination, true, {}, {}, transport);
    EXPECT_EQ(slurp(destination), slow.body);
}

TEST_F(DownloaderNetTest, TheSharedTransportCanBePointedAtTheTestServer) {
    server().serve("/shared/file.bin", "via shared");
    // Held in a named variable so that it lives until the end of the test. A temporary would be
    // destroyed before the next line, whose fetch is given no transport of its own.
    const kw::test::ScopedSharedTransport trust(server().transport());
    EXPECT_EQ(kw::Downloader::fetchData(server().url("/shared/file.bin")), "via shared");
}

} // namespace

TEST(DownloaderPost, SendsTheBodyAndKeepsItOnlyAcrossHttpsRedirectsThatAskForIt) {
    HttpsServer server;
    server.serve("/form", "ok");
    server.serve("/moved", "ok");
    const auto post = [&](const std::string& path) {
        kw::Downloader::Request request;
        request.url = server.url(path);
        // The text is already form-encoded and has to travel unchanged: the server must see the
        // nine characters with %20 still in them.
        request.postBody = std::string("a=1&b=%20", 9);
        request.headers = {"Content-Type: application/x-www-form-urlencoded"};
        return kw::Downloader::stream(request, {}, server.transport());
    };
    auto result = post("/form");
    EXPECT_EQ(result.outcome, kw::Downloader::StreamResult::Outcome::completed);
    EXPECT_EQ(result.response.status, 200);

    // A 307 asks for the same method and body at the new place, while a 303 asks for a GET without
    // one. Both end with the 200 of /moved, so the status cannot tell them apart; the list of
    // received requests below does.
    server.redirect("/keep", server.url("/moved"), 307);
    server.redirect("/see-other", server.url("/moved"), 303);
    EXPECT_EQ(post("/keep").response.status, 200);
    EXPECT_EQ(post("/see-other").response.status, 200);
    // A 308 would keep the body as well, but the target is plain http, so the form must not be
    // sent on. The refusal is flagged separately, and the outcome is failed rather than completed
    // with the 308.
    server.redirect("/plain", "http://127.0.0.1:9/form", 308);
    result = post("/plain");
    EXPECT_TRUE(result.refusedRedirect);
    EXPECT_EQ(result.outcome, kw::Downloader::StreamResult::Outcome::failed);

    std::vector<std::string> seen;
    for (const auto& received : server.received()) seen.push_back(received.method + " " + received.path + " " + received.body);
    // In the order of arrival: /keep leads to a second POST with the body, /see-other to "GET
    // /moved " whose trailing space stands before an empty body, and /plain to nothing further.
    EXPECT_EQ(seen, (std::vector<std::string>{"POST /form a=1&b=%20", "POST /keep a=1&b=%20", "POST /moved a=1&b=%20",
                                              "POST /see-other a=1&b=%20", "GET /moved ", "POST /plain a=1&b=%20"}));
}
