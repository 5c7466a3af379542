/*
 * Builds and checks the launcher engine copies in the workspace's Runtime folder. The base copy is
 * cloned from the installed engine, the notification copy from the base, and the filesystem copy
 * from either of those, depending on the launcher. A derived build returns its target after a
 * check when it exists; otherwise it clones into a staging folder, overlays bundle files, checks
 * the result against its pins and only then publishes it. The pins map relative paths to digests,
 * and each later table is an earlier one with rows added or replaced. When an update cannot be
 * downloaded, the selection step may fall back to the engine the bottle is already bound to.
 */
#include "LauncherEngines/LauncherEngineCopies.hpp"

#include "Engine/EngineProvisioner.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/TreeWalk.hpp"
#include "Foundation/UUID.hpp"
#include "LauncherEngines/EngineTree.hpp"
#include "LauncherEngines/LauncherEngineBuildPins.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Platform/FolderCopy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace kw {

namespace fs = std::filesystem;
using Delivery = LauncherComponentDelivery::Client;

namespace {

// Keep the trailing slash: filesystemComponents() appends the architecture by plain string
// concatenation to get pin keys such as lib/wine/x86_64-windows/advapi32.dll.
const char* const wineArchitectureKey = "lib/wine/";
// Paths below a Components folder, each a component folder plus a version folder.
// removeStaleStaging() relies on these rows too, since a component is staged in the parent of its
// version folder.
const std::array<const char*, 5> copiedComponents = {"dxmt/main-6897c093-wine11-cp28", "dxvk/3.0.1",
                                                     "dxvk-macos/1.10.3-20230507-repack", "vkd3d-proton/3.0.1",
                                                     "moltenvk/1.4.1"};

LauncherWorkspaceError copyFailure(const std::string& text) { return LauncherWorkspaceError::message(text); }

// An empty check counts as not cancelled. Cancellation leaves as an exception, so a build stops at
// the call without returning a partial result.
void stopCopyIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

// Progress is optional; an empty callback drops the line.
void reportCopy(const LauncherProgress& onProgress, const std::string& line) {
    if (onProgress) onProgress(line);
}

using LauncherEngines::StagingFolder;

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// of a non-ASCII file name can give where char is signed.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Writes the bundle file over the cloned one in `staging` (parents made when the clone lacks them).
void overlay(const fs::path& bundleFile, const fs::path& destination, unsigned permissions) {
    files::createFolders(destination.parent_path());
    writeFileAtomically(destination, readFile(bundleFile), permissions);
}

} // namespace

// A staging folder is named with one of these prefixes followed by a UUID. A new kind of copy
// needs its prefix here, or removeStaleStaging() will not recognise what a killed build left
// behind.
const std::vector<std::string>& LauncherEngineCopies::stagingPrefixes() {
    static const std::vector<std::string> prefixes = {".import-", ".notifications-", ".filesystem-",
                                                      ".thread-context-", ".controller-"};
    return prefixes;
}

LauncherEngineCopies::Pins LauncherEngineCopies::runtimePins() {
    using namespace LauncherEngines::buildpins;
    return {{"bin/wine", engineWine.sha256},
            {"bin/wineserver", engineWineserver.sha256},
            {"lib/wine/x86_64-unix/ntdll.so", engineNtdll.sha256}};
}

std::string LauncherEngineCopies::notificationServerSHA256() {
    return LauncherEngines::buildpins::notificationServer.sha256;
}

LauncherEngineCopies::Pins LauncherEngineCopies::previousNotificationRuntimePins() {
    Pins pins = runtimePins();
    // This replaces the base row for wineserver, while the next assignment adds a row, so the
    // three base rows become four.
    pins["bin/wineserver"] = notificationServerSHA256();
    pins["lib/wine/x86_64-windows/advapi32.dll"] = LauncherEngines::buildpins::firstNotificationAdvapi.sha256;
    return pins;
}

// Differs from the previous notification table in the advapi32.dll digest alone; the wineserver
// row is shared.
LauncherEngineCopies::Pins LauncherEngineCopies::notificationRuntimePins() {
    Pins pins = previousNotificationRuntimePins();
    pins["lib/wine/x86_64-windows/advapi32.dll"] = LauncherEngines::buildpins::notificationAdvapi.sha256;
    return pins;
}

