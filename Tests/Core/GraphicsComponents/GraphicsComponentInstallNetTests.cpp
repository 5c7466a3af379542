/*
 * Runs whole installs against a local HTTPS server and checks what they leave on disk: the version
 * folder, the cached archive and the staging folders. release() serves an archive and pins its
 * digest; install() then takes the archive from the cache or the server, verifies, extracts,
 * validates and publishes it. Tests that expect the earlier copy to survive first make a damaged
 * one, because an intact copy would end the install early, and compare snapshots of its tree. The
 * support root, transport and component table of the fixture are shared by the calls within a
 * test.
 */
#include "Foundation/CancellationError.hpp"
#include "Foundation/DownloadError.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TarWriter.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using Format = GraphicsComponentArchiveFormat;
using Stage = GraphicsComponentInstallStage;
using test::TarWriter;

const GraphicsComponentID dxvk = GraphicsComponentID::dxvk;
// Default for release(). goodPayload() contains both files; an archive that lacks one fails after
// extraction.
const std::vector<std::string> required{"pkg/x64/d3d11.dll", "pkg/x64/dxgi.dll"};

// The flavour goes into the file contents, so each flavour has its own archive digest and an
// installed copy can be recognised by reading a file. The folders, the link and the hidden file
// are there to show what a receipt lists: the hidden file is recorded, the others are not.
TarWriter goodPayload(const std::string& flavour) {
    TarWriter tar;
    tar.folder("pkg/").folder("pkg/x64/")
        .file("pkg/x64/d3d11.dll", "d3d11 " + flavour)
        .file("pkg/x64/dxgi.dll", "dxgi " + flavour)
        .symlink("pkg/x64/d3d10core.dll", "d3d11.dll")
        .file("pkg/.hidden", "kept");
    return tar;
}

class GraphicsComponentInstallNetTest : public ::testing::Test {
protected:
    test::TempSupportRoot root{"gfxinstall"};
    test::HttpsServer server;
    // Has to follow server, whose transport it takes. Members are destroyed in reverse order, so
    // this one is gone before the server is.
    test::ScopedSharedTransport trust{server.transport()};
    test::ScopedComponentTable table;

    // Serves `archive` as the DXVK release and pins its digest.
    void release(const std::string& archive, Format format = Format::tarGzip,
                 std::vector<std::string> requiredFiles = required) {
        // The same bytes are served and pinned. A test that wants a mismatch calls server.serve()
        // again afterwards, which leaves the pin as it was.
        server.serve("/dxvk.tar.gz", archive);
        table.pin(dxvk, archive, format, server.url("/dxvk.tar.gz"), std::move(requiredFiles));
    }

    // Installs the "old" payload, then changes one byte so that the store reports it invalid and
    // the next install must replace it.
    std::map<std::string, std::string> installDamagedCopy() {
        release(goodPayload("old").compressed("gzip"));
        GraphicsComponentStore::install(dxvk);
        // Opening without append empties the file first, so the whole content is replaced. "dxgi
        // old" and "tampered" are both 8 bytes long, so the file size does not give the change
        // away; the content has to be checked.
        std::ofstream(GraphicsComponentStore::payloadPath(dxvk) / "pkg/x64/dxgi.dll") << "tampered";
        // Drops the old archive so that the next install starts with a plain download and not with
        // a cached file that fails verification.
        fs::remove(GraphicsComponentStore::archiveCachePath(dxvk));
        EXPECT_EQ(GraphicsComponentStore::status(dxvk).kind(), GraphicsComponentStatus::Kind::invalid);
        return test::treeSnapshot(GraphicsComponentStore::versionRoot(dxvk));
    }

    // Staging folders and replaced copies are gathered in one list, because a finished install
    // must leave neither behind, whether it succeeded or failed.
    std::vector<std::string> leftovers() const {
        auto names = test::entriesStartingWith(GraphicsComponentStore::componentRoot(dxvk), ".install-");
        for (auto& name : test::entriesStartingWith(GraphicsComponentStore::componentRoot(dxvk), ".previous-"))
            names.push_back(name);
        return names;
    }
};

