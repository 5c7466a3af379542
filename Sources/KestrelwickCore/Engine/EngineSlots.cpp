/*
 * Answers what the engine folders hold and whether they may be changed: the paths of the slots and
 * records, the layout and marker checks, the lock, the bottles in use and the health check.
 * Missing or unreadable markers and records come back as none, which callers treat as unknown,
 * while a lock, bottle or health problem is thrown as an EngineUpdateError. The update and
 * rollback code builds on these answers and does its renames inside withExclusiveLock.
 */
#include "Engine/EngineFileHelpers.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Engine/EngineUpdateManager.hpp"
#include "Foundation/AtomicFile.hpp"

#include "Foundation/FileSystem.hpp"
#include "Values/Bottle.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/Brand.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/TextTrimming.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

namespace fs = std::filesystem;

namespace kw {

using namespace enginefiles;

// ---------------------------------------------------------------- layout

bool EngineProvisioner::runtimeLayoutIsValid(const fs::path& root, bool requiringRevision) {
    if (!isExecutableFile(root / "bin/wine") || !isExecutableFile(root / "bin/wineserver")) return false;
    if (!isFolder(root / "lib") || !isFolder(root / "share")) return false;
    if (!requiringRevision) return true;
    // The marker is trimmed before the comparison, so a trailing newline in the file does not
    // matter. An absent or unreadable marker makes the layout invalid.
    const auto marker = readFileIfReadable(root / markerName, storedRecordLimitBytes);
    return marker && trimmingWhitespaceAndNewlines(*marker) == revisionName;
}

// Tries the expected folder name first, then the folder itself, and lists the entries only when
// both fail. An archive that unpacks to a single folder of another name is thus still accepted.
std::optional<fs::path> EngineProvisioner::extractedRuntimeRoot(const fs::path& folder) {
    if (isExecutableFile(folder / Brand::engineName / "bin/wine")) return folder / Brand::engineName;
    if (isExecutableFile(folder / "bin/wine")) return folder;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::optional<fs::path> only;
    int count = 0;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        ++count;
        only = entries->path();
        // A second entry of whatever kind, even a stray file, makes the choice ambiguous.
        if (count > 1) return std::nullopt;
    }
    // A listing error also ends the loop, so it is tested again here. A symlink is refused because
    // it could lead outside the extraction folder.
    if (!error && count == 1 && isFolder(*only) && !files::isSymlink(*only) && isExecutableFile(*only / "bin/wine"))
        return only;
    return std::nullopt;
}

// ---------------------------------------------------------------- paths

fs::path EngineUpdateManager::runtimeFolder() { return KWPaths::runtime(); }
fs::path EngineUpdateManager::activeEngineRoot() { return runtimeFolder() / Brand::engineName; }
fs::path EngineUpdateManager::previousEngineRoot() {
    return runtimeFolder() / (std::string(Brand::engineName) + ".previous");
}
fs::path EngineUpdateManager::stateURL() { return runtimeFolder() / "engine-update-state.json"; }
fs::path EngineUpdateManager::lockURL() { return runtimeFolder() / ".engine-update.lock"; }
fs::path EngineUpdateManager::pendingUpdateURL() { return runtimeFolder() / ".engine-update-pending.json"; }
fs::path EngineUpdateManager::pendingRollbackURL() { return runtimeFolder() / ".engine-rollback-pending.json"; }

// A marker with nothing but whitespace yields an empty string, not none; none means that the file
// could not be read.
std::optional<std::string> EngineUpdateManager::revision(const fs::path& root) {
    const auto text = readFileIfReadable(root / EngineProvisioner::markerName, storedRecordLimitBytes);
    if (!text) return std::nullopt;
    return trimmingWhitespaceAndNewlines(*text);
}

std::optional<std::string> EngineUpdateManager::activeRevision() { return revision(activeEngineRoot()); }

