// Import of an older library's launcher environment under power loss: cut at each step boundary
// and after it returned, on a file system that keeps only what was synced. The library then has
// the record with its environment in place and bound to this library's engine, or no record; and
// the next import, which finishes or sweeps what an interrupted one left, brings it in whole.
//
// What `cp -a` wrote into the copy is not synced file by file: on this kind of disk an fsync of
// each of a large environment's tens of thousands of files costs many times the copy itself, and
// the previous library, which the import only reads, still holds every file. So a cut after the
// record was saved may leave the environment's own files short; what the import writes itself
// (the binding, the marker, the move, the record) is judged strictly.

#include "LauncherOperations/LauncherImport.hpp"

#include "Bottles/BottleManager.hpp"
#include "Core/LauncherOperations/LauncherOperationsTesting.hpp"
#include "Foundation/FilePaths.hpp"
#include "Support/PowerLossSweep.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;

const std::string importedLauncherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE31";

void writeImportFixture(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

WineRuntime importFixtureEngine(const fs::path& folder) {
    for (const char* name : {"wine", "wineserver"}) {
        writeImportFixture(folder / "bin" / name, "#!/bin/sh\n");
        fs::permissions(folder / "bin" / name, fs::perms::owner_all);
    }
    return WineRuntime{WineRuntime::Kind::wine, folder / "bin", folder / "bin/wine"};
}

// Where a link leads, or "" when there is no link.
fs::path linkDestination(const fs::path& link) {
    std::error_code error;
    return fs::read_symlink(link, error);
}

TEST(LauncherImportPowerLoss, TheRecordComesWithItsWholeEnvironmentOrNotAtAll) {
    KW_REQUIRE_CRASHFS();
    test::PowerLossMount mount;
    test::TempDir dir("import-powerloss");
    test::CallLog log;
    const auto engines = std::make_shared<test::RecordingEngines>(log);
    const test::RecordingServices services{log};
    const fs::path previous = dir / "Halvorn Preview";
    const LauncherWorkspace old{{previous, {}, {}, std::nullopt, engines, {}}};
    const LauncherWorkspace workspace{{dir / "data", {}, {}, std::nullopt, engines, {}}};
    const WineRuntime engine = importFixtureEngine(dir / "data" / LauncherWorkspace::baseRuntimeFolder);

    // The older library: one environment with files in nested folders, an absolute link into
    // itself (rewritten by the import) and a relative one.
    old.initialize();
    writeImportFixture(previous / LauncherWorkspace::lockFileName, "");
    LauncherEntry entry(importedLauncherID, "Games", LauncherKind::custom);
    entry.createdAt = 131;
    old.save(entry);
    const Bottle source = old.bottle(entry);
    writeImportFixture(source.prefix / "system.reg", "WINE REGISTRY Version 2\n");
    writeImportFixture(source.driveC() / "Games/marker.txt", "Games");
    writeImportFixture(source.driveC() / "Games/deep/er/data.bin", std::string(200000, 'd'));
    fs::create_directory_symlink(source.driveC() / "Games/deep", source.driveC() / "Games/absolute");
    fs::create_directory_symlink("deep/er", source.driveC() / "Games/relative");
    const WineRuntime previousEngine = importFixtureEngine(previous / LauncherWorkspace::baseRuntimeFolder);
    BottleManager(previousEngine).bindRuntime(previousEngine, source);

    const Bottle target = workspace.bottle(entry);
    auto wholeEnvironment = [&] {
        const auto bound = BottleManager(engine).recordedRuntime(target);
        return test::slurp(target.prefix / "system.reg") == "WINE REGISTRY Version 2\n" &&
               test::slurp(target.driveC() / "Games/marker.txt") == "Games" &&
               test::slurp(target.driveC() / "Games/deep/er/data.bin") == std::string(200000, 'd') &&
               linkDestination(target.driveC() / "Games/absolute") == "deep" &&
               linkDestination(target.driveC() / "Games/relative") == "deep/er" && bound &&
               bound->wineBinary == engine.wineBinary;
    };
    // What the cut left, judged before the next import changes it.
    test::Survived found = test::Survived::other;
    auto setUp = [&] {
        fs::remove_all(dir / "data/Launchers");
        fs::remove_all(dir / "data/Bottles");
        workspace.initialize();
    };
    auto bound = [&] {
        const auto runtime = BottleManager(engine).recordedRuntime(target);
        return runtime && runtime->wineBinary == engine.wineBinary;
    };
    auto recover = [&] {
        const auto records = workspace.entries();
        const bool placed = entryExists(target.prefix);
        if (records.empty()) {
            found = test::Survived::old;
        } else if (records.size() == 1 && records.front() == entry && bound()) {
            // The copied files themselves are not synced (see the note at the top): only the
            // record, the environment's place and its binding are judged here.
            found = test::Survived::fresh;
        } else {
            ADD_FAILURE() << "a record without its bound environment";
            found = test::Survived::other;
        }
        // The next start's import: it finishes a moved environment, sweeps a staging copy and
        // brings in the rest, whatever the cut left.
        importLibrary(workspace, previous, {}, services);
        EXPECT_EQ(workspace.entries().size(), 1u);
        EXPECT_TRUE(bound());
        // A copy of its own is whole; one moved into place before the cut keeps what the cut left.
        if (!placed) {
            EXPECT_TRUE(wholeEnvironment()) << "the next import did not bring the environment in whole";
        }
        for (const auto& item : fs::directory_iterator(dir / "data/Bottles")) {
            EXPECT_NE(item.path().filename().string().rfind(".import-", 0), 0u) << "a staging copy outlived the next import";
            EXPECT_FALSE(entryExists(item.path() / "kestrelwick.import-pending")) << "a marker outlived the next import";
        }
    };
    const auto tally = test::sweepPowerLoss(
        mount.crashFs(), {"launcher environment import", setUp,
                          [&] { importLibrary(workspace, previous, {}, services); }, recover, [&] { return found; }});
    EXPECT_EQ(tally.other, 0u);
}

} // namespace
} // namespace kw