TEST_F(GraphicsComponentInstallNetTest, EachArchiveFormatInstallsAndVerifies) {
    struct Case {
        const char* name;
        const char* compressor;
        Format format;
    };
    // GNU tar recognises xz by itself, so an .xz archive unpacks under the plain-tar format.
    for (const Case& c : {Case{"tar.gz", "gzip", Format::tarGzip}, Case{"tar.xz", "xz", Format::tar},
                          Case{"tar.zst", "zstd", Format::tarZstandard}, Case{"tar", "", Format::tar}}) {
        SCOPED_TRACE(c.name);
        // Each round needs to start with neither a copy nor a cached archive; otherwise the
        // download and extraction of its format might be skipped.
        GraphicsComponentStore::remove(dxvk);
        fs::remove(GraphicsComponentStore::archiveCachePath(dxvk));
        release(goodPayload(c.name).compressed(c.compressor), c.format);
        std::vector<GraphicsComponentInstallProgress> events;
        const auto receipt = GraphicsComponentStore::install(dxvk, {}, {}, [&](const auto& e) { events.push_back(e); });

        std::vector<std::string> paths;
        for (const auto& file : receipt.files) paths.push_back(file.relativePath);
        // The paths are sorted, with "." before "x". Folders and the link d3d10core.dll have no
        // entry.
        EXPECT_EQ(paths, (std::vector<std::string>{"pkg/.hidden", "pkg/x64/d3d11.dll", "pkg/x64/dxgi.dll"}));
        EXPECT_TRUE(GraphicsComponentStore::status(dxvk).isInstalled());
        // An ASSERT, because front() and back() below are undefined on an empty vector.
        ASSERT_GE(events.size(), 8u);
        EXPECT_EQ(events.front().message, "Checking DXVK 3.0.1\u2026");
        EXPECT_EQ(events.back(), (GraphicsComponentInstallProgress{dxvk, Stage::complete, "Installed and verified DXVK 3.0.1."}));
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(GraphicsComponentInstallNetTest, AnInstalledComponentIsReportedAndLeftAlone) {
    release(goodPayload("a").compressed("gzip"));
    GraphicsComponentStore::install(dxvk);
    // Covers the whole support root and not just the version folder, so a rewritten cache or a new
    // staging folder would show as well.
    const auto before = test::treeSnapshot(root.path());
    std::vector<GraphicsComponentInstallProgress> events;
    GraphicsComponentStore::install(dxvk, {}, {}, [&](const auto& e) { events.push_back(e); });
    EXPECT_EQ(events, (std::vector<GraphicsComponentInstallProgress>{
                          {dxvk, Stage::checking, "Checking DXVK 3.0.1\u2026"},
                          {dxvk, Stage::complete, "DXVK 3.0.1 is already installed and verified."}}));
    EXPECT_EQ(test::treeSnapshot(root.path()), before);
    // The single hit is the download of the first install; the second one made no request.
    EXPECT_EQ(server.hits("/dxvk.tar.gz"), 1);
}

// Every failure leaves the earlier copy exactly as it was and no staging folder behind.
TEST_F(GraphicsComponentInstallNetTest, FailuresLeaveTheEarlierCopyAndNoStaging) {
    using Check = std::function<void(const std::exception&)>;
    // Builds a check that expects a refusal naming exactly this entry. The entry is copied into
    // the inner lambda because the returned function outlives the reference. A failed ASSERT_NE
    // returns from that lambda, so a null error is not dereferenced.
    const auto refused = [](const std::string& entry) -> Check {
        return [entry](const std::exception& e) {
            const auto* error = dynamic_cast<const GraphicsComponentStoreError*>(&e);
            ASSERT_NE(error, nullptr) << e.what();
            EXPECT_EQ(error->kind(), GraphicsComponentStoreError::Kind::unsafeArchiveEntry) << e.what();
            EXPECT_EQ(error->file(), entry);
        };
    };
    // Compares the whole message, for the faults that show only after extraction and have no
    // refused entry to name.
    const auto text = [](const std::string& expected) -> Check {
        return [expected](const std::exception& e) { EXPECT_EQ(e.what(), expected); };
    };
    // One archive that has to be refused. The archive is a function, so it is built only when its
    // turn comes.
    struct Case {
        const char* name;
        std::function<TarWriter()> archive;
        Check check;
        // True for the last two cases, whose listing is accepted and whose contents prove
        // insufficient only once unpacked.
        bool cacheKept; // refused before extraction: the archive is discarded
    };
    // Hostile archives are refused from their listing, before anything is unpacked.
    const std::vector<Case> cases{
        {"parent traversal", [] { return goodPayload("n").file("../escape", "x"); }, refused("../escape"), false},
        {"absolute name", [] { return goodPayload("n").file("/tmp/kw-absolute-escape", "x"); }, refused("/tmp/kw-absolute-escape"), false},
        {"tab in a name", [] { return goodPayload("n").file("pkg/a\tb", "x"); }, refused("pkg/a\tb"), false},
        {"link leaving the folder", [] { return goodPayload("n").symlink("pkg/etc", "/etc"); }, refused("pkg/etc"), false},
        {"link climbing out", [] { return goodPayload("n").symlink("pkg/up", "../../../../.."); }, refused("pkg/up"), false},
        {"link chain climbing out",
         [] { return goodPayload("n").symlink("d/up", "..").symlink("root", "d/up/d/up/../.."); }, refused("root"), false},
        {"file written through a link",
         [] { return goodPayload("n").symlink("pkg/out", "x64").file("pkg/out/kw-written-through-link", "x"); },
         refused("pkg/out/kw-written-through-link"), false},
        {"device", [] { return goodPayload("n").characterDevice("pkg/null", 1, 3); }, refused("pkg/null"), false},
        {"named pipe", [] { return goodPayload("n").fifo("pkg/pipe"); }, refused("pkg/pipe"), false},
        {"hard link out", [] { return goodPayload("n").hardlink("pkg/passwd", "../../../../../../etc/passwd"); },
         refused("pkg/passwd"), false},
        {"missing required file", [] { TarWriter t; t.file("pkg/x64/d3d11.dll", "only"); return t; },
         text("DXVK is missing the expected file pkg/x64/dxgi.dll."), true},
        {"only folders", [] { TarWriter t; t.folder("pkg/"); return t; }, text("DXVK extracted without any regular files."), true},
    };
    // The link chain shows why comparing path text is not enough. "d/up" points to "..", which is
    // the top folder itself, so "d/up/d/up" leads back to the top and the final "../.." climbs two
    // levels above it. Read as plain text, the same target shrinks to "d/up" and seems to stay
    // inside. The link "pkg/out" does stay inside, yet a file whose path runs through it is
    // refused too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that there is a copy to replace and a snapshot that shows
        // whether it was touched.
        const auto before = installDamagedCopy();
        release(c.archive().compressed("gzip"));
        std::string message;
        try {
            GraphicsComponentStore::install(dxvk);
            ADD_FAILURE() << "install succeeded";
        } catch (const std::exception& e) {
            message = e.what();
            c.check(e);
        }
        // Adds the error text to the checks below, so a failure there also tells how the install
        // ended.
        SCOPED_TRACE(message);
        EXPECT_EQ(test::treeSnapshot(GraphicsComponentStore::versionRoot(dxvk)), before);
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(fs::exists(GraphicsComponentStore::archiveCachePath(dxvk)), c.cacheKept);
        EXPECT_FALSE(fs::exists("/tmp/kw-written-through-link"));
        // The snapshot covers only the version folder, so a file written outside it has to be
        // looked for by name.
        EXPECT_FALSE(fs::exists("/tmp/kw-absolute-escape"));
    }
}

TEST_F(GraphicsComponentInstallNetTest, DownloadFailuresLeaveNoCacheFile) {
    const auto before = installDamagedCopy();
    const std::string good = goodPayload("new").compressed("gzip");

    // The server sends other bytes than the pinned ones.
    release(good);
    // The pin still belongs to the first archive. The transfer therefore completes, and the fault
    // is found only when the digest is compared.
    server.serve("/dxvk.tar.gz", goodPayload("other").compressed("gzip"));
    try {
        GraphicsComponentStore::install(dxvk);
        ADD_FAILURE();
    } catch (const GraphicsComponentStoreError& e) {
        EXPECT_EQ(e.kind(), GraphicsComponentStoreError::Kind::checksumMismatch);
        EXPECT_TRUE(std::string(e.what()).ends_with("). The cached archive was discarded."));
    }
    EXPECT_FALSE(fs::exists(GraphicsComponentStore::archiveCachePath(dxvk)));

    // The connection ends before the announced length.
    server.route("/dxvk.tar.gz", {.status = 200, .body = good.substr(0, good.size() / 2), .headers = {}, .contentType = "application/octet-stream", .announcedLength = good.size()});
    // Half of the body arrives while the full length was announced. The transfer itself fails,
    // hence a DownloadError and not a checksum error, and the partial data must not stay behind as
    // a cached archive.
    EXPECT_THROW(GraphicsComponentStore::install(dxvk), DownloadError);
    EXPECT_FALSE(fs::exists(GraphicsComponentStore::archiveCachePath(dxvk)));
    EXPECT_EQ(test::treeSnapshot(GraphicsComponentStore::versionRoot(dxvk)), before);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(GraphicsComponentInstallNetTest, ACachedArchiveThatFailsVerificationIsFetchedAgain) {
    release(goodPayload("fresh").compressed("gzip"));
    // No install has run yet in this test, and std::ofstream does not create missing folders.
    fs::create_directories(GraphicsComponentStore::archiveCachePath(dxvk).parent_path());
    std::ofstream(GraphicsComponentStore::archiveCachePath(dxvk)) << "stale bytes";
    std::vector<std::string> messages;
    GraphicsComponentStore::install(dxvk, {}, {}, [&](const auto& e) { messages.push_back(e.message); });
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Cached archive failed verification; downloading a clean copy\u2026"),
              messages.end());
    EXPECT_EQ(server.hits("/dxvk.tar.gz"), 1);

    // With a good cache the install works offline.
    GraphicsComponentStore::remove(dxvk);
    // remove() has left the cached archive in place. The server now answers 500, so the install
    // can succeed only from that file.
    server.serve("/dxvk.tar.gz", "", 500);
    EXPECT_NO_THROW(GraphicsComponentStore::install(dxvk));
}

TEST_F(GraphicsComponentInstallNetTest, CancellationAtEachCheckpointChangesNothing) {
    // Checkpoints: before anything, after the download, before extraction, before validation,
    // before and after the pre-publication check. Each run starts from a damaged copy.
    for (int checkpoint = 1; checkpoint <= 6; ++checkpoint) {
        SCOPED_TRACE(checkpoint);
        // Clears what the last round left, so that every round starts alike.
        GraphicsComponentStore::remove(dxvk);
        const auto damaged = installDamagedCopy();
        release(goodPayload("new").compressed("gzip"));
        int asked = 0;
        std::vector<GraphicsComponentInstallProgress> events;
        // The callback is asked once at each checkpoint and agrees only at the chosen one: for
        // checkpoint 3 it answers false, false, true. If the install asked fewer than six times,
        // the last round would finish without throwing and fail here.
        EXPECT_THROW(GraphicsComponentStore::install(dxvk, [&] { return ++asked == checkpoint; }, {},
                                                     [&](const auto& e) { events.push_back(e); }),
                     CancellationError);
        // The first question comes before the first progress event.
        if (checkpoint == 1) {
            EXPECT_TRUE(events.empty());
        }
        EXPECT_EQ(test::treeSnapshot(GraphicsComponentStore::versionRoot(dxvk)), damaged);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(GraphicsComponentInstallNetTest, AVetoBeforePublicationKeepsTheEarlierCopy) {
    const auto before = installDamagedCopy();
    release(goodPayload("new").compressed("gzip"));
    // The hook runs before the new copy is put in place. Its own exception reaches the caller
    // unchanged, and the staging folder is still cleared.
    EXPECT_THROW(GraphicsComponentStore::install(dxvk, {}, [] { throw std::runtime_error("bottle busy"); }),
                 std::runtime_error);
    EXPECT_EQ(test::treeSnapshot(GraphicsComponentStore::versionRoot(dxvk)), before);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(GraphicsComponentInstallNetTest, ReinstallSwapsInTheNewCopyAndRemovesOldOnesAndCrashLeftovers) {
    installDamagedCopy();
    // What an install killed mid-way and a replaced copy from an older release leave behind.
    const fs::path componentRoot = GraphicsComponentStore::componentRoot(dxvk);
    // Both folders bear the prefixes that leftovers() searches for, so an install that does not
    // clear them fails the check below.
    fs::create_directories(componentRoot / ".install-0000DEAD/payload/pkg");
    fs::create_directories(componentRoot / ".previous-0000BEEF/payload");
    fs::create_directories(componentRoot / "2.9"); // another version is not ours to remove

    release(goodPayload("new").compressed("gzip"));
    const auto receipt = GraphicsComponentStore::install(dxvk);
    EXPECT_EQ(test::slurp(GraphicsComponentStore::payloadPath(dxvk) / "pkg/x64/dxgi.dll"), "dxgi new");
    EXPECT_TRUE(GraphicsComponentStore::status(dxvk).isInstalled());
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::exists(componentRoot / "2.9"));
    EXPECT_EQ(receipt.version, "3.0.1");

    // Killed after publication but before the replaced copy was removed: the next install finds
    // the component in place and reclaims the space.
    fs::create_directories(componentRoot / ".install-0000F00D/payload/pkg");
    std::vector<GraphicsComponentInstallProgress> events;
    GraphicsComponentStore::install(dxvk, {}, {}, [&](const auto& e) { events.push_back(e); });
    // Two events, checking and complete, mean that the install stopped at the verified copy.
    // Leftovers have to be cleared on this short path too, as it does not reach publication.
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(GraphicsComponentInstallNetTest, DXMTComesFromTheComponentServiceAndOtherSourceBuildsOnlyFromTheCache) {
    const std::string archive = [] {
        TarWriter tar;
        tar.file("vmain/x64/d3d11.dll", "dxmt");
        return tar.compressed("gzip");
    }();
    const auto pinned = GraphicsComponentStore::manifest(GraphicsComponentID::dxmt);
    // The release URL is kept as it was and is not served here, so the archive has to come through
    // the delivery client.
    table.pin(GraphicsComponentID::dxmt, archive, Format::tarGzip, pinned.provenance.releaseAssetURL,
              {"vmain/x64/d3d11.dll"});
    // The layout the client is expected to request below its origin: component, version, archive
    // file name. A request for another path would not count as a hit here.
    const std::string path = "/engine/components/dxmt/" + pinned.version + "/" + pinned.archiveFileName;
    server.serve(path, archive);
    LauncherComponentDelivery::Client client;
    client.configuration = server.transport();
    client.origin = server.url("/engine/components/");
    int vetoes = 0;
    GraphicsComponentStore::install(GraphicsComponentID::dxmt, client, {}, [&] { ++vetoes; });
    EXPECT_EQ(server.hits(path), 1);
    EXPECT_EQ(vetoes, 2); // once by the delivery client, once before publication
    EXPECT_TRUE(GraphicsComponentStore::status(GraphicsComponentID::dxmt).isInstalled());

    // A source build of another component cannot be downloaded at all.
    auto rows = GraphicsComponentStore::manifests();
    for (auto& row : rows) {
        // Taking over the DXMT value turns the DXVK row into a source build as well.
        if (row.id == dxvk) row.provenance.sourceBuild = pinned.provenance.sourceBuild;
    }
    GraphicsComponentStore::replaceManifests(rows);
    try {
        // No archive of DXVK is cached in this test and no delivery client is passed, so the
        // install has no source left and must say so.
        GraphicsComponentStore::install(dxvk);
        ADD_FAILURE();
    } catch (const GraphicsComponentStoreError& e) {
        EXPECT_STREQ(e.what(), "DXVK is not available yet. Check for an Halvorn update, then retry.");
    }
    EXPECT_EQ(server.hits("/dxvk.tar.gz"), 0);
}

TEST_F(GraphicsComponentInstallNetTest, TwoInstallsAtOnceRunOneAfterTheOther) {
    release(goodPayload("a").compressed("gzip"));
    // Sized beforehand: each thread writes only its own element and the vector does not grow, so
    // no lock is needed. The join() below makes the writes visible to this thread.
    std::vector<std::string> lastMessages(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop changes it while the threads are running.
        threads.emplace_back([&, i] {
            GraphicsComponentStore::install(dxvk, {}, {}, [&](const auto& e) { lastMessages[i] = e.message; });
        });
    }
    for (auto& thread : threads) thread.join();
    // Either thread may come first, so the messages are sorted before they are compared.
    std::sort(lastMessages.begin(), lastMessages.end());
    EXPECT_EQ(lastMessages, (std::vector<std::string>{"DXVK 3.0.1 is already installed and verified.",
                                                      "Installed and verified DXVK 3.0.1."}));
    // The install that comes second finds the component in place, so the two together download
    // once.
    EXPECT_EQ(server.hits("/dxvk.tar.gz"), 1);
}

} // namespace
} // namespace kw
