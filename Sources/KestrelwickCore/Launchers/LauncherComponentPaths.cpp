// Which graphics components a launcher needs, and the proof that their store paths stay inside
// this installation's data folder before anything repairs or uses them.
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/TreeWalk.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

std::vector<GraphicsComponentID> LauncherWorkspace::requiredComponents(const LauncherEntry& entry) {
    using ID = GraphicsComponentID;
    if (entry.kind == LauncherKind::epic) return {ID::dxmt};
    switch (entry.graphics) {
    case GraphicsStack::dxmt: return {ID::dxmt};
    case GraphicsStack::dxvk: return {ID::dxvk, ID::moltenVK};
    case GraphicsStack::vkd3d: return {ID::dxvk, ID::dxvkMacOS, ID::vkd3dProton, ID::moltenVK};
    default: return {};
    }
}

void LauncherWorkspace::validateComponentPaths(GraphicsComponentID component) const {
    validateRoot();
    const std::string rootText = standardized(root());
    if (rootText != standardized(KWPaths::appSupport()))
        throw LauncherWorkspaceError::message("Components require this Halvorn installation's data directory.");

    const fs::path versionFolder = GraphicsComponentStore::versionRoot(component);
    const fs::path resolvedRoot = resolved(root());
    for (const fs::path& path : {GraphicsComponentStore::componentRoot(component), versionFolder,
                                 GraphicsComponentStore::archiveCachePath(component)}) {
        const std::string confined = checked(path, root()).string();
        const std::string relative = confined.substr(rootText.size() + 1);
        // Both sides resolve the links above the root alike, so only a link at or below it differs.
        if (standardized(resolvedRoot / relative) != resolved(confined).string())
            throw LauncherWorkspaceError::message("A graphics component cannot redirect a repair to another folder.");
    }

    if (!entryExists(versionFolder)) return;
    // A link to nowhere in the folder's place cannot be listed; the walk would take it as missing.
    if (struct stat info {}; ::stat(versionFolder.c_str(), &info) != 0)
        throw FileError::fromErrno(versionFolder, errno, "list");
    // A folder that cannot be listed fails the check: what it holds was never looked at. The walk
    // enters real folders only, so an item that is not a link lies beneath the version folder as
    // written and resolved; only links, and items that cannot be told, need the full confinement test.
    try {
        walkTree(versionFolder, [&](const TreeEntry& entry) {
            if (entry.kind == TreeEntry::Kind::link) checked(entry.path, versionFolder);
        });
    } catch (const TreeWalkError& error) {
        if (error.step() == TreeWalkError::Step::inspect) checked(error.path(), versionFolder);
        throw FileError::fromErrno(versionFolder, error.errorNumber(), "list");
    }
}

} // namespace kw
