#pragma once

#include "Foundation/CancellationError.hpp"
#include "Foundation/Error.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kw {

struct LaunchPlan;

// The one error of the launcher workspace: a sentence shown to the user unchanged.
class LauncherWorkspaceError : public Error {
public:
    enum class Kind { message };

    static LauncherWorkspaceError message(std::string text);

    Kind kind() const { return Kind::message; }
    const std::string& text() const { return text_; }

    bool operator==(const LauncherWorkspaceError& other) const { return text_ == other.text_; }

private:
    explicit LauncherWorkspaceError(std::string text);
    std::string text_;
};

// What a tolerant read of the records found: every record that could be read, and one sentence
// per record file that could not.
struct LauncherEntryDiscoverySnapshot {
    std::vector<LauncherEntry> entries;
    std::vector<std::string> issues;

    bool isComplete() const { return issues.empty(); }
    // A complete scan is the answer; after an incomplete one the caller's previous records whose
    // ids the scan lacks are kept (a file that failed to read keeps its last known contents),
    // sorted by creation time.
    std::vector<LauncherEntry> retainingPreviousEntries(const std::vector<LauncherEntry>& previous) const;
};

using LauncherProgress = std::function<void(const std::string& line)>;

class LauncherWorkspace;

// Proof that this thread holds a workspace's operation lock. Only LauncherWorkspace::withMutation
// makes one, and hands it to its body; it can be neither copied nor moved, so it never outlives
// the body. Work that must run under the lock takes the token instead of taking the lock itself:
// the lock is not re-entrant, and a second take inside a locked body would refuse the caller's
// own operation as if another one ran.
class WorkspaceLock {
public:
    WorkspaceLock(const WorkspaceLock&) = delete;
    WorkspaceLock& operator=(const WorkspaceLock&) = delete;
    ~WorkspaceLock();

    // The workspace whose lock is held.
    const LauncherWorkspace& workspace() const { return workspace_; }

private:
    friend class LauncherWorkspace;
    WorkspaceLock(const LauncherWorkspace& workspace, int fd);

    const LauncherWorkspace& workspace_;
    int fd_;
};

// The launcher engines a workspace runs its bottles on. The application's workspace runs them on
// the launcher engine copies (standardLauncherWorkspace, above this floor); a workspace made here
// without engines serves the managed engine (EngineProvisioner) to every launcher bottle.
class LauncherEngineServices {
public:
    virtual ~LauncherEngineServices() = default;

    // The engine to run the record's bottle with, prepared, verified and bound to the bottle.
    // Refuses while a Wine process of the bottle runs; throws CancellationError when asked to stop.
    // The caller holds the workspace's operation lock.
    virtual WineRuntime prepareRuntime(const LauncherWorkspace& workspace, const WorkspaceLock& lock,
                                       const LauncherEntry& entry,
                                       const LaunchPlan* launchPlan, const CancellationCheck& isCancelled,
                                       const LauncherProgress& onProgress) const = 0;
    // The engine the bottle's binding names, accepted only when it is a verified launcher engine
    // (or the legacy Epic bottle's retained one); throws LauncherWorkspaceError otherwise.
    virtual WineRuntime boundRuntime(const LauncherWorkspace& workspace, const Bottle& bottle) const = 0;

    // The managed engine, the default of a workspace configured without engines.
    static std::shared_ptr<const LauncherEngineServices> managedEngine();
};

// The launcher library on disk: the data root, one record per launcher environment
// (Launchers/<UUID>.json) and one bottle each (Bottles/launcher-<UUID>, Bottles/epic for the adopted
// legacy Epic record). Holds nothing but its configuration; every answer is read from disk, so any
// number of workspaces may exist and any thread may call them. Every call blocks.
class LauncherWorkspace {
public:
    using Pins = std::map<std::string, std::string>;
    // Refuses a record's changed client graphics choice with the user's sentence.
    using SelectionValidator = std::function<void(const LauncherEntry& entry, const LauncherWorkspace& workspace)>;

    // The filesystem-layer engine chosen for a launcher bottle, and whether the bottle must move to it.
    struct FilesystemRuntimeSelection {
        WineRuntime runtime;
        bool needsMigration = false;
    };

    // Everything fixed at creation. Empty services take the defaults.
    struct Configuration {
        std::filesystem::path root;
        Pins expectedRuntimePins;
        Pins expectedNotificationPins;
        std::optional<Pins> expectedFilesystemPins;
        std::shared_ptr<const LauncherEngineServices> engines;
        SelectionValidator validateSelection;
    };

