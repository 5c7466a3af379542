/*
 * Exercises repairGraphics end to end against a temporary support root and a test HTTPS server, so
 * downloads, hash pins and cache writes happen without the real release hosts. The fixture pins
 * small archives in a component table, and each test saves a launcher record whose graphics stack
 * decides which components the repair needs. Progress lines collect in one shared vector, which a
 * test clears before it counts the lines of a second run. The refusal tests check the error text
 * and also what is left in the archive cache and the component store.
 */
#include "LauncherDiagnostics/LauncherGraphicsRepair.hpp"

#include "Core/LauncherDiagnostics/DiagnosticsTesting.hpp"
#include "Foundation/AtomicFile.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "GraphicsComponents/GraphicsComponentStoreError.hpp"
#include "LauncherDiagnostics/LauncherHealth.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/LockHolder.hpp"
#include "Support/TarWriter.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
using Format = GraphicsComponentArchiveFormat;

constexpr const char* recordID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF";
constexpr const char* otherID = "11111111-2222-4333-8444-555555555555";

// Builds a one-file gzip tar in memory. The same bytes are served or written to disk and also
// passed to the pin, so the pinned content and the delivered content cannot drift apart.
std::string archiveOf(const std::string& file, const std::string& content) {
    test::TarWriter tar;
    tar.file(file, content);
    return tar.compressed("gzip");
}

// Member order matters, since C++ initialises members in declaration order: the transport override
// needs the server, and the workspace needs both root and engines. Destruction runs in reverse, so
// the override ends before the server does.
class LauncherGraphicsRepairNetTest : public ::testing::Test {
protected:
    test::TempSupportRoot root{"repair"};
    test::HttpsServer server;
    test::ScopedSharedTransport trust{server.transport()};
    test::ScopedComponentTable table;
    std::shared_ptr<test::RecordingEngines> engines = std::make_shared<test::RecordingEngines>();
    LauncherWorkspace workspace = test::workspaceWith(root.path(), engines);
    std::vector<std::string> lines;
    // Captures this, so the callback appends to the fixture's own lines and stays valid for as
    // long as the fixture lives.
    std::function<void(const std::string&)> onProgress = [this](const std::string& line) { lines.push_back(line); };
    LauncherGraphicsRepairServices services;
    std::string dxmtArchive = archiveOf("vmain/x64/d3d11.dll", "dxmt");

    void SetUp() override {
        workspace.initialize();
        test::writeEngineFolder(root / LauncherWorkspace::baseRuntimeFolder);
        // DXVK and MoltenVK are each served at the URL they are pinned to, so a repair can
        // download them.
        for (const auto& [id, file] : {std::pair{GraphicsComponentID::dxvk, std::string("x64/d3d11.dll")},
                                       std::pair{GraphicsComponentID::moltenVK, std::string("lib/libMoltenVK.dylib")}}) {
            const std::string archive = archiveOf(file, toString(id));
            const std::string path = "/" + toString(id) + ".tar.gz";
            server.serve(path, archive);
            table.pin(id, archive, Format::tarGzip, server.url(path), {file});
        }
        // DXMT keeps the release URL from its manifest while its pin is replaced by dxmtArchive.
        // No path on the test server is registered for it, so the DXMT tests supply the archive as
        // a local or cached file.
        const auto dxmt = GraphicsComponentStore::manifest(GraphicsComponentID::dxmt);
        table.pin(GraphicsComponentID::dxmt, dxmtArchive, Format::tarGzip, dxmt.provenance.releaseAssetURL,
                  {"vmain/x64/d3d11.dll"});
        LauncherComponentDelivery::Client client;
        client.configuration = server.transport();
        client.origin = server.url("/engine/components/");
        services.delivery = client;
        // Nothing runs by default. Tests that need a busy bottle replace this callback before
        // calling repair.
        services.isActive = [](const Bottle&) { return false; };
    }

