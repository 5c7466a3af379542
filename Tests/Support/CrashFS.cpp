#define FUSE_USE_VERSION 35
#include "Support/CrashFS.hpp"

#include "Support/TempDir.hpp"

#include <fuse.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace kw::test {

namespace {

// What survives a power cut, per object. Objects carry ids of our own rather than the backing
// inode numbers, which the backing file system reuses once an inode dies while a durable name may
// still point at it.
struct DurableNode {
    enum class Kind { file, folder, symlink } kind = Kind::file;
    mode_t mode = 0644;
    bool hasBytes = false;                    // the bytes are in the store under the id
    std::string target;                       // a symbolic link's
    std::map<std::string, uint64_t> entries;  // a folder's durable names
};

// A rename between two folders not yet made durable by either.
struct PendingMove {
    uint64_t id;
    uint64_t fromFolder;
    std::string fromName;
    uint64_t toFolder;
    std::string toName;
};

struct OpenFile {
    int fd;
    uint64_t id;
};

struct OpenFolder {
    DIR* dir;
    uint64_t id;
};

std::string crashFsError(const std::string& what) { return what + ": " + std::strerror(errno); }

} // namespace

struct CrashFS::Server {
    TempDir base{"crashfs"};
    fs::path backing = base / "backing";
    fs::path mount = base / "mount";
    fs::path store = base / "store";

    std::mutex lock;
    std::map<ino_t, uint64_t> live; // backing inode -> id, for objects that still have a name
    std::map<uint64_t, DurableNode> durable;
    std::vector<PendingMove> moves;
    uint64_t nextId = 1;
    uint64_t rootId = 0;

    fuse* session = nullptr;
    std::thread loop;

    std::string real(const char* path) const { return backing.string() + path; }

    uint64_t idOfInode(ino_t inode) {
        const auto found = live.find(inode);
        if (found != live.end()) return found->second;
        live[inode] = nextId;
        return nextId++;
    }

    // The id of the object at a backing path (not following a final symbolic link), 0 if none.
    uint64_t idAt(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return 0;
        return idOfInode(st.st_ino);
    }

    void forgetInode(const struct stat& st) { live.erase(st.st_ino); }

    // Copies the file's current bytes and mode into the durable image.
    void syncFile(int openFd, uint64_t id) {
        // The caller's descriptor may be write-only; read through a descriptor of our own.
        const int fd = ::open(("/proc/self/fd/" + std::to_string(openFd)).c_str(), O_RDONLY);
        if (fd < 0) throw std::runtime_error(crashFsError("crashfs reopen"));
        struct stat st {};
        ::fstat(fd, &st);
        const std::string copy = (store / std::to_string(id)).string();
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) throw std::runtime_error(crashFsError("crashfs store " + copy));
        char buffer[1 << 16];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
            if (n <= 0) break;
            (void)!::write(out, buffer, static_cast<size_t>(n));
            offset += n;
        }
        ::close(out);
        ::close(fd);
        auto& node = durable[id];
        node.kind = DurableNode::Kind::file;
        node.mode = st.st_mode & 07777;
        node.hasBytes = true;
    }

    // Makes a folder's current names durable (the fsync of that folder).
    void syncFolder(int folderFd, uint64_t id) {
        const int listing = ::dup(folderFd);
        DIR* dir = ::fdopendir(listing);
        if (!dir) return;
        ::rewinddir(dir);
        std::map<std::string, uint64_t> entries;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const uint64_t child = idOfInode(st.st_ino);
            entries[name] = child;
            auto [node, isNew] = durable.try_emplace(child);
            if (S_ISDIR(st.st_mode)) {
                node->second.kind = DurableNode::Kind::folder;
                if (isNew) node->second.mode = st.st_mode & 07777;
            } else if (S_ISLNK(st.st_mode)) {
                node->second.kind = DurableNode::Kind::symlink;
                char target[PATH_MAX];
                const ssize_t n = ::readlinkat(folderFd, name.c_str(), target, sizeof target);
                node->second.target.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
            } else if (isNew) {
                // A new name for bytes never synced: the file comes back empty.
                node->second.kind = DurableNode::Kind::file;
                node->second.mode = st.st_mode & 07777;
            }
        }
        ::closedir(dir);
        durable[id].kind = DurableNode::Kind::folder;
        durable[id].entries = std::move(entries);
        // A move between folders lands whole once either side is synced.
        for (auto move = moves.begin(); move != moves.end();) {
            if (move->fromFolder != id && move->toFolder != id) {
                ++move;
                continue;
            }
            auto& from = durable[move->fromFolder].entries;
            if (move->fromFolder != id) {
                const auto old = from.find(move->fromName);
                if (old != from.end() && old->second == move->id) from.erase(old);
            }
            if (move->toFolder != id) durable[move->toFolder].entries[move->toName] = move->id;
            move = moves.erase(move);
        }
    }

    void syncTree(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) return;
        const uint64_t id = idAt(path);
        syncFolder(fd, id);
        for (const auto& [name, child] : durable[id].entries) {
            const std::string childPath = path + "/" + name;
            struct stat st {};
            if (::lstat(childPath.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                syncTree(childPath);
            } else if (S_ISREG(st.st_mode)) {
                const int file = ::open(childPath.c_str(), O_RDONLY | O_NOFOLLOW);
                if (file >= 0) {
                    syncFile(file, child);
                    ::close(file);
                }
            }
        }
        ::close(fd);
    }

    void settleLocked() {
        moves.clear();
        syncTree(backing.string());
    }

    // Writes the durable image into the (emptied) backing folder.
    void rebuild(uint64_t folder, const fs::path& path, std::set<uint64_t>& folders,
                 std::map<uint64_t, fs::path>& files) {
        if (!folders.insert(folder).second) return;
        for (const auto& [name, id] : durable[folder].entries) {
            const DurableNode& node = durable[id];
            const fs::path target = path / name;
            switch (node.kind) {
            case DurableNode::Kind::folder:
                if (folders.count(id)) break; // the same folder under two names cannot be
                ::mkdir(target.c_str(), 0700);
                rebuild(id, target, folders, files);
                ::chmod(target.c_str(), node.mode);
                break;
            case DurableNode::Kind::symlink:
                (void)!::symlink(node.target.c_str(), target.c_str());
                break;
            case DurableNode::Kind::file:
                if (const auto first = files.find(id); first != files.end()) {
                    (void)!::link(first->second.c_str(), target.c_str());
                    break;
                }
                if (node.hasBytes) {
                    fs::copy_file(store / std::to_string(id), target);
                } else {
                    ::close(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
                }
                ::chmod(target.c_str(), node.mode);
                files[id] = target;
                break;
            }
        }
    }

    void start();
    void stop();
};

