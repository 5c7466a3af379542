#include "Bottles/BottleManager.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/UnicodeText.hpp"

#include "Foundation/UUID.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/LineCollector.hpp"
#include "Wine/WineProcess.hpp"


#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <random>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

namespace {

// The name in canonical composed form (NFC): a name written decomposed sorts like its composed
// spelling, and comparing UTF-8 bytes then compares code points.
std::string sortKey(const std::string& name) { return unicode::composed(name); }

WineProcess plainProcess(const WineRuntime& runtime, const Bottle& bottle) {
    WineProcess process{runtime, bottle, {}, {}, {}, SyncMode::automatic};
    return process;
}

// kestrelwick.json holds one path and two dates; anything larger is not ours.
constexpr std::size_t metadataLimitBytes = 64 * 1024;

const std::string migrationStagePrefix = ".kestrelwick.runtime-migration.";
const std::string migrationStageSuffix = ".tmp";

// ".kestrelwick.runtime-migration.<UUID>.tmp", the UUID as newUUIDString writes it.
bool isMigrationStage(std::string_view name) {
    if (!name.starts_with(migrationStagePrefix) || !name.ends_with(migrationStageSuffix)) return false;
    const std::string_view uuid =
        name.substr(migrationStagePrefix.size(), name.size() - migrationStagePrefix.size() - migrationStageSuffix.size());
    return canonicalUUIDString(uuid) == uuid;
}

// The staged file itself, or the atomic writer's temporary of it ("." + staged name + ".tmp-<12 hex>").
bool isMigrationLeftover(const std::string& name) {
    if (isMigrationStage(name)) return true;
    const auto staged = destinationOfTemporary(name);
    return staged && isMigrationStage(*staged);
}

// None when there is no kestrelwick.json at all; a present entry that cannot be read or
// decoded (a dangling link included) throws invalidRuntimeMetadata.
std::optional<BottleMetadata> readBinding(const Bottle& bottle) {
    BottleManager::removeStaleMigrationFiles(bottle);
    std::error_code ec;
    const auto status = fs::symlink_status(bottle.metadataURL(), ec);
    if (ec || status.type() == fs::file_type::not_found) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw BottleError::invalidRuntimeMetadata(bottle.name, bottle.metadataURL().string());
        return std::nullopt;
    }
    try {
        return BottleMetadata::decode(readRecordFile(bottle.metadataURL(), metadataLimitBytes));
    } catch (const FileError&) {
    } catch (const DecodingError&) {
    }
    throw BottleError::invalidRuntimeMetadata(bottle.name, bottle.metadataURL().string());
}


std::string compactTimestamp(iso8601::Clock::time_point time) {
    const std::time_t seconds = iso8601::Clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Removes a file on every way out unless released.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove(path, ec);
    }
};

} // namespace

BottleManager::BottleManager(WineRuntime runtime, IdleCheck isBottleIdle, double creationSessionSeconds)
    : runtime_(std::move(runtime)), isBottleIdle_(std::move(isBottleIdle)),
      creationSessionSeconds_(creationSessionSeconds) {}

bool BottleManager::isIdle(const Bottle& bottle) const {
    if (isBottleIdle_) return isBottleIdle_(bottle);
    return !LauncherUninstallActivity::isActive(bottle);
}

void BottleManager::validate(const std::string& name) {
    // The longest name of one folder entry, in bytes, on Linux and macOS alike (NAME_MAX).
    constexpr std::size_t nameLimitBytes = 255;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name.size() > nameLimitBytes)
        throw BottleError::invalidName(name);
}

// Joining an unchecked name would let "/etc" replace the whole path and "../x" leave the store.
Bottle BottleManager::bottle(const std::string& name) const {
    validate(name);
    return Bottle{name, KWPaths::bottles() / name};
}