LauncherEngineCopies::LauncherEngineCopies(const LauncherWorkspace& workspace, Configuration configuration)
    : workspace_(workspace), configuration_(std::move(configuration)) {}

// All copies, their staging folders and the shared Components folder live below this one folder,
// so publishing is a move within the same tree.
fs::path LauncherEngineCopies::runtimeFolder() const { return workspace_.root() / "Runtime"; }
fs::path LauncherEngineCopies::runtimeRoot() const { return runtimeFolder() / runtimeDirectoryName; }
fs::path LauncherEngineCopies::notificationRuntimeRoot() const {
    return runtimeFolder() / notificationRuntimeDirectoryName;
}

// The name follows the engine the copy is cloned from, so Epic and the other launchers get
// separate filesystem copies. Only Epic and Battle.net get one built; prepareFilesystemRuntime()
// refuses other kinds.
fs::path LauncherEngineCopies::filesystemRuntimeRoot(LauncherKind kind) const {
    const std::string base = kind == LauncherKind::epic ? notificationRuntimeDirectoryName : runtimeDirectoryName;
    return runtimeFolder() / (base + "-fs1");
}

// Starts from the pins of the source engine and lets the filesystem rows win for the same path.
// One check against this table therefore covers both the cloned files and the overlaid ones.
// Without filesystem pins the source table is returned unchanged.
LauncherEngineCopies::Pins LauncherEngineCopies::filesystemRuntimePins(LauncherKind kind) const {
    Pins pins = kind == LauncherKind::epic ? workspace_.expectedNotificationPins() : workspace_.expectedRuntimePins();
    if (const auto& filesystem = workspace_.expectedFilesystemPins())
        for (const auto& [path, digest] : *filesystem) pins[path] = digest;
    return pins;
}

// Gives each row two kinds of digest: sha256 is the file to install, and recognized collects the
// digests that the base and notification engines carry for the same path. The fallback in
// selectFilesystemRuntime() uses the second set to tell a known earlier file from a foreign one.
std::vector<LauncherFileSecurity::Component> LauncherEngineCopies::filesystemComponents() const {
    auto rows = LauncherFileSecurity::components(configuration_.componentPins);
    for (auto& row : rows) {
        const std::string key = std::string(wineArchitectureKey) + row.architecture + "/advapi32.dll";
        // A row without a matching filesystem pin keeps the digest that came with the configured
        // component pins.
        if (const auto& filesystem = workspace_.expectedFilesystemPins())
            if (const auto found = filesystem->find(key); found != filesystem->end()) row.sha256 = found->second;
        // A table without the key adds nothing; the one from runtimePins(), for example, has no
        // advapi32.dll row.
        for (const Pins* pins : {&workspace_.expectedRuntimePins(), &workspace_.expectedNotificationPins()})
            if (const auto found = pins->find(key); found != pins->end()) row.recognized.insert(found->second);
    }
    return rows;
}

// Works in two passes: pinned files are compared by digest, then the whole tree is walked to
// refuse certain names and to check each path against the folder. The base build runs it on the
// source, on the staged clone and on a target that already exists.
void LauncherEngineCopies::validateRuntimePayload(const fs::path& folder) const {
    for (const auto& [path, digest] : workspace_.expectedRuntimePins()) {
        if (sha256::hexOfForeignFile(LauncherWorkspace::checked(folder / path, folder)) != digest)
            throw copyFailure("The engine does not match the verified Wine 11 CP28 build: " + path);
    }
    // A folder that cannot be read hides what it holds: the walk must finish to pass.
    const auto incomplete = [] {
        return copyFailure("The launcher engine could not be checked completely. Make its folders readable, then try again.");
    };
    // The walk takes a folder that is not there as empty.
    if (struct stat info {}; ::stat(folder.c_str(), &info) != 0) throw incomplete();
    // Only the walk's own errors are turned into the message about an incomplete check; a refusal
    // thrown from the callback keeps its own text.
    try {
        walkTree(folder, [&](const TreeEntry& entry) {
            const fs::path path = entry.path;
            // Only the last part of the path is searched, in lower case and as a substring, so
            // D3DMetal.framework becomes d3dmetal.framework and is refused.
            const std::string name = lowercased(path.filename().string());
            if (name.find("d3dmetal") != std::string::npos || name.find("gptk") != std::string::npos)
                throw copyFailure("Halvorn cannot copy Apple GPTK or D3DMetal into the launcher engine.");
            // The returned path is not needed; the call is made for the exception it throws.
            LauncherWorkspace::checked(path, folder);
        });
    } catch (const TreeWalkError&) {
        throw incomplete();
    }
}

