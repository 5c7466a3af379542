#include "Foundation/FileDescriptor.hpp"

#include "Foundation/Concurrently.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/TreeWalk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace kw {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor FileDescriptor::open(const std::filesystem::path& path, int flags, mode_t mode,
                                    const std::string& action) {
    const int fd = retryingOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) throw FileError::fromErrno(path, errno, action);
    return FileDescriptor(fd);
}

int FileDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::close(const std::filesystem::path& path, const std::string& action) {
    // close(2) is not retried on EINTR: on Linux the descriptor is gone whatever it answers.
    if (fd_ < 0) return;
    const int fd = release();
    if (::close(fd) != 0) throw FileError::fromErrno(path, errno, action);
}

void syncFolder(const std::filesystem::path& folder) {
    const auto handle = FileDescriptor::open(folder.empty() ? std::filesystem::path(".") : folder,
                                             O_RDONLY | O_DIRECTORY, 0, "sync");
    if (retryingOnInterrupt([&] { return ::fsync(handle.get()); }) != 0 && errno != EINVAL)
        throw FileError::fromErrno(folder, errno, "sync");
}

void syncFolders(const std::vector<std::filesystem::path>& folders) {
    constexpr std::size_t syncThreads = 4;
    if (folders.size() == 1) return syncFolder(folders.front());
    forEachConcurrently(folders.size(), syncThreads, [&](std::size_t i) { syncFolder(folders[i]); });
}

void createFoldersDurably(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> made;
    std::error_code error;
    for (auto path = folder; !path.empty() && path != path.parent_path() && !std::filesystem::exists(path, error);
         path = path.parent_path())
        made.push_back(path);
    files::createFolders(folder);
    std::vector<std::filesystem::path> parents;
    for (auto path = made.rbegin(); path != made.rend(); ++path) parents.push_back(path->parent_path());
    syncFolders(parents);
}

void startWriteback(const std::filesystem::path& file) {
#ifdef __linux__
    const FileDescriptor handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (handle) (void)::sync_file_range(handle.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

// Writeback of every file starts first, so the disk takes the whole tree at once rather than one
// file per round trip. The fsyncs then run side by side: one by one, each waited for a commit of
// its own (for an engine's few hundred megabytes that was most of the cost of syncing it), while
// fsyncs in flight together share one.
void syncTree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    // A root that is not there is a failure here, not an empty tree.
    if (struct stat info {}; ::stat(root.c_str(), &info) != 0) throw FileError::fromErrno(root, errno, "read");
    try {
        walkTree(root, [&](const TreeEntry& entry) {
            if (entry.kind == TreeEntry::Kind::regular) {
                startWriteback(entry.path);
                files.emplace_back(entry.path);
            } else if (entry.kind == TreeEntry::Kind::folder) {
                folders.emplace_back(entry.path);
            }
        });
    } catch (const TreeWalkError& error) {
        throw FileError::fromErrno(root, error.errorNumber(), "read");
    }
    constexpr std::size_t syncThreads = 4;
    forEachConcurrently(files.size(), syncThreads, [&](std::size_t i) {
        const FileDescriptor file(::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!file || retryingOnInterrupt([&] { return ::fsync(file.get()); }) != 0)
            throw FileError::fromErrno(files[i], errno, "write");
    });
    syncFolders(folders);
    syncFolder(root);
    syncFolder(root.parent_path());
}

} // namespace kw
