/*
 * Takes a comparable snapshot of an engine folder and supplies the path checks and the publish
 * step used around a copy. The snapshot walks the real path of the root and keys entries by
 * relative path, so trees in different places can be compared. Refusals go through the caller's
 * `unsafe`, and the code after each such call relies on it having thrown. A staging folder is
 * synced and renamed into place, or removed by its guard.
 */
#include "LauncherEngines/EngineTree.hpp"

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/TreeWalk.hpp"
#include "Platform/AtomicSwap.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace kw::LauncherEngines {

namespace fs = std::filesystem;

namespace {

// Follows links to the end of the chain; a missing path, a dangling link or a link loop gives
// nullopt.
std::optional<std::string> realPath(const fs::path& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

} // namespace

EngineTree engineTree(const fs::path& root, const CancellationCheck& isCancelled, bool hashFiles,
                      const std::function<void()>& unsafe) {
    const auto canonical = realPath(root);
    if (!canonical) unsafe();
    // The trailing slash keeps siblings out: with root "/e/wine", "/e/wine-old/a" does not match
    // "/e/wine/".
    const std::string prefix = *canonical + "/";
    EngineTree entries;
    fs::path failedAt = *canonical;
    // Tells a root that could not be listed from a failure later in the walk.
    bool visited = false;
    const auto judge = [&](const std::string& path) {
        visited = true;
        if (isCancelled && isCancelled()) throw CancellationError();
        failedAt = path;
        if (!path.starts_with(prefix)) unsafe();
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) unsafe();
        EngineTreeEntry entry{static_cast<unsigned>(info.st_mode & S_IFMT), static_cast<unsigned>(info.st_mode & 07777),
                              0, std::nullopt};
        if (S_ISLNK(info.st_mode)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(path, linkError).string();
            if (linkError) throw FileError(path, linkError.message(), "read");
            // Resolving the link itself covers chains too: a link to an inner link that ends
            // outside the root is refused.
            const auto resolvedTarget = realPath(path);
            std::error_code typeError;
            if (target.starts_with("/") || !resolvedTarget || !resolvedTarget->starts_with(prefix) ||
                !fs::is_regular_file(*resolvedTarget, typeError))
                unsafe();
            entry.hashOrLink = target;
        } else if (S_ISREG(info.st_mode)) {
            entry.bytes = info.st_size;
            if (hashFiles) entry.hashOrLink = sha256::hexOfFile(path);
        } else if (!S_ISDIR(info.st_mode)) {
            unsafe();
        }
        // "/e/wine/lib/a.so" under "/e/wine" is stored as "lib/a.so".
        entries[path.substr(prefix.size())] = entry;
    };
    try {
        walkTree(*canonical, [&](const TreeEntry& item) { judge(item.path); });
    } catch (const TreeWalkError& error) {
        // A root that cannot be listed is unsafe; an entry that cannot be told is judged as any
        // other (its lstat fails); a folder beneath that cannot be listed fails the walk.
        if (!visited) unsafe();
        if (error.step() == TreeWalkError::Step::inspect) judge(error.path().string());
        throw FileError::fromErrno(failedAt, error.errorNumber(), "list");
    }
    return entries;
}

void safePath(const fs::path& path, const std::function<void()>& unsafe) {
    const std::string text = path.string();
    if (!path.is_absolute() || text.find('\0') != std::string::npos || text != standardized(path)) unsafe();
    std::string resolvedText;
    try {
        resolvedText = resolved(path).string();
    } catch (const FileError&) {
        unsafe();
    }
    // Any symbolic link along the path makes the resolved text differ from the given one.
    if (resolvedText != text) unsafe();
}

void directory(const fs::path& path, const std::function<void()>& unsafe) {
    safePath(path, unsafe);
    std::error_code ec;
    const bool isDirectory = fs::is_directory(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw FileError(path, ec.message(), "inspect");
    if (!isDirectory) unsafe();
}

bool overlaps(const fs::path& a, const fs::path& b) {
    // The added slash compares whole components: "/e/wine" overlaps "/e/wine/lib" but not
    // "/e/wine2".
    const std::string x = standardized(a), y = standardized(b);
    return x == y || x.starts_with(y + "/") || y.starts_with(x + "/");
}

bool anythingAt(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void publishDurably(const fs::path& staging, const fs::path& destination) {
    syncTree(staging);
    AtomicSwap::renameExclusive(staging, destination);
    syncFolder(destination.parent_path());
}

StagingFolder::~StagingFolder() {
    // A destructor must not throw, so errors are dropped; after a publish the path is gone and
    // nothing is removed.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace kw::LauncherEngines
