// What the long launcher operations share in a bottle: the cancel marker, isolation of the
// user folders, the check of links in drive_c and the search for executables.
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/TreeWalk.hpp"
#include "Foundation/UnicodeText.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

namespace {

// Looks at the item itself and not at what it points to, so a link to nowhere still counts as a
// link. A missing item answers false; any other failure to read it throws.
bool isLink(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error && status.type() != fs::file_type::not_found) throw FileError(path, error.message(), "read");
    return status.type() == fs::file_type::symlink;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Every item beneath `folder`, links listed but never followed. An item that cannot be listed
// fails the walk: a link left unchecked must not pass as a checked one.
template <class Visit> void walk(const fs::path& folder, Visit&& visit) {
    // A missing folder has no items to visit, so the walk ends without an error.
    if (!entryExists(folder)) return;
    // A link to nowhere in the folder's place cannot be listed; the walk would take it as missing.
    if (struct stat info {}; ::stat(folder.c_str(), &info) != 0) throw FileError::fromErrno(folder, errno, "list");
    try {
        walkTree(folder, [&](const TreeEntry& entry) { visit(fs::path(entry.path)); });
    } catch (const TreeWalkError& error) {
        // The error names the folder the walk began at, not the item it stopped on.
        throw FileError::fromErrno(folder, error.errorNumber(), "list");
    }
}

} // namespace

// Clears the marker an earlier operation may have left, since cancellationTest would otherwise
// report the new operation as cancelled at its first check. The marker's path is confined to the
// prefix before anything is created or removed, and the prefix itself is created if needed.
fs::path LauncherWorkspace::beginOperation(const Bottle& bottle) const {
    const fs::path marker = checked(bottle.prefix / cancelMarkerName, bottle.prefix);
    std::error_code error;
    fs::create_directories(bottle.prefix, error);
    if (error) throw FileError(bottle.prefix, error.message(), "create");
    // `remove` also returns false when the marker vanished after the test; only a set error is a
    // failure.
    if (entryExists(marker) && !fs::remove(marker, error) && error) throw FileError(marker, error.message(), "remove");
    return marker;
}

// Joins two ways to cancel: the caller's own check, which may be empty, and the marker file. The
// file is looked up on every call, so creating it during an operation takes effect at the next
// check.
CancellationCheck LauncherWorkspace::cancellationTest(CancellationCheck isCancelled, fs::path marker) {
    return [isCancelled = std::move(isCancelled), marker = std::move(marker)] {
        return (isCancelled && isCancelled()) || entryExists(marker);
    };
}

// Replaces links beneath drive_c/users that lead out of the prefix with empty folders of the same
// name. A bottle with a retained legacy runtime keeps its links. The links are collected first and
// replaced afterwards, so the tree does not change under the walk.
void LauncherWorkspace::isolateUserFolders(const Bottle& bottle) const {
    if (retainedLegacyRuntime(bottle)) return;
    const fs::path driveC = bottle.driveC();
    const fs::path users = checked(driveC / "users", driveC);
    if (!entryExists(users)) return;
    // The targets below are resolved, so the prefix has to be in the same form for the comparison.
    const std::string prefix = resolvedOrStandardized(bottle.prefix);
    std::vector<fs::path> leaving;
    walk(users, [&](const fs::path& item) {
        if (!isLink(item)) return;
        std::string target;
        try {
            target = resolved(item).string();
        } catch (const FileError&) {
            // A loop or an unreadable link leads nowhere inside the prefix either.
        }
        // The bound here is the whole prefix, wider than the drive_c bound in validateManagedLink.
        // A link that leaves drive_c but stays in the prefix is kept here and left to that check.
        if (!isBeneath(target, prefix, Beneath::strictly)) leaving.push_back(item);
    });
    for (const auto& link : leaving) {
        // The disk may have changed since the walk, so the parent is confined again and an item
        // that is no longer a link is left alone.
        checked(link.parent_path(), driveC);
        if (!isLink(link)) continue;
        std::error_code error;
        // Removes the link alone; the folder it pointed to keeps its contents.
        fs::remove(link, error);
        if (error) throw FileError(link, error.message(), "remove");
        fs::create_directory(link, error);
        if (error) throw FileError(link, error.message(), "create");
    }
}

void LauncherWorkspace::validateManagedFiles(const Bottle& bottle, bool preservingLegacyPersonalMappings) const {
    walk(bottle.driveC(), [&](const fs::path& item) {
        if (isLink(item)) validateManagedLink(item, bottle, preservingLegacyPersonalMappings);
    });
}

// Both the place the link points to and the link's own path must pass the confinement to drive_c.
// A confinement error is replaced by one that names the link; a link that cannot be read throws a
// FileError.
void LauncherWorkspace::validateManagedLink(const fs::path& link, const Bottle& bottle,
                                            bool preservingLegacyPersonalMappings) const {
    if (preservingLegacyPersonalMappings && isLegacyPersonalFolderLink(link, bottle)) return;
    const fs::path driveC = bottle.driveC();
    std::error_code error;
    const fs::path destination = fs::read_symlink(link, error);
    if (error) throw FileError(link, error.message(), "read");
    // A relative destination counts from the folder holding the link: "../c" in drive_c/a/b means
    // drive_c/a/../c.
    const fs::path target = destination.is_absolute() ? destination : link.parent_path() / destination;
    try {
        checked(target, driveC);
        checked(link, driveC);
    } catch (const LauncherWorkspaceError&) {
        throw LauncherWorkspaceError::message(linkLeavesEnvironmentMessage(link, driveC));
    }
}

