/*
 * Checks which graphics components a launcher record requires and how a workspace guards the
 * folders that hold them. The guard is tested by planting symbolic links in a temporary support
 * root: a link at a store path is refused as a redirect, while one leading out of the data root or
 * out of a component's version folder gets the message about leaving the environment.
 */
#include "Foundation/KWPaths.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Core/Launchers/LauncherTesting.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace kw {
namespace {

using test::refusal;
using test::workspaceAt;

namespace fs = std::filesystem;
using ID = GraphicsComponentID;
namespace store = GraphicsComponentStore;

TEST(LauncherComponentPathsTests, RequirementsFollowKindAndSavedStack) {
    struct Row {
        LauncherKind kind;
        GraphicsStack graphics;
        std::vector<ID> required;
    };
    // Epic needs dxmt whatever stack is saved, as its two rows show. For the other kinds listed
    // the saved stack decides: dxvk brings moltenVK along, vkd3d needs four components, and stacks
    // such as wineD3D need none. Vectors are compared, so the order of the ids counts too.
    const std::vector<Row> rows{
        {LauncherKind::epic, GraphicsStack::wineD3D, {ID::dxmt}},
        {LauncherKind::epic, GraphicsStack::vkd3d, {ID::dxmt}},
        {LauncherKind::gog, GraphicsStack::dxmt, {ID::dxmt}},
        {LauncherKind::gog, GraphicsStack::dxvk, {ID::dxvk, ID::moltenVK}},
        {LauncherKind::ea, GraphicsStack::vkd3d, {ID::dxvk, ID::dxvkMacOS, ID::vkd3dProton, ID::moltenVK}},
        {LauncherKind::battlenet, GraphicsStack::wineD3D, {}},
        {LauncherKind::custom, GraphicsStack::softwareCEF, {}},
        {LauncherKind::steam, GraphicsStack::d3dMetalUser, {}},
        {LauncherKind::steam, GraphicsStack::dxvkMacOS, {}},
        {LauncherKind::steam, GraphicsStack::moltenVK, {}},
    };
    for (const Row& row : rows) {
        LauncherEntry entry("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "L", row.kind);
        entry.graphics = row.graphics;
        // If the override were read, each row would ask for the vkd3d components and the wineD3D
        // rows would fail.
        entry.clientGraphicsOverride = GraphicsStack::vkd3d; // plays no part
        EXPECT_EQ(LauncherWorkspace::requiredComponents(entry), row.required)
            << toString(row.kind) << " " << toString(row.graphics);
    }
}

TEST(LauncherComponentPathsTests, NoLinkOnTheWayToAComponentsStorePaths) {
    test::TempSupportRoot support;
    const LauncherWorkspace workspace;
    const std::string redirect = "A graphics component cannot redirect a repair to another folder.";
    // Nothing is installed yet, so this also shows that missing folders are accepted.
    for (const ID id : allGraphicsComponentIDs) EXPECT_EQ(refusal([&] { workspace.validateComponentPaths(id); }), "");

    // A link at each store path, even one that stays inside the data root.
    const std::vector<fs::path> paths{store::componentRoot(ID::dxvk), store::versionRoot(ID::dxvk),
                                      store::archiveCachePath(ID::dxvk),
                                      support.path() / "Downloads/Components", support.path() / "Runtime"};
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path);
        // The target lies inside the support root, so the refusal can only come from the link
        // itself and not from where it leads.
        fs::create_directories(support / "elsewhere");
        fs::create_directories(path.parent_path());
        fs::create_directory_symlink(support / "elsewhere", path);
        EXPECT_EQ(refusal([&] { workspace.validateComponentPaths(ID::dxvk); }), redirect);
        fs::remove(path);
        // Each round must start without the parent folders the last one made: the final path is
        // Runtime itself, and creating a link where a folder already stands would throw.
        fs::remove_all(support / "Runtime");
        fs::remove_all(support / "Downloads");
    }
    fs::create_directories(support / "Runtime");
    fs::create_directory_symlink("/tmp", support / "Runtime/Components");
    // Here the link leads out of the data root, and that message takes the place of the redirect
    // one.
    EXPECT_EQ(refusal([&] { workspace.validateComponentPaths(ID::dxmt); }), LauncherWorkspace::leavesEnvironmentMessage);
    fs::remove(support / "Runtime/Components");

    // Installed files: a link within the version folder passes, one leading out does not.
    const fs::path version = store::versionRoot(ID::moltenVK);
    support.dir().write(fs::relative(version / "payload/lib/libMoltenVK.dylib", support.path()), "x");
    // The relative target resolves beside the link, to the library just written in the same
    // folder.
    fs::create_symlink("libMoltenVK.dylib", version / "payload/lib/alias.dylib");
    EXPECT_EQ(refusal([&] { workspace.validateComponentPaths(ID::moltenVK); }), "");
    support.dir().write("other/file", "x");
    // The target is still within the support root but outside the version folder, so the version
    // folder is the boundary for installed files.
    fs::create_symlink(support / "other/file", version / "payload/lib/out.dylib");
    EXPECT_EQ(refusal([&] { workspace.validateComponentPaths(ID::moltenVK); }),
              LauncherWorkspace::leavesEnvironmentMessage);

    // A workspace on another data folder never checks components.
    const LauncherWorkspace other({support / "other", {}, {}, std::nullopt, nullptr, {}});
    // No link is left on the way to dxmt's folders by now, so the refusal comes from the
    // workspace's own root.
    EXPECT_EQ(refusal([&] { other.validateComponentPaths(ID::dxmt); }),
              "Components require this Halvorn installation's data directory.");
}

} // namespace
} // namespace kw
