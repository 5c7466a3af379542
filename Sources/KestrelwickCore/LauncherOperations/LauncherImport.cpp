#include "LauncherOperations/LauncherImport.hpp"

#include "Bottles/BottleManager.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/TreeWalk.hpp"
#include "Foundation/UUID.hpp"
#include "Platform/AtomicSwap.hpp"
#include "Platform/DiskSpace.hpp"
#include "Platform/FolderCopy.hpp"
#include "Platform/UserFolders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

extern char** environ;

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr const char* epicChanged = "The existing Epic installation changed. Reopen Halvorn after Epic finishes updating.";
constexpr const char* copyFailed = "The installation could not be copied. Check free space; the original installation is unchanged.";

[[noreturn]] void refuse(const std::string& text) { throw LauncherWorkspaceError::message(text); }

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool hasEpicRecord(const LauncherWorkspace& workspace) {
    const auto entries = workspace.entries();
    return std::any_of(entries.begin(), entries.end(),
                       [](const LauncherEntry& entry) { return entry.kind == LauncherKind::epic; });
}

// The engine the bottle's metadata records, when its wineserver is there beside it.
std::optional<WineRuntime> recordedEngine(const LauncherWorkspace& workspace, const Bottle& bottle) {
    const WineRuntime placeholder{WineRuntime::Kind::wine, workspace.root() / "Runtime",
                                  workspace.root() / "Runtime" / "missing-wine"};
    auto runtime = BottleManager(placeholder).recordedRuntime(bottle);
    if (!runtime || !runtime->wineserverBinary()) return std::nullopt;
    return runtime;
}