std::vector<Bottle> BottleManager::list() const {
    std::vector<Bottle> bottles;
    std::error_code ec;
    fs::directory_iterator it(KWPaths::bottles(), ec);
    if (ec) return bottles;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        // The entry's own type: a link to a folder is not a bottle folder.
        if (!it->is_directory(typeError) || it->is_symlink(typeError) || typeError) continue;
        Bottle candidate{it->path().filename().string(), it->path()};
        if (candidate.exists()) bottles.push_back(std::move(candidate));
    }
    std::stable_sort(bottles.begin(), bottles.end(),
                     [](const Bottle& a, const Bottle& b) { return sortKey(a.name) < sortKey(b.name); });
    return bottles;
}

bool BottleManager::awaitCreationSession(const WineProcess& process, double seconds, const LineHandler& onLine,
                                         const CancellationCheck& isCancelled) {
    if (process.waitForWineserver(seconds, onLine, isCancelled)) return true;
    process.killWineserver();
    process.waitForWineserver(15, onLine, isCancelled);
    return false;
}

Bottle BottleManager::create(const std::string& name, const std::string& windowsVersion,
                             const LineHandler& onLine, const CancellationCheck& isCancelled) const {
    validate(name);
    KWPaths::ensureAll();
    const Bottle created = bottle(name);

    // A folder already bound to another Wine is refused before Wine touches it.
    if (const auto existing = readBinding(created); existing && standardized(existing->runtimeBin) !=
                                                                     standardized(runtime_.wineBinary))
        throw BottleError::runtimeAlreadyBound(name, existing->runtimeBin, runtime_.wineBinary.string());

    // Creating the prefix shows nothing of Wine's own (wineboot's update notice would stand over
    // the application); the session ends below, before anything else runs in the bottle.
    const WineProcess process = plainProcess(runtime_, created).withoutWindows();
    const auto say = [&](const std::string& line) {
        if (onLine) onLine(line);
    };

    // An earlier creation that never wrote its binding left a half-made prefix (Wine's own files
    // missing); Wine cannot repair that in place, so it starts over from an empty folder.
    std::error_code markerError;
    if (fs::exists(fs::symlink_status(created.creationMarkerURL(), markerError))) {
        say("==> Starting over an interrupted creation of " + name);
        process.killWineserver();
        process.waitForWineserver(15, onLine, isCancelled);
        files::removeAll(created.prefix);
    }
    // The folders may be new: a bottle that is done must still be there after a power cut.
    createFoldersDurably(created.prefix);
    writeFileAtomically(created.creationMarkerURL(), iso8601::format(iso8601::Clock::now()) + "\n");

    say("==> Initializing Wine prefix (wineboot) \u2014 first run takes a minute");
    // Wine's helper processes keep the output pipe open after wineboot and winecfg exit; what
    // they print later is not part of either step, so neither waits the usual grace for it.
    constexpr double drainGrace = 0.25;
    const ShellResult boot = process.run({"wineboot", "--init"}, {.logName = "wineboot-" + name,
                                                                   .onLine = onLine,
                                                                   .drainGraceSeconds = drainGrace,
                                                                   .isCancelled = isCancelled});

    // The version is set while wineboot's server still runs: a second Wine session started after
    // the first has ended would load and save the whole registry once more. The server writes
    // both changes when it ends.
    say("==> Setting Windows version to " + windowsVersion);
    try {
        process.run({"winecfg", "-v", windowsVersion}, {.logName = "winecfg-" + name,
                                                         .onLine = onLine,
                                                         .drainGraceSeconds = drainGrace,
                                                         .isCancelled = isCancelled});
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // The Windows version is a preference; the prefix works without it.
    }
    // The creation is done once its session is. A session that does not end is ended; the marker
    // stays, so the next creation starts over.
    if (!awaitCreationSession(process, creationSessionSeconds_, onLine, isCancelled)) {
        throw BottleError::initializationFailed(name, "Wine was still setting the bottle up after " +
                                                          std::to_string(static_cast<long>(creationSessionSeconds_)) +
                                                          " s, and was stopped.");
    }
    if (!created.hasWineFiles())
        throw BottleError::initializationFailed(name, "wineboot exit code " + std::to_string(boot.exitCode) +
                                                          ", registry missing. Log tail:\n" +
                                                          LineCollector::lastCharacters(boot.output, 800));

    bindRuntime(runtime_, created);
    files::remove(created.creationMarkerURL());
    syncFolder(created.prefix);
    return created;
}

