/*
 * Exercises a component's state on disk: status, file inventory, removal and the install lock,
 * without running the real installer. The fixture writes a payload and a matching receipt under a
 * temporary support folder; tests then change one or the other and read the result through
 * store::status. The receipt's file list comes from store::fileRecords, so the inventory test
 * checks that function separately against records written by hand.
 */
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include "Foundation/SHA256.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace fs = std::filesystem;
namespace store = kw::GraphicsComponentStore;
using kw::GraphicsComponentID;
using kw::GraphicsComponentStatus;

namespace {

// The display name, the folder names and the file count expected below belong to this component,
// so choosing another one means changing them too.
constexpr GraphicsComponentID fixtureID = GraphicsComponentID::dxvkMacOS;

// GoogleTest builds a new fixture object for each test, so every test starts with its own support
// root and nothing installed.
class GraphicsComponentStoreTest : public ::testing::Test {
protected:
    // An installed DXVK macOS as installation leaves it: every required file plus an extra
    // one, and a receipt listing them all.
    void install() {
        const fs::path payload = store::payloadPath(fixtureID);
        // The contents are arbitrary text: the receipt records the digests of whatever is written
        // here, so no real libraries are needed.
        for (const auto& path : store::manifest(fixtureID).requiredFiles) writeFile(payload / path, "module " + path);
        writeFile(payload / "README.md", "read me");
        // Has to come last, because receiptJSON takes its file list from the payload as it is on
        // disk at that moment.
        writeReceipt(receiptJSON());
    }

    // Describes the current payload without writing anything. Called after a payload change, it
    // would give a receipt that agrees with the change, so damage cases take it beforehand.
    nlohmann::json receiptJSON() const {
        const auto& manifest = store::manifest(fixtureID);
        kw::GraphicsComponentReceipt receipt;
        receipt.componentID = fixtureID;
        receipt.version = manifest.version;
        receipt.installedAt = "2026-01-05T10:20:30Z";
        receipt.provenance = manifest.provenance;
        receipt.files = store::fileRecords(store::payloadPath(fixtureID));
        return receipt;
    }

    // Takes JSON instead of the receipt type so that tests can write missing keys and values of
    // the wrong kind.
    static void writeReceipt(const nlohmann::json& receipt) { writeFile(store::receiptPath(fixtureID), receipt.dump(2)); }

    static void writeFile(const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the next step reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }

    static std::string invalidReceipt(const std::string& reason) {
        return "The graphics-component receipt is invalid: " + reason + ".";
    }