    LauncherEntry save(const char* id, GraphicsStack graphics, LauncherKind kind = LauncherKind::gog) {
        LauncherEntry entry(id, "Launcher", kind);
        entry.graphics = graphics;
        workspace.save(entry);
        return entry;
    }
    void repair(const std::optional<fs::path>& archive = std::nullopt) {
        repairGraphics(workspace, recordID, archive, onProgress, services);
    }
    // Returns the message of the error the repair throws, or an empty string when it succeeds, so
    // comparing with a text also proves that the repair failed.
    std::string refusal(const std::optional<fs::path>& archive = std::nullopt) {
        return test::failure([&] { repair(archive); });
    }
};

TEST_F(LauncherGraphicsRepairNetTest, MissingComponentsAreInstalledAndTheReportPasses) {
    save(recordID, GraphicsStack::dxvk);
    repair();
    const auto& dxvk = GraphicsComponentStore::manifest(GraphicsComponentID::dxvk).displayName;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Verifying and preparing " + dxvk + "\u2026");
    EXPECT_EQ(lines[1], dxvk + " \u00b7 Checking installation");
    EXPECT_EQ(lines.back(), "Graphics components are verified and ready.");
    // The health inspection must agree with the repair: once it has finished, no component may
    // still be offered for repair. It gets the same isActive answer as the repair had.
    LauncherHealthSources sources;
    sources.isActive = services.isActive;
    EXPECT_TRUE(inspect(workspace, recordID, sources).repairableComponents().empty());

    // Already verified: only the check and the ready line per component.
    lines.clear();
    repair();
    // Three lines for each of the two components, DXVK and MoltenVK, plus the closing line: 2 * 3
    // + 1 = 7. The third line is therefore DXVK's ready line.
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], dxvk + " \u00b7 Ready");

    // WineD3D needs no component, so the repair goes straight to the closing line. Saving under
    // the same ID replaces the DXVK record.
    save(recordID, GraphicsStack::wineD3D);
    lines.clear();
    repair();
    EXPECT_EQ(lines, std::vector<std::string>{"Graphics components are verified and ready."});
}

TEST_F(LauncherGraphicsRepairNetTest, AnyRunningWineProgramRefusesTheRepair) {
    save(recordID, GraphicsStack::dxvk);
    const auto other = save(otherID, GraphicsStack::wineD3D, LauncherKind::epic);
    const Bottle busy = workspace.bottle(other);
    // The busy bottle belongs to the second launcher, not to the one being repaired, and that is
    // still enough to refuse.
    services.isActive = [&](const Bottle& bottle) { return bottle == busy; };
    EXPECT_EQ(refusal(), LauncherWorkspace::stopEnvironmentMessage);
    EXPECT_FALSE(GraphicsComponentStore::status(GraphicsComponentID::dxvk).isInstalled());

    // The main bottle's Steam: a bottle of the store, not of any launcher record.
    const Bottle main{"main", root / "Bottles/main"};
    fs::create_directories(main.driveC());
    test::writeBytes(main.prefix / "system.reg", "WINE REGISTRY Version 2\n");
    services.isActive = [&](const Bottle& bottle) { return bottle.name == "main"; };
    EXPECT_EQ(refusal(), LauncherWorkspace::stopEnvironmentMessage);

    // A game started after the first check stops the repair before the component is published.
    int checks = 0;
    // The counter moves only for the main bottle, because && skips the increment for other names.
    // Its first query gives 1 > 1, which is false, and the second gives 2 > 1, so the bottle turns
    // active partway through the repair.
    services.isActive = [&](const Bottle& bottle) { return bottle.name == "main" && ++checks > 1; };
    EXPECT_EQ(refusal(), LauncherWorkspace::stopEnvironmentMessage);
    EXPECT_GT(checks, 1);
    EXPECT_FALSE(GraphicsComponentStore::status(GraphicsComponentID::dxvk).isInstalled());
    EXPECT_TRUE(fs::exists(GraphicsComponentStore::archiveCachePath(GraphicsComponentID::dxvk))); // downloaded only
}

