// The application's own update end to end: a signed feed and archive on the local HTTPS server, a
// stand-in program in a two-slot install folder.

#include "AppUpdateFixtures.hpp"
#include "UpdateTestSupport.hpp"

#include "Foundation/ISO8601.hpp"
#include "Platform/Bundle.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/LockHolder.hpp"
#include "Support/Watchdog.hpp"
#include "Updates/AppUpdateError.hpp"
#include "Updates/SlotAppUpdater.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;
using Outcome = SlotAppUpdater::Outcome;

namespace {

// Everything the updater posts to the main thread runs at once: the test's thread plays both.
class InlineExecutor : public UpdateExecutor {
public:
    void runOnMain(std::function<void()> work) override { work(); }
    // Stored and not run, so a test can look at the updater between asking for a check and the
    // check itself, then run it by calling the entry. The priority is ignored.
    void runInBackground(Priority, std::function<void()> work) override { background.push_back(std::move(work)); }
    void runOnMainAfter(double seconds, std::function<void()> work) override { delayed.emplace_back(seconds, std::move(work)); }
    std::vector<std::function<void()>> background;
    std::vector<std::pair<double, std::function<void()>>> delayed;
};

// Agrees to everything until a test sets one of its fields: `refusal` stops a run at its
// beginning, `postpone` stops it just before the switch.
class PermissiveDelegate : public AppUpdaterDelegate {
public:
    std::optional<std::string> refusal;
    bool postpone = false;
    std::function<void()> held;
    void updaterMayCheckForUpdates() override {
        if (refusal) throw UpdateReadinessError(*refusal);
    }
    void updaterMayProceedWithUpdate() override {}
    bool updaterShouldPostponeRelaunch(std::function<void()> install) override {
        // The callback is kept just when the answer is true. On false it is dropped and the
        // updater goes on with the install itself.
        if (postpone) held = std::move(install);
        return postpone;
    }
};

// Gives each test its own server, key, install folder and delegate. A test publishes a release,
// builds an updater with updater() and runs it, then looks at the slots, the journal and the
// server's hit counts. The updater's callbacks capture this fixture, so an updater must not
// outlive it.
class AppUpdateServer : public ::testing::Test {
protected:
    HttpsServer server;
    TestSigningKey key;
    InstallFolder install;
    PermissiveDelegate delegate;
    std::shared_ptr<InlineExecutor> executor = std::make_shared<InlineExecutor>();
    std::vector<fs::path> relaunched;
    // This and the feed's time limit are copied into the options when updater() is called, so a
    // test has to set them first.
    double healthCheckTimeout = 10;
    long feedTimeout = 30;
    // Read through the fixture whenever options.now is called. It stands still during a test, so
    // the age of a time stamp does not depend on how long the test takes.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

    void SetUp() override { install.create(FixtureProgram{42, {}}); }

    // Signs whatever bytes it is given, so a bad archive still passes the signature checks. The
    // archive path carries the build, but the two feed paths are shared: a new call replaces the
    // previous feed and signature, and a test that spoils one of them must do so after this call.
    SignedRelease publish(const std::string& archiveBytes, int64_t build = 43) {
        const std::string path = "/app/update-" + std::to_string(build) + ".tar.gz";
        SignedRelease release = SignedRelease::make(key, archiveBytes, build, server.url(path));
        server.serve(path, release.archive);
        server.serve("/app/feed.json", release.feedBytes);
        server.serve("/app/feed.json.sig", release.feedSignature);
        return release;
    }

    // An empty key stands for the fixture's own. The bundle reports build 42 however often an
    // update is installed, so a feed with 43 remains newer.
    std::unique_ptr<SlotAppUpdater> updater(const std::string& publicKey = {}) {
        const auto info = validUpdateInfo(publicKey.empty() ? key.publicKeyBase64() : publicKey,
                                          server.url("/app/feed.json"), "42");
        SlotAppUpdater::Options options;
        options.installFolder = install.path();
        options.executor = executor;
        options.transport = server.transport();
        options.healthCheckTimeoutSeconds = healthCheckTimeout;
        options.feedTimeoutSeconds = feedTimeout;
        options.relaunch = [this](const fs::path& folder) { relaunched.push_back(folder); };
        options.now = [this] { return now; };
        return std::make_unique<SlotAppUpdater>(platform::Bundle::open(install.dir.path())->withInfoDictionary(info),
                                                delegate, std::move(options));
    }

