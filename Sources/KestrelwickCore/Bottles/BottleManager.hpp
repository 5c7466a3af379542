#pragma once

#include "Values/Bottle.hpp"
#include "Bottles/BottleError.hpp"
#include "Foundation/CancellationError.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

class WineProcess;

// The result of a runtime migration.
struct BottleRuntimeMigration {
    std::filesystem::path previousWineBinary; // standardised path of the executable the bottle was bound to
    std::filesystem::path selectedWineBinary; // standardised path of the executable it is bound to now
    std::filesystem::path metadataBackup;     // hard link to the previous kestrelwick.json

    bool operator==(const BottleRuntimeMigration&) const = default;
};

// The bottle store: the bottles under <support folder>/Bottles, their creation and deletion,
// and the one wine executable each is bound to (kestrelwick.json). Nothing is held in memory:
// every answer is read from disk. Every call blocks and runs on the caller's background thread.
class BottleManager {
public:
    using LineHandler = std::function<void(const std::string&)>;
    // Answers whether a bottle may be changed now (no Windows program of it runs). May throw.
    using IdleCheck = std::function<bool(const Bottle&)>;

    // `runtime` initialises new bottles and answers resolvedRuntime() for a bottle with no binding.
    // `isBottleIdle` guards delete() and migrateRuntime(runtime, bottle); by default it is
    // "LauncherUninstallActivity::isActive answers false".
    // `creationSessionSeconds` bounds the wait, at the end of create(), for the creation's Wine
    // session to end.
    explicit BottleManager(WineRuntime runtime, IdleCheck isBottleIdle = {},
                           double creationSessionSeconds = defaultCreationSessionSeconds);

    // Natively the session of a new prefix ends seconds after wineboot; where the 32-bit half runs
    // through a user-mode emulator, Wine's 32-bit setup (its own wineboot, the WoW64 install and
    // the registrations it runs) was seen to take several minutes on a loaded machine.
    static constexpr double defaultCreationSessionSeconds = 900;

    // The end of a new prefix's creation, for every path that makes one: Wine's setup goes on
    // after wineboot has returned (its 32-bit half for minutes under an emulator), and what ran
    // next would meet the bottle busy. Waits up to `seconds` for the session of `process` to end;
    // one still running then is ended, and the answer is false (the creation has failed).
    // CancellationError once `isCancelled` answers true.
    static bool awaitCreationSession(const WineProcess& process, double seconds, const LineHandler& onLine = {},
                                     const CancellationCheck& isCancelled = {});

    const WineRuntime& runtime() const { return runtime_; }

    // Throws BottleError::invalidName unless the name is one non-empty path component:
    // not "." or "..", no "/" and no NUL, at most 255 bytes.
    static void validate(const std::string& name);

    // <support folder>/Bottles/<name>; nothing is checked or created.
    Bottle bottle(const std::string& name) const;

    // Every initialised bottle (drive_c and system.reg present), sorted by name. Never throws.
    std::vector<Bottle> list() const;

    // Makes a new Wine prefix bound to runtime(): wineboot --init, winecfg -v <windowsVersion>,
    // then writes the binding once. A folder that is already bound to another executable is
    // refused before Wine runs (BottleError::runtimeAlreadyBound / invalidRuntimeMetadata);
    // one bound to the same executable keeps its binding. A binding that cannot be written
    // fails the call. Blocks for as long as wineboot runs (minutes on a first run), and then
    // until every program of its session has ended, so that what runs next in the bottle never
    // meets the creation still at work; a session still running past the bound is ended and the
    // creation fails (BottleError::initializationFailed). Once
    // `isCancelled` answers true, the running Wine step is stopped and CancellationError thrown;
    // the creation marker stays, so the next creation starts over.
    Bottle create(const std::string& name, const std::string& windowsVersion = "win10",
                  const LineHandler& onLine = {}, const CancellationCheck& isCancelled = {}) const;

    // Stops the bottle's wineserver and removes its folder. Refused with BottleError::bottleInUse
    // while a Windows program of the bottle runs, with notFound when nothing is there, and with
    // unsafeDeletePath when the folder resolves outside the Bottles folder.
    void delete_(const std::string& name) const;

    // The runtime kestrelwick.json names when it names an executable file; none otherwise
    // (no file, unreadable file, executable gone). Never throws. Use boundRuntime() or
    // resolvedRuntime() where a broken binding must be told apart from no binding.
    std::optional<WineRuntime> recordedRuntime(const Bottle& bottle) const;

    // The binding as recorded: none when the bottle has no kestrelwick.json; the runtime of the
    // recorded path otherwise, also when that executable is gone (callers refuse it, as
    // RuntimeSelector does). Throws BottleError::invalidRuntimeMetadata for an unreadable file.
    std::optional<WineRuntime> boundRuntime(const Bottle& bottle) const;

    // The bound runtime, or runtime() when the bottle records none. A broken binding is never
    // replaced silently: an unreadable file throws invalidRuntimeMetadata, a recorded executable
    // that is gone throws staleRuntimeBinding.
    WineRuntime resolvedRuntime(const Bottle& bottle) const;

    // The runtime for a recorded wine executable: its folder is the bin folder, the kind comes
    // from the path (Game Porting Toolkit, then CrossOver-derived markers, else wine).
    static WineRuntime runtime(const std::filesystem::path& recordedWineBinary);

    // Records `runtime` as the bottle's binding unless one exists; an existing binding is accepted
    // only when it names the same executable (standardised paths). The first writer wins: the file
    // appears whole through a hard link. Throws BottleError or FileError.
    void bindRuntime(const WineRuntime& runtime, const Bottle& bottle) const;

    // Rebinds an idle bottle to `runtime`, keeping a backup of the previous file, by one atomic
    // rename. None when it is already bound to that executable. `isBottleIdle` is asked before
    // anything is written and again right before the backup and the replace; its error passes. A
    // backup or replace that fails throws FileError and leaves the binding as it was.
    std::optional<BottleRuntimeMigration> migrateRuntime(const WineRuntime& runtime, const Bottle& bottle,
                                                         const IdleCheck& isBottleIdle) const;
    // The same, guarded by this store's idle check.
    std::optional<BottleRuntimeMigration> migrateRuntime(const WineRuntime& runtime, const Bottle& bottle) const;

    // Removes what a killed migration left in the bottle's folder: its staged
    // ".kestrelwick.runtime-migration.<UUID>.tmp" and the atomic writer's temporaries of it, those
    // exact names only. Migrations take no lock, so only files that no writer holds and that are
    // older than staleTemporarySeconds go. Every binding read and every migration call it. Never throws.
    static void removeStaleMigrationFiles(const Bottle& bottle);

private:
    bool isIdle(const Bottle& bottle) const;

    WineRuntime runtime_;
    IdleCheck isBottleIdle_;
    double creationSessionSeconds_;
};

} // namespace kw
