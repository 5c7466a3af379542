/*
 * Exercises the component store on local data, without a download: finding the zstd decoder,
 * listing an archive and vetting its entry names, publishing a staged folder as the version
 * folder, encoding receipts, and cancelling an install at its start. Store refusals arrive as
 * GraphicsComponentStoreError, and kindOf() turns a throwing call into the error kind to compare.
 * The decoder lookup and the support root override are global state, so the tests that change them
 * put them back.
 */
#include "GraphicsComponents/GraphicsComponentArchive.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/TarWriter.hpp"
#include "Support/TempDir.hpp"
#include "Foundation/KWPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace store = GraphicsComponentStore;
using Format = GraphicsComponentArchiveFormat;
using Kind = GraphicsComponentStoreError::Kind;

// Only store errors are caught; another exception type passes through and fails the test. If body
// returns normally, ADD_FAILURE has already marked the test as failed, so the kind returned last
// is a mere filler.
Kind kindOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const GraphicsComponentStoreError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no store error";
    return Kind::invalidManifest;
}

// Resets the lookup in the destructor, so that a test that ends early does not pass its own
// decoder on to later tests.
struct DecoderGuard {
    ~DecoderGuard() { store::replaceZstandardDecoderLookup({}); }
};

TEST(GraphicsComponentArchive, TheZstandardDecoderMustBeAnExecutableFileAndOnlyZstdArchivesNeedIt) {
    test::TempDir dir("zstd");
    DecoderGuard guard;
    const fs::path archive = dir.write("a.tar.zst", test::TarWriter().file("a/b", "x").compressed("zstd"));
    const fs::path plain = dir.write("a.tar.gz", test::TarWriter().file("a/b", "x").compressed("gzip"));

    // A lookup that answers nullopt is not the same as an empty lookup function: the first says
    // there is no decoder, the second brings back the default search.
    store::replaceZstandardDecoderLookup([] { return std::nullopt; });
    EXPECT_EQ(kindOf([&] { store::inspectArchive(archive, Format::tarZstandard); }), Kind::bundledZstandardDecoderMissing);
    EXPECT_NO_THROW(store::inspectArchive(plain, Format::tarGzip));

    // A copy of the real tool, so that its permissions can be changed and it can still decode once
    // they allow it.
    const fs::path decoder = dir.write("bin/zstd", test::slurp("/usr/bin/zstd"));
    // Without the execute bit the file exists but cannot be run, which has to count as a missing
    // decoder.
    fs::permissions(decoder, fs::perms::owner_read | fs::perms::owner_write);
    store::replaceZstandardDecoderLookup([decoder] { return std::optional<fs::path>(decoder); });
    EXPECT_EQ(kindOf([&] { store::inspectArchive(archive, Format::tarZstandard); }), Kind::bundledZstandardDecoderMissing);
    fs::permissions(decoder, fs::perms::owner_all);
    EXPECT_NO_THROW(store::inspectArchive(archive, Format::tarZstandard));

    // The build ships a decoder among the resources.
    store::replaceZstandardDecoderLookup({});
    EXPECT_NO_THROW(store::inspectArchive(archive, Format::tarZstandard));
}

TEST(GraphicsComponentArchive, ListingFailuresAndEmptyArchives) {
    test::TempDir dir("listing");
    const fs::path damaged = dir.write("damaged.tar.gz", "not an archive at all");
    try {
        store::inspectArchive(damaged, Format::tarGzip);
        ADD_FAILURE();
    } catch (const GraphicsComponentStoreError& error) {
        EXPECT_EQ(error.kind(), Kind::archiveListingFailed);
        EXPECT_TRUE(std::string(error.what()).starts_with("Could not inspect damaged.tar.gz before extraction (tar exit 2). Output:\n"));
        EXPECT_LE(error.tail().size(), 800u);
    }
    // Two 512-byte blocks of zeros are the end mark of a tar archive. Tar therefore lists the file
    // without an error but prints no names, and the store must report that as an empty archive,
    // not as a failed listing.
    const fs::path empty = dir.write("empty.tar", std::string(1024, '\0'));
    try {
        store::inspectArchive(empty, Format::tar);
        ADD_FAILURE();
    } catch (const GraphicsComponentStoreError& error) {
        EXPECT_STREQ(error.what(), "The archive empty.tar contains no entries.");
    }
    EXPECT_EQ(kindOf([] { store::validateArchiveEntries({}); }), Kind::emptyArchive);
    EXPECT_NO_THROW(store::validateArchiveEntries({"pkg/", "./pkg/a.dll", "pkg/.hidden"}));
    for (const char* bad : {"/pkg/a", "C:/a", "pkg/../a", "pkg/a\tb"}) {
        try {
            // The bad name stands between a good one and a second bad one, so error.file() shows
            // that the first offender is the one reported.
            store::validateArchiveEntries({"pkg/", bad, "/later"});
            ADD_FAILURE() << bad;
        } catch (const GraphicsComponentStoreError& error) {
            EXPECT_EQ(error.file(), bad);
        }
    }
}