namespace {

CrashFS::Server& crashFsServer() { return *static_cast<CrashFS::Server*>(fuse_get_context()->private_data); }

int crashFsResult(int result) { return result < 0 ? -errno : result; }

void* crashFsInit(fuse_conn_info* connection, fuse_config* config) {
    // Nothing may be answered from the kernel's caches: each call must reach the model.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    config->hard_remove = 1; // no hidden files for removed open ones
    config->nullpath_ok = 1;
    config->direct_io = 0;
    config->kernel_cache = 0;
    // Write-through: every write reaches the backing folder before write() returns, so what a
    // killed process wrote is all there, as in the page cache of a machine still running.
    connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    return fuse_get_context()->private_data;
}

int crashFsGetattr(const char* path, struct stat* st, fuse_file_info* info) {
    auto& server = crashFsServer();
    if (info && info->fh) return crashFsResult(::fstat(reinterpret_cast<OpenFile*>(info->fh)->fd, st));
    return crashFsResult(::lstat(server.real(path).c_str(), st));
}

int crashFsReadlink(const char* path, char* buffer, size_t size) {
    const ssize_t n = ::readlink(crashFsServer().real(path).c_str(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

int crashFsMknod(const char* path, mode_t mode, dev_t device) {
    return crashFsResult(::mknod(crashFsServer().real(path).c_str(), mode, device));
}

int crashFsMkdir(const char* path, mode_t mode) { return crashFsResult(::mkdir(crashFsServer().real(path).c_str(), mode)); }

int crashFsUnlink(const char* path) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const std::string real = server.real(path);
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) return -errno;
    if (::unlink(real.c_str()) != 0) return -errno;
    if (st.st_nlink <= 1) server.forgetInode(st);
    return 0;
}

int crashFsRmdir(const char* path) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const std::string real = server.real(path);
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) return -errno;
    if (::rmdir(real.c_str()) != 0) return -errno;
    server.forgetInode(st);
    return 0;
}

int crashFsSymlink(const char* target, const char* path) {
    return crashFsResult(::symlink(target, crashFsServer().real(path).c_str()));
}