    // The run's refusal as the child of a bounded watchdog (memory, files, time): 0 when it is the
    // expected one, so that a run without bounds fails the test instead of filling the machine.
    int refusedUnderWatchdog(AppUpdateError::Kind kind, const std::string& detail) {
        // Just the exit code comes back from the child, so a mismatch is explained on stderr. Kind
        // and detail must both match, because one kind covers several causes.
        return exitCodeUnderBoundedWatchdog([&] {
            const auto error = refusal(*updater());
            if (error && error->kind() == kind && error->description().find(detail) != std::string::npos) return 0;
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "no refusal");
            return 1;
        });
    }

    fs::path downloads() const { return install.path() / "downloads"; }

    // An empty result means the run ended without an AppUpdateError, whatever its outcome was. An
    // UpdateReadinessError is not caught here and reaches the test.
    std::optional<AppUpdateError> refusal(SlotAppUpdater& updater) {
        try {
            updater.runUpdate();
        } catch (const AppUpdateError& error) {
            return error;
        }
        return std::nullopt;
    }
};

} // namespace

// Plays the updater and then the starter in the order they would run: install into the idle slot
// and move `current`, settle, start the program, confirm, settle again. Confirming removes the
// journal; without that step the second settle would go back to slot a.
TEST_F(AppUpdateServer, ASignedUpdateInstallsIntoTheOtherSlotAndRunsAfterTheSwitch) {
    const auto before = install.slotTree("a");
    publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
    auto app = updater();
    app->startUpdater();
    EXPECT_EQ(app->runUpdate(), Outcome::installed);
    EXPECT_EQ(install.active(), "b");
    EXPECT_EQ(relaunched, std::vector<fs::path>{install.path()});
    EXPECT_EQ(install.slotTree("a"), before) << "the running slot was written";

    // The starter puts the new program on trial; it confirms its start.
    EXPECT_EQ(AppSlotInstall::settle(install.path()), AppSlotInstall::Settlement::startingNew);
    EXPECT_EQ(install.runProgram(), "running build 43\n");
    AppSlotInstall::confirmStart(install.path());
    EXPECT_FALSE(install.hasJournal());
    EXPECT_EQ(AppSlotInstall::settle(install.path()), AppSlotInstall::Settlement::nothing);
    EXPECT_EQ(install.active(), "b");
    EXPECT_FALSE(fs::exists(install.path() / "downloads/update-43.archive"));

    // The bundle still reports build 42, so the same feed installs again, into slot a; slot b,
    // which now runs, is left alone.
    const auto running = install.slotTree("b");
    EXPECT_EQ(app->runUpdate(), Outcome::installed);
    EXPECT_EQ(install.active(), "a");
    EXPECT_EQ(install.slotTree("b"), running);
}

TEST_F(AppUpdateServer, RefusalsLeaveCurrentAsItWas) {
    const auto before = install.slotTree("a");
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string publicKey;
        double timeout;
        AppUpdateError::Kind expected;
    };
    const TestSigningKey otherKey;
    // From "a member leaving the slot" on the signatures are valid, so the refusal must come from
    // unpacking or from the self-check. The self-check needs more than a zero exit: "echo 42"
    // succeeds but names the wrong build, since the feed says 43. "sleep 30" is cut off by that
    // row's limit of 1 second.
    const std::vector<Case> cases = {
        {"a tampered feed byte",
         [&] {
             auto release = publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
             std::string tampered = release.feedBytes;
             // The first 43 in the feed becomes 93 while the published signature still covers the
             // old bytes.
             tampered[tampered.find("43")] = '9';
             server.serve("/app/feed.json", tampered);
         },
         {}, 10, AppUpdateError::Kind::invalidFeedSignature},
        {"a tampered archive byte",
         [&] {
             auto release = publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
             std::string tampered = release.archive;
             // One flipped bit keeps the archive's length, so a size check cannot notice it and
             // the signature has to.
             tampered[tampered.size() / 2] ^= 0x01;
             server.serve("/app/update-43.tar.gz", tampered);
         },
         {}, 10, AppUpdateError::Kind::invalidArchive},
        {"a wrong key", [&] { publish(FixtureProgram{43, {}}.archive().compressed("gzip")); }, otherKey.publicKeyBase64(),
         10, AppUpdateError::Kind::invalidFeedSignature},
        {"a member leaving the slot",
         [&] { publish(FixtureProgram{43, {}}.archive().symlink("share/out", "../../..").file("share/out/x", "x").compressed("gzip")); },
         {}, 10, AppUpdateError::Kind::invalidArchive},
        {"a link leaving the slot",
         [&] { publish(FixtureProgram{43, {}}.archive().symlink("share/escape", "../../../../etc").compressed("gzip")); },
         {}, 10, AppUpdateError::Kind::invalidArchive},
        {"an archive without the program", [&] { publish(TarWriter().file("readme", "x").compressed("gzip")); }, {}, 10,
         AppUpdateError::Kind::invalidArchive},
        {"a failing health check",
         [&] { publish(FixtureProgram{43, "echo broken; exit 3"}.archive().compressed("gzip")); }, {}, 10,
         AppUpdateError::Kind::healthCheckFailed},
        {"a health check reporting another build",
         [&] { publish(FixtureProgram{43, "echo 42"}.archive().compressed("gzip")); }, {}, 10,
         AppUpdateError::Kind::healthCheckFailed},
        {"a hanging health check", [&] { publish(FixtureProgram{43, "sleep 30"}.archive().compressed("gzip")); }, {}, 1,
         AppUpdateError::Kind::healthCheckFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Publishes all three paths again, which undoes what the row before replaced.
        c.serve();
        healthCheckTimeout = c.timeout;
        auto app = updater(c.publicKey);
        const auto error = refusal(*app);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.expected) << error->description();
        EXPECT_EQ(app->lastFailure(), error->description());
        EXPECT_EQ(install.active(), "a");
        EXPECT_EQ(install.slotTree("a"), before);
        EXPECT_FALSE(install.hasJournal());
        EXPECT_TRUE(relaunched.empty());
        EXPECT_EQ(AppSlotInstall::settle(install.path()), AppSlotInstall::Settlement::nothing);
        EXPECT_EQ(install.runProgram(), "running build 42\n");
    }
}