TEST_F(LauncherGraphicsRepairNetTest, ALocalArchiveIsVerifiedAndCopiedAsRead) {
    save(recordID, GraphicsStack::dxmt);
    const fs::path cache = GraphicsComponentStore::archiveCachePath(GraphicsComponentID::dxmt);
    // A recognisable old cache lets the failing imports below prove that they left the file
    // untouched.
    test::writeBytes(cache, "previous cache");
    const fs::path local = root / "picked/dxmt.tar.gz";

    test::writeBytes(local, "not the pinned archive");
    EXPECT_THROW(repair(local), GraphicsComponentStoreError);
    EXPECT_EQ(readFile(cache), "previous cache");

    test::writeBytes(local, dxmtArchive);
    // The hook runs between verification and import. Swapping the file there shows that a passed
    // check does not cover bytes that change afterwards: the repair must refuse and keep the old
    // cache.
    services.afterArchiveVerified = [&] { test::writeBytes(local, "swapped after verification"); };
    EXPECT_EQ(refusal(local), "The archive changed during import. The previous copy is preserved.");
    EXPECT_EQ(readFile(cache), "previous cache");
    EXPECT_FALSE(GraphicsComponentStore::status(GraphicsComponentID::dxmt).isInstalled());

    // The hook has to be cleared, or it would overwrite the picked file again and the valid import
    // below would fail as well.
    services.afterArchiveVerified = {};
    test::writeBytes(local, dxmtArchive);
    repair(local);
    EXPECT_EQ(readFile(cache), dxmtArchive);
    EXPECT_TRUE(GraphicsComponentStore::status(GraphicsComponentID::dxmt).isInstalled());
}

TEST_F(LauncherGraphicsRepairNetTest, TheCachedArchiveItselfIsUsedInPlace) {
    save(recordID, GraphicsStack::dxmt);
    const fs::path cache = GraphicsComponentStore::archiveCachePath(GraphicsComponentID::dxmt);
    test::writeBytes(cache, dxmtArchive);
    const auto before = fs::last_write_time(cache);
    repair(cache);
    // Here source and destination are the same file. An unchanged write time shows that the
    // archive was installed from where it lies and not copied onto itself.
    EXPECT_EQ(fs::last_write_time(cache), before);
    EXPECT_TRUE(GraphicsComponentStore::status(GraphicsComponentID::dxmt).isInstalled());
}

TEST_F(LauncherGraphicsRepairNetTest, RefusalsBeforeAnythingChanges) {
    save(recordID, GraphicsStack::dxvk);
    const fs::path local = root / "picked/dxmt.tar.gz";
    test::writeBytes(local, dxmtArchive);
    EXPECT_EQ(refusal(local), "This launcher does not require a local graphics archive.");
    EXPECT_FALSE(fs::exists(GraphicsComponentStore::archiveCachePath(GraphicsComponentID::dxmt)));
    // A relative path gets the same answer as an absolute one, so the question whether this stack
    // takes a local archive is settled before the form of the path matters.
    EXPECT_EQ(refusal(fs::path("relative.tar.gz")), "This launcher does not require a local graphics archive.");

    {
        // The holder keeps the workspace lock until the end of this block. It must be released
        // there, or the refusals that follow would report the busy workspace instead of the broken
        // records.
        const test::LockHolder holder(root / LauncherWorkspace::lockFileName);
        EXPECT_EQ(refusal(), LauncherWorkspace::busyMessage);
    }
    // One unreadable record of another launcher is enough to stop the repair. The exact text is
    // left open; the message must just not be empty.
    test::writeBytes(workspace.entryFile(otherID), "not a record");
    EXPECT_NE(refusal(), "");
    // None of the refusals so far may have reported progress, since they come before any component
    // is prepared.
    EXPECT_TRUE(lines.empty());

    // The broken record goes first, so that the next refusal can come only from the mismatch: the
    // file named after recordID now holds a valid record with otherID inside.
    fs::remove(workspace.entryFile(otherID));
    LauncherEntry mismatched(otherID, "Launcher", LauncherKind::gog);
    test::writeBytes(workspace.entryFile(recordID), encodeLauncherEntry(mismatched));
    EXPECT_EQ(refusal(), "The launcher identity does not match.");
}

} // namespace
} // namespace kw