    kw::test::TempSupportRoot root;
};

TEST_F(GraphicsComponentStoreTest, NotInstalledWithoutThePinnedVersionFolder) {
    // Another version's folder alone counts as not installed, not as invalid.
    fs::create_directories(store::componentRoot(fixtureID) / "1.0-old/payload");
    EXPECT_EQ(store::status(fixtureID), GraphicsComponentStatus::notInstalled());
}

TEST_F(GraphicsComponentStoreTest, InstalledWhenThePayloadMatchesItsReceipt) {
    install();
    const GraphicsComponentStatus status = store::status(fixtureID);
    ASSERT_TRUE(status.isInstalled()) << status.reason();
    EXPECT_EQ(status.payload(), store::payloadPath(fixtureID));
    // Four required files plus README.md.
    EXPECT_EQ(status.receipt()->files.size(), 5u);

    // Order in the file is not significant; a sibling link stays unlisted.
    nlohmann::json reversed = receiptJSON();
    std::reverse(reversed["files"].begin(), reversed["files"].end());
    writeReceipt(reversed);
    // The receipt does not name this link and the status still passes, since its target is in the
    // same folder. The damage cases show links to /tmp and to ../README.md being refused.
    fs::create_symlink("README.md", store::payloadPath(fixtureID) / "LINK.md");
    EXPECT_TRUE(store::status(fixtureID).isInstalled()) << store::status(fixtureID).reason();
}

// Each case damages a freshly installed component and names the reason the status gives.
TEST_F(GraphicsComponentStoreTest, DamageMakesTheComponentInvalid) {
    using Damage = std::function<void(nlohmann::json& receipt, const fs::path& payload)>;
    const std::string changed = invalidReceipt("payload bytes or file list changed after installation");
    const std::string firstRequired = store::manifest(fixtureID).requiredFiles.front();
    // Each row holds a name, the damage and the exact reason expected. Edits of files[0] rely on
    // the inventory being sorted: README.md comes first because an upper-case "R" sorts before the
    // lower-case archive folder name.
    const std::vector<std::tuple<std::string, Damage, std::string>> cases{
        {"no receipt", [](auto&, auto&) { fs::remove(store::receiptPath(fixtureID)); },
         "missing or unreadable receipt.json"},
        {"not JSON", [](auto&, auto&) { writeFile(store::receiptPath(fixtureID), "{not json"); },
         "missing or unreadable receipt.json"},
        {"missing key", [](auto& r, auto&) { r.erase("installedAt"); }, "missing or unreadable receipt.json"},
        {"unknown component", [](auto& r, auto&) { r["componentID"] = "wined3d"; }, "missing or unreadable receipt.json"},
        {"schema 2", [](auto& r, auto&) { r["schemaVersion"] = 2; }, invalidReceipt("unsupported schema 2")},
        {"other version", [](auto& r, auto&) { r["version"] = "1.10.2"; },
         invalidReceipt("component ID or version does not match the pinned manifest")},
        {"other component", [](auto& r, auto&) { r["componentID"] = "dxvk"; },
         invalidReceipt("component ID or version does not match the pinned manifest")},
        {"size pin missing", [](auto& r, auto&) { r["provenance"].erase("archiveByteCount"); },
         invalidReceipt("upstream provenance does not match the pinned manifest")},
        {"empty timestamp", [](auto& r, auto&) { r["installedAt"] = ""; },
         invalidReceipt("installation timestamp is empty")},
        {"empty file list", [](auto& r, auto&) { r["files"] = nlohmann::json::array(); },
         invalidReceipt("file list is empty")},
        {"traversal record", [](auto& r, auto&) { r["files"][1]["relativePath"] = "../x"; },
         invalidReceipt("invalid file record for ../x")},
        {"negative size", [](auto& r, auto&) { r["files"][0]["byteCount"] = -1; },
         invalidReceipt("invalid file record for README.md")},
        {"bad digest", [](auto& r, auto&) { r["files"][0]["sha256"] = "zz"; },
         invalidReceipt("invalid file record for README.md")},
        {"duplicate", [](auto& r, auto&) { r["files"].push_back(r["files"][0]); },
         invalidReceipt("duplicate file paths")},
        {"upper-case digest",
         [](auto& r, auto&) {
             // The digest stays well formed, so the reason is a changed payload and not an invalid
             // record as with "zz": digests are compared with case.
             std::string digest = r["files"][0]["sha256"];
             for (char& c : digest) c = static_cast<char>(std::toupper(c));
             r["files"][0]["sha256"] = digest;
         },
         changed},
        {"byte changed", [](auto&, auto& p) { writeFile(p / "README.md", "read mE"); }, changed},
        {"file added", [](auto&, auto& p) { writeFile(p / "extra.dll", ""); }, changed},
        {"hidden file added", [](auto&, auto& p) { writeFile(p / "x64/.hidden", ""); }, changed},
        {"file removed", [](auto&, auto& p) { fs::remove(p / "README.md"); }, changed},
        {"file replaced by link",
         [firstRequired](auto&, auto& p) {
             // The link stays inside the payload, so it is not an unsafe item, but links are not
             // listed and README.md therefore drops out of the inventory that the receipt is
             // compared with.
             fs::remove(p / "README.md");
             fs::create_symlink(fs::path(firstRequired).filename(), p / "README.md");
         },
         changed},
        {"link outside",
         [](auto&, auto& p) { fs::create_symlink("/tmp", p / "dxvk-macOS-async-v1.10.3-20230507-repack/x64/escape"); },
         "The extracted component contains an unsafe item: dxvk-macOS-async-v1.10.3-20230507-repack/x64/escape."},
        {"link upwards", [](auto&, auto& p) { fs::create_symlink("../README.md", p / "up"); },
         "The extracted component contains an unsafe item: up."},
        {"named pipe", [](auto&, auto& p) { ASSERT_EQ(::mkfifo((p / "pipe").c_str(), 0600), 0); },
         "The extracted component contains an unsafe item: pipe."},
        {"payload missing", [](auto&, auto& p) { fs::remove_all(p); }, invalidReceipt("payload directory is missing")},
        {"payload is a file",
         [](auto&, auto& p) {
             // The folder has to go first, as a file cannot be opened for writing where a
             // directory stands.
             fs::remove_all(p);
             writeFile(p, "");
         },
         invalidReceipt("payload directory is missing")},
        {"payload is a link",
         [](auto&, auto& p) {
             // The link leads to the complete payload and is still refused, so the check looks at
             // the path itself and not at what it resolves to.
             fs::rename(p, p.parent_path() / "elsewhere");
             fs::create_symlink("elsewhere", p);
         },
         invalidReceipt("payload directory is missing")},
        {"required file missing from both",
         [firstRequired](auto& r, auto& p) {
             // Removed from the disk and from the receipt so that the two agree. Otherwise the
             // reason would be a changed payload, as in "file removed", and the pinned list of
             // required files would not be what catches it.
             fs::remove(p / firstRequired);
             nlohmann::json kept = nlohmann::json::array();
             for (const auto& file : r["files"]) {
                 if (file["relativePath"] != firstRequired) kept.push_back(file);
             }
             r["files"] = kept;
         },
         "DXVK macOS is missing the expected file " + firstRequired + "."},
    };
    for (const auto& [name, damage, reason] : cases) {
        SCOPED_TRACE(name);
        // Clears the previous case's damage. remove_all deletes a symbolic link without following
        // it, so the link to /tmp goes and its target stays.
        fs::remove_all(store::versionRoot(fixtureID));
        fs::remove_all(store::versionRoot(fixtureID).parent_path() / "elsewhere");
        install();
        // Taken before the damage, so it still describes the intact payload when only the payload
        // is altered.
        nlohmann::json receipt = receiptJSON();
        damage(receipt, store::payloadPath(fixtureID));
        // Puts the edited receipt on disk. Skipped when the case deleted the file or filled it
        // with broken text, since writing would undo that damage; the second test depends on the
        // row's name staying "not JSON".
        if (fs::exists(store::receiptPath(fixtureID)) && name != "not JSON") writeReceipt(receipt);
        EXPECT_EQ(store::status(fixtureID), GraphicsComponentStatus::invalid(reason));
    }
}

TEST_F(GraphicsComponentStoreTest, InventoryListsRegularFilesSortedWithTheirDigests) {
    const fs::path payload = root / "payload";
    writeFile(payload / "b/z.dll", "zz");
    writeFile(payload / "a.txt", "");
    writeFile(payload / ".hidden", "h");
    fs::create_directories(payload / "empty");
    const auto records = store::fileRecords(payload);
    // The empty folder gives no record, while the hidden file and the empty file do. The assertion
    // also protects the indexing below.
    ASSERT_EQ(records.size(), 3u);
    // Paths are relative to the payload and in byte order: "." comes before "a", and "a" before
    // "b".
    EXPECT_EQ(records[0], (kw::GraphicsComponentFileRecord{".hidden", 1, kw::sha256::hex("h")}));
    EXPECT_EQ(records[1], (kw::GraphicsComponentFileRecord{"a.txt", 0, kw::sha256::hex("")}));
    EXPECT_EQ(records[2], (kw::GraphicsComponentFileRecord{"b/z.dll", 2, kw::sha256::hex("zz")}));
}

TEST_F(GraphicsComponentStoreTest, RemoveDeletesOnlyThePinnedVersion) {
    // Removing a component that was never installed is no error and creates no folder.
    EXPECT_NO_THROW(store::remove(fixtureID));
    EXPECT_FALSE(fs::exists(store::componentRoot(fixtureID)));

    install();
    const fs::path otherVersion = store::componentRoot(fixtureID) / "1.0-old";
    fs::create_directories(otherVersion);
    writeFile(store::archiveCachePath(fixtureID), "archive");

    store::remove(fixtureID);

    EXPECT_FALSE(fs::exists(store::versionRoot(fixtureID)));
    EXPECT_TRUE(fs::exists(otherVersion));
    EXPECT_TRUE(fs::exists(store::archiveCachePath(fixtureID)));
    EXPECT_EQ(store::status(fixtureID), GraphicsComponentStatus::notInstalled());
}

TEST_F(GraphicsComponentStoreTest, StatusWaitsForTheInstallLockWhichIsRecursive) {
    install();
    // Declared outside the block on purpose: the destructor of a future from std::async waits for
    // its task. Inside the block it would be destroyed before the lock is released, and if an
    // exception skipped get, both threads would wait forever.
    std::future<GraphicsComponentStatus> pending;
    {
        std::lock_guard held(store::installLock());
        // The same thread may check while it holds the lock.
        EXPECT_TRUE(store::status(fixtureID).isInstalled());
        pending = std::async(std::launch::async, [] { return store::status(fixtureID); });
        // A timeout is the expected result: the other thread cannot finish its check while this
        // one holds the lock.
        EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    }
    // Called only after the block has released the lock; inside it, get would wait for a task that
    // waits for this thread.
    EXPECT_TRUE(pending.get().isInstalled());
}

} // namespace