TEST_F(AppUpdateServer, OlderAndEqualBuildsAreNotInstalled) {
    for (int64_t build : {41, 42}) {
        SCOPED_TRACE(build);
        publish(FixtureProgram{build, {}}.archive().compressed("gzip"), build);
        EXPECT_EQ(updater()->runUpdate(), Outcome::upToDate);
        EXPECT_EQ(install.active(), "a");
        // The build in the signed feed decides, so the archive is not fetched for 41 or 42 against
        // an installed 42.
        EXPECT_EQ(server.hits("/app/update-" + std::to_string(build) + ".tar.gz"), 0);
    }
}

TEST_F(AppUpdateServer, AnUnconfirmedFirstStartSwitchesBack) {
    publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
    EXPECT_EQ(updater()->runUpdate(), Outcome::installed);
    // The first settle records that the new slot is on trial. Since confirmStart is not called,
    // the same call later gives a different answer and moves `current` back.
    EXPECT_EQ(AppSlotInstall::settle(install.path()), AppSlotInstall::Settlement::startingNew);
    EXPECT_EQ(install.active(), "b");
    // The new program died before it confirmed: the next start goes back.
    EXPECT_EQ(AppSlotInstall::settle(install.path()), AppSlotInstall::Settlement::rolledBack);
    EXPECT_EQ(install.active(), "a");
    EXPECT_FALSE(install.hasJournal());
    EXPECT_EQ(install.runProgram(), "running build 42\n");
}

TEST_F(AppUpdateServer, AHeldInstallSwitchesOnlyWhenReleased) {
    publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
    delegate.postpone = true;
    EXPECT_EQ(updater()->runUpdate(), Outcome::postponed);
    EXPECT_EQ(install.active(), "a");
    // A start meanwhile finds a finished slot waiting and takes it.
    ASSERT_TRUE(delegate.held);
    // The updater that made this callback was a temporary and is already destroyed, so the
    // callback must carry what it needs to move `current` and relaunch without it.
    delegate.held();
    EXPECT_EQ(install.active(), "b");
    EXPECT_EQ(relaunched.size(), 1u);
}