// Turns every failure, whether the copy is absent or does not match its pins, into false. The
// caller then goes through the build path, which tells the two apart.
bool LauncherEngineCopies::baseCopyIsVerified() const {
    try {
        workspace_.verifiedRuntime(runtimeRoot(), workspace_.expectedRuntimePins());
        return true;
    } catch (const std::exception&) {
        // Made (or reported as damaged) by the caller.
        return false;
    }
}

// A base copy that exists but is damaged is not rebuilt: buildBaseCopy() finds the target,
// validates it again and throws. The installed engine is checked before that, so its errors come
// first. This overload takes the workspace lock itself.
void LauncherEngineCopies::prepareInstalledRuntime(const LauncherProgress& onProgress) const {
    if (!baseCopyIsVerified()) prepareRuntime(installedSource(), onProgress);
}

// For a caller that already holds the workspace lock and passes it on.
void LauncherEngineCopies::prepareInstalledRuntime(const WorkspaceLock& lock, const LauncherProgress& onProgress) const {
    if (!baseCopyIsVerified()) prepareRuntime(lock, installedSource(), onProgress);
}

fs::path LauncherEngineCopies::installedSource() const {
    workspace_.validateRoot();
    const fs::path runtime = LauncherWorkspace::checked(runtimeFolder(), workspace_.root());
    fs::path source = runtime / "HalvornRuntime-2.0";
    // The second name is tried only when the first is absent. A first folder that is present but
    // damaged ends in the error below, not in the fallback.
    if (!LibraryMetadataReader::exists(source)) source = runtime / "halvorn-wine11-msync-11.0-cp28";
    source = LauncherWorkspace::checked(source, runtime);
    std::error_code ec;
    // If the link test itself fails it yields false, and the layout check then decides.
    if (fs::is_symlink(source, ec) || !EngineProvisioner::runtimeLayoutIsValid(source, false))
        throw copyFailure("The installed engine is missing or damaged. Repair the Halvorn engine, then try again.");
    workspace_.verifiedRuntime(source, workspace_.expectedRuntimePins());
    return source;
}

// Initializes the workspace before asking for its lock, then builds while holding it.
void LauncherEngineCopies::prepareRuntime(const fs::path& source, const LauncherProgress& onProgress) const {
    workspace_.initialize();
    workspace_.withMutation([&](const WorkspaceLock& lock) { buildBaseCopy(lock, source, onProgress); });
}

void LauncherEngineCopies::prepareRuntime(const WorkspaceLock& lock, const fs::path& source,
                                          const LauncherProgress& onProgress) const {
    // The lock is checked before anything is written, including by initialize().
    workspace_.requireHeld(lock);
    workspace_.initialize();
    buildBaseCopy(lock, source, onProgress);
}