// An absent and an undecodable state look the same to callers: installedBuild then reports 0, and
// rollback finds nothing to restore.
std::optional<EngineUpdateState> EngineUpdateManager::currentState() {
    const auto text = readFileIfReadable(stateURL(), storedRecordLimitBytes);
    if (!text) return std::nullopt;
    try {
        return EngineUpdateState::decode(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Takes no lock, so the answer can be outdated by the time it is used; rollback repeats these
// checks under the lock.
bool EngineUpdateManager::canRollback() {
    if (!entryExists(previousEngineRoot())) return false;
    const auto state = currentState();
    if (!state || !state->previous) return false;
    return EngineProvisioner::runtimeLayoutIsValid(previousEngineRoot(), false);
}

// ---------------------------------------------------------------- the lock

void EngineUpdateManager::withExclusiveLock(const std::function<void()>& body) {
    std::error_code folderError;
    // The error is not examined here: if the folder is still absent, opening the lock file inside
    // it fails and is reported below.
    fs::create_directories(runtimeFolder(), folderError);
    // Never waits: a second update, rollback or recovery is refused while one runs.
    std::optional<FileLock> lock;
    try {
        lock.emplace(lockURL(), FileLock::Mode::tryOnly, 0600);
    } catch (const LockBusyError&) {
        throw EngineUpdateError::updateInProgress();
    } catch (const FileError&) {
        throw EngineUpdateError::transactionFailed("could not open update lock");
    }
    // The lock lives in this scope, so it is released when body returns and also when it throws.
    body();
}

// ---------------------------------------------------------------- bottles in use

std::vector<std::string> EngineUpdateManager::runningBottleNames() {
    const fs::path bottles = KWPaths::bottles();
    std::error_code error;
    fs::directory_iterator entries(bottles, error);
    if (error) {
        // No Bottles folder means no bottle; one that is there but cannot be read might hide a
        // running game, so the engine is not changed.
        if (error == std::errc::no_such_file_or_directory) return {};
        throw EngineUpdateError::transactionFailed("could not check whether bottles are in use: " + error.message());
    }
    std::vector<std::string> names;
    for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(error)) {
        if (error) {
            throw EngineUpdateError::transactionFailed("could not check whether bottles are in use: " +
                                                       error.message());
        }
        const std::string name = entry->path().filename().string();
        // Hidden entries, plain files and folders that do not hold an existing bottle are passed
        // over and cannot block an update.
        if (name.empty() || name.front() == '.') continue;
        std::error_code folderError;
        if (!entry->is_directory(folderError) || folderError) continue;
        const Bottle bottle{name, entry->path()};
        if (!bottle.exists()) continue;
        if (LauncherUninstallActivity::isActive(bottle)) names.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the names in the error message in a stable
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- health check

namespace {

// Atomic because the limit may be set on one thread while a check reads it on another. It applies
// to each program's run separately, not to the two together.
std::atomic<double> healthCheckTimeout{15.0};

} // namespace

double EngineUpdateManager::healthCheckTimeoutSeconds() { return healthCheckTimeout.load(); }
void EngineUpdateManager::setHealthCheckTimeoutSeconds(double seconds) { healthCheckTimeout.store(seconds); }

// Runs from cheap to costly: files, then marker, then starting the programs. The layout test
// leaves out the pinned revision because the engine under test may carry another one; the marker
// is compared with expectedRevision instead.
void EngineUpdateManager::healthCheck(const fs::path& root, const std::string& expectedRevision) {
    if (!EngineProvisioner::runtimeLayoutIsValid(root, false)) {
        throw EngineUpdateError::healthCheckFailed("required runtime files are missing");
    }
    const auto marker = revision(root);
    if (!marker || *marker != expectedRevision) {
        throw EngineUpdateError::healthCheckFailed("revision marker does not match");
    }
    for (const std::string program : {"wine", "wineserver"}) {
        ShellResult result;
        try {
            result = ShellRunner::run(root / "bin" / program, {"--version"},
                                      {.drainGraceSeconds = 5.0, .timeoutSeconds = healthCheckTimeoutSeconds()});
        } catch (const ShellError& error) {
            throw EngineUpdateError::healthCheckFailed(program + " did not start: " + error.description());
        }
        // Exit code 0 with blank output also counts as a failure, since a working program prints
        // its version.
        if (result.exitCode != 0 || trimmingWhitespaceAndNewlines(result.output).empty()) {
            throw EngineUpdateError::healthCheckFailed(program + " --version did not complete successfully");
        }
    }
}

} // namespace kw