    static constexpr const char* legacyEpicID = legacyEpicLauncherID;
    static constexpr const char* leavesEnvironmentMessage =
        "The path leaves this launcher's environment. The operation was stopped.";
    // The refusal of a link in drive_c that leads out of it, naming the link as Windows programs
    // see it (C:\...), so that the person can remove it.
    static std::string linkLeavesEnvironmentMessage(const std::filesystem::path& link, const std::filesystem::path& driveC);
    static constexpr const char* stopEnvironmentMessage =
        "Stop this environment first. A launcher, installer or game is still running.";
    static constexpr const char* stopIncompleteMessage =
        "A program of this environment is still running after the stop. Try Stop again.";
    static constexpr const char* busyMessage =
        "Halvorn is completing another operation. Wait for it to finish or stop it first.";
    static constexpr const char* baseRuntimeFolder = "Runtime/LauncherRuntime-11-cp28";
    static constexpr const char* lockFileName = ".launcher-operation.lock";
    static constexpr const char* cancelMarkerName = ".halvorn-launcher-cancelled";
    static constexpr std::uintmax_t recordScanLimitBytes = 1'048'576;
    // The most the strict readers of a record take in: far above any record written here, and a
    // FIFO, device or larger file planted in "Launchers" fails at once as that record's error.
    static constexpr std::uintmax_t recordReadLimitBytes = 4'000'000;

    // A workspace on KWPaths::appSupport() as it is now, with the default services. Touches no file.
    LauncherWorkspace();
    explicit LauncherWorkspace(Configuration configuration);

    const std::filesystem::path& root() const { return configuration_.root; }
    // What the workspace was made with, for a second workspace over another library.
    const Configuration& configuration() const { return configuration_; }
    const Pins& expectedRuntimePins() const { return configuration_.expectedRuntimePins; }
    const Pins& expectedNotificationPins() const { return configuration_.expectedNotificationPins; }
    const std::optional<Pins>& expectedFilesystemPins() const { return configuration_.expectedFilesystemPins; }

    // --- Confinement ------------------------------------------------------------------------

    // The root must be an absolute path without NUL that is not itself a symbolic link (a root
    // that does not exist yet passes).
    void validateRoot() const;
    // The candidate, standardised, when its path lies strictly beneath `base` both before and
    // after symbolic links are resolved (in both) and holds no NUL; else throws
    // LauncherWorkspaceError. The candidate need not exist.
    static std::filesystem::path checked(const std::filesystem::path& candidate, const std::filesystem::path& beneath);
    // The record's bottle (nothing created, need not exist). Refuses a legacy identity that does
    // not hold, a bottle folder that is a link, and a bottle file or folder that leads out.
    Bottle bottle(const LauncherEntry& entry) const;
    // A drive_c-relative "/"-separated .exe path as a file inside the record's drive_c.
    std::filesystem::path executableURL(const std::string& path, const LauncherEntry& entry) const;
    // <root>/Launchers/<UUID>.json, confined beneath the root.
    std::filesystem::path entryFile(const std::string& id) const;
    // True for Wine's link from a user folder of the bottle (Desktop, Documents …) to the host's.
    bool isLegacyPersonalFolderLink(const std::filesystem::path& link, const Bottle& bottle) const;

    // --- Records ----------------------------------------------------------------------------

    // Creates the root and Launchers, Bottles, Runtime, Downloads and Logs.
    void initialize() const;
    // The record rules; every record is validated before it is saved and after it is read.
    void validate(const LauncherEntry& entry) const;
    // Validates and writes one record atomically.
    void save(const LauncherEntry& entry) const;
    // Every record, strictly: the first record that cannot be read throws. Sorted by createdAt.
    std::vector<LauncherEntry> entries() const;
    // Every record that can be read (at most 1 MiB each, never through a link), and one issue per
    // record file that cannot.
    LauncherEntryDiscoverySnapshot scanEntries() const;
    // One record, strictly.
    LauncherEntry entry(const std::string& id) const;
    bool hasInstalledExecutable(const std::string& path, const LauncherEntry& entry) const;
    bool isInstalled(const LauncherEntry& entry) const;