void LauncherEngineCopies::buildBaseCopy(const WorkspaceLock& lock, const fs::path& source,
                                         const LauncherProgress& onProgress) const {
    // This deletes the staging folders of every kind of copy, not just the base. The derived
    // builds must therefore run under the same workspace lock, or a folder still being filled
    // could disappear.
    removeStaleStaging(lock);
    const fs::path target = LauncherWorkspace::checked(runtimeRoot(), workspace_.root());
    // An existing target ends the build here without looking at the components. That holds because
    // the target is published only after the component loop has finished.
    if (LibraryMetadataReader::exists(target)) {
        validateRuntimePayload(target);
        reportCopy(onProgress, "The launcher engine is ready.");
        return;
    }
    reportCopy(onProgress, "Verifying Wine 11 CP28…");
    validateRuntimePayload(source);
    const StagingFolder staging(
        LauncherWorkspace::checked(runtimeFolder() / (".import-" + newUUIDString()), workspace_.root()));
    reportCopy(onProgress, "Preparing the launcher engine…");
    if (platform::copyFolder(source, staging.path(), configuration_.engineCopySeconds).exitCode != 0)
        throw copyFailure("The engine could not be copied. Check available space and the APFS volume format.");
    StepBoundary::reach("launcherEngines.base.cloned");
    // The source was validated before cloning; this second pass covers the clone itself, including
    // anything that changed in the source meanwhile.
    validateRuntimePayload(staging.path());

    // Components are looked up beside the source engine. For a source from installedSource() that
    // is the workspace's own Runtime folder, so both paths below name the same place and each row
    // is skipped; only a source from elsewhere has components copied.
    const fs::path sourceParent = source.parent_path();
    for (const char* row : copiedComponents) {
        const fs::path from = LauncherWorkspace::checked(sourceParent / "Components" / row, sourceParent);
        const fs::path to = LauncherWorkspace::checked(runtimeFolder() / "Components" / row, workspace_.root());
        // A component the source lacks is not an error, and one already in the workspace is left
        // as it is.
        if (!LibraryMetadataReader::exists(from) || LibraryMetadataReader::exists(to)) continue;
        // The parent has to exist first, because the staging folder is created inside it.
        createFoldersDurably(to.parent_path());
        // Cloned beside its place and renamed in, so that a killed copy never leaves half a
        // component under the name the store reads.
        const StagingFolder component(to.parent_path() / (".import-" + newUUIDString()));
        if (platform::copyFolder(from, component.path(), configuration_.componentCopySeconds).exitCode != 0)
            throw copyFailure("Graphics components could not be copied.");
        LauncherEngines::publishDurably(component.path(), to);
        StepBoundary::reach("launcherEngines.base.componentCopied");
    }
    // Must stay the last publish. If the engine appeared before its components, an interruption
    // between the two would make later runs return early and never copy the rest.
    LauncherEngines::publishDurably(staging.path(), target);
    StepBoundary::reach("launcherEngines.base.published");
    reportCopy(onProgress, "The launcher engine is ready.");
}