TEST_F(AppUpdateServer, TheUpdaterStartsOnlyInTheUsersOwnFolder) {
    auto app = updater();
    ::chmod(install.path().c_str(), 0555);
    try {
        app->startUpdater();
        ADD_FAILURE() << "started in a read-only folder";
    } catch (const AppUpdateError& error) {
        EXPECT_EQ(error.kind(), AppUpdateError::Kind::installFolderNotWritable);
        EXPECT_NE(error.description().find("package manager"), std::string::npos);
    }
    EXPECT_FALSE(app->canCheckForUpdates());
    ::chmod(install.path().c_str(), 0755);

    // Without `current` the updater cannot tell which slot is running, so it must not start. The
    // link is put back with the same relative target as InstallFolder::create uses.
    fs::remove(AppSlotInstall::currentLink(install.path()));
    EXPECT_THROW(app->startUpdater(), AppUpdateError);
    fs::create_directory_symlink("slots/a", AppSlotInstall::currentLink(install.path()));

    std::vector<bool> seen;
    // The observer hears changes, not the value at registration, which is still false here: the
    // start gives true, the running check false and its end true.
    app->observeCanCheckForUpdates([&](bool can) { seen.push_back(can); });
    app->startUpdater();
    EXPECT_TRUE(app->canCheckForUpdates());
    publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
    app->checkForUpdates();
    // The check was handed to the executor and has not run yet. Exactly one entry also shows that
    // starting the updater put no background work of its own there.
    ASSERT_EQ(executor->background.size(), 1u);
    executor->background.front()();
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(install.active(), "b");

    // A refusal of the delegate stops the run before anything is fetched.
    delegate.refusal = "Automatic updates will start after one-time setup finishes.";
    // Taken first because the check above has already fetched the feed; the refused run must not
    // add to it.
    const int hits = server.hits("/app/feed.json");
    EXPECT_THROW(app->runUpdate(), UpdateReadinessError);
    EXPECT_EQ(server.hits("/app/feed.json"), hits);
}

TEST_F(AppUpdateServer, ASignatureFailingForTwentyDaysAsksForAReinstall) {
    auto release = publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
    const TestSigningKey otherKey;
    server.serve("/app/feed.json.sig", TestSigningKey::base64(otherKey.sign(release.feedBytes)));
    // Sets the time of the last verified feed to `age` before the fixture's clock. The updater
    // reads this file, so it must be written before the run.
    const auto stamp = [&](std::chrono::hours age) {
        writeFileAtomically(install.path() / "update-state.json",
                            "{\"lastVerifiedFeedAt\": \"" + iso8601::format(now - age) + "\"}");
    };
    stamp(std::chrono::hours(24 * 19));
    EXPECT_EQ(refusal(*updater())->kind(), AppUpdateError::Kind::invalidFeedSignature);
    stamp(std::chrono::hours(24 * 21));
    EXPECT_EQ(refusal(*updater())->kind(), AppUpdateError::Kind::feedSignatureExpired);
    // A feed that verifies again starts the interval afresh.
    server.serve("/app/feed.json.sig", release.feedSignature);
    // Without a new stamp from this run, the bad signature below would still find the 21-day-old
    // one and report feedSignatureExpired.
    EXPECT_EQ(updater()->runUpdate(), Outcome::installed);
    server.serve("/app/feed.json.sig", TestSigningKey::base64(otherKey.sign(release.feedBytes)));
    EXPECT_EQ(refusal(*updater())->kind(), AppUpdateError::Kind::invalidFeedSignature);
}

// An endless or dripping feed, or signature, ends the check with a sentence; none is read without
// bound.
TEST_F(AppUpdateServer, TheFeedAndItsSignatureAreReadWithinBounds) {
    const auto release = publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
    HttpsServer::Response endless;
    endless.body = std::string(64 * 1024, '{');
    endless.endless = true;
    HttpsServer::Response dripping = endless;
    // With one 16 KiB body per pause of 100 ms, about 160 KiB arrive in a second. That is far
    // below 1048576 bytes, so the time limit ends this read and not the size limit.
    dripping.body = std::string(16 * 1024, ' ');
    dripping.pauseBetweenPiecesMs = 100;
    struct Case {
        const char* label;
        std::string path;
        HttpsServer::Response response;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"a feed without end", "/app/feed.json", endless, "feed.json failed: the response is larger than 1048576 bytes"},
        {"a signature without end", "/app/feed.json.sig", endless,
         "feed.json.sig failed: the response is larger than 1048576 bytes"},
        {"a dripping feed", "/app/feed.json", dripping, "feed.json failed: it did not finish within 1 second"},
    };
    feedTimeout = 1;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        // Restores the feed and signature that the previous row replaced. It must come before
        // route(), or it would overwrite the response under test.
        publish(release.archive);
        server.route(item.path, item.response);
        EXPECT_EQ(refusedUnderWatchdog(AppUpdateError::Kind::feedUnavailable, item.detail), 0);
        EXPECT_EQ(server.hits("/app/update-43.tar.gz"), 0);
    }
}

