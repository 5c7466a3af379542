// The record store of the launcher workspace: rules, reads, writes and the operation lock.
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Foundation/UUID.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Launchers/LibraryMetadataReader.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

namespace {

LauncherWorkspaceError failure(const char* text) { return LauncherWorkspaceError::message(text); }

void sortByCreation(std::vector<LauncherEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LauncherEntry& a, const LauncherEntry& b) { return a.createdAt < b.createdAt; });
}

// The ".json" files of the Launchers folder in name order, so that records created at the same
// moment always come in the same order.
std::vector<fs::path> recordFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) throw FileError(folder, error.message(), "list");
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    if (error) throw FileError(folder, error.message(), "list");
    std::sort(files.begin(), files.end());
    return files;
}

bool hasText(const std::string& text, std::size_t maximumCharacters) {
    return !trimmingWhitespaceAndNewlines(text).empty() && text.find('\0') == std::string::npos &&
           unicode::characterCount(text, maximumCharacters) <= maximumCharacters;
}

} // namespace

void LauncherWorkspace::validate(const LauncherEntry& entry) const {
    if ((entry.legacyEnvironment || entry.id == legacyEpicID) && !entry.isLegacyEpic())
        throw failure("The legacy launcher identity is invalid.");
    // The stored form carries the id as a UUID; anything else would be written and never read back.
    if (canonicalUUIDString(entry.id) != entry.id) throw failure("The launcher identity does not match.");
    if (entry.legacyRuntimeBin) {
        const std::string& path = *entry.legacyRuntimeBin;
        if (!entry.isLegacyEpic() || path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
            throw failure("The legacy runtime receipt is invalid.");
    }
    const bool settingsValid =
        hasText(entry.name, 80) && entry.arguments.size() <= 64 &&
        std::all_of(entry.arguments.begin(), entry.arguments.end(),
                    [](const std::string& argument) {
                        return argument.find('\0') == std::string::npos && unicode::characterCount(argument, 4096) <= 4096;
                    }) &&
        (entry.graphics == GraphicsStack::wineD3D || entry.graphics == GraphicsStack::dxmt ||
         entry.graphics == GraphicsStack::dxvk || entry.graphics == GraphicsStack::vkd3d);
    if (!settingsValid) throw failure("Invalid launcher settings.");
    if (entry.executable) executableURL(*entry.executable, entry);

    const std::vector<LauncherGame> none;
    const auto& games = entry.games ? *entry.games : none;
    if (games.size() > 1000) throw failure("Invalid game library.");
    std::set<std::string> ids;
    for (const auto& game : games) {
        if (canonicalUUIDString(game.id) != game.id || !ids.insert(game.id).second) throw failure("Invalid game library.");
    }
    for (const auto& game : games) {
        if (!hasText(game.name, 120)) throw failure("Give this game a name of up to 120 characters.");
        executableURL(game.executable, entry);
    }
}

void LauncherWorkspace::save(const LauncherEntry& entry) const {
    validate(entry);
    const std::string bytes = encodeLauncherEntry(entry);
    writeFileAtomically(entryFile(entry.id), bytes, 0644, "launcher-record");
}

std::vector<LauncherEntry> LauncherWorkspace::entries() const {
    validateRoot();
    const fs::path launchers = root() / "Launchers";
    std::error_code error;
    if (!fs::exists(launchers, error)) return {};
    const fs::path folder = checked(launchers, root());
    std::vector<LauncherEntry> out;
    for (const auto& file : recordFiles(folder)) {
        const fs::path confined = checked(file, folder);
        LauncherEntry entry = decodeLauncherEntry(readRecordFile(confined, recordReadLimitBytes));
        if (confined.stem().string() != entry.id) throw failure("The launcher record identity does not match its file.");
        validate(entry);
        out.push_back(std::move(entry));
    }
    sortByCreation(out);
    return out;
}

LauncherEntryDiscoverySnapshot LauncherWorkspace::scanEntries() const {
    validateRoot();
    const fs::path launchers = root() / "Launchers";
    LauncherEntryDiscoverySnapshot snapshot;
    if (!LibraryMetadataReader::exists(launchers)) return snapshot;
    const fs::path folder = checked(launchers, root());
    for (const auto& file : LibraryMetadataReader::files(folder)) {
        if (file.extension() != ".json") continue;
        const std::string stem = file.stem().string();
        try {
            const auto bytes = LibraryMetadataReader::data(file, recordScanLimitBytes, folder);
            if (!bytes) throw failure("The launcher record changed while it was being read.");
            LauncherEntry entry = decodeLauncherEntry(*bytes);
            if (stem != entry.id) throw failure("The launcher record identity does not match its file.");
            validate(entry);
            snapshot.entries.push_back(std::move(entry));
        } catch (const std::exception&) {
            // The cause stays out of the sentence: the record's own text may be anything.
            const auto id = canonicalUUIDString(stem);
            snapshot.issues.push_back((id ? "Launcher record " + *id : std::string("A launcher record")) +
                                      " could not be read. Its saved data was left unchanged.");
        }
    }
    sortByCreation(snapshot.entries);
    std::sort(snapshot.issues.begin(), snapshot.issues.end());
    return snapshot;
}

std::vector<LauncherEntry>
LauncherEntryDiscoverySnapshot::retainingPreviousEntries(const std::vector<LauncherEntry>& previous) const {
    if (isComplete()) return entries;
    std::vector<LauncherEntry> out = entries;
    std::set<std::string> seen;
    for (const auto& entry : entries) seen.insert(entry.id);
    for (const auto& entry : previous)
        if (!seen.count(entry.id)) out.push_back(entry);
    sortByCreation(out);
    return out;
}

LauncherEntry LauncherWorkspace::entry(const std::string& id) const {
    validateRoot();
    const fs::path file = entryFile(id);
    LauncherEntry entry = decodeLauncherEntry(readRecordFile(file, recordReadLimitBytes));
    if (entry.id != file.stem().string()) throw failure("The launcher identity does not match.");
    validate(entry);
    return entry;
}

namespace {

// The lock files this thread holds, by file identity (one data root may be reached through
// several workspaces and paths).
struct HeldLock {
    dev_t device;
    ino_t inode;
};
thread_local std::vector<HeldLock> heldLocks;

std::optional<HeldLock> identity(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return HeldLock{info.st_dev, info.st_ino};
}

bool isHeldHere(const HeldLock& lock) {
    return std::any_of(heldLocks.begin(), heldLocks.end(),
                       [&](const HeldLock& held) { return held.device == lock.device && held.inode == lock.inode; });
}

} // namespace

WorkspaceLock::WorkspaceLock(const LauncherWorkspace& workspace, int fd) : workspace_(workspace), fd_(fd) {
    if (const auto held = identity(fd)) heldLocks.push_back(*held);
}

WorkspaceLock::~WorkspaceLock() {
    if (const auto held = identity(fd_)) {
        const auto found = std::find_if(heldLocks.rbegin(), heldLocks.rend(), [&](const HeldLock& entry) {
            return entry.device == held->device && entry.inode == held->inode;
        });
        if (found != heldLocks.rend()) heldLocks.erase(std::next(found).base());
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

void LauncherWorkspace::requireHeld(const WorkspaceLock& lock) const {
    if (&lock.workspace() != this && standardized(lock.workspace().root()) != standardized(root()))
        throw std::logic_error("The operation lock of another launcher library was passed to this one.");
}

WorkspaceLock LauncherWorkspace::lockOperation() const {
    initialize();
    const fs::path file = checked(root() / lockFileName, root());
    const int fd = retryingOnInterrupt(
        [&] { return ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600); });
    if (fd < 0) throw failure("The launcher library could not be locked.");
    // The lock is not re-entrant: a locked body that locks again would refuse its own operation
    // with the busy sentence. That is a mistake in the code, never something to tell the user.
    if (const auto lock = identity(fd); lock && isHeldHere(*lock)) {
        ::close(fd);
        throw std::logic_error("The launcher operation lock was taken again inside a locked operation; pass its "
                               "WorkspaceLock on instead.");
    }
    // flock belongs to the open file description, so a second open in this process (another
    // thread's operation) is refused like another process would be.
    if (retryingOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) throw failure(busyMessage);
        throw failure("The launcher library could not be locked.");
    }
    return WorkspaceLock(*this, fd);
}

LauncherEntry LauncherWorkspace::add(LauncherKind kind, const std::optional<std::string>& name) const {
    return withMutation([&](const WorkspaceLock&) {
        LauncherEntry entry(newUUIDString(), name.value_or(title(kind)), kind);
        save(entry);
        return entry;
    });
}

LauncherEntry LauncherWorkspace::selectOrAdd(LauncherKind kind) const {
    return withMutation([&](const WorkspaceLock&) {
        // A record that cannot be read is left as it is and does not stand in the way of the
        // others; its file is never written here.
        if (kind != LauncherKind::custom) {
            for (auto& entry : scanEntries().entries)
                if (entry.kind == kind) return entry;
        }
        LauncherEntry entry(newUUIDString(), title(kind), kind);
        save(entry);
        return entry;
    });
}

void LauncherWorkspace::update(const LauncherEntry& edited) const {
    withMutation([&](const WorkspaceLock&) {
        validateRoot();
        const fs::path file = entryFile(edited.id);
        const LauncherEntry stored = decodeLauncherEntry(readRecordFile(file, recordReadLimitBytes));
        if (stored.id != file.stem().string()) throw failure("The launcher identity does not match.");
        validate(stored);
        if (stored.kind != edited.kind) throw failure("The launcher type cannot be changed.");
        if (LauncherUninstallActivity::isActive(bottle(edited))) throw failure(stopEnvironmentMessage);
        LauncherEntry result = stored;
        result.name = edited.name;
        result.executable = edited.executable;
        result.arguments = edited.arguments;
        result.graphics = edited.graphics;
        if (edited.clientGraphicsOverride != stored.clientGraphicsOverride) {
            configuration_.validateSelection(edited, *this);
            result.clientGraphicsOverride = edited.clientGraphicsOverride;
        }
        save(result);
    });
}

LauncherGame LauncherWorkspace::addGame(const std::string& launcherID, const std::string& name,
                                       const std::string& executable) const {
    return withMutation([&](const WorkspaceLock&) {
        LauncherEntry record = entry(launcherID);
        const fs::path url = executableURL(executable, record);
        // The item itself must be a regular file: a folder, a link at the last component, a FIFO
        // or anything that cannot be examined is not an installed game.
        struct stat info {};
        if (::lstat(url.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            throw failure("Choose an installed game's .exe file in this launcher's environment.");

        std::vector<LauncherGame> list = record.games.value_or(std::vector<LauncherGame>{});
        const std::string chosen = resolvedOrStandardized(url);
        for (const auto& game : list) {
            fs::path listed;
            try {
                listed = executableURL(game.executable, record);
            } catch (const Error&) {
                continue;
            }
            if (resolvedOrStandardized(listed) == chosen) return game;
        }

        LauncherGame game{newUUIDString(), trimmingWhitespaceAndNewlines(name), executable};
        list.push_back(game);
        record.games = std::move(list);
        save(record);
        return game;
    });
}

void LauncherWorkspace::removeGame(const std::string& gameID, const std::string& launcherID) const {
    withMutation([&](const WorkspaceLock&) {
        LauncherEntry record = entry(launcherID);
        // Ids are compared as UUIDs, so the letter case of the caller's text does not matter; text
        // that is no UUID names no game.
        const std::optional<std::string> id = canonicalUUIDString(gameID);
        std::vector<LauncherGame> kept;
        for (auto& game : record.games.value_or(std::vector<LauncherGame>{}))
            if (!id || game.id != *id) kept.push_back(std::move(game));
        record.games = std::move(kept);
        save(record);
    });
}

} // namespace kw