    // Under the operation lock: a new saved record (no name: the kind's title).
    LauncherEntry add(LauncherKind kind, const std::optional<std::string>& name = std::nullopt) const;
    // Under the operation lock: the oldest readable record of the kind, or a new saved one (custom:
    // always new). Records that cannot be read are skipped and left unchanged.
    LauncherEntry selectOrAdd(LauncherKind kind) const;
    // Under the operation lock: saves the name, executable, arguments, graphics and client graphics
    // choice of the edited record over the stored one; every other field stays as stored.
    void update(const LauncherEntry& edited) const;
    // Under the operation lock: adds a game by hand to the record's list and saves the record.
    // `executable` is a drive_c-relative path of a regular file, stored as given; the name is
    // trimmed. When a listed game names the same file (links resolved), that game is answered
    // unchanged and nothing is written.
    LauncherGame addGame(const std::string& launcherID, const std::string& name, const std::string& executable) const;
    // Under the operation lock: drops the game from the record's list (an id not listed is no
    // failure) and saves the record, an absent list becoming an empty one.
    void removeGame(const std::string& gameID, const std::string& launcherID) const;

    // Runs `body(lock)` under the workspace operation lock: initialize(), then an exclusive flock
    // taken without waiting on <root>/.launcher-operation.lock (opened without following a link).
    // The lock belongs to the open file, so another thread or process is refused with busyMessage.
    // The body gets the lock's token and hands it to the work that needs the lock. Taking the
    // same lock again on the thread that holds it is a programmer error: it throws
    // std::logic_error, never the busy sentence.
    template <class Body> std::invoke_result_t<Body, const WorkspaceLock&> withMutation(Body&& body) const {
        static_assert(std::is_invocable_v<Body, const WorkspaceLock&>,
                      "a locked body takes the WorkspaceLock and passes it on instead of locking again");
        const WorkspaceLock lock = lockOperation();
        return std::forward<Body>(body)(lock);
    }
    // Throws std::logic_error unless `lock` is this workspace's (same data root).
    void requireHeld(const WorkspaceLock& lock) const;

    // --- Engines ----------------------------------------------------------------------------

    // The engine folder's bin/wine and bin/wineserver, every pinned file's digest checked.
    WineRuntime verifiedRuntime(const std::filesystem::path& folder, const Pins& pins) const;
    // The base launcher engine, verified against expectedRuntimePins.
    WineRuntime runtime() const;
    // The same, or none while the engine is not in place yet (bin/wine or bin/wineserver missing
    // or not executable), which runtime() reports by throwing; every other failure still throws.
    std::optional<WineRuntime> runtimeIfInPlace() const;
    // Under the operation lock the caller holds: the engine to run the record's bottle with,
    // prepared and bound (the configured engine services).
    WineRuntime prepareRuntime(const WorkspaceLock& lock, const LauncherEntry& entry, const LaunchPlan* launchPlan,
                               const CancellationCheck& isCancelled, const LauncherProgress& onProgress) const;
    WineRuntime boundRuntime(const Bottle& bottle) const;
    // The wine path the adopted legacy Epic bottle keeps; none for every other bottle and on any error.
    std::optional<std::string> retainedLegacyRuntime(const Bottle& bottle) const;

    // --- Bottle operations ------------------------------------------------------------------

    // Creates the prefix folder, removes an earlier cancel marker and answers the marker's path.
    // For the workspace's own long operations.
    std::filesystem::path beginOperation(const Bottle& bottle) const;
    // True when the caller asks to stop or the bottle's cancel marker exists.
    static CancellationCheck cancellationTest(CancellationCheck isCancelled, std::filesystem::path marker);
    // Replaces links under drive_c/users that lead out of the prefix by empty folders.
    void isolateUserFolders(const Bottle& bottle) const;
    // Refuses the first link in drive_c that leads out of it, naming it: a program of the bottle
    // would reach the person's own files through it.
    void validateManagedFiles(const Bottle& bottle, bool preservingLegacyPersonalMappings) const;
    // validateManagedFiles's check of one link in drive_c, for a caller that has walked the folder.
    void validateManagedLink(const std::filesystem::path& link, const Bottle& bottle,
                             bool preservingLegacyPersonalMappings) const;
    // drive_c-relative paths of the .exe files of the environment, the kind's clients first.
    std::vector<std::string> discoverExecutables(const LauncherEntry& entry) const;
    static const std::vector<std::string>& preferredClientPaths(LauncherKind kind);

    // --- Graphics components ----------------------------------------------------------------

    // The components a record's graphics need, in check and repair order.
    static std::vector<GraphicsComponentID> requiredComponents(const LauncherEntry& entry);
    // The component's store folders and cached archive lie beneath this installation's data root
    // with no link on the way, and nothing installed for it leads out of its version folder.
    void validateComponentPaths(GraphicsComponentID component) const;

private:
    WorkspaceLock lockOperation() const;

    Configuration configuration_;
};

} // namespace kw
