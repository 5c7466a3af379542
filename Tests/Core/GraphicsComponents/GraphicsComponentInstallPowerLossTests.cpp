// A graphics component install under power loss: cut at each of its progress events, at the
// check before publication and after it returned, over a damaged old copy, on a file system that
// keeps only what was synced. The component is then the old copy or the whole new one.

#include "Foundation/StepBoundary.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/PowerLossSweep.hpp"
#include "Support/TarWriter.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;

std::string componentPowerLossArchive(const std::string& flavour) {
    test::TarWriter tar;
    tar.file("pkg/x64/d3d11.dll", "d3d11 " + flavour).file("pkg/x64/dxgi.dll", "dxgi " + flavour);
    for (int i = 0; i < 20; ++i) tar.file("pkg/data/" + std::to_string(i) + ".bin", std::string(4096, char('a' + i)) + flavour);
    return tar.compressed("gzip");
}

TEST(GraphicsComponentInstallPowerLoss, AnInstallLeavesTheOldOrTheNewCopy) {
    KW_REQUIRE_CRASHFS();
    test::PowerLossMount mount;
    const GraphicsComponentID dxvk = GraphicsComponentID::dxvk;
    test::TempSupportRoot root("gfx-powerloss");
    test::ScopedComponentTable table;
    const std::string unreachable = "https://127.0.0.1:9/unreachable.tar.gz";
    const std::vector<std::string> required{"pkg/x64/d3d11.dll", "pkg/x64/dxgi.dll"};
    const std::string oldArchive = componentPowerLossArchive("old");
    const std::string newArchive = componentPowerLossArchive("new");
    const fs::path cache = GraphicsComponentStore::archiveCachePath(dxvk);
    std::map<std::string, std::string> oldTree;

    const auto tally = test::sweepPowerLoss(
        mount.crashFs(),
        {"graphics component install",
         [&] {
             fs::remove_all(GraphicsComponentStore::componentRoot(dxvk));
             table.pin(dxvk, oldArchive, GraphicsComponentArchiveFormat::tarGzip, unreachable, required);
             fs::create_directories(cache.parent_path());
             std::ofstream(cache, std::ios::binary | std::ios::trunc) << oldArchive;
             GraphicsComponentStore::install(dxvk);
             // Damaged, so that the install replaces it.
             std::ofstream(GraphicsComponentStore::payloadPath(dxvk) / "pkg/x64/dxgi.dll") << "tampered";
             oldTree = test::treeSnapshot(GraphicsComponentStore::versionRoot(dxvk));
             table.pin(dxvk, newArchive, GraphicsComponentArchiveFormat::tarGzip, unreachable, required);
             std::ofstream(cache, std::ios::binary | std::ios::trunc) << newArchive;
         },
         [&] {
             GraphicsComponentStore::install(
                 dxvk, {}, [] { StepBoundary::reach("test.before-publication"); },
                 [](const GraphicsComponentInstallProgress&) { StepBoundary::reach("test.progress"); });
         },
         [] {},
         [&] {
             if (GraphicsComponentStore::status(dxvk).isInstalled()) {
                 EXPECT_EQ(test::slurp(GraphicsComponentStore::payloadPath(dxvk) / "pkg/x64/dxgi.dll"), "dxgi new");
                 return test::Survived::fresh;
             }
             if (test::treeSnapshot(GraphicsComponentStore::versionRoot(dxvk)) != oldTree) return test::Survived::other;
             // The next install works from what the cut left.
             EXPECT_NO_THROW(GraphicsComponentStore::install(dxvk));
             EXPECT_TRUE(GraphicsComponentStore::status(dxvk).isInstalled());
             return test::Survived::old;
         }});
    EXPECT_EQ(tally.other, 0u);
}

} // namespace
} // namespace kw