void BottleManager::delete_(const std::string& name) const {
    validate(name);
    const fs::path folder = KWPaths::bottles() / name;
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) throw BottleError::notFound(name);

    const std::string resolvedFolder = resolvedOrStandardized(folder);
    const std::string resolvedBottles = resolvedOrStandardized(KWPaths::bottles());
    if (resolvedFolder.size() <= resolvedBottles.size() + 1 ||
        resolvedFolder.compare(0, resolvedBottles.size() + 1, resolvedBottles + "/") != 0)
        throw BottleError::unsafeDeletePath(resolvedFolder);

    const Bottle doomed = bottle(name);
    if (!isIdle(doomed)) throw BottleError::bottleInUse(name);

    // The bottle is idle; stopping its server only clears a lingering one. A broken binding
    // must not keep an idle bottle from being removed, so the store's runtime stands in here.
    const WineRuntime runtime = recordedRuntime(doomed).value_or(runtime_);
    const WineProcess process = plainProcess(runtime, doomed);
    process.killWineserver();
    process.waitForWineserver(15);

    files::removeAll(folder);
}

void BottleManager::removeStaleMigrationFiles(const Bottle& bottle) {
    removeStaleFiles(bottle.prefix, isMigrationLeftover);
}

std::optional<WineRuntime> BottleManager::recordedRuntime(const Bottle& bottle) const {
    try {
        const auto metadata = readBinding(bottle);
        if (!metadata || !isExecutableFile(metadata->runtimeBin)) return std::nullopt;
        return runtime(fs::path(metadata->runtimeBin));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<WineRuntime> BottleManager::boundRuntime(const Bottle& bottle) const {
    const auto metadata = readBinding(bottle);
    if (!metadata) return std::nullopt;
    return runtime(fs::path(metadata->runtimeBin));
}

WineRuntime BottleManager::resolvedRuntime(const Bottle& bottle) const {
    const auto metadata = readBinding(bottle);
    if (!metadata) return runtime_;
    if (!isExecutableFile(metadata->runtimeBin)) throw BottleError::staleRuntimeBinding(bottle.name, metadata->runtimeBin);
    return runtime(fs::path(metadata->runtimeBin));
}

WineRuntime BottleManager::runtime(const fs::path& recordedWineBinary) {
    const std::string lower = asciiLowercased(recordedWineBinary.string());
    WineRuntime::Kind kind = WineRuntime::Kind::wine;
    if (lower.find("game porting toolkit") != std::string::npos) {
        kind = WineRuntime::Kind::gptk;
    } else if (lower.find("crossover.app") != std::string::npos || lower.find("wswine.bundle") != std::string::npos ||
               lower.find("sikarugir") != std::string::npos || lower.find("winefrontend.app") != std::string::npos) {
        kind = WineRuntime::Kind::crossover;
    } else if (WineRuntime::isCrossOverDerived(recordedWineBinary.parent_path())) {
        kind = WineRuntime::Kind::crossover;
    }
    return WineRuntime{kind, recordedWineBinary.parent_path(), recordedWineBinary};
}

void BottleManager::bindRuntime(const WineRuntime& runtime, const Bottle& bottle) const {
    validate(bottle.name);
    // A writer that loses the race re-reads the winner's file; the loop ends as soon as a file
    // is there to decide. It only goes round again if that file vanished in between.
    for (int attempt = 0;; ++attempt) {
        if (!isExecutableFile(runtime.wineBinary)) throw BottleError::runtimeNotExecutable(runtime.wineBinary.string());
        if (const auto existing = readBinding(bottle)) {
            if (standardized(existing->runtimeBin) == standardized(runtime.wineBinary)) return;
            throw BottleError::runtimeAlreadyBound(bottle.name, existing->runtimeBin, runtime.wineBinary.string());
        }
        std::error_code folderError;
        fs::create_directories(bottle.prefix, folderError);
        if (folderError) throw FileError(bottle.prefix, folderError.message(), "create");
        BottleMetadata metadata;
        metadata.runtimeBin = runtime.wineBinary.string();
        metadata.createdAt = iso8601::format(iso8601::Clock::now());
        if (writeFileExclusively(bottle.metadataURL(), metadata.encode(), 0644, "bottle-binding")) return;
        if (attempt >= 16) throw FileError(bottle.metadataURL(), "it keeps changing while it is written");
    }
}

std::optional<BottleRuntimeMigration> BottleManager::migrateRuntime(const WineRuntime& runtime,
                                                                    const Bottle& bottle) const {
    return migrateRuntime(runtime, bottle, [this](const Bottle& b) { return isIdle(b); });
}

std::optional<BottleRuntimeMigration> BottleManager::migrateRuntime(const WineRuntime& runtime, const Bottle& bottle,
                                                                    const IdleCheck& isBottleIdle) const {
    validate(bottle.name);
    if (!bottle.exists()) throw BottleError::notFound(bottle.name);
    if (!isExecutableFile(runtime.wineBinary)) throw BottleError::runtimeNotExecutable(runtime.wineBinary.string());
    if (!runtime.wineserverBinary())
        throw BottleError::runtimeNotExecutable((runtime.binDirectory / "wineserver").string());
    if (!isBottleIdle(bottle)) throw BottleError::runtimeMigrationRequiresIdleBottle(bottle.name);

    const fs::path metadataURL = bottle.metadataURL();
    std::optional<BottleMetadata> previous;
    try {
        previous = BottleMetadata::decode(readRecordFile(metadataURL, metadataLimitBytes));
    } catch (const FileError&) {
    } catch (const DecodingError&) {
    }
    if (!previous) throw BottleError::invalidRuntimeMetadata(bottle.name, metadataURL.string());

    const std::string previousPath = standardized(previous->runtimeBin);
    const std::string selectedPath = standardized(runtime.wineBinary);
    if (previousPath == selectedPath) return std::nullopt;

    std::error_code statusError;
    if (fs::symlink_status(metadataURL, statusError).type() != fs::file_type::regular)
        throw BottleError::invalidRuntimeMetadata(bottle.name, metadataURL.string());

    const auto now = iso8601::Clock::now();
    BottleMetadata next;
    next.runtimeBin = selectedPath;
    next.createdAt = previous->createdAt;
    next.runtimeMigratedAt = iso8601::format(now);

    removeStaleMigrationFiles(bottle);

    const std::string uuid = newUUIDString();
    const fs::path staged = bottle.prefix / (migrationStagePrefix + uuid + migrationStageSuffix);
    RemoveOnExit cleanup{staged};
    writeFileAtomically(staged, next.encode(), 0644, "bottle-migration.stage");
    // Held until the migration ends, so that a sweep in another process (every binding read
    // sweeps) never takes the staged file of a migration still running, however long its idle
    // check takes. The sweep's age rule covers the instant before the lock is taken.
    const FileDescriptor stagedHold(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (stagedHold) ::flock(stagedHold.get(), LOCK_EX | LOCK_NB);

    if (!isBottleIdle(bottle)) throw BottleError::runtimeMigrationRequiresIdleBottle(bottle.name);

    const fs::path backup = bottle.prefix / ("kestrelwick.runtime-backup-" + compactTimestamp(now) + "-" + uuid + ".json");
    std::error_code linkError;
    fs::create_hard_link(metadataURL, backup, linkError);
    if (linkError) throw FileError(backup, linkError.message(), "create the runtime binding backup");
    StepBoundary::reach("bottle-migration.backup-linked");

    if (::rename(staged.c_str(), metadataURL.c_str()) != 0) {
        const int error = errno;
        std::error_code ignored;
        fs::remove(backup, ignored);
        throw FileError::fromErrno(metadataURL, error, "replace the runtime binding");
    }
    cleanup.path.clear();
    StepBoundary::reach("bottle-migration.replaced");
    syncFolder(bottle.prefix);
    return BottleRuntimeMigration{fs::path(previousPath), fs::path(selectedPath), backup};
}

} // namespace kw