// Requires the base copy to exist already. The veto's result is not used, so it must throw to stop
// the build; it is passed on to the delivery and run again before cloning and before publishing,
// since conditions can change during those long steps.
WineRuntime LauncherEngineCopies::prepareNotificationRuntime(const CancellationCheck& isCancelled,
                                                             const Veto& validateBeforePublishing,
                                                             const LauncherProgress& onProgress) const {
    stopCopyIfCancelled(isCancelled);
    const fs::path target = notificationRuntimeRoot();
    const Pins& pins = workspace_.expectedNotificationPins();
    // An existing copy is verified, not rebuilt, so a mismatch reaches the caller as an error.
    if (LibraryMetadataReader::exists(target)) return workspace_.verifiedRuntime(target, pins);
    // Checking the base first means a damaged one is reported before anything is delivered.
    validateRuntimePayload(runtimeRoot());
    LauncherComponentBundles::prepareNotifications(configuration_.delivery, configuration_.bundles, workspace_.root(),
                                                   isCancelled, validateBeforePublishing, onProgress);
    const fs::path bundle = LauncherWorkspace::checked(
        runtimeFolder() / LauncherComponentBundles::notificationsFolder, workspace_.root());
    const std::vector<std::pair<std::string, std::string>> replacements = {
        {"bin/wineserver", "wineserver"}, {"lib/wine/x86_64-windows/advapi32.dll", "advapi32.dll"}};
    // Holds the bundle files that passed their digest check. A file without a pin is left out, and
    // the clone then keeps the base engine's version. All checks finish before the costly clone
    // starts.
    std::vector<std::pair<std::string, fs::path>> kept;
    for (const auto& [enginePath, name] : replacements) {
        const auto pin = pins.find(enginePath);
        if (pin == pins.end()) continue;
        const fs::path file = LauncherWorkspace::checked(bundle / name, bundle);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec) || sha256::hexOfForeignFile(file) != pin->second)
            throw copyFailure("The Epic engine update is missing or damaged. Install the matching Halvorn engine update, "
                          "then try again.");
        kept.emplace_back(enginePath, file);
    }
    const StagingFolder staging(
        LauncherWorkspace::checked(runtimeFolder() / (".notifications-" + newUUIDString()), workspace_.root()));
    reportCopy(onProgress, "Updating Epic installation support…");
    stopCopyIfCancelled(isCancelled);
    if (validateBeforePublishing) validateBeforePublishing();
    // Checked again because the veto may have taken time, and cloning is the next long step.
    stopCopyIfCancelled(isCancelled);
    if (platform::copyFolder(runtimeRoot(), staging.path(), configuration_.engineCopySeconds).exitCode != 0)
        throw copyFailure("The Epic engine could not be prepared. Check available disk space.");
    StepBoundary::reach("launcherEngines.notifications.cloned");
    // One mode serves both files: wineserver needs the execute bit.
    for (const auto& [enginePath, file] : kept)
        overlay(file, LauncherWorkspace::checked(staging.path() / enginePath, staging.path()), 0755);
    StepBoundary::reach("launcherEngines.notifications.overlaid");
    // Runs on the staged folder, so a clone or overlay that does not match its pins never gets the
    // final name.
    workspace_.verifiedRuntime(staging.path(), pins);
    stopCopyIfCancelled(isCancelled);
    if (validateBeforePublishing) validateBeforePublishing();
    stopCopyIfCancelled(isCancelled);
    LauncherEngines::publishDurably(staging.path(), target);
    StepBoundary::reach("launcherEngines.notifications.published");
    // Verified again at the final place, so the returned runtime refers to the published folder
    // instead of the staging one.
    return workspace_.verifiedRuntime(target, pins);
}

// Follows the same steps as the notification build but picks its source by launcher. For Epic it
// may first build the notification copy, so one call can deliver two bundles and publish two
// engines.
WineRuntime LauncherEngineCopies::prepareFilesystemRuntime(LauncherKind kind, const CancellationCheck& isCancelled,
                                                           const Veto& validateBeforePublishing,
                                                           const LauncherProgress& onProgress) const {
    if (kind != LauncherKind::epic && kind != LauncherKind::battlenet)
        throw copyFailure("The launcher filesystem component manifest is incomplete.");
    stopCopyIfCancelled(isCancelled);
    const fs::path target = filesystemRuntimeRoot(kind);
    const Pins pins = filesystemRuntimePins(kind);
    if (LibraryMetadataReader::exists(target)) return workspace_.verifiedRuntime(target, pins);
    // The Battle.net branch only verifies the base copy and throws when it is absent; the Epic
    // branch builds its source when needed.
    const WineRuntime source =
        kind == LauncherKind::epic
            ? prepareNotificationRuntime(isCancelled, validateBeforePublishing, onProgress)
            : workspace_.verifiedRuntime(runtimeRoot(), workspace_.expectedRuntimePins());
    LauncherComponentBundles::prepareFilesystem(configuration_.delivery, configuration_.bundles, workspace_.root(),
                                                isCancelled, validateBeforePublishing, onProgress);
    const fs::path bundle = runtimeFolder() / LauncherComponentBundles::filesystemFolder;
    const auto components = filesystemComponents();
    // Every architecture is checked before cloning, so one damaged file stops the update before
    // any engine folder is made.
    for (const auto& component : components) {
        const fs::path file = bundle / component.architecture / "advapi32.dll";
        Delivery::checked(file, workspace_.root());
        if (sha256::hexOfForeignFile(file) != component.sha256)
            throw copyFailure("The launcher filesystem component is damaged. Its previous engine was retained.");
    }
    const StagingFolder staging(
        LauncherWorkspace::checked(runtimeFolder() / (".filesystem-" + newUUIDString()), workspace_.root()));
    stopCopyIfCancelled(isCancelled);
    if (validateBeforePublishing) validateBeforePublishing();
    reportCopy(onProgress, "Preparing launcher installation support…");
    // The engine root is the parent of the bin folder.
    if (platform::copyFolder(source.binDirectory.parent_path(), staging.path(), configuration_.engineCopySeconds)
            .exitCode != 0)
        throw copyFailure("The updated launcher engine could not be prepared. Check available disk space.");
    StepBoundary::reach("launcherEngines.filesystem.cloned");
    for (const auto& component : components) {
        const fs::path destination = LauncherWorkspace::checked(
            staging.path() / wineArchitectureKey / component.architecture / "advapi32.dll", staging.path());
        // Only libraries are written here, so they need no execute bit.
        overlay(bundle / component.architecture / "advapi32.dll", destination, 0644);
    }
    StepBoundary::reach("launcherEngines.filesystem.overlaid");
    workspace_.verifiedRuntime(staging.path(), pins);
    stopCopyIfCancelled(isCancelled);
    if (validateBeforePublishing) validateBeforePublishing();
    stopCopyIfCancelled(isCancelled);
    LauncherEngines::publishDurably(staging.path(), target);
    StepBoundary::reach("launcherEngines.filesystem.published");
    return workspace_.verifiedRuntime(target, pins);
}

