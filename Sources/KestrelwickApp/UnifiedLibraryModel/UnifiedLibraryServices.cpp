/*
 * Supplies the library model with its default access to the core: scans go to GameLibrarySnapshot,
 * installs to the Epic launcher request, and the request history to one file. The class holds no
 * state; folders and workspaces are worked out anew on each call.
 */
#include "UnifiedLibraryModel/UnifiedLibraryServices.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/Brand.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/KWPaths.hpp"
#include "LauncherOperations/LauncherLaunch.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

namespace kw::app {

Bottle UnifiedLibraryServices::mainBottle() {
    // The brand's bottle name serves both as the bottle's name and as its folder.
    return Bottle{Brand::bottleName, KWPaths::appSupport() / "Bottles" / Brand::bottleName};
}

LibraryInstallScan UnifiedLibraryServices::steamScan(const Bottle& bottle) {
    return GameLibrarySnapshot::steamScan(bottle);
}

LibraryInstallScan UnifiedLibraryServices::epicScan(const LauncherEntry& entry) {
    const LauncherWorkspace workspace;
    return GameLibrarySnapshot::epicScan(entry, workspace);
}

std::vector<LibraryGameMetadata> UnifiedLibraryServices::epicMetadata() {
    return GameLibrarySnapshot::epicMetadata(KWPaths::appSupport() / "Epic" / "legendary" / "metadata");
}

std::optional<std::string> UnifiedLibraryServices::steamAccount(const Bottle& bottle) {
    return GameLibrarySnapshot::steamAccount(bottle);
}

RunningProcess UnifiedLibraryServices::requestEpicInstallation(const std::string& launcherID,
                                                               const std::string& namespace_,
                                                               const std::string& catalogID, const std::string& appID,
                                                               const std::function<void(const std::string&)>& onProgress) {
    const LauncherWorkspace workspace;
    // The kw:: prefix is needed: unqualified, the name would find this member function instead of
    // the free one.
    return kw::requestEpicInstallation(workspace, launcherID, namespace_, catalogID, appID, onProgress);
}

std::filesystem::path UnifiedLibraryServices::requestFile() {
    return KWPaths::appSupport() / "LibraryTest" / "downloads.json";
}

std::optional<std::string> UnifiedLibraryServices::readRequestFile() {
    // The model treats none as an empty history, so a failed read does not stop it from starting.
    try {
        return readRecordFile(requestFile());
    } catch (...) {
        // Missing, unreadable or not a regular file: an empty history, silently.
        return std::nullopt;
    }
}

void UnifiedLibraryServices::writeRequestFile(const std::string& bytes) {
    // Goes through the virtual requestFile, as reading does, so one override moves both. The
    // folder is made first because it may not exist before the first save.
    const std::filesystem::path file = requestFile();
    files::createFolders(file.parent_path());
    writeFileAtomically(file, bytes);
}

// Each call makes a separate instance, which is equivalent to any other since there is no state.
std::shared_ptr<UnifiedLibraryServices> UnifiedLibraryServices::standard() {
    return std::make_shared<UnifiedLibraryServices>();
}

}  // namespace kw::app