std::pair<std::string, std::string> crashFsSplit(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

int crashFsRename(const char* from, const char* to, unsigned int flags) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const std::string realFrom = server.real(from);
    const std::string realTo = server.real(to);
    const uint64_t movedId = server.idAt(realFrom);
    struct stat victim {};
    const bool replaces = ::lstat(realTo.c_str(), &victim) == 0;
    const uint64_t otherId = replaces ? server.idAt(realTo) : 0;
    if (::syscall(SYS_renameat2, AT_FDCWD, realFrom.c_str(), AT_FDCWD, realTo.c_str(), flags) != 0) return -errno;
    const bool exchange = flags & RENAME_EXCHANGE;
    if (replaces && !exchange && (S_ISDIR(victim.st_mode) || victim.st_nlink <= 1)) server.forgetInode(victim);
    const auto [fromFolder, fromName] = crashFsSplit(from);
    const auto [toFolder, toName] = crashFsSplit(to);
    if (fromFolder != toFolder) {
        const uint64_t fromId = server.idAt(server.real(fromFolder.c_str()));
        const uint64_t toId = server.idAt(server.real(toFolder.c_str()));
        server.moves.push_back({movedId, fromId, fromName, toId, toName});
        if (exchange) server.moves.push_back({otherId, toId, toName, fromId, fromName});
    }
    return 0;
}

int crashFsLink(const char* from, const char* to) {
    auto& server = crashFsServer();
    return crashFsResult(::link(server.real(from).c_str(), server.real(to).c_str()));
}

int crashFsChmod(const char* path, mode_t mode, fuse_file_info* info) {
    if (info && info->fh) return crashFsResult(::fchmod(reinterpret_cast<OpenFile*>(info->fh)->fd, mode));
    return crashFsResult(::chmod(crashFsServer().real(path).c_str(), mode));
}

int crashFsChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* info) {
    if (info && info->fh) return crashFsResult(::fchown(reinterpret_cast<OpenFile*>(info->fh)->fd, uid, gid));
    return crashFsResult(::lchown(crashFsServer().real(path).c_str(), uid, gid));
}

int crashFsTruncate(const char* path, off_t size, fuse_file_info* info) {
    if (info && info->fh) return crashFsResult(::ftruncate(reinterpret_cast<OpenFile*>(info->fh)->fd, size));
    return crashFsResult(::truncate(crashFsServer().real(path).c_str(), size));
}

int crashFsUtimens(const char* path, const timespec times[2], fuse_file_info* info) {
    if (info && info->fh) return crashFsResult(::futimens(reinterpret_cast<OpenFile*>(info->fh)->fd, times));
    return crashFsResult(::utimensat(AT_FDCWD, crashFsServer().real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int crashFsOpenWith(const char* path, int flags, mode_t mode, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const int fd = ::open(server.real(path).c_str(), flags & ~O_NOFOLLOW, mode);
    if (fd < 0) return -errno;
    struct stat st {};
    ::fstat(fd, &st);
    info->fh = reinterpret_cast<uint64_t>(new OpenFile{fd, server.idOfInode(st.st_ino)});
    return 0;
}

int crashFsOpen(const char* path, fuse_file_info* info) { return crashFsOpenWith(path, info->flags, 0, info); }

int crashFsCreate(const char* path, mode_t mode, fuse_file_info* info) {
    return crashFsOpenWith(path, info->flags | O_CREAT, mode, info);
}

int crashFsRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    return crashFsResult(static_cast<int>(::pread(reinterpret_cast<OpenFile*>(info->fh)->fd, buffer, size, offset)));
}

int crashFsWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    return crashFsResult(static_cast<int>(::pwrite(reinterpret_cast<OpenFile*>(info->fh)->fd, buffer, size, offset)));
}

int crashFsStatfs(const char*, struct statvfs* st) {
    return crashFsResult(::statvfs(crashFsServer().backing.c_str(), st));
}

int crashFsRelease(const char*, fuse_file_info* info) {
    auto* file = reinterpret_cast<OpenFile*>(info->fh);
    ::close(file->fd);
    delete file;
    return 0;
}

int crashFsFsync(const char*, int, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    auto* file = reinterpret_cast<OpenFile*>(info->fh);
    server.syncFile(file->fd, file->id);
    return 0;
}

int crashFsOpendir(const char* path, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const std::string real = server.real(path);
    DIR* dir = ::opendir(real.c_str());
    if (!dir) return -errno;
    struct stat st {};
    ::fstat(::dirfd(dir), &st);
    info->fh = reinterpret_cast<uint64_t>(new OpenFolder{dir, server.idOfInode(st.st_ino)});
    return 0;
}

int crashFsReaddir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* info,
                   fuse_readdir_flags) {
    DIR* dir = reinterpret_cast<OpenFolder*>(info->fh)->dir;
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    return 0;
}

