/*
 * Walks a folder tree depth first and hands each entry to a callback before descending into it.
 * walkTree opens the root, then walkFolder calls itself once per subfolder, opening each relative
 * to its parent's descriptor. All levels share one path string, which grows and shrinks as the
 * walk moves. Every level keeps its listing open until its subfolders are done, so nesting depth
 * costs descriptors.
 */
#include "Foundation/TreeWalk.hpp"

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileError.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kw {

namespace {

// closedir also closes the descriptor beneath the stream, so once fdopendir succeeds nothing else
// may close it.
struct FolderListingCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

TreeEntry::Kind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return TreeEntry::Kind::folder;
    if (S_ISLNK(mode)) return TreeEntry::Kind::link;
    if (S_ISREG(mode)) return TreeEntry::Kind::regular;
    return TreeEntry::Kind::other;
}

// The folder open as `descriptor` (owned from here on), its path in `path`.
void walkFolder(int descriptor, std::string& path, const std::function<void(const TreeEntry&)>& visit) {
    std::unique_ptr<DIR, FolderListingCloser> listing(::fdopendir(descriptor));
    if (!listing) {
        // Saved first because close may overwrite errno.
        const int failure = errno;
        ::close(descriptor);
        throw TreeWalkError(path, failure, TreeWalkError::Step::list);
    }
    const int folder = ::dirfd(listing.get());
    const std::size_t length = path.size();
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) throw TreeWalkError(path, errno, TreeWalkError::Step::list);
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Drops what the previous entry or its subtree appended: with folder "/a", "/a/b" is cut
        // to "/a" before "/c" is added.
        path.resize(length);
        path += '/';
        path += name;
        TreeEntry::Kind kind;
        switch (entry->d_type) {
        case DT_DIR: kind = TreeEntry::Kind::folder; break;
        case DT_LNK: kind = TreeEntry::Kind::link; break;
        case DT_REG: kind = TreeEntry::Kind::regular; break;
        case DT_UNKNOWN: {
            // The listing does not tell on this file system: asked of the entry itself.
            struct stat info {};
            if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                throw TreeWalkError(path, errno, TreeWalkError::Step::inspect);
            kind = kindOfMode(info.st_mode);
            break;
        }
        default: kind = TreeEntry::Kind::other; break;
        }
        // The entry borrows the shared path, this descriptor and the listing's name buffer, so a
        // visitor must copy whatever it keeps beyond the call.
        visit(TreeEntry{path, kind, folder, name});
        if (kind == TreeEntry::Kind::folder) {
            // If the folder was replaced by a link since it was listed, O_NOFOLLOW makes the open
            // fail and the walk throw.
            const int child = retryingOnInterrupt(
                [&] { return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
            if (child < 0) throw TreeWalkError(path, errno, TreeWalkError::Step::list);
            walkFolder(child, path, visit);
        }
    }
    path.resize(length);
}

} // namespace

TreeWalkError::TreeWalkError(const std::filesystem::path& path, int errorNumber, Step step)
    : FileError(path, std::strerror(errorNumber), step == Step::list ? "list" : "inspect"), errorNumber_(errorNumber),
      step_(step) {}

// Usable only during the visit, while the folder's descriptor is open. For a link it gives the
// link's own size, not its target's.
std::uintmax_t TreeEntry::size() const {
    struct stat info {};
    if (::fstatat(folderDescriptor, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::fromErrno(path, errno, "inspect");
    return static_cast<std::uintmax_t>(info.st_size);
}

void walkTree(const std::filesystem::path& root, const std::function<void(const TreeEntry&)>& visit) {
    // Without O_NOFOLLOW, a root that is itself a link to a folder is walked.
    const int descriptor =
        retryingOnInterrupt([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (descriptor < 0) {
        if (errno == ENOENT) return;
        throw TreeWalkError(root, errno, TreeWalkError::Step::list);
    }
    // "/data//" becomes "/data", so that entries read "/data/x"; a lone "/" is kept.
    std::string path = root.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    walkFolder(descriptor, path, visit);
}

} // namespace kw