// Returns the prepared engine with true, or the bottle's current engine with false when the update
// could not be downloaded. The fallback is narrow: the bottle must exist, be bound to an engine
// from before the filesystem layer, have no pending file replacement, and hold the same
// advapi32.dll files as that engine. When one of these tests fails, the original preparation error
// is thrown.
LauncherWorkspace::FilesystemRuntimeSelection
LauncherEngineCopies::selectFilesystemRuntime(const LauncherEntry& entry, const Bottle& bottle,
                                              const CancellationCheck& isCancelled,
                                              const std::function<WineRuntime()>& prepare,
                                              const LauncherProgress& onProgress,
                                              const std::function<WineRuntime(const Bottle&)>& boundRuntime) const {
    std::exception_ptr prepareError;
    try {
        return {prepare(), true};
    } catch (...) {
        // Kept beyond the catch block so that the tests below can rethrow the original error, not
        // a new one about the fallback.
        prepareError = std::current_exception();
    }
    // Comes before the error is judged, so a cancelled start ends as a cancellation even when
    // preparation failed too.
    stopCopyIfCancelled(isCancelled);
    std::error_code ec;
    if (!isComponentUnavailable(prepareError) || !bottle.exists() || !fs::exists(bottle.metadataURL(), ec) ||
        (entry.kind != LauncherKind::epic && entry.kind != LauncherKind::battlenet))
        std::rethrow_exception(prepareError);

    const WineRuntime bound = boundRuntime(bottle);
    const fs::path boundRoot = bound.binDirectory.parent_path();
    fs::path compared = fs::path(standardized(boundRoot));
    const std::string suffix = "-controller1";
    // Maps a controller clone to the engine it was made from: engine-controller1 has 18
    // characters, the suffix 12, which leaves engine. The size test keeps a name that is just the
    // suffix from becoming empty. Only the comparison uses the shortened path; the digests below
    // are read from the bound engine itself.
    if (const std::string name = compared.filename().string();
        name.size() > suffix.size() && name.ends_with(suffix))
        compared = compared.parent_path() / name.substr(0, name.size() - suffix.size());
    // Filesystem copies are left out on purpose of the comparison: a bottle bound to a folder
    // ending in -fs1 gets the preparation error. The notification copy is accepted for Epic alone.
    std::vector<std::string> candidates = {standardized(runtimeRoot())};
    if (entry.kind == LauncherKind::epic) candidates.push_back(standardized(notificationRuntimeRoot()));
    if (std::find(candidates.begin(), candidates.end(), compared.string()) == candidates.end())
        std::rethrow_exception(prepareError);

    const fs::path journal = bottle.prefix / LauncherFileSecurity::checkpointFolder / "pending.json";
    Delivery::checked(journal, bottle.prefix);
    // A journal at this place marks a system-file replacement that has not been completed, so the
    // bottle's files cannot be taken as matching its engine.
    if (fs::exists(files::symlinkStatus(journal))) std::rethrow_exception(prepareError);
    for (const auto& component : filesystemComponents()) {
        const fs::path bottleFile = LauncherWorkspace::checked(
            bottle.prefix / "drive_c/windows" / component.windowsDirectory / "advapi32.dll", bottle.prefix);
        const fs::path engineFile = LauncherWorkspace::checked(
            boundRoot / wineArchitectureKey / component.architecture / "advapi32.dll", boundRoot);
        if (!fs::is_regular_file(files::symlinkStatus(bottleFile)) ||
            !fs::is_regular_file(files::symlinkStatus(engineFile)))
            std::rethrow_exception(prepareError);
        const std::string engineDigest = sha256::hexOfForeignFile(engineFile);
        // Both conditions are needed: the engine's file must be a known earlier version, and the
        // bottle must hold exactly that file. Equality alone would also accept a pair of unknown
        // files.
        if (!component.recognized.contains(engineDigest) || sha256::hexOfForeignFile(bottleFile) != engineDigest)
            std::rethrow_exception(prepareError);
    }
    stopCopyIfCancelled(isCancelled);
    reportCopy(onProgress, "Compatibility update unavailable; using installed launcher support.");
    return {bound, false};
}