int crashFsReleasedir(const char*, fuse_file_info* info) {
    auto* folder = reinterpret_cast<OpenFolder*>(info->fh);
    ::closedir(folder->dir);
    delete folder;
    return 0;
}

int crashFsFsyncdir(const char*, int, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    auto* folder = reinterpret_cast<OpenFolder*>(info->fh);
    server.syncFolder(::dirfd(folder->dir), folder->id);
    return 0;
}

int crashFsFallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* info) {
    if (mode != 0) return -EOPNOTSUPP;
    return -::posix_fallocate(reinterpret_cast<OpenFile*>(info->fh)->fd, offset, length);
}

fuse_operations crashFsOperations() {
    fuse_operations ops{};
    ops.init = crashFsInit;
    ops.getattr = crashFsGetattr;
    ops.readlink = crashFsReadlink;
    ops.mknod = crashFsMknod;
    ops.mkdir = crashFsMkdir;
    ops.unlink = crashFsUnlink;
    ops.rmdir = crashFsRmdir;
    ops.symlink = crashFsSymlink;
    ops.rename = crashFsRename;
    ops.link = crashFsLink;
    ops.chmod = crashFsChmod;
    ops.chown = crashFsChown;
    ops.truncate = crashFsTruncate;
    ops.utimens = crashFsUtimens;
    ops.open = crashFsOpen;
    ops.create = crashFsCreate;
    ops.read = crashFsRead;
    ops.write = crashFsWrite;
    ops.statfs = crashFsStatfs;
    ops.release = crashFsRelease;
    ops.fsync = crashFsFsync;
    ops.opendir = crashFsOpendir;
    ops.readdir = crashFsReaddir;
    ops.releasedir = crashFsReleasedir;
    ops.fsyncdir = crashFsFsyncdir;
    ops.fallocate = crashFsFallocate;
    return ops;
}

} // namespace

void CrashFS::Server::start() {
    static const fuse_operations operations = crashFsOperations();
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    fuse_opt_add_arg(&args, "crashfs");
    session = fuse_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (!session) throw std::runtime_error("crashfs: fuse_new failed");
    if (fuse_mount(session, mount.c_str()) != 0) {
        fuse_destroy(session);
        session = nullptr;
        throw std::runtime_error("crashfs: cannot mount " + mount.string());
    }
    loop = std::thread([this] { fuse_loop(session); });
}

void CrashFS::Server::stop() {
    if (!session) return;
    fuse_exit(session);
    fuse_unmount(session);
    loop.join();
    fuse_destroy(session);
    session = nullptr;
}

CrashFS::CrashFS() : server_(std::make_unique<Server>()) {
    fs::create_directories(server_->backing);
    fs::create_directories(server_->mount);
    fs::create_directories(server_->store);
    server_->rootId = server_->idAt(server_->backing.string());
    server_->settleLocked();
    server_->start();
}

CrashFS::~CrashFS() { server_->stop(); }

const fs::path& CrashFS::mountPoint() const { return server_->mount; }

void CrashFS::settle() {
    std::lock_guard guard(server_->lock);
    server_->settleLocked();
}

void CrashFS::crash() {
    server_->stop();
    std::lock_guard guard(server_->lock);
    // KW_CRASHFS_LAX=1 keeps everything, as a file system that never loses a write would: the
    // model's own tests must then fail, which shows they test the model.
    const char* lax = std::getenv("KW_CRASHFS_LAX");
    if (lax && std::string(lax) == "1") server_->settleLocked();
    for (const auto& entry : fs::directory_iterator(server_->backing)) fs::remove_all(entry.path());
    std::set<uint64_t> folders;
    std::map<uint64_t, fs::path> files;
    server_->rebuild(server_->rootId, server_->backing, folders, files);
    // What came back is all durable, under fresh ids.
    server_->live.clear();
    server_->durable.clear();
    server_->moves.clear();
    fs::remove_all(server_->store);
    fs::create_directories(server_->store);
    server_->rootId = server_->idAt(server_->backing.string());
    server_->settleLocked();
    server_->start();
}

std::optional<std::string> CrashFS::unavailableReason() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse: " + std::string(std::strerror(errno));
    if (::geteuid() != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0) return "not root and no fusermount3";
    return std::nullopt;
}

} // namespace kw::test