TEST(GraphicsComponentArchive, PublicationIsExclusiveOrASwapAndChangesNothingWhenRefused) {
    test::TempDir dir("publish");
    const fs::path version = dir / "3.0.1";
    dir.write(".install-A/payload/new", "new");
    // nullopt means that there was no earlier version folder to set aside. When there is one, as
    // in the second call, the result is the path where it now lies.
    EXPECT_EQ(store::publish(dir / ".install-A", version), std::nullopt);
    EXPECT_EQ(test::slurp(version / "payload/new"), "new");
    EXPECT_TRUE(test::entriesStartingWith(dir.path(), ".previous-").empty());

    dir.write(".install-B/payload/newer", "newer");
    const auto previous = store::publish(dir / ".install-B", version);
    ASSERT_TRUE(previous);
    // The replaced folder is still whole after the swap; publish() leaves its removal to the
    // caller.
    EXPECT_EQ(test::slurp(*previous / "payload/new"), "new");
    EXPECT_EQ(test::slurp(version / "payload/newer"), "newer");
    EXPECT_EQ(test::entriesStartingWith(dir.path(), ".previous-").size(), 1u);

    // A staging folder that vanished: the rename fails and the version folder stays.
    try {
        store::publish(dir / ".install-missing", version);
        ADD_FAILURE();
    } catch (const GraphicsComponentStoreError& error) {
        EXPECT_STREQ(error.what(), "Could not publish the verified graphics component: Your previous component files "
                                   "were left unchanged. Retry the installation.");
    }
    EXPECT_EQ(test::slurp(version / "payload/newer"), "newer");
}

TEST(GraphicsComponentArchive, ReceiptsArePrettySortedAndKeepSlashes) {
    GraphicsComponentReceipt receipt;
    receipt.componentID = GraphicsComponentID::dxvk;
    receipt.version = "3.0.1";
    receipt.installedAt = "2026-01-05T10:20:30Z";
    receipt.provenance = store::manifest(GraphicsComponentID::dxvk).provenance;
    receipt.files = {{"dxvk-3.0.1/x64/d3d11.dll", 3, std::string(64, 'a')}};
    const std::string text = store::encodeReceipt(nlohmann::json(receipt));
    // JSON also allows a slash to be written with a backslash before it; finding the bare path
    // shows that it is not.
    EXPECT_NE(text.find("\"dxvk-3.0.1/x64/d3d11.dll\""), std::string::npos);
    // The line break and two spaces show indented output, and the next check shows the keys in
    // alphabetical order.
    EXPECT_NE(text.find("\n  \"componentID\""), std::string::npos);
    EXPECT_LT(text.find("\"componentID\""), text.find("\"files\""));
    EXPECT_EQ(nlohmann::json::parse(text).get<GraphicsComponentReceipt>(), receipt);
}

TEST(GraphicsComponentInstallStage, RawValuesRoundTripAndUnknownOnesFail) {
    const std::vector<std::string> names{"checking",   "downloading", "verifying",  "inspecting-archive",
                                         "extracting", "validating",  "publishing", "complete"};
    for (size_t i = 0; i < names.size(); ++i) {
        // The list follows the order of the enum, so the index is the stage: index 3 is
        // "inspecting-archive". Reordering only one of them breaks the pairing.
        const auto stage = static_cast<GraphicsComponentInstallStage>(i);
        EXPECT_EQ(nlohmann::json(stage), names[i]);
        EXPECT_EQ(nlohmann::json(names[i]).get<GraphicsComponentInstallStage>(), stage);
    }
    EXPECT_ANY_THROW(nlohmann::json("inspectingArchive").get<GraphicsComponentInstallStage>());
}

TEST(GraphicsComponentInstall, CancelledFromTheStartReportsNothingAndTouchesNothing) {
    test::TempDir dir("cancel");
    // The folder does not exist yet, so its absence at the end shows that the install created
    // nothing.
    KWPaths::setRootOverride(dir / "support");
    std::vector<GraphicsComponentInstallProgress> events;
    // Cancellation is asked for before the first progress event is sent, which is why the event
    // list stays empty.
    EXPECT_THROW(store::install(GraphicsComponentID::dxvk, [] { return true; }, {},
                                [&](const auto& e) { events.push_back(e); }),
                 CancellationError);
    KWPaths::setRootOverride(std::nullopt);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fs::exists(dir / "support"));
}

} // namespace
} // namespace kw