std::string LauncherWorkspace::linkLeavesEnvironmentMessage(const fs::path& link, const fs::path& driveC) {
    const fs::path relative = link.lexically_relative(driveC);
    std::string name;
    if (relative.empty() || *relative.begin() == "..") {
        name = link.string();
    } else {
        name = "C:";
        for (const auto& part : relative) name += "\\" + part.string();
    }
    return std::string(leavesEnvironmentMessage) + " The link " + name + " leads out of it.";
}

// The order within a row is the order of preference, and paths are matched as endings, so the
// folder above them does not matter. A kind without a row makes `at` throw, which is why custom
// has an empty one.
const std::vector<std::string>& LauncherWorkspace::preferredClientPaths(LauncherKind kind) {
    static const std::map<LauncherKind, std::vector<std::string>> table{
        {LauncherKind::epic,
         {"Portal/Binaries/Win64/EpicGamesLauncher.exe", "Portal/Binaries/Win32/EpicGamesLauncher.exe"}},
        {LauncherKind::rockstar, {"Rockstar Games/Launcher/Launcher.exe"}},
        {LauncherKind::steam, {"Steam/steam.exe"}},
        {LauncherKind::gog, {"GOG Galaxy/GalaxyClient.exe"}},
        {LauncherKind::ubisoft,
         {"Ubisoft/Ubisoft Game Launcher/UbisoftConnect.exe", "Ubisoft/Ubisoft Game Launcher/upc.exe"}},
        {LauncherKind::ea, {"Electronic Arts/EA Desktop/EA Desktop/EADesktop.exe"}},
        {LauncherKind::battlenet, {"Battle.net/Battle.net Launcher.exe", "Battle.net/Battle.net.exe"}},
        {LauncherKind::custom, {}},
    };
    return table.at(kind);
}

std::vector<std::string> LauncherWorkspace::discoverExecutables(const LauncherEntry& entry) const {
    static constexpr std::size_t maximumExecutables = 2000;
    const Bottle environment = bottle(entry);
    if (!entryExists(environment.driveC())) return {};
    const fs::path base = fs::path(resolvedOrStandardized(environment.driveC()));
    // Cuts the base and its slash: with base "/b/drive_c" skip is 11, and
    // "/b/drive_c/Steam/steam.exe" gives "Steam/steam.exe".
    const std::size_t skip = base.string().size() + 1;

    std::vector<std::string> found;
    std::error_code error;
    fs::recursive_directory_iterator it(base, fs::directory_options::none, error);
    if (error) return {};
    // A folder that cannot be read ends the walk with what was found before it.
    for (const fs::recursive_directory_iterator end; it != end && found.size() < maximumExecutables;
         it.increment(error)) {
        const fs::path item = it->path();
        // Hidden items are passed over, and hidden folders are not entered.
        if (item.filename().string().front() == '.') {
            it.disable_recursion_pending();
            continue;
        }
        const std::string text = standardized(item);
        if (text.size() <= skip) continue;
        const std::string relative = text.substr(skip);
        const bool link = isLink(item);
        std::error_code ignored;
        const bool folder = !link && fs::is_directory(item, ignored);
        if (link) continue;
        const std::string lower = unicode::lowercased(relative);
        // "windows" must match the whole relative path, so only the folder at the top of the drive
        // is skipped. The second folder holds the setup copies `install` makes, which are not
        // installed programs.
        if (lower == "windows" || startsWith(lower, "halvorn-installers")) {
            if (folder) it.disable_recursion_pending();
            continue;
        }
        if (folder || unicode::lowercased(item.extension().string()) != ".exe") continue;
        try {
            checked(item, base);
        } catch (const LauncherWorkspaceError&) {
            continue;
        }
        found.push_back(relative);
    }

    const auto& preferred = preferredClientPaths(entry.kind);
    // Gives the position of the first preferred ending that fits, or 999, which sorts after all of
    // them. For epic, a path ending in the Win32 client gets 1 and the Win64 one 0.
    auto rank = [&](const std::string& path) {
        const std::string lower = unicode::lowercased(path);
        for (std::size_t i = 0; i < preferred.size(); ++i) {
            const std::string suffix = unicode::lowercased(preferred[i]);
            // The size test comes first because the subtraction would wrap around for a path
            // shorter than the suffix.
            if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0)
                return i;
        }
        return std::size_t{999};
    };
    // `install` takes the first path that matches a preferred one, so this order decides which
    // client it records.
    std::stable_sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
        const std::size_t ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        return unicode::localizedStandardCompare(a, b) < 0;
    });
    return found;
}

} // namespace kw
