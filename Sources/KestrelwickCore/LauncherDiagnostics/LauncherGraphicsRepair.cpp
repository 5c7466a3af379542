/*
 * Reinstalls the graphics components that one launcher record requires, all inside a single
 * workspace mutation. The record is read and validated first; then come the idle test, the
 * component path checks, the optional import of a local archive into the cache, and one store
 * install per component. The idle test is also handed to each install as a callback, and it shares
 * the engine held in the enclosing scope. The first failure is thrown and ends the run; nothing
 * here rolls back components installed earlier in the loop.
 */
#include "LauncherDiagnostics/LauncherGraphicsRepair.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

namespace kw {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& text) { throw LauncherWorkspaceError::message(text); }

// The verifying and validating stages share one text, so the progress line reads the same for
// both.
std::string stageText(GraphicsComponentInstallStage stage) {
    switch (stage) {
    case GraphicsComponentInstallStage::checking: return "Checking installation";
    case GraphicsComponentInstallStage::downloading: return "Downloading component";
    case GraphicsComponentInstallStage::verifying: return "Verifying files";
    case GraphicsComponentInstallStage::inspectingArchive: return "Checking archive";
    case GraphicsComponentInstallStage::extracting: return "Extracting";
    case GraphicsComponentInstallStage::validating: return "Verifying files";
    case GraphicsComponentInstallStage::publishing: return "Finishing installation";
    case GraphicsComponentInstallStage::complete: return "Ready";
    }
    return toString(stage);
}

// The local archive of the first source-built component, verified and copied into its cache.
void importArchive(const fs::path& archive, const std::vector<GraphicsComponentID>& required,
                   const LauncherGraphicsRepairServices& services) {
    // The search stops at the first source build in the order of `required`, so one archive serves
    // one component.
    std::optional<GraphicsComponentID> target;
    for (const auto component : required)
        if (GraphicsComponentStore::manifest(component).provenance.sourceBuild) {
            target = component;
            break;
        }
    // One message covers both refusals: no source-built component is required, or the path is
    // relative and would depend on the working directory.
    if (!target || !archive.is_absolute()) refuse("This launcher does not require a local graphics archive.");

    const std::string expected = GraphicsComponentStore::manifest(*target).provenance.archiveSHA256;
    (void)GraphicsComponentStore::verifySHA256(archive, expected);
    // Unless the archive is the cache file itself, a change made to it from here on is caught by
    // the second hash below.
    if (services.afterArchiveVerified) services.afterArchiveVerified();
    const fs::path cache = GraphicsComponentStore::archiveCachePath(*target);
    // When both paths resolve to the same file, the check above has already covered the cache and
    // there is nothing to copy.
    if (resolved(archive) == resolved(cache)) return;

    files::createFolders(cache.parent_path());
    // Exactly the bytes hashed here are written, whatever the source file does meanwhile.
    const std::string bytes = readFile(archive);
    // The refusal comes before the write, so a mismatch leaves the cache as it was.
    if (sha256::hex(bytes) != expected) refuse("The archive changed during import. The previous copy is preserved.");
    writeFileAtomically(cache, bytes);
    (void)GraphicsComponentStore::verifySHA256(cache, expected);
}

} // namespace

void repairGraphics(const LauncherWorkspace& workspace, const std::string& id, const std::optional<fs::path>& archive,
                    const std::function<void(const std::string&)>& onProgress,
                    const LauncherGraphicsRepairServices& services) {
    const auto say = [&](const std::string& line) {
        if (onProgress) onProgress(line);
    };
    const auto isActive = [&](const Bottle& bottle) {
        return services.isActive ? services.isActive(bottle) : LauncherUninstallActivity::isActive(bottle);
    };
    workspace.withMutation([&](const WorkspaceLock&) {
        workspace.validateRoot();
        const LauncherEntry entry = decodeLauncherEntry(readRecordFile(workspace.entryFile(id)));
        // The file was found by `id`, but the id stored inside must agree as well; otherwise a
        // copied or renamed record would be repaired as another launcher.
        if (entry.id != id) refuse("The launcher identity does not match.");
        workspace.validate(entry);
        const auto required = LauncherWorkspace::requiredComponents(entry);

        // Filled by the first idle test and kept for the later ones, so the engine is not verified
        // again for each component.
        std::optional<WineRuntime> engine;
        // One running launcher, installer, game or Steam client anywhere refuses the repair.
        const auto requireIdle = [&] {
            // The workspace's own environments are tested first because they need no engine; a
            // running launcher is refused before the engine is verified.
            for (const auto& other : workspace.entries())
                if (isActive(workspace.bottle(other))) refuse(LauncherWorkspace::stopEnvironmentMessage);
            if (!engine)
                engine = workspace.verifiedRuntime(workspace.root() / LauncherWorkspace::baseRuntimeFolder,
                                                   workspace.expectedRuntimePins());
            for (const auto& bottle : BottleManager(*engine).list())
                if (isActive(bottle)) refuse(LauncherWorkspace::stopEnvironmentMessage);
        };
        requireIdle();

        // Paths of all required components are checked before the import and the first install, so
        // a bad path on the last one stops the repair before the store is changed.
        for (const auto component : required) workspace.validateComponentPaths(component);
        if (archive) importArchive(*archive, required, services);

        const LauncherComponentDelivery::Client delivery = services.delivery.value_or(LauncherComponentDelivery::Client{});
        for (const auto component : required) {
            const std::string name = GraphicsComponentStore::manifest(component).displayName;
            say("Verifying and preparing " + name + "\u2026");
            (void)GraphicsComponentStore::install(
                component, delivery, [] { return false; }, requireIdle,
                [&](const GraphicsComponentInstallProgress& progress) {
                    say(name + " \u00b7 " + stageText(progress.stage));
                });
        }
        say("Graphics components are verified and ready.");
    });
}

} // namespace kw
