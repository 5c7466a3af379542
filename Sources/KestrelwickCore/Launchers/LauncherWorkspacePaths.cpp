#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/UUID.hpp"
#include "Foundation/UnicodeText.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

LauncherWorkspaceError::LauncherWorkspaceError(std::string text) : Error(text), text_(std::move(text)) {}

LauncherWorkspaceError LauncherWorkspaceError::message(std::string text) {
    return LauncherWorkspaceError(std::move(text));
}

namespace {

// True only when the item itself (not what it points to) is a symbolic link; an item that
// cannot be looked at is not one.
bool isSymbolicLink(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

LauncherWorkspace::LauncherWorkspace()
    : LauncherWorkspace(Configuration{KWPaths::appSupport(), {}, {}, std::nullopt, nullptr, {}}) {}

LauncherWorkspace::LauncherWorkspace(Configuration configuration) : configuration_(std::move(configuration)) {
    if (!configuration_.engines) configuration_.engines = LauncherEngineServices::managedEngine();
    if (!configuration_.validateSelection) {
        // The client graphics settings stand above this floor and are handed in by the launcher
        // operations' standard configuration; without them a changed client graphics choice cannot
        // be shown to be available, so it is refused rather than saved unchecked.
        configuration_.validateSelection = [](const LauncherEntry& entry, const LauncherWorkspace&) {
            if (entry.clientGraphicsOverride)
                throw LauncherWorkspaceError::message("The selected launcher graphics route is unavailable.");
        };
    }
}

fs::path LauncherWorkspace::checked(const fs::path& candidate, const fs::path& beneath) {
    auto refuse = [] { return LauncherWorkspaceError::message(leavesEnvironmentMessage); };
    // Only absolute local paths name a place; a relative one would depend on the working folder.
    if (!candidate.is_absolute() || !beneath.is_absolute()) throw refuse();
    const std::string candidateText = standardized(candidate);
    const std::string baseText = standardized(beneath);
    if (candidateText.find('\0') != std::string::npos || baseText.find('\0') != std::string::npos) throw refuse();
    if (!isBeneath(candidateText, baseText, Beneath::strictly)) throw refuse();
    // Every link along both paths resolved, dangling ones included: one leading out refuses.
    if (!resolvedBeneath(candidateText, baseText, Beneath::strictly)) throw refuse();
    return fs::path(candidateText);
}

void LauncherWorkspace::validateRoot() const {
    const std::string text = root().string();
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos || isSymbolicLink(root()))
        throw LauncherWorkspaceError::message("The launcher data directory must be a local folder, not a symbolic link.");
}

namespace {

// Ids reach paths, so only a UUID is taken, in its upper-case form.
std::string canonicalID(const std::string& id) {
    if (auto canonical = canonicalUUIDString(id)) return *canonical;
    throw LauncherWorkspaceError::message("The launcher identity does not match.");
}

void requireLegacyIdentity(const LauncherEntry& entry) {
    if ((entry.legacyEnvironment || entry.id == LauncherWorkspace::legacyEpicID) && !entry.isLegacyEpic())
        throw LauncherWorkspaceError::message("The legacy launcher identity is invalid.");
}

} // namespace

Bottle LauncherWorkspace::bottle(const LauncherEntry& entry) const {
    validateRoot();
    requireLegacyIdentity(entry);
    const std::string name = entry.isLegacyEpic() ? std::string("epic") : "launcher-" + canonicalID(entry.id);
    const fs::path prefix = checked(root() / "Bottles" / name, root());
    if (isSymbolicLink(prefix))
        throw LauncherWorkspaceError::message("A Windows environment cannot link to another environment.");
    for (const char* item : {"drive_c", "system.reg", "user.reg", "userdef.reg", "kestrelwick.json", "dosdevices"})
        checked(prefix / item, prefix);
    return Bottle{name, prefix};
}

fs::path LauncherWorkspace::executableURL(const std::string& path, const LauncherEntry& entry) const {
    auto refuse = [] { return LauncherWorkspaceError::message("Choose an .exe file inside this Windows environment."); };
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) throw refuse();
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) throw refuse();
        start = end + 1;
    }
    if (!asciiHasSuffixIgnoringCase(path, ".exe")) throw refuse();
    const fs::path driveC = bottle(entry).driveC();
    return checked(driveC / path, driveC);
}

fs::path LauncherWorkspace::entryFile(const std::string& id) const {
    return checked(root() / "Launchers" / (canonicalID(id) + ".json"), root());
}

bool LauncherWorkspace::isLegacyPersonalFolderLink(const fs::path& link, const Bottle& bottle) const {
    static const std::array<std::string, 10> personalFolders{"desktop",  "documents", "my documents", "downloads",
                                                             "music",    "my music",  "pictures",     "my pictures",
                                                             "videos",   "my videos"};
    try {
        const fs::path driveC = resolved(bottle.driveC());
        const fs::path item = fs::path(standardized(resolved(link.parent_path()) / link.filename()));
        std::vector<std::string> rest;
        auto itemPart = item.begin();
        for (auto part = driveC.begin(); part != driveC.end(); ++part, ++itemPart)
            if (itemPart == item.end() || *itemPart != *part) return false;
        for (; itemPart != item.end(); ++itemPart) rest.push_back(itemPart->string());
        if (rest.size() != 3 || rest[0] != "users" || rest[1].empty()) return false;
        const std::string folder = unicode::lowercased(rest[2]);
        for (const auto& name : personalFolders)
            if (folder == name) return true;
        return false;
    } catch (const FileError&) {
        return false;
    }
}

bool LauncherWorkspace::hasInstalledExecutable(const std::string& path, const LauncherEntry& entry) const {
    try {
        const fs::path file = executableURL(path, entry);
        struct stat info {};
        return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), R_OK) == 0;
    } catch (const Error&) {
        return false;
    }
}

bool LauncherWorkspace::isInstalled(const LauncherEntry& entry) const {
    return entry.executable && hasInstalledExecutable(*entry.executable, entry);
}

void LauncherWorkspace::initialize() const {
    validateRoot();
    // Made durably: a record later written and synced inside one of them must not vanish with a
    // folder whose own name was never synced.
    createFoldersDurably(root());
    for (const char* name : {"Launchers", "Bottles", "Runtime", "Downloads", "Logs"})
        createFoldersDurably(checked(root() / name, root()));
}

} // namespace kw