// Separates a service or network that cannot be reached from every other failure. HTTP 503 or a
// timeout gives true; HTTP 403, a cancellation, a digest mismatch or a null pointer gives false,
// so those errors are not hidden by the fallback.
bool LauncherEngineCopies::isComponentUnavailable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const LauncherComponentDelivery::DeliveryError& delivery) {
        if (delivery.kind() != LauncherComponentDelivery::DeliveryError::Kind::http) return false;
        static constexpr std::array<int, 7> unavailable = {404, 408, 429, 500, 502, 503, 504};
        return std::find(unavailable.begin(), unavailable.end(), delivery.status()) != unavailable.end();
    } catch (const LauncherComponentDelivery::TransferError& transfer) {
        using Code = LauncherComponentDelivery::TransferError::Code;
        switch (transfer.code()) {
        case Code::notConnectedToInternet:
        case Code::networkConnectionLost:
        case Code::timedOut:
        case Code::cannotFindHost:
        case Code::dnsLookupFailed:
        case Code::cannotConnectToHost:
        case Code::resourceUnavailable: return true;
        default: return false;
        }
    } catch (...) {
        return false;
    }
}

// Removal is best effort: a folder that cannot be listed or deleted is passed over without an
// error, and the build goes on.
void LauncherEngineCopies::removeStaleStaging(const WorkspaceLock& lock) const {
    workspace_.requireHeld(lock);
    std::error_code ec;
    for (fs::directory_iterator it(runtimeFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const auto& prefix : stagingPrefixes()) {
            // The rest of the name must be a UUID and the entry a real folder, so a link or a
            // folder that merely begins with a prefix is kept.
            if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
                canonicalUUIDString(name.substr(prefix.size())) && it->is_directory(ec) && !it->is_symlink(ec)) {
                // A separate error code keeps a failed removal from ending the loop, which stops
                // on its own code.
                std::error_code ignored;
                fs::remove_all(it->path(), ignored);
            }
        }
    }
    std::error_code ignored;
    for (const char* row : copiedComponents) {
        // For dxvk/3.0.1 this is Components/dxvk, where the staging folder of that version is
        // made. A parent that does not exist sets the error code and the loop is skipped.
        const fs::path parent = (runtimeFolder() / "Components" / row).parent_path();
        for (fs::directory_iterator it(parent, ignored), end; !ignored && it != end; it.increment(ignored)) {
            const std::string name = it->path().filename().string();
            // 8 is the length of .import-, so the UUID test sees only what follows it.
            if (name.rfind(".import-", 0) == 0 && canonicalUUIDString(name.substr(8))) {
                std::error_code again;
                fs::remove_all(it->path(), again);
            }
        }
    }
}

} // namespace kw