// The archive is read no further than the size the feed signed: an endless body stops there, one
// announcing more is refused at once, and nothing is left in downloads/.
TEST_F(AppUpdateServer, TheArchiveIsReadNoFurtherThanItsSignedSize) {
    const auto before = install.slotTree("a");
    for (const bool announced : {false, true}) {
        SCOPED_TRACE(announced ? "announced" : "endless");
        const auto release = publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
        HttpsServer::Response endless;
        // Starts with the genuine archive, so in the endless pass the first byte past the signed
        // size is the first sign that something is wrong.
        endless.body = release.archive;
        endless.endless = true;
        // Announces 2^40 bytes, so the refusal can come from the stated length before the body is
        // read.
        if (announced) endless.announcedLength = std::size_t{1} << 40;
        server.route("/app/update-43.tar.gz", endless);
        EXPECT_EQ(refusedUnderWatchdog(AppUpdateError::Kind::invalidArchive,
                                       "the response is larger than " + std::to_string(release.archive.size()) + " bytes"),
                  0);
        EXPECT_EQ(treeOf(downloads()), (std::map<std::string, std::string>{{".lock", "file:"}}));
        EXPECT_EQ(install.active(), "a");
        EXPECT_EQ(install.slotTree("a"), before);
    }
}

// What killed runs left (partial downloads, a downloaded archive, the journal's temporaries) goes at
// the next check, even one that finds nothing new; what another instance's live run holds stays.
TEST_F(AppUpdateServer, AKilledRunsLeftoversGoAtTheNextCheck) {
    const fs::path journalTemporary = install.path() / ".update-journal.json.tmp-0123456789ab";
    // Puts down the leftovers of killed runs and can be called again after a cleanup. The journal
    // temporary is dated an hour back so that it does not look like a write in progress.
    const auto plant = [&] {
        writeFileAtomically(downloads() / ".update-43.archive.download-0123456789abcdef", std::string(4096, 'p'));
        writeFileAtomically(downloads() / "update-43.archive", "a whole archive");
        writeFileAtomically(downloads() / "update-41.archive", "an older archive");
        writeFileAtomically(journalTemporary, "{\"state\": \"preparing\"}");
        // A temporary that a killed writer left an hour ago.
        const timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::utimes(journalTemporary.c_str(), old);
    };
    // Names that are not the updater's own are never touched.
    fs::create_directories(downloads());
    writeFileAtomically(downloads() / "notes.txt", "mine");
    writeFileAtomically(downloads() / "update-x.archive", "not a build");
    const std::map<std::string, std::string> kept{
        {".lock", "file:"}, {"notes.txt", "file:mine"}, {"update-x.archive", "file:not a build"}};

    // Build 42 equals the installed one, so the run downloads nothing and the cleanup cannot
    // depend on an install.
    publish(FixtureProgram{42, {}}.archive().compressed("gzip"), 42);
    plant();
    EXPECT_EQ(updater()->runUpdate(), Outcome::upToDate);
    EXPECT_EQ(treeOf(downloads()), kept);
    EXPECT_FALSE(fs::exists(journalTemporary));

    // Another instance's run holds the downloads and a journal write is under way: both stay, and
    // this run does not download beside that one.
    plant();
    const auto downloadsHeld = treeOf(downloads());
    {
        // Both locks last until the end of this block. The journal temporary is still an hour old
        // by its date, so it is the lock that keeps it.
        const LockHolder otherRun(downloads() / ".lock");
        const LockHolder journalWriter(journalTemporary);
        EXPECT_EQ(updater()->runUpdate(), Outcome::upToDate);
        EXPECT_EQ(treeOf(downloads()), downloadsHeld);
        EXPECT_TRUE(fs::exists(journalTemporary));

        publish(FixtureProgram{43, {}}.archive().compressed("gzip"));
        // The check above needed no archive and passed beside the other run. Build 43 would have
        // to be downloaded, so now the held lock stops the run before the archive is requested.
        EXPECT_EQ(refusal(*updater())->kind(), AppUpdateError::Kind::updateInProgress);
        EXPECT_EQ(server.hits("/app/update-43.tar.gz"), 0);
        EXPECT_EQ(install.active(), "a");
    }
    // Once that run is gone, the next check clears the way and installs.
    EXPECT_EQ(updater()->runUpdate(), Outcome::installed);
    // Also shows that the archive this run downloaded itself, update-43.archive, was removed after
    // the install.
    EXPECT_EQ(treeOf(downloads()), kept);
    EXPECT_FALSE(fs::exists(journalTemporary));
}