// An exclusive, non-blocking flock on another library's existing lock file, never created or followed.
class PreviousLibraryLock {
public:
    explicit PreviousLibraryLock(const fs::path& folder) {
        const fs::path file = LauncherWorkspace::checked(folder / LauncherWorkspace::lockFileName, folder);
        const int fd = retryingOnInterrupt([&] { return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
        if (fd < 0) refuse("The previous launcher library could not be locked. Its files have been preserved.");
        fd_ = FileDescriptor(fd);
        if (retryingOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0)
            refuse("Finish the operation in the previous launcher app, then try again.");
    }
    ~PreviousLibraryLock() {
        if (fd_.get() >= 0) ::flock(fd_.get(), LOCK_UN);
    }

private:
    FileDescriptor fd_;
};

// Bytes in use on the file system holding `path`: no environment on it can hold more. None when
// it cannot be asked.
std::optional<std::uintmax_t> bytesUsedOn(const fs::path& path) {
    struct statvfs info {};
    if (retryingOnInterrupt([&] { return ::statvfs(path.c_str(), &info); }) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

// Whether a copy of `environment` may not fit in `free` bytes, so that its files must be counted:
// only when the free space is below what the environment's whole file system uses.
bool copyMayNotFit(const fs::path& environment, std::uintmax_t free) {
    const auto used = bytesUsedOn(environment);
    return !used || free < *used;
}

// The one walk of a previous environment before its copy: validateManagedFiles of its drive_c
// and, when `countBytes`, the bytes of its files for the free-space check. The listing's own entry
// types tell links from the rest, so it costs no call per entry; only counting stats each file.
// A tree of tens of thousands of entries costs a good part of the copy's time for every walk.
std::uintmax_t checkPreviousEnvironment(const LauncherWorkspace& source, const Bottle& previous, bool legacy,
                                        bool countBytes) {
    const fs::path driveC = previous.driveC();
    std::error_code error;
    // A drive_c that is itself a link is checked where it leads, as the full check does.
    const bool realDriveC = fs::symlink_status(driveC, error).type() == fs::file_type::directory;
    if (!realDriveC) source.validateManagedFiles(previous, legacy);
    const std::string inside = driveC.string() + "/";
    std::uintmax_t total = 0;
    if (!entryExists(previous.prefix)) return total;
    // An item that cannot be listed fails the walk: a link left unchecked must not pass as a checked one.
    walkTree(previous.prefix, [&](const TreeEntry& entry) {
        if (entry.kind == TreeEntry::Kind::link) {
            if (realDriveC && entry.path.rfind(inside, 0) == 0)
                source.validateManagedLink(fs::path(entry.path), previous, legacy);
        } else if (countBytes && entry.kind == TreeEntry::Kind::regular) {
            total += entry.size();
        }
    });
    return total;
}

// Absolute links into the previous environment become relative links into the copy. Answers
// every link of the copy, in the order of a walk, so that their check needs no walk of its own:
// a copy of tens of thousands of entries costs a good part of the copy's time for each walk.
std::vector<fs::path> rewriteLinks(const fs::path& staging, const fs::path& previous) {
    const std::string source = resolvedOrStandardized(previous);
    const fs::path copyRoot = fs::path(resolvedOrStandardized(staging));
    std::vector<fs::path> links;
    std::error_code error;
    walkTree(staging, [&](const TreeEntry& entry) {
        if (entry.kind == TreeEntry::Kind::link) links.push_back(entry.path);
    });
    for (const fs::path& link : links) {
        const fs::path destination = fs::read_symlink(link, error);
        if (error) throw FileError(link, error.message(), "read");
        if (destination.string().rfind('/', 0) != 0) continue;
        const std::string target = resolvedOrStandardized(destination);
        if (target != source && target.rfind(source + "/", 0) != 0) continue;
        const std::string rest = target.substr(source.size());
        const std::string relative = LauncherImport::relativeDestination(
            fs::path(resolvedOrStandardized(link.parent_path())), copyRoot, rest);
        fs::remove(link, error);
        if (error) throw FileError(link, error.message(), "remove");
        fs::create_symlink(relative, link, error);
        if (error) throw FileError(link, error.message(), "create");
    }
    return links;
}

// validateManagedFiles of the copy, over the links the rewrite found: those beneath its drive_c.
void validateCopiedLinks(const LauncherWorkspace& workspace, const Bottle& staged, const std::vector<fs::path>& links,
                         bool legacy) {
    const fs::path driveC = staged.driveC();
    std::error_code error;
    // A drive_c that is itself a link is walked where it leads, as the full check does.
    if (fs::symlink_status(driveC, error).type() != fs::file_type::directory) {
        workspace.validateManagedFiles(staged, legacy);
        return;
    }
    const std::string inside = driveC.string() + "/";
    for (const fs::path& link : links)
        if (link.string().rfind(inside, 0) == 0) workspace.validateManagedLink(link, staged, legacy);
}

void boundary(const char* step) { StepBoundary::reach(std::string("import.") + step); }

// Written into a staged copy, naming the record it belongs to, once the copy is complete, checked
// and bound, just before it is moved into place; removed once that record is saved. An environment
// found in place without its record but with this marker was left by an import killed between the
// move and the save, and only the save is missing.
constexpr const char* importMarkerName = "kestrelwick.import-pending";

constexpr const char* stagingPrefix = ".import-";

bool carriesImportMarker(const fs::path& environment, const std::string& id) {
    const fs::path marker = environment / importMarkerName;
    std::error_code error;
    // Never a link or anything but a plain file: a marker is only ever written by the import itself.
    if (!fs::is_regular_file(fs::symlink_status(marker, error))) return false;
    return readFileIfReadable(marker, id.size() + 1) == id;
}

void removeImportMarker(const fs::path& environment) {
    std::error_code error;
    if (!fs::remove(environment / importMarkerName, error) || error) return;
    try {
        syncFolder(environment);
    } catch (const std::exception&) {
        // The record is saved; a marker that comes back after a power cut is removed by the next import.
    }
}

// What killed imports left: staging folders (full copies of environments) and the markers of
// environments whose record was saved before the marker could go. `records` are this library's.
std::vector<fs::path> importLeftovers(const LauncherWorkspace& workspace, const std::vector<LauncherEntry>& records) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(workspace.root() / "Bottles", error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind(stagingPrefix, 0) == 0) found.push_back(it->path());
    for (const LauncherEntry& record : records) {
        try {
            const fs::path environment = workspace.bottle(record).prefix;
            if (carriesImportMarker(environment, record.id)) found.push_back(environment / importMarkerName);
        } catch (const std::exception&) {
        }
    }
    return found;
}

// Only under the workspace lock, where no import is running. Never throws: a leftover that cannot go
// stays for the next import.
void sweepImportLeftovers(const LauncherWorkspace& workspace, const std::vector<LauncherEntry>& records) {
    for (const fs::path& leftover : importLeftovers(workspace, records)) {
        if (leftover.filename() == importMarkerName) {
            removeImportMarker(leftover.parent_path());
        } else {
            std::error_code ignored;
            // Links inside are removed, never followed; a staging name that is itself a link goes alone.
            fs::remove_all(leftover, ignored);
        }
    }
}

// One record of the other library, both locks held.
// `countedBytes`: the bytes of the environments their check before the lock counted, by record id.
void importOne(const LauncherWorkspace& workspace, const LauncherWorkspace& source, const LauncherEntry& record,
               const std::map<std::string, std::uintmax_t>& countedBytes, const LauncherProgress& onProgress,
               const LauncherOperationServices& services) {
    try {
        workspace.entry(record.id);
        return;
    } catch (const std::exception&) {
    }
    boundary("record");
    const Bottle previous = source.bottle(record);
    if (services.isActive(previous)) refuse(LauncherWorkspace::stopEnvironmentMessage);
    const Bottle target = workspace.bottle(record);
    if (carriesImportMarker(target.prefix, record.id)) {
        // Moved into place by an import that ended before it saved the record: finish it.
        workspace.save(record);
        boundary("saved");
        removeImportMarker(target.prefix);
        return;
    }
    if (entryExists(target.prefix))
        refuse("An environment with this ID already exists. Nothing was overwritten; contact support to recover the "
               "interrupted import.");
    if (!entryExists(previous.prefix)) {
        workspace.save(record);
        boundary("saved");
        return;
    }
    if (onProgress) onProgress("Adding your existing " + record.name + " installation\u2026");
    // Wine's links from the adopted Epic bottle's user folders into the user's own pass in the copy
    // as they did in the check before the lock; every other copy is checked strictly.
    const bool legacy = record.isLegacyEpic() && source.retainedLegacyRuntime(previous).has_value();

    const fs::path staging =
        LauncherWorkspace::checked(workspace.root() / "Bottles" / (stagingPrefix + upper(newUUIDString())), workspace.root());
    struct Sweep {
        fs::path folder;
        ~Sweep() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } sweep{staging};

    // The copy is a full one where the file system cannot clone: make sure it fits first. The
    // environment was counted by its check before the lock when that could matter then; it is
    // counted here when the space has become short since.
    const auto free = platform::freeDiskSpaceBytes(workspace.root() / "Bottles");
    if (free && copyMayNotFit(previous.prefix, *free)) {
        const auto counted = countedBytes.find(record.id);
        const std::uintmax_t bytes = counted != countedBytes.end()
                                         ? counted->second
                                         : checkPreviousEnvironment(source, previous, legacy, true);
        if (*free < bytes) refuse(copyFailed);
    }
    if (platform::copyFolder(previous.prefix, staging).exitCode != 0) refuse(copyFailed);
    boundary("copied");
    const auto links = rewriteLinks(staging, previous.prefix);
    boundary("relinked");

    const Bottle staged{target.name, staging};
    validateCopiedLinks(workspace, staged, links, legacy);
    const WineRuntime engine =
        workspace.verifiedRuntime(workspace.root() / LauncherWorkspace::baseRuntimeFolder, workspace.expectedRuntimePins());
    const BottleManager manager(engine);
    if (staged.exists()) {
        manager.migrateRuntime(engine, staged);
    } else {
        if (entryExists(staged.metadataURL()))
            AtomicSwap::renameExclusive(staged.metadataURL(),
                                        staging / ("kestrelwick.pre-import-" + upper(newUUIDString()) + ".json"));
        manager.bindRuntime(engine, staged);
    }
    boundary("bound");
    // The copy may carry a file of that name from the previous environment; only ours may stand there.
    std::error_code ignored;
    fs::remove_all(staging / importMarkerName, ignored);
    writeFileAtomically(staging / importMarkerName, record.id);
    boundary("marked");
    if (services.isActive(previous)) refuse(LauncherWorkspace::stopEnvironmentMessage);
    AtomicSwap::renameExclusive(staging, target.prefix);
    // The environment's new name is on disk before the record that points at it.
    syncFolder(target.prefix.parent_path());
    boundary("moved");
    try {
        workspace.save(record);
    } catch (const std::exception&) {
        fs::rename(target.prefix, staging, ignored);
        throw;
    }
    boundary("saved");
    removeImportMarker(target.prefix);
}

} // namespace

void adoptLegacyEpic(const LauncherWorkspace& workspace, const LauncherProgress& onProgress,
                     const LauncherOperationServices& services, const std::function<void()>& validateBeforePublishing) {
    if (hasEpicRecord(workspace)) return;
    LauncherEntry record(LauncherWorkspace::legacyEpicID, "Epic Games", LauncherKind::epic);
    record.graphics = GraphicsStack::dxmt;
    record.legacyEnvironment = LegacyLauncherEnvironment::epic;
    const Bottle bottle = workspace.bottle(record);
    if (!bottle.exists()) return;
    const auto executable = services.epicInstalledExecutable(bottle);
    if (!executable) return;
    const std::string driveC = standardized(bottle.driveC());
    const std::string found = standardized(*executable);
    record.executable = found.substr(std::min(found.size(), driveC.size() + 1));
    workspace.executableURL(*record.executable, record);
    const auto engine = recordedEngine(workspace, bottle);
    if (!engine)
        refuse("Your existing Epic installation has no valid recorded engine. Its files have been preserved; restore "
               "that engine to continue.");
    record.legacyRuntimeBin = standardized(engine->wineBinary);
    workspace.validateManagedFiles(bottle, true);

    workspace.withMutation([&](const WorkspaceLock&) {
        if (hasEpicRecord(workspace)) return;
        if (services.isActive(bottle))
            refuse("Quit Epic, then reopen Halvorn to add your existing installation. Its files are unchanged.");
        if (validateBeforePublishing) validateBeforePublishing();
        if (!bottle.exists()) refuse(epicChanged);
        if (services.epicInstalledExecutable(bottle) != executable) refuse(epicChanged);
        if (recordedEngine(workspace, bottle) != engine) refuse(epicChanged);
        workspace.validateManagedFiles(bottle, true);
        workspace.save(record);
        if (onProgress) onProgress("Your existing Epic installation is ready.");
    });
}

void importPreviousLibrary(const LauncherWorkspace& workspace, const LauncherProgress& onProgress,
                           const LauncherOperationServices& services) {
    adoptLegacyEpic(workspace, onProgress, services);
    if (KWPaths::rootOverride()) return;
    std::map<std::string, std::string> environment;
    for (char** variable = environ; variable && *variable; ++variable) {
        const std::string text = *variable;
        const size_t equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    if (KWPaths::diagnosticRoot(environment)) return;
    const auto support = platform::applicationSupportDirectory();
    if (!support) return;
    const fs::path folder = *support / "Halvorn Preview";
    if (!entryExists(folder / "Launchers")) return;
    importLibrary(workspace, folder, onProgress, services);
}

void importLibrary(const LauncherWorkspace& workspace, const fs::path& folder, const LauncherProgress& onProgress,
                   const LauncherOperationServices& services) {
    if (resolvedOrStandardized(folder) == resolvedOrStandardized(workspace.root())) return;
    LauncherWorkspace::Configuration configuration = workspace.configuration();
    configuration.root = folder;
    const LauncherWorkspace source(configuration);
    source.validateRoot();
    const PreviousLibraryLock previousLock(folder);

    const auto theirs = source.entries();
    const auto ours = workspace.entries();
    std::vector<LauncherEntry> fresh;
    for (const LauncherEntry& entry : theirs)
        if (std::none_of(ours.begin(), ours.end(), [&](const LauncherEntry& own) { return own.id == entry.id; }))
            fresh.push_back(entry);
    if (fresh.empty()) {
        // Nothing to import, but a killed import may have left a copy or a marker behind. The lock is
        // taken only then, and a busy library just keeps them for the next import.
        if (importLeftovers(workspace, ours).empty()) return;
        try {
            workspace.withMutation([&](const WorkspaceLock&) { sweepImportLeftovers(workspace, ours); });
        } catch (const std::exception&) {
        }
        return;
    }

    const auto free = platform::freeDiskSpaceBytes(workspace.root() / "Bottles");
    std::map<std::string, std::uintmax_t> countedBytes;
    for (const LauncherEntry& entry : fresh) {
        const Bottle previous = source.bottle(entry);
        if (services.isActive(previous)) refuse(LauncherWorkspace::stopEnvironmentMessage);
        const bool count = free && copyMayNotFit(previous.prefix, *free);
        const std::uintmax_t bytes =
            checkPreviousEnvironment(source, previous, source.retainedLegacyRuntime(previous).has_value(), count);
        if (count) countedBytes[entry.id] = bytes;
        if (entryExists(previous.metadataURL())) source.boundRuntime(previous);
    }
    for (const LauncherEntry& entry : fresh) {
        if (!entryExists(source.bottle(entry).prefix)) continue;
        services.prepareRuntimeFrom(workspace, folder / LauncherWorkspace::baseRuntimeFolder, onProgress);
        break;
    }
    workspace.withMutation([&](const WorkspaceLock&) {
        sweepImportLeftovers(workspace, ours);
        for (const LauncherEntry& entry : fresh) importOne(workspace, source, entry, countedBytes, onProgress, services);
    });
}

namespace LauncherImport {

std::string relativeDestination(const fs::path& linkParent, const fs::path& copyRoot, const std::string& rest) {
    const fs::path a = fs::path(standardized(linkParent));
    const fs::path b = fs::path(standardized(fs::path(copyRoot.string() + rest)));
    std::vector<std::string> from(a.begin(), a.end());
    std::vector<std::string> to(b.begin(), b.end());
    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    std::string result;
    for (size_t i = common; i < from.size(); ++i) result += result.empty() ? ".." : "/..";
    for (size_t i = common; i < to.size(); ++i) result += (result.empty() ? "" : "/") + to[i];
    // A link to its own folder.
    return result.empty() ? "." : result;
}

} // namespace LauncherImport

} // namespace kw
